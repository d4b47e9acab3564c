/*
 * Builds multi-page DCX files and reads them back. New pages are added through BuildDcx or the
 * TImageIO calls WriteDCXFile and InsertDCXPage, ParseDcxTable checks the offset table, and
 * DcxReadFunction reads pages back. Page k is made 10 + k pixels wide, so the order of pages in
 * any result can be checked from widths alone. Insertions cover the start, the middle, indices out
 * of range, the 1024-page limit, refused inputs, failed pages and cancelling; each failure must
 * leave the file byte for byte as it was, with no other file beside it. Pillow and ImageMagick,
 * when installed, must decode the written files the same way.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;
namespace fs = std::filesystem;

using test::Io;

// Pages told apart by their width: page k is 10 + k pixels wide.
void MakePage(TIEBitmap& b, int k) { test::MakeTestImage(b, 10 + k, 6 + k % 3, ie24RGB, uint32_t(k + 1)); }

std::vector<uint32_t> Table(const std::vector<uint8_t>& f) {
  std::vector<uint32_t> offsets;
  std::string why;
  // The length goes in twice, as the buffer size and as the total file size, because the whole
  // file is in memory; a refused table becomes a test failure carrying the parser's reason.
  EXPECT_TRUE(ParseDcxTable(f.data(), f.size(), int64_t(f.size()), offsets, &why)) << why;
  return offsets;
}

// Width of every page as our reader sees it.
std::vector<int> PageWidths(const std::vector<uint8_t>& f) {
  std::vector<int> widths;
  for (size_t i = 0; i < Table(f).size(); ++i) {
    // Each page gets a fresh stream, so every read starts at the signature rather than where the
    // previous read stopped.
    TIEMemoryStream in(f.data(), f.size());
    TIEBitmap b;
    TIOParams p;
    p.SetImageIndex(int32_t(i));
    Io io;
    // The last argument false asks for the pixels; the header-only read in
    // PagesCountAndRangeErrors passes true.
    DcxReadFunction(in, b, p, io.ctx, false);
    EXPECT_FALSE(io.aborting) << io.error;
    // Whichever page is asked for, the reader reports the count of the whole file.
    EXPECT_EQ(p.ImageCount, int32_t(Table(f).size()));
    widths.push_back(b.Width());
  }
  return widths;
}

// Inserts page `page` (10 + page pixels wide) into `old` at `index`; an empty `old` gives a new
// one-page file.
std::vector<uint8_t> Build(const std::vector<uint8_t>& old, int page, int index, Io& io) {
  TIEBitmap b;
  MakePage(b, page);
  TIOParams p;
  p.SetImageIndex(index);
  std::vector<uint8_t> out;
  const int pages = BuildDcx(old.data(), old.size(), b, p, io.ctx, out);
  // BuildDcx returns the new page count, and 0 must go together with the abort flag.
  EXPECT_EQ(pages == 0, io.aborting);
  // A failure returns an empty vector, which a later Build would treat as a new file.
  return pages ? out : std::vector<uint8_t>{};
}

// Used to prove that a refused or failed insertion leaves no temporary or half-written file in the
// folder.
std::vector<std::string> FolderContents(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The merged output of a run: the first page saved as a new DCX, the others inserted with
// the index of the pages written before them.
TEST(DcxWrite, MergedPagesAreAppendedInOrder) {
  TempDir dir;
  const std::string path = dir / "merged.dcx";
  TIEBitmap pages[3];
  TImageIO io;
  for (int k = 0; k < 3; ++k) {
    MakePage(pages[k], k);
    io.AttachedBitmap(&pages[k]);
    // Eight bits by three samples matches the ie24RGB pages, so the PCX writer stores them without
    // reducing colours.
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    if (k == 0) {
      io.WriteDCXFile(path);
    } else {
      // The index equals the number of pages already written, so each page lands at the end.
      io.Params().SetImageIndex(k);
      io.InsertDCXPage(path);
    }
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_EQ(io.Params().FileType, ioDCX);
  }
  const std::vector<uint8_t> f = test::ReadFileBytes(path);
  ASSERT_GT(f.size(), 20u);
  // The signature value sits at offset 0, little-endian.
  EXPECT_EQ(IEGetLE32(&f[0]), 987654321u);
  EXPECT_EQ(IEGetLE32(&f[4]), 20u);  // signature and a table of four entries
  // Three offsets fill bytes 4 to 15, so the entry at 16 is the closing zero that ends the table.
  EXPECT_EQ(IEGetLE32(&f[16]), 0u);
  const std::vector<uint32_t> offsets = Table(f);
  ASSERT_EQ(offsets.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    // A page runs up to the next page's offset; the last page runs to the end of the file.
    const uint32_t end = k < 2 ? offsets[size_t(k) + 1] : uint32_t(f.size());
    // Each page is the PCX the PCX writer makes of the picture.
    TIEMemoryStream pcx;
    TIOParams p;
    Io wio;
    WritePcx(pcx, pages[k], p, wio.ctx);
    // Byte equality shows the container adds nothing around or inside each page's PCX data.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + offsets[size_t(k)], f.begin() + end), pcx.Data()) << k;
  }
  EXPECT_EQ(PageWidths(f), (std::vector<int>{10, 11, 12}));

  if (test::HavePillow()) {
    // Pillow: every frame with its pixels.
    std::string out;
    // Prints the format and frame count, then for each frame its size and its pixels as RGB hex,
    // for a plain text comparison.
    const std::string program =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.format, im.n_frames)\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i); rgb = im.convert('RGB')\n"
        "    print(im.size[0], im.size[1], rgb.tobytes().hex())\n";
    ASSERT_EQ(test::RunPython(program, {path}, &out), 0) << out;
    std::string expected = "DCX 3\n";
    for (int k = 0; k < 3; ++k) {
      expected += std::to_string(pages[k].Width()) + " " + std::to_string(pages[k].Height()) + " ";
      // Six hex digits plus the terminating NUL need seven bytes.
      char hex[8];
      for (int y = 0; y < pages[k].Height(); ++y)
        for (int x = 0; x < pages[k].Width(); ++x) {
          const TRGB c = pages[k].GetPixelRGB(x, y);
          std::snprintf(hex, sizeof hex, "%02x%02x%02x", c.r, c.g, c.b);
          expected += hex;
        }
      expected += "\n";
    }
    EXPECT_EQ(out, expected);
  }
  if (test::HaveCommand("identify")) {
    std::string out;
    ASSERT_EQ(test::RunCommand("identify -format '%w %h;' " + test::ShellQuote(path), &out), 0);
    // Heights are 6 + k % 3, so 6, 7 and 8 for the three pages.
    EXPECT_EQ(out, "10 6;11 7;12 8;");
  }
}

TEST(DcxWrite, InsertionAtTheStartInTheMiddleAndBeyondTheCount) {
  Io io;
  std::vector<uint8_t> f = Build({}, 0, 0, io);  // a new file: page 0
  f = Build(f, 1, 1, io);                         // appended
  ASSERT_EQ(PageWidths(f), (std::vector<int>{10, 11}));
  // Page 2 (width 12) inserted at index 0 moves the two earlier pages one place on.
  EXPECT_EQ(PageWidths(Build(f, 2, 0, io)), (std::vector<int>{12, 10, 11}));
  EXPECT_EQ(PageWidths(Build(f, 2, 1, io)), (std::vector<int>{10, 12, 11}));
  // Beyond the count (and below 0) the page is appended rather than lost.
  EXPECT_EQ(PageWidths(Build(f, 2, 7, io)), (std::vector<int>{10, 11, 12}));
  // A negative index is also appended, just like index 7 beyond the two pages.
  EXPECT_EQ(PageWidths(Build(f, 2, -1, io)), (std::vector<int>{10, 11, 12}));
  // The same Io is shared by every Build above, so one check covers them all.
  EXPECT_FALSE(io.aborting) << io.error;
  // The table grows with the pages and is never padded.
  const std::vector<uint8_t> three = Build(f, 2, 2, io);
  // 4 signature bytes, three offsets and one closing zero give 20; any spare table entry would
  // move the first page further on.
  EXPECT_EQ(IEGetLE32(&three[4]), 20u);
}

// A file that holds something else, or a table that points outside the file, is refused
// and left exactly as it was.
TEST(DcxWrite, InsertRefusesWhatIsNotDcxAndLeavesItAlone) {
  std::vector<uint8_t> valid;
  {
    Io io;
    // A one-page file: signature, one offset and the closing zero, 12 bytes before the PCX.
    valid = Build({}, 0, 0, io);
  }
  std::vector<uint8_t> beyond = valid;
  // The first page's offset now lies 10 bytes past the end of the file.
  IEPutLE32(&beyond[4], uint32_t(beyond.size() + 10));
  std::vector<uint8_t> intoTable = valid;
  // Offset 4 points into the table itself, which no page may do.
  IEPutLE32(&intoTable[4], 4);
  // After the first four bytes only three remain, too few for the first 4-byte table entry.
  std::vector<uint8_t> noEnd = {0xB1, 0x68, 0xDE, 0x3A, 16, 0, 0};  // the table runs off the end
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // "a PCX" drops the 12 header bytes of the one-page file, leaving the bare PCX page.
  const Case cases[] = {
      {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "not a DCX file"},
      {"a PCX", std::vector<uint8_t>(valid.begin() + 12, valid.end()), "not a DCX file"},
      {"a page beyond the end", beyond, "page 1 starts at offset"},
      {"a page inside the table", intoTable, "page 1 starts at offset 4"},
      {"a cut table", noEnd, "truncated DCX file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "doc.dcx";
    test::WriteFileBytes(path, c.bytes);
    TIEBitmap b;
    MakePage(b, 3);
    TImageIO io(&b);
    io.InsertDCXPage(path);
    EXPECT_TRUE(io.Aborting) << c.name;
    // Each refusal must name its cause in LastError, not only set Aborting.
    EXPECT_NE(io.LastError().find(c.reason), std::string::npos) << c.name << ": " << io.LastError();
    EXPECT_EQ(test::ReadFileBytes(path), c.bytes) << c.name;
    // Only the original file may remain, so no temporary output is left behind.
    EXPECT_EQ(FolderContents(dir.Path()), std::vector<std::string>{"doc.dcx"}) << c.name;
  }
}

TEST(DcxWrite, The1025thPageIsRefused) {
  // 1024 copies of one small page behind a full table (no closing 0: the table is full).
  TIEBitmap b(2, 2, ie24RGB);
  TIEMemoryStream pcx;
  TIOParams p;
  Io wio;
  WritePcx(pcx, b, p, wio.ctx);
  const std::vector<uint8_t>& page = pcx.Data();
  // 4 signature bytes plus 1024 table entries, zero-filled before the loop writes the offsets.
  std::vector<uint8_t> full(4 + 4 * 1024, 0);
  IEPutLE32(full.data(), 987654321u);
  for (int k = 0; k < 1024; ++k) {
    // Each entry points at the current end of the file, where that page's copy is appended next.
    IEPutLE32(&full[4 + 4 * size_t(k)], uint32_t(full.size()));
    full.insert(full.end(), page.begin(), page.end());
  }
  // The parser accepts a full table that has no closing zero.
  ASSERT_EQ(Table(full).size(), 1024u);

  TempDir dir;
  const std::string path = dir / "full.dcx";
  test::WriteFileBytes(path, full);
  TImageIO io(&b);
  // Index 1024 asks to append, which would make a 1025th page.
  io.Params().SetImageIndex(1024);
  io.InsertDCXPage(path);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError().find("1024 pages"), std::string::npos) << io.LastError();
  EXPECT_EQ(test::ReadFileBytes(path), full);

  // One page fewer takes the last one.
  std::vector<uint8_t> almost(full.begin(), full.begin() + 4 + 4 * 1023);
  // Four zero bytes for the closing entry; the 1023 entry slots copied from `full` are overwritten
  // below.
  almost.insert(almost.end(), 4, 0);
  for (int k = 0; k < 1023; ++k) {
    IEPutLE32(&almost[4 + 4 * size_t(k)], uint32_t(almost.size()));
    almost.insert(almost.end(), page.begin(), page.end());
  }
  test::WriteFileBytes(path, almost);
  TImageIO ok(&b);
  // Index 1023 appends the 1024th page, which still fits in the table.
  ok.Params().SetImageIndex(1023);
  ok.InsertDCXPage(path);
  EXPECT_FALSE(ok.Aborting) << ok.LastError();
  EXPECT_EQ(Table(test::ReadFileBytes(path)).size(), 1024u);
}

// A page that cannot be written leaves the document as it was, with nothing beside it.
TEST(DcxWrite, FailedInsertionKeepsTheDocument) {
  TempDir dir;
  const std::string path = dir / "doc.dcx";
  Io io;
  const std::vector<uint8_t> before = Build({}, 0, 0, io);
  test::WriteFileBytes(path, before);
  TIEBitmap empty;
  // A bitmap with no pixels cannot be written as a page, so the insertion fails.
  TImageIO writer(&empty);
  writer.InsertDCXPage(path);
  EXPECT_TRUE(writer.Aborting);
  EXPECT_EQ(test::ReadFileBytes(path), before);

  TIEBitmap b;
  MakePage(b, 1);
  TImageIO cancelled(&b);
  // Aborting partway through, between 0 and 100 percent, stands for a user cancelling the
  // insertion.
  cancelled.OnProgress = [&](void*, int percent) {
    if (percent > 0 && percent < 100) cancelled.Aborting = true;
  };
  cancelled.InsertDCXPage(path);
  EXPECT_TRUE(cancelled.Aborting);
  EXPECT_EQ(test::ReadFileBytes(path), before);

  TImageIO missing(&b);
  // Inserting needs an existing DCX file; a missing one is not created.
  missing.InsertDCXPage(dir / "none.dcx");
  EXPECT_TRUE(missing.Aborting);
  EXPECT_NE(missing.LastError().find("cannot open"), std::string::npos) << missing.LastError();
  // Neither failure created a file, so only doc.dcx remains.
  EXPECT_EQ(FolderContents(dir.Path()), std::vector<std::string>{"doc.dcx"});
}

TEST(DcxWrite, StreamFormInsertsIntoWhatTheStreamHolds) {
  Io io;
  const std::vector<uint8_t> one = Build({}, 0, 0, io);
  TIEMemoryStream stream;
  ASSERT_TRUE(stream.WriteExact(one.data(), one.size()));
  // The writer reads the existing document from the stream, so it must start at the signature.
  ASSERT_TRUE(stream.Seek(0));
  TIEBitmap b;
  MakePage(b, 4);
  TIOParams p;
  p.SetImageIndex(0);
  // The stream form inserts at index 0 into the one-page document the stream holds and writes the
  // result back into it.
  DcxWriteFunction(stream, b, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  // Page 4 is 14 pixels wide and now comes before the original page 0.
  EXPECT_EQ(PageWidths(stream.Data()), (std::vector<int>{14, 10}));
}

TEST(DcxRead, PagesCountAndRangeErrors) {
  Io io;
  std::vector<uint8_t> f = Build({}, 0, 0, io);
  // The second page is page 5: width 15 and height 6 + 5 % 3 = 8.
  f = Build(f, 5, 1, io);
  TIEMemoryStream in(f.data(), f.size());
  EXPECT_EQ(DetectStreamFormat(in), ioDCX);

  // Header only: the page's size and the page count.
  TIEBitmap b;
  TIOParams p;
  p.SetImageIndex(1);
  // true reads only the header, so the page's size and the file's page count are filled and the
  // bitmap stays empty.
  DcxReadFunction(in, b, p, io.ctx, true);
  ASSERT_FALSE(io.aborting) << io.error;
  EXPECT_EQ(p.Width, 15);
  EXPECT_EQ(p.OriginalHeight, 8);
  EXPECT_EQ(p.ImageCount, 2);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_TRUE(b.IsEmpty());

  // Index 2 is past the two pages; the message counts pages from 1, hence "page 3".
  p.SetImageIndex(2);
  // The earlier read moved the stream, so it is rewound to the signature.
  ASSERT_TRUE(in.Seek(0));
  DcxReadFunction(in, b, p, io.ctx, false);
  EXPECT_TRUE(io.aborting);
  EXPECT_EQ(io.error, "page 3 was asked for, but the DCX file holds 2 pages");

  // A page cut short is a failure, not a picture padded with black.
  Io cut;
  // Cutting 40 bytes from the end shortens only the last page, page index 1.
  const std::vector<uint8_t> shorter(f.begin(), f.end() - 40);
  TIEMemoryStream in2(shorter.data(), shorter.size());
  TIOParams p2;
  p2.SetImageIndex(1);
  DcxReadFunction(in2, b, p2, cut.ctx, false);
  EXPECT_TRUE(cut.aborting);
  EXPECT_NE(cut.error.find("truncated PCX data"), std::string::npos) << cut.error;
}

// DCX files written by ImageMagick, page by page as Pillow decodes them.
TEST(DcxRead, ImageMagickFilesMatchPillow) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  TempDir dir;
  const std::string path = dir / "im.dcx";
  // Three generated pictures of different sizes become three DCX pages; the fixed seed keeps the
  // plasma picture the same on every run.
  ASSERT_EQ(test::RunCommand("convert -seed 3 -size 23x9 gradient:red-blue -size 17x12 plasma:fractal "
                             "-size 5x5 xc:gray40 " + test::ShellQuote(path)),
            0);
  const std::string program =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "for i in range(im.n_frames):\n"
      "    im.seek(i); rgb = im.convert('RGB')\n"
      "    print(im.size[0], im.size[1], rgb.tobytes().hex())\n";
  std::string expected;
  // Pillow's frame sizes and pixel bytes, as text, become the expected output.
  ASSERT_EQ(test::RunPython(program, {path}, &expected), 0) << expected;

  const std::vector<uint8_t> f = test::ReadFileBytes(path);
  std::string got;
  for (int page = 0; page < 3; ++page) {
    TImageIO io;
    TIEBitmap b;
    io.AttachedBitmap(&b);
    io.Params().SetImageIndex(page);
    // LoadFromFile finds the format from the file's content and reads the page set in the params.
    ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError();
    EXPECT_EQ(io.Params().ImageCount, 3);
    got += std::to_string(b.Width()) + " " + std::to_string(b.Height()) + " ";
    char hex[8];
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const TRGB c = b.GetPixelRGB(x, y);
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", c.r, c.g, c.b);
        got += hex;
      }
    got += "\n";
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quodra
