#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/tiebitmap.h"
#include "test_support.h"

namespace quodra {
namespace {

constexpr TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }
constexpr TColor kBlack = 0;

void Solid(TIEBitmap& bm, int w, int h, TRGB c) {
  ASSERT_TRUE(bm.Allocate(w, h, ie24RGB));
  bm.Fill(TRGBToTColor(c));
}

// Compares `target` with `before` everywhere except inside `drawn`, where `expect(x, y)` holds.
template <typename Fn>
void ExpectPixels(const TIEBitmap& target, const TIEBitmap& before, TIERect drawn, Fn expect,
                  const std::string& what) {
  for (int y = 0; y < target.Height(); ++y)
    for (int x = 0; x < target.Width(); ++x) {
      const bool inside = x >= drawn.x && x < drawn.x + drawn.width && y >= drawn.y && y < drawn.y + drawn.height;
      const TRGB want = inside ? expect(x, y) : before.GetPixelRGB(x, y);
      ASSERT_EQ(target.GetPixelRGB(x, y), want) << what << " at " << x << "," << y;
    }
}

TEST(Merge, AlphaDecidesBetweenCopyBlendAndNothing) {
  struct Case {
    const char* name;
    int alpha;  // -1: no alpha channel
    bool fullFlag;
    TRGB source, result;
  };
  for (const Case& c : {Case{"no alpha", -1, false, Rgb(255, 7, 200), Rgb(255, 7, 200)},
                        Case{"opaque channel", 255, true, Rgb(255, 7, 200), Rgb(255, 7, 200)},
                        // Without the Full flag 255 still floors: 255 over 0 gives 254.
                        Case{"255 not known full", 255, false, Rgb(255, 7, 200), Rgb(254, 6, 199)},
                        Case{"transparent", 0, false, Rgb(255, 7, 200), Rgb(0, 0, 0)},
                        Case{"half", 128, false, Rgb(200, 200, 200), Rgb(100, 100, 100)}}) {
    TIEBitmap target, before, mark;
    Solid(target, 8, 6, Rgb(0, 0, 0));
    before.Assign(target);
    Solid(mark, 3, 2, c.source);
    if (c.alpha >= 0) {
      mark.FillAlpha(uint8_t(c.alpha));
      mark.AlphaChannel()->Full = c.fullFlag;
    }
    mark.MergeInto(target, {2, 3, 3, 2}, rfLanczos3, {0, 0, 3, 2});
    ExpectPixels(target, before, {2, 3, 3, 2}, [&](int, int) { return c.result; }, c.name);
  }
}

// Blending works toward the target colour from either side: d + floor(a (s - d) / 256).
TEST(Merge, BlendFloorsTowardMinusInfinity) {
  TIEBitmap target, mark;
  Solid(target, 1, 1, Rgb(200, 10, 100));
  Solid(mark, 1, 1, Rgb(0, 250, 101));
  mark.FillAlpha(100);
  mark.MergeInto(target, {0, 0, 1, 1}, rfNone, {0, 0, 1, 1});
  // 200 + floor(-20000 / 256) = 200 - 79; 10 + floor(24000 / 256) = 10 + 93; 100 + 0.
  EXPECT_EQ(target.GetPixelRGB(0, 0), Rgb(121, 103, 100));
}

// A picture with distinct columns and rows, so that any misplaced pixel shows.
void Gradient(TIEBitmap& bm, int w, int h) {
  ASSERT_TRUE(bm.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = Rgb(x * 10, y * 10, 77);
      std::memcpy(bm.ScanLine(y) + x * 3, &c, 3);
    }
}

TEST(Merge, ClippingAgainstTheTarget) {
  struct Case {
    const char* name;
    TIERect target;
    TIERect drawn;     // part of the target that changes
    int sx0, sy0;      // source pixel that lands on the drawn part's top-left
  };
  for (const Case& c : {Case{"inside", {4, 2, 15, 6}, {4, 2, 15, 6}, 0, 0},
                        Case{"overhang right by 10", {15, 1, 15, 6}, {15, 1, 5, 6}, 0, 0},
                        Case{"overhang bottom", {0, 6, 15, 6}, {0, 6, 15, 2}, 0, 0},
                        Case{"left of the target", {-4, -3, 15, 6}, {0, 0, 11, 3}, 4, 3},
                        Case{"x equal to the width", {20, 0, 15, 6}, {0, 0, 0, 0}, 0, 0},
                        Case{"y equal to the height", {0, 8, 15, 6}, {0, 0, 0, 0}, 0, 0},
                        Case{"wholly left", {-15, 0, 15, 6}, {0, 0, 0, 0}, 0, 0}}) {
    TIEBitmap target, before, mark;
    Solid(target, 20, 8, Rgb(1, 2, 3));
    before.Assign(target);
    target.Modified = false;
    Gradient(mark, 15, 6);
    mark.MergeInto(target, c.target, rfLanczos3, {0, 0, 15, 6});
    ExpectPixels(
        target, before, c.drawn,
        [&](int x, int y) { return mark.GetPixelRGB(x - c.drawn.x + c.sx0, y - c.drawn.y + c.sy0); },
        c.name);
    EXPECT_EQ(target.Modified, c.drawn.width > 0) << c.name;
  }
}

// The source rectangle is clipped to the source; rfNone maps nearest pixels by the scale.
TEST(Merge, SourceRectangleAndDirectScaling) {
  TIEBitmap target, before, mark;
  Solid(target, 10, 10, Rgb(1, 2, 3));
  before.Assign(target);
  Gradient(mark, 6, 4);
  // Source columns 4..5 (the rectangle asks for 4..9), rows 1..2, doubled into 4 x 4.
  mark.MergeInto(target, {1, 1, 4, 4}, rfNone, {4, 1, 6, 2});
  ExpectPixels(
      target, before, {1, 1, 4, 4},
      [&](int x, int y) { return mark.GetPixelRGB(4 + (x - 1) / 2, 1 + (y - 1) / 2); }, "rfNone x2");
}

// The text watermark leaves the target black and white only when the output is 1-bit; the
// merge must write into a 24-bit picture, never three bytes into a 1-bit row.
TEST(Merge, NonRgbTargetBecomesRgb) {
  for (TIEPixelFormat pf : {ie1g, ie8g, ie8p}) {
    TIEBitmap target, mark;
    Solid(target, 13, 5, Rgb(255, 255, 255));
    target.SetPixelFormat(pf);
    ASSERT_EQ(target.PixelFormat(), pf);
    Solid(mark, 4, 4, Rgb(10, 20, 30));
    mark.MergeInto(target, {11, 1, 4, 4}, rfNone, {0, 0, 4, 4});
    ASSERT_EQ(target.PixelFormat(), ie24RGB) << IEPixelFormatName(pf);
    EXPECT_EQ(target.GetPixelRGB(11, 1), Rgb(10, 20, 30)) << IEPixelFormatName(pf);
    EXPECT_EQ(target.GetPixelRGB(12, 4), Rgb(10, 20, 30)) << IEPixelFormatName(pf);
    EXPECT_EQ(target.GetPixelRGB(10, 1), Rgb(255, 255, 255)) << IEPixelFormatName(pf);
  }
  // Nothing drawn: the target keeps its format.
  TIEBitmap target, mark;
  ASSERT_TRUE(target.Allocate(13, 5, ie1g));
  Solid(mark, 4, 4, Rgb(10, 20, 30));
  mark.MergeInto(target, {13, 0, 4, 4}, rfNone, {0, 0, 4, 4});
  EXPECT_EQ(target.PixelFormat(), ie1g);
}

// Other source formats are merged from a 24-bit copy with their alpha; the source stays.
TEST(Merge, NonRgbSourceKeepsItsAlphaAndIsLeftAlone) {
  TIEBitmap target, mark;
  Solid(target, 4, 4, Rgb(0, 0, 0));
  ASSERT_TRUE(mark.Allocate(2, 2, ie8g));
  mark.Fill(200);
  mark.FillAlpha(128);
  mark.MergeInto(target, {0, 0, 2, 2}, rfNone, {0, 0, 2, 2});
  EXPECT_EQ(target.GetPixelRGB(1, 1), Rgb(100, 100, 100));
  EXPECT_EQ(target.GetPixelRGB(2, 2), Rgb(0, 0, 0));
  EXPECT_EQ(mark.PixelFormat(), ie8g);
}

// Different sizes go through the resampler; its alpha travels along.
TEST(Merge, ScaledMergeResamplesColourAndAlpha) {
  struct Case {
    const char* name;
    int alpha;
    TRGB result;
  };
  for (const Case& c : {Case{"opaque", -1, Rgb(90, 160, 30)}, Case{"transparent", 0, Rgb(5, 5, 5)},
                        Case{"half", 128, Rgb(47, 82, 17)}}) {
    TIEBitmap target, before, mark;
    Solid(target, 30, 30, Rgb(5, 5, 5));
    before.Assign(target);
    Solid(mark, 8, 8, Rgb(90, 160, 30));
    if (c.alpha >= 0) mark.FillAlpha(uint8_t(c.alpha));
    mark.MergeInto(target, {3, 4, 20, 16}, rfLanczos3, {0, 0, 8, 8});
    ExpectPixels(target, before, {3, 4, 20, 16}, [&](int, int) { return c.result; }, c.name);
  }
}

TEST(Merge, DegenerateRectanglesAndEmptyPictures) {
  TIEBitmap target, mark, empty;
  Solid(target, 5, 5, Rgb(1, 1, 1));
  Solid(mark, 3, 3, Rgb(9, 9, 9));
  target.Modified = false;
  for (auto [t, s] : {std::pair<TIERect, TIERect>{{0, 0, 0, 3}, {0, 0, 3, 3}},
                      {{0, 0, 3, 3}, {0, 0, 3, 0}},
                      {{0, 0, -3, 3}, {0, 0, 3, 3}},
                      {{0, 0, 3, 3}, {3, 0, 3, 3}},
                      {{0, 0, 3, 3}, {-5, 0, 3, 3}},
                      {{2147483000, 0, 2147483647, 3}, {0, 0, 3, 3}},
                      {{-2147483647, 0, 2147483647, 3}, {0, 0, 3, 3}}})
    mark.MergeInto(target, t, rfLanczos3, s);
  empty.MergeInto(target, {0, 0, 3, 3}, rfNone, {0, 0, 3, 3});
  mark.MergeInto(empty, {0, 0, 3, 3}, rfNone, {0, 0, 3, 3});
  EXPECT_FALSE(target.Modified);
  EXPECT_EQ(target.GetPixelRGB(0, 0), Rgb(1, 1, 1));
}

TEST(Merge, IntoItself) {
  TIEBitmap bm;
  Gradient(bm, 6, 6);
  bm.MergeInto(bm, {2, 0, 4, 6}, rfNone, {0, 0, 4, 6});
  EXPECT_EQ(bm.GetPixelRGB(5, 3), Rgb(30, 30, 77));
}

}  // namespace
}  // namespace quodra
