/*
 * Checks the BMP writer and its RLE row encoders. Small pictures are written and their header
 * fields and pixel bytes are compared with hand-worked values. The RLE encoders are checked
 * against exact code streams and round-tripped through bmp::DecodeRle. The tests also cover how
 * the writer picks two-colour palettes and flattens or keeps alpha, and they decode every depth
 * and header variant with the library's own ReadBmp and with Pillow or ImageMagick. The last tests
 * drive the failure paths: a stream that runs out of room, an abort from the progress callback,
 * and pictures the chosen header cannot describe.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

// Runs WriteBmp into a memory stream and reports any abort as a test failure, but it still returns
// whatever bytes were written, so callers can inspect partial output.
std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params, bool keepAlpha = false) {
  TIEMemoryStream stream;
  Io io;
  WriteBmp(stream, bitmap, params, keepAlpha, io.ctx);
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

// Reads a little-endian field at a byte offset. The offsets used below follow the BMP header: 2
// file size, 10 pixel offset, 14 header size, 18 width, 22 height, 28 bit count, 30 compression,
// 34 image size, 38 and 42 resolution, 46 colours used.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return IEGetLE32(b.data() + at); }
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return IEGetLE16(b.data() + at); }

// Assumes a 24-bit bitmap (three bytes per pixel at x * 3) and stores the channels blue first,
// which is the order a BMP row holds them.
void SetRgb(TIEBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
  uint8_t* p = b.ScanLine(y) + x * 3;
  p[0] = bl;
  p[1] = g;
  p[2] = r;
}

TRGB PixelOf(const TIEBitmap& b, int x, int y) { return b.GetPixelRGB(x, y); }

using test::DecodeWithMagick;

// A picture with runs, single pixels and pairs, drawn from `colours` distinct colours.
void MakeFewColours(TIEBitmap& b, int w, int h, int colours, uint32_t seed) {
  // Works row by row. Each step picks a colour index, and one time in three repeats it for 1 to 40
  // pixels, otherwise for a single pixel, clamped at the row end.
  b.Allocate(w, h, ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      const int c = int(rng() % colours);
      const int run = (rng() % 3 == 0) ? int(rng() % 40) + 1 : 1;
      for (int k = 0; k < run && x < w; ++k, ++x)
        SetRgb(b, x, y, uint8_t(c * 37 + 11), uint8_t(255 - c * 13), uint8_t((c * c * 7) & 0xFF));
    }
  }
}

// A 3x2 picture: each row has 9 pixel bytes padded to 12, so the file is 14 + 40 + 24 = 78 bytes
// and the pixels start at 54.
TEST(BmpWrite, TwentyFourBitLayoutByteForByte) {
  TIEBitmap b(3, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetRgb(b, x, y, uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y));
  TIOParams p;
  // 96 dpi becomes 3780 pixels per metre on both axes, the value checked at offsets 38 and 42.
  p.SetDpi(96);
  const auto f = Write(b, p);
  ASSERT_EQ(f.size(), 14u + 40 + 2 * 12);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(U32(f, 2), 78u);
  EXPECT_EQ(U32(f, 6), 0u);
  EXPECT_EQ(U32(f, 10), 54u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(U32(f, 18), 3u);
  EXPECT_EQ(U32(f, 22), 2u);
  EXPECT_EQ(U16(f, 26), 1);
  EXPECT_EQ(U16(f, 28), 24);
  EXPECT_EQ(U32(f, 30), 0u);
  EXPECT_EQ(U32(f, 34), 24u);
  EXPECT_EQ(U32(f, 38), 3780u);
  EXPECT_EQ(U32(f, 42), 3780u);
  EXPECT_EQ(U32(f, 46), 0u);
  EXPECT_EQ(U32(f, 50), 16777216u);
  // Bottom row first, blue-green-red, three zero pad bytes.
  const std::vector<uint8_t> bottom = {201, 100, 1, 201, 101, 11, 201, 102, 21, 0, 0, 0};
  const std::vector<uint8_t> top = {200, 100, 0, 200, 101, 10, 200, 102, 20, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 66), bottom);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 66, f.end()), top);
}

// Rounds to the nearest value: 72 / 0.0254 = 2834.6 gives 2835, and 300 / 0.0254 = 11811.02 gives
// 11811.
TEST(BmpWrite, ResolutionRoundsToNearestPixelsPerMetre) {
  TIEBitmap b(1, 1, ie24RGB);
  TIOParams p;
  p.SetDpiX(72);
  p.SetDpiY(300);
  auto f = Write(b, p);
  EXPECT_EQ(U32(f, 38), 2835u);
  EXPECT_EQ(U32(f, 42), 11811u);
}

// One encoder case: the palette indices of a single row, whether they go through the 4-bit or the
// 8-bit encoder, and the exact bytes expected, including the closing end-of-line pair 0,0.
struct RleCase {
  const char* name;
  bool rle4;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> expected;
};

TEST(BmpRle, RowEncodersByteForByte) {
  const std::vector<RleCase> cases = {
      {"rle4 odd literal packs two bytes, no pad", true, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {"rle4 five literals pad to even", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {"rle4 single pixel", true, {7}, {1, 0x70, 0, 0}},
      {"rle4 two pixels", true, {7, 8}, {2, 0x78, 0, 0}},
      {"rle4 run", true, {5, 5, 5, 5}, {4, 0x55, 0, 0}},
      {"rle8 256 identical: run of 255 and one", false, std::vector<uint8_t>(256, 9),
       {255, 9, 1, 9, 0, 0}},
      {"rle8 odd literal is padded", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"rle8 two pixels are two runs of one", false, {1, 2}, {1, 1, 1, 2, 0, 0}},
      {"rle8 literal then run", false, {1, 2, 3, 4, 4, 4}, {0, 3, 1, 2, 3, 0, 3, 4, 0, 0}},
      {"rle8 empty row", false, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    if (c.rle4)
      EncodeRle4Row(c.indices.data(), int(c.indices.size()), out);
    else
      EncodeRle8Row(c.indices.data(), int(c.indices.size()), out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// Values i % 7 never repeat a neighbour, so the whole row is literal. The first group is 0,255,
// then 255 bytes, then one pad byte. The 256th pixel (255 % 7 = 3) follows as a run of one, then
// the last 300 - 256 = 44 pixels form a literal group 0,44.
TEST(BmpRle, LongLiteralsSplitAt255) {
  std::vector<uint8_t> row(300);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i % 7);
  std::vector<uint8_t> out;
  EncodeRle8Row(row.data(), int(row.size()), out);
  ASSERT_GE(out.size(), 2u + 255 + 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2 + 255], 0);  // pad after an odd group
  // Reaching 256 pending pixels flushes all of them: the 256th goes out as a run of one.
  EXPECT_EQ(out[2 + 256], 1);
  EXPECT_EQ(out[2 + 257], 255 % 7);
  EXPECT_EQ(out[2 + 258], 0);
  EXPECT_EQ(out[2 + 259], 44);
}

// Whatever the encoders produce, the decoder must give the row back.
TEST(BmpRle, EncodeDecodeRoundTrip) {
  // Alternates RLE4 and RLE8 over random widths 1 to 700. Runs of up to 300 exceed the 255 limit
  // of one code, so splitting is exercised; RLE4 values stay below 16.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const bool rle4 = trial % 2;
    const int width = 1 + int(rng() % 700);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int x = 0; x < width;) {
      const uint8_t v = uint8_t(rng() % (rle4 ? 16 : 256));
      const int run = rng() % 4 == 0 ? 1 + int(rng() % 300) : 1;
      for (int k = 0; k < run && x < width; ++k) row[size_t(x++)] = v;
    }
    std::vector<uint8_t> data;
    if (rle4)
      EncodeRle4Row(row.data(), width, data);
    else
      EncodeRle8Row(row.data(), width, data);
    std::vector<uint8_t> got;
    int rows = 0;
    // Decodes a single row of the given width. The callback keeps the decoded indices, and the
    // status must be Done, meaning the stream ended properly.
    const auto status = bmp::DecodeRle(
        data.data(), data.size(), width, 1, rle4,
        [&](int, const uint8_t* idx) {
          got.assign(idx, idx + width);
          return true;
        },
        &rows);
    ASSERT_EQ(status, bmp::RleStatus::Done) << "trial " << trial;
    ASSERT_EQ(got, row) << "trial " << trial << " width " << width;
  }
}

// 45x9 with 16 colours at 4 bits and compression 1: the header must say compression 2 and 16
// palette entries, so the pixels start at 14 + 40 + 64 = 118.
TEST(BmpWrite, SixteenColourRleStructure) {
  TIEBitmap b;
  MakeFewColours(b, 45, 9, 16, 3);
  TIOParams p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  p.BMP_Compression = 1;
  const auto f = Write(b, p);
  EXPECT_EQ(U16(f, 28), 4);
  EXPECT_EQ(U32(f, 30), 2u);
  EXPECT_EQ(U32(f, 46), 16u);
  const uint32_t offset = U32(f, 10);
  EXPECT_EQ(offset, 14u + 40 + 16 * 4);
  EXPECT_EQ(U32(f, 2), f.size());
  EXPECT_EQ(U32(f, 34), f.size() - offset);
  EXPECT_EQ(p.ColorMapCount, 16);

  // Walk the codes: every row ends in 0,0 and the data in 0,1.
  size_t i = offset;
  int lines = 0;
  // A nonzero first byte is a run (two bytes). 0,0 ends a line. 0,n is an absolute group of n
  // nibbles, which takes (n + 1) / 2 bytes padded to an even count. 0,1 ends the walk.
  while (i + 1 < f.size() && !(f[i] == 0 && f[i + 1] == 1)) {
    if (f[i] != 0) {
      i += 2;
    } else if (f[i + 1] == 0) {
      ++lines;
      i += 2;
    } else {
      const size_t bytes = (f[i + 1] + 1) / 2;
      i += 2 + bytes + (bytes % 2);
    }
  }
  EXPECT_EQ(lines, 9);
  EXPECT_EQ(i + 2, f.size());
}

// Version 2 writes the 12-byte core header. It has 16-bit width and height at 18 and 20, bit count
// at 24, 256 three-byte palette entries (768 bytes), and no compression field. The 10-byte rows
// are stored uncompressed, padded to 12.
TEST(BmpWrite, CoreHeaderIgnoresCompression) {
  TIEBitmap b;
  MakeFewColours(b, 10, 3, 200, 5);
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BMP_Version = 2;
  p.BMP_Compression = 1;
  const auto f = Write(b, p);
  ASSERT_EQ(f.size(), 14u + 12 + 256 * 3 + 3 * 12);
  EXPECT_EQ(U32(f, 14), 12u);
  EXPECT_EQ(U16(f, 18), 10);
  EXPECT_EQ(U16(f, 20), 3);
  EXPECT_EQ(U16(f, 24), 8);
  EXPECT_EQ(U32(f, 10), 14u + 12 + 768);
}

// Pixel 0 is half transparent (alpha 128) and pixel 1 fully transparent, so without keepAlpha
// pixel 1 flattens to pure white.
TEST(BmpWrite, AlphaFlattenedOverWhiteOrKeptAs32Bit) {
  TIEBitmap b(2, 1, ie24RGB);
  SetRgb(b, 0, 0, 0, 100, 200);
  SetRgb(b, 1, 0, 10, 20, 30);
  b.SetAlpha(0, 0, 128);
  b.SetAlpha(1, 0, 0);
  TIOParams p;

  const auto flat = Write(b, p, false);
  EXPECT_EQ(U16(flat, 28), 24);
  const uint8_t* px = flat.data() + 54;
  EXPECT_EQ(px[0], IEBlendOver(200, 255, 128));
  EXPECT_EQ(px[1], IEBlendOver(100, 255, 128));
  EXPECT_EQ(px[2], IEBlendOver(0, 255, 128));
  EXPECT_EQ(px[3], 255);
  // The caller's picture keeps its pixels and its alpha.
  EXPECT_TRUE(b.HasAlphaChannel());
  // TRGB's brace order is blue, green, red: SetRgb(0, 100, 200) reads back as {200, 100, 0}.
  EXPECT_EQ(PixelOf(b, 0, 0), (TRGB{200, 100, 0}));

  const auto kept = Write(b, p, true);
  EXPECT_EQ(U16(kept, 28), 32);
  EXPECT_EQ(U32(kept, 50), 1u);
  // Kept alpha gives four bytes per pixel, blue, green, red, alpha. The fully transparent pixel
  // keeps its colour 30, 20, 10 instead of being blended.
  const std::vector<uint8_t> row = {200, 100, 0, 128, 30, 20, 10, 0};
  EXPECT_EQ(std::vector<uint8_t>(kept.begin() + 54, kept.end()), row);
}

// Red lies where (x + y) % 3 == 0 and blue elsewhere. Blue is the darker colour, so it takes index
// 0. Nine bits need two bytes, padded to four per row.
TEST(BmpWrite, OneBitKeepsTwoColoursDarkerFirst) {
  TIEBitmap b(9, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      if ((x + y) % 3 == 0)
        SetRgb(b, x, y, 255, 0, 0);  // red first: lighter than blue
      else
        SetRgb(b, x, y, 0, 0, 255);
    }
  TIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  const auto f = Write(b, p);
  EXPECT_EQ(U16(f, 28), 1);
  const std::vector<uint8_t> palette = {255, 0, 0, 0, 0, 0, 255, 0};  // blue, then red
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 62), palette);
  // Bottom row (y = 1): red where (x + 1) % 3 == 0 -> x = 2, 5, 8.
  EXPECT_EQ(f[62], 0b00100100);
  EXPECT_EQ(f[63], 0b10000000);
  EXPECT_EQ(f[64] | f[65], 0);
  // The top row (y = 0) starts at 62 + 4 and has red at x = 0, 3 and 6.
  EXPECT_EQ(f[66], 0b10010010);
  ASSERT_EQ(p.ColorMapCount, 2);
  EXPECT_EQ(p.ColorMap[0], (TRGB{255, 0, 0}));
}

// A single grey colour cannot give two palette entries, so the picture goes through black and
// white with a black-then-white palette. Five white bits give 11111000 = 0xF8 in each 4-byte row.
TEST(BmpWrite, OneBitOfOneColourGoesThroughBlackAndWhite) {
  TIEBitmap b(5, 3, ie24RGB);
  b.Fill(double(0xC8C8C8));
  TIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  const auto f = Write(b, p);
  const std::vector<uint8_t> palette = {0, 0, 0, 0, 255, 255, 255, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 62), palette);
  // A uniform picture is at its own mean: all white, pad bits clear.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(f[62 + r * 4], 0xF8) << r;
}

// Every depth and header variant, decoded by an independent decoder, gives back the
// picture exactly (the sources hold no more colours than the depth can).
TEST(BmpWrite, IndependentDecoderReadsEveryVariant) {
  // Skipped unless both Pillow and the ImageMagick convert command are present.
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "decoders missing";
  struct Case {
    const char* name;
    int bits;  // BitsPerSample with SamplesPerPixel 1, or 24/32
    bool compress;
    std::function<void(TIEBitmap&)> make;
  };
  const std::vector<Case> cases = {
      {"1-bit picture", 1, false, [](TIEBitmap& b) { test::MakeTestImage(b, 35, 7, ie1g); }},
      {"two colours", 1, false, [](TIEBitmap& b) { MakeFewColours(b, 33, 5, 2, 1); }},
      {"16 colours", 4, false, [](TIEBitmap& b) { MakeFewColours(b, 31, 6, 16, 2); }},
      {"16 colours RLE4", 4, true, [](TIEBitmap& b) { MakeFewColours(b, 61, 6, 16, 3); }},
      {"grey", 8, false, [](TIEBitmap& b) { test::MakeTestImage(b, 30, 6, ie8g); }},
      {"paletted", 8, false, [](TIEBitmap& b) { test::MakeTestImage(b, 29, 8, ie8p); }},
      {"200 colours RLE8", 8, true, [](TIEBitmap& b) { MakeFewColours(b, 300, 7, 200, 4); }},
      {"24-bit", 24, false, [](TIEBitmap& b) { test::MakeTestImage(b, 27, 9); }},
      {"32-bit", 32, false,
       [](TIEBitmap& b) {
         test::MakeTestImage(b, 26, 5);
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 26; ++x) b.SetAlpha(x, y, uint8_t(x * 9 + y));
       }},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (int version : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
      // RLE4 only comes out for 4-bit compressed cases outside version 2, because the core header
      // drops the compression request.
      const bool rle4 = c.compress && c.bits == 4 && version != 2;
      TIEBitmap b;
      c.make(b);
      TIOParams p;
      // Depths up to 8 are one sample of that many bits; 24 and 32 are three 8-bit samples, and 32
      // comes from passing keepAlpha.
      p.BitsPerSample = c.bits <= 8 ? c.bits : 8;
      p.SamplesPerPixel = c.bits <= 8 ? 1 : 3;
      p.BMP_Version = uint8_t(version);
      p.BMP_Compression = c.compress;
      const auto bytes = Write(b, p, c.bits == 32);
      const std::string path = dir / (std::to_string(version) + c.name + ".bmp");
      test::WriteFileBytes(path, bytes);

      // Our own reader gives the picture back, alpha included.
      TIEMemoryStream in(bytes.data(), bytes.size());
      TIEBitmap back;
      TIOParams backParams;
      std::unique_ptr<TIEBitmap> alpha;
      Io io;
      ReadBmp(in, back, 0, false, &alpha, false, false, io.ctx, backParams);
      ASSERT_FALSE(io.aborting) << io.error;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          ASSERT_EQ(PixelOf(back, x, y), PixelOf(b, x, y)) << x << "," << y;
          if (c.bits == 32) {
            ASSERT_NE(alpha, nullptr);
            ASSERT_EQ(alpha->ScanLine(y)[x], b.GetAlpha(x, y));
          }
        }

      // Neither independent decoder handles RLE4 under the 64-byte header: ImageMagick reads
      // that header's palette as 3-byte entries, Pillow drops the last nibble of odd literals.
      if (rle4 && version == 3) continue;
      DecodedImage d;
      std::string error;
      // RLE4 files go to ImageMagick and everything else to Pillow. Pillow's pixel bytes are
      // reversed into TRGB's blue-green-red order below.
      ASSERT_TRUE(rle4 ? DecodeWithMagick(path, d) : test::DecodeWithPillow(path, d, &error))
          << error;
      ASSERT_EQ(d.width, b.Width());
      ASSERT_EQ(d.height, b.Height());
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const TRGB want = PixelOf(b, x, y);
          const uint8_t* got = d.Pixel(x, y);
          ASSERT_EQ((TRGB{got[2], got[1], got[0]}), want) << x << "," << y;
        }
    }
  }
}

// A stream that accepts only `limit` bytes.
class ShortStream final : public TIEStream {
 public:
  // Write stores at most the room left before m_limit and returns the shorter count, so the writer
  // sees a short write. Reads, seeks and sizes pass straight through.
  explicit ShortStream(size_t limit) : m_limit(limit) {}
  size_t Read(void* dst, size_t n) override { return m_inner.Read(dst, n); }
  size_t Write(const void* src, size_t n) override {
    // The room is clamped at zero, so a position past the limit accepts nothing rather than
    // wrapping to a huge size_t.
    const int64_t room = int64_t(m_limit) - m_inner.Position();
    return m_inner.Write(src, std::min<size_t>(n, size_t(std::max<int64_t>(room, 0))));
  }
  bool Seek(int64_t pos) override { return m_inner.Seek(pos); }
  int64_t Position() const override { return m_inner.Position(); }
  int64_t Size() const override { return m_inner.Size(); }
  const std::vector<uint8_t>& Data() const { return m_inner.Data(); }

 private:
  TIEMemoryStream m_inner;
  size_t m_limit;
};

// A 40x40 24-bit picture has 120-byte rows. 1000 bytes hold the 54-byte header and seven rows (894
// bytes), so the eighth row is cut short. The header's size fields are still zero because they are
// only patched in after all rows are written.
TEST(BmpWrite, ShortWriteFailsAndLeavesHeaderUnfinished) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 40);
  TIOParams p;
  ShortStream s(1000);
  Io io;
  int calls = 0;
  io.ctx.Callback = [&](void*, int) { ++calls; };
  WriteBmp(s, b, p, false, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_NE(io.error.find("write failed"), std::string::npos) << io.error;
  EXPECT_EQ(U32(s.Data(), 2), 0u);   // file size never filled in
  EXPECT_EQ(U16(s.Data(), 28), 0);   // nor the bit count
  EXPECT_LT(calls, 40);               // stopped after the failing row
}

// With 4 rows the callback gets y * 100 / 4 before each row: 0, 25, 50, 75, and never 100.
TEST(BmpWrite, ProgressPerRowAndAbort) {
  TIEBitmap b;
  test::MakeTestImage(b, 8, 4);
  TIOParams p;
  {
    Io io;
    std::vector<int> seen;
    io.ctx.Callback = [&](void*, int pct) { seen.push_back(pct); };
    TIEMemoryStream s;
    WriteBmp(s, b, p, false, io.ctx);
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75}));
  }
  {
    Io io;
    // Setting aborting at the 50 percent call stops the writer before the third row, leaving two
    // 24-byte rows after the header.
    io.ctx.Callback = [&](void*, int pct) {
      if (pct >= 50) io.aborting = true;
    };
    TIEMemoryStream s;
    WriteBmp(s, b, p, false, io.ctx);
    EXPECT_TRUE(io.aborting);
    EXPECT_EQ(s.Data().size(), 14u + 40 + 2 * 24);  // two rows, then nothing
    EXPECT_EQ(U32(s.Data(), 2), 0u);
  }
  {
    // The 1-bit writer reports only changed percentages.
    TIEBitmap tall(3, 300, ie1g);
    tall.Fill(0);
    TIOParams p1;
    p1.BitsPerSample = 1;
    Io io;
    std::vector<int> seen;
    io.ctx.Callback = [&](void*, int pct) { seen.push_back(pct); };
    TIEMemoryStream s;
    WriteBmp(s, tall, p1, false, io.ctx);
    ASSERT_EQ(seen.size(), 100u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int(i));
  }
}

TEST(BmpWrite, RefusesWhatTheHeaderCannotHold) {
  // 70000 does not fit the 16-bit width of the version 2 core header, so the write aborts. The
  // empty bitmap must abort as well.
  TIEBitmap b(70000, 1, ie1g);
  TIOParams p;
  p.BMP_Version = 2;
  p.BitsPerSample = 1;
  TIEMemoryStream s;
  Io io;
  WriteBmp(s, b, p, false, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_NE(io.error.find("OS/2 1.x"), std::string::npos) << io.error;

  TIEBitmap empty;
  Io io2;
  WriteBmp(s, empty, p, false, io2.ctx);
  EXPECT_TRUE(io2.aborting);
}

}  // namespace
}  // namespace quodra
