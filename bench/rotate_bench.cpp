// Quarter and half turns of a camera-sized picture (6000 x 4000), 24-bit and 1-bit. Each
// iteration turns the same picture again, so no copy is timed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace {

using quodra::TIEBitmap;

void MakePicture(TIEBitmap& bm, quodra::TIEPixelFormat pf) {
  bm.Allocate(6000, 4000, pf);
  uint32_t noise = 12345;
  for (int y = 0; y < bm.Height(); ++y) {
    uint8_t* p = bm.ScanLine(y);
    for (int64_t i = 0; i < bm.RowLen(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      p[i] = uint8_t(noise >> 24);
    }
  }
}

void BM_Rotate(benchmark::State& state, quodra::TIEPixelFormat pf, double angle) {
  TIEBitmap bm;
  MakePicture(bm, pf);
  quodra::TImageProc proc(&bm);
  for (auto _ : state) {
    proc.Rotate(angle);
    benchmark::DoNotOptimize(bm.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(bm.Width()) * bm.Height());
}

BENCHMARK_CAPTURE(BM_Rotate, rgb24_ccw90, quodra::ie24RGB, 90.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, rgb24_180, quodra::ie24RGB, 180.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, bw1_ccw90, quodra::ie1g, 90.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, bw1_180, quodra::ie1g, 180.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
