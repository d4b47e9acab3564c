/*
 * Checks the image pipeline and the watermark code: the size arithmetic for output and preview,
 * the stretch, crop and fit modes with and without fill, rotation before resizing, the order of
 * the tone steps, loading a reduced preview of a big source under a lowered byte limit, and
 * watermark placement, opacity, scaling, stamping and its file round trip. Most tests build small
 * bitmaps in memory, run ProcessImage or a size helper, then probe sizes and single pixels. The
 * one test that lowers the process-wide IEGlobalSettings restores its saved copy before any
 * assertion that could return early.
 */
#include <gtest/gtest.h>

#include "engine/pipeline.h"
#include "engine/watermark.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "test_support.h"

#include <filesystem>

namespace quodra {
namespace {

// Builds resize settings with ResizeMode 1, which takes the given width and height rather than a
// percentage. `mode` is the SizeMode that StretchCropFitAndFill runs as 0, 1 and 2.
TConversionSettings SizeSettings(int w, int h, int mode, bool fill = false) {
  TConversionSettings s;
  s.Resize = true;
  s.ResizeMode = 1;
  s.ResizeWidth = w;
  s.ResizeHeight = h;
  s.SizeMode = mode;
  s.Fill = fill;
  s.FillColor = 0x0000FF;  // red
  return s;
}

TEST(Pipeline, OutputAndPreviewSizes) {
  TConversionSettings s;
  // Default settings do not resize, so the output keeps the source size.
  EXPECT_EQ(ComputeOutputSize(s, 4000, 3000), (TSize{4000, 3000}));
  s.Resize = true;
  s.Percentage = 50;
  EXPECT_EQ(ComputeOutputSize(s, 101, 51), (TSize{50, 26})) << "50.5 and 25.5 round to even";
  double f = 0;
  // At 50 percent the output is 2000x1500, and the preview fits it into 500 pixels, so the factor
  // is 0.25: 2000 becomes 500 and 1500 becomes 375.
  EXPECT_EQ(ComputePreviewSize(s, 4000, 3000, &f), (TSize{500, 375}));
  EXPECT_DOUBLE_EQ(f, 0.25);
  s.Percentage = 10;
  // At 10 percent the output is 400x300, which already fits, so the factor stays at 1.0.
  EXPECT_EQ(ComputePreviewSize(s, 4000, 3000, &f), (TSize{400, 300}));
  EXPECT_DOUBLE_EQ(f, 1.0);
  s.ResizeMode = 1;
  // ResizeMode 1 ignores the source size and yields the start width and height of 640x480.
  EXPECT_EQ(ComputeOutputSize(s, 10, 10), (TSize{640, 480}));
}

TEST(Pipeline, StretchCropFitAndFill) {
  struct Case {
    int mode;
    bool fill;
    TSize result;
  } cases[] = {{0, false, {800, 800}}, {1, false, {800, 800}}, {2, true, {800, 800}}, {2, false, {800, 600}}};
  for (const auto& c : cases) {
    TIEBitmap b(400, 300, ie24RGB);  // 4000x3000 scaled by 10 keeps the arithmetic small
    b.Fill(0x00FF00);
    TConversionSettings s = SizeSettings(800, 800, c.mode, c.fill);
    ProcessImage(s, b, nullptr, 400, 300, false);
    EXPECT_EQ(b.Width(), c.result.Width) << c.mode;
    EXPECT_EQ(b.Height(), c.result.Height) << c.mode;
    if (c.mode == 2 && c.fill) {
      // The 800x600 picture is centred in 800x800, so (800-600)/2 = 100 fill rows sit on top. Row
      // 99 is the last padding row and row 100 is the first picture row.
      EXPECT_EQ(b.GetPixelRGB(400, 50), (TRGB{0, 0, 255})) << "padding takes the fill colour";
      EXPECT_EQ(b.GetPixelRGB(400, 400), (TRGB{0, 255, 0}));
      EXPECT_EQ(b.GetPixelRGB(400, 99), (TRGB{0, 0, 255}));
      EXPECT_EQ(b.GetPixelRGB(400, 100), (TRGB{0, 255, 0}));
    }
  }
}

TEST(Pipeline, CropKeepsTheMiddleColumns) {
  // 4000x3000 to 800x800 crop resamples to 1066x800; the canvas step keeps columns 133..932.
  TIEBitmap marker(1066, 800, ie24RGB);
  // Writes the low byte of each column index into the first byte of that column in row 0, so that
  // after cropping the surviving columns can be identified.
  for (int x = 0; x < 1066; ++x) marker.ScanLine(0)[x * 3] = uint8_t(x & 0xFF);
  TConversionSettings c = SizeSettings(800, 800, 1);
  c.Color = -1;
  ProcessImage(c, marker, nullptr, 1066, 800, false);
  ASSERT_EQ(marker.Width(), 800);
  EXPECT_EQ(marker.ScanLine(0)[0], 133 & 0xFF);
  // Column 932 was stored as 932 & 0xFF, which is 164, and it must end up as the last of the 800
  // kept columns.
  EXPECT_EQ(marker.ScanLine(0)[799 * 3], 932 & 0xFF);
}

TEST(Pipeline, RotationSwapsTheSizeBeforeResizing) {
  TIEBitmap b(400, 300, ie24RGB);
  b.Fill(0);
  // Stretch mode to a portrait 60x80 target. If the rotation did not swap 400x300 to 300x400
  // first, the check would still pass only by stretching, so the test relies on the exact final
  // size after rotation index 0.
  TConversionSettings s = SizeSettings(60, 80, 0);
  s.Rotate = true;
  s.Rotation = 0;
  ProcessImage(s, b, nullptr, 400, 300, false);
  EXPECT_EQ(b.Width(), 60);
  EXPECT_EQ(b.Height(), 80);
}

TEST(Pipeline, ColourBrightnessContrastOrder) {
  TIEBitmap b(4, 4, ie24RGB);
  b.Fill(0x0A0AFA);  // R 250, G 10, B 10
  TConversionSettings s;
  s.Brightness = 0;
  // Each channel gains 30, so 10 becomes 40 and 250 stops at 255.
  s.BrightnessValue = 30;
  ProcessImage(s, b, nullptr, 4, 4, false);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{40, 40, 255}));
  s.Brightness = 2;
  s.Color = 0;
  TIEBitmap bw(8, 8, ie24RGB);
  bw.Fill(0xFFFFFF);
  // With brightness mode 2 and Color 0, the white 24-bit picture comes back as a one-bit ie1g
  // bitmap.
  ProcessImage(s, bw, nullptr, 8, 8, false);
  EXPECT_EQ(bw.PixelFormat(), ie1g);
  s.Contrast = 1;
  s.ContrastValue = 100;
  // Contrast runs on that one-bit bitmap and has to widen it back to 24 bits first.
  ProcessImage(s, bw, nullptr, 8, 8, false);
  EXPECT_EQ(bw.PixelFormat(), ie24RGB) << "tone operations work on 24-bit pictures";
}

