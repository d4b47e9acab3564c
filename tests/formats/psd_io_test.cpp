/*
 * Tests the PSD/PSB writer by reading its output at fixed offsets, and tests the reader on files
 * from this writer, from ImageMagick and on damaged copies. Write serialises a bitmap to memory.
 * Be16 and Be32 read big-endian fields from the result. Find locates the resource, layer and image
 * sections from the length fields before them, and ResourceIds walks the resource blocks between
 * them. Pillow or ImageMagick decode the same files independently, and their pixels are compared
 * per channel within one unit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/psd/psd.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::Io;
using test::TempDir;

// Reads a big-endian 16-bit value at byte p; each byte is promoted to int before shifting, so the
// high byte keeps its bits.
uint32_t Be16(const std::vector<uint8_t>& d, size_t p) { return uint32_t(d[p] << 8 | d[p + 1]); }
// Big-endian 32-bit value built from two 16-bit halves, high half first.
uint32_t Be32(const std::vector<uint8_t>& d, size_t p) { return Be16(d, p) << 16 | Be16(d, p + 2); }

// The file name is passed because the writer chooses PSB over PSD by it, as the PSB test shows. A
// failed write is reported without stopping the test, and whatever bytes were written are still
// returned.
std::vector<uint8_t> Write(TIEBitmap& bitmap, const std::string& name = "out.psd", int dpi = 300) {
  TIEMemoryStream stream;
  TIOParams params;
  params.FileName = name;
  params.SetDpi(dpi);
  Io io;
  PsdWriteFunction(stream, bitmap, params, io.ctx);
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

using test::DecodeWithMagick;

// Offsets of the sections of a written file.
struct Sections {
  size_t resources = 0, resourcesEnd = 0, layers = 0, image = 0;
};
// Walks the length-prefixed sections that follow the 26-byte header: the colour mode data length
// sits at 26, the resource length follows the mode data, and the resources begin after that
// length. The layer section is assumed empty, so the image data starts right after its length
// field, which is 4 bytes in PSD and 8 in PSB. For an RGB file with no mode data, the resource
// length is at 30 and the resources start at 34.
Sections Find(const std::vector<uint8_t>& d, bool psb = false) {
  Sections s;
  const size_t mode = 26;
  s.resources = mode + 4 + Be32(d, mode) + 4;
  s.resourcesEnd = s.resources + Be32(d, s.resources - 4);
  s.layers = s.resourcesEnd;
  s.image = s.layers + (psb ? 8 : 4);
  return s;
}

// Each block is "8BIM", a 2-byte id, a name expected as two zero bytes, a 4-byte length, and data
// padded to an even size. A block with 13 bytes of data therefore advances p by 12 + 13 + 1 = 26.
// The loop stops once fewer than the 12 header bytes remain.
std::vector<uint32_t> ResourceIds(const std::vector<uint8_t>& d, const Sections& s) {
  std::vector<uint32_t> ids;
  size_t p = s.resources;
  while (p + 12 <= s.resourcesEnd) {
    EXPECT_EQ(0u, p % 2) << "resource block on an odd offset";
    EXPECT_EQ("8BIM", std::string(d.begin() + long(p), d.begin() + long(p) + 4));
    ids.push_back(Be16(d, p + 4));
    EXPECT_EQ(0u, Be16(d, p + 6)) << "empty name";
    const uint32_t len = Be32(d, p + 8);
    p += 12 + len + (len & 1);
  }
  return ids;
}

TEST(PsdWrite, RgbLayoutResourcesAndRowTable) {
  TIEBitmap b(2, 1, ie24RGB);
  uint8_t* row = b.ScanLine(0);
  const uint8_t px[6] = {10, 20, 30, 40, 50, 60};  // blue, green, red twice
  std::copy(px, px + 6, row);
  // Written at 72 dpi, so the resolution resource below can be checked against 72 << 16.
  const std::vector<uint8_t> d = Write(b, "x.psd", 72);
  ASSERT_GE(d.size(), 40u);
  EXPECT_EQ("8BPS", std::string(d.begin(), d.begin() + 4));
  // Header fields: version at 4, channel count at 12, height at 14, width at 18, bits per channel
  // at 22, colour mode at 24, and at 26 the colour mode data length, which is empty for RGB.
  EXPECT_EQ(1u, Be16(d, 4));
  EXPECT_EQ(3u, Be16(d, 12));
  EXPECT_EQ(1u, Be32(d, 14));
  EXPECT_EQ(2u, Be32(d, 18));
  EXPECT_EQ(8u, Be16(d, 22));
  EXPECT_EQ(3u, Be16(d, 24));
  EXPECT_EQ(0u, Be32(d, 26));
  const Sections s = Find(d);
  EXPECT_EQ(0u, (s.resourcesEnd - s.resources) % 2);
  EXPECT_EQ((std::vector<uint32_t>{1005, 1057}), ResourceIds(d, s));
  // 1005: 72 dpi as 16.16 fixed point, units 1.
  EXPECT_EQ(16u, Be32(d, s.resources + 8));
  // The block data starts at resources + 12: horizontal resolution, its unit at +16, then a 2-byte
  // width unit, then the vertical resolution at +20, 16 bytes in all.
  EXPECT_EQ(72u << 16, Be32(d, s.resources + 12));
  EXPECT_EQ(1u, Be16(d, s.resources + 16));
  EXPECT_EQ(72u << 16, Be32(d, s.resources + 20));
  // 1057: version 1, merged data on, the writer's name in UTF-16.
  const size_t v = s.resources + 12 + 16;
  // v is where the second block starts, after the first block's 12-byte header and 16 bytes of
  // data. Its data begins at v + 12, with the flag byte at v + 16 and the name length in UTF-16
  // units at v + 17.
  EXPECT_EQ(1u, Be32(d, v + 12));
  EXPECT_EQ(1, d[v + 16]);
  EXPECT_EQ(14u, Be32(d, v + 17));
  EXPECT_EQ(uint32_t('Q'), Be16(d, v + 21));
  // The layer section is written as nothing but its zero length.
  EXPECT_EQ(0u, Be32(d, s.layers));
  // Compression 1 is PackBits run-length coding; a table of byte counts per row and channel
  // follows it.
  EXPECT_EQ(1u, Be16(d, s.image));
  // Three channels of one row: red, green, blue, each a 2-byte literal (count 1, 2 bytes).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(3u, Be16(d, s.image + 2 + c * 2)) << c;
  // Rows start after the 2-byte compression field and the three 2-byte counts. In PackBits a
  // header n below 128 copies the next n + 1 bytes, so header 1 carries a channel's two pixels.
  // The planes come red first, so red's 30 and 60 lead even though the scanline stores blue first.
  const size_t rows = s.image + 2 + 6;
  EXPECT_EQ((std::vector<uint8_t>{1, 30, 60, 1, 20, 50, 1, 10, 40}),
            std::vector<uint8_t>(d.begin() + long(rows), d.end()));
}

TEST(PsdWrite, IndexedPaletteIsPlanarWithTransparencyIndex) {
  TIEBitmap b(4, 2, ie8p);
  // Judging by the expected values, TRGB's members run blue, green, red, so entry i has red 255 -
  // i, green i / 2 and blue i.
  for (int i = 0; i < 256; ++i) b.Palette()[i] = TRGB{uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)};
  const std::vector<uint8_t> d = Write(b);
  // Mode 2 is indexed colour, stored as one channel.
  EXPECT_EQ(2u, Be16(d, 24));
  EXPECT_EQ(1u, Be16(d, 12));
  // The palette is written as 768 bytes of mode data: all 256 reds, then all greens, then all
  // blues. Entry 7's components therefore sit at 30 + 7, 30 + 256 + 7 and 30 + 512 + 7.
  ASSERT_EQ(768u, Be32(d, 26));
  EXPECT_EQ(255 - 7, d[30 + 7]);      // red of entry 7
  EXPECT_EQ(7 / 2, d[30 + 256 + 7]);  // green
  EXPECT_EQ(7, d[30 + 512 + 7]);      // blue
  const Sections s = Find(d);
  EXPECT_EQ((std::vector<uint32_t>{1005, 1047, 1057}), ResourceIds(d, s));
  // The second block's data starts after the 28 bytes of the resolution block and its own 12-byte
  // header, and it must name index 255.
  EXPECT_EQ(255u, Be16(d, s.resources + 12 + 16 + 12));
}

TEST(PsdWrite, PsbByNameHasVersion2AndLongRowCounts) {
  TIEBitmap b;
  test::MakeTestImage(b, 300, 5);
  // The upper-case .PSB extension alone selects the large format, which has version 2.
  const std::vector<uint8_t> d = Write(b, "/tmp/A.PSB");
  EXPECT_EQ(2u, Be16(d, 4));
  const Sections s = Find(d, true);
  // In PSB the layer section length takes 8 bytes, and both halves must be zero.
  EXPECT_EQ(0u, Be32(d, s.layers));
  EXPECT_EQ(0u, Be32(d, s.layers + 4));
  size_t sum = 0;
  // PSB keeps 4-byte counts per row, and 3 channels times 5 rows gives 15 of them. Their sum plus
  // the table must reach exactly the end of the file, so nothing follows the image data.
  for (int i = 0; i < 15; ++i) sum += Be32(d, s.image + 2 + i * 4);
  EXPECT_EQ(d.size(), s.image + 2 + 15 * 4 + sum);
  TIEMemoryStream in(d.data(), d.size());
  TIEBitmap back;
  TIOParams p;
  Io io;
  // Reads the file back; with a width of 300, each 24-bit row is 900 bytes and is compared byte
  // for byte.
  ReadPsd(in, back, p, io.ctx, false);
  ASSERT_FALSE(io.aborting) << io.error;
  EXPECT_TRUE(p.PSD_LargeDocumentFormat);
  for (int y = 0; y < 5; ++y)
    ASSERT_EQ(0, std::memcmp(b.ScanLine(y), back.ScanLine(y), 900)) << y;
}

// Gives the pixels a varying alpha pattern, for example 48 at (1, 1), so a decoder that drops or
// shifts alpha fails the comparison.
void AddAlpha(TIEBitmap& b) {
  TIEBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a->ScanLine(y)[x] = uint8_t((x * 37 + y * 11) % 256);
}

struct WriteCase {
  const char* name;
  TIEPixelFormat pf;
  bool alpha;
  // Pillow reads it; ImageMagick otherwise (Pillow 9 takes bitmap mode's 1 as white, against
  // the format, where 1 is black).
  bool pillow;
};

// Every colour choice of a conversion reaches the writer as one of these.
TEST(PsdWrite, IndependentDecodersSeeThePixels) {
  // The odd width of 37 leaves 1-bit rows ending inside a byte. Per the pillow flag, the 1-bit,
  // 16-bit grey and 48-bit cases are checked by ImageMagick.
  const WriteCase cases[] = {
      {"bw", ie1g, false, false},       {"grey", ie8g, false, true},     {"palette", ie8p, false, true},
      {"rgb", ie24RGB, false, true},   {"rgba", ie24RGB, true, true},   {"grey16", ie16g, false, false},
      {"rgb48", ieRGB48, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    test::MakeTestImage(b, 37, 23, c.pf, 3);
    if (c.alpha) AddAlpha(b);
    const std::string path = dir / (std::string(c.name) + ".psd");
    test::WriteFileBytes(path, Write(b));
    DecodedImage d;
    std::string err;
    if (c.pillow) {
      ASSERT_TRUE(test::DecodeWithPillow(path, d, &err)) << err;
    } else {
      ASSERT_TRUE(DecodeWithMagick(path, d));
    }
    ASSERT_EQ(37, d.width);
    ASSERT_EQ(23, d.height);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB e = b.GetPixelRGB(x, y);
        const uint8_t* p = d.Pixel(x, y);
        // Colours may differ by one unit; alpha must match exactly.
        ASSERT_NEAR(e.r, p[0], 1) << x << "," << y;
        ASSERT_NEAR(e.g, p[1], 1) << x << "," << y;
        ASSERT_NEAR(e.b, p[2], 1) << x << "," << y;
        if (c.alpha) {
          ASSERT_EQ(b.AlphaChannel()->ScanLine(y)[x], p[3]) << x << "," << y;
        }
      }
  }
}

// Files of ImageMagick in its common variants, compared with ImageMagick's own decoding.
TEST(PsdRead, ImageMagickFiles) {
  // Skipped rather than failed where the convert command is not installed.
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "ImageMagick missing";
  struct Case {
    const char* name;
    const char* options;
    int bits;
  } const cases[] = {
      {"rgb", "-type TrueColor -depth 8", 8}, {"rgba", "-type TrueColorAlpha -depth 8", 8},
      {"grey", "-colorspace Gray -depth 8", 8},      {"grey16", "-colorspace Gray -depth 16", 16},
      {"rgb16", "-depth 16", 16},           {"palette", "-type Palette -colors 20 -depth 8", 8},
      {"cmyk", "-colorspace CMYK -depth 8", 8}, {"bilevel", "-monochrome -depth 1", 1},
      {"raw", "-compress None -depth 8", 8},
  };
  TempDir dir;
  const std::string src = dir / "src.png";
  // Builds the 29 x 17 source once: a red-to-blue gradient multiplied by a rotated white-to-black
  // one, with alpha rising from left to right as i/w.
  ASSERT_EQ(0, test::RunCommand("convert -size 29x17 gradient:red-blue \\( -size 29x17 gradient:white-black "
                                "-rotate 90 -resize 29x17! \\) -compose Multiply -composite "
                                "\\( +clone -fx 'i/w' \\) -alpha off -compose CopyOpacity -composite " +
                                test::ShellQuote(src) + " 2>/dev/null"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".psd");
    // Every case except rgba is flattened onto white and loses its alpha, so only rgba brings an
    // alpha channel into the PSD.
    const std::string alpha = std::string(c.name) == "rgba" ? "" : " -background white -alpha remove -alpha off";
    ASSERT_EQ(0, test::RunCommand("convert " + test::ShellQuote(src) + alpha + " " + c.options + " " +
                                  test::ShellQuote(path) + " 2>/dev/null"));
    // ImageMagick 6 cannot read its own indexed PSD files: the same conversion to PNG is
    // the reference there.
    const bool viaPng = std::string(c.name) == "palette";
    if (viaPng) {
      ASSERT_EQ(0, test::RunCommand("convert " + test::ShellQuote(src) + alpha + " " + c.options + " " +
                                    test::ShellQuote(path + ".png") + " 2>/dev/null"));
    }
    DecodedImage d;
    ASSERT_TRUE(DecodeWithMagick(viaPng ? path + ".png" : path, d));
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    TIEMemoryStream stream(bytes.data(), bytes.size());
    TIEBitmap b;
    TIOParams p;
    Io io;
    ReadPsd(stream, b, p, io.ctx, false);
    ASSERT_FALSE(io.aborting) << io.error;
    // Width and OriginalHeight are both checked, so both kinds of size field must be filled in.
    EXPECT_EQ(29, p.Width);
    EXPECT_EQ(17, p.OriginalHeight);
    EXPECT_EQ(c.bits, p.BitsPerSample);
    EXPECT_EQ(std::string(c.name) == "rgba", b.HasAlphaChannel());
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 29; ++x) {
        const TRGB e = b.GetPixelRGB(x, y);
        const uint8_t* q = d.Pixel(x, y);
        // CMYK needs both the reader and ImageMagick to convert to RGB, so it is allowed three
        // units of difference; the other modes are allowed one.
        const int tol = std::string(c.name) == "cmyk" ? 3 : 1;
        if (b.HasAlphaChannel()) {
          // ImageMagick keeps the merged colours multiplied by alpha; only alpha is compared.
          ASSERT_EQ(q[3], b.AlphaChannel()->ScanLine(y)[x]);
          continue;
        }
        ASSERT_NEAR(q[0], e.r, tol) << x << "," << y;
        ASSERT_NEAR(q[1], e.g, tol) << x << "," << y;
        ASSERT_NEAR(q[2], e.b, tol) << x << "," << y;
      }
  }
}

TEST(PsdRead, HeaderOnlyNativeFormatsAndDamage) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 30, ie16g, 2);
  // 16-bit grey at 150 dpi, so the header-only read can check a non-8-bit depth and the written
  // resolution.
  const std::vector<uint8_t> d = Write(b, "g.psd", 150);
  {
    TIEMemoryStream s(d.data(), d.size());
    TIEBitmap out;
    TIOParams p;
    Io io;
    // The last argument asks for the header only: the bitmap stays empty while size, depth, sample
    // count and resolution are filled in.
    ReadPsd(s, out, p, io.ctx, true);
    ASSERT_FALSE(io.aborting) << io.error;
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(40, p.OriginalWidth);
    EXPECT_EQ(30, p.Height);
    EXPECT_EQ(16, p.BitsPerSample);
    EXPECT_EQ(1, p.SamplesPerPixel);
    EXPECT_EQ(150, p.DpiX());
  }
  {
    TIEMemoryStream s(d.data(), d.size());
    TIEBitmap out;
    TIOParams p;
    // With the native format the 16-bit samples are kept, so each 40-pixel row is compared as 80
    // bytes.
    p.IsNativePixelFormat = true;
    Io io;
    ReadPsd(s, out, p, io.ctx, false);
    ASSERT_FALSE(io.aborting) << io.error;
    ASSERT_EQ(ie16g, out.PixelFormat());
    for (int y = 0; y < 30; ++y) ASSERT_EQ(0, std::memcmp(b.ScanLine(y), out.ScanLine(y), 80));
  }
  // Each copy is cut to keep bytes, and the error must contain reason. Keeping 20 bytes ends
  // inside the header. Dropping the last 40 ends inside the rows. Keeping image + 10 leaves the
  // compression field and 8 bytes of the 60-byte count table that 30 rows of one channel need.
  struct Damage {
    const char* name;
    size_t keep;
    const char* reason;
  } const damages[] = {
      {"header", 20, "26-byte header"},
      {"rows", d.size() - 40, "rows"},
      {"table", Find(d).image + 10, "table"},
  };
  for (const auto& dm : damages) {
    SCOPED_TRACE(dm.name);
    TIEMemoryStream s(d.data(), dm.keep);
    TIEBitmap out;
    TIOParams p;
    Io io;
    ReadPsd(s, out, p, io.ctx, false);
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(std::string::npos, io.error.find(dm.reason)) << io.error;
  }
  std::vector<uint8_t> bad = d;
  // Bits per channel is the big-endian field at offset 22.
  bad[22] = 0;
  bad[23] = 7;  // 7 bits per channel
  TIEMemoryStream s(bad.data(), bad.size());
  TIEBitmap out;
  TIOParams p;
  Io io;
  ReadPsd(s, out, p, io.ctx, false);
  EXPECT_TRUE(io.aborting);
  EXPECT_NE(std::string::npos, io.error.find("depth")) << io.error;
}

}  // namespace
}  // namespace quodra
