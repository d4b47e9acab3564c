/*
 * Tests ReadBmp on hand-built files, on malformed fixtures and on files from other writers. Read
 * wraps a byte vector in a memory stream and reports success, error text and any separate alpha
 * plane. MakeBmp, Put16, Put32 and GreyPalette assemble headers little-endian byte by byte, so
 * each test states exactly which fields a file carries. TIOParams goes in with options such as
 * IsNativePixelFormat and comes back filled with what the header said. One test loads through
 * TImageIO::LoadFromStream instead, to check what happens to an alpha channel already on the
 * bitmap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

// ok is true when the reader did not set aborting. alpha stays null unless ReadBmp hands back a
// separate plane.
struct ReadResult {
  bool ok = false;
  std::string error;
  std::unique_ptr<TIEBitmap> alpha;
};

// The memory stream reads the caller's bytes in place, and they outlive it because it is local. p
// is read for options such as IsNativePixelFormat and then holds what the header gave. The result
// comes from the Io context after the call, not from a return value.
ReadResult Read(const std::vector<uint8_t>& bytes, TIEBitmap& b, TIOParams& p,
                bool ignoreAlpha = false, bool headerOnly = false) {
  TIEMemoryStream s(bytes.data(), bytes.size());
  Io io;
  ReadResult r;
  ReadBmp(s, b, 0, ignoreAlpha, &r.alpha, false, headerOnly, io.ctx, p);
  r.ok = !io.aborting;
  r.error = io.error;
  return r;
}

// Little builders for hand-made files.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Low half, then high half, so 0x11223344 becomes 44 33 22 11.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// File header and 40-byte info header; `extra` (masks, palette) and `pixels` follow.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, int bits, uint32_t compression,
                             const std::vector<uint8_t>& extra, const std::vector<uint8_t>& pixels,
                             uint32_t colours = 0, int32_t ppm = 3780) {
  // A 14-byte file header and a 40-byte info header make 54 bytes, which is why the file size is
  // 54 + extra + pixels and the pixel offset is 54 + extra. For example, 2 x -2 at 32 bits with 16
  // pixel bytes gives size 70 and offset 54. A negative height is stored in two's complement
  // through the uint32_t cast.
  std::vector<uint8_t> f = {'B', 'M'};
  Put32(f, uint32_t(54 + extra.size() + pixels.size()));
  Put32(f, 0);
  Put32(f, uint32_t(54 + extra.size()));
  Put32(f, 40);
  Put32(f, uint32_t(w));
  Put32(f, uint32_t(h));
  Put16(f, 1);
  Put16(f, uint32_t(bits));
  Put32(f, compression);
  Put32(f, uint32_t(pixels.size()));
  // Both axes get the same pixels per metre: the default 3780 reads back as 96 DPI (3780 / 39.37 ≈
  // 96), and 2835 as 72.
  Put32(f, uint32_t(ppm));
  Put32(f, uint32_t(ppm));
  Put32(f, colours);
  Put32(f, 0);
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// n BGRA entries rising evenly from 0 to 255, with all three channels equal. For n = 16, entry 1
// is 17 and entry 15 is 255. n must be at least 2, because of the division by n - 1.
std::vector<uint8_t> GreyPalette(int n) {
  std::vector<uint8_t> p;
  for (int i = 0; i < n; ++i) {
    const uint8_t g = uint8_t(i * 255 / (n - 1));
    p.insert(p.end(), {g, g, g, 0});
  }
  return p;
}

// All alpha bytes are zero, so the reader gives 24-bit RGB and no alpha plane.
TEST(BmpRead, TopDown32BitWithZeroAlphaIsOpaque) {
  // 2 x 2, top-down: first stored row is the top.
  const std::vector<uint8_t> px = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  const auto f = MakeBmp(2, -2, 32, 0, {}, px);
  TIEBitmap b;
  TIOParams p;
  auto r = Read(f, b, p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.alpha, nullptr);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.GetPixelRGB(1, 1), (TRGB{10, 11, 12}));
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 4);
  // 96 comes from MakeBmp's default of 3780 pixels per metre.
  EXPECT_EQ(p.DpiX(), 96);

  // With varied alpha the plane is kept (bottom-up this time); fully opaque is dropped.
  auto withAlpha = px;
  // Sets the alpha of the first stored pixel. The height is now positive (bottom-up), so that
  // pixel is the bottom row, ScanLine(1), at x = 0, while the top row's second pixel takes px[15]
  // = 0.
  withAlpha[3] = 200;
  auto r2 = Read(MakeBmp(2, 2, 32, 0, {}, withAlpha), b, p);
  ASSERT_TRUE(r2.ok);
  ASSERT_NE(r2.alpha, nullptr);
  EXPECT_EQ(r2.alpha->ScanLine(1)[0], 200);
  EXPECT_EQ(r2.alpha->ScanLine(0)[1], 0);
  // ignoreAlpha drops the plane even when alpha varies.
  EXPECT_EQ(Read(MakeBmp(2, 2, 32, 0, {}, withAlpha), b, p, /*ignoreAlpha=*/true).alpha, nullptr);
  // Every alpha becomes 255, so the plane is dropped as fully opaque.
  for (size_t i = 3; i < withAlpha.size(); i += 4) withAlpha[i] = 255;
  EXPECT_EQ(Read(MakeBmp(2, 2, 32, 0, {}, withAlpha), b, p).alpha, nullptr);
}

