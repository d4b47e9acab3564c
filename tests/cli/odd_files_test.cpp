// Odd but valid files of the kind image libraries keep as test material, converted through
// quodra-cli and compared with what independent decoders (Pillow, ImageMagick, libtiff's
// tiff2rgba, libheif's heif-convert) make of the same sources.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::DecodedImage;
using test::ShellQuote;
using test::TempDir;

// Sources made by Pillow, ImageMagick, heif-enc and by hand (where no tool writes the odd
// layout), once for all tests. The 4 x 4 pictures are transparent at (0, 0) and (3, 1).
const char* const kMakeSources = R"(
import struct, sys
from PIL import Image
d = sys.argv[1]
W = H = 4
colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (220, 220, 40)]
clear = [(0, 0), (3, 1)]
rgba = Image.new('RGBA', (W, H))
rgba.putdata([colours[(x + y) % 4] + ((0,) if (x, y) in clear else (255,)) for y in range(H) for x in range(W)])
for ext in ['png', 'tga', 'tif', 'bmp', 'jp2']:
  rgba.save(d + '/rgba.' + ext)
rgba.save(d + '/rgba.webp', lossless=True)
p = Image.new('P', (W, H))
p.putpalette([0, 0, 0] + [c for col in colours for c in col])
p.putdata([0 if (x, y) in clear else 1 + (x + y) % 4 for y in range(H) for x in range(W)])
p.save(d + '/palette.png', transparency=0)
p.save(d + '/single.gif', transparency=0)
# 1-bit PNGs whose tRNS makes palette entry 0, or grey 0, transparent
p1 = Image.new('P', (W, H))
p1.putpalette([10, 20, 30, 240, 230, 220])
p1.putdata([0 if (x, y) in clear else 1 for y in range(H) for x in range(W)])
p1.save(d + '/palette1.png', bits=1, transparency=0)
g1 = Image.new('1', (W, H))
g1.putdata([0 if (x, y) in clear else 255 for y in range(H) for x in range(W)])
g1.save(d + '/grey1.png', transparency=0)

# A GIF of two images: the first holds the two transparent pixels, the second paints 2 x 2
# opaque pixels at (2, 2). LZW with a clear code before every pair of literals keeps the
# codes 3 bits wide.
def lzw(indices):
  codes = []
  for i, v in enumerate(indices):
    if i % 2 == 0: codes.append(4)
    codes.append(v)
  codes.append(5)
  bits = acc = 0; out = bytearray()
  for c in codes:
    acc |= c << bits; bits += 3
    while bits >= 8: out.append(acc & 255); acc >>= 8; bits -= 8
  if bits: out.append(acc)
  return bytes([2, len(out)]) + bytes(out) + b'\0'
def image(left, top, w, h, indices):
  gce = b'\x21\xf9\x04\x05\x0a\x00\x00\x00'  # keep the frame, transparent index 0
  return gce + b'\x2c' + struct.pack('<HHHHB', left, top, w, h, 0) + lzw(indices)
gif = b'GIF89a' + struct.pack('<HHBBB', W, H, 0x81, 0, 0) + bytes([0, 0, 0] + [c for col in colours[:3] for c in col])
gif += image(0, 0, 4, 4, [0 if (x, y) in clear else 1 + (x + y) % 3 for y in range(4) for x in range(4)])
gif += image(2, 2, 2, 2, [3, 3, 3, 3]) + b'\x3b'
open(d + '/two.gif', 'wb').write(gif)

