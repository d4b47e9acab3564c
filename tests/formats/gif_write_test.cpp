#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/gif/gif.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params) {
  return test::WriteToBytes(WriteGif, bitmap, params);
}

TRGB Colour(int i) { return TRGB{uint8_t((i * 7) & 255), uint8_t(255 - i), uint8_t(i)}; }

// A picture of exactly `k` colours in blocks of 3 x 2 pixels.
void MakeColours(TIEBitmap& b, int w, int h, int k) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    for (int x = 0; x < w; ++x) row[x] = Colour(((x / 3) + (y / 2) * 11) % k);
  }
}

// Offsets in a written file: header 13, table, control 8, descriptor 10, then the data.
size_t DataOffset(int bits) { return 13 + size_t(3) * (1 << bits) + 8 + 10; }

std::vector<uint8_t> GiflibRgb(const std::string& path) {
  TempDir tmp;
  const std::string out = tmp / "out.rgb";
  if (test::RunCommand("gif2rgb -1 -o " + test::ShellQuote(out) + " " + test::ShellQuote(path) +
                       " 2>&1") != 0)
    return {};
  return test::ReadFileBytes(out);
}

std::vector<uint8_t> GiflibIndices(const std::string& path) {
  std::string raw;
  if (test::RunCommand("giftext -r " + test::ShellQuote(path), &raw) != 0) return {};
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

// Every colour choice from 2 to 256 colours, on a picture that fits the table (exact
// colours expected) and on a photograph (every pixel one of the table's colours).
TEST(GifWrite, EveryColourChoiceDecodesIndependently) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow not installed";
  const bool giflib = test::HaveCommand("gif2rgb") && test::HaveCommand("giftext");
  TempDir tmp;
  for (int bits = 1; bits <= 8; ++bits) {
    for (bool photo : {false, true}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + (photo ? " photo" : " exact"));
      const int w = 67, h = 41;
      TIEBitmap b;
      if (photo)
        test::MakeTestImage(b, w, h);
      else
        MakeColours(b, w, h, bits == 1 ? 2 : std::min(1 << bits, 200));
      TIOParams params;
      params.BitsPerSample = bits;
      params.SamplesPerPixel = bits == 8 && photo ? 3 : 1;
      const auto bytes = Write(b, params);
      ASSERT_GT(bytes.size(), DataOffset(bits));
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
      EXPECT_EQ(bytes[10], 0x80 + (bits - 1) * 17);
      EXPECT_EQ(bytes[DataOffset(bits)], std::max(bits, 2));
      std::string file = "c";
      file += std::to_string(bits);
      file += photo ? "p.gif" : "e.gif";
      const std::string path = tmp / file;
      test::WriteFileBytes(path, bytes);

      DecodedImage d;
      std::string error;
      ASSERT_TRUE(test::DecodeWithPillow(path, d, &error)) << error;
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      std::set<uint32_t> table;
      for (int i = 0; i < (1 << bits); ++i) {
        const uint8_t* t = &bytes[13 + i * 3];
        table.insert(uint32_t(t[0]) << 16 | t[1] << 8 | t[2]);
      }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = d.Pixel(x, y);
          ASSERT_EQ(p[3], 255);
          const TRGB src = b.GetPixelRGB(x, y);
          if (!photo && bits == 1) {
            // Two colours become black (the darker, here the first one) and white.
            const uint8_t v = src == Colour(0) ? 0 : 255;
            ASSERT_EQ(p[0], v) << x << "," << y;
          } else if (!photo) {
            ASSERT_EQ((TRGB{p[2], p[1], p[0]}), src) << x << "," << y;
          } else {
            ASSERT_TRUE(table.count(uint32_t(p[0]) << 16 | p[1] << 8 | p[2])) << x << "," << y;
          }
        }
      if (giflib) {
        const auto rgb = GiflibRgb(path);
        ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
        for (size_t i = 0; i < size_t(w) * h; ++i)
          ASSERT_TRUE(rgb[i * 3] == d.rgba[i * 4] && rgb[i * 3 + 1] == d.rgba[i * 4 + 1] &&
                      rgb[i * 3 + 2] == d.rgba[i * 4 + 2])
              << i;
        for (uint8_t v : GiflibIndices(path)) ASSERT_LT(v, 1 << bits);
        // The whole file, to its trailer: giflib stops at a block it does not accept.
        EXPECT_EQ(test::RunCommand("giftext " + test::ShellQuote(path) + " >/dev/null 2>&1"), 0);
      }
      DecodedImage m;
      ASSERT_TRUE(test::DecodeWithMagick(path, m));
      EXPECT_EQ(m.rgba, d.rgba);
    }
  }
}