TEST(BmpRead, CoreHeaderGivesDefaultResolutionAndParams) {
  // OS/2 1.x: 12-byte header, 3-byte palette entries.
  std::vector<uint8_t> f = {'B', 'M'};
  // 14 + 12 + 6 + 4 = 36 bytes: headers, two 3-byte palette entries, and one row padded to 4
  // bytes. The pixel offset is 32.
  Put32(f, 14 + 12 + 6 + 4);
  Put32(f, 0);
  Put32(f, 14 + 12 + 6);
  // Core header size 12, then 16-bit width 3, height 1, planes 1 and bit count 1.
  Put32(f, 12);
  Put16(f, 3);
  Put16(f, 1);
  Put16(f, 1);
  Put16(f, 1);
  f.insert(f.end(), {0, 0, 255, 255, 0, 0});  // red, blue
  // The bits 0, 1, 0 give palette indices 0, 1, 0 for the three pixels; the rest is row padding.
  f.insert(f.end(), {0b01000000, 0, 0, 0});
  TIEBitmap b;
  TIOParams p;
  // Set to 72 beforehand so the test shows the reader overwrites it with 300, since a core header
  // carries no resolution.
  p.SetDpi(72);
  auto r = Read(f, b, p);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.BMP_Version, 2);
  EXPECT_EQ(p.ImageCount, 1);
  EXPECT_EQ(p.ColorMapCount, 2);
  // A coloured two-entry palette keeps its colours.
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{255, 0, 0}));
}

// Palette entry 0 is white and entry 1 is black. Bits 1, 0, 1 therefore give black, white, black,
// read into the ie1g format.
TEST(BmpRead, OneBitWhiteFirstPaletteIsInverted) {
  const std::vector<uint8_t> pal = {255, 255, 255, 0, 0, 0, 0, 0};
  const auto f = MakeBmp(3, 1, 1, 0, pal, {0b10100000, 0, 0, 0});
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(f, b, p).ok);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.SamplesPerPixel, 1);
}

TEST(BmpRead, HeaderOnlyFillsParamsWithoutPixels) {
  // Only 2 pixel bytes stand behind a 640 x 480 RLE8 header. A header-only read must still
  // succeed, leave the bitmap empty and report the height as positive 480 from -480.
  const auto f = MakeBmp(640, -480, 8, 1, GreyPalette(256), {0, 1}, 0, 2835);
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(f, b, p, false, true).ok);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
  EXPECT_EQ(p.OriginalWidth, 640);
  EXPECT_EQ(p.OriginalHeight, 480);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.BMP_Compression, 1);
  // Version 1 for the 40-byte header, against 2 for the core header in the test above.
  EXPECT_EQ(p.BMP_Version, 1);
  EXPECT_EQ(p.ColorMapCount, 256);
}

