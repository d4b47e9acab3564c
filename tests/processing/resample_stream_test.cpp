/*
 * Checks TIEStreamResampler, which takes source rows one at a time and hands out finished
 * destination rows, against IEResampleInto run on the whole picture. ExpectSameRows cuts the
 * source into bands, each a separate small bitmap, and pushes every row with its index inside its
 * band. The callback must deliver destination rows in order from 0 to hd - 1, each byte-equal to
 * the whole-picture result. The other tests bound the memory the stream holds and pin which
 * formats, sizes and filters Streams accepts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/resample.h"

namespace quodra {
namespace {

// Every byte of each row, padding included, takes the top byte of a linear congruential step
// seeded from the size, so each size gets its own repeatable noise. The palette is filled as well,
// so that ie8p indices have defined colours.
void Noise(TIEBitmap& bm, int w, int h, TIEPixelFormat pf) {
  bm.Allocate(w, h, pf);
  uint32_t state = uint32_t(w * 31 + h);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bm.ScanLine(y);
    for (int64_t i = 0; i < bm.RowLen(); ++i) {
      state = state * 1664525u + 1013904223u;
      p[i] = uint8_t(state >> 24);
    }
  }
  for (int i = 0; i < 256; ++i) bm.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
}

// Source rows arrive in bands of `band` rows, each band its own small bitmap, as a run reads
// them; every emitted row must equal the whole picture's row.
void ExpectSameRows(const TIEBitmap& src, int wd, int hd, int band, int vectorLevel) {
  TIEBitmap whole;
  whole.Allocate(wd, hd, src.PixelFormat());
  TIEResampleOptions options;
  options.vectorLevel = vectorLevel;
  IEResampleInto(src, whole, rfLanczos3, options);

  const int ws = src.Width(), hs = src.Height();
  ASSERT_TRUE(TIEStreamResampler::Streams(src.PixelFormat(), ws, hs, wd, hd, rfLanczos3));
  TIEStreamResampler stream(src.PixelFormat(), ws, hs, wd, hd, rfLanczos3, vectorLevel);
  ASSERT_EQ(stream.OutputFormat(), whole.PixelFormat());
  // Only width times bits per pixel divided by 8 is compared, leaving out row padding. For ie1g at
  // width 26 that is 3 bytes.
  const size_t bytes = size_t(wd) * whole.BitCount() / 8;
  int32_t expected = 0;
  for (int y0 = 0; y0 < hs; y0 += band) {
    const int n = std::min(band, hs - y0);
    TIEBitmap part;
    part.Allocate(ws, n, src.PixelFormat());
    // Each band gets the source palette, so that ie8p rows resolve to the same colours as they do
    // in the whole picture.
    std::copy(src.Palette(), src.Palette() + 256, part.Palette());
    for (int k = 0; k < n; ++k) std::memcpy(part.ScanLine(k), src.ScanLine(y0 + k), size_t(src.RowLen()));
    for (int k = 0; k < n; ++k)
      stream.Push(part, k, [&](int32_t r, const uint8_t* row) {
        ASSERT_EQ(r, expected);
        ASSERT_EQ(std::memcmp(row, whole.ScanLine(r), bytes), 0) << "row " << r;
        ++expected;
      });
  }
  EXPECT_EQ(expected, hd);
  EXPECT_EQ(stream.RowsDone(), hd);
}

TEST(StreamResampler, RowsEqualTheWholePicture) {
  struct Case {
    TIEPixelFormat pf;
    int ws, hs, wd, hd;
  };
  // The cases cover a tenth, enlarging, an almost unchanged width, one axis only, every streamed
  // pixel format, and a source only one row high.
  const Case cases[] = {
      {ie24RGB, 333, 201, 33, 20},   // a tenth: windows of about 60 rows
      {ie24RGB, 97, 61, 250, 190},   // enlarged
      {ie24RGB, 120, 7, 119, 3},     // hardly narrower, very flat
      {ie24RGB, 64, 64, 64, 17},     // one axis only
      {ie8g, 211, 149, 40, 31},
      {ie16g, 77, 59, 30, 101},
      {ie1g, 123, 77, 41, 26},
      {ie8p, 90, 71, 33, 20},
      {ieCMYK, 45, 38, 20, 70},
      {ieRGB48, 51, 44, 17, 15},
      {ie24RGB, 5, 1, 2, 9},
  };
  for (const Case& c : cases)
    for (const int band : {1, 7, 64})
      for (const int level : {-1, 0}) {
        SCOPED_TRACE(testing::Message() << IEPixelFormatName(c.pf) << " " << c.ws << "x" << c.hs << " -> " << c.wd
                                        << "x" << c.hd << " band " << band << " level " << level);
        TIEBitmap src;
        Noise(src, c.ws, c.hs, c.pf);
        ExpectSameRows(src, c.wd, c.hd, band, level);
      }
}

TEST(StreamResampler, HoldsTheWindowNotThePicture) {
  TIEStreamResampler stream(ie24RGB, 20000, 15000, 2000, 1500, rfLanczos3);
  // A tenth with a three-lobe kernel reaches about 60 source rows of 2000 pixels.
  EXPECT_LT(stream.PeakBytes(), 70 * 6100);
  EXPECT_GT(stream.PeakBytes(), 50 * 6000);
}

// Streams refuses an unchanged size, a 1 x 1 source, rfFastLinear and rfProjectBW, but accepts a
// 1-bit source with Lanczos3.
TEST(StreamResampler, OnlyTheKernelFiltersOfAChangedSizeStream) {
  EXPECT_FALSE(TIEStreamResampler::Streams(ie24RGB, 10, 10, 10, 10, rfLanczos3));
  EXPECT_FALSE(TIEStreamResampler::Streams(ie24RGB, 1, 1, 10, 10, rfLanczos3));
  EXPECT_FALSE(TIEStreamResampler::Streams(ie24RGB, 10, 10, 5, 5, rfFastLinear));
  EXPECT_FALSE(TIEStreamResampler::Streams(ie1g, 10, 10, 5, 5, rfProjectBW));
  EXPECT_TRUE(TIEStreamResampler::Streams(ie1g, 10, 10, 5, 5, rfLanczos3));
}

}  // namespace
}  // namespace quodra