// A black-and-white request: table black, white; code size 2; indices are the bits of a
// 1-bit picture, and any other picture is turned black and white first.
TEST(GifWrite, BlackAndWhite) {
  TIEBitmap bw(19, 5, ie1g);
  bw.Fill(0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x)
      if ((x + y) % 3 == 0) bw.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  TIOParams params;
  params.BitsPerSample = 1;
  const auto bytes = Write(bw, params);
  EXPECT_EQ(bytes[10], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 19),
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(bytes[DataOffset(1)], 2);
  TIEMemoryStream in(bytes.data(), bytes.size());
  in.Seek(int64_t(DataOffset(1)));
  std::vector<uint8_t> idx(19 * 5);
  int64_t pixels = 0;
  ASSERT_TRUE(DecodeGifLzw(in, 5, 19, idx.data(), false, &pixels, nullptr));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) EXPECT_EQ(idx[size_t(y * 19 + x)], (x + y) % 3 == 0 ? 1 : 0);

  // A grey ramp goes through the black-and-white conversion: only 0 and 1 appear.
  TIEBitmap ramp;
  test::MakeTestImage(ramp, 40, 30);
  const auto rampBytes = Write(ramp, params);
  TIEMemoryStream in2(rampBytes.data(), rampBytes.size());
  in2.Seek(int64_t(DataOffset(1)));
  std::vector<uint8_t> idx2(40 * 30);
  ASSERT_TRUE(DecodeGifLzw(in2, 30, 40, idx2.data(), false, &pixels, nullptr));
  const std::set<uint8_t> seen(idx2.begin(), idx2.end());
  EXPECT_EQ(seen, (std::set<uint8_t>{0, 1}));
}

// With an alpha channel one entry is kept for transparency: at 8 bits 255 colours, index
// 255, the flag set; every pixel with alpha below 255 (254 too) is transparent.
TEST(GifWrite, TransparencyFromTheAlphaChannel) {
  for (int bits : {8, 4}) {
    SCOPED_TRACE(bits);
    const int w = 40, h = 30;
    TIEBitmap b;
    test::MakeTestImage(b, w, h);
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->ScanLine(y)[x] = x < 10 ? 0 : (x < 20 ? 254 : 255);
    TIOParams params;
    params.BitsPerSample = bits;
    const auto bytes = Write(b, params);
    EXPECT_TRUE(params.GIF_Transparent);
    const size_t control = 13 + size_t(3) * (1 << bits);
    ASSERT_EQ(bytes[control], 0x21);
    EXPECT_EQ(bytes[control + 3], 2 * 4 + 1);  // default disposal 2, transparency flag
    const int n = (1 << bits) - 1;
    EXPECT_EQ(bytes[control + 6], n);
    // The reserved entry is black.
    EXPECT_EQ(bytes[13 + n * 3] | bytes[14 + n * 3] | bytes[15 + n * 3], 0);
    TIEMemoryStream in(bytes.data(), bytes.size());
    in.Seek(int64_t(DataOffset(bits)));
    std::vector<uint8_t> idx(size_t(w) * h);
    int64_t pixels = 0;
    ASSERT_TRUE(DecodeGifLzw(in, h, w, idx.data(), false, &pixels, nullptr));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v = idx[size_t(y * w + x)];
        if (x < 20)
          ASSERT_EQ(v, n) << x << "," << y;
        else
          ASSERT_LT(v, n) << x << "," << y;
      }
    if (!test::HavePillow()) continue;
    TempDir tmp;
    test::WriteFileBytes(tmp / "a.gif", bytes);
    DecodedImage d;
    ASSERT_TRUE(test::DecodeWithPillow(tmp / "a.gif", d));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(d.Pixel(x, y)[3], x < 20 ? 0 : 255) << x << "," << y;
  }
}

