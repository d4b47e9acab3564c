#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/stream.h"
#include "test_support.h"

namespace quodra {
namespace {

std::vector<uint8_t> Pattern(int width, int height, int bits, int kind, uint32_t seed = 7) {
  std::vector<uint8_t> px(size_t(width) * height);
  std::mt19937 rng(seed);
  const int colours = 1 << bits;
  for (size_t i = 0; i < px.size(); ++i) {
    const int x = int(i % width), y = int(i / width);
    switch (kind) {
      case 0: px[i] = uint8_t(rng() % colours); break;                       // noise
      case 1: px[i] = uint8_t(colours - 1); break;                           // one colour
      default: px[i] = uint8_t(((x / 5) + (y / 3) * 7 + (rng() % 50 == 0)) % colours);  // runs
    }
  }
  return px;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& px, int w, int h, int bits,
                              bool interlaced) {
  TIEMemoryStream out;
  EXPECT_TRUE(GifLzwCompress(out, h, w, bits, px.data(), interlaced));
  return out.Data();
}

TEST(GifLzw, RowOrderOfInterlacedFrames) {
  GifRowOrder order(10, true);
  std::vector<int> rows;
  for (int r = order.Next(); r >= 0; r = order.Next()) rows.push_back(r);
  EXPECT_EQ(rows, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  GifRowOrder one(1, true);
  EXPECT_EQ(one.Next(), 0);
  EXPECT_EQ(one.Next(), -1);
}

// Every code size, both row orders and pictures that fill the table many times over (noise)
// or run into long strings (one colour) come back exactly.
TEST(GifLzw, RoundTripsEveryCodeSize) {
  for (int bits = 1; bits <= 8; ++bits)
    for (int kind = 0; kind < 3; ++kind)
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE("bits " + std::to_string(bits) + " kind " + std::to_string(kind) +
                     (interlaced ? " interlaced" : ""));
        const int w = 301, h = 203;
        const auto px = Pattern(w, h, bits, kind);
        const auto data = Compress(px, w, h, bits, interlaced);
        ASSERT_EQ(data[0], std::max(bits, 2));
        TIEMemoryStream in(data.data(), data.size());
        std::vector<uint8_t> back(px.size(), 0xEE);
        int64_t pixels = 0;
        std::string error;
        ASSERT_TRUE(DecodeGifLzw(in, h, w, back.data(), interlaced, &pixels, &error)) << error;
        EXPECT_EQ(pixels, int64_t(px.size()));
        EXPECT_EQ(back, px);
        EXPECT_EQ(in.Position(), int64_t(data.size()));  // after the zero-length block
      }
}

// Sub-blocks hold 254 bytes except the last; the data end with a zero-length block.
TEST(GifLzw, SubBlocksOf254Bytes) {
  const auto px = Pattern(200, 100, 8, 0);
  const auto data = Compress(px, 200, 100, 8, false);
  size_t at = 1;
  std::vector<int> lengths;
  while (at < data.size() && data[at] != 0) {
    lengths.push_back(data[at]);
    at += 1 + data[at];
  }
  ASSERT_EQ(at, data.size() - 1);
  ASSERT_GT(lengths.size(), 2u);
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 254);
  EXPECT_LE(lengths.back(), 254);
}

// Reads the codes of a GIF data stream with the decoder's width rules.
std::vector<int> ListCodes(const std::vector<uint8_t>& data) {
  const int m = data[0];
  std::vector<uint8_t> bytes;
  for (size_t at = 1; at < data.size() && data[at] != 0; at += 1 + data[at])
    bytes.insert(bytes.end(), data.begin() + long(at) + 1, data.begin() + long(at) + 1 + data[at]);
  const int clear = 1 << m;
  int width = m + 1, next = clear + 2;
  bool afterClear = true;
  std::vector<int> codes;
  uint64_t acc = 0;
  int accBits = 0;
  size_t pos = 0;
  for (;;) {
    while (accBits < width && pos < bytes.size()) {
      acc |= uint64_t(bytes[pos++]) << accBits;
      accBits += 8;
    }
    if (accBits < width) break;
    const int code = int(acc & ((1u << width) - 1));
    acc >>= width;
    accBits -= width;
    codes.push_back(code);
    if (code == clear) {
      width = m + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (code == clear + 1) break;
    if (!afterClear && next < 4096) ++next;
    afterClear = false;
    if (next == (1 << width) && width < 12) ++width;
  }
  return codes;
}

// An 8-bit picture whose strings keep being new fills codes 258 to 4095: the code written
// when the next free code is 4096 is followed by a clear code, then 9-bit codes again.
TEST(GifLzw, ClearCodeWhenTheTableIsFull) {
  const int w = 4000, h = 4;
  const auto px = Pattern(w, h, 8, 0);
  const auto data = Compress(px, w, h, 8, false);
  const auto codes = ListCodes(data);
  ASSERT_GE(codes.size(), 3841u);
  EXPECT_EQ(codes[0], 256);
  // 3838 entries (258 .. 4095) come with 3838 codes, the 3839th code meets a full table.
  for (size_t i = 1; i <= 3839; ++i) ASSERT_NE(codes[i], 256) << i;
  EXPECT_EQ(codes[3840], 256);
  EXPECT_EQ(codes.back(), 257);
  // Width of the code after the clear: the lister read it with 9 bits and the rest of the
  // stream parsed to the end code, which only holds when the coder agreed.
  EXPECT_LT(codes[3841], 256);

  // giflib's own code dump agrees on the position of the second clear code.
  if (!test::HaveCommand("giftext")) GTEST_SKIP() << "giftext not installed";
  test::TempDir tmp;
  std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x0F, 4, 0, 0xF7, 0, 0};
  for (int i = 0; i < 256; ++i) file.insert(file.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  file.insert(file.end(), {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 4, 0, 0});
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  test::WriteFileBytes(tmp / "full.gif", file);
  std::string dump;
  ASSERT_EQ(test::RunCommand("giftext -z " + test::ShellQuote(tmp / "full.gif"), &dump), 0);
  std::istringstream lines(dump);
  std::vector<int> listed;
  std::string token;
  while (lines >> token) {
    if (token.size() == 3 && token.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      listed.push_back(std::stoi(token, nullptr, 16));
  }
  ASSERT_GT(listed.size(), 3841u);
  EXPECT_EQ(listed[0], 256);
  EXPECT_EQ(listed[3840], 256);
  std::string raw;
  ASSERT_EQ(test::RunCommand("giftext -r " + test::ShellQuote(tmp / "full.gif"), &raw), 0);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), px);
}

struct BadStream {
  const char* name;
  std::vector<uint8_t> data;
  const char* reason;
};

// Broken streams fail with a reason and leave the stream where it was.
TEST(GifLzw, BadStreamsFailCleanly) {
  const std::vector<BadStream> cases = {
      {"code size 10", {10, 2, 0x00, 0x04, 0}, "minimum code size 10"},
      {"code size 1", {1, 1, 0x01, 0}, "minimum code size 1"},
      {"code size 0", {0, 1, 0x01, 0}, "minimum code size 0"},
      // m = 2: clear (4), pixel 1, then code 7 while the next free code is 6.
      {"code beyond the table", {2, 2, 0xCC, 0x01, 0}, "beyond the next free code"},
      // m = 9: clear (512) then pixel 300, which a byte cannot hold.
      {"pixel above 255", {9, 3, 0x00, 0xB2, 0x04, 0}, "above 255"},
      {"no data at all", {}, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = {0xAA, 0xBB};  // something before the data
    bytes.insert(bytes.end(), c.data.begin(), c.data.end());
    TIEMemoryStream in(bytes.data(), bytes.size());
    in.Seek(2);
    std::vector<uint8_t> out(16);
    int64_t pixels = -1;
    std::string error;
    EXPECT_FALSE(DecodeGifLzw(in, 4, 4, out.data(), false, &pixels, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(in.Position(), 2);
  }
}

// Data that end early deliver the pixels they hold and say how many; codes after the last
// pixel of the frame are not looked at.
TEST(GifLzw, ShortDataGiveTheirPixelCount) {
  const int w = 64, h = 64;
  const auto px = Pattern(w, h, 4, 2);
  auto data = Compress(px, w, h, 4, false);
  // Keep the code size byte and the first sub-block only.
  std::vector<uint8_t> cut(data.begin(), data.begin() + 2 + data[1]);
  cut.push_back(0);
  TIEMemoryStream in(cut.data(), cut.size());
  std::vector<uint8_t> out(px.size(), 0xEE);
  int64_t pixels = 0;
  std::string error;
  ASSERT_TRUE(DecodeGifLzw(in, h, w, out.data(), false, &pixels, &error)) << error;
  ASSERT_GT(pixels, 0);
  ASSERT_LT(pixels, w * h);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + pixels, px.begin()));
  EXPECT_EQ(out[size_t(pixels)], 0xEE);

  // A frame smaller than the data: the extra pixels are dropped.
  TIEMemoryStream again(data.data(), data.size());
  std::vector<uint8_t> half(px.size() / 2);
  ASSERT_TRUE(DecodeGifLzw(again, h / 2, w, half.data(), false, &pixels, &error)) << error;
  EXPECT_EQ(pixels, int64_t(half.size()));
  EXPECT_TRUE(std::equal(half.begin(), half.end(), px.begin()));
}

// The first code after a clear that is not a pixel counts as pixel 0; an end code right
// after a clear ends the data.
TEST(GifLzw, OddCodesAfterAClear) {
  // m = 2, 3-bit codes: clear(4), 6 (taken as 0), 1, clear(4), end(5).
  // Bits LSB first: 100 110 001 100 101 -> 0b101'100'001'110'100.
  const uint16_t v = 0b101100001110100;
  std::vector<uint8_t> data = {2, 2, uint8_t(v & 0xFF), uint8_t(v >> 8), 0};
  TIEMemoryStream in(data.data(), data.size());
  std::vector<uint8_t> out(4, 0xEE);
  int64_t pixels = 0;
  std::string error;
  ASSERT_TRUE(DecodeGifLzw(in, 2, 2, out.data(), false, &pixels, &error)) << error;
  EXPECT_EQ(pixels, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
}

// The bound the reader's size guard uses is never below what real data hold: one colour
// is the best case for any coder, and the bound still covers it with room to spare.
TEST(GifLzw, MaxPixelsCoversTheBestCase) {
  for (int bits : {1, 4, 8}) {
    for (int side : {1, 16, 700, 3000}) {
      const auto px = Pattern(side, side, bits, 1);
      const auto data = Compress(px, side, side, bits, false);
      uint64_t codeBytes = 0;
      for (size_t at = 1; at < data.size() && data[at] != 0; at += 1 + data[at])
        codeBytes += data[at];
      EXPECT_GE(GifLzwMaxPixels(codeBytes, data[0]), uint64_t(side) * side)
          << "bits " << bits << " side " << side;
    }
  }
  EXPECT_EQ(GifLzwMaxPixels(0, 8), 0u);
  EXPECT_EQ(GifLzwMaxPixels(100, 12), 0u);
  // Once the table is full every 12-bit code can stand for 4096 pixels at most.
  const uint64_t big = GifLzwMaxPixels(1 << 20, 8);
  EXPECT_LT(big, uint64_t(1 << 20) * 8 / 12 * 4096 + 1);
  EXPECT_GT(big, uint64_t(1 << 20) * 8 / 12 * 4096 / 2);
}

}  // namespace
}  // namespace quodra