# A 2 x 2 RGB TIFF of four samples a pixel and no ExtraSamples tag (fourth samples 255, 0, 255, 0)
def tiff(w, h, spp, bps, data, photometric):
  tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, spp, 0), (259, 3, 1, 1), (262, 3, 1, photometric),
          (273, 4, 1, 0), (277, 3, 1, spp), (278, 3, 1, h), (279, 4, 1, len(data))]
  at = 8 + 2 + 12 * len(tags) + 4
  out = b'II*\0' + struct.pack('<IH', 8, len(tags))
  for tag, typ, count, value in tags:
    if tag == 258: value = bps if spp == 1 else at
    if tag == 273: value = at + 2 * spp
    out += struct.pack('<HHI', tag, typ, count) + (struct.pack('<HH', value, 0) if typ == 3 and count == 1 else struct.pack('<I', value))
  return out + b'\0\0\0\0' + struct.pack('<%dH' % spp, *([bps] * spp)) + data
open(d + '/four.tif', 'wb').write(tiff(2, 2, 4, 8, bytes([200, 30, 30, 255, 30, 200, 30, 0, 30, 30, 200, 255, 220, 220, 40, 0]), 2))

# 3 x 2 in six colours, once for each orientation
six = Image.new('RGB', (3, 2))
six.putdata([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255)])
for o in range(1, 9):
  six.save(d + '/orient%d.tif' % o, tiffinfo={274: o})
six_alpha = six.convert('RGBA')
six_alpha.putpixel((2, 0), (0, 0, 255, 0))
for o in (6, 7):
  six_alpha.save(d + '/orient%d_alpha.tif' % o, tiffinfo={274: o})

# 8-bit BMPs: Pillow's with its offset set to 54 (the table left out), the same cut after
# its table, and one whose 16-entry table is shorter than the nominal 256 but whose offset
# is right
q = Image.new('P', (5, 3))
q.putpalette([c for i in range(256) for c in ((i * 37) % 256, (i * 91) % 256, 255 - i)])
q.putdata([(x * 50 + y * 7) % 256 for y in range(3) for x in range(5)])
q.save(d + '/pal8.bmp')
b = bytearray(open(d + '/pal8.bmp', 'rb').read())
assert struct.unpack('<I', b[10:14])[0] == 54 + 1024
b[10:14] = struct.pack('<I', 54)
open(d + '/offset54.bmp', 'wb').write(b)
open(d + '/offset54_cut.bmp', 'wb').write(b[:54 + 1024 + 8])
q16 = Image.new('P', (5, 3))
q16.putpalette(q.getpalette()[:48])
q16.putdata([v % 16 for v in q.getdata()])
q16.save(d + '/short_table.png')
rows = b''.join(bytes(list(q16.getdata())[y * 5:y * 5 + 5]) + b'\0\0\0' for y in reversed(range(3)))
table = b''.join(bytes((bl, g, r, 0)) for r, g, bl in zip(*[iter(q16.getpalette()[:48])] * 3))
info = struct.pack('<IiiHHIIiiII', 40, 5, 3, 1, 8, 0, len(rows), 2835, 2835, 0, 0)
open(d + '/short_table.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + 64 + len(rows), 0, 0, 54 + 64) + info + table + rows)

# 32-bit signed grey, without and with a stated range
values = [-2**31, -1000000, 0, 1, 1000000, 2**31 - 1, -1, 5, 100, -200, 300, -400, 2**30, -2**30, 123456789, -123456789]
g = Image.new('I', (4, 4))
g.putdata(values)
g.save(d + '/grey32.tif')
from PIL.TiffImagePlugin import ImageFileDirectory_v2
info = ImageFileDirectory_v2()
info[340] = -400.0
info.tagtype[340] = 12
info[341] = 400.0
info.tagtype[341] = 12
g.save(d + '/grey32_range.tif', tiffinfo=info)
u = [0, 2**32 - 1, 2**31, 12345, 4000000000, 1, 2**16, 3000000000] + [2**28 * i for i in range(8)]
open(d + '/grey32u_white.tif', 'wb').write(tiff(4, 4, 1, 32, struct.pack('<16I', *u), 0))
)";

