// TIFF encode with LZW (with the RGB predictor) and Deflate, and decode of both, for a
// 24-megapixel 24-bit picture through memory. The picture is photo-like (smooth shading
// with sensor-like noise): a flat picture would only measure how fast the coders skip runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "formats/stream.h"
#include "formats/tiff/tiff.h"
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

bool Encode(TIEStream& stream, int compression) {
  TIOParams params;  // 8 bits, 3 samples: RGB
  params.TIFF_Compression = uint8_t(compression);
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  return WriteTiff(stream, false, Picture(), ctx, params) == 1;
}

const std::vector<uint8_t>& Encoded(int compression) {
  static std::map<int, std::vector<uint8_t>> files;
  std::vector<uint8_t>& bytes = files[compression];
  if (bytes.empty()) {
    TIEMemoryStream s;
    Encode(s, compression);
    bytes = s.TakeData();
  }
  return bytes;
}

// Arg: TIFF_Compression, 5 (LZW) or 10 (Deflate).
void BM_TiffEncode(benchmark::State& state) {
  for (auto _ : state) {
    TIEMemoryStream s;
    if (!Encode(s, int(state.range(0)))) state.SkipWithError("encode failed");
    state.counters["compressed_MB"] = double(s.Data().size()) / 1e6;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_TiffEncode)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiffDecode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Encoded(int(state.range(0)));
  for (auto _ : state) {
    TIEMemoryStream s(bytes.data(), bytes.size());
    TIEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    ReadTiff(s, bitmap, params, false, ctx);
    if (aborting) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_TiffDecode)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
