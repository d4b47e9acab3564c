/*
 * Checks the CCITT fax encoder by decoding its output with libtiff through test::DecodeRawStrip
 * and requiring the same packed bits back. This covers modified Huffman, Group 3 1-D and 2-D, and
 * Group 4, at several widths and in both bit orders. Sample builds pictures whose rows exercise
 * long runs, vertical and pass modes, and single-pixel alternation. Further tests check that
 * OneIsWhite equals inverting the input, pin the exact framing bytes of a one-row picture, and
 * show that the streaming CcittEncoder restarts each block as if it were a separate coding.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/codec/ccitt.h"
#include "formats/tiff_test_support.h"

namespace quodra {
namespace {

// Rows are packed most significant bit first with 1 meaning black. Stride rounds up to whole
// bytes: width 9 gives 2 bytes and 7 unused bits.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rows;  // packed, 1 = black, unused bits 0
  size_t Stride() const { return size_t((width + 7) / 8); }
  // Byte x >> 3, bit 0x80 >> (x & 7): for x = 9 that is byte 1, mask 0x40.
  void Set(int32_t x, int32_t y) { rows[size_t(y) * Stride() + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7)); }
};

Picture Blank(int32_t w, int32_t h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rows.assign(p.Stride() * size_t(h), 0);
  return p;
}

// Rows of alternating runs whose lengths cover 0 to past 2560 for both colours, rows that
// repeat the one above with small shifts (vertical modes), short black runs that the next
// row drops (pass mode), and single-pixel alternation.
Picture Sample(int32_t w, int32_t h, uint32_t seed) {
  // The row kind comes from y % 6. Kind 1 copies the row above shifted by -3 to 3, kind 3
  // alternates single pixels with phase y % 2, and kind 5 stays white. The others alternate random
  // runs: half under 64, three in ten under 1800, two in ten under 3000. A run of zero just flips
  // the colour.
  Picture p = Blank(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    const int kind = y % 6;
    if (kind == 1 && y > 0) {
      const int shift = int(rng() % 7) - 3;
      for (int32_t x = 0; x < w; ++x) {
        // sx = x - shift, so a positive shift moves the row above's pattern to the right.
        const int32_t sx = x - shift;
        if (sx >= 0 && sx < w && (p.rows[size_t(y - 1) * p.Stride() + size_t(sx >> 3)] & (0x80 >> (sx & 7)))) p.Set(x, y);
      }
      continue;
    }
    if (kind == 3) {
      for (int32_t x = y % 2; x < w; x += 2) p.Set(x, y);
      continue;
    }
    if (kind == 5) continue;  // white row after whatever came before: pass modes
    bool black = rng() % 2;
    for (int32_t x = 0; x < w;) {
      int32_t run;
      const uint32_t r = rng() % 10;
      run = r < 5 ? int32_t(rng() % 64) : r < 8 ? int32_t(rng() % 1800) : int32_t(rng() % 3000);
      run = std::min(run, w - x);
      if (black)
        for (int32_t k = 0; k < run; ++k) p.Set(x + k, y);
      x += run;
      black = !black;
    }
  }
  return p;
}

// MINISWHITE makes a 1 bit black, matching Picture's packing. The fill order follows LsbFirst, so
// libtiff reads the bits in the order they were written.
std::vector<uint8_t> Decode(const Picture& p, const std::vector<uint8_t>& coded, CcittScheme scheme, bool lsb) {
  test::RawStrip strip;
  strip.width = uint32_t(p.width);
  strip.height = uint32_t(p.height);
  strip.bits = 1;
  strip.photometric = PHOTOMETRIC_MINISWHITE;
  strip.fillOrder = lsb ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
  switch (scheme) {
    case CcittScheme::ModifiedHuffman: strip.compression = COMPRESSION_CCITTRLE; break;
    case CcittScheme::Group3OneD: strip.compression = COMPRESSION_CCITTFAX3; break;
    case CcittScheme::Group3TwoD:
      strip.compression = COMPRESSION_CCITTFAX3;
      strip.t4Options = GROUP3OPT_2DENCODING;
      break;
    case CcittScheme::Group4: strip.compression = COMPRESSION_CCITTFAX4; break;
  }
  std::vector<uint8_t> rows;
  std::string error;
  EXPECT_TRUE(test::DecodeRawStrip(strip, coded, rows, &error)) << error;
  return rows;
}

const char* Name(CcittScheme s) {
  switch (s) {
    case CcittScheme::ModifiedHuffman: return "modified Huffman";
    case CcittScheme::Group3OneD: return "G3 1-D";
    case CcittScheme::Group3TwoD: return "G3 2-D";
    case CcittScheme::Group4: return "G4";
  }
  return "";
}

// Width 9 ends in a partial byte, 1728 is the standard fax line width, and 5300 allows the
// 3000-pixel runs that go past the 2560 make-up codes. Each width seeds its own picture.
TEST(Ccitt, EveryCodingDecodesWithLibtiffToTheSameBits) {
  const CcittScheme schemes[] = {CcittScheme::ModifiedHuffman, CcittScheme::Group3OneD,
                                 CcittScheme::Group3TwoD, CcittScheme::Group4};
  const int32_t widths[] = {1, 9, 1728, 5300};
  for (CcittScheme scheme : schemes) {
    for (int32_t w : widths) {
      const Picture p = Sample(w, 60, uint32_t(w));
      for (bool lsb : {false, true}) {
        CcittOptions o;
        o.Scheme = scheme;
        o.LsbFirst = lsb;
        const auto coded = CcittEncode(p.rows.data(), ptrdiff_t(p.Stride()), w, p.height, o);
        EXPECT_EQ(Decode(p, coded, scheme, lsb), p.rows) << Name(scheme) << " width " << w << (lsb ? " LSB" : "");
      }
    }
  }
}

TEST(Ccitt, OneIsWhiteInputCodesLikeInvertedRows) {
  const Picture p = Sample(300, 20, 9);
  std::vector<uint8_t> inverted(p.rows.size());
  // Padding bits are inverted as well, so equal output also shows the encoder ignores bits beyond
  // the width.
  for (size_t i = 0; i < inverted.size(); ++i) inverted[i] = uint8_t(~p.rows[i]);  // padding bits too
  for (CcittScheme scheme : {CcittScheme::Group3TwoD, CcittScheme::Group4}) {
    CcittOptions plain, flipped;
    plain.Scheme = flipped.Scheme = scheme;
    flipped.OneIsWhite = true;
    EXPECT_EQ(CcittEncode(inverted.data(), ptrdiff_t(p.Stride()), p.width, p.height, flipped),
              CcittEncode(p.rows.data(), ptrdiff_t(p.Stride()), p.width, p.height, plain))
        << Name(scheme);
  }
}

TEST(Ccitt, BlockFramingBits) {
  // One white row of 8 pixels: white run 8 is 10011; V0 is 1; EOL is eleven 0s and a 1.
  const uint8_t white = 0;
  auto code = [&](CcittScheme s, bool lsb = false) {
    CcittOptions o;
    o.Scheme = s;
    o.LsbFirst = lsb;
    return CcittEncode(&white, 1, 8, 1, o);
  };
  EXPECT_EQ(code(CcittScheme::ModifiedHuffman), (std::vector<uint8_t>{0x98}));
  // The LSB-first byte is the MSB-first 0x98 (10011000) with its bit order reversed: 00011001.
  EXPECT_EQ(code(CcittScheme::ModifiedHuffman, true), (std::vector<uint8_t>{0x19}));
  EXPECT_EQ(code(CcittScheme::Group3OneD), (std::vector<uint8_t>{0x00, 0x19, 0x80}));
  // EOL, tag bit 1, the run; then the closing EOL.
  EXPECT_EQ(code(CcittScheme::Group3TwoD), (std::vector<uint8_t>{0x00, 0x1C, 0xC0, 0x04}));
  // V0, then EOFB (two EOLs).
  EXPECT_EQ(code(CcittScheme::Group4), (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));
}

TEST(Ccitt, BlocksRestartAgainstAWhiteLine) {
  // Two blocks coded by one encoder equal two separate codings.
  const Picture p = Sample(200, 10, 4);
  CcittOptions o;
  o.Scheme = CcittScheme::Group4;
  // The encoder keeps its reference row between calls. FinishBlock closes the block, and
  // TakeOutput hands back the bytes so far and empties the buffer, since the second take equals a
  // separate coding of rows 5 to 9.
  CcittEncoder encoder(p.width, o);
  for (int32_t y = 0; y < 5; ++y) encoder.EncodeRow(&p.rows[size_t(y) * p.Stride()]);
  encoder.FinishBlock();
  const auto first = encoder.TakeOutput();
  for (int32_t y = 5; y < 10; ++y) encoder.EncodeRow(&p.rows[size_t(y) * p.Stride()]);
  encoder.FinishBlock();
  EXPECT_EQ(first, CcittEncode(p.rows.data(), ptrdiff_t(p.Stride()), p.width, 5, o));
  EXPECT_EQ(encoder.TakeOutput(), CcittEncode(&p.rows[5 * p.Stride()], ptrdiff_t(p.Stride()), p.width, 5, o));
}

}  // namespace
}  // namespace quodra