// Folder of generated sources shared by every test. ok is set only after the Python script and all
// ImageMagick conversions succeed, heif records whether the HEIC source was made, and log gathers
// tool output for the skip message. operator/ gives the full path of a file in dir.
struct Sources {
  TempDir dir;
  bool ok = false;
  bool heif = false;
  std::string log;
  std::string operator/(const std::string& n) const { return dir / n; }
};

const Sources& Made() {
  // The static local is initialised once, on the first call, so the sources are built a single
  // time for all tests in the process. Every early return leaves ok false, and the tests then
  // skip, showing log.
  static const std::unique_ptr<Sources> made = [] {
    auto s = std::make_unique<Sources>();
    // Pillow, convert and tiff2rgba are all required; any one missing skips every test here.
    if (!test::HavePillow() || !test::HaveCommand("convert") || !test::HaveCommand("tiff2rgba")) return s;
    // The script receives the output folder as its first argument, and its output is collected in
    // log.
    if (test::RunPython(kMakeSources, {s->dir.Path().string()}, &s->log) != 0) return s;
    const std::string png = ShellQuote(*s / "rgba.png");
    // ImageMagick writes PSD, ICO and PCX copies of rgba.png. A failed conversion returns before
    // ok is set.
    for (const char* ext : {"psd", "ico", "pcx"})
      if (test::RunCommand("convert " + png + " " + ShellQuote(*s / (std::string("rgba.") + ext)) + " 2>&1", &s->log) != 0)
        return s;
    // HEIC is optional. Without heif-enc, heif-convert or a successful encode, heif stays false
    // and only the HEIC case is dropped.
    s->heif = test::HaveCommand("heif-enc") && test::HaveCommand("heif-convert") &&
              test::RunCommand("heif-enc -L " + png + " -o " + ShellQuote(*s / "rgba.heic") + " >/dev/null 2>&1") == 0;
    s->ok = true;
    return s;
  }();
  return *made;
}

// Converts `source` with quodra-cli into a fresh folder; the written file, or "" with the
// reason in `error`.
std::string Convert(const std::string& source, const std::string& options, const TempDir& out, std::string* error) {
  // Emptying the folder first means the output never gets a numbered name, and the is_empty checks
  // see only this run.
  fs::remove_all(out.Path());
  fs::create_directory(out.Path());
  std::string written;
  const int status = test::RunCommand(std::string(QUODRA_CLI) + " -q " + options + " -o " + ShellQuote(out.Path().string()) +
                                          " " + ShellQuote(source) + " 2>" + ShellQuote(out / "err"),
                                      &written);
  const auto err = test::ReadFileBytes(out / "err");
  if (error) error->assign(err.begin(), err.end());
  // The error file is removed so that out holds nothing but the converted file.
  fs::remove(out / "err");
  while (!written.empty() && written.back() == '\n') written.pop_back();
  // A nonzero status gives "" even if a file was written.
  return status == 0 ? written : "";
}

// Frame `frame` of a file as Pillow composes it.
bool DecodeFrameWithPillow(const std::string& path, int frame, DecodedImage& out) {
  TempDir tmp;
  std::string size;
  // The script takes the path, the raw output file and the frame as argv 1 to 3. It seeks only for
  // a nonzero frame, writes the frame as RGBA bytes and prints "width height".
  if (test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                      "if int(sys.argv[3]): im.seek(int(sys.argv[3]))\n"
                      "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes()); print(im.size[0], im.size[1])\n",
                      {path, tmp / "raw", std::to_string(frame)}, &size) != 0 ||
      std::sscanf(size.c_str(), "%d %d", &out.width, &out.height) != 2)
    return false;
  out.rgba = test::ReadFileBytes(tmp / "raw");
  // A 4 x 4 frame must give 64 bytes; any other count means the read went wrong.
  return out.rgba.size() == size_t(out.width) * out.height * 4;
}

// Names which independent decoder supplies the expected picture.
enum class Reference { Pillow, Magick, Tiff2rgba, HeifConvert };

