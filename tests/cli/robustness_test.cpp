// quodra-cli end to end against hostile sources and a destination that fills up: the good
// files convert, each bad one is reported with its reason, nothing crashes and no partial
// or temporary file stays in the destination.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

// Result of one CLI run: the status RunCommand returns (compared with 0 and 1 below), the captured
// standard output and the standard error read back from a file.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// `prefix` runs in the same shell first (resource limits, signal dispositions).
CliRun RunCli(const std::string& prefix, const std::string& args) {
  // The folder holds only the stderr file and is removed when this function returns, so err is
  // read back before that.
  TempDir tmp;
  CliRun r;
  // The prefix is joined with no separator, so it must end in "; " itself, as fileLimit does;
  // stdout goes to RunCommand and stderr to the file.
  const std::string command = prefix + std::string(QUODRA_CLI) + " " + args + " 2>" + ShellQuote(tmp / "err");
  // Wrapping everything in sh -c keeps the prefix's trap and ulimit inside that shell and its
  // child, away from the test process.
  r.status = test::RunCommand("sh -c " + ShellQuote(command), &r.out);
  const auto e = test::ReadFileBytes(tmp / "err");
  r.err.assign(e.begin(), e.end());
  return r;
}

// Every name in the folder, hidden ones included.
std::set<std::string> Listing(const fs::path& folder) {
  // A set, so comparisons ignore the order of directory iteration.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Decodes with Pillow rather than with quodra's own readers; a failed ASSERT returns only from
// this helper, and the test goes on.
void ExpectPicture(const std::string& path, int width, int height) {
  test::DecodedImage d;
  std::string error;
  ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << path << ": " << error;
  EXPECT_EQ(d.width, width) << path;
  EXPECT_EQ(d.height, height) << path;
}

// One run over eleven broken and six good sources checks the report line of each broken one and
// the exact contents of the destination.
TEST(Robustness, MixedFolderConvertsTheGoodAndNamesTheBad) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow missing";
  TempDir src, dst;
  // Sources by Pillow, so that the bad ones are damaged copies of files other programs write.
  ASSERT_EQ(test::RunPython(R"(
import io, os, struct, sys, zlib
from PIL import Image
d = sys.argv[1]
def path(name): return os.path.join(d, name)
im = Image.new('RGB', (40, 30))
px = im.load()
for y in range(30):
    for x in range(40):
        px[x, y] = (x * 6, y * 8, 128)
def data(fmt, **kw):
    b = io.BytesIO(); im.save(b, fmt, **kw); return bytearray(b.getvalue())
for name, fmt in (('a.bmp', 'BMP'), ('b.png', 'PNG'), ('c.gif', 'GIF'), ('d.jpg', 'JPEG'), ('e.tif', 'TIFF')):
    im.save(path(name), fmt)
open(path('png_inside.jpg'), 'wb').write(data('PNG'))
open(path('empty.bmp'), 'wb').close()
open(path('empty.png'), 'wb').close()
for name, fmt in (('cut.png', 'PNG'), ('cut.jpg', 'JPEG'), ('cut.bmp', 'BMP'), ('cut.gif', 'GIF')):
    b = data(fmt); open(path(name), 'wb').write(b[:len(b) // 2])
b = data('PNG'); i = b.find(b'IDAT') + 10; b[i] ^= 0x10
open(path('flipped.png'), 'wb').write(b)
b = data('TIFF'); b[7] ^= 0x80  # first directory far beyond the end of the file
open(path('flipped.tif'), 'wb').write(b)
open(path('text.png'), 'w').write('this is not a picture\n')
bmp = b'BM' + struct.pack('<IHHI', 70, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, 100000, 100000, 1, 24, 0, 0, 2835, 2835, 0, 0)
open(path('huge.bmp'), 'wb').write(bmp + bytes(16))
def chunk(t, c): return struct.pack('>I', len(c)) + t + c + struct.pack('>I', zlib.crc32(t + c))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 100000, 100000, 8, 2, 0, 0, 0))
open(path('huge.png'), 'wb').write(png + chunk(b'IDAT', zlib.compress(bytes(1000))) + chunk(b'IEND', b''))
)",
                            {src.Path().string()}),
            0);

  // Each reason only has to appear somewhere in the text that follows "path: " on that file's
  // report line.
  const struct {
    const char* name;
    const char* reason;  // what the report must say about it
  } bad[] = {
      {"empty.bmp", "empty file"},        {"empty.png", "empty file"},
      {"cut.png", "truncated"},           {"cut.jpg", "truncated"},
      {"cut.bmp", "truncated"},           {"cut.gif", "truncated"},
      {"flipped.png", "damaged"},         {"flipped.tif", "TIFF"},
      // A picture read in bands is not refused for its size: its missing rows are named.
      {"text.png", "not a PNG file"},     {"huge.bmp", "rows 1 to 100000 of 100000 are missing"},
      {"huge.png", "100000 x 100000"},
  };
  // png_inside.jpg holds PNG bytes under a JPEG name and must still convert, so it is read by its
  // content.
  const std::vector<std::string> good = {"a.bmp", "b.png", "c.gif", "d.jpg", "e.tif", "png_inside.jpg"};

  std::string args = "-f png -o " + ShellQuote(dst.Path().string());
  // Sources are passed in directory iteration order, so no test below depends on their order.
  for (const auto& e : fs::directory_iterator(src.Path())) args += " " + ShellQuote(e.path().string());
  const CliRun r = RunCli("", args);
  // Status 1 is expected because some sources fail, even though the run goes on to the end.
  EXPECT_EQ(r.status, 1) << r.err;

  std::set<std::string> expected;
  for (const auto& name : good) {
    // The output is the stem plus ".png", for example png_inside.jpg gives png_inside.png and
    // d.jpg gives d.png.
    const std::string out = fs::path(name).stem().string() + ".png";
    expected.insert(out);
    EXPECT_NE(r.out.find(dst / out), std::string::npos) << name << "\n" << r.out;
    // Every good source is the 40 x 30 picture from the script.
    ExpectPicture(dst / out, 40, 30);
  }
  for (const auto& b : bad) {
    const std::string line = src / b.name + ": ";
    const auto at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << b.name << " not reported:\n" << r.err;
    // If the report ends without a newline, find returns npos, the unsigned length becomes huge
    // and substr clamps it to the end of the text.
    const std::string reason = r.err.substr(at + line.size(), r.err.find('\n', at) - at - line.size());
    EXPECT_NE(reason.find(b.reason), std::string::npos) << b.name << ": " << reason;
  }
  // Equality, not inclusion: any partial output or temporary name left in the folder fails this.
  EXPECT_EQ(Listing(dst.Path()), expected) << "only the good outputs, no temporaries";
}

