/*
 * Tests IEResampleInto and the resampling calls of TIEBitmap and TImageProc. A plain two-pass
 * reference (ReferenceLists, Weighted, ReferenceTwoPass) recomputes every output sample from lists
 * of integer weights. The optimised passes must match it exactly for every kernel filter, every
 * banding and every vector level. Other tests pin the size rules of IEResampleSize, kernel values,
 * the output format for each filter, invariants such as a flat picture staying flat, hand-worked
 * fast linear results, alpha handling, and where ResizeCanvas places and pads the picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/resample.h"
#include "processing/resample_kernels.h"
#include "processing/timageproc.h"
#include "test_support.h"

namespace quodra {
namespace {

// Only these filters can be modelled by the reference, since it takes its weights from
// resample::KernelFor.
constexpr TResampleFilter kKernelFilters[] = {rfTriangle, rfHermite, rfBell,    rfBSpline,
                                              rfLanczos3, rfMitchell, rfNearest, rfLinear};

// Samples of a picture as plain integers, interleaved, rows top-down.
struct Samples {
  // c is the number of channels: 3 for ie24RGB and 1 for every other format read here.
  int w = 0, h = 0, c = 0;
  std::vector<int> v;
  int& At(int x, int y, int ch) { return v[(size_t(y) * w + x) * c + ch]; }
  int At(int x, int y, int ch) const { return v[(size_t(y) * w + x) * c + ch]; }
};

// 1-bit pixels become 0 or 255, most significant bit first. 16-bit grey is read low byte first.
// Every other format takes one byte per channel in row order, so ie24RGB channels come out in
// blue, green, red order.
Samples ReadSamples(const TIEBitmap& bm) {
  Samples s;
  s.w = bm.Width();
  s.h = bm.Height();
  s.c = bm.PixelFormat() == ie24RGB ? 3 : 1;
  s.v.resize(size_t(s.w) * s.h * s.c);
  for (int y = 0; y < s.h; ++y) {
    const uint8_t* p = bm.ScanLine(y);
    for (int x = 0; x < s.w; ++x)
      for (int ch = 0; ch < s.c; ++ch) {
        switch (bm.PixelFormat()) {
          case ie1g:
            s.At(x, y, ch) = (p[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            break;
          case ie16g:
            s.At(x, y, ch) = p[2 * x] | (p[2 * x + 1] << 8);
            break;
          default:
            s.At(x, y, ch) = p[x * s.c + ch];
        }
      }
  }
  return s;
}

// The two-pass resampler written plainly from its rules: lists of (mirrored index, weight)
// without zero weights, one sum per sample, integer division, clamping; one thread.
struct Contributor {
  int index;
  int weight;
};

// The scale (dstLen - 1) / (srcLen - 1) lines up the first and last pixels, and output i is
// centred at i / scale. When either length is 1 the scale is dstLen / srcLen instead. For example,
// 2 to 3 gives scale 2 and centres 0, 0.5 and 1.
std::vector<std::vector<Contributor>> ReferenceLists(int srcLen, int dstLen, TResampleFilter filter) {
  const resample::Kernel k = resample::KernelFor(filter);
  const double scale = (srcLen == 1 || dstLen == 1) ? double(dstLen) / srcLen
                                                    : double(dstLen - 1) / (srcLen - 1);
  std::vector<std::vector<Contributor>> lists(static_cast<size_t>(dstLen));
  for (int i = 0; i < dstLen; ++i) {
    const double c = i / scale;
    // When shrinking, the kernel is widened by 1 / scale and its weights multiplied by scale, so
    // the weights still sum to about 256.
    const double width = scale >= 1 ? k.support : k.support / scale;
    for (int j = int(std::floor(c - width)); j <= int(std::ceil(c + width)); ++j) {
      const double w = scale >= 1 ? k.weight(c - j) * 256 : k.weight((c - j) * scale) * 256 * scale;
      // Weights are rounded to the nearest integer, and zeros are left out of the list.
      const int weight = int(std::nearbyint(w));
      if (weight == 0) continue;
      // Out-of-range taps are mirrored: -j below 0, and 2 * srcLen - 1 - index past the end. With
      // srcLen 2, j = 3 becomes 0 and j = -2 becomes 1. The clamp catches indices that a single
      // reflection leaves outside a very short source.
      int index = j < 0 ? -j : j;
      if (index >= srcLen) index = 2 * srcLen - 1 - index;
      index = std::clamp(index, 0, srcLen - 1);
      lists[size_t(i)].push_back({index, weight});
    }
  }
  return lists;
}

// The weighted sum is divided by the total weight with integer division and clamped to 0 ..
// maxValue. A total of 0 divides by 256 instead, so an empty list gives 0.
int Weighted(const std::vector<Contributor>& list, int maxValue, auto sample) {
  int64_t sum = 0, total = 0;
  for (const Contributor& ct : list) {
    sum += int64_t(ct.weight) * sample(ct.index);
    total += ct.weight;
  }
  if (total == 0) total = 256;
  return int(std::clamp<int64_t>(sum / total, 0, maxValue));
}

// The horizontal pass runs first into a picture wd wide and s.h high, then the vertical pass.
// Rounding and clamping between the two passes are part of what the optimised code must reproduce.
Samples ReferenceTwoPass(const Samples& s, int wd, int hd, TResampleFilter filter, int maxValue) {
  const auto cols = ReferenceLists(s.w, wd, filter);
  const auto rows = ReferenceLists(s.h, hd, filter);
  Samples work{wd, s.h, s.c, std::vector<int>(size_t(wd) * s.h * s.c)};
  for (int y = 0; y < s.h; ++y)
    for (int i = 0; i < wd; ++i)
      for (int ch = 0; ch < s.c; ++ch)
        work.At(i, y, ch) = Weighted(cols[size_t(i)], maxValue, [&](int j) { return s.At(j, y, ch); });
  Samples out{wd, hd, s.c, std::vector<int>(size_t(wd) * hd * s.c)};
  for (int r = 0; r < hd; ++r)
    for (int x = 0; x < wd; ++x)
      for (int ch = 0; ch < s.c; ++ch)
        out.At(x, r, ch) = Weighted(rows[size_t(r)], maxValue, [&](int j) { return work.At(x, j, ch); });
  return out;
}

std::unique_ptr<TIEBitmap> Resampled(const TIEBitmap& src, int w, int h, TResampleFilter filter,
                                     int bands = 0, int vectorLevel = -1) {
  // The destination starts in the source's format; IEResampleInto may change it, and several tests
  // check the format it ends in.
  auto dst = std::make_unique<TIEBitmap>(w, h, src.PixelFormat());
  TIEResampleOptions options;
  options.bands = bands;
  options.vectorLevel = vectorLevel;
  IEResampleInto(src, *dst, filter, options);
  return dst;
}

// Bytes are written in blue, green, red order, the order of a 24-bit row.
void SetRGB(TIEBitmap& bm, int x, int y, int r, int g, int b) {
  uint8_t* p = bm.ScanLine(y) + x * 3;
  p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
}

// A picture of noise: every clamp and every overshoot of the kernels shows in it.
void MakeNoise(TIEBitmap& bm, int w, int h, TIEPixelFormat pf) {
  // The seed is always 7, so the same size and format always give the same noise.
  bm.Allocate(w, h, pf);
  uint32_t state = 7;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bm.ScanLine(y);
    for (int64_t i = 0; i < bm.RowLen(); ++i) {
      state = state * 1664525u + 1013904223u;
      p[i] = uint8_t(state >> 24);
    }
  }
}

TEST(ResampleSize, Rules) {
  struct Case {
    int w, h, rw, rh;
    bool keep;
    int ew, eh;
  };
  const Case cases[] = {
      {400, 300, -1, 100, false, 133, 100},  // 400 * 100 div 300
      {400, 300, 100, -1, false, 100, 75},
      {400, 300, -5, 0, false, 5, 300},      // other negatives are their absolute value
      {400, 300, 0, -7, false, 400, 7},
      {400, 300, -1, -1, false, 400, 300},   // nothing to follow: unchanged
      {400, 300, -1, 0, false, 1, 300},      // the requested height "as given": 0 -> 1
      {3, 300, -1, 50, false, 1, 50},        // 3 * 50 div 300 = 0 -> 1
      {400, 300, 200, 200, true, 200, 150},  // fitted inside the box
      {300, 400, 200, 200, true, 150, 200},
      {400, 300, 200, 0, true, 200, 300},    // a side of 0 switches the fitting off
      {400, 300, 1000, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    // IEResampleSize writes its results through the two pointers.
    IEResampleSize(c.w, c.h, c.rw, c.rh, c.keep, &w, &h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " -> " << c.rw << "," << c.rh;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " -> " << c.rw << "," << c.rh;
  }
}

TEST(ResampleKernels, TableValues) {
  struct Case {
    TResampleFilter f;
    double support, x, expected;
  };
  const double pi2 = std::numbers::pi * std::numbers::pi;
  const Case cases[] = {
      {rfTriangle, 1.0, 0.25, 0.75},        {rfTriangle, 1.0, -1.0, 0.0},
      {rfHermite, 1.0, 0.5, 0.5},           {rfBell, 1.5, 0.25, 0.6875},
      {rfBell, 1.5, -1.0, 0.125},           {rfBSpline, 2.0, 0.0, 2.0 / 3.0},
      {rfBSpline, 2.0, 1.5, 1.0 / 48.0},    {rfLanczos3, 3.0, 0.5, 6.0 / pi2},
      {rfLanczos3, 3.0, -1.5, -4.0 / (3.0 * pi2)}, {rfLanczos3, 3.0, 3.5, 0.0},
      {rfMitchell, 2.0, 0.0, 16.0 / 18.0},  {rfMitchell, 2.0, 1.0, 1.0 / 18.0},
      {rfNearest, 1.0, 0.5, 1.0},           {rfNearest, 1.0, -0.5, 0.0},
      {rfLinear, 1.0, 0.3, 0.7},
  };
  for (const Case& c : cases) {
    const resample::Kernel k = resample::KernelFor(c.f);
    EXPECT_EQ(k.support, c.support) << int(c.f);
    EXPECT_NEAR(k.weight(c.x), c.expected, 1e-12) << int(c.f) << " at " << c.x;
  }
}

// Middle pixel of 2x1 -> 3x1: centre 0.5 (scale 2). Lanczos3 at 0.5, 1.5, 2.5 times 256
// rounds to 156, -35, 6; j = -2 .. 3 mirror to 1, 1, 0, 1, 1, 0, so the weights are
// 162 on pixel 0 and 92 on pixel 1, total 254.
TEST(Resample, LanczosMiddleOfTwoPixels) {
  TIEBitmap src(2, 1, ie24RGB);
  SetRGB(src, 0, 0, 100, 255, 0);
  SetRGB(src, 1, 0, 200, 0, 255);
  const auto dst = Resampled(src, 3, 1, rfLanczos3);
  ASSERT_EQ(dst->PixelFormat(), ie24RGB);
  EXPECT_EQ(dst->GetPixelRGB(0, 0), src.GetPixelRGB(0, 0));
  EXPECT_EQ(dst->GetPixelRGB(2, 0), src.GetPixelRGB(1, 0));
  const TRGB mid = dst->GetPixelRGB(1, 0);
  EXPECT_EQ(mid.r, (162 * 100 + 92 * 200) / 254);  // 136
  EXPECT_EQ(mid.g, (162 * 255) / 254);             // 162
  EXPECT_EQ(mid.b, (92 * 255) / 254);              // 92
}

// The optimised passes (each level of vector loops, bands on threads) against the plain
// reference, on noise, for every kernel, enlarging, shrinking and both at once. 300 x 250 is
// above the 65536 pixels from which the passes run in bands.
TEST(Resample, MatchesPlainReferenceInEveryBanding) {
  struct Size {
    int ws, hs, wd, hd;
  };
  const Size sizes[] = {{300, 250, 123, 77}, {37, 23, 100, 61}, {300, 250, 451, 100},
                       {5, 300, 5, 97},     {1, 40, 9, 13},    {40, 1, 1, 7}};
  for (const TIEPixelFormat pf : {ie24RGB, ie8g, ie16g}) {
    for (const Size& sz : sizes) {
      TIEBitmap src;
      MakeNoise(src, sz.ws, sz.hs, pf);
      const Samples in = ReadSamples(src);
      for (const TResampleFilter f : kKernelFilters) {
        const Samples expected = ReferenceTwoPass(in, sz.wd, sz.hd, f, pf == ie16g ? 65535 : 255);
        // Pairs of (bands, vector level). Each one must give exactly the reference samples.
        for (const auto& [bands, level] : {std::pair{0, -1}, {1, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}, {4, 2}}) {
          const auto dst = Resampled(src, sz.wd, sz.hd, f, bands, level);
          ASSERT_EQ(dst->PixelFormat(), pf);
          ASSERT_TRUE(ReadSamples(*dst).v == expected.v)
              << IEPixelFormatName(pf) << " " << sz.ws << "x" << sz.hs << " -> " << sz.wd << "x"
              << sz.hd << " filter " << int(f) << " bands " << bands << " vector level " << level;
        }
      }
    }
  }
}

// Black and white sources run as one channel of 0 and 255 and come out as grey ie24RGB.
TEST(Resample, BlackAndWhiteBecomesGreyRGB) {
  TIEBitmap src;
  MakeNoise(src, 61, 40, ie1g);
  // 1-bit noise reads as one channel of 0 and 255, so a single-channel reference with maxValue 255
  // applies.
  const Samples expected = ReferenceTwoPass(ReadSamples(src), 25, 90, rfBell, 255);
  const auto dst = Resampled(src, 25, 90, rfBell);
  ASSERT_EQ(dst->PixelFormat(), ie24RGB);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 25; ++x) {
      const TRGB p = dst->GetPixelRGB(x, y);
      const int e = expected.At(x, y, 0);
      ASSERT_TRUE(p.r == e && p.g == e && p.b == e) << x << "," << y;
    }
}

// Resampling a palette picture must give the same samples as resampling its own 24-bit conversion.
TEST(Resample, PaletteBecomesRGBOfItsColours) {
  TIEBitmap pal(30, 20, ie8p);
  for (int i = 0; i < 256; ++i) pal.Palette()[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) pal.ScanLine(y)[x] = uint8_t(x * 8 + y);
  TIEBitmap rgb;
  rgb.Assign(pal);
  rgb.SetPixelFormat(ie24RGB);
  const auto a = Resampled(pal, 17, 33, rfLanczos3);
  const auto b = Resampled(rgb, 17, 33, rfLanczos3);
  ASSERT_EQ(a->PixelFormat(), ie24RGB);
  EXPECT_EQ(ReadSamples(*a).v, ReadSamples(*b).v);
}

TEST(Resample, SameSizeAndSinglePixel) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 40, 30);
  TIEBitmap copy;
  copy.Assign(bm);
  bm.Modified = false;
  TImageProc proc(&bm);
  // The same size, 0 x 0 and -1 x -1 all leave the size unchanged, so neither the pixels nor
  // Modified may change.
  proc.Resample(40, 30, rfLanczos3, false);
  proc.Resample(0, 0, rfLanczos3, false);
  proc.Resample(-1, -1, rfLanczos3, false);
  EXPECT_FALSE(bm.Modified);
  EXPECT_EQ(ReadSamples(bm).v, ReadSamples(copy).v);

  // A single pixel enlarged to 7 x 5 must spread its colour everywhere, whatever the filter.
  // TRGB{201, 80, 9} is the colour written by SetRGB(9, 80, 201), in blue, green, red order.
  for (const TResampleFilter f : {rfLanczos3, rfFastLinear, rfNone, rfBSpline}) {
    TIEBitmap one(1, 1, ie24RGB);
    SetRGB(one, 0, 0, 9, 80, 201);
    one.Resample(7, 5, f);
    ASSERT_EQ(one.Width(), 7);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(one.GetPixelRGB(x, y), (TRGB{201, 80, 9})) << int(f);
  }
}

TEST(Resample, ProgressOnlyFromASingleBand) {
  TIEBitmap bm;
  // 120 x 80 is 9600 pixels, so the run makes no bands and reports progress. The reports must
  // never decrease and must end at 100.
  test::MakeTestImage(bm, 120, 80);  // below 65536 pixels: one band
  std::vector<int> seen;
  TImageProc proc(&bm);
  proc.OnProgress = [&](int percent) { seen.push_back(percent); };
  proc.Resample(50, -1, rfLanczos3, false);
  // A height of -1 follows the aspect ratio: 80 * 50 / 120 = 33.3, which truncates to 33.
  EXPECT_EQ(bm.Height(), 33);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  seen.clear();
  TIEBitmap big;
  test::MakeTestImage(big, 400, 300);
  TIEResampleOptions options;
  options.bands = 2;
  options.progress = [&](int percent) { seen.push_back(percent); };
  // With two bands, no progress may be reported at all.
  TIEBitmap dst(100, 75, ie24RGB);
  IEResampleInto(big, dst, rfLanczos3, options);
  EXPECT_TRUE(seen.empty());
}

TEST(Resample, ScaleAndShrinkOnly) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 101, 51);
  bm.Resample(0.5, rfLanczos3);  // 50.5 and 25.5 round to the even neighbour
  EXPECT_EQ(bm.Width(), 50);
  EXPECT_EQ(bm.Height(), 26);
  // A scale of 0 leaves the picture unchanged.
  bm.Resample(0.0, rfLanczos3);
  EXPECT_EQ(bm.Width(), 50);

  // The last argument allows only shrinking, so a wider target is skipped.
  bm.Resample(60, 20, rfTriangle, true);  // wider: skipped
  EXPECT_EQ(bm.Width(), 50);
  bm.Resample(40, 20, rfTriangle, true);
  EXPECT_EQ(bm.Width(), 40);
  EXPECT_EQ(bm.Height(), 20);
}

// What every pixel format comes out as, for every filter value (also ones this program
// never selects and one out of range): nothing may crash.
TEST(Resample, OutputFormatOfEveryFormatAndFilter) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  for (const TIEPixelFormat pf : formats) {
    TIEBitmap src;
    test::MakeTestImage(src, 13, 9, pf);
    // The loop covers every filter value up to rfWICFant, and its final pass uses 200 instead, a
    // value out of range. Expected formats: rfNone keeps the format, the projection filters keep a
    // 1-bit source 1-bit, grey sources stay grey, and everything else becomes ie24RGB.
    for (int fi = 0; fi <= int(rfWICFant) + 1; ++fi) {
      const auto f = TResampleFilter(fi == int(rfWICFant) + 1 ? 200 : fi);
      for (const auto& [w, h] : {std::pair{7, 11}, std::pair{30, 4}}) {
        const auto dst = Resampled(src, w, h, f);
        TIEPixelFormat expected = ie24RGB;
        if (f == rfNone) expected = pf;
        else if (pf == ie1g && (f == rfProjectBW || f == rfProjectWB)) expected = ie1g;
        else if (pf == ie8g || pf == ie16g) expected = pf;
        ASSERT_EQ(dst->PixelFormat(), expected) << IEPixelFormatName(pf) << " filter " << fi;
        ASSERT_EQ(dst->Width(), w);
        ASSERT_EQ(dst->Height(), h);
      }
    }
  }
}

TEST(Resample, ProjectionKeepsThinLines) {
  TIEBitmap src(40, 40, ie1g);
  src.Fill(1);
  // Byte 2 covers pixels 16 to 23, and mask 0x10 is bit 4, so the cleared pixel is 16 + 3 = 19.
  // Shrinking by 4 puts it in column 4.
  for (int y = 0; y < 40; ++y) src.ScanLine(y)[2] &= uint8_t(~0x10);  // black column 19
  const auto bw = Resampled(src, 10, 10, rfProjectBW);
  const auto wb = Resampled(src, 10, 10, rfProjectWB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // rfProjectBW keeps the thin black line at column 4, while rfProjectWB turns everything
      // white.
      EXPECT_EQ(bw->GetPixelRGB(x, y).r, x == 4 ? 0 : 255);
      EXPECT_EQ(wb->GetPixelRGB(x, y).r, 255);
    }
}

// A flat picture stays flat, whatever the filter and direction.
TEST(ResampleInvariants, ConstantStaysConstant) {
  for (const TIEPixelFormat pf : {ie24RGB, ie8g, ie16g}) {
    TIEBitmap src(40, 30, pf);
    src.Fill(pf == ie24RGB ? double(0xFA800A) : pf == ie8g ? 77.0 : 40000.0);
    const Samples flat = ReadSamples(src);
    for (int fi = 0; fi <= int(rfWICFant); ++fi) {
      for (const auto& [w, h] : {std::pair{17, 11}, std::pair{97, 64}, std::pair{40, 9}}) {
        const auto dst = Resampled(src, w, h, TResampleFilter(fi));
        const Samples out = ReadSamples(*dst);
        // Every output sample must equal the matching channel of the flat source, that is,
        // flat.v[i mod channels].
        for (size_t i = 0; i < out.v.size(); ++i)
          ASSERT_EQ(out.v[i], flat.v[i % size_t(flat.c)]) << IEPixelFormatName(pf) << " filter " << fi;
      }
    }
  }
}

// Shrinking thousands of times rounds every scaled weight to 0; the picture must keep its
// colour instead of turning black.
TEST(ResampleInvariants, ExtremeShrinkKeepsTheColour) {
  TIEBitmap src(6000, 3, ie24RGB);
  src.Fill(double(0x336699));
  for (const TResampleFilter f : {rfLanczos3, rfTriangle, rfMitchell}) {
    const auto dst = Resampled(src, 5, 3, f);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst->GetPixelRGB(x, 1), TColorToTRGB(0x336699)) << int(f) << " x " << x;
  }
}

// Filters without negative lobes keep the order of a ramp; every filter keeps the mean.
TEST(ResampleInvariants, RampOrderAndMean) {
  // The ramp runs from 0 to 252 in steps of 4. Filters without negative lobes must keep each row
  // non-decreasing, both when shrinking to 23 and when widening to 150.
  TIEBitmap ramp(64, 6, ie8g);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 64; ++x) ramp.ScanLine(y)[x] = uint8_t(x * 4);
  for (const TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfNearest, rfLinear, rfFastLinear}) {
    for (const int w : {23, 150}) {
      const Samples out = ReadSamples(*Resampled(ramp, w, 5, f));
      for (int y = 0; y < 5; ++y)
        for (int x = 1; x < w; ++x) ASSERT_LE(out.At(x - 1, y, 0), out.At(x, y, 0)) << int(f) << " " << w;
    }
  }
  TIEBitmap photo;
  test::MakeTestImage(photo, 120, 90);
  const auto mean = [](const Samples& s) {
    double sum = 0;
    for (int v : s.v) sum += v;
    return sum / double(s.v.size());
  };
  const double before = mean(ReadSamples(photo));
  // Every filter value from rfTriangle to rfFastLinear must keep the mean within 3 of the source's
  // mean, both shrinking and enlarging.
  for (int fi = rfTriangle; fi <= rfFastLinear; ++fi)
    for (const auto& [w, h] : {std::pair{50, 37}, std::pair{300, 200}})
      EXPECT_NEAR(mean(ReadSamples(*Resampled(photo, w, h, TResampleFilter(fi)))), before, 3.0) << fi;
}

// Fast linear, worked out by hand from its rules (one row or one column each).
TEST(ResampleFastLinear, HandComputedValues) {
  struct Case {
    int ws, hs;
    std::vector<int> in;
    int wd, hd;
    std::vector<int> out;
  };
  const Case cases[] = {
      // Enlarging: h = 0, 0.5, 1, 1.5; Round(0.5) = 0 gives 10 + 0.5 * 11 = 15.5 -> 16;
      // Round(1.5) = 2 is clamped to the last pixel.
      {2, 1, {10, 21}, 4, 1, {10, 16, 21, 21}},
      // Shrinking: column 0 is the mean of pixels 0..2, the last column pixel 2 alone.
      {4, 1, {10, 20, 60, 200}, 2, 1, {30, 60}},
      // Equal width still averages a pixel with its right neighbour (ex = 1 counts as
      // shrinking); rows 0 .. Round(0 / 0.5) keep the first row only.
      {3, 2, {0, 100, 200, 50, 50, 50}, 3, 1, {50, 150, 200}},
      // Vertical enlarging: t = 0, 2/3, 4/3 -> 0, 66.7 -> 67, and the last row alone.
      {1, 2, {0, 100}, 1, 3, {0, 67, 100}},
  };
  for (const Case& c : cases) {
    TIEBitmap src(c.ws, c.hs, ie24RGB);
    for (int y = 0; y < c.hs; ++y)
      for (int x = 0; x < c.ws; ++x) {
        const int v = c.in[size_t(y * c.ws + x)];
        // Green and blue are derived from v only to make the channels differ; only red is checked.
        SetRGB(src, x, y, v, 255 - v, v / 2);
      }
    const auto dst = Resampled(src, c.wd, c.hd, rfFastLinear);
    for (int y = 0; y < c.hd; ++y)
      for (int x = 0; x < c.wd; ++x) {
        const int v = c.out[size_t(y * c.wd + x)];
        EXPECT_EQ(dst->GetPixelRGB(x, y).r, v) << c.ws << "x" << c.hs << " at " << x << "," << y;
      }
  }
}

TEST(ResampleAlpha, ResampledAlongAndFullCopied) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 50, 40);
  // GetAlphaChannel creates the channel. After resampling it must still be marked Full, read 255,
  // and have the new width.
  bm.GetAlphaChannel();
  bm.Resample(20, 70, rfLanczos3);
  ASSERT_TRUE(bm.HasAlphaChannel());
  EXPECT_TRUE(bm.AlphaChannel()->Full);
  EXPECT_EQ(bm.AlphaChannel()->Width(), 20);
  EXPECT_EQ(bm.GetAlpha(10, 60), 255);

  TIEBitmap alphaAlone;
  MakeNoise(alphaAlone, 50, 40, ie8g);
  TIEBitmap withAlpha;
  test::MakeTestImage(withAlpha, 50, 40);
  // A noisy alpha channel not marked Full must stay not Full, and must come out equal to the same
  // noise resampled alone as ie8g with the same filter.
  withAlpha.GetAlphaChannel()->Assign(alphaAlone);
  withAlpha.AlphaChannel()->IsAlpha = true;
  withAlpha.AlphaChannel()->Full = false;
  for (const TResampleFilter f : {rfMitchell, rfFastLinear}) {
    const auto out = Resampled(withAlpha, 33, 21, f);
    ASSERT_TRUE(out->HasAlphaChannel());
    EXPECT_FALSE(out->AlphaChannel()->Full);
    EXPECT_EQ(ReadSamples(*out->AlphaChannel()).v, ReadSamples(*Resampled(alphaAlone, 33, 21, f)).v);
  }
}

// Canvas resize: every pixel is either the old pixel at (x - ox, y - oy) or background.
TEST(ResizeCanvas, AnchorsCropAndPad) {
  struct Case {
    int w, h, hA, vA;
    // ox and oy are where the old picture's top-left corner lands in the new canvas; negative
    // values mean it was cropped.
    int ox, oy;
  };
  const Case cases[] = {
      {6, 6, 1, 1, -2, -2},   // centred crop keeps columns and rows 2..7
      {6, 6, 0, 0, 0, 0},     {6, 6, 2, 2, -4, -4},
      {14, 14, 1, 1, 2, 2},   // centred pad: old picture at (2, 2)
      {14, 14, 2, 0, 4, 0},   {14, 6, 1, 2, 2, -4},
      {3, 17, 1, 1, -3, 3},
  };
  struct Format {
    TIEPixelFormat pf;
    TRGB background;  // how (R 200, G 100, B 50) shows in that format
  };
  const Format formats[] = {
      {ie24RGB, TRGB{50, 100, 200}}, {ie8g, TRGB{117, 117, 117}},
      {ie16g, TRGB{117, 117, 117}},  {ie1g, TRGB{0, 0, 0}},
  };
  for (const Format& fm : formats) {
    TIEBitmap src;
    test::MakeTestImage(src, 10, 10, ie24RGB);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) SetRGB(src, x, y, 20 + x * 23, 10 + y * 24, (x * y) % 2 ? 255 : 0);
    // The source is converted to each format before the resize, so src.GetPixelRGB gives the
    // expected pixels in that format.
    src.SetPixelFormat(fm.pf);
    for (const Case& c : cases) {
      TIEBitmap bm;
      bm.Assign(src);
      TImageProc proc(&bm);
      proc.Background = 0x3264C8;  // red 200, green 100, blue 50
      // With a fill alpha of 255, a picture that has no alpha channel must still have none
      // afterwards.
      proc.ResizeCanvas(c.w, c.h, c.hA, c.vA, 255);
      ASSERT_EQ(bm.Width(), c.w);
      ASSERT_EQ(bm.Height(), c.h);
      EXPECT_FALSE(bm.HasAlphaChannel());
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const int sx = x - c.ox, sy = y - c.oy;
          const bool inside = sx >= 0 && sx < 10 && sy >= 0 && sy < 10;
          ASSERT_EQ(bm.GetPixelRGB(x, y), inside ? src.GetPixelRGB(sx, sy) : fm.background)
              << IEPixelFormatName(fm.pf) << " " << c.w << "x" << c.h << " at " << x << "," << y;
        }
    }
  }
}

TEST(ResizeCanvas, AlphaTakesTheFillAlpha) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 10, 10);
  TImageProc proc(&bm);
  // Padding 10 x 10 to 14 x 12, centred, puts the old picture at (2, 1). Inside it alpha is 255,
  // outside it is 0, so the channel is no longer Full.
  proc.ResizeCanvas(14, 12, 1, 1, 0);  // creates an opaque channel, pads with transparency
  ASSERT_TRUE(bm.HasAlphaChannel());
  EXPECT_FALSE(bm.AlphaChannel()->Full);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 14; ++x)
      ASSERT_EQ(bm.GetAlpha(x, y), (x >= 2 && x < 12 && y >= 1 && y < 11) ? 255 : 0) << x << "," << y;

  TIEBitmap opaque;
  test::MakeTestImage(opaque, 10, 10);
  opaque.GetAlphaChannel();
  TImageProc p2(&opaque);
  // Cropping a Full channel with a fill alpha of 255 keeps it Full and crops it to the new width
  // of 6.
  p2.ResizeCanvas(6, 14, 1, 1, 255);
  EXPECT_TRUE(opaque.AlphaChannel()->Full);
  EXPECT_EQ(opaque.AlphaChannel()->Width(), 6);

  proc.ResizeCanvas(0, 5, 1, 1, 255);  // nothing for a size of 0
  EXPECT_EQ(bm.Width(), 14);
}

}  // namespace
}  // namespace quodra
