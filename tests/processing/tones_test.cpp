#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/timageproc.h"
#include "test_support.h"

namespace quodra {
namespace {

constexpr TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

// One row per entry of `rows`, all of the same width.
void MakeRgb(TIEBitmap& bm, const std::vector<std::vector<TRGB>>& rows) {
  ASSERT_TRUE(bm.Allocate(int(rows[0].size()), int(rows.size()), ie24RGB));
  for (size_t y = 0; y < rows.size(); ++y) std::memcpy(bm.ScanLine(int(y)), rows[y].data(), rows[y].size() * 3);
}

TEST(Tones, BrightnessClampsEachChannel) {
  struct Case {
    int dr, dg, db;
    TRGB in, out;
  };
  for (const Case& c : {Case{30, 30, 30, Rgb(250, 10, 0), Rgb(255, 40, 30)},
                        Case{-30, -30, -30, Rgb(250, 10, 0), Rgb(220, 0, 0)},
                        Case{5, -5, 300, Rgb(1, 2, 3), Rgb(6, 0, 255)}}) {
    TIEBitmap bm;
    MakeRgb(bm, {{c.in, c.in}});
    TImageProc(&bm).AddToChannels(c.dr, c.dg, c.db);
    EXPECT_EQ(bm.GetPixelRGB(0, 0), c.out) << c.dr << " " << c.dg << " " << c.db;
    EXPECT_EQ(bm.GetPixelRGB(1, 0), c.out);
  }
}

// A 1-bit picture comes back as 24 bits; the alpha channel is left alone.
TEST(Tones, OneBitPictureBecomesRgbAndAlphaStays) {
  TIEBitmap bm;
  ASSERT_TRUE(bm.Allocate(9, 2, ie1g));
  bm.ScanLine(0)[0] = 0x80, bm.ScanLine(0)[1] = 0;  // first pixel white
  bm.ScanLine(1)[0] = 0, bm.ScanLine(1)[1] = 0;
  bm.SetAlpha(3, 1, 77);
  TImageProc(&bm).AddToChannels(40, 40, 40);
  ASSERT_EQ(bm.PixelFormat(), ie24RGB);
  EXPECT_EQ(bm.GetPixelRGB(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(bm.GetPixelRGB(8, 1), Rgb(40, 40, 40));
  EXPECT_EQ(bm.GetAlpha(3, 1), 77);
  EXPECT_EQ(bm.GetAlpha(4, 1), 255);
}

TEST(Tones, ContrastByTable) {
  struct Case {
    const char* name;
    double amount;
    std::vector<std::vector<TRGB>> in, out;
  };
  const TRGB g9 = Rgb(9, 9, 9), g11 = Rgb(11, 11, 11), g10 = Rgb(10, 10, 10);
  const std::vector<Case> cases = {
      // Mean 10, k 0.5: 9.5 and 10.5 both round to the even 10.
      {"halves to even", -25, {{g9, g11}}, {{g10, g10}}},
      // k 11: (9 - 10) * 11 + 10 = -1 clamps to 0, 11 gives 21.
      {"k 11", 100, {{g9, g11}}, {{Rgb(0, 0, 0), Rgb(21, 21, 21)}}},
      // Row means 0 (of 0, 1) and 1 (of 1, 2) average to 0, not to the exact mean 1.
      {"integer mean per row", -100,
       {{Rgb(0, 0, 0), Rgb(1, 1, 1)}, {Rgb(1, 1, 1), Rgb(2, 2, 2)}},
       {{Rgb(0, 0, 0), Rgb(0, 0, 0)}, {Rgb(0, 0, 0), Rgb(0, 0, 0)}}},
      // Channels have their own means: red 100, green 20, blue 0.
      {"per channel", -100, {{Rgb(50, 0, 0), Rgb(150, 40, 0)}}, {{Rgb(100, 20, 0), Rgb(100, 20, 0)}}},
      {"zero", 0, {{Rgb(3, 200, 17), Rgb(250, 1, 99)}}, {{Rgb(3, 200, 17), Rgb(250, 1, 99)}}},
      {"single colour", 60, {{Rgb(3, 200, 17), Rgb(3, 200, 17)}}, {{Rgb(3, 200, 17), Rgb(3, 200, 17)}}},
      {"single colour down", -64, {{Rgb(3, 200, 17)}}, {{Rgb(3, 200, 17)}}},
  };
  for (const Case& c : cases) {
    TIEBitmap bm;
    MakeRgb(bm, c.in);
    TImageProc(&bm).Contrast(c.amount);
    for (size_t y = 0; y < c.out.size(); ++y)
      for (size_t x = 0; x < c.out[y].size(); ++x)
        EXPECT_EQ(bm.GetPixelRGB(int(x), int(y)), c.out[y][x]) << c.name << " at " << x << "," << y;
  }
}

TEST(Tones, ContrastZeroLeavesAPhotoAlone) {
  TIEBitmap bm, before;
  test::MakeTestImage(before, 50, 30);
  bm.Assign(before);
  TImageProc(&bm).Contrast(0);
  for (int y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(bm.ScanLine(y), before.ScanLine(y), 150), 0);
}

// Once per row, dividing by Height - 0.5; and one change notification at the end.
TEST(Tones, ProgressPerRowAndOneNotification) {
  for (int op = 0; op < 2; ++op) {
    TIEBitmap bm;
    test::MakeTestImage(bm, 5, 4);
    int notifications = 0;
    bm.OnChange = [&](TIEBitmap&) { ++notifications; };
    std::vector<int> seen;
    TImageProc proc(&bm);
    proc.OnProgress = [&](int p) { seen.push_back(p); };
    if (op == 0)
      proc.AddToChannels(1, 2, 3);
    else
      proc.Contrast(10);
    EXPECT_EQ(seen, (std::vector<int>{28, 57, 85, 114})) << op;
    EXPECT_EQ(notifications, 1) << op;
  }
}

}  // namespace
}  // namespace quodra