bool DecodeReference(const std::string& path, int frame, Reference how, DecodedImage& out) {
  TempDir tmp;
  switch (how) {
    case Reference::Pillow: return DecodeFrameWithPillow(path, frame, out);
    // Only the Pillow path uses frame; the other references read the file's first image.
    case Reference::Magick: return test::DecodeWithMagick(path, out);
    // tiff2rgba rewrites the source as an RGBA TIFF, which Pillow then reads.
    case Reference::Tiff2rgba:
      return test::RunCommand("tiff2rgba " + ShellQuote(path) + " " + ShellQuote(tmp / "r.tif") + " 2>/dev/null") == 0 &&
             test::DecodeWithPillow(tmp / "r.tif", out);
    // heif-convert writes a PNG, which Pillow then reads.
    case Reference::HeifConvert:
      return test::RunCommand("heif-convert " + ShellQuote(path) + " " + ShellQuote(tmp / "r.png") + " >/dev/null 2>&1") == 0 &&
             test::DecodeWithPillow(tmp / "r.png", out);
  }
  // Reached only for a value outside the enum.
  return false;
}

// Same size; alpha equal; colour within `tolerance` wherever the pixel is not transparent.
void ExpectSamePicture(const DecodedImage& ours, const DecodedImage& ref, int tolerance, const std::string& what) {
  // A failed ASSERT returns from this helper only, so a size mismatch skips the pixel loop while
  // the caller goes on.
  ASSERT_EQ(ours.width, ref.width) << what;
  ASSERT_EQ(ours.height, ref.height) << what;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* o = ours.Pixel(x, y);
      const uint8_t* r = ref.Pixel(x, y);
      EXPECT_EQ(int(o[3]), int(r[3])) << what << ": alpha at " << x << "," << y;
      // Alpha must match everywhere. Colour under a fully transparent reference pixel does not
      // show, so it is not compared.
      if (r[3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(int(o[c]) - int(r[c])), tolerance) << what << ": channel " << c << " at " << x << "," << y;
    }
}

// Transparency reaches a PNG from every reader that makes alpha, also where a reader drew
// into an alpha plane that started out marked opaque (a GIF of several images did); and
// the marker of every such picture tells the truth right after reading.
TEST(OddFiles, TransparencyOfEveryReaderReachesPng) {
  const Sources& s = Made();
  if (!s.ok) GTEST_SKIP() << "needs Pillow, ImageMagick and tiff2rgba: " << s.log;
  struct Case {
    const char* file;
    int frame;
    Reference reference;
    int tolerance;
  };
  // four.tif is checked against two decoders, and two.gif at both frames. The tolerance is 0 for
  // every case here, and only HEIC, added below, gets 2.
  std::vector<Case> cases = {
      {"rgba.png", 0, Reference::Pillow, 0},     {"palette.png", 0, Reference::Pillow, 0},
      {"palette1.png", 0, Reference::Pillow, 0}, {"grey1.png", 0, Reference::Pillow, 0},
      {"single.gif", 0, Reference::Pillow, 0},   {"two.gif", 0, Reference::Pillow, 0},
      {"two.gif", 1, Reference::Pillow, 0},      {"rgba.tga", 0, Reference::Pillow, 0},
      {"rgba.tif", 0, Reference::Tiff2rgba, 0},  {"four.tif", 0, Reference::Tiff2rgba, 0},
      {"four.tif", 0, Reference::Pillow, 0},     {"rgba.bmp", 0, Reference::Magick, 0},
      {"rgba.webp", 0, Reference::Pillow, 0},    {"rgba.jp2", 0, Reference::Pillow, 0},
      {"rgba.psd", 0, Reference::Pillow, 0},     {"rgba.ico", 0, Reference::Pillow, 0},
      {"rgba.pcx", 0, Reference::Magick, 0},
  };
  if (s.heif) cases.push_back({"rgba.heic", 0, Reference::HeifConvert, 2});
  TempDir out;
  for (const Case& c : cases) {
    const std::string what = c.file + std::string(" frame ") + std::to_string(c.frame), source = s / c.file;
    TIEBitmap b;
    TImageIO io(&b);
    // The frame is chosen before loading so the library reads the same image that --frame picks.
    io.Params().SetImageIndex(c.frame);
    ASSERT_TRUE(io.LoadFromFile(source)) << what << ": " << io.LastError();
    ASSERT_TRUE(b.HasAlphaChannel()) << what;
    // Every source has two transparent pixels, so an alpha plane marked Full right after reading
    // would be wrong.
    EXPECT_FALSE(b.AlphaChannel()->Full) << what << ": transparent pixels under an opaque marker";

    std::string error;
    // --frame makes the tool convert the same image the reference decodes.
    const std::string png = Convert(source, "-f png --frame " + std::to_string(c.frame), out, &error);
    ASSERT_FALSE(png.empty()) << what << ": " << error;
    DecodedImage ours, ref;
    ASSERT_TRUE(test::DecodeWithPillow(png, ours)) << what;
    ASSERT_TRUE(DecodeReference(source, c.frame, c.reference, ref)) << what;
    ExpectSamePicture(ours, ref, c.tolerance, what);
  }
}

