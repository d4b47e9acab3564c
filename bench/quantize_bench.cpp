// Colour reduction on a camera-sized picture (6000 x 4000): box splitting, the neural
// network and the ordered dither.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace {

using quodra::TIEBitmap;

// Smooth gradients with a fine texture, so that the picture has millions of distinct colours
// as a photograph does.
const TIEBitmap& Source() {
  static const TIEBitmap& picture = *[] {
    auto* made = new TIEBitmap;  // lives for the whole run
    TIEBitmap& bm = *made;
    const int w = 6000, h = 4000;
    bm.Allocate(w, h, quodra::ie24RGB);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
      uint8_t* p = bm.ScanLine(y);
      for (int x = 0; x < w; ++x, p += 3) {
        noise = noise * 1664525u + 1013904223u;
        p[0] = uint8_t((x * 255 / w + (noise >> 28)) & 0xFF);
        p[1] = uint8_t((y * 255 / h + ((noise >> 24) & 7)) & 0xFF);
        p[2] = uint8_t(((x + y) * 255 / (w + h) + ((noise >> 20) & 15)) & 0xFF);
      }
    }
    return made;
  }();
  return picture;
}

template <typename Op>
void RunOnCopy(benchmark::State& state, Op op) {
  TIEBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Source());
    state.ResumeTiming();
    quodra::TImageProc proc(&work);
    op(proc);
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(Source().Width()) * Source().Height());
}

void BM_ReduceColors16(benchmark::State& state) {
  RunOnCopy(state, [](quodra::TImageProc& p) { p.ReduceColors(16, 0); });
}
void BM_ReduceColors256(benchmark::State& state) {
  RunOnCopy(state, [](quodra::TImageProc& p) { p.ReduceColors(256, 0); });
}
void BM_ConvertToBlackWhite(benchmark::State& state) {
  RunOnCopy(state, [](quodra::TImageProc& p) { p.ConvertToBlackWhite(); });
}

BENCHMARK(BM_ReduceColors16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReduceColors256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertToBlackWhite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