TEST(Robustness, FullDestinationLeavesNoPartialFile) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow missing";
  TempDir src, dst;
  ASSERT_EQ(test::RunPython("import os, sys\nfrom PIL import Image\n"
                            "Image.new('RGB', (8, 8), (10, 200, 30)).save(os.path.join(sys.argv[1], 'small.bmp'))\n"
                            "Image.new('RGB', (600, 400), (200, 10, 30)).save(os.path.join(sys.argv[1], 'big.bmp'))\n",
                            {src.Path().string()}),
            0);
  // An 8 x 8 BMP is 54 + 8 * 24 = 246 bytes, far under the limit; a 600 x 400 one needs 720000
  // bytes of pixels and passes it.
  const std::string small = src / "small.bmp", big = src / "big.bmp";
  // The small source is given twice, with the big one between, so the failure happens mid-run and
  // a later source still converts, as small_1.
  const std::string sources = " " + ShellQuote(small) + " " + ShellQuote(big) + " " + ShellQuote(small);
  // Files may not grow past about 100 KB (the unit is 512 or 1024 bytes, by shell); with
  // SIGXFSZ ignored a write past that fails with EFBIG instead of ending the program.
  const std::string fileLimit = "trap '' XFSZ; ulimit -f 200; ";
  // For the merged PDF the report names the destination file rather than a source, and nothing of
  // it may stay.
  const struct {
    const char* options;
    std::set<std::string> outputs;
    std::string failed;  // the path the report names
  } cases[] = {
      {"-f bmp", {"small.bmp", "small_1.bmp"}, big},
      {"-f tif --compression none", {"small.tif", "small_1.tif"}, big},
      {"-f tif --compression none --merge", {"small.tif"}, big},
      {"-f pdf --compression none --merge", {}, dst / "small.pdf"},
  };
  for (const auto& c : cases) {
    // The destination folder is shared by all cases, so it is emptied before each one.
    for (const auto& e : fs::directory_iterator(dst.Path())) fs::remove_all(e.path());
    const CliRun r = RunCli(fileLimit, std::string(c.options) + " -o " + ShellQuote(dst.Path().string()) + sources);
    EXPECT_EQ(r.status, 1) << c.options << "\n" << r.err;
    EXPECT_NE(r.err.find(c.failed + ": "), std::string::npos) << c.options << "\n" << r.err;
    // "File too large" is the C library's text for EFBIG, so the report has to carry the system's
    // reason.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << c.options << ": the system's reason\n" << r.err;
    EXPECT_EQ(Listing(dst.Path()), c.outputs) << c.options << ": no partial or temporary file";
    // Each file left must decode at 8 x 8, so a truncated output fails here even if its name is
    // expected.
    for (const auto& name : c.outputs) ExpectPicture(dst / name, 8, 8);
  }
}

TEST(Robustness, LimitsFromTheSettingsFile) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow missing";
  TempDir src, dst;
  ASSERT_EQ(test::RunPython("import os, sys\nfrom PIL import Image\n"
                            "Image.new('RGB', (8, 8)).save(os.path.join(sys.argv[1], 'small.bmp'))\n"
                            "Image.new('RGB', (40, 30)).save(os.path.join(sys.argv[1], 'wide.bmp'))\n",
                            {src.Path().string()}),
            0);
  // Only the width limit is set: wide.bmp is 40 pixels wide and fails, small.bmp is 8 and passes;
  // the expected listing shows that this settings file writes BMP.
  const std::string ini = "[CONVERT]\nType=1\n[LIMITS]\nMaxImageWidth=30\n";
  test::WriteFileBytes(src / "Convert.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  const CliRun r = RunCli("", "--settings " + ShellQuote(src / "Convert.ini") + " -o " +
                                  ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "small.bmp") + " " +
                                  ShellQuote(src / "wide.bmp"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(src / "wide.bmp" + ": "), std::string::npos) << r.err;
  // The message must quote the configured width.
  EXPECT_NE(r.err.find("limit of 30 x "), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dst.Path()), std::set<std::string>{"small.bmp"});
}

}  // namespace
}  // namespace quodra