// All eight orientations give the upright picture (5 to 8 swap width and height), alpha
// included, as ImageMagick's -auto-orient shows it; reading the header alone tells that size.
TEST(OddFiles, TiffOrientationsAreTurnedUpright) {
  const Sources& s = Made();
  if (!s.ok) GTEST_SKIP() << "needs Pillow, ImageMagick and tiff2rgba: " << s.log;
  TempDir out, ref;
  for (const std::string name : {"orient1", "orient2", "orient3", "orient4", "orient5", "orient6", "orient7",
                                 "orient8", "orient6_alpha", "orient7_alpha"}) {
    const std::string what = name, source = s / (name + ".tif");
    // The digit after "orient" sits at index 6, for the _alpha names too.
    const int o = name[6] - '0';
    std::string error;
    const std::string png = Convert(source, "-f png", out, &error);
    ASSERT_FALSE(png.empty()) << what << ": " << error;
    // ImageMagick's -auto-orient gives the reference. upright.png is overwritten on each pass.
    ASSERT_EQ(test::RunCommand("convert " + ShellQuote(source) + " -auto-orient " + ShellQuote(ref / "upright.png")), 0);
    DecodedImage ours, upright;
    ASSERT_TRUE(test::DecodeWithPillow(png, ours) && test::DecodeWithPillow(ref / "upright.png", upright)) << what;
    // The source is 3 x 2, and orientations 5 to 8 swap the sides, giving width 2.
    EXPECT_EQ(ours.width, o >= 5 ? 2 : 3) << what;
    ExpectSamePicture(ours, upright, 0, what);
    TIEBitmap b;
    TImageIO io(&b);
    // Reading the header alone must already give the upright size.
    ASSERT_TRUE(io.ReadParamsFromFile(source, true)) << what;
    EXPECT_EQ(io.Params().Width, ours.width) << what;
    EXPECT_EQ(io.Params().Height, ours.height) << what;
  }
}