// Without an alpha channel the transparent and background indices are those of the params'
// colours; the control extension carries delay and disposal, the descriptor the position.
TEST(GifWrite, ControlFieldsAndPosition) {
  TIEBitmap b;
  MakeColours(b, 12, 8, 4);
  TIOParams params;
  params.BitsPerSample = 2;
  params.GIF_Transparent = true;
  params.GIF_TransparentColor = Colour(2);
  params.GIF_Background = Colour(3);
  params.GIF_DelayTime = 0x1234;
  params.GIF_Disposal = 1;
  params.GIF_XPosition = 300;
  params.GIF_YPosition = 7;
  const auto bytes = Write(b, params);
  const size_t control = 13 + 12;
  // Indices follow the order of first appearance: Colour(k) is index k.
  EXPECT_EQ(bytes[11], 3);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + long(control), bytes.begin() + long(control) + 8)),
            (std::vector<uint8_t>{0x21, 0xF9, 4, 1 * 4 + 1, 0x34, 0x12, 2, 0}));
  const size_t desc = control + 8;
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + long(desc), bytes.begin() + long(desc) + 10)),
            (std::vector<uint8_t>{0x2C, 0x2C, 0x01, 7, 0, 12, 0, 8, 0, 0}));
}

// Interlaced rows are stored in the order of the four passes; decoders put them back.
TEST(GifWrite, InterlacedRowOrder) {
  const int w = 6, h = 10;
  TIEBitmap b(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    for (int x = 0; x < w; ++x) row[x] = Colour(y * 20);
  }
  TIOParams params;
  params.BitsPerSample = 4;
  params.GIF_Interlaced = true;
  const auto bytes = Write(b, params);
  EXPECT_EQ(bytes[DataOffset(4) - 1], 0x40);
  TIEMemoryStream in(bytes.data(), bytes.size());
  in.Seek(int64_t(DataOffset(4)));
  std::vector<uint8_t> stored(size_t(w) * h);
  int64_t pixels = 0;
  ASSERT_TRUE(DecodeGifLzw(in, h, w, stored.data(), false, &pixels, nullptr));
  const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < h; ++i) EXPECT_EQ(stored[size_t(i * w)], order[i]) << i;
  if (!test::HavePillow()) return;
  TempDir tmp;
  test::WriteFileBytes(tmp / "i.gif", bytes);
  DecodedImage d;
  ASSERT_TRUE(test::DecodeWithPillow(tmp / "i.gif", d));
  for (int y = 0; y < h; ++y) EXPECT_EQ(d.Pixel(3, y)[0], y * 20) << y;
}

// The comment extension is there only with something in it (giflib refuses an empty one);
// each comment is one sub-block whose length byte is the length modulo 256 (a comment of
// 256 bytes would end the extension and is left out).
TEST(GifWrite, CommentExtension) {
  TIEBitmap b;
  MakeColours(b, 4, 4, 2);
  TIOParams params;
  params.BitsPerSample = 1;
  for (const std::vector<std::string>& none : {std::vector<std::string>{}, {"", std::string(512, 'z')}}) {
    params.GIF_Comments = none;
    const auto bytes = Write(b, params);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.back(), 0x3B);
    EXPECT_EQ(bytes[bytes.size() - 2], 0) << "the image data's block terminator precedes the trailer";
    EXPECT_NE(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0x21, 0xFE, 0, 0x3B}));
  }

  params.GIF_Comments = {"first", std::string(256, 'x'), std::string(300, 'y'), "", "last"};
  const auto bytes = Write(b, params);
  const std::string expected = std::string("\x21\xFE\x05" "first") + char(44) +
                               std::string(44, 'y') + "\x04last" + '\0' + "\x3B";
  const std::vector<uint8_t> tail(expected.begin(), expected.end());
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - long(tail.size()), bytes.end()), tail);
}

