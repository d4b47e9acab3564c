/*
 * Unit tests for TIEBitmap that pin down observable behaviour: padded row strides and scanline
 * order, the lazily created alpha channel and its Full flag, pixel format conversions with exact
 * expected bytes, resizing, the save/restore state stack, deep assignment, choosing an accepted
 * format, placement by memory threshold, allocation failure and change notification. Pixels are
 * written straight into ScanLine memory through SetRGB and read back through GetPixelRGB or raw
 * bytes, so each test fixes both the memory layout and the accessor results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/global_settings.h"
#include "image/tiebitmap.h"

namespace quodra {
namespace {

// Writes one 24-bit pixel with blue at byte 0 and red at byte 2, bypassing every TIEBitmap setter,
// so nothing updates Full or fires OnChange.
void SetRGB(TIEBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
  uint8_t* p = b.ScanLine(y) + x * 3;
  p[0] = bl, p[1] = g, p[2] = r;
}

TEST(TIEBitmap, RowLayout) {
  struct Case {
    int w;
    TIEPixelFormat pf;
    int64_t rowLen;
  } cases[] = {{1, ie1g, 4},     {33, ie1g, 8},     {3, ie24RGB, 12}, {1, ie8g, 4},
               {5, ie16g, 12},   {2, ieRGB48, 12},  {3, ie32RGB, 12}, {7, ie8p, 8}};
  for (const auto& c : cases) {
    TIEBitmap b(c.w, 2, c.pf);
    EXPECT_EQ(b.RowLen(), c.rowLen) << IEPixelFormatName(c.pf) << " width " << c.w;
    EXPECT_EQ(b.BitCount(), IEBitsPerPixel(c.pf));
  }
}

TEST(TIEBitmap, OriginZeroStoresRowsBottomUp) {
  TIEBitmap b(4, 3, ie8g);
  // With the default Origin of 0, row 0 sits highest in memory, two strides above row 2.
  EXPECT_EQ(b.ScanLine(0), b.ScanLine(2) + 2 * b.RowLen());
  TIEBitmap t;
  // Origin has to be set before Allocate for rows to run top-down.
  t.Origin = 1;
  t.Allocate(4, 3, ie8g);
  EXPECT_EQ(t.ScanLine(2), t.ScanLine(0) + 2 * t.RowLen());
}

TEST(TIEBitmap, AlphaChannelLifecycle) {
  TIEBitmap b(4, 4, ie24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  // Reading alpha where none exists returns 255 and creates the channel, as the next assertion
  // checks.
  EXPECT_EQ(b.GetAlpha(1, 1), 255);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_TRUE(b.AlphaChannel()->Full);
  b.SetAlpha(1, 1, 255);
  EXPECT_TRUE(b.AlphaChannel()->Full);
  b.SetAlpha(1, 1, 254);
  EXPECT_FALSE(b.AlphaChannel()->Full);
  EXPECT_EQ(b.AlphaChannel()->GetAlphaChannel(), nullptr) << "an alpha channel has no alpha";
  // Only a size change is shown to drop alpha; the width goes from 4 to 5 here.
  b.Allocate(5, 4, ie24RGB);
  EXPECT_FALSE(b.HasAlphaChannel()) << "reallocation with another size drops alpha";
}

TEST(TIEBitmap, DropAlphaMergesWithFloorDivision) {
  TIEBitmap b(3, 1, ie24RGB);
  SetRGB(b, 0, 0, 255, 255, 255);
  SetRGB(b, 1, 0, 0, 0, 0);
  SetRGB(b, 2, 0, 200, 100, 0);
  b.SetAlpha(0, 0, 255);
  // Black pixel with alpha 128 over a black background stays black, since both sides are 0.
  b.SetAlpha(1, 0, 128);
  // Alpha 0 leaves the background colour 0x000000.
  b.SetAlpha(2, 0, 0);
  b.DropAlphaChannel(true, 0x000000);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{254, 254, 254})) << "255 over 0 at alpha 255 gives 254";
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{0, 0, 0}));

  // Negative differences round toward minus infinity: 0 over 255 at alpha 1 gives 254.
  TIEBitmap c(1, 1, ie24RGB);
  SetRGB(c, 0, 0, 0, 0, 0);
  c.SetAlpha(0, 0, 1);
  c.DropAlphaChannel(true, 0xFFFFFF);
  EXPECT_EQ(c.GetPixelRGB(0, 0), (TRGB{254, 254, 254}));
}

TEST(TIEBitmap, ConversionTable) {
  TIEBitmap b(4, 1, ie24RGB);
  SetRGB(b, 0, 0, 255, 255, 255);
  SetRGB(b, 1, 0, 255, 0, 0);
  SetRGB(b, 2, 0, 0, 255, 0);
  SetRGB(b, 3, 0, 0, 0, 255);

  TIEBitmap g;
  g.Assign(b);
  g.SetPixelFormat(ie8g);
  const uint8_t* p = g.ScanLine(0);
  EXPECT_EQ(p[0], 255);
  // Single colour channels map to grey 53, 181 and 20 for red, green and blue, while white stays
  // 255.
  EXPECT_EQ(p[1], 53);
  EXPECT_EQ(p[2], 181);
  EXPECT_EQ(p[3], 20);

  TIEBitmap w;
  w.Assign(b);
  w.SetPixelFormat(ie16g);
  // 16-bit grey is read little-endian: low byte first.
  auto word = [&](int x) { return int(w.ScanLine(0)[x * 2] | (w.ScanLine(0)[x * 2 + 1] << 8)); };
  // Integer arithmetic truncates: 54484 * 255 = 13893420, divided by 1000 gives 13893, whose high
  // byte (>> 8) is 54, so this path gives red one more than the 53 of the direct 8-bit conversion.
  EXPECT_EQ(word(1), 54484 * 255 / 1000);
  EXPECT_EQ(word(3), 19275 * 255 / 1000);
  w.SetPixelFormat(ie8g);
  EXPECT_EQ(w.ScanLine(0)[1], (54484 * 255 / 1000) >> 8) << "16-bit grey to 8-bit keeps the high byte";

  TIEBitmap k;
  k.Assign(b);
  k.SetPixelFormat(ieCMYK);
  const uint8_t* c = k.ScanLine(0);
  // Bytes 4 to 7 belong to pixel 1, the red one.
  EXPECT_EQ(std::vector<uint8_t>(c + 4, c + 8), (std::vector<uint8_t>{255, 0, 0, 255}));
  k.SetPixelFormat(ie24RGB);
  // The red pixel reads back as TRGB{0, 0, 255}, so the aggregate's last field receives the byte
  // SetRGB stores at offset 2.
  EXPECT_EQ(k.GetPixelRGB(1, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(k.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));

  TIEBitmap black(1, 1, ie24RGB);
  SetRGB(black, 0, 0, 0, 0, 0);
  black.SetPixelFormat(ieCMYK);
  // Black goes to CMYK as 255, 255, 255, 0, unlike red, which has 255 in both the first and last
  // byte.
  EXPECT_EQ(std::vector<uint8_t>(black.ScanLine(0), black.ScanLine(0) + 4),
            (std::vector<uint8_t>{255, 255, 255, 0}));

  TIEBitmap wide;
  wide.Assign(b);
  wide.SetPixelFormat(ieRGB48);
  wide.SetPixelFormat(ie24RGB);
  // The trip through 48-bit RGB is expected to be lossless for these 8-bit values.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wide.GetPixelRGB(x, 0), b.GetPixelRGB(x, 0));
}

TEST(TIEBitmap, OneBitConversions) {
  TIEBitmap b(10, 1, ie1g);
  std::memset(b.ScanLine(0), 0, size_t(b.RowLen()));
  // Bits are packed most significant first, so 0x80 in byte 0 is pixel 0.
  b.ScanLine(0)[0] = 0x80;  // first pixel white
  // 0x40 is bit 6 of byte 1, which is pixel 8 + 1 = 9.
  b.ScanLine(0)[1] = 0x40;  // pixel 9 white
  TIEBitmap p;
  p.Assign(b);
  p.SetPixelFormat(ie8p);
  EXPECT_EQ(p.Palette()[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(p.Palette()[1], (TRGB{255, 255, 255}));
  EXPECT_EQ(p.ScanLine(0)[0], 1);
  EXPECT_EQ(p.ScanLine(0)[1], 0);
  EXPECT_EQ(p.ScanLine(0)[9], 1);
  TIEBitmap g;
  g.Assign(b);
  g.SetPixelFormat(ie16g);
  // A white one-bit pixel becomes 0xFFFF in 16-bit grey, and a black one becomes 0.
  EXPECT_EQ(g.ScanLine(0)[0], 0xFF);
  EXPECT_EQ(g.ScanLine(0)[1], 0xFF);
  EXPECT_EQ(g.ScanLine(0)[2], 0);
}

TEST(TIEBitmap, ConversionKeepsAlpha) {
  TIEBitmap b(2, 2, ie24RGB);
  b.Fill(0x336699);
  // Alpha is set to 7 before the format change so the test can check that the value survives it.
  b.SetAlpha(1, 1, 7);
  b.SetPixelFormat(ie8g);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 7);
}

TEST(TIEBitmap, FillSetsFull) {
  TIEBitmap b(3, 2, ie24RGB);
  b.Fill(0xFFFFFF);
  // For 24-bit RGB, Full is set only when the fill colour is white.
  EXPECT_TRUE(b.Full);
  b.Fill(0x0000FF);  // TColor red
  EXPECT_FALSE(b.Full);
  EXPECT_EQ(b.GetPixelRGB(2, 1), (TRGB{0, 0, 255}));
  TIEBitmap m(9, 1, ie1g);
  // For a one-bit bitmap, Fill(1) sets every bit, which reads back as white and sets Full.
  m.Fill(1);
  EXPECT_TRUE(m.Full);
  EXPECT_EQ(m.GetPixelRGB(8, 0), (TRGB{255, 255, 255}));
}

// Pixels written through ScanLine after Fill(255) break the promise; ConfirmFull sees it,
// down to the last pixel, and keeps a promise still held.
TEST(TIEBitmap, ConfirmFullChecksTheAlphaValues) {
  TIEBitmap b(5, 3, ie24RGB);
  // GetAlphaChannel creates the channel on demand, filled with 255, so Full starts true.
  TIEBitmap* a = b.GetAlphaChannel();
  ASSERT_TRUE(a->Full);
  EXPECT_TRUE(a->ConfirmFull());
  a->ScanLine(2)[4] = 254;
  EXPECT_TRUE(a->Full);
  EXPECT_FALSE(a->ConfirmFull());
  EXPECT_FALSE(a->Full);
  a->ScanLine(2)[4] = 255;
  EXPECT_FALSE(a->ConfirmFull()) << "a broken promise is not made again by looking";
}

TEST(TIEBitmap, SetWidthAndHeightKeepTopLeft) {
  TIEBitmap b(3, 3, ie8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b.ScanLine(y)[x] = uint8_t(y * 3 + x);
  // Alpha is set at x = 2, a column that SetWidth(2) then removes, yet the channel must survive
  // the resize.
  b.SetAlpha(2, 0, 9);
  b.SetWidth(2);
  b.SetHeight(5);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.ScanLine(y)[x], y * 3 + x);
  ASSERT_TRUE(b.HasAlphaChannel());
  // The alpha channel follows the bitmap's new height.
  EXPECT_EQ(b.AlphaChannel()->Height(), 5);
}

TEST(TIEBitmap, PushAndPopState) {
  TIEBitmap b(2, 1, ie24RGB);
  b.Fill(0x112233);
  b.PopState();  // empty stack: nothing happens
  EXPECT_EQ(b.GetPixelRGB(0, 0), TColorToTRGB(0x112233));
  b.PushState();
  b.SetAlpha(0, 0, 3);
  b.SetPixelFormat(ie8g);
  // PopState restores the pixel format and the absence of alpha and pixel data, and removes the
  // saved entry.
  b.PopState();
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetPixelRGB(1, 0), TColorToTRGB(0x112233));
  EXPECT_EQ(b.SavedStateCount(), 0u);
}

TEST(TIEBitmap, AssignCopiesEverything) {
  TIEBitmap src(5, 3, ie8p);
  src.Palette()[7] = TRGB{1, 2, 3};
  src.Fill(7);
  src.SetAlpha(4, 2, 100);
  TIEBitmap dst(1, 1, ie24RGB);
  // Gives dst an alpha channel so that the later Assign from a bitmap without one can be seen to
  // remove it.
  dst.GetAlphaChannel();
  dst.Assign(src);
  EXPECT_EQ(dst.Width(), 5);
  EXPECT_EQ(dst.PixelFormat(), ie8p);
  // The palette is copied along with the pixels, so index 7 still resolves to {1, 2, 3}.
  EXPECT_EQ(dst.GetPixelRGB(4, 2), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.GetAlpha(4, 2), 100);
  TIEBitmap plain(2, 2, ie24RGB);
  dst.Assign(plain);
  EXPECT_FALSE(dst.HasAlphaChannel());
  TIEBitmap empty;
  dst.Assign(empty);
  EXPECT_TRUE(dst.IsEmpty());
}

TEST(TIEBitmap, ConvertToAllowedFollowsPreferenceList) {
  struct Case {
    TIEPixelFormat from;
    TIEPixelFormatSet accepted;
    TIEPixelFormat expected;
  } cases[] = {
      {ie1g, {ie24RGB, ie16g}, ie16g},
      {ie8p, {ie8g, ie24RGB}, ie24RGB},
      {ie24RGB, {ie8g, ie8p}, ie8p},
      {ie32RGB, {ie1g, ie16g}, ie16g},  // none of the list: highest value accepted
      {ie24RGB, {ie24RGB}, ie24RGB},
  };
  for (const auto& c : cases) {
    TIEBitmap b(4, 2, c.from);
    b.Fill(0);
    // With the second argument true, every case must convert to an accepted format and return
    // true.
    EXPECT_TRUE(b.ConvertToAllowed(c.accepted, true));
    EXPECT_EQ(b.PixelFormat(), c.expected) << IEPixelFormatName(c.from);
  }
  TIEBitmap b(4, 2, ie24RGB);
  // With the second argument false and ie24RGB not accepted, the call returns false and leaves the
  // format unchanged.
  EXPECT_FALSE(b.ConvertToAllowed({ie8g}, false));
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
}

TEST(TIEBitmap, TemporaryFilePlacementAboveThreshold) {
  TIEBitmap b;
  b.MemoryThreshold = 1000;
  // 100 × 100 × 3 = 30000 bytes exceeds the threshold of 1000, so Location becomes 1, and pixel
  // access must still work.
  ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
  EXPECT_EQ(b.Location(), 1);
  b.Fill(0x010203);
  EXPECT_EQ(b.GetPixelRGB(99, 99), TColorToTRGB(0x010203));
  TIEBitmap small;
  small.MemoryThreshold = 1 << 20;
  // Rows of 30 bytes pad to 32, and 32 × 10 = 320 bytes is under 1 << 20, so the pixels stay in
  // Location 0.
  ASSERT_TRUE(small.Allocate(10, 10, ie24RGB));
  EXPECT_EQ(small.Location(), 0);
}

TEST(TIEBitmap, ImpossibleSizeFailsCleanly) {
  TIEBitmap b;
  // A failed Allocate leaves the bitmap empty rather than half allocated.
  EXPECT_FALSE(b.Allocate(-1, 5, ie24RGB));
  EXPECT_TRUE(b.IsEmpty());
  // 2^40 × 2^40 pixels cannot be counted in int64_t, and StorageBytes signals that by returning 0.
  EXPECT_EQ(TIEBitmap::StorageBytes(int64_t(1) << 40, int64_t(1) << 40, ieRGB48), 0);
}

TEST(TIEBitmap, ChangeNotification) {
  TIEBitmap b(2, 2, ie8g);
  int calls = 0;
  b.OnChange = [&](TIEBitmap&) { ++calls; };
  b.Fill(3);
  b.SetAlpha(0, 0, 1);
  // Fill and SetAlpha each fire OnChange exactly once.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(b.Modified);
}

}  // namespace
}  // namespace quodra