// A colour-mapped BMP whose offset leaves the table out takes its pixels after the table,
// as Pillow does; a table shorter than its nominal size with a right offset still reads;
// pixels that are not in the file are a failure, never a black picture.
TEST(OddFiles, BmpPixelOffsetAtTheColourTable) {
  const Sources& s = Made();
  if (!s.ok) GTEST_SKIP() << "needs Pillow, ImageMagick and tiff2rgba: " << s.log;
  TempDir out;
  for (const std::string file : {"offset54.bmp", "short_table.bmp"}) {
    std::string error;
    const std::string png = Convert(s / file, "-f png", out, &error);
    ASSERT_FALSE(png.empty()) << file << ": " << error;
    DecodedImage ours, ref;
    // Pillow's reading of the same BMP is the reference.
    ASSERT_TRUE(test::DecodeWithPillow(png, ours) && test::DecodeWithPillow(s / file, ref)) << file;
    ExpectSamePicture(ours, ref, 0, file);
  }
  // Pillow's reading is the picture the file was made from.
  DecodedImage odd, plain;
  // Pillow's picture of offset54.bmp equals that of the untouched pal8.bmp, so it is the right
  // picture to compare with.
  ASSERT_TRUE(test::DecodeWithPillow(s / "offset54.bmp", odd) && test::DecodeWithPillow(s / "pal8.bmp", plain));
  EXPECT_EQ(odd.rgba, plain.rgba);
  std::string error;
  // The cut file lacks pixel data. Convert gives "", the message names the file, and the folder
  // stays empty because Convert removed the error file.
  EXPECT_EQ(Convert(s / "offset54_cut.bmp", "-f png", out, &error), "");
  EXPECT_NE(error.find("offset54_cut.bmp: "), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(out.Path())) << error;
}

// 32-bit integer grey maps the range the file states, else the whole range of the sample
// type, to 0..255 (min-is-white turned round); the sample values are the ones Pillow reads,
// or, where Pillow reads none (unsigned min-is-white), the ones the file was made with.
TEST(OddFiles, TiffGreyOf32BitIntegers) {
  const Sources& s = Made();
  if (!s.ok) GTEST_SKIP() << "needs Pillow, ImageMagick and tiff2rgba: " << s.log;
  TempDir out;
  struct Case {
    const char* file;
    double low, high;
    bool white;  // min-is-white
  };
  // low and high are the range the file states, or else the whole range of the sample type.
  for (const Case& c : {Case{"grey32.tif", -2147483648.0, 2147483647.0, false},
                        Case{"grey32_range.tif", -400, 400, false}, Case{"grey32u_white.tif", 0, 4294967295.0, true}}) {
    std::string values;
    // The same 16 values the generating script wrote for the unsigned file, because Pillow reads
    // none from it.
    if (c.white) {
      values = "0 4294967295 2147483648 12345 4000000000 1 65536 3000000000 "
               "0 268435456 536870912 805306368 1073741824 1342177280 1610612736 1879048192";
    } else {
      // print(*getdata()) puts the 16 samples on one line, separated by spaces.
      ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).getdata())\n",
                                {s / c.file}, &values),
                0);
    }
    std::string error;
    const std::string png = Convert(s / c.file, "-f png", out, &error);
    ASSERT_FALSE(png.empty()) << c.file << ": " << error;
    DecodedImage ours;
    ASSERT_TRUE(test::DecodeWithPillow(png, ours)) << c.file;
    // 16 pixels are expected, as in the 4 x 4 source.
    ASSERT_EQ(ours.width * ours.height, 16) << c.file;
    const char* p = values.c_str();
    for (int i = 0; i < 16; ++i) {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      // The ASSERT stops the loop if values holds fewer than 16 numbers.
      ASSERT_NE(end, p) << values;
      p = end;
      // The sample is clamped to the range, then scaled to 0..255 and rounded. In grey32_range,
      // 300 gives 700 * 255 / 800 = 223.1, so 223, while 1000000 clamps to 400 and gives 255. In
      // grey32, 0 gives 127.50000003, which rounds to 128.
      long grey = std::lround((std::min(std::max(v, c.low), c.high) - c.low) * 255.0 / (c.high - c.low));
      // For min-is-white the scale is turned round, so a sample of 0 is white, 255.
      if (c.white) grey = 255 - grey;
      // Samples run row by row, so sample 6 is pixel (2, 1). Only the first channel is checked.
      EXPECT_EQ(int(ours.Pixel(i % 4, i / 4)[0]), grey) << c.file << ": sample " << i << " = " << v;
    }
  }
}

}  // namespace
}  // namespace quodra
