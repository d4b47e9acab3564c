/*
 * Tests the WBMP writer and reader. It covers the multi-byte integer coding, the output size rule,
 * the byte layout of the header and packed rows, agreement with ImageMagick when `convert` exists,
 * skipping of extension headers, and the reason given for each broken file. `Write` and `Read` run
 * the codec on memory, and `ExpectSame` compares a bitmap with an ImageMagick decoding pixel by
 * pixel.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "formats/wbmp/wbmp.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

// Encodes into a memory stream and flags an abort as a test failure, but still returns whatever
// bytes were written.
std::vector<uint8_t> Write(TIEBitmap& b) {
  TIEMemoryStream stream;
  Io io;
  WriteWbmp(stream, b, io.ctx);
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

bool Read(const std::vector<uint8_t>& f, TIEBitmap& b, TIOParams& p, std::string* error,
          bool headerOnly = false) {
  return test::ReadFromBytes(ReadWbmp, f, b, p, error, headerOnly);
}

using test::DecodeWithMagick;

// The sizes are asserted first so the pixel loop never reads past either image; only the first
// three channels of each decoded pixel are compared with RGB.
void ExpectSame(const TIEBitmap& b, const DecodedImage& d, const std::string& what) {
  ASSERT_EQ(b.Width(), d.width) << what;
  ASSERT_EQ(b.Height(), d.height) << what;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      const uint8_t* p = d.Pixel(x, y);
      ASSERT_TRUE(p[0] == c.r && p[1] == c.g && p[2] == c.b) << what << ": pixel " << x << "," << y;
    }
}

TEST(WbmpWrite, MultiByteIntegersAndSizes) {
  // Each byte carries 7 bits, most significant group first, with 0x80 set on every byte but the
  // last: 200 = 1*128 + 72 gives 0x81 0x48, and 16384 = 1*128*128 gives 0x81 0x80 0.
  const std::pair<uint32_t, std::vector<uint8_t>> integers[] = {
      {0, {0}}, {100, {100}}, {127, {0x7F}}, {128, {0x81, 0}}, {200, {0x81, 0x48}},
      {255, {0x81, 0x7F}}, {16384, {0x81, 0x80, 0}},
  };
  for (const auto& [value, bytes] : integers) {
    std::vector<uint8_t> out;
    WbmpPutInteger(out, value);
    EXPECT_EQ(out, bytes) << value;
  }
  struct Size {
    int w, h, ow, oh;
  };
  // Neither side may exceed 255, and larger pictures shrink keeping proportions with truncation:
  // 600x300 gives 300*255/600 = 127.5, so 127. A side never drops to 0, so 3000x2 keeps a height
  // of 1.
  for (const Size& s : {Size{100, 50, 100, 50}, Size{255, 255, 255, 255}, Size{600, 300, 255, 127},
                        Size{300, 600, 127, 255}, Size{256, 256, 255, 255}, Size{3000, 2, 255, 1}}) {
    int w, h;
    WbmpOutputSize(s.w, s.h, &w, &h);
    EXPECT_EQ(w, s.ow) << s.w << "x" << s.h;
    EXPECT_EQ(h, s.oh) << s.w << "x" << s.h;
  }
}

TEST(WbmpWrite, HeaderAndRows) {
  TIEBitmap b;
  test::MakeTestImage(b, 100, 50, ie1g);
  const std::vector<uint8_t> f = Write(b);
  // A header of type 0, fixed header 0, width 100 and height 50 is followed by rows of ceil(100/8)
  // = 13 bytes each.
  ASSERT_EQ(f.size(), 4u + 50 * 13);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0, 0, 100, 50}));
  // Bits run from the most significant bit of each byte, and a set bit means a white pixel.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ((f[4 + size_t(y) * 13 + size_t(x) / 8] >> (7 - x % 8)) & 1,
                b.GetPixelRGB(x, y).r == 255 ? 1 : 0);

  TIEBitmap wide;
  test::MakeTestImage(wide, 200, 100);
  const std::vector<uint8_t> g = Write(wide);
  // A width of 200 needs two integer bytes, so the header grows to 5 bytes and each row is 25
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(g.begin(), g.begin() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0x48, 100}));
  EXPECT_EQ(g.size(), 5u + 100 * 25);
}

// A colour picture is made black and white by the bitmap's own conversion; ImageMagick
// shows exactly those pixels.
TEST(WbmpWrite, ColourPictureDecodesAsItsBlackAndWhiteForm) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  TIEBitmap colour;
  test::MakeTestImage(colour, 61, 23);
  TIEBitmap bw;
  // The expected picture is a copy turned to 1 bit by the bitmap's own conversion, which the
  // writer should match.
  bw.Assign(colour);
  bw.SetPixelFormat(ie1g);
  TImageIO io(&colour);
  const std::string path = dir / "c.wbmp";
  io.WriteWBMPFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioWBMP);
  EXPECT_EQ(colour.PixelFormat(), ie24RGB);  // the caller's picture is left alone
  DecodedImage d;
  ASSERT_TRUE(DecodeWithMagick(path, d));
  ExpectSame(bw, d, "colour");
}

// A larger picture is scaled, not cut: its right and bottom parts are still there.
TEST(WbmpWrite, LargerPicturesAreScaledKeepingProportions) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  for (const auto& [w, h] : {std::pair{600, 300}, std::pair{300, 600}}) {
    // Black with a white bottom-right quarter.
    TIEBitmap b(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v = x >= w / 2 && y >= h / 2 ? 255 : 0;
        reinterpret_cast<TRGB*>(b.ScanLine(y))[x] = TRGB{v, v, v};
      }
    const std::string path = dir / "big.wbmp";
    test::WriteFileBytes(path, Write(b));
    DecodedImage d;
    ASSERT_TRUE(DecodeWithMagick(path, d));
    // The expected sizes follow the 255-per-side rule shown in MultiByteIntegersAndSizes.
    EXPECT_EQ(d.width, w > h ? 255 : 127);
    EXPECT_EQ(d.height, w > h ? 127 : 255);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        const int fx = x * 100 / d.width, fy = y * 100 / d.height;  // percent of the way
        if (std::abs(fx - 50) < 4 || std::abs(fy - 50) < 4) continue;  // the edges blur
        ASSERT_EQ(d.Pixel(x, y)[0], fx > 50 && fy > 50 ? 255 : 0) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(WbmpRead, ImageMagickFilesAndParams) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  const std::string path = dir / "im.wbmp";
  // Makes a monochrome 203x131 file, and the fixed seed keeps its content the same on every run.
  ASSERT_EQ(test::RunCommand("convert -size 203x131 plasma:fractal -seed 9 -monochrome " + test::ShellQuote(path)), 0);
  DecodedImage d;
  ASSERT_TRUE(DecodeWithMagick(path, d));
  TIEBitmap b;
  TImageIO io(&b);
  ASSERT_TRUE(io.LoadFromFile(path)) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioWBMP);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(io.Params().BitsPerSample, 1);
  EXPECT_EQ(io.Params().SamplesPerPixel, 1);
  EXPECT_EQ(io.Params().OriginalWidth, 203);
  EXPECT_EQ(io.Params().Height, 131);
  EXPECT_EQ(io.Params().DpiX(), 300);
  ExpectSame(b, d, "ImageMagick");
  // Content detection knows no WBMP; the extension does.
  EXPECT_EQ(DetectFileFormat(path, 0), ioUnknown);
  EXPECT_EQ(DetectFileFormat(path, 2), ioWBMP);
}

TEST(WbmpRead, ExtensionHeadersAreSkipped) {
  // Fixed header with extension type 3: one parameter/value pair ("ab" = "xyz"), then a
  // 9 x 2 picture.
  std::vector<uint8_t> f = {0, 0xE0, 0x23, 'a', 'b', 'x', 'y', 'z', 9, 2, 0xAA, 0x80, 0x55, 0x00};
  TIEBitmap b;
  TIOParams p;
  std::string error;
  // The byte 0xE0 carries extension type 3, and 0x23 holds the name length 2 and the value length
  // 3. Each 9-pixel row takes 2 bytes, so the lone bit of 0x80 makes pixel 8 of row 0 white, while
  // 0x00 leaves it black in row 1.
  ASSERT_TRUE(Read(f, b, p, &error)) << error;
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPixelRGB(8, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(8, 1), (TRGB{0, 0, 0}));
  // Type 0 with a bit-field extension (continuation bits).
  f = {0, 0x80, 0x81, 0x01, 1, 1, 0x80};
  // The fixed header 0x80 has its continuation bit set, so a bit-field extension follows; 0x81
  // continues it and 0x01 ends it, before a 1x1 picture whose single bit is white.
  ASSERT_TRUE(Read(f, b, p, &error)) << error;
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
}

TEST(WbmpRead, BrokenFilesFailWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // In "rows cut", a 16x4 picture needs 2 bytes per row, so 5 data bytes hold only rows 1 and 2.
  // In "beyond the limit", the five size bytes decode to a width of 2^32 - 1.
  const Case cases[] = {
      {"empty", {}, "shorter than a WBMP header"},
      {"type 2", {2, 0, 1, 1, 0}, "unsupported WBMP type 2"},
      {"size cut", {0, 0, 0x81}, "picture size is cut off"},
      {"endless integer", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 1}, "picture size is cut off"},
      {"zero width", {0, 0, 0, 5}, "empty image"},
      {"rows cut", {0, 0, 16, 4, 1, 2, 3, 4, 5}, "truncated WBMP data: rows 3 to 4 of 4 are missing"},
      {"extension cut", {0, 0xE0, 0x23, 'a'}, "extension header is cut off"},
      {"beyond the limit", {0, 0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 1}, "exceeds the limit"},
  };
  // Each case reads into a fresh bitmap and params, so no earlier failure carries over.
  for (const Case& c : cases) {
    TIEBitmap b;
    TIOParams p;
    std::string error;
    EXPECT_FALSE(Read(c.bytes, b, p, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace quodra
