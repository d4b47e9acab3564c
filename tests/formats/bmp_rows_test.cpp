// The BMP row forms against the whole-picture reader and writer: the same rows and params
// for every uncompressed layout, bottom-up and top-down; the same bytes, padding included,
// for every layout and header the writer accepts; refusals for RLE and alpha; failures
// with the whole read's reasons.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/registry.h"
#include "formats/row_form_checks.h"
#include "formats/row_io.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Little-endian: the low byte goes first, so 0x1234 appends 0x34, 0x12. Bits above 16 are dropped
// by the casts.
void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
// Two 16-bit halves, low first, make the whole value little-endian: 0x00FF0000 appends 00 00 FF
// 00.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// One synthetic file. Each field goes straight into the 40-byte info header, the masks and palette
// follow it, and MakeBmp derives everything else.
struct BmpFile {
  const char* name = "";
  int32_t width = 1, height = 1;  // a negative height stores the rows top-down
  int bits = 24;
  uint32_t compression = 0;
  std::vector<uint32_t> masks = {};  // after the 40-byte header
  int colours = 0;                   // palette entries
  bool greyPalette = false;
};

// A Windows 3 file whose pixel bytes vary along rows and columns, every row padded.
std::vector<uint8_t> MakeBmp(const BmpFile& b) {
  // The row count is the absolute height, because the sign only chooses the row order.
  const int32_t h = b.height < 0 ? -b.height : b.height;
  // Rows round up to a multiple of 32 bits: width 333 at 24 bits is (7992 + 31) / 32 * 4 = 1000
  // bytes, one byte more than the 999 pixel bytes.
  const size_t rowSize = size_t(b.width * b.bits + 31) / 32 * 4;
  std::vector<uint8_t> extra;
  for (uint32_t m : b.masks) Put32(extra, m);
  for (int i = 0; i < b.colours; ++i) {
    // Spreads the entries over 0 to 255, e.g. 16 colours step by 17. The max keeps a one-entry
    // palette from dividing by zero.
    const uint8_t g = uint8_t(i * 255 / std::max(b.colours - 1, 1));
    if (b.greyPalette)
      extra.insert(extra.end(), {g, g, g, 0});
    else
      extra.insert(extra.end(), {uint8_t(i * 37), g, uint8_t(255 - g), 0});
  }
  std::vector<uint8_t> pixels(rowSize * size_t(h));
  for (size_t r = 0; r < size_t(h); ++r)
    for (size_t i = 0; i < rowSize; ++i) pixels[r * rowSize + i] = uint8_t(i * 7 + r * 13 + (i * r) % 11);
  std::vector<uint8_t> f = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; both the total size and the pixel
  // offset count the masks and palette.
  Put32(f, uint32_t(54 + extra.size() + pixels.size()));
  Put32(f, 0);
  Put32(f, uint32_t(54 + extra.size()));
  Put32(f, 40);
  Put32(f, uint32_t(b.width));
  // A negative height is stored in two's complement, which marks the rows as top-down.
  Put32(f, uint32_t(b.height));
  Put16(f, 1);
  Put16(f, uint32_t(b.bits));
  Put32(f, b.compression);
  Put32(f, uint32_t(pixels.size()));
  // Horizontal then vertical resolution in pixels per metre, different on each axis, so a swap
  // would show in the params comparison.
  Put32(f, 2835);
  Put32(f, 3780);
  Put32(f, uint32_t(b.colours));
  Put32(f, 0);
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Passed to the shared row-versus-whole check as its comparator: the general params plus the two
// BMP header fields.
void ExpectSameBmpParams(const TIOParams& row, const TIOParams& whole, const std::string& what) {
  test::ExpectSameGeneralParams(row, whole, what);
  EXPECT_EQ(row.BMP_Version, whole.BMP_Version) << what;
  EXPECT_EQ(row.BMP_Compression, whole.BMP_Compression) << what;
}

TEST(BmpRows, ReadsTheWholeReadsRowsAndParams) {
  const std::vector<BmpFile> files = {
      {.name = "24-bit", .width = 333, .height = 70},
      {.name = "24-bit top-down", .width = 7, .height = -65},
      {.name = "32-bit without an alpha mask",
       .width = 9,
       .height = 11,
       .bits = 32,
       .compression = 3,
       .masks = {0xFF0000, 0xFF00, 0xFF}},
      {.name = "16-bit 555", .width = 1, .height = 66, .bits = 16},
      {.name = "16-bit 565",
       .width = 33,
       .height = -10,
       .bits = 16,
       .compression = 3,
       .masks = {0xF800, 0x07E0, 0x001F}},
      {.name = "16-bit grey",
       .width = 21,
       .height = 9,
       .bits = 16,
       .compression = 3,
       .masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {.name = "8-bit", .width = 333, .height = 17, .bits = 8, .colours = 256},
      {.name = "8-bit short palette", .width = 13, .height = -7, .bits = 8, .colours = 40},
      {.name = "4-bit", .width = 7, .height = 67, .bits = 4, .colours = 16},
      {.name = "1-bit black and white", .width = 333, .height = 12, .bits = 1, .colours = 2, .greyPalette = true},
      {.name = "1-bit two colours", .width = 7, .height = -5, .bits = 1, .colours = 2},
  };
  std::vector<test::Source> sources;
  for (const BmpFile& file : files) sources.push_back({file.name, MakeBmp(file)});
  // Each source is read whole and in rows, and the rows and params must match.
  test::ExpectRowsOfTheWholeRead(ioBMP, sources, ExpectSameBmpParams);
}

TEST(BmpRows, RefusesCompressedDataAndAlpha) {
  // Width 4 at 8 bits makes two 4-byte rows, so cutting 8 bytes removes exactly the pixels. The 8
  // coded bytes that replace them keep the header's sizes right.
  std::vector<uint8_t> rle = MakeBmp({.width = 4, .height = 2, .bits = 8, .compression = 1, .colours = 2});
  rle.resize(rle.size() - 8);  // the pixels, coded: two runs and the ends of line and bitmap
  rle.insert(rle.end(), {4, 1, 0, 0, 4, 0, 0, 1});
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> files = {
      {rle, "compressed BMP data"},
      {MakeBmp({.width = 5, .height = 3, .bits = 32}), "alpha channel"},
      {MakeBmp({.width = 5, .height = 3, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}),
       "alpha channel"},
  };
  for (const auto& [bytes, why] : files) {
    test::RowRead rows;
    test::ReadInBands(bytes, ioBMP, false, 1, false, rows);
    // A refusal is not an error: there is no reader, nothing aborts, and the reason comes back in
    // rows.why.
    EXPECT_FALSE(rows.reader);
    EXPECT_FALSE(rows.io.aborting) << rows.io.error;
    EXPECT_EQ(rows.why, why);
  }
}

TEST(BmpRows, LimitsAndDamageFailAsTheWholeReadFails) {
  // 50 pixels at 24 bits make 152-byte rows (1231 / 32 * 4), which sets the cut points below.
  const std::vector<uint8_t> bytes = MakeBmp({.width = 50, .height = 40});
  test::ExpectSizeLimitsOnly(ioBMP, bytes);
  // A file cut in the middle of its rows fails when they are read, whichever end of the
  // picture they come from.
  test::ExpectFailuresOfTheWholeRead(
      ioBMP, {{"no signature", test::With(bytes, 0, 'X'), true},
              {"bottom-up, cut", test::Cut(bytes, bytes.size() - 20 * 152), false},
              {"top-down, cut", test::Cut(MakeBmp({.width = 50, .height = -40}), 54 + 20 * 152 + 3), false}});
}

// The test picture in `pf`; for ie8p with the palette of its colours or of its grey form.
void MakePicture(TIEBitmap& b, int w, int h, TIEPixelFormat pf, bool greyPalette) {
  // For a grey palette the picture is drawn in ie8g first, so converting to ie8p gives palette
  // entries that are all greys.
  test::MakeTestImage(b, w, h, pf == ie8p && greyPalette ? ie8g : pf);
  if (pf == ie8p) b.SetPixelFormat(ie8p);
}

TEST(BmpRows, WritesTheWholeWritersBytesOrRefuses) {
  struct Picture {
    TIEPixelFormat pf;
    bool greyPalette;
  };
  // 8 pictures, 3 widths, 4 depths, 3 versions and 2 compressions give 576 combinations. At least
  // 151 must be accepted, so a writer that refuses nearly everything cannot pass.
  const std::vector<Picture> pictures = {{ie24RGB, false}, {ie8g, false}, {ie1g, false}, {ie16g, false},
                                         {ieRGB48, false}, {ie8p, true},  {ie8p, false}, {ieCMYK, false}};
  struct Depth {
    int bits, samples;
  };
  int accepted = 0;
  for (const Picture& pic : pictures)
    for (const int width : {1, 7, 333}) {
      TIEBitmap b;
      MakePicture(b, width, 13, pic.pf, pic.greyPalette);
      for (const Depth d : {Depth{1, 1}, Depth{4, 1}, Depth{8, 1}, Depth{8, 3}})
        for (const int version : {1, 2, 3})
          for (const int compression : {0, 1}) {
            const std::string what = std::to_string(pic.pf) + (pic.greyPalette ? " grey" : "") + " width " +
                                     std::to_string(width) + " " + std::to_string(d.bits) + "/" +
                                     std::to_string(d.samples) + " version " + std::to_string(version) +
                                     " compression " + std::to_string(compression);
            TIOParams params;
            params.BitsPerSample = d.bits;
            params.SamplesPerPixel = d.samples;
            params.BMP_Version = uint8_t(version);
            params.BMP_Compression = uint8_t(compression);
            params.SetDpi(200);
            std::string why;
            if (!RowWriterAccepts(ioBMP, test::LayoutOf(b), params, &why)) {
              EXPECT_FALSE(why.empty()) << what;
              continue;
            }
            ++accepted;
            // Separate copies for each write, because writing fills in params such as ColorMap,
            // and the two colour maps are compared afterwards.
            TIOParams wholeParams = params;
            const std::vector<uint8_t> whole = test::WriteToBytes(BmpWriteFunction, b, wholeParams);
            // Band 64 exceeds the height of 13, so the whole picture goes in one call.
            for (const int band : {1, 3, 64}) {
              TIOParams rowParams = params;
              std::string error;
              EXPECT_TRUE(test::WriteInBands(ioBMP, b, rowParams, band, &error) == whole)
                  << what << ", band " << band << ": " << error;
              EXPECT_TRUE(rowParams.ColorMap == wholeParams.ColorMap) << what;
            }
          }
    }
  EXPECT_GT(accepted, 150);
}

TEST(BmpRows, WriterAcceptsTheColourChoicesThatAreRowLocal) {
  struct Choice {
    TIEPixelFormat pf;
    int bits, samples, compression;
    // Otherwise the text must appear in the refusal reason.
    const char* why;  // empty: accepted
  };
  const std::vector<Choice> choices = {
      {ie24RGB, 8, 3, 0, ""},
      {ie8g, 8, 1, 0, ""},
      {ie1g, 1, 1, 0, ""},
      {ie8p, 8, 1, 0, ""},
      {ie8g, 4, 1, 0, ""},
      {ie24RGB, 8, 3, 1, ""},  // RLE applies to palettes only
      {ie8p, 8, 1, 1, "RLE"},
      {ie24RGB, 8, 1, 0, "palette is chosen"},
      {ie8p, 4, 1, 0, "palette is chosen"},
      {ie24RGB, 1, 1, 0, "black and white"},
  };
  for (const Choice& c : choices) {
    TIEBitmap b;
    MakePicture(b, 5, 4, c.pf, false);
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.BMP_Compression = uint8_t(c.compression);
    std::string why;
    // An empty why string means acceptance is expected.
    EXPECT_EQ(RowWriterAccepts(ioBMP, test::LayoutOf(b), params, &why), *c.why == 0) << c.pf << " " << why;
    // find("") returns 0, so this only constrains the refused cases.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(BmpRows, WriterFailsAsTheWholeWriterDoesAndCountsItsRows) {
  TIEBitmap wide;
  ASSERT_TRUE(wide.Allocate(70000, 1, ie1g));
  TIOParams core;
  core.BMP_Version = 2;
  core.BitsPerSample = 1;
  core.SamplesPerPixel = 1;
  std::string error;
  // Acceptance does not check the width against the 16-bit core header; the failure comes during
  // the write, with the whole writer's message.
  EXPECT_TRUE(RowWriterAccepts(ioBMP, test::LayoutOf(wide), core, &error));
  EXPECT_TRUE(test::WriteInBands(ioBMP, wide, core, 1, &error).empty());
  EXPECT_NE(error.find("OS/2 1.x header"), std::string::npos) << error;

  // The rows' places are known from the first: one too many fails as it comes.
  const std::vector<uint8_t> rows(3 * 12, 0x80);
  TIOParams p;
  TIEMemoryStream s;
  test::Io io;
  // A 4x3 24-bit layout has 12-byte rows. The first call writes rows 1 and 2, and the second would
  // make 4 of 3, so it fails.
  std::unique_ptr<TRowWriter> w = BeginRowWriter(ioBMP, s, TRowLayout{4, 3, ie24RGB, {}}, p, io.ctx);
  ASSERT_TRUE(w) << io.error;
  EXPECT_TRUE(w->WriteRows(rows.data(), 12, 2));
  EXPECT_FALSE(w->WriteRows(rows.data(), 12, 2));
  EXPECT_EQ(io.error, "BMP rows given beyond the end of the picture");
}

}  // namespace
}  // namespace quodra
