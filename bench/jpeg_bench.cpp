// JPEG decode and encode of a 24-megapixel photo-like picture, and a file-to-file conversion
// measured against the library's own floor, `djpeg | cjpeg` on the same file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients, hard-edged patches and a little sensor-like noise: what a camera gives.
const TIEBitmap& Picture() {
  static TIEBitmap* picture = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    // This linear congruential generator with a fixed seed repeats the same noise every run. n
    // takes the top three bits minus 4, giving -4..3.
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int n = int(noise >> 29) - 4;
        // Blocks of 700 x 500 whose column plus row index is divisible by 5 become flat patches
        // with red 200 and green 40.
        const bool patch = ((x / 700) + (y / 500)) % 5 == 0;
        // Outside the patches, red runs from 0 at the left edge to 5999*255/6000 = 254 at the
        // right.
        const int r = patch ? 200 : (x * 255 / kWidth);
        const int g = patch ? 40 : (y * 255 / kHeight);
        // Blue alternates in diagonal bands 47 pixels wide. Odd bands fall from 180 toward 180 -
        // 9998*100/10000 = 81 at the far corner; even bands stay at 60.
        const int bl = ((x + y) / 47) % 2 ? 180 - (x + y) * 100 / (kWidth + kHeight) : 60;
        // Bytes are stored blue, green, red. The clamp stops the noise from wrapping 0 to 255 or
        // back.
        row[3 * x] = uint8_t(std::clamp(bl + n, 0, 255));
        row[3 * x + 1] = uint8_t(std::clamp(g + n, 0, 255));
        row[3 * x + 2] = uint8_t(std::clamp(r + n, 0, 255));
      }
    }
    return b;
  }();
  return *picture;
}

// Only the pointer is stored, so the caller's flag must outlive every use of the returned context.
ProgressContext Context(bool* aborting) {
  ProgressContext ctx;
  ctx.Aborting = aborting;
  return ctx;
}

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> bytes = [] {
    TIEMemoryStream s;
    TIOParams params;
    bool aborting = false;
    WriteJpeg(s, const_cast<TIEBitmap&>(Picture()), params, Context(&aborting));
    return s.TakeData();
  }();
  return bytes;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("quodra-jpeg-bench-" + std::to_string(getpid()) + "-" + name))
      .string();
}

void BM_Encode(benchmark::State& state) {
  // The flag is declared once and never reset, so one failed write marks the whole run.
  bool aborting = false;
  for (auto _ : state) {
    TIEMemoryStream s;
    TIOParams params;
    WriteJpeg(s, const_cast<TIEBitmap&>(Picture()), params, Context(&aborting));
    benchmark::DoNotOptimize(s.Data().data());
  }
  if (aborting) state.SkipWithError("JPEG write failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// Arg 0: a full decode; arg 1: the preview's reduced load (1/8 for a 500 x 500 target, fast
// integer DCT).
void BM_Decode(benchmark::State& state) {
  const bool preview = state.range(0) == 1;
  bool aborting = false;
  const std::vector<uint8_t>& bytes = Encoded();
  for (auto _ : state) {
    TIEMemoryStream s(bytes.data(), bytes.size());
    TIEBitmap bitmap;
    TIOParams params;
    if (preview) {
      params.JPEG_Scale = 0;
      params.Width = params.Height = 500;
      params.JPEG_DCTMethod = 1;
    }
    ReadJpeg(s, bitmap, {}, Context(&aborting), params);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  if (aborting) state.SkipWithError("JPEG read failed");
  // Items count the full 24 megapixels even for the reduced read, so both args are compared per
  // source pixel.
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// File to file, as a conversion does it, timed beside `djpeg | cjpeg` on the same file;
// the counter "vs_library" is the ratio of the two (1.0 = as fast as the library's tools).
void BM_ConvertVsLibraryFloor(benchmark::State& state) {
  const std::string source = TempPath("source.jpg");
  const std::string ours = TempPath("ours.jpg");
  const std::string theirs = TempPath("theirs.jpg");
  {
    // The source file is written once. The stream closes at the end of the block, before anything
    // reads it.
    TIEFileStream f(source, TIEFileStream::Mode::Create);
    f.WriteExact(Encoded().data(), Encoded().size());
  }
  // The paths are single-quoted so that spaces in the temporary folder survive the shell. The
  // command needs djpeg and cjpeg on the PATH and always uses quality 80.
  const std::string floor = "djpeg '" + source + "' | cjpeg -quality 80 > '" + theirs + "'";
  double oursSeconds = 0, floorSeconds = 0;
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TIEBitmap bitmap;
    TImageIO reader(&bitmap);
    // Once ok is false, short-circuiting skips later loads and the shell command, so those steps
    // no longer run.
    ok = ok && reader.LoadFromFile(source);
    TImageIO writer(&bitmap);
    // Removing the previous output makes every save create its file anew, as a conversion would.
    std::filesystem::remove(ours);
    writer.SaveToFile(ours);
    ok = ok && !writer.Aborting;
    const auto t1 = std::chrono::steady_clock::now();
    ok = ok && std::system(floor.c_str()) == 0;
    const auto t2 = std::chrono::steady_clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    // With manual time, only our conversion (t0 to t1) is reported as the iteration time; the
    // floor's time goes only into the counter.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (!ok) state.SkipWithError("conversion or djpeg | cjpeg failed");
  // For example, 1.2 s of ours over 1.0 s of the floor gives 1.2. The counter is 0 if no floor
  // time was measured.
  state.counters["vs_library"] = floorSeconds > 0 ? oursSeconds / floorSeconds : 0;
  for (const std::string& f : {source, ours, theirs}) std::filesystem::remove(f);
}
// Three iterations are used because each one runs a full 24-megapixel conversion plus a shell
// pipeline.
BENCHMARK(BM_ConvertVsLibraryFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