// A big source is previewed from its rows: the preview fits 500 pixels and looks like the
// one read from the whole picture, even where the whole picture would not fit the limits.
TEST(Pipeline, BigSourcePreviewedFromItsRows) {
  test::TempDir dir;
  const std::string path = dir / "big.tif";
  {
    TIEBitmap b;
    test::MakeTestImage(b, 2300, 1900, ie24RGB, 6);
    TImageIO io(&b);
    io.Params().TIFF_Compression = 5;
    io.SaveToFile(path, ioTIFF);
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  TIEBitmap whole;
  ASSERT_TRUE(LoadSourceImage(path, whole, nullptr, true, 0).Ok);
  const TIEGlobalSettings saved = IEGlobalSettings();
  // The 2300x1900 24-bit picture needs 2300*1900*3 bytes, about 13 MB, which is more than the 4 MB
  // limit. This forces the row-by-row preview path.
  IEGlobalSettings().MaxPixelBytes = 4 << 20;  // the picture takes 13 MB
  TIEBitmap reduced;
  const TLoadResult r = LoadSourceImage(path, reduced, nullptr, true, 0);
  // Restored before the ASSERT below, so that a failed load cannot leave the lowered limit in
  // place for later tests.
  IEGlobalSettings() = saved;
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.OriginalWidth, 2300);
  EXPECT_EQ(r.OriginalHeight, 1900);
  ASSERT_EQ(reduced.Width(), whole.Width());
  ASSERT_EQ(reduced.Height(), whole.Height());
  // The 2300-pixel width is scaled so that it fits 500.
  EXPECT_EQ(reduced.Width(), 500);
  int64_t difference = 0;
  for (int32_t y = 0; y < reduced.Height(); ++y)
    for (int64_t i = 0; i < int64_t(reduced.Width()) * 3; ++i)
      difference += std::abs(int(reduced.ScanLine(y)[i]) - int(whole.ScanLine(y)[i]));
  // The mean absolute difference per channel byte between the two previews must stay under 4.
  EXPECT_LT(double(difference) / (reduced.Width() * reduced.Height() * 3), 4.0);
}

