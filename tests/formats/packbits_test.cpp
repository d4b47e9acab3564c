/*
 * Checks the PackBits coder: exact codes for runs and literal groups at their length limits, a
 * many-row picture decoded by both libtiff and our decoder, and refusal of truncated or
 * overflowing input. PackBitsEncode appends to its output vector, so rows can be coded one after
 * another into one buffer, and Encode simply starts from an empty one.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/codec/packbits.h"
#include "formats/tiff_test_support.h"

namespace quodra {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  PackBitsEncode(in.data(), in.size(), out);
  return out;
}

TEST(PackBits, CodesRunsOfFourAndMoreAndKeepsShorterOnesLiteral) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in, out;
  };
  const std::vector<uint8_t> run130(130, 'a');
  std::vector<uint8_t> distinct129(129);
  for (int i = 0; i < 129; ++i) distinct129[size_t(i)] = uint8_t(i);
  std::vector<uint8_t> distinctOut{127};
  distinctOut.insert(distinctOut.end(), distinct129.begin(), distinct129.begin() + 128);
  distinctOut.insert(distinctOut.end(), {0, 128});
  // Header bytes are read as signed. 0xFD is -3, a run of 4, and 2 means three literal bytes. 0x81
  // is -127, which gives 128 copies; the two leftover bytes are too few for a run and go out as a
  // literal of two.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"run of four", Bytes("aaaa"), {0xFD, 'a'}},
      {"run of three stays literal", Bytes("aaa"), {2, 'a', 'a', 'a'}},
      {"literal, run, literal", Bytes("abaaaab"), {1, 'a', 'b', 0xFD, 'a', 0, 'b'}},
      {"runs stop at 128", run130, {0x81, 'a', 1, 'a', 'a'}},
      {"literal groups stop at 128", distinct129, distinctOut},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.name;
}

TEST(PackBits, RowsDecodeWithLibtiffAndWithOurDecoder) {
  // Rows with runs of every length around the thresholds, coded one call per row as the
  // TIFF writer does.
  std::mt19937 rng(7);
  const uint32_t width = 515, height = 40;
  std::vector<uint8_t> image(size_t(width) * height), coded;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &image[size_t(y) * width];
    for (uint32_t x = 0; x < width;) {
      // Every third row has runs up to 300 long and the others runs of 1 to 6. Rows with y % 5 ==
      // 1 get random bytes instead, which gives long literal groups.
      const uint32_t run = std::min<uint32_t>(width - x, y % 3 == 0 ? rng() % 300 + 1 : rng() % 6 + 1);
      const uint8_t v = uint8_t(rng());
      for (uint32_t k = 0; k < run; ++k) row[x + k] = (y % 5 == 1) ? uint8_t(rng()) : v;
      x += run;
    }
    const size_t before = coded.size();
    PackBitsEncode(row, width, coded);
    EXPECT_LE(coded.size() - before, PackBitsMaxEncodedSize(width));
  }
  test::RawStrip strip;
  strip.compression = COMPRESSION_PACKBITS;
  strip.width = width;
  strip.height = height;
  std::vector<uint8_t> decoded;
  std::string error;
  ASSERT_TRUE(test::DecodeRawStrip(strip, coded, decoded, &error)) << error;
  EXPECT_EQ(decoded, image);

  std::vector<uint8_t> ours(image.size());
  // PackBitsDecode returns the number of input bytes it consumed, here the whole buffer; the no-op
  // case below returns 3 for three input bytes in the same way.
  EXPECT_EQ(PackBitsDecode(coded.data(), coded.size(), ours.data(), ours.size()), int64_t(coded.size()));
  EXPECT_EQ(ours, image);
}

TEST(PackBits, DecoderRefusesDataThatEndEarlyOrOverflow) {
  uint8_t out[4];
  const uint8_t shortLiteral[] = {3, 'a', 'b'};
  EXPECT_EQ(PackBitsDecode(shortLiteral, sizeof shortLiteral, out, 4), -1);
  const uint8_t longRun[] = {0xFB, 'x'};  // 6 bytes into 4
  EXPECT_EQ(PackBitsDecode(longRun, sizeof longRun, out, 4), -1);
  const uint8_t withNoOp[] = {0x80, 0xFD, 'z'};  // -128 is skipped
  EXPECT_EQ(PackBitsDecode(withNoOp, sizeof withNoOp, out, 4), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "zzzz");
}

}  // namespace
}  // namespace quodra
