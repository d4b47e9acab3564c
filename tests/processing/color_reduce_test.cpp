/*
 * Checks the black-and-white, grey and colour-reduction paths of TImageProc and the free
 * conversion functions, against hand-worked values and against each other. Most tests build a
 * small 24-bit picture, run one conversion, then read the result bit by bit from 1-bit rows (Bit)
 * or as a set of packed colours (Colours). Several tests send one input down two routes and
 * require identical pixels: ReduceColors against ConvertToBlackWhite or IEConvertToBWThreshold,
 * and ReduceColors against a TIEQuantizer built directly. The last tests cover the format rules:
 * AutoConvertFormat off, no bitmap or an empty one, and which formats ConvertToRGB24 changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "image/bw_conversion.h"
#include "image/global_settings.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "processing/timageproc.h"
#include "test_support.h"

namespace quodra {
namespace {

// TRGB keeps its fields in blue, green, red order, so this lets tests write colours as red, green,
// blue while the bytes still match the rows' layout.
constexpr TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

// Each pixel is copied as the 3 raw bytes of a TRGB, which relies on TRGB having the same byte
// order as a 24-bit row.
void FillRgb(TIEBitmap& bm, int w, int h, TRGB c) {
  ASSERT_TRUE(bm.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(bm.ScanLine(y) + x * 3, &c, 3);
}

// Reads pixel x of a 1-bit row, most significant bit first: x = 9 is bit 6 of byte 1. In these
// tests 1 means white, since level 255 gives all ones.
bool Bit(const TIEBitmap& bm, int x, int y) { return (bm.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

// Packs every pixel into a TColor and keeps the distinct ones, so the set's size is the number of
// colours in the picture.
std::set<uint32_t> Colours(const TIEBitmap& bm) {
  std::set<uint32_t> out;
  for (int y = 0; y < bm.Height(); ++y)
    for (int x = 0; x < bm.Width(); ++x) out.insert(TRGBToTColor(bm.GetPixelRGB(x, y)));
  return out;
}

// 64 entries giving 64 distinct values means no value repeats. The three fixed positions are the
// ones the near-white test below depends on.
TEST(ColorReduce, DitherMatrixIsAPermutationOf0To63) {
  std::set<int> seen;
  for (const auto& row : kIEDitherMatrix)
    for (uint8_t v : row) seen.insert(v);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kIEDitherMatrix[3][4], 62);
  EXPECT_EQ(kIEDitherMatrix[7][0], 63);
  EXPECT_EQ(kIEDitherMatrix[2][7], 38);
}

// Level 250 (and 251 without the forced white) gives v = 62: only the matrix entries 62 and
// 63, at (x mod 8, y mod 8) = (3, 4) and (7, 0), stay black.
TEST(ColorReduce, OrderedDitherNearWhite) {
  struct Case {
    int level;
    bool forceWhite;
    bool allWhite;
  };
  // 255 and 251 with forced white must come out all white. 250 with forced white, and 251 without
  // it, must leave the two matrix positions black. 19 x 17 is not a multiple of 8, so the 8 x 8
  // tile also wraps in the partial tiles at the right and bottom.
  for (const Case& c : {Case{255, true, true}, Case{251, true, true}, Case{250, true, false},
                        Case{251, false, false}}) {
    TIEBitmap bm;
    FillRgb(bm, 19, 17, Rgb(c.level, c.level, c.level));
    IEConvertToBWOrdered(bm, c.forceWhite);
    ASSERT_EQ(bm.PixelFormat(), ie1g);
    ASSERT_EQ(bm.Width(), 19);
    ASSERT_EQ(bm.Height(), 17);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 19; ++x) {
        // The two positions repeat every 8 pixels in each direction, which is why the check uses x
        // mod 8 and y mod 8.
        const bool black = !c.allWhite && ((x % 8 == 3 && y % 8 == 4) || (x % 8 == 7 && y % 8 == 0));
        ASSERT_EQ(Bit(bm, x, y), !black) << c.level << " at " << x << "," << y;
      }
  }
}

// ConvertToBlackWhite through TImageProc must give the same bits as IEConvertToBWOrdered with
// forced white on an untouched copy. It must also fire OnChange at least once, report progress
// once per row and keep the alpha channel.
TEST(ColorReduce, ConvertToBlackWhiteReportsRowsAndNotifies) {
  TIEBitmap bm;
  test::MakeTestImage(bm, 30, 16);
  bm.GetAlphaChannel()->Fill(100);
  TIEBitmap reference;
  reference.Assign(bm);
  IEConvertToBWOrdered(reference, true);

  int changes = 0;
  bm.OnChange = [&](TIEBitmap&) { ++changes; };
  TImageProc proc(&bm);
  std::vector<int> progress;
  proc.OnProgress = [&](int p) { progress.push_back(p); };
  proc.ConvertToBlackWhite();
  ASSERT_EQ(bm.PixelFormat(), ie1g);
  EXPECT_GE(changes, 1);
  ASSERT_EQ(progress.size(), 16u);
  // For 16 rows the progress for row r is int((r + 1) * 100 / 16.5). Row 0 gives int(6.06) = 6 and
  // the last row gives int(96.97) = 96, so this run never reports 100.
  for (int row = 0; row < 16; ++row) EXPECT_EQ(progress[size_t(row)], int((row + 1) * 100 / 16.5));
  EXPECT_EQ(progress.back(), 96);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(Bit(bm, x, y), Bit(reference, x, y));
  ASSERT_TRUE(bm.HasAlphaChannel());
  // The alpha value of 100 filled before the conversion must survive the change to 1-bit.
  EXPECT_EQ(bm.GetAlpha(5, 5), 100);
}

TEST(ColorReduce, ThresholdAtTheIntegerMean) {
  // Row means (0 + 255 + 127 + 127) div 4 = 127 and 127: threshold 127, so the 127 pixels
  // are white, which a floating-point mean of 127.25 would make black.
  TIEBitmap bm;
  ASSERT_TRUE(bm.Allocate(4, 2, ie24RGB));
  const int levels[4] = {0, 255, 127, 127};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) std::memset(bm.ScanLine(y) + x * 3, levels[x], 3);
  TIEBitmap viaReduce;
  viaReduce.Assign(bm);

  IEConvertToBWThreshold(bm);
  ASSERT_EQ(bm.PixelFormat(), ie1g);
  for (int y = 0; y < 2; ++y) {
    EXPECT_FALSE(Bit(bm, 0, y));
    EXPECT_TRUE(Bit(bm, 1, y));
    EXPECT_TRUE(Bit(bm, 2, y));
    EXPECT_TRUE(Bit(bm, 3, y));
  }

  // Means are per row first: row means 2 div 3 = 0 and 5 div 3 = 1 give 0, where the mean
  // of all pixels would give 7 div 6 = 1; so a pixel of level 0 is white.
  TIEBitmap uneven;
  ASSERT_TRUE(uneven.Allocate(3, 2, ie24RGB));
  const int rows[2][3] = {{1, 1, 0}, {2, 2, 1}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memset(uneven.ScanLine(y) + x * 3, rows[y][x], 3);
  IEConvertToBWThreshold(uneven);
  EXPECT_TRUE(Bit(uneven, 2, 0));

  // ReduceColors below 3 colours with a dither mode: the same threshold.
  TImageProc proc(&viaReduce);
  proc.ReduceColors(2, 1);
  ASSERT_EQ(viaReduce.PixelFormat(), ie1g);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Bit(viaReduce, x, 1), Bit(bm, x, 1));
}

// With dither mode 0 and fewer than 3 colours, ReduceColors must give exactly the bits that
// ConvertToBlackWhite gives for the same picture.
TEST(ColorReduce, ReduceBelowThreeWithoutDitherModeIsTheOrderedDither) {
  TIEBitmap a, b;
  test::MakeTestImage(a, 21, 13);
  b.Assign(a);
  TImageProc(&a).ReduceColors(2, 0);
  TImageProc(&b).ConvertToBlackWhite();
  ASSERT_EQ(a.PixelFormat(), ie1g);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(Bit(a, x, y), Bit(b, x, y));
}

// Pure red, green and blue give 53, 181 and 20, which add up to 254, while white stays 255. The
// picture stays 24-bit, with all three channels equal.
TEST(ColorReduce, ConvertToGrayUsesTheLuminanceWeights) {
  TIEBitmap bm;
  ASSERT_TRUE(bm.Allocate(4, 1, ie24RGB));
  const TRGB in[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
  std::memcpy(bm.ScanLine(0), in, sizeof(in));
  TImageProc(&bm).ConvertToGray();
  ASSERT_EQ(bm.PixelFormat(), ie24RGB);
  const int expected[4] = {53, 181, 20, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(bm.GetPixelRGB(x, 0), Rgb(expected[x], expected[x], expected[x]));
}

// x mod 10 gives only 10 distinct colours, fewer than the 16 asked for, so every byte must stay as
// it was. 60 bytes is one whole row of 20 pixels.
TEST(ColorReduce, FewColoursStayUnchanged) {
  TIEBitmap bm, before;
  ASSERT_TRUE(bm.Allocate(20, 10, ie24RGB));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const TRGB c = Rgb(x % 10 * 25, 255 - x % 10 * 20, 7 * (x % 10));
      std::memcpy(bm.ScanLine(y) + x * 3, &c, 3);
    }
  before.Assign(bm);
  TImageProc(&bm).ReduceColors(16, 0);
  ASSERT_EQ(bm.PixelFormat(), ie24RGB);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(std::memcmp(bm.ScanLine(y), before.ScanLine(y), 60), 0);
}

// Each grey level x must map to x & 0xF0, its upper four bits: 37 becomes 32 and 255 becomes 240.
// Only row 1 is checked because both rows hold the same ramp.
TEST(ColorReduce, GreyRampTakesSixteenLevels) {
  TIEBitmap bm;
  ASSERT_TRUE(bm.Allocate(256, 2, ie24RGB));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x) std::memset(bm.ScanLine(y) + x * 3, x, 3);
  TImageProc(&bm).ReduceColors(16, 0);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(bm.GetPixelRGB(x, 1), Rgb(x & 0xF0, x & 0xF0, x & 0xF0)) << x;
}

// For each n the result must have no more than n colours and more than n / 4.
TEST(ColorReduce, ReducedPictureHasAtMostNColours) {
  for (int n : {16, 64, 256}) {
    TIEBitmap bm;
    test::MakeTestImage(bm, 120, 90, ie24RGB, uint32_t(n));
    TImageProc(&bm).ReduceColors(n, 0);
    ASSERT_EQ(bm.PixelFormat(), ie24RGB);
    const std::set<uint32_t> colours = Colours(bm);
    EXPECT_LE(colours.size(), size_t(n));
    EXPECT_GT(colours.size(), size_t(n / 4));
    if (n < 128) {
      // Box splitting: channels are cell means shifted back up, so at most 248.
      for (uint32_t c : colours) {
        const TRGB t = TColorToTRGB(c);
        EXPECT_TRUE(t.r <= 248 && t.g <= 248 && t.b <= 248 && t.r % 8 == 0 && t.g % 8 == 0 && t.b % 8 == 0);
      }
    }
  }
}

// A quantizer built on an unchanged copy with 128 palette entries must reproduce ReduceColors(128,
// 0) exactly. Every pixel becomes pal[q.Index(original pixel)], so the palette and the index
// lookup must come out the same on both runs.
TEST(ColorReduce, ReduceMapsEveryPixelThroughTheQuantizer) {
  TIEBitmap bm, source;
  test::MakeTestImage(bm, 70, 50);
  source.Assign(bm);
  std::vector<TRGB> pal(128);
  TIEQuantizer q(source, pal.data(), 128);
  TImageProc(&bm).ReduceColors(128, 0);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) ASSERT_EQ(bm.GetPixelRGB(x, y), pal[size_t(q.Index(source.GetPixelRGB(x, y)))]);
}

TEST(ColorReduce, FormatsAndLimits) {
  // Above 1024 colours nothing changes.
  TIEBitmap bm, before;
  test::MakeTestImage(bm, 40, 30);
  before.Assign(bm);
  TImageProc(&bm).ReduceColors(1025, 0);
  EXPECT_EQ(Colours(bm), Colours(before));

  // A one-bit picture is made 24-bit first; as a grey picture it then takes the grey ramp,
  // on which white falls to 240.
  TIEBitmap bw(10, 3, ie1g);
  bw.Fill(0);
  bw.ScanLine(1)[0] = 0xA0;
  TImageProc(&bw).ReduceColors(16, 0);
  ASSERT_EQ(bw.PixelFormat(), ie24RGB);
  EXPECT_EQ(bw.GetPixelRGB(0, 1), Rgb(240, 240, 240));
  EXPECT_EQ(bw.GetPixelRGB(1, 1), Rgb(0, 0, 0));

  // Without auto-conversion a picture in another format is left alone.
  TIEBitmap grey(5, 5, ie8g);
  grey.Fill(90);
  TImageProc proc(&grey);
  proc.AutoConvertFormat = false;
  proc.ConvertToGray();
  proc.ReduceColors(16, 0);
  proc.ConvertToBlackWhite();
  EXPECT_EQ(grey.PixelFormat(), ie8g);
  EXPECT_EQ(grey.ScanLine(2)[2], 90);

  // Nothing attached, or an empty picture: no effect, no crash.
  TImageProc none;
  none.ReduceColors(16, 0);
  none.ConvertToBlackWhite();
  TIEBitmap empty;
  TImageProc(&empty).ReduceColors(16, 0);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ColorReduce, ConvertToRGB24OnlyChangesOneBitPictures) {
  TIEBitmap bw(9, 2, ie1g);
  bw.Fill(0);
  bw.ScanLine(0)[0] = 0x81;  // pixels 0 and 7 of the top row
  bw.ScanLine(1)[1] = 0x80;  // pixel 8 of the second row
  TImageProc(&bw).ConvertToRGB24();
  ASSERT_EQ(bw.PixelFormat(), ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool white = (y == 0 && (x == 0 || x == 7)) || (y == 1 && x == 8);
      EXPECT_EQ(bw.GetPixelRGB(x, y), white ? Rgb(255, 255, 255) : Rgb(0, 0, 0)) << x << "," << y;
    }

  // An 8-bit palette picture must keep its format and its pixel indices.
  TIEBitmap pal(4, 4, ie8p);
  pal.Palette()[3] = Rgb(1, 2, 3);
  pal.Fill(3);
  TImageProc(&pal).ConvertToRGB24();
  EXPECT_EQ(pal.PixelFormat(), ie8p);
  EXPECT_EQ(pal.ScanLine(1)[1], 3);

  // A 24-bit picture stays 24-bit, and having more than two colours shows it was not reduced to
  // black and white.
  TIEBitmap rgb;
  test::MakeTestImage(rgb, 8, 8);
  TImageProc(&rgb).ConvertToRGB24();
  EXPECT_EQ(rgb.PixelFormat(), ie24RGB);
  EXPECT_GT(Colours(rgb).size(), 2u);
}

}  // namespace
}  // namespace quodra