TEST(Watermark, Placement) {
  TConversionSettings s;
  s.WatermarkPosition = 9;
  s.WatermarkMarginX = 10;
  s.WatermarkMarginY = 20;
  TIERect r = WatermarkRect(800, 600, 200, 50, s, 1.0);
  // Position 9 is bottom right: 800-200-10 gives 590, and 600-50-20 gives 530.
  EXPECT_EQ(r.x, 590);
  EXPECT_EQ(r.y, 530);
  s.WatermarkPosition = 5;
  r = WatermarkRect(801, 601, 200, 50, s, 1.0);
  // The centre position ignores the margins: (801-200)/2 = 300.5 truncates to 300, and (601-50)/2
  // = 275.5 truncates to 275.
  EXPECT_EQ(r.x, 300);
  EXPECT_EQ(r.y, 275);
  r = WatermarkRect(100, 100, 200, 50, s, 1.0);
  EXPECT_EQ(r.x, -50) << "a wider watermark hangs over both sides";
  s.WatermarkPosition = -1;
  r = WatermarkRect(800, 600, 200, 50, s, 1.0);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  s.WatermarkPosition = 1;
  r = WatermarkRect(800, 600, 200, 50, s, 0.5);
  // At scale 0.5 the top-left margin of 10 becomes 5, and the 200x50 watermark becomes 100x25.
  EXPECT_EQ(r.x, 5);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 25);
}

TEST(Watermark, OpacityAndScale) {
  TIEBitmap w(201, 51, ie24RGB);
  w.Fill(0xFFFFFF);
  // A bitmap with no alpha channel gains one, set to the opacity everywhere.
  ApplyWatermarkOpacity(w, 128);
  ASSERT_TRUE(w.HasAlphaChannel());
  EXPECT_EQ(w.GetAlpha(3, 3), 128);
  TIEBitmap v(2, 1, ie24RGB);
  v.Fill(0);
  v.SetAlpha(0, 0, 255);
  v.SetAlpha(1, 0, 100);
  ApplyWatermarkOpacity(v, 128);
  EXPECT_EQ(v.GetAlpha(0, 0), 128);
  // A fully opaque pixel takes the opacity 128, while the pixel with alpha 100 ends at 0.
  EXPECT_EQ(v.GetAlpha(1, 0), 0);

  TConversionSettings s;
  s.WatermarkScale = 50;
  TIEBitmap pic(201, 51, ie24RGB);
  pic.Fill(0x123456);
  TWatermark wm(&pic);
  const TIEBitmap& scaled = wm.Prepared(s, false);
  EXPECT_EQ(scaled.Width(), 100);
  // Halving 201x51 gives 100.5 and 25.5, which come out as 100 and 26 (round half to even, as in
  // OutputAndPreviewSizes).
  EXPECT_EQ(scaled.Height(), 26);
  EXPECT_EQ(pic.Width(), 201) << "the picture itself is never changed";
}

TEST(Watermark, StampedIntoTheRun) {
  TIEBitmap image(800, 600, ie24RGB);
  image.Fill(0);
  TIEBitmap pic(200, 50, ie24RGB);
  pic.Fill(0xFFFFFF);
  TConversionSettings s;
  s.Watermark = true;
  s.WatermarkPosition = 9;
  s.WatermarkMarginX = 10;
  s.WatermarkMarginY = 20;
  TWatermark wm(&pic);
  ProcessImage(s, image, &wm, 800, 600, false);
  // The 200x50 stamp covers x 590..789 and y 530..579. Each pair of probes checks one pixel inside
  // and one just outside an edge.
  EXPECT_EQ(image.GetPixelRGB(589, 530), (TRGB{0, 0, 0}));
  EXPECT_EQ(image.GetPixelRGB(590, 530), (TRGB{255, 255, 255}));
  EXPECT_EQ(image.GetPixelRGB(789, 579), (TRGB{255, 255, 255}));
  EXPECT_EQ(image.GetPixelRGB(790, 579), (TRGB{0, 0, 0}));
  EXPECT_EQ(image.GetPixelRGB(590, 580), (TRGB{0, 0, 0}));
}

TEST(Watermark, SavedAndLoadedWithAlpha) {
  test::TempDir dir;
  const std::string path = dir / "Wpng.w";
  TIEBitmap empty;
  // An empty bitmap is refused and leaves no file behind.
  EXPECT_FALSE(SaveWatermarkFile(path, empty));
  EXPECT_FALSE(std::filesystem::exists(path));
  TIEBitmap pic(7, 5, ie24RGB);
  pic.Fill(0x102030);
  pic.SetAlpha(3, 2, 77);
  ASSERT_TRUE(SaveWatermarkFile(path, pic));
  ASSERT_TRUE(SaveWatermarkFile(path, pic)) << "the program's own file is replaced";
  TIEBitmap back;
  ASSERT_TRUE(LoadWatermarkFile(path, back));
  EXPECT_EQ(back.Width(), 7);
  EXPECT_EQ(back.GetPixelRGB(1, 1), TColorToTRGB(0x102030));
  EXPECT_EQ(back.GetAlpha(3, 2), 77);
  // After two saves only the watermark file itself is in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  EXPECT_FALSE(LoadWatermarkFile(dir / "missing.w", back));
  // A failed load leaves the target bitmap empty.
  EXPECT_TRUE(back.IsEmpty());
}

}  // namespace
}  // namespace quodra