// RLE escapes: runs, literals with padding, delta, end of line and early end of bitmap.
TEST(BmpRead, RleEscapesDecodeToIndices) {
  // 6 x 4, RLE8. Row 0: run 3 of 5, literal 1 2 3 (padded). Row 1: delta (2, 1) into row 2
  // at x = 2, run 2 of 9. End of bitmap: row 3 stays index 0.
  const std::vector<uint8_t> rle8 = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1};
  // IsNativePixelFormat keeps ie8p palette indices instead of expanded colour, so the decoded
  // indices can be compared directly.
  TIEBitmap b;
  TIOParams p;
  p.IsNativePixelFormat = true;
  auto r = Read(MakeBmp(6, 4, 8, 1, GreyPalette(256), rle8), b, p);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(b.PixelFormat(), ie8p);
  // The file is bottom-up (height 4), so file row r is ScanLine(3 - r): file row 0 is the bottom
  // scan line.
  auto row = [&](int fileRow) {
    const uint8_t* s = b.ScanLine(3 - fileRow);
    return std::vector<uint8_t>(s, s + 6);
  };
  EXPECT_EQ(row(0), (std::vector<uint8_t>{5, 5, 5, 1, 2, 3}));
  EXPECT_EQ(row(1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(2), (std::vector<uint8_t>{0, 0, 9, 9, 0, 0}));
  EXPECT_EQ(row(3), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));

  // RLE4: run of 5 alternating nibbles, end of line, literal of 3 nibbles (2 bytes, even,
  // no pad), run clipped at the width.
  const std::vector<uint8_t> rle4 = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 9, 0x77, 0, 0, 0, 1};
  // Trace: 5, 0x12 gives nibbles 1 2 1 2 1. Then 0, 0 ends the line. 0, 3 starts a 3-nibble
  // literal 3 4 5 held in 0x34 0x50. 9, 0x77 asks for nine 7s, but only x = 3 to 5 remain. 0, 1
  // ends the bitmap.
  TIEBitmap b4;
  TIOParams p4;
  p4.IsNativePixelFormat = true;
  auto r4 = Read(MakeBmp(6, 2, 4, 2, GreyPalette(16), rle4), b4, p4);
  ASSERT_TRUE(r4.ok) << r4.error;
  const uint8_t* bottom = b4.ScanLine(1);
  const uint8_t* top = b4.ScanLine(0);
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 6), (std::vector<uint8_t>{1, 2, 1, 2, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(top, top + 6), (std::vector<uint8_t>{3, 4, 5, 7, 7, 7}));
  // The last entry of GreyPalette(16) is 15 * 255 / 15 = 255.
  EXPECT_EQ(b4.Palette()[15], (TRGB{255, 255, 255}));
}

TEST(BmpRead, SixteenBitMasksAndGreyMarking) {
  // RGB565 bit fields: pure red, green, blue, white.
  std::vector<uint8_t> masks;
  Put32(masks, 0xF800);
  Put32(masks, 0x07E0);
  Put32(masks, 0x001F);
  // Each pixel is a little-endian word: 0x00, 0xF8 is 0xF800, the whole first mask. Scaling shifts
  // left without refilling low bits, so a full 5-bit field 31 reads as 248 (31 * 8) and a full
  // 6-bit field 63 as 252 (63 * 4).
  const std::vector<uint8_t> px = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(MakeBmp(4, 1, 16, 3, masks, px), b, p).ok);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 248}));
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 252, 0}));
  EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{248, 0, 0}));
  EXPECT_EQ(b.GetPixelRGB(3, 0), (TRGB{248, 252, 248}));
  // 5 is reported even though the middle mask is 6 bits wide.
  EXPECT_EQ(p.BitsPerSample, 5);
  EXPECT_EQ(p.SamplesPerPixel, 3);

  // Default 5-5-5 without bit fields.
  ASSERT_TRUE(Read(MakeBmp(1, 1, 16, 0, {}, {0x1F, 0x7C, 0, 0}), b, p).ok);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{248, 0, 248}));

  // All-ones masks mark 16-bit grey: kept as words natively, high byte otherwise.
  std::vector<uint8_t> grey;
  for (int i = 0; i < 3; ++i) Put32(grey, 0xFFFFFFFF);
  // Words 0x1234 and 0xABFF. Expanded, the first keeps its high byte 0x12. Read natively, the
  // second stays whole at byte offset 2.
  const auto f = MakeBmp(2, 1, 16, 3, grey, {0x34, 0x12, 0xFF, 0xAB});
  ASSERT_TRUE(Read(f, b, p).ok);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0x12, 0x12, 0x12}));
  p.IsNativePixelFormat = true;
  ASSERT_TRUE(Read(f, b, p).ok);
  ASSERT_EQ(b.PixelFormat(), ie16g);
  EXPECT_EQ(IEGetLE16(b.ScanLine(0) + 2), 0xABFF);
}

