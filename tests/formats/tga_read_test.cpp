/*
 * Tests the TGA reader against outside decoders and against the library's own writer. A Python
 * script writes Pillow's TGA files and hand-made variants into a TempDir. Each file is loaded
 * through TImageIO and compared pixel by pixel with Pillow's or ImageMagick's decode. Other tests
 * check the params the reader fills, round trips at every depth the writer makes, and that damaged
 * files or sizes beyond the global limits fail with specific messages. Tests that need Pillow or
 * ImageMagick are skipped when those tools are absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/tga/tga.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;
namespace fs = std::filesystem;

using test::Io;

using test::DecodeWithMagick;

// Reads a TGA from memory straight through ReadTga, without TImageIO. With headerOnly, the params
// are filled and the bitmap stays empty, as ParamsOfHandMadeFiles shows.
bool Read(const std::vector<uint8_t>& f, TIEBitmap& b, TIOParams& p, std::string* error,
          bool headerOnly = false) {
  return test::ReadFromBytes(ReadTga, f, b, p, error, headerOnly);
}

// Our picture against Pillow's decode of the same file: colour within `tolerance`, alpha
// exactly (255 where we keep no alpha channel).
void ExpectSameAsPillow(const TIEBitmap& b, const DecodedImage& d, const std::string& what,
                        int tolerance = 0) {
  test::ExpectSamePixels(b, d, what + " (Pillow)", b.AlphaChannel(), tolerance);
}

// Pillow's own TGA files in every mode it writes, raw and run-length, bottom-up and
// top-down, and hand-made files of the variants Pillow and ImageMagick do not write: 15 and
// 16-bit pixels and colour maps, a map that starts at entry 2, right-to-left rows, packets
// running from one row into the next (which Pillow cannot decode: ImageMagick judges those).
const char kMakeFiles[] = R"PY(
import sys, struct
from PIL import Image
out = sys.argv[1]
w, h = 37, 13
px = []
for y in range(h):
    for x in range(w):
        r, g, b = (x * 7) % 256, (y * 19) % 256, ((x // 4 + y) * 40) % 256
        if x > 8 and y == 3: r, g, b = 10, 20, 30
        a = 255 if x < 5 else ((x * y * 3) % 256 or 1)
        px.append((r, g, b, a))
rgba = Image.new('RGBA', (w, h)); rgba.putdata(px)
modes = {'rgb': rgba.convert('RGB'), 'rgba': rgba, 'l': rgba.convert('L'), 'la': rgba.convert('LA'),
         'p': rgba.convert('RGB').quantize(50), 'bw': rgba.convert('1')}
for name, im in modes.items():
    for rle in (False, True):
        if rle and name == 'bw': continue
        for top in (False, True):
            im.save('%s/pil_%s%s%s.tga' % (out, name, '_rle' if rle else '', '_top' if top else ''),
                    compression='tga_rle' if rle else None, orientation=1 if top else -1)

def header(idlen, maptype, imtype, first, length, entry, w, h, depth, desc):
    return struct.pack('<BBBHHBHHHHBB', idlen, maptype, imtype, first, length, entry, 0, 0, w, h, depth, desc)
def p16(r, g, b, a): return struct.pack('<H', (a << 15) | (r << 10) | (g << 5) | b)
W, H = 9, 4
# 16-bit colour with the attribute bit as alpha, bottom-up.
data = b''.join(p16((x * 3) % 32, (y * 7) % 32, (x + y) % 32, 0) for y in range(H) for x in range(W))
open(out + '/hand_16.tga', 'wb').write(header(0, 0, 2, 0, 0, 0, W, H, 16, 0) + data)
# 24-bit, top-down and right to left, with an image ID.
data = bytes(v for y in range(H) for x in range(W) for v in ((x * 20) % 256, y * 50, 200 - x * 9))
open(out + '/hand_24_rtl.tga', 'wb').write(header(5, 0, 2, 0, 0, 0, W, H, 24, 0x30) + b'hello' + data)
# Colour map of 32-bit entries starting at entry 2, run-length coded indices whose packets
# run on from one row into the next.
cmap = b''.join(bytes((i * 30, 255 - i * 20, i * 10, 255)) for i in range(8))
runs = bytes([0x80 + 12, 2, 0x02, 3, 4, 5, 0x80 + 18, 9]) + bytes([0x80 + 0, 6])
open(out + '/hand_map32_rle.tga', 'wb').write(header(0, 1, 9, 2, 8, 32, W, H, 8, 0x20) + cmap + runs)
# Colour map of 16-bit entries, raw indices, bottom-up.
cmap = b''.join(p16(i * 2, 31 - i, i, 0) for i in range(16))
data = bytes((x + y) % 16 for y in range(H) for x in range(W))
open(out + '/hand_map16.tga', 'wb').write(header(0, 1, 1, 0, 16, 16, W, H, 8, 0) + cmap + data)
# 15-bit colour, raw and run-length coded: two bytes a pixel although the depth says 15
# (named _16_ for the 5-bit tolerance; Pillow reads no 15-bit files, ImageMagick judges).
data = b''.join(p16((x * 3) % 32, (y * 7) % 32, (x + y) % 32, 0) for y in range(H) for x in range(W))
open(out + '/hand_16_depth15.tga', 'wb').write(header(0, 0, 2, 0, 0, 0, W, H, 15, 0x20) + data)
runs = bytes([0x80 + 5]) + p16(31, 0, 9, 0) + bytes([0x80 + 29]) + p16(3, 17, 30, 0)
open(out + '/hand_16_depth15_rle.tga', 'wb').write(header(0, 0, 10, 0, 0, 0, W, H, 15, 0x20) + runs)
# Grey, run-length coded, top-down (ImageMagick 6.9 takes every TGA to be top-down).
runs = bytes([0x80 + 20, 77, 0x04, 1, 2, 3, 4, 5, 0x80 + 9, 200])
open(out + '/hand_grey_rle.tga', 'wb').write(header(0, 0, 11, 0, 0, 0, W, H, 8, 0x20) + runs)
)PY";

TEST(TgaRead, PillowAndHandMadeFilesMatchPillow) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  TempDir dir;
  std::string out;
  ASSERT_EQ(test::RunPython(kMakeFiles, {dir.Path().string()}, &out), 0) << out;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    const std::string path = e.path().string(), name = e.path().filename().string();
    DecodedImage d;
    std::string error;
    // Hand-made files that are run-length coded or 15-bit are judged by ImageMagick, because the
    // script's notes say Pillow cannot decode packets that run across rows or 15-bit files. Every
    // other file is judged by Pillow.
    if (name.rfind("hand_", 0) == 0 &&
        (name.find("_rle") != std::string::npos || name.find("depth15") != std::string::npos))
      ASSERT_TRUE(DecodeWithMagick(path, d)) << name;
    else
      ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << name << ": " << error;
    // Each file is read in both pixel-format modes and must match the same reference. Names
    // containing 16 get a tolerance of 1: for the 5-bit value 13, repeating the high bits gives
    // 104|3 = 107, while Pillow's 13*255/31 cut to an integer gives 106.
    for (bool native : {false, true}) {
      TIEBitmap b;
      TImageIO io(&b);
      io.NativePixelFormat = native;
      ASSERT_TRUE(io.LoadFromFile(path)) << name << ": " << io.LastError();
      EXPECT_EQ(io.Params().FileType, ioTGA);
      // Pillow scales 5-bit values by 255 / 31 cut to an integer; we repeat the high bits.
      ExpectSameAsPillow(b, d, name + (native ? " (native)" : ""), name.find("16") != std::string::npos ? 1 : 0);
    }
    ++files;
  }
  // Pillow writes 6 modes, each raw and run-length and in both orientations, except that 1-bit
  // gets no run-length form: 5×4 + 2 = 22 files. The 7 hand-made files bring the total to 29.
  EXPECT_EQ(files, 29);
}

// Checks the params ReadTga fills for chosen files, reading the bytes directly rather than through
// TImageIO.
TEST(TgaRead, ParamsOfHandMadeFiles) {
  if (!test::HavePillow()) GTEST_SKIP() << "no Pillow";
  TempDir dir;
  std::string out;
  ASSERT_EQ(test::RunPython(kMakeFiles, {dir.Path().string()}, &out), 0) << out;
  struct Case {
    const char* file;
    int bits, samples;
    bool compressed, grey, alpha;
    int colours;
  };
  // hand_16 reports 5 bits by 3 samples. hand_map32_rle reports 256 colours even though its file
  // map holds 8 entries starting at entry 2. pil_bw reports 1 bit, 1 sample and grey.
  const Case cases[] = {
      {"hand_16.tga", 5, 3, false, false, false, 0},  // no alpha bits in the descriptor
      {"hand_24_rtl.tga", 8, 3, false, false, false, 0},
      {"hand_map32_rle.tga", 8, 1, true, false, false, 256},  // every entry opaque
      {"hand_grey_rle.tga", 8, 1, true, true, false, 0},
      {"pil_la.tga", 8, 2, false, true, true, 0},
      {"pil_rgba_rle.tga", 8, 4, true, false, true, 0},
      {"pil_bw.tga", 1, 1, false, true, false, 0},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    TIOParams p;
    std::string error;
    ASSERT_TRUE(Read(test::ReadFileBytes(dir / c.file), b, p, &error)) << c.file << ": " << error;
    EXPECT_EQ(p.BitsPerSample, c.bits) << c.file;
    EXPECT_EQ(p.SamplesPerPixel, c.samples) << c.file;
    EXPECT_EQ(p.TGA_Compressed, c.compressed) << c.file;
    EXPECT_EQ(p.TGA_GrayLevel, c.grey) << c.file;
    EXPECT_EQ(b.HasAlphaChannel(), c.alpha) << c.file;
    EXPECT_EQ(p.ColorMapCount, c.colours) << c.file;
    EXPECT_EQ(p.Width, b.Width());
    EXPECT_EQ(p.OriginalHeight, b.Height());
    EXPECT_EQ(p.DpiX(), 300);
  }
  TIEBitmap b;
  TIOParams p;
  std::string error;
  // A header-only read still takes the 5-byte image ID of hand_24_rtl into TGA_ImageName, but it
  // allocates no pixels. The next full read of pil_bw into the same objects then yields a 1-bit
  // grey bitmap.
  ASSERT_TRUE(Read(test::ReadFileBytes(dir / "hand_24_rtl.tga"), b, p, &error, true)) << error;
  EXPECT_EQ(p.TGA_ImageName, "hello");
  EXPECT_TRUE(b.IsEmpty());
  ASSERT_TRUE(Read(test::ReadFileBytes(dir / "pil_bw.tga"), b, p, &error)) << error;
  EXPECT_EQ(b.PixelFormat(), ie1g);
}

// Files of ImageMagick's common variants, against Pillow's decode. ImageMagick 6.9 keeps the
// origin of a TGA as a tag instead of applying it (it writes its bottom-up files top row
// first and reads them back the same way), so the judge here is Pillow, which follows the
// origin bits as the format defines them.
TEST(TgaRead, ImageMagickFilesMatchPillow) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  TempDir dir;
  // A 31×17 gradient with a filled rectangle, passed to convert ahead of each case's own options.
  const std::string src = "-size 31x17 gradient:orange-navy -fill '#10e080' -draw 'rectangle 3,3 20,6'";
  struct Case {
    const char* name;
    std::string options;
  };
  const Case cases[] = {
      {"truecolor.tga", "-type TrueColor"},
      {"truecolor_rle.tga", "-type TrueColor -compress RLE"},
      {"alpha.tga", "-alpha set -channel A -fx 'i/w' +channel"},
      {"alpha_rle.tga", "-alpha set -channel A -fx 'j/h' +channel -compress RLE"},
      {"palette.tga", "-colors 40 -type Palette"},
      {"palette_rle.tga", "-colors 40 -type Palette -compress RLE"},
      {"grey.tga", "-type Grayscale"},
      {"grey_rle.tga", "-type Grayscale -compress RLE"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    // The output path is shell-quoted because the command line runs through a shell.
    ASSERT_EQ(test::RunCommand("convert " + src + " " + c.options + " " + test::ShellQuote(path)), 0) << c.name;
    DecodedImage d;
    std::string error;
    ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << c.name << ": " << error;
    TIEBitmap b;
    TImageIO io(&b);
    ASSERT_TRUE(io.LoadFromFile(path)) << c.name << ": " << io.LastError();
    ExpectSameAsPillow(b, d, c.name);
  }
}

// Every depth the writer makes reads back as written.
TEST(TgaRead, OwnFilesRoundTrip) {
  // Writes the 41×19 test image at each depth with TgaWriteFunction and reads it back with
  // ReadTga. Author and gamma must survive, and the date read must equal the one in wp after the
  // write.
  TIEBitmap src;
  test::MakeTestImage(src, 41, 19);
  struct Case {
    int bits, samples;
    bool grey;
  };
  for (const Case& c : {Case{8, 3, false}, Case{8, 1, false}, Case{8, 1, true}, Case{4, 1, false}, Case{1, 1, false}}) {
    TIEMemoryStream stream;
    TIOParams wp;
    wp.BitsPerSample = c.bits;
    wp.SamplesPerPixel = c.samples;
    wp.TGA_GrayLevel = c.grey;
    wp.TGA_Author = "me";
    wp.TGA_Gamma = 1.5;
    Io io;
    TgaWriteFunction(stream, src, wp, io.ctx);
    ASSERT_FALSE(io.aborting) << io.error;
    TIEBitmap b;
    TIOParams p;
    std::string error;
    ASSERT_TRUE(Read(stream.Data(), b, p, &error)) << error;
    EXPECT_EQ(p.TGA_Author, "me");
    EXPECT_EQ(p.TGA_Gamma, 1.5);
    EXPECT_EQ(p.TGA_Date, wp.TGA_Date);
    const std::string what = std::to_string(c.bits) + "x" + std::to_string(c.samples) + (c.grey ? " grey" : "");
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 41; ++x) {
        TRGB expected = src.GetPixelRGB(x, y);
        // At 1 bit the writer dithers, so the test checks only that each pixel is black or white,
        // not that it matches the source colour.
        if (c.bits == 1) {
          expected = b.GetPixelRGB(x, y);  // dithered: only black and white
          ASSERT_TRUE(expected == TRGB{} || expected == (TRGB{255, 255, 255})) << what;
        } else if (c.samples == 1) {
          // A palette colour (or its grey level) of the written map.
          bool found = false;
          // For 1-sample depths the writer stores its palette back into wp.ColorMap. Each pixel
          // read must equal one of those entries or, for grey files, one entry's luminance as a
          // grey triple.
          for (const TRGB& m : wp.ColorMap) {
            const uint8_t g = uint8_t(IELuminance(m));
            found |= c.grey ? b.GetPixelRGB(x, y) == TRGB{g, g, g} : b.GetPixelRGB(x, y) == m;
          }
          ASSERT_TRUE(found) << what << " at " << x << "," << y;
          continue;
        }
        // Only the 3-sample depth reaches this point, and its colours must come back exactly.
        ASSERT_EQ(b.GetPixelRGB(x, y), expected) << what << " at " << x << "," << y;
      }
  }
}

TEST(TgaRead, BrokenFilesFailWithAReason) {
  TIEBitmap src;
  test::MakeTestImage(src, 30, 10);
  // Builds a valid file of the chosen depth and coding. The write's own errors are not checked,
  // since each case below damages the result anyway.
  const auto written = [&](int bits, int samples, bool compressed) {
    TIEMemoryStream stream;
    TIOParams p;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    p.TGA_Compressed = compressed;
    Io io;
    TgaWriteFunction(stream, src, p, io.ctx);
    return stream.Data();
  };
  const std::vector<uint8_t> raw = written(8, 3, false);
  const std::vector<uint8_t> rle = written(8, 3, true);
  const std::vector<uint8_t> mapped = written(8, 1, false);
  // Each case damages one field or cuts the file, and expects the quoted text in the error. The
  // damaged bytes are 1 (colour map type), 2 (image type), 12–13 (width), 16 (bits per pixel) and
  // 17 (descriptor). Cutting raw at 18 + 1 + 360 + 20 bytes leaves four whole 90-byte rows and
  // part of a fifth, so rows 5 to 10 are missing. The run-length file cut at 40 bytes reports all
  // 10 rows missing.
  test::ExpectEachFails(ReadTga, {
      {"header cut", test::Cut(raw, 10), "shorter than the 18-byte TGA header"},
      {"no image data", test::With(raw, 2, 0), "holds no image data"},
      {"unknown image type", test::With(raw, 2, 32), "unsupported TGA image type 32"},
      {"colour map type 2", test::With(raw, 1, 2), "colour map type 2"},
      {"12 bits per pixel", test::With(raw, 16, 12), "unsupported TGA: 12 bits per pixel"},
      {"interleaved", test::With(raw, 17, 0x60), "interleaved"},
      {"zero width", test::With(test::With(raw, 12, 0), 13, 0), "empty image"},
      {"image ID cut", test::Cut(raw, 18), "image ID is cut off"},
      {"colour map cut", test::Cut(mapped, 18 + 1 + 300), "colour map of 256 entries is cut off"},
      {"raw rows cut", test::Cut(raw, 18 + 1 + 30 * 3 * 4 + 20), "truncated TGA data: rows 5 to 10 of 10 are missing"},
      {"run-length rows cut", test::Cut(rle, 40), "truncated TGA data: rows 1 to 10 of 10 are missing"},
      {"run-length 1-bit pixels", test::With(written(1, 1, false), 2, 11), "run-length coding of 1-bit pixels"},
  });

  // Sizes beyond the limits fail before anything is allocated.
  TIEGlobalSettings& gs = IEGlobalSettings();
  // The settings are global, so they are saved and restored after each limit is tried; otherwise
  // later tests would run under the lowered limits.
  const TIEGlobalSettings saved = gs;
  // The test image's width of 30 is over this limit of 20.
  gs.MaxImageWidth = 20;
  TIEBitmap b;
  TIOParams p;
  std::string error;
  EXPECT_FALSE(Read(raw, b, p, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  gs = saved;
  // The 30×10 picture needs more than 100 bytes at the depth it was written with.
  gs.MaxPixelBytes = 100;
  EXPECT_FALSE(Read(raw, b, p, &error));
  EXPECT_NE(error.find("more than the limit"), std::string::npos) << error;
  gs = saved;
}

}  // namespace
}  // namespace quodra
