// Resampling a camera-sized picture (6000 x 4000): Lanczos3 to half size and to 800 x 600 as
// a run does, and the fast linear preview reduction to 500 x 333. Arguments: width, height,
// bands (0 the automatic choice, 1 a single thread), vector level (-1 the best, 1 SSE2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "image/tiebitmap.h"
#include "processing/resample.h"

namespace {

using quodra::TIEBitmap;

// Smooth shading with fine grain, as a photograph has; the grain keeps every weight busy.
std::unique_ptr<TIEBitmap> MakePhoto(int w, int h) {
  auto bm = std::make_unique<TIEBitmap>(w, h, quodra::ie24RGB);
  uint32_t grain = 99;
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bm->ScanLine(y);
    for (int x = 0; x < w * 3; ++x) {
      grain ^= grain << 13, grain ^= grain >> 17, grain ^= grain << 5;
      const int shade = (x / 3 * (x % 3 + 1) + y * 2) / 64;
      p[x] = uint8_t((shade + (grain & 15)) & 0xFF);
    }
  }
  return bm;
}

const TIEBitmap& Source() {
  static const std::unique_ptr<TIEBitmap> photo = MakePhoto(6000, 4000);
  return *photo;
}

void Resample(benchmark::State& state, quodra::TResampleFilter filter) {
  const TIEBitmap& src = Source();
  TIEBitmap dst;
  quodra::TIEResampleOptions options;
  options.bands = int(state.range(2));
  options.vectorLevel = int(state.range(3));
  for (auto _ : state) {
    dst.Allocate(int(state.range(0)), int(state.range(1)), quodra::ie24RGB);
    quodra::IEResampleInto(src, dst, filter, options);
    benchmark::DoNotOptimize(dst.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}

void BM_Lanczos3(benchmark::State& state) { Resample(state, quodra::rfLanczos3); }
void BM_FastLinear(benchmark::State& state) { Resample(state, quodra::rfFastLinear); }

BENCHMARK(BM_Lanczos3)
    ->Args({3000, 2000, 0, -1})
    ->Args({3000, 2000, 1, -1})
    ->Args({3000, 2000, 1, 1})
    ->Args({800, 600, 0, -1})
    ->Args({800, 600, 1, -1})
    ->Args({800, 600, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastLinear)->Args({500, 333, 1, -1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
