// BMP read and write of a 24-megapixel 24-bit picture, through memory and through files.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "formats/bmp/bmp.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// 6000 x 4000 is 24,000,000 pixels; at 3 bytes each that is 72,000,000 bytes of pixel data.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const TIEBitmap& Picture() {
  // The picture is built on the first call only. The pointer is never deleted, so the reference
  // stays valid for the whole run and every benchmark shares it.
  static TIEBitmap* picture = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // Each byte keeps only the low 8 bits of its value. For example, x = 300, y = 5 gives 44,
        // 5 and 300 ^ 5 = 297, which becomes 41.
        row[3 * x] = uint8_t(x);
        row[3 * x + 1] = uint8_t(y);
        row[3 * x + 2] = uint8_t(x ^ y);
      }
    }
    return b;
  }();
  return *picture;
}

// One write or read with a fresh params record; false when it failed.
bool WriteOnce(TIEStream& stream) {
  TIOParams params;
  // Success is judged only by this flag, which the writer can reach through ctx.Aborting.
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  // The const_cast is needed because WriteBmp takes a non-const bitmap while Picture() hands out a
  // const one.
  WriteBmp(stream, const_cast<TIEBitmap&>(Picture()), params, false, ctx);
  return !aborting;
}

bool ReadOnce(TIEStream& stream) {
  TIEBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  ReadBmp(stream, bitmap, 0, true, nullptr, false, false, ctx, params);
  // Touching the first decoded row keeps the read from being optimised away.
  benchmark::DoNotOptimize(bitmap.ScanLine(0));
  return !aborting;
}

// The picture is encoded once. The bytes serve as input for both read benchmarks, and their size
// is the per-iteration byte count in Finish.
const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> bytes = [] {
    TIEMemoryStream s;
    WriteOnce(s);
    return s.TakeData();
  }();
  return bytes;
}

// The process id in the name keeps two runs at the same time from sharing one temporary file.
std::string TempFile() {
  return (std::filesystem::temp_directory_path() /
          ("quodra-bmp-bench-" + std::to_string(getpid()) + ".bmp"))
      .string();
}

void Finish(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("BMP failed");
  // Every benchmark, write or read, counts the encoded file's size per iteration, so their
  // throughput figures compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Encoded().size()));
}

void BM_WriteMemory(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) {
    TIEMemoryStream s;
    ok &= WriteOnce(s);
    benchmark::DoNotOptimize(s.Data().data());
  }
  Finish(state, ok);
}

void BM_ReadMemory(benchmark::State& state) {
  const auto& bytes = Encoded();
  bool ok = true;
  for (auto _ : state) {
    TIEMemoryStream s(bytes.data(), bytes.size());
    ok &= ReadOnce(s);
  }
  Finish(state, ok);
}

void BM_WriteFile(benchmark::State& state) {
  const std::string path = TempFile();
  bool ok = true;
  for (auto _ : state) {
    TIEFileStream s(path, TIEFileStream::Mode::Create);
    // With &&, Close is not called here when the write failed. Closing inside the loop makes the
    // timing include the file being finished.
    ok &= WriteOnce(s) && s.Close();
  }
  std::remove(path.c_str());
  Finish(state, ok);
}

void BM_ReadFile(benchmark::State& state) {
  const std::string path = TempFile();
  {
    TIEFileStream out(path, TIEFileStream::Mode::Create);
    const auto& bytes = Encoded();
    if (!out.WriteExact(bytes.data(), bytes.size()) || !out.Close()) {
      state.SkipWithError("cannot write the input file");
      return;
    }
  }
  bool ok = true;
  for (auto _ : state) {
    TIEFileStream s(path, TIEFileStream::Mode::Read);
    ok &= ReadOnce(s);
  }
  std::remove(path.c_str());
  Finish(state, ok);
}

BENCHMARK(BM_WriteMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
