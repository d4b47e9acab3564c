/*
 * Checks the TIFF-style LZW coder four ways: exact bytes for tiny inputs, round trips that libtiff
 * and our decoder both read, chunked encoding against one-shot encoding, and our decoder reading a
 * strip that libtiff wrote. LibtiffDecode presents a stream as the single strip of an 8-bit grey
 * picture, so width times height must equal the data length.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/codec/lzw_tiff.h"
#include "formats/tiff_test_support.h"

namespace quodra {
namespace {

// Decodes our code stream with libtiff as the strip of an 8-bit grey picture.
std::vector<uint8_t> LibtiffDecode(const std::vector<uint8_t>& coded, uint32_t width, uint32_t height) {
  test::RawStrip strip;
  strip.compression = COMPRESSION_LZW;
  strip.width = width;
  strip.height = height;
  std::vector<uint8_t> rows;
  std::string error;
  EXPECT_TRUE(test::DecodeRawStrip(strip, coded, rows, &error)) << error;
  return rows;
}

// Traced: 256 is 100000000, 97 is 001100001, 98 is 001100010 and 257 is 100000001. These 36 bits
// fill 0x80 0x18 0x4C 0x50, and the last nibble 0001 pads to 0x10. The empty case is 18 bits,
// padded to three bytes.
TEST(TiffLzw, StartsWithClearAndEndsWithEndCodeAtNineBits) {
  const uint8_t ab[] = {'a', 'b'};
  // 256, 97, 98, 257 in 9 bits each, most significant bit first, padded with zeros.
  EXPECT_EQ(TiffLzwEncode(ab, 2), (std::vector<uint8_t>{0x80, 0x18, 0x4C, 0x50, 0x10}));
  // Nothing to code: clear and end only.
  EXPECT_EQ(TiffLzwEncode(nullptr, 0), (std::vector<uint8_t>{0x80, 0x40, 0x40}));
}

TEST(TiffLzw, LibtiffDecodesWidthChangesAndTableClears) {
  // Random bytes fill the table fast (clears every ~3800 codes); a constant run builds the
  // longest strings; a slow ramp sits in between. Sizes cross the 511/1023/2047 switches.
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t width;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> d(300 * 400);
    for (auto& b : d) b = uint8_t(rng());
    cases.push_back({"random", d, 300});
  }
  cases.push_back({"constant", std::vector<uint8_t>(1000 * 1000, 0x5A), 1000});
  {
    std::vector<uint8_t> d(512 * 300);
    // Each byte is the row number xor a 37-pixel column band, xored with a random byte about one
    // time in three.
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((i / 512) ^ (i % 512 / 37) ^ (rng() % 3 == 0 ? rng() : 0));
    cases.push_back({"ramp", d, 512});
  }
  cases.push_back({"one byte", {42}, 1});
  for (const Case& c : cases) {
    // The heights come out exact: 120000/300 = 400, 1000000/1000 = 1000, 153600/512 = 300 and 1/1
    // = 1.
    const uint32_t height = uint32_t(c.data.size() / c.width);
    const std::vector<uint8_t> coded = TiffLzwEncode(c.data.data(), c.data.size());
    EXPECT_EQ(LibtiffDecode(coded, c.width, height), c.data) << c.name;
    std::vector<uint8_t> ours(c.data.size());
    // The decoder must report exactly the buffer's length, so a stream that ends early fails here
    // even if the bytes written so far match.
    EXPECT_EQ(TiffLzwDecode(coded.data(), coded.size(), ours.data(), ours.size()), int64_t(ours.size())) << c.name;
    EXPECT_EQ(ours, c.data) << c.name;
  }
}

TEST(TiffLzw, IncrementalCodingEqualsOneCall) {
  std::vector<uint8_t> data(70000);
  std::mt19937 rng(11);
  for (auto& b : data) b = uint8_t(rng() % 7);
  TiffLzwEncoder encoder;
  std::vector<uint8_t> drained;
  // 70000 bytes go in as seventy slices of 999 and a last one of 70, and output is drained after
  // each slice. The encoder must therefore carry its table and partial bits across calls.
  for (size_t at = 0; at < data.size(); at += 999) {
    encoder.Add(data.data() + at, std::min<size_t>(999, data.size() - at));
    const auto part = encoder.TakeOutput();
    drained.insert(drained.end(), part.begin(), part.end());
  }
  // Finish comes after the last Add; the final TakeOutput then holds the remaining codes.
  encoder.Finish();
  const auto rest = encoder.TakeOutput();
  drained.insert(drained.end(), rest.begin(), rest.end());
  EXPECT_EQ(drained, TiffLzwEncode(data.data(), data.size()));
}

TEST(TiffLzw, DecoderReadsLibtiffStreamsAndRefusesImpossibleCodes) {
  test::TempDir tmp;
  const std::string path = tmp / "lzw.tif";
  const uint32_t width = 256, height = 300;
  std::vector<uint8_t> image(size_t(width) * height);
  std::mt19937 rng(5);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i % 251 < 20 ? rng() : i / 700);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFWriteEncodedStrip(tif, 0, image.data(), tmsize_t(image.size()));
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // Reading the raw strip skips libtiff's decoder, which leaves the coded bytes for ours.
  std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif, 0)));
  ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFClose(tif);
  std::vector<uint8_t> ours(image.size());
  EXPECT_EQ(TiffLzwDecode(raw.data(), raw.size(), ours.data(), ours.size()), int64_t(image.size()));
  EXPECT_EQ(ours, image);

  // Clear, then 300: a code beyond the next free one (258).
  const uint8_t bad[] = {0x80, 0x4B, 0x00, 0x00};
  // The first nine bits, 100000000, are 256, and the next nine, 100101100, are 300. The decoder
  // answers -1 instead of a byte count.
  EXPECT_EQ(TiffLzwDecode(bad, sizeof bad, ours.data(), ours.size()), -1);
}

}  // namespace
}  // namespace quodra