TEST(BmpRead, LoadReplacesAlphaAndSetsFileType) {
  std::vector<uint8_t> px = {1, 2, 3, 10, 4, 5, 6, 255};
  const auto f = MakeBmp(2, 1, 32, 0, {}, px);
  // The bitmap starts 5 x 5 with an alpha value of 7, so the test shows the load replaces both
  // size and alpha.
  TIEBitmap b(5, 5, ie24RGB);
  b.SetAlpha(0, 0, 7);
  TImageIO io(&b);
  io.Params().BMP_HandleTransparency = false;  // the load keeps 32-bit alpha regardless
  TIEMemoryStream s(f.data(), f.size());
  ASSERT_TRUE(io.LoadFromStream(s, ioBMP)) << io.LastError();
  EXPECT_EQ(io.Params().FileType, 5);
  ASSERT_TRUE(b.HasAlphaChannel());
  // Width 2 shows the channel came from the file, not the old 5 x 5 one.
  EXPECT_EQ(b.AlphaChannel()->Width(), 2);
  EXPECT_EQ(b.GetAlpha(0, 0), 10);

  // An opaque file leaves no alpha channel behind, not even the old one.
  px[3] = 255;
  const auto opaque = MakeBmp(2, 1, 32, 0, {}, px);
  TIEMemoryStream s2(opaque.data(), opaque.size());
  ASSERT_TRUE(io.LoadFromStream(s2, ioBMP)) << io.LastError();
  EXPECT_FALSE(b.HasAlphaChannel());
}

// Malformed files of tests/fixtures/bmp (made by make_fixtures.py): each is refused with a
// reason, without crashing and without allocating what the header claims.
TEST(BmpRead, MalformedFixturesFailWithReason) {
  // Each pair is a fixture name and a substring that must appear in the error. find is used, so
  // the rest of the message may vary.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"truncated_rows.bmp", "rows 13 to 40 of 40 are missing"},
      {"huge_dimensions.bmp", "exceeds the limit"},
      {"huge_pixel_count.bmp", "more than the limit"},
      {"offset_beyond_file.bmp", "beyond the end of the file"},
      {"offset_into_header.bmp", "points into the headers"},
      {"rle8_truncated.bmp", "truncated BMP RLE data: rows 2 to 4"},
      {"rle8_bad_literal.bmp", "truncated BMP RLE data: rows 2 to 2"},
      {"rle4_delta_only.bmp", "truncated BMP RLE data: rows 51 to 300"},
      {"bitfields_overlap.bmp", "bit-field masks"},
      {"bitcount_7.bmp", "bit count 7"},
      {"rle8_on_24bit.bmp", "compression 1 (RLE8) for 24-bit"},
      {"jpeg_compressed.bmp", "(JPEG)"},
      {"header_size_8.bmp", "info header size 8"},
      {"header_size_huge.bmp", "info header"},
      {"truncated_palette.bmp", "palette of 256 colours is cut off"},
      {"negative_width.bmp", "negative width"},
      {"zero_width.bmp", "empty image"},
      {"header_only.bmp", "info header is missing"},
      {"not_bmp.bmp", "not a BMP"},
  };
  for (const auto& [name, reason] : cases) {
    const auto bytes = test::ReadFileBytes(test::FixturePath(std::string("bmp/") + name));
    // An empty read would mean the fixture was not found; it is refused here so that it is not
    // counted as a correct refusal.
    ASSERT_FALSE(bytes.empty()) << name;
    TIEBitmap b;
    TIOParams p;
    auto r = Read(bytes, b, p);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.error.find(reason), std::string::npos) << name << ": " << r.error;
  }
}

