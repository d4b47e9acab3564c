/*
 * Tests InsertTiffPage, which puts one page into an existing TIFF at a given index or appends it
 * when the index is at or past the page count. Pages are told apart by width, and each file's page
 * widths are read back with libtiff. Damaged or unsupported files and a cancelled insertion must
 * leave the file byte for byte unchanged, with no temporary file left behind. A symlink keeps
 * pointing at a target that was appended to in place. A merged conversion run leaves out a failing
 * source and reports it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "formats/registry.h"
#include "formats/tiff/tiff.h"
#include "formats/timageio.h"
#include "formats/tiff_test_support.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::Io;

// Pages told apart by their width.
void Page(TIEBitmap& b, int width) {
  b.Allocate(width, 6, ie24RGB);
  b.Fill(TColor(0x102030 * width));
}

// Reads every page with libtiff and collects its width; a page that fails to read fails the test
// through EXPECT but still adds an entry.
std::vector<uint32_t> Widths(const std::string& path) {
  std::vector<uint32_t> w;
  const int n = test::LibtiffPageCount(path);
  for (int i = 0; i < n; ++i) {
    test::LibtiffPage p;
    std::string error;
    EXPECT_TRUE(test::ReadWithLibtiff(path, i, p, &error)) << error;
    w.push_back(p.width);
  }
  return w;
}

// Directory order is unspecified, so the names are sorted before they are compared.
std::vector<std::string> Entries(const TempDir& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a single page as merged.tif; the default compression is 5.
std::string WriteFirstPage(const TempDir& d, int width, int compression = 5) {
  TIEBitmap b;
  Page(b, width);
  TImageIO io(&b);
  io.Params().TIFF_Compression = uint8_t(compression);
  const std::string path = d / "merged.tif";
  io.WriteTIFFFile(path);
  EXPECT_FALSE(io.Aborting) << io.LastError();
  return path;
}

// Returns InsertTiffPage's result, which these tests read as the new page count, or 0 when the
// file is refused.
int Insert(const std::string& path, int width, int index, Io& io, int compression = 5) {
  TIEBitmap b;
  Page(b, width);
  TIOParams params;
  params.SetImageIndex(index);
  params.TIFF_Compression = uint8_t(compression);
  return InsertTiffPage(path, b, params, io.ctx);
}

// Starting from [10]: index 0 gives [20,10], index 1 gives [20,30,10], index 3 equals the count
// and appends, and index 99 appends too. The compressions 4, 9 and 0 put differently coded pages
// in one file.
TEST(TiffInsert, IndexZeroMakesTheFirstPageAndBeyondTheCountAppends) {
  TempDir d;
  const std::string path = WriteFirstPage(d, 10);
  Io io;
  EXPECT_EQ(Insert(path, 20, 0, io), 2) << io.error;
  EXPECT_EQ(Widths(path), (std::vector<uint32_t>{20, 10}));
  EXPECT_EQ(Insert(path, 30, 1, io, 4), 3) << io.error;
  EXPECT_EQ(Widths(path), (std::vector<uint32_t>{20, 30, 10}));
  EXPECT_EQ(Insert(path, 40, 3, io, 9), 4) << io.error;
  EXPECT_EQ(Insert(path, 50, 99, io, 0), 5) << io.error;
  EXPECT_EQ(Widths(path), (std::vector<uint32_t>{20, 30, 10, 40, 50}));
  EXPECT_FALSE(io.aborting);
  EXPECT_EQ(Entries(d), std::vector<std::string>{"merged.tif"}) << "no temporary file left behind";

  // Through the I/O object, as the merged run does it: the page count comes back.
  TIEBitmap b;
  Page(b, 60);
  TImageIO tio(&b);
  // Index 5 equals the current count, so the page is appended and 6 comes back.
  tio.Params().SetImageIndex(5);
  EXPECT_EQ(tio.InsertTIFFPage(path), 6) << tio.LastError();
  EXPECT_EQ(tio.Params().FileType, ioTIFF);

  // Pillow reads the file independently and must see the same six widths in order.
  if (!test::HavePillow()) return;
  std::string out;
  ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                            "for i in range(im.n_frames):\n  im.seek(i); im.load(); print(im.size[0], end=' ')\n",
                            {path}, &out),
            0)
      << out;
  EXPECT_EQ(out, "20 30 10 40 50 60 ");
}

TEST(TiffInsert, RefusedFilesStayAsTheyWere) {
  TempDir d;
  const std::string good = WriteFirstPage(d, 10);
  Io ok;
  // Index 5 is beyond the single page, so this appends and gives the two-page file that the
  // damaged cases are built from.
  ASSERT_EQ(Insert(good, 20, 5, ok), 2) << ok.error;
  const std::vector<uint8_t> valid = test::ReadFileBytes(good);
  const std::vector<test::ParsedIfd> ifds = test::ParseTiff(valid);
  ASSERT_EQ(ifds.size(), 2u);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  // The big-endian copy is tested only when tiffcp is installed.
  if (test::HaveCommand("tiffcp")) {
    ASSERT_EQ(test::RunCommand("tiffcp -B " + test::ShellQuote(good) + " " + test::ShellQuote(d / "mm.tif")), 0);
    cases.push_back({"big-endian", test::ReadFileBytes(d / "mm.tif"), "big-endian"});
    fs::remove(d / "mm.tif");
  }
  std::vector<uint8_t> loop = valid;
  // The next-directory link of the last directory sits after its 2-byte entry count and 12 bytes
  // per entry; pointing it at the first directory makes the chain loop.
  IEPutLE32(&loop[ifds[1].offset + 2 + ifds[1].entries.size() * 12], ifds[0].offset);
  cases.push_back({"a chain that loops", loop, "loops"});
  std::vector<uint8_t> beyond = valid;
  IEPutLE32(&beyond[ifds[1].offset + 2 + ifds[1].entries.size() * 12], uint32_t(valid.size() + 100));
  cases.push_back({"a link beyond the end", beyond, "beyond the end"});
  cases.push_back({"not a TIFF", std::vector<uint8_t>(100, 'x'), "not a TIFF"});
  // A version number of 43 marks a BigTIFF header, which is refused with a reason naming the
  // classic format.
  cases.push_back({"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "classic"});

  for (const Case& c : cases) {
    const std::string path = d / "victim.tif";
    test::WriteFileBytes(path, c.bytes);
    Io io;
    // Each refusal must return 0, set aborting, name its reason and leave the file's bytes exactly
    // as written.
    EXPECT_EQ(Insert(path, 30, 0, io), 0) << c.name;
    EXPECT_TRUE(io.aborting) << c.name;
    EXPECT_NE(io.error.find(c.reason), std::string::npos) << c.name << ": " << io.error;
    EXPECT_EQ(test::ReadFileBytes(path), c.bytes) << c.name;
    fs::remove(path);
  }

  // Cancelled half way through the page: nothing changes either.
  Io cancel;
  // The callback sets aborting once progress reaches 50 percent, so the 200-row page is cut off
  // half way through.
  cancel.ctx.Callback = [&cancel](void*, int percent) {
    if (percent >= 50) cancel.aborting = true;
  };
  TIEBitmap big;
  big.Allocate(50, 200, ie24RGB);
  TIOParams params;
  params.SetImageIndex(0);
  // After the cancel the file is unchanged and only merged.tif remains in the directory.
  EXPECT_EQ(InsertTiffPage(good, big, params, cancel.ctx), 0);
  EXPECT_EQ(test::ReadFileBytes(good), valid);
  EXPECT_EQ(Entries(d), std::vector<std::string>{"merged.tif"});
}

TEST(TiffInsert, InsertionFollowsALinkAndKeepsIt) {
  TempDir d;
  const std::string real = WriteFirstPage(d, 10);
  const std::string link = d / "link.tif";
  fs::create_symlink(real, link);
  // Comparing the inode before and after shows the target file was written in place rather than
  // replaced by a new file.
  struct stat before {}, after {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);
  Io io;
  EXPECT_EQ(Insert(link, 20, 1, io), 2) << io.error;
  // The link itself stays a symlink while the page lands in its target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Widths(real), (std::vector<uint32_t>{10, 20}));
  // Appended in place: the earlier pages are never copied, however many there are.
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

using Host = test::QuietRunHost;

// second.bmp is a 5-byte file starting with "BM" that cannot be decoded. The run must still merge
// the first and third sources into one TIFF named after the first and record one failure for
// second.bmp.
TEST(TiffInsert, MergedRunWhoseSecondSourceFails) {
  TempDir src, dst;
  for (const char* name : {"first.bmp", "third.bmp"}) {
    TIEBitmap b;
    // The first source is 30 pixels wide and the third 40, so their order in the merged file can
    // be checked.
    test::MakeTestImage(b, name[0] == 'f' ? 30 : 40, 20);
    TImageIO io(&b);
    io.SaveToFile(src / name, ioBMP);
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  test::WriteFileBytes(src / "second.bmp", {'B', 'M', 1, 2, 3});
  TConversionSettings settings;
  settings.Destination = dst.Path().string();
  settings.OutputFormat = 5;  // TIFF
  settings.MergeOutput = true;
  std::vector<TSourceFileInfo> rows;
  for (const char* name : {"first.bmp", "second.bmp", "third.bmp"}) {
    TSourceFileInfo r;
    r.Folder = src.Path().string() + "/";
    r.Name = name;
    rows.push_back(r);
  }
  Host host;
  TConversionRun run(host, settings, rows);
  run.RunConversion();
  EXPECT_EQ(Entries(dst), std::vector<std::string>{"first.tif"});
  EXPECT_EQ(Widths(dst / "first.tif"), (std::vector<uint32_t>{30, 40}));
  ASSERT_EQ(run.Report().Failures.size(), 1u);
  EXPECT_EQ(run.Report().Failures[0].Path, src / "second.bmp");
}

}  // namespace
}  // namespace quodra
