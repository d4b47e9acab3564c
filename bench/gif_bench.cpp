// GIF encode and decode of a 256-colour 6000 x 4000 picture: the whole writer (from 24-bit
// colour and from a paletted picture), the whole reader, and the LZW coder and decoder alone.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/gif/gif.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Every byte wraps modulo 256. For example, i = 100 gives 500 → 244, 155, and 307 → 51.
TRGB Entry(int i) { return TRGB{uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 3 + 7)}; }

// Indices of a picture with smooth areas, edges and some noise, like a reduced photo.
const std::vector<uint8_t>& Indices() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(size_t(kWidth) * kHeight);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Indices rise by one every 40 columns and every 30 rows, plus 17 times a coarse XOR of
        // 300 x 200 blocks, masked to 0..255. For example, x = 300, y = 0 gives 7 + 0 + 1*17 = 24.
        int i = (x / 40 + y / 30 + ((x / 300) ^ (y / 200)) * 17) & 255;
        // About one pixel in eight is nudged up by 0 to 2. The fixed seed 3 makes the picture the
        // same on every run.
        if (rng() % 8 == 0) i = (i + int(rng() % 3)) & 255;
        v[size_t(y) * kWidth + x] = uint8_t(i);
      }
    return v;
  }();
  return px;
}

const TIEBitmap& Picture(TIEPixelFormat pf) {
  // There are two cached pictures: slot 1 for ie8p and slot 0 for any other format. Slot 0 keeps
  // whichever format first filled it, which here is always ie24RGB.
  static TIEBitmap* pictures[2] = {};
  TIEBitmap*& b = pictures[pf == ie8p ? 1 : 0];
  if (!b) {
    b = new TIEBitmap(kWidth, kHeight, pf);
    for (int i = 0; i < 256; ++i) b->Palette()[i] = Entry(i);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* src = Indices().data() + size_t(y) * kWidth;
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        if (pf == ie8p) {
          row[x] = src[x];
        } else {
          // The 24-bit rows hold each index's palette colour, so both pictures show the same
          // colours.
          reinterpret_cast<TRGB*>(row)[x] = Entry(src[x]);
        }
      }
    }
  }
  return *b;
}

bool WriteOnce(TIEStream& stream, TIEPixelFormat pf) {
  TIOParams params;
  // Both sources are written with one 8-bit sample per pixel, the paletted layout.
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  WriteGif(stream, const_cast<TIEBitmap&>(Picture(pf)), params, ctx);
  return !aborting;
}

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> bytes = [] {
    TIEMemoryStream s;
    // The read benchmarks decode the file written from the paletted picture.
    WriteOnce(s, ie8p);
    return s.TakeData();
  }();
  return bytes;
}

void BM_GifWrite(benchmark::State& state, TIEPixelFormat pf) {
  // Building the picture here keeps its cost out of the first timed iteration.
  Picture(pf);
  for (auto _ : state) {
    TIEMemoryStream s;
    if (!WriteOnce(s, pf)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(s.Data().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_GifWrite, from_24bit, ie24RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifWrite, from_paletted, ie8p)->Unit(benchmark::kMillisecond);

void BM_GifRead(benchmark::State& state, bool native) {
  const auto& bytes = Encoded();
  for (auto _ : state) {
    TIEMemoryStream s(bytes.data(), bytes.size());
    TIEBitmap bitmap;
    TIOParams params;
    params.IsNativePixelFormat = native;
    bool aborting = false;
    std::string error;
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    // The error text is collected so that a failed read reports its message as the skip reason.
    ctx.Error = &error;
    GifReadFunction(s, bitmap, params, ctx, false);
    if (aborting) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_GifRead, to_24bit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifRead, native, true)->Unit(benchmark::kMillisecond);

void BM_GifLzwCompress(benchmark::State& state) {
  const auto& px = Indices();
  for (auto _ : state) {
    TIEMemoryStream s;
    GifLzwCompress(s, kHeight, kWidth, 8, px.data(), false);
    benchmark::DoNotOptimize(s.Data().data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_GifLzwCompress)->Unit(benchmark::kMillisecond);

void BM_GifLzwDecode(benchmark::State& state) {
  TIEMemoryStream coded;
  // The indices are coded once before the loop with the same arguments the compress benchmark
  // uses, so only decoding is timed.
  GifLzwCompress(coded, kHeight, kWidth, 8, Indices().data(), false);
  std::vector<uint8_t> out(Indices().size());
  for (auto _ : state) {
    TIEMemoryStream s(coded.Data().data(), coded.Data().size());
    int64_t pixels = 0;
    if (!DecodeGifLzw(s, kHeight, kWidth, out.data(), false, &pixels, nullptr))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  // The ratio is raw index bytes over coded bytes. For example, 24,000,000 indices in 6,000,000
  // coded bytes gives 4.0.
  state.counters["ratio"] = double(Indices().size()) / double(coded.Data().size());
}
BENCHMARK(BM_GifLzwDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