TEST(BmpRead, GlobalLimitsAreCheckedBeforeAllocating) {
  // 300 x 2 at 24 bits is 900 bytes per row, already a multiple of 4, so 1800 pixel bytes fill it
  // exactly.
  const auto f = MakeBmp(300, 2, 24, 0, {}, std::vector<uint8_t>(1800, 0));
  TIEGlobalSettings saved = IEGlobalSettings();
  IEGlobalSettings().MaxImageWidth = 200;
  TIEBitmap b;
  TIOParams p;
  auto r = Read(f, b, p);
  // Restored before the expectations, so a failure does not leave the limit set for later tests.
  IEGlobalSettings().MaxImageWidth = saved.MaxImageWidth;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("300 x 2 pixels exceeds the limit of 200"), std::string::npos) << r.error;
  EXPECT_TRUE(b.IsEmpty());

  // 300 x 2 x 3 = 1800 bytes against a limit of 1000, so the read must refuse before the bitmap
  // gets storage.
  IEGlobalSettings().MaxPixelBytes = 1000;
  auto r2 = Read(f, b, p);
  IEGlobalSettings().MaxPixelBytes = saved.MaxPixelBytes;
  EXPECT_FALSE(r2.ok);
  EXPECT_TRUE(b.IsEmpty());
}

