/*
 * Tests the TGA writer at three levels. TgaPackRow's run-length packets are checked against
 * hand-built rows, and the bytes of the header, image ID, colour map, extension area and footer
 * are checked at fixed offsets. Written files are then decoded by Pillow and ImageMagick and
 * compared pixel by pixel, and a file saved and loaded through TImageIO keeps its alpha. Every
 * test builds its own bitmap and params, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "formats/stream.h"
#include "formats/tga/tga.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

// Runs TgaWriteFunction through the shared helper and hands back the whole file as bytes, so tests
// can index header and trailer offsets directly.
std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params) {
  return test::WriteToBytes(TgaWriteFunction, bitmap, params);
}

using test::Depth;

// Writes straight into the scanline as an array of TRGB, so it only fits bitmaps whose rows are
// packed TRGB, such as the 24-bit ones built in this file.
void SetRgb(TIEBitmap& b, int x, int y, TRGB c) { reinterpret_cast<TRGB*>(b.ScanLine(y))[x] = c; }

void MakeFewColours(TIEBitmap& b, int w, int h, int colours) {
  test::MakeFewColours(b, w, h, colours, 5, 140);
}

// Fills the alpha channel with (x*37 + y*11) % 256, so neighbouring pixels differ and a swapped or
// shifted channel shows: x=1,y=1 gives 48, x=7,y=0 gives 259 % 256 = 3.
void AddAlpha(TIEBitmap& b) {
  TIEBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a->ScanLine(y)[x] = uint8_t((x * 37 + y * 11) % 256);
}

using test::DecodeWithMagick;

// The alpha channel is passed for comparison only when withAlpha is set; otherwise only colour is
// compared.
void ExpectPixels(const TIEBitmap& b, const DecodedImage& d, const std::string& what, bool withAlpha) {
  test::ExpectSamePixels(b, d, what, withAlpha ? b.AlphaChannel() : nullptr);
}

// A packet header byte with the high bit set is a run of (low 7 bits + 1) copies of one pixel:
// 0xFF is 128 copies, 0x81 is 2. Without the high bit it is a raw packet of (byte + 1) literal
// pixels: 0x00 is one, 0x7F is 128.
TEST(TgaPackRow, RunsAndRawPackets) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    int bpp;
    std::vector<uint8_t> expected;
  };
  // Rows of alternating 0,1 pixels never contain two equal neighbours, so they can only be coded
  // as raw packets; 128 and 129 pixels probe the packet size limit.
  std::vector<uint8_t> alternating128, alternating129, expected128 = {0x7F}, expected129 = {0x7E};
  for (int i = 0; i < 129; ++i) {
    if (i < 128) alternating128.push_back(uint8_t(i & 1));
    alternating129.push_back(uint8_t(i & 1));
  }
  expected128.insert(expected128.end(), alternating128.begin(), alternating128.end());
  // 129 pixels split into a raw packet of 127 (header 0x7E) and a final raw packet of 2 (header
  // 0x01), holding pixels 127 and 128, which are 1 and 0.
  expected129.insert(expected129.end(), alternating129.begin(), alternating129.begin() + 127);
  expected129.insert(expected129.end(), {0x01, 1, 0});
  const Case cases[] = {
      {"130 equal pixels: 128 and 2", std::vector<uint8_t>(130, 9), 1, {0xFF, 9, 0x81, 9}},
      {"a raw packet stops before a pair", {1, 2, 3, 3}, 1, {0x01, 1, 2, 0x81, 3}},
      {"one pixel", {5}, 1, {0x00, 5}},
      {"the last pixel joins the raw packet", {1, 2}, 1, {0x01, 1, 2}},
      {"a single pixel after a run", {4, 4, 4, 7}, 1, {0x82, 4, 0x00, 7}},
      {"three-byte pixels compare whole", {1, 2, 3, 1, 2, 3, 1, 2, 4}, 3, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
      {"128 raw pixels only at the row's end", alternating128, 1, expected128},
      {"otherwise raw packets hold 127", alternating129, 1, expected129},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    // The pixel count is the byte count divided by bpp: the 9-byte case with bpp 3 packs 3 pixels,
    // and a pixel only joins a run when all its bytes match.
    TgaPackRow(c.row.data(), int(c.row.size()) / c.bpp, c.bpp, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// With alpha present the 8-bit, 3-sample request comes out as 32-bit uncompressed true colour. The
// expected size is 18 header + 1 ID byte + 5*3*4 = 60 pixel bytes + 495 extension + 26 footer =
// 600.
TEST(TgaWrite, TrueColourWithAlphaIs32BitRawWithExtensionAndFooter) {
  TIEBitmap b;
  test::MakeTestImage(b, 5, 3);
  AddAlpha(b);
  TIOParams p = Depth(8, 3);
  p.TGA_Author = std::string(50, 'a');  // cut to 40
  p.TGA_JobName = "job";
  p.TGA_Date = TIEDateTime{2024, 2, 29, 13, 14, 15};
  p.TGA_KeyColor = TRGB{3, 2, 1};
  p.TGA_XPos = 7;
  p.TGA_YPos = 0x1234;
  const std::vector<uint8_t> f = Write(b, p);
  const size_t pixels = 5 * 3 * 4;
  ASSERT_EQ(f.size(), 18 + 1 + pixels + 495 + 26);
  // Byte 0 is the ID length (1), byte 2 is type 2 (uncompressed true colour), bytes 8-11 are the x
  // and y origins 7 and 0x1234 little-endian, then width 5, height 3, 32 bits per pixel, and
  // descriptor 0x28, which is 0x20 for a top-left origin plus 8 alpha bits.
  const uint8_t header[] = {1, 0, 2, 0, 0, 0, 0, 0, 7, 0, 0x34, 0x12, 5, 0, 3, 0, 32, 0x28};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 18), std::vector<uint8_t>(header, header + 18));
  EXPECT_EQ(f[18], 0);  // the empty image ID's closing 0
  // The params after writing report the file as uncompressed.
  EXPECT_FALSE(p.TGA_Compressed);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Rows are stored top first, 4 bytes per pixel in B,G,R,A order: pixel x=2,y=1 starts at 19
      // + 7*4 = 47.
      const uint8_t* px = &f[19 + size_t(y * 5 + x) * 4];
      const TRGB c = b.GetPixelRGB(x, y);
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4),
                (std::vector<uint8_t>{c.b, c.g, c.r, b.AlphaChannel()->ScanLine(y)[x]}));
    }
  // The extension area follows the pixels at 19 + 60 = 79. It starts with its own size 495, and
  // the author field at offset 2 holds the name cut to 40 characters.
  const size_t ext = 19 + pixels;
  const uint8_t* e = &f[ext];
  EXPECT_EQ(IEGetLE16(e), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2)), std::string(40, 'a'));
  // The date stamp is six little-endian 16-bit values at offset 367, in the order month, day,
  // year, hour, minute, second.
  const uint16_t stamp[] = {2, 29, 2024, 13, 14, 15};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(IEGetLE16(e + 367 + 2 * i), stamp[i]) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 379)), "job");
  // Offset 470 holds the key colour; {3,2,1} must come out as bytes 0,1,2,3. Offsets 474-481 hold
  // pixel aspect and gamma as numerator/denominator pairs over 10000.
  EXPECT_EQ(std::vector<uint8_t>(e + 470, e + 474), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(IEGetLE16(e + 474), 10000);  // aspect 1.0
  EXPECT_EQ(IEGetLE16(e + 476), 10000);
  EXPECT_EQ(IEGetLE16(e + 478), 22000);  // gamma 2.2
  EXPECT_EQ(IEGetLE16(e + 480), 10000);
  for (int i = 482; i < 495; ++i) EXPECT_EQ(e[i], 0) << i;
  // The footer holds the extension offset (79), a zero developer-directory offset and the 18-byte
  // signature including its dot and closing NUL.
  const uint8_t* footer = &f[ext + 495];
  EXPECT_EQ(IEGetLE32(footer), ext);
  EXPECT_EQ(IEGetLE32(footer + 4), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(footer + 8), 18), std::string("TRUEVISION-XFILE.\0", 18));
}

// Each depth is written with the 4-byte image ID "pic\0". Types 9, 10 and 11 are run-length coded
// colour-mapped, true colour and grey; type 3 is uncompressed black and white.
TEST(TgaWrite, HeadersOfTheOtherDepths) {
  TIEBitmap colour;
  MakeFewColours(colour, 9, 4, 200);
  TIEBitmap bw;
  test::MakeTestImage(bw, 9, 4, ie1g);
  struct Case {
    const char* name;
    TIEBitmap* picture;
    int bits, samples;
    bool grey;
    // Header bytes 1, 2, 5-6 (map length), 7 (map entry size), 16, 17; data size before
    // the extension area (0: run-length coded, not checked).
    uint8_t mapType, type;
    uint16_t mapLength;
    uint8_t entrySize, depth, descriptor;
    size_t rawBytes;
  };
  // Only the black-and-white case has an exact data size: 9 pixels at 1 bit round up to 2 bytes
  // per row, times 4 rows, gives 8 bytes. The coded cases vary with the coder, so their size is
  // left unchecked.
  const Case cases[] = {
      {"true colour", &colour, 8, 3, false, 0, 10, 0, 0, 24, 0x20, 0},
      {"256 colours", &colour, 8, 1, false, 1, 9, 256, 24, 8, 0x20, 0},
      {"grey levels", &colour, 8, 1, true, 0, 11, 256, 24, 8, 0x20, 0},
      {"16 colours", &colour, 4, 1, false, 1, 9, 16, 24, 8, 0x20, 0},
      {"black and white", &bw, 1, 1, false, 0, 3, 0, 0, 1, 0x20, 4 * 2},
      {"32 colours", &colour, 5, 1, false, 1, 9, 32, 24, 8, 0x20, 0},
      {"128 colours", &colour, 7, 1, false, 1, 9, 128, 24, 8, 0x20, 0},
  };
  for (const Case& c : cases) {
    TIOParams p = Depth(c.bits, c.samples);
    p.TGA_GrayLevel = c.grey;
    p.TGA_ImageName = "pic";
    const std::vector<uint8_t> f = Write(*c.picture, p);
    // The file must be larger than header, ID, extension and footer together, so some image data
    // must be present.
    ASSERT_GT(f.size(), 18u + 4 + 495 + 26) << c.name;
    EXPECT_EQ(f[0], 4) << c.name;
    EXPECT_EQ(std::string(f.begin() + 18, f.begin() + 22), std::string("pic\0", 4)) << c.name;
    EXPECT_EQ(f[1], c.mapType) << c.name;
    EXPECT_EQ(f[2], c.type) << c.name;
    EXPECT_EQ(IEGetLE16(&f[5]), c.mapLength) << c.name;
    EXPECT_EQ(f[7], c.entrySize) << c.name;
    EXPECT_EQ(f[16], c.depth) << c.name;
    EXPECT_EQ(f[17], c.descriptor) << c.name;
    if (c.rawBytes) {
      EXPECT_EQ(f.size(), 18 + 4 + c.rawBytes + 495 + 26) << c.name;
    }
    // The colour map starts right after the 4-byte ID at offset 22. Its first entry is stored
    // B,G,R and must match ColorMap[0] as written back into the params.
    if (c.mapType == 1) {
      ASSERT_EQ(p.ColorMapCount, int(c.mapLength)) << c.name;
      const TRGB first = p.ColorMap[0];
      EXPECT_EQ(std::vector<uint8_t>(f.begin() + 22, f.begin() + 25), (std::vector<uint8_t>{first.b, first.g, first.r}));
    }
  }
}

// A 300-character name keeps 254 characters plus a closing 0, which fills the 255 bytes an ID
// length byte can count.
TEST(TgaWrite, LongImageIdIsCut) {
  TIEBitmap b(2, 2, ie24RGB);
  TIOParams p = Depth(8, 3);
  p.TGA_ImageName = std::string(300, 'x');
  const std::vector<uint8_t> f = Write(b, p);
  EXPECT_EQ(f[0], 255);
  EXPECT_EQ(f[18 + 254], 0);
}

// Each colour choice decoded by Pillow and by ImageMagick (which has no 1-bit TGA).
TEST(TgaWrite, EveryColourChoiceDecodesIndependently) {
  // Both decoders are needed because every choice except black and white is checked by both.
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  struct Choice {
    const char* name;
    int bits, samples;
    int colours;  // 0: grey levels, -1: black and white
    bool grey, alpha, compress;
    const char* pillowMode;
  };
  // The 6-bit choice uses only 50 colours, so the palette is not full.
  const Choice choices[] = {
      {"black and white", 1, 1, -1, false, false, true, "1"},
      {"grey", 8, 1, 0, true, false, true, "L"},
      {"grey raw", 8, 1, 0, true, false, false, "L"},
      {"16 colours", 4, 1, 16, false, false, true, "P"},
      {"32 colours", 5, 1, 32, false, false, true, "P"},
      {"64 colours", 6, 1, 50, false, false, true, "P"},
      {"128 colours", 7, 1, 128, false, false, true, "P"},
      {"256 colours", 8, 1, 256, false, false, true, "P"},
      {"256 colours raw", 8, 1, 256, false, false, false, "P"},
      {"true colour", 8, 3, 5000, false, false, true, "RGB"},
      {"true colour raw", 8, 3, 5000, false, false, false, "RGB"},
      {"true colour with alpha", 8, 3, 5000, false, true, true, "RGBA"},
  };
  TempDir dir;
  for (const Choice& c : choices) {
    TIEBitmap b;
    // colours selects the picture: -1 a 1-bit test image, 0 a grey ramp, above 256 a full-colour
    // image, otherwise a picture with that many colours.
    if (c.colours == -1) {
      test::MakeTestImage(b, 150, 21, ie1g);
    } else if (c.colours == 0) {
      b.Allocate(150, 21, ie24RGB);
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 150; ++x) {
          const uint8_t v = uint8_t(x < 60 ? 90 : (x * 7 + y * 3) % 256);  // long runs too
          SetRgb(b, x, y, TRGB{v, v, v});
        }
    } else if (c.colours > 256) {
      test::MakeTestImage(b, 150, 21);
      for (int x = 10; x < 140; ++x) SetRgb(b, x, 5, TRGB{1, 2, 3});  // a run longer than a packet
    } else {
      MakeFewColours(b, 150, 21, c.colours);
    }
    if (c.alpha) AddAlpha(b);
    TIOParams p = Depth(c.bits, c.samples);
    p.TGA_GrayLevel = c.grey;
    p.TGA_Compressed = c.compress;
    const std::string path = dir / "out.tga";
    // Every choice overwrites the same out.tga, which is then decoded before the next choice runs.
    test::WriteFileBytes(path, Write(b, p));
    if (c.pillowMode) {
      DecodedImage d;
      std::string error;
      ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << c.name << ": " << error;
      EXPECT_EQ(d.mode, c.pillowMode) << c.name;
      ExpectPixels(b, d, std::string(c.name) + " (Pillow)", c.alpha);
    }
    if (c.colours == -1) continue;
    DecodedImage m;
    ASSERT_TRUE(DecodeWithMagick(path, m)) << c.name;
    ExpectPixels(b, m, std::string(c.name) + " (ImageMagick)", c.alpha);
  }
}

// Saving through TImageIO picks TGA for the .tga name, and reading back must give 4 samples per
// pixel with colour and alpha unchanged.
TEST(TgaWrite, SavedThroughTheRegistryKeepsAlpha) {
  TempDir dir;
  TIEBitmap b;
  test::MakeTestImage(b, 20, 10);
  AddAlpha(b);
  TImageIO io(&b);
  const std::string path = dir / "a.tga";
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioTGA);
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(reader.Params().SamplesPerPixel, 4);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y));
      ASSERT_EQ(back.AlphaChannel()->ScanLine(y)[x], b.AlphaChannel()->ScanLine(y)[x]);
    }
}

}  // namespace
}  // namespace quodra
