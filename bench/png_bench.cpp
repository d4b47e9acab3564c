// PNG encode and decode of a 24-megapixel 24-bit picture at the default compression level,
// through memory. The picture is photo-like (smooth shading with sensor-like noise): a flat
// synthetic picture would measure only how fast deflate skips runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "formats/png/png.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

TIEBitmap& Picture() {
  static TIEBitmap* picture = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    std::mt19937 rng(42);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        const int noise = int(rng() % 7) - 3;
        row[3 * x] = uint8_t(std::clamp(x / 24 + noise, 0, 255));
        row[3 * x + 1] = uint8_t(std::clamp(y / 16 + noise, 0, 255));
        row[3 * x + 2] = uint8_t(std::clamp((x + y) / 40 + noise, 0, 255));
      }
    }
    return b;
  }();
  return *picture;
}

bool Encode(TIEStream& stream, uint8_t filter) {
  TIOParams params;  // compression level 5, the default
  params.PNG_Filter = filter;
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  WritePng(stream, Picture(), params, ctx);
  return !aborting;
}

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> bytes = [] {
    TIEMemoryStream s;
    Encode(s, 2);
    return s.TakeData();
  }();
  return bytes;
}

// Arg: PNG_Filter. 0 (no filter) is the record's default; 2 (Paeth) is what conversions use.
void BM_PngEncode(benchmark::State& state) {
  for (auto _ : state) {
    TIEMemoryStream s;
    if (!Encode(s, uint8_t(state.range(0)))) state.SkipWithError("encode failed");
    state.counters["compressed_MB"] = double(s.Data().size()) / 1e6;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_PngEncode)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Encoded();
  for (auto _ : state) {
    TIEMemoryStream s(bytes.data(), bytes.size());
    TIEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    ReadPng(s, bitmap, params, false, ctx);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