// Files written by Pillow and ImageMagick decode to the same pixels as an independent
// decoder gives (Pillow, or ImageMagick where Pillow has no support for the layout).
TEST(BmpRead, FilesFromOtherWritersMatchIndependentDecoder) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "tools missing";
  TempDir dir;
  const std::string src = dir / "src.png";
  // 37 x 23 RGBA. Alpha is 255 except where (x + y) % 5 is 0, so alpha cases see both opaque and
  // partly transparent pixels.
  ASSERT_EQ(test::RunPython(
                "from PIL import Image\n"
                "im = Image.new('RGBA', (37, 23))\n"
                "for y in range(23):\n"
                "  for x in range(37):\n"
                "    im.putpixel((x, y), (x * 7 % 256, y * 11 % 256, (x * y) % 256,\n"
                "                         255 if (x + y) % 5 else (x * 20) % 256))\n"
                "im.save('" + src + "')\n"),
            0);
  struct Case {
    const char* name;
    std::string make;    // shell command writing out.bmp from src.png
    bool magickRef;      // reference decoder: ImageMagick instead of Pillow
    int bits;            // significant bits per channel (16-bit files)
    bool alpha;          // compare alpha too
  };
  const std::string pil = "/usr/bin/python3 -c \"from PIL import Image; import sys; ";
  const std::vector<Case> cases = {
      {"pillow rgb", pil + "Image.open('SRC').convert('RGB').save('OUT')\"", false, 8, false},
      {"pillow grey", pil + "Image.open('SRC').convert('L').save('OUT')\"", false, 8, false},
      {"pillow palette", pil + "Image.open('SRC').convert('RGB').quantize(200).save('OUT')\"",
       false, 8, false},
      {"pillow bilevel", pil + "Image.open('SRC').convert('1').save('OUT')\"", false, 8, false},
      {"magick bmp3 24", "convert SRC -alpha off BMP3:OUT", false, 8, false},
      {"magick bmp2 core", "convert SRC -alpha off BMP2:OUT", false, 8, false},
      {"magick bmp2 16 colours", "convert SRC -alpha off -colors 16 -type palette BMP2:OUT",
       false, 8, false},
      {"magick 8-bit", "convert SRC -alpha off -type palette -compress None BMP3:OUT", false, 8,
       false},
      {"magick rle8", "convert SRC -alpha off -type palette -compress RLE BMP3:OUT", false, 8,
       false},
      {"magick v5 rle8", "convert SRC -alpha off -colors 16 -type palette -compress RLE BMP:OUT",
       false, 8, false},
      {"magick 4-bit", "convert SRC -alpha off -colors 16 -type palette BMP3:OUT", false, 8,
       false},
      {"magick two colours", "convert SRC -alpha off -colors 2 -type palette BMP3:OUT", false, 8,
       false},
      {"magick bilevel", "convert SRC -alpha off -type bilevel BMP3:OUT", false, 8, false},
      {"magick rgb565", "convert SRC -alpha off -define bmp:subtype=RGB565 BMP:OUT", false, 5,
       false},
      {"magick rgb555", "convert SRC -alpha off -define bmp:subtype=RGB555 BMP:OUT", false, 5,
       false},
      {"magick argb1555", "convert SRC -define bmp:subtype=ARGB1555 BMP:OUT", false, 5, false},
      {"magick argb4444", "convert SRC -define bmp:subtype=ARGB4444 BMP:OUT", true, 4, false},
      {"magick v5 argb32", "convert SRC BMP:OUT", false, 8, true},
      {"magick bmp3 alpha", "convert SRC -define bmp3:alpha=true BMP3:OUT", true, 8, true},
  };
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not scanned again.
  auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own caseN.bmp, and the ImageMagick reference adds caseN.bmp.raw beside
    // it.
    const std::string out = dir / ("case" + std::to_string(index++) + ".bmp");
    const std::string cmd = replaceAll(replaceAll(c.make, "SRC", src), "OUT", out);
    ASSERT_EQ(test::RunCommand(cmd + " 2>&1"), 0) << cmd;

    DecodedImage ref;
    // identify gives the size, and convert dumps 8-bit RGBA rows that ref.Pixel indexes.
    if (c.magickRef) {
      std::string size;
      ASSERT_EQ(test::RunCommand("identify -format '%w %h' " + out, &size), 0);
      ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &ref.width, &ref.height), 2);
      ASSERT_EQ(test::RunCommand("convert " + out + " -depth 8 rgba:" + out + ".raw"), 0);
      ref.rgba = test::ReadFileBytes(out + ".raw");
    } else {
      std::string error;
      ASSERT_TRUE(test::DecodeWithPillow(out, ref, &error)) << error;
    }

    // Each file is read both expanded and natively, and both must match the same reference.
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "expanded");
      TIEBitmap b;
      TIOParams p;
      p.IsNativePixelFormat = native;
      auto r = Read(test::ReadFileBytes(out), b, p);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(b.Width(), ref.width);
      ASSERT_EQ(b.Height(), ref.height);
      // Only the top bits are compared. For the 5-bit cases drop is 3, so 248 and 255 both compare
      // as 31; for ARGB4444 drop is 4.
      const int drop = 8 - c.bits;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const TRGB got = b.GetPixelRGB(x, y);
          const uint8_t* want = ref.Pixel(x, y);
          ASSERT_EQ(got.r >> drop, want[0] >> drop) << x << "," << y;
          ASSERT_EQ(got.g >> drop, want[1] >> drop) << x << "," << y;
          ASSERT_EQ(got.b >> drop, want[2] >> drop) << x << "," << y;
          if (c.alpha) {
            // With no plane returned, the pixel counts as opaque 255.
            const uint8_t a = r.alpha ? r.alpha->ScanLine(y)[x] : 255;
            ASSERT_EQ(a, want[3]) << x << "," << y;
          }
        }
      if (c.alpha) {
        // The comparison alone could pass with no plane if every wanted alpha were 255, so the
        // plane's presence is checked as well.
        EXPECT_NE(r.alpha, nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace quodra
