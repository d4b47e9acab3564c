/*
 * Checks PCX writing at three levels: PcxPackRow's run coding of one plane, WritePcx's exact
 * header, rows and palette trailer for small pictures, and whole files read back by Pillow,
 * ImageMagick, ReadPcx and TImageIO. The layout is chosen through BitsPerSample and
 * SamplesPerPixel in TIOParams. The writer adjusts these fields and fills ColorMap and
 * ColorMapCount. Failure paths abort through the progress callback or a stream that stops taking
 * bytes, and both are reported in io.aborting and io.error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params) {
  return test::WriteToBytes(WritePcx, bitmap, params);
}

using test::Depth;

// Writes straight into a 24-bit scanline, so the bitmap must be ie24RGB.
void SetRgb(TIEBitmap& b, int x, int y, TRGB c) { reinterpret_cast<TRGB*>(b.ScanLine(y))[x] = c; }

void MakeFewColours(TIEBitmap& b, int w, int h, int colours) {
  test::MakeFewColours(b, w, h, colours, 7, 70);
}

using test::DecodeWithMagick;

// Every decoded pixel equals the bitmap's colour, opaque.
void ExpectPixels(const TIEBitmap& b, const DecodedImage& d, const std::string& what) {
  test::ExpectSamePixels(b, d, what);
}

TEST(PcxPackRow, CodesRunsSinglesAndPadding) {
  struct Case {
    const char* name;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> expected;
  };
  const std::vector<uint8_t> hundred(100, 7);
  // Bytes of 0xC0 and above need a count byte even when alone, while 191 (0xBF) does not. A count
  // byte holds at most 63 (0xFF), so 100 equal samples split into 0xFF and 0xE5 (37). An odd
  // sample count gets one zero sample appended.
  const Case cases[] = {
      {"one sample of 200 needs a count", {200}, {0xC1, 200, 0}},
      {"0xC0 alone needs a count", {0xC0, 1}, {0xC1, 0xC0, 1}},
      {"191 alone does not", {191, 5}, {191, 5}},
      {"three samples pad to four", {1, 2, 3}, {1, 2, 3, 0}},
      {"100 equal samples: 63 + 37", hundred, {0xFF, 7, 0xE5, 7}},
      {"pairs are runs", {4, 4, 9, 9, 9, 1}, {0xC2, 4, 0xC3, 9, 1}},
  };
  for (const Case& c : cases) {
    // Twice the samples plus two leaves room for the worst case, where every sample needs a count
    // byte, plus the padding.
    std::vector<uint8_t> out(c.samples.size() * 2 + 2);
    // The arguments after the count are the stride between samples and the offset of the wanted
    // one; n is the number of bytes written.
    const int n = PcxPackRow(out.data(), c.samples.data(), int(c.samples.size()), 1, 0);
    out.resize(size_t(n));
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // A plane taken from interleaved blue-green-red pixels.
  const uint8_t bgr[] = {1, 2, 3, 1, 2, 3, 4, 5, 6};
  uint8_t out[8];
  // Stride 3 from offset 2 picks 3, 3 and 6: the pair is coded as 0xC2 3, then the 6 alone, then a
  // zero pad.
  ASSERT_EQ(PcxPackRow(out, bgr, 3, 3, 2), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xC2, 3, 6, 0}));
}

TEST(PcxWrite, HeaderOfTrueColour) {
  TIEBitmap b;
  test::MakeTestImage(b, 5, 3);
  // A request for four 8-bit samples yields three, and the writer changes p itself.
  TIOParams p = Depth(8, 4);  // more than three samples are clamped
  p.SetDpiX(72);
  p.SetDpiY(0x10096);  // only the low 16 bits fit
  const std::vector<uint8_t> f = Write(b, p);
  ASSERT_GE(f.size(), 128u);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  // Maker 0x0A, version 5, encoding 1 (run-length), 8 bits, window 0,0 to 4,2, then 72 and 0x0096
  // dpi, all little-endian.
  const uint8_t fixed[] = {0x0A, 5, 1, 8, 0, 0, 0, 0, 4, 0, 2, 0, 72, 0, 0x96, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16), std::vector<uint8_t>(fixed, fixed + 16));
  EXPECT_EQ(f[64], 0);
  EXPECT_EQ(f[65], 3);
  // Five pixels round up to an even 6 bytes per plane line. The word at 68 stays 0 for true
  // colour, while the indexed case below writes 1.
  EXPECT_EQ(IEGetLE16(&f[66]), 6);
  EXPECT_EQ(IEGetLE16(&f[68]), 0);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(f[size_t(i)], 0) << "palette byte " << i;
  for (int i = 70; i < 128; ++i) EXPECT_EQ(f[size_t(i)], 0) << "reserved byte " << i;
}

TEST(PcxWrite, ThreePixelsOf256ColoursPadToFourBytes) {
  TIEBitmap b(3, 1, ie24RGB);
  SetRgb(b, 0, 0, TRGB{10, 20, 30});
  SetRgb(b, 1, 0, TRGB{200, 200, 200});
  SetRgb(b, 2, 0, TRGB{10, 20, 30});
  TIOParams p = Depth(8, 1);
  const std::vector<uint8_t> f = Write(b, p);
  // The header, one coded row of 4 bytes, and the 769-byte trailer of 0x0C followed by 256 RGB
  // entries.
  ASSERT_EQ(f.size(), 128u + 4 + 769);
  EXPECT_EQ(f[3], 8);
  EXPECT_EQ(f[65], 1);
  EXPECT_EQ(IEGetLE16(&f[66]), 4);
  EXPECT_EQ(IEGetLE16(&f[68]), 1);
  // Indices 0 1 0 in order of appearance, then the padding byte.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 128, f.begin() + 132), (std::vector<uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(f[132], 0x0C);
  // Palette entries are stored as red, green, blue, the reverse of TRGB's field order. Unused
  // entries are zero, hence the zero last byte.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 133, f.begin() + 139),
            (std::vector<uint8_t>{30, 20, 10, 200, 200, 200}));
  EXPECT_EQ(f.back(), 0);
}

TEST(PcxWrite, TwoColoursKeepThemDarkerFirst) {
  const TRGB yellow{0, 255, 255}, red{0, 0, 255};
  TIEBitmap b(10, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) SetRgb(b, x, y, (x + y) % 3 ? yellow : red);
  TIOParams p = Depth(1, 1);
  const std::vector<uint8_t> f = Write(b, p);
  EXPECT_EQ(f[3], 1);
  EXPECT_EQ(IEGetLE16(&f[66]), 2);
  // Darker first puts red at index 0 and yellow at index 1.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.begin() + 22),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0}));
  // Row 0: red at 0, 3, 6, 9 (bit 0) gives 0x6D 0x80; row 1: red at 2, 5, 8 gives 0xDB,
  // which needs a count byte, and 0x40.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 128, f.end()),
            (std::vector<uint8_t>{0x6D, 0x80, 0xC1, 0xDB, 0x40}));  // no palette trailer
}

TEST(PcxWrite, UncompressedRowsAreBytesPerLineLong) {
  TIEBitmap b;
  test::MakeTestImage(b, 7, 4);
  TIOParams p = Depth(8, 3);
  p.PCX_Compression = false;
  const std::vector<uint8_t> f = Write(b, p);
  EXPECT_EQ(f[2], 0);
  // No run coding: the header plus 4 rows of 3 planes, each plane line being 7 samples padded to 8
  // bytes, in red, green, blue order.
  ASSERT_EQ(f.size(), 128u + 4 * 3 * 8);
  for (int y = 0; y < 4; ++y)
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t* row = &f[128 + size_t(y * 3 + plane) * 8];
      for (int x = 0; x < 7; ++x) {
        const TRGB c = b.GetPixelRGB(x, y);
        EXPECT_EQ(row[x], plane == 0 ? c.r : plane == 1 ? c.g : c.b);
      }
      EXPECT_EQ(row[7], 0);
    }
}

TEST(PcxWrite, FiveToSevenBitsUseTheEightBitLayoutWithThatManyColours) {
  TIEBitmap b;
  test::MakeTestImage(b, 64, 48);
  for (int bits : {5, 6, 7}) {
    TIOParams p = Depth(bits, 1);
    const std::vector<uint8_t> f = Write(b, p);
    ASSERT_GT(f.size(), 128u + 769) << bits;
    EXPECT_EQ(f[3], 8) << bits;
    EXPECT_EQ(f[65], 1) << bits;
    // Bytes per line stays 64 at every depth, because the 8-bit layout holds one index per byte.
    EXPECT_EQ(IEGetLE16(&f[66]), 64) << bits;
    const size_t trailer = f.size() - 769;
    EXPECT_EQ(f[trailer], 0x0C);
    const int n = 1 << bits;
    // Only the first 2^bits palette entries may be filled; the rest of the 768 bytes must be zero,
    // and ColorMapCount must report the same number.
    for (size_t i = trailer + 1 + 3 * size_t(n); i < f.size(); ++i) ASSERT_EQ(f[i], 0) << bits;
    EXPECT_EQ(p.ColorMapCount, n);

    TIEMemoryStream in(f.data(), f.size());
    TIEBitmap back;
    TIOParams rp;
    rp.IsNativePixelFormat = true;
    Io io;
    // Reading with IsNativePixelFormat keeps the indices, so each one can be checked against the
    // palette size.
    ReadPcx(in, int64_t(f.size()), back, rp, io.ctx, false);
    ASSERT_FALSE(io.aborting) << io.error;
    ASSERT_EQ(back.PixelFormat(), ie8p);
    for (int y = 0; y < back.Height(); ++y)
      for (int x = 0; x < back.Width(); ++x) ASSERT_LT(back.ScanLine(y)[x], n) << bits;
  }
}

// Each colour choice of the conversion, decoded by Pillow (which has no 4-bit PCX) and by
// ImageMagick: size, stored depth and every pixel.
TEST(PcxWrite, EveryColourChoiceDecodesIndependently) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  struct Choice {
    const char* name;
    int bits, samples;
    int colours;  // distinct colours of the source; 0: grey levels, -1: black and white
    uint8_t headerBits, planes;
    const char* pillowMode;  // nullptr: Pillow cannot read it
  };
  // The 64-colour choice uses a 60-colour source, and any count above 256 uses the plain test
  // picture. The mode name is checked only where Pillow can decode the file.
  const Choice choices[] = {
      {"black and white", 1, 1, -1, 1, 1, "1"},
      {"grey", 8, 1, 0, 8, 1, "L"},
      {"16 colours", 4, 1, 16, 4, 1, nullptr},
      {"32 colours", 5, 1, 32, 8, 1, "P"},
      {"64 colours", 6, 1, 60, 8, 1, "P"},
      {"128 colours", 7, 1, 128, 8, 1, "P"},
      {"256 colours", 8, 1, 256, 8, 1, "P"},
      {"true colour", 8, 3, 5000, 8, 3, "RGB"},
  };
  TempDir dir;
  for (const Choice& c : choices) {
    for (bool compress : {true, false}) {
      const std::string what = std::string(c.name) + (compress ? " coded" : " raw");
      TIEBitmap b;
      if (c.colours == -1) {
        test::MakeTestImage(b, 77, 31, ie1g);
      } else if (c.colours == 0) {
        test::MakeTestImage(b, 77, 31);
        for (int y = 0; y < 31; ++y)
          for (int x = 0; x < 77; ++x) {
            const uint8_t v = uint8_t((x * 7 + y * 3) % 256);
            SetRgb(b, x, y, TRGB{v, v, v});
          }
      } else if (c.colours > 256) {
        test::MakeTestImage(b, 77, 31);
      } else {
        MakeFewColours(b, 77, 31, c.colours);
      }
      TIOParams p = Depth(c.bits, c.samples);
      p.PCX_Compression = compress;
      const std::vector<uint8_t> f = Write(b, p);
      ASSERT_GT(f.size(), 128u);
      EXPECT_EQ(f[3], c.headerBits) << what;
      EXPECT_EQ(f[65], c.planes) << what;
      const std::string path = dir / "out.pcx";
      test::WriteFileBytes(path, f);
      // Pillow runs its run-length decoder whatever the encoding byte says.
      DecodedImage d;
      // Raw files are left to ImageMagick alone, since Pillow would push them through its
      // run-length decoder.
      if (c.pillowMode && compress) {
        std::string error;
        ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << what << ": " << error;
        EXPECT_EQ(d.mode, c.pillowMode) << what;
        ExpectPixels(b, d, what + " (Pillow)");
      }
      DecodedImage m;
      ASSERT_TRUE(DecodeWithMagick(path, m)) << what;
      // ImageMagick 6.9 shows 1-bit PCX pictures with black and white swapped, whatever the
      // palette says; its size still counts.
      if (c.colours != -1) ExpectPixels(b, m, what + " (ImageMagick)");
      // Size is checked for every choice, including black and white, whose pixels are skipped.
      EXPECT_EQ(m.width, b.Width());
      EXPECT_EQ(m.height, b.Height());
    }
  }
}

// More colours than the palette holds: every decoded pixel is one of the palette's colours.
TEST(PcxWrite, QuantizedPaletteDecodesToThePaletteColours) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TIEBitmap b;
  test::MakeTestImage(b, 90, 70);
  TempDir dir;
  for (int bits : {4, 8}) {
    TIOParams p = Depth(bits, 1);
    const std::string path = dir / "q.pcx";
    test::WriteFileBytes(path, Write(b, p));
    // The palette the writer chose is read back from p and keyed as r<<16 | g<<8 | b, to match the
    // decoded RGBA bytes.
    std::set<uint32_t> palette;
    for (const TRGB& c : p.ColorMap) palette.insert(uint32_t(c.r) << 16 | c.g << 8 | c.b);
    DecodedImage m;
    ASSERT_TRUE(DecodeWithMagick(path, m));
    std::set<uint32_t> seen;
    for (size_t i = 0; i < m.rgba.size(); i += 4)
      seen.insert(uint32_t(m.rgba[i]) << 16 | m.rgba[i + 1] << 8 | m.rgba[i + 2]);
    // More than a quarter of the palette must be in use: over 4 colours at 4 bits and over 64 at 8
    // bits.
    EXPECT_GT(seen.size(), size_t(1 << bits) / 4) << bits;
    for (uint32_t c : seen) EXPECT_TRUE(palette.count(c)) << bits << ": colour " << std::hex << c;
  }
}

TEST(PcxWrite, AbortStopsAfterTheRowWithoutPalette) {
  TIEBitmap b;
  test::MakeTestImage(b, 20, 10);
  TIOParams p = Depth(8, 1);
  TIEMemoryStream stream;
  Io io;
  std::vector<int> seen;
  // The callback receives progress in percent. Setting io.aborting on the third report (20) must
  // stop the writer from writing any further rows.
  io.ctx.Callback = [&](void*, int percent) {
    seen.push_back(percent);
    if (seen.size() == 3) io.aborting = true;
  };
  WritePcx(stream, b, p, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 20}));
  // Two rows of 20 indices, each coded in at most 2 x 20 bytes; no palette after them.
  EXPECT_LE(stream.Size(), 128 + 80);
  // The palette trailer's 0x0C marker must not end the file.
  EXPECT_NE(stream.Data().back(), 0x0C);
}

// A stream that takes only `capacity` bytes.
class FullDisk final : public TIEStream {
 public:
  explicit FullDisk(size_t capacity) : m_capacity(capacity) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t n) override {
    // Takes only what still fits and returns that shorter count, so once the capacity is reached
    // the caller sees a short write.
    const size_t k = std::min(n, m_capacity - m_size);
    m_size += k;
    return k;
  }
  // Seeking always reports success without moving, and the position and size both equal the bytes
  // taken so far.
  bool Seek(int64_t) override { return true; }
  int64_t Position() const override { return int64_t(m_size); }
  int64_t Size() const override { return int64_t(m_size); }

 private:
  size_t m_capacity;
  size_t m_size = 0;
};

TEST(PcxWrite, ShortWriteFails) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 40);
  TIOParams p = Depth(8, 3);
  // 300 bytes hold the 128-byte header but not the rows of a 40x40 true-colour picture, so a row
  // write comes up short.
  FullDisk disk(300);
  Io io;
  WritePcx(disk, b, p, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_NE(io.error.find("write failed"), std::string::npos) << io.error;
}

TEST(PcxWrite, StreamHeaderCarriesTheLength) {
  TIEBitmap b;
  test::MakeTestImage(b, 12, 9);
  TIOParams p = Depth(8, 3);
  TIEMemoryStream stream;
  Io io;
  PcxWriteWithStreamHeader(stream, b, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  const std::vector<uint8_t>& f = stream.Data();
  ASSERT_GT(f.size(), 12u + 128);
  // A 12-byte prefix: the tag PCX2, a zero 32-bit word, then the little-endian length of the PCX
  // data that follows. The PCX maker byte 0x0A therefore sits at offset 12.
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "PCX2");
  EXPECT_EQ(IEGetLE32(&f[4]), 0u);
  EXPECT_EQ(IEGetLE32(&f[8]), f.size() - 12);
  EXPECT_EQ(f[12], 0x0A);

  // Followed by other data, the picture still reads as the length says.
  std::vector<uint8_t> more = f;
  // The 500 bytes of 0xCC must change neither the detected format nor the decoded pixels.
  more.insert(more.end(), 500, 0xCC);
  TIEMemoryStream in(more.data(), more.size());
  EXPECT_EQ(DetectStreamFormat(in), ioPCX);
  TIEBitmap back;
  TIOParams rp;
  PcxReadFunction(in, back, rp, io.ctx, false);
  ASSERT_FALSE(io.aborting) << io.error;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y));
}

TEST(PcxWrite, SavedThroughTheRegistry) {
  TempDir dir;
  TIEBitmap b;
  test::MakeTestImage(b, 33, 17);
  TImageIO io(&b);
  io.Params().BitsPerSample = 4;
  io.Params().SamplesPerPixel = 1;
  const std::string path = dir / "a.pcx";
  // Saving to a .pcx path through TImageIO must record ioPCX. The 4-bit, one-sample request must
  // read back unchanged.
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioPCX);
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(path)) << reader.LastError();
  EXPECT_EQ(reader.Params().FileType, ioPCX);
  EXPECT_EQ(reader.Params().BitsPerSample, 4);
  EXPECT_EQ(reader.Params().SamplesPerPixel, 1);
  EXPECT_EQ(back.Width(), 33);
  EXPECT_EQ(back.Height(), 17);
}

}  // namespace
}  // namespace quodra
