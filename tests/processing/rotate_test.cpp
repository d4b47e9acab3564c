/*
 * Tests TImageProc's Rotate and Flip on TIEBitmap for every pixel format. Quarter turns and flips
 * must move each pixel's stored bytes, and each alpha byte, to exactly the place Mapping predicts.
 * Inverse pairs must restore the picture, and angles must normalise to the quarter turn they
 * amount to. Change notifications are counted, and free angles must grow the canvas. FillRandom
 * randomises every stored byte including row padding, PixelKey reads one pixel's raw bytes back,
 * and ExpectMapped walks every source pixel through Mapping::Dest and compares keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace quodra {
namespace {

constexpr TIEPixelFormat kAllFormats[] = {ie1g,  ie8p,  ie8g,    ie16g,    ie24RGB,
                                          ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};

// The stored bytes of one pixel (for ie1g the bit), so that every format compares exactly.
std::string PixelKey(const TIEBitmap& bm, int x, int y) {
  const uint8_t* row = bm.ScanLine(y);
  // ie1g packs eight pixels per byte, leftmost in the most significant bit; for x = 10 this reads
  // byte 1 shifted right by 5.
  if (bm.PixelFormat() == ie1g) return std::string(1, char((row[x >> 3] >> (7 - (x & 7))) & 1));
  // Every other format is read as whole bytes, BitCount / 8 per pixel, so for ie24RGB pixel x
  // starts at byte 3x.
  const int n = bm.BitCount() / 8;
  return std::string(reinterpret_cast<const char*>(row) + size_t(x) * n, size_t(n));
}

// Random stored bytes, including the padding of each row, which no operation may carry into
// a pixel.
void FillRandom(TIEBitmap& bm, int w, int h, TIEPixelFormat pf, uint32_t seed, uint8_t origin = 0) {
  bm.Origin = origin;
  ASSERT_TRUE(bm.Allocate(w, h, pf));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bm.ScanLine(y);
    // RowLen includes the row padding, so padding holds random bytes too and any leak of it into a
    // pixel shows up as a mismatch.
    for (int64_t i = 0; i < bm.RowLen(); ++i) row[i] = uint8_t(rng());
  }
}

void AddRandomAlpha(TIEBitmap& bm, uint32_t seed) {
  TIEBitmap* a = bm.GetAlphaChannel();
  ASSERT_NE(a, nullptr);
  std::mt19937 rng(seed);
  for (int y = 0; y < a->Height(); ++y)
    for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = uint8_t(rng());
  // The flag is cleared to match the varied bytes just written, so operations must carry a
  // non-full alpha.
  a->Full = false;
}

// Where the source pixel (x, y) of a W x H picture lands.
struct Mapping {
  const char* name;
  double angle;  // 0: no rotation but a flip
  int flip;      // -1: none
  void Dest(int w, int h, int x, int y, int* dx, int* dy) const {
    // 90 gives 1, -90 gives -1, and 180 gives 2, which falls through to the last branch.
    const int q = int(angle) / 90;
    // Flips are tested first because their angle is 0, which would otherwise reach the 180 branch;
    // flip 0 mirrors x, flip 1 mirrors y.
    if (flip == 0) *dx = w - 1 - x, *dy = y;
    else if (flip == 1) *dx = x, *dy = h - 1 - y;
    else if (q == 1) *dx = y, *dy = w - 1 - x;
    else if (q == -1) *dx = h - 1 - y, *dy = x;
    else *dx = w - 1 - x, *dy = h - 1 - y;  // 180
  }
  // Only the two quarter turns exchange width and height.
  bool Swaps() const { return flip < 0 && (angle == 90 || angle == -90); }
  void Apply(TImageProc& proc) const {
    // A flip entry calls Flip with its flip code, every other entry calls Rotate with its angle.
    if (flip >= 0)
      proc.Flip(flip);
    else
      proc.Rotate(angle);
  }
};

// Five operations: both quarter turns, a half turn, and the horizontal and vertical flip.
constexpr Mapping kMappings[] = {
    {"ccw90", 90, -1}, {"cw90", -90, -1}, {"r180", 180, -1}, {"flipH", 0, 0}, {"flipV", 0, 1},
};

void ExpectMapped(const TIEBitmap& before, const TIEBitmap& after, const Mapping& m,
                  const std::string& what) {
  const int w = before.Width(), h = before.Height();
  ASSERT_EQ(after.PixelFormat(), before.PixelFormat()) << what;
  ASSERT_EQ(after.Width(), m.Swaps() ? h : w) << what;
  ASSERT_EQ(after.Height(), m.Swaps() ? w : h) << what;
  // Iterates over the source size, since the destination may have width and height swapped.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dx, dy;
      m.Dest(w, h, x, y, &dx, &dy);
      ASSERT_EQ(PixelKey(after, dx, dy), PixelKey(before, x, y))
          << what << " source (" << x << "," << y << ")";
    }
}

// Every operation is an exact permutation for every format; sizes cross the 64-pixel tiles
// and the byte boundaries of 1-bit rows, and one case stores its rows top-down.
TEST(RotateFlip, ExactPermutationForEveryFormat) {
  struct Size {
    int w, h;
    uint8_t origin;
  };
  // Each format meets five sizes: 1x1, 3x2, 10x3 spanning two bytes of a 1-bit row, 67x130
  // spanning the 64-pixel tiles, and 9x17 with Origin 1.
  for (TIEPixelFormat pf : kAllFormats)
    for (const Size& sz : {Size{1, 1, 0}, Size{3, 2, 0}, Size{10, 3, 0}, Size{67, 130, 0}, Size{9, 17, 1}})
      for (const Mapping& m : kMappings) {
        const std::string what = std::string(IEPixelFormatName(pf)) + " " + std::to_string(sz.w) + "x" +
                                 std::to_string(sz.h) + " " + m.name;
        TIEBitmap before, work;
        // The seed mixes width, height and format so each case gets different bytes.
        FillRandom(before, sz.w, sz.h, pf, uint32_t(sz.w * 131 + sz.h + pf), sz.origin);
        // A marked palette entry checks that ie8p keeps its palette through the operation.
        if (pf == ie8p) before.Palette()[7] = TRGB{1, 2, 3};
        AddRandomAlpha(before, 99);
        // work is a copy to operate on; before stays as the reference for every comparison.
        work.Assign(before);
        TImageProc proc(&work);
        m.Apply(proc);
        ExpectMapped(before, work, m, what);
        ASSERT_TRUE(work.HasAlphaChannel()) << what;
        // The alpha channel must follow the same permutation as the pixels.
        ExpectMapped(*before.AlphaChannel(), *work.AlphaChannel(), m, what + " alpha");
        EXPECT_EQ(work.Origin, sz.origin) << what;
        if (pf == ie8p) {
          EXPECT_EQ(work.Palette()[7], (TRGB{1, 2, 3})) << what;
        }
      }
}

TEST(RotateFlip, InverseOperationsRestoreExactly) {
  struct Pair {
    const char* name;
    double first, second;
  };
  for (TIEPixelFormat pf : kAllFormats)
    for (const Pair& p : {Pair{"-90,+90", -90, 90}, Pair{"+90,-90", 90, -90}, Pair{"180,180", 180, 180}}) {
      TIEBitmap before, work;
      FillRandom(before, 37, 70, pf, 5);
      work.Assign(before);
      TImageProc proc(&work);
      proc.Rotate(p.first);
      proc.Rotate(p.second);
      ASSERT_EQ(work.Width(), 37);
      ASSERT_EQ(work.Height(), 70);
      for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 37; ++x)
          ASSERT_EQ(PixelKey(work, x, y), PixelKey(before, x, y)) << IEPixelFormatName(pf) << " " << p.name;
    }
}

// Three columns A B C over D E F.
TEST(RotateFlip, ThreeByTwoPositions) {
  auto make = [](TIEBitmap& bm) {
    ASSERT_TRUE(bm.Allocate(3, 2, ie8g));
    const uint8_t v[2][3] = {{'A', 'B', 'C'}, {'D', 'E', 'F'}};
    for (int y = 0; y < 2; ++y) std::memcpy(bm.ScanLine(y), v[y], 3);
  };
  struct Case {
    double angle;
    const char* rows[3];
  };
  // Rotating 90 puts the right column C F on top as the first row; -90 puts the left column
  // reversed, D A.
  for (const Case& c : {Case{90, {"CF", "BE", "AD"}}, Case{-90, {"DA", "EB", "FC"}}}) {
    TIEBitmap bm;
    make(bm);
    TImageProc(&bm).Rotate(c.angle);
    ASSERT_EQ(bm.Width(), 2);
    ASSERT_EQ(bm.Height(), 3);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bm.ScanLine(y)), 2), c.rows[y]) << c.angle;
  }
}

// Thousandths of a degree, remainder keeping the sign, then quarter turns while beyond 45.
TEST(RotateFlip, AngleNormalisation) {
  struct Case {
    double angle;
    double same;  // the multiple of 90 it amounts to; 0: identity
  };
  // The test expects remainders below a thousandth to vanish, so 90.0004 acts as 90 and both
  // 0.0005 and -720.0009 as no rotation.
  for (const Case& c : {Case{450, 90}, Case{-270, 90}, Case{270, -90}, Case{90.0004, 90}, Case{-180, 180},
                        Case{360, 0}, Case{-720.0009, 0}, Case{0.0005, 0}}) {
    TIEBitmap before, a, b;
    FillRandom(before, 5, 3, ie24RGB, 3);
    a.Assign(before);
    b.Assign(before);
    TImageProc(&a).Rotate(c.angle);
    // When same is 0, b stays unrotated, so a must equal the untouched original.
    if (c.same != 0) TImageProc(&b).Rotate(c.same);
    ASSERT_EQ(a.Width(), b.Width()) << c.angle;
    ASSERT_EQ(a.Height(), b.Height()) << c.angle;
    // Rotations that reduce to quarter turns or none must not add an alpha channel.
    EXPECT_FALSE(a.HasAlphaChannel()) << c.angle;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(PixelKey(a, x, y), PixelKey(b, x, y)) << c.angle;
  }
}

TEST(RotateFlip, ZeroAngleTouchesNothingOtherOperationsNotifyOnce) {
  TIEBitmap bm, before;
  FillRandom(before, 6, 4, ie24RGB, 8);
  bm.Assign(before);
  // Cleared first so that a zero rotation leaving Modified false is observable.
  bm.Modified = false;
  int notifications = 0;
  bm.OnChange = [&](TIEBitmap&) { ++notifications; };
  TImageProc proc(&bm);
  proc.Rotate(0);
  EXPECT_EQ(notifications, 0);
  EXPECT_FALSE(bm.Modified);
  // 18 bytes is one row of six 3-byte ie24RGB pixels.
  for (int y = 0; y < 4; ++y) ASSERT_EQ(std::memcmp(bm.ScanLine(y), before.ScanLine(y), 18), 0);

  // An alpha channel is added before counting, so rotating both planes must still raise a single
  // notification per operation.
  AddRandomAlpha(bm, 4);
  notifications = 0;
  proc.Rotate(90);
  EXPECT_EQ(notifications, 1);
  proc.Rotate(180);
  EXPECT_EQ(notifications, 2);
  proc.Flip(0);
  EXPECT_EQ(notifications, 3);
  EXPECT_TRUE(bm.Modified);
}

TEST(RotateFlip, AlphaFullStateIsKept) {
  for (bool full : {true, false}) {
    TIEBitmap bm;
    FillRandom(bm, 5, 9, ie24RGB, 1);
    bm.GetAlphaChannel()->Fill(full ? 255 : 200);
    TImageProc(&bm).Rotate(-90);
    ASSERT_TRUE(bm.HasAlphaChannel());
    EXPECT_EQ(bm.AlphaChannel()->Full, full);
    EXPECT_TRUE(bm.AlphaChannel()->IsAlpha);
    // -90 swaps the 5x9 picture to 9x5, and the alpha channel must swap with it.
    EXPECT_EQ(bm.AlphaChannel()->Width(), 9);
  }
}

// Reversing a 10-pixel row's two bytes puts the six padding bits first; the shift must move
// them back behind the last pixel, whatever they held.
TEST(RotateFlip, OneBitHorizontalFlipKeepsPaddingAtTheEnd) {
  TIEBitmap bm;
  ASSERT_TRUE(bm.Allocate(10, 2, ie1g));
  // Row 0: pixels 1100000001 with padding all ones; row 1: 0000000001 with padding ones.
  bm.ScanLine(0)[0] = 0xC0, bm.ScanLine(0)[1] = 0x7F;
  bm.ScanLine(1)[0] = 0x00, bm.ScanLine(1)[1] = 0x7F;
  TImageProc(&bm).Flip(0);
  EXPECT_EQ(bm.ScanLine(0)[0], 0x80);  // 1000000011
  EXPECT_EQ(bm.ScanLine(0)[1], 0xC0);
  EXPECT_EQ(bm.ScanLine(1)[0], 0x80);  // 1000000000
  EXPECT_EQ(bm.ScanLine(1)[1], 0x00);
}

// Angles that are not quarter turns: a grown canvas, background and alpha 0 outside, the
// centre kept; no format may crash.
TEST(RotateFlip, FreeAngleGrowsCanvasWithTransparentBackground) {
  for (TIEPixelFormat pf : kAllFormats)
    for (double angle : {30.0, -45.0, 100.0}) {
      TIEBitmap bm;
      // Each format starts from the same ie24RGB content and is converted, so the centre colour is
      // comparable across formats.
      bm.Allocate(40, 20, ie24RGB);
      bm.Fill(0x0000FF);  // red
      if (pf != ie24RGB) bm.SetPixelFormat(pf);
      const TRGB centreBefore = bm.GetPixelRGB(20, 10);
      TImageProc proc(&bm);
      proc.Background = 0x00FF00;  // green
      proc.Rotate(angle);
      const std::string what = std::string(IEPixelFormatName(pf)) + " " + std::to_string(angle);
      ASSERT_EQ(bm.PixelFormat(), pf) << what;
      const double r = angle * 3.141592653589793 / 180;
      // The canvas must hold the rotated rectangle's bounding box: for 30 degrees, 40*0.866+20*0.5
      // is about 44.6 wide and 40*0.5+20*0.866 about 37.3 high, within one pixel.
      EXPECT_NEAR(bm.Width(), 40 * std::fabs(std::cos(r)) + 20 * std::fabs(std::sin(r)), 1.0) << what;
      EXPECT_NEAR(bm.Height(), 40 * std::fabs(std::sin(r)) + 20 * std::fabs(std::cos(r)), 1.0) << what;
      ASSERT_TRUE(bm.HasAlphaChannel()) << what;
      // The corner lies outside the rotated picture for these angles, so it must be transparent
      // while the centre stays opaque.
      EXPECT_EQ(bm.GetAlpha(0, 0), 0) << what;
      EXPECT_EQ(bm.GetAlpha(bm.Width() / 2, bm.Height() / 2), 255) << what;
      EXPECT_FALSE(bm.AlphaChannel()->Full) << what;
      EXPECT_EQ(bm.GetPixelRGB(bm.Width() / 2, bm.Height() / 2), centreBefore) << what;
      if (pf == ie24RGB) {
        EXPECT_EQ(bm.GetPixelRGB(0, 0), (TRGB{0, 255, 0})) << what;
      }
    }
}

TEST(RotateFlip, EmptyAndUnattachedAreIgnored) {
  // A default-constructed TImageProc has no bitmap; both calls must return without effect, and an
  // empty bitmap must stay empty.
  TImageProc none;
  none.Rotate(90);
  none.Flip(1);
  TIEBitmap empty;
  TImageProc proc(&empty);
  proc.Rotate(33);
  proc.Flip(0);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
}  // namespace quodra