// A paletted picture keeps its indices when they fit the table; one whose indices do not
// fit goes through the quantizer and still shows its colours.
TEST(GifWrite, PalettedPictures) {
  if (!test::HavePillow()) GTEST_SKIP() << "Pillow not installed";
  TIEBitmap p(16, 16, ie8p);
  for (int i = 0; i < 256; ++i) p.Palette()[i] = Colour(i);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) p.ScanLine(y)[x] = uint8_t(x < 8 ? 3 : 200);
  TIOParams params;
  params.BitsPerSample = 4;
  TempDir tmp;
  test::WriteFileBytes(tmp / "p.gif", Write(p, params));
  DecodedImage d;
  ASSERT_TRUE(test::DecodeWithPillow(tmp / "p.gif", d));
  for (int x = 0; x < 16; ++x) {
    const TRGB want = Colour(x < 8 ? 3 : 200);
    const uint8_t* got = d.Pixel(x, 5);
    EXPECT_EQ((TRGB{got[2], got[1], got[0]}), want) << x;
  }
}

TEST(GifWrite, ProgressAbortAndMissingCoder) {
  TIEBitmap b;
  test::MakeTestImage(b, 50, 20);
  TIOParams params;
  params.BitsPerSample = 8;
  {
    TIEMemoryStream out;
    Io io;
    std::vector<int> progress;
    io.ctx.Callback = [&progress](void*, int p) { progress.push_back(p); };
    WriteGif(out, b, params, io.ctx);
    ASSERT_FALSE(io.aborting);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_NE(std::find(progress.begin(), progress.end(), 70), progress.end());
  }
  {
    // Already aborting: nothing at all is written.
    TIEMemoryStream out;
    Io io;
    io.aborting = true;
    WriteGif(out, b, params, io.ctx);
    EXPECT_TRUE(out.Data().empty());
  }
  {
    // Cancelled at 70 %: the file stops before the image data.
    TIEMemoryStream out;
    Io io;
    io.ctx.Callback = [&io](void*, int p) { if (p == 70) io.aborting = true; };
    WriteGif(out, b, params, io.ctx);
    EXPECT_TRUE(io.aborting);
    EXPECT_EQ(out.Data().size(), DataOffset(8));
  }
  {
    // No coder installed: a failure with a reason, the file ends after the descriptor.
    const auto saved = IEGifLzwCoders().Compress;
    IEGifLzwCoders().Compress = nullptr;
    TIEMemoryStream out;
    Io io;
    WriteGif(out, b, params, io.ctx);
    IEGifLzwCoders().Compress = saved;
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(io.error.find("coder"), std::string::npos) << io.error;
    EXPECT_EQ(out.Data().size(), DataOffset(8));
  }
  {
    // A coder named in the params is the one used.
    static int calls = 0;
    params.GIF_LzwCompressor = [](TIEStream& s, int32_t h, int32_t w, int32_t bits,
                                  const uint8_t* idx, bool il) {
      ++calls;
      return GifLzwCompress(s, h, w, bits, idx, il);
    };
    Write(b, params);
    EXPECT_EQ(calls, 1);
  }
}

TEST(GifWrite, RefusesWhatGifCannotHold) {
  TIOParams params;
  TIEBitmap empty;
  TIEMemoryStream out;
  Io io;
  WriteGif(out, empty, params, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_FALSE(io.error.empty());

  TIEBitmap wide(70000, 1, ie1g);
  Io io2;
  WriteGif(out, wide, params, io2.ctx);
  EXPECT_TRUE(io2.aborting);
  EXPECT_NE(io2.error.find("65535"), std::string::npos) << io2.error;
}

}  // namespace
}  // namespace quodra
