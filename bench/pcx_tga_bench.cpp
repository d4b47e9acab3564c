// PCX and TGA through memory: writing and reading a 12-megapixel photo-like picture in true
// colour (run-length coded and raw) and as a 256-colour palette, and appending a page to a
// DCX document of 20 pages (the whole file is rebuilt in memory each time).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/stream.h"
#include "formats/tga/tga.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// 4000 x 3000 is 12,000,000 pixels per read or write.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth areas (long runs after quantizing) and busy ones, as in photographs.
TIEBitmap& Picture() {
  static TIEBitmap* picture = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // The 500-pixel squares alternate like a chessboard. Flat squares change only every 40
        // rows or columns, giving long runs; the others change at every pixel.
        const bool flat = (x / 500 + y / 500) % 2 == 0;
        row[3 * x] = flat ? uint8_t(y / 40) : uint8_t(x ^ y);
        row[3 * x + 1] = flat ? 120 : uint8_t(x * 3);
        row[3 * x + 2] = flat ? uint8_t(x / 40) : uint8_t(y * 5);
      }
    }
    return b;
  }();
  return *picture;
}

// ctx holds the address of this object's own flag. A copied Io would still point at the original's
// flag, so each call makes a fresh one.
struct Io {
  bool aborting = false;
  ProgressContext ctx;
  Io() { ctx.Aborting = &aborting; }
};

enum Format { kPcx, kTga };

TIOParams Params(int bits, int samples, bool compress) {
  TIOParams p;
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  // One flag sets both formats' options, so a single Params value serves either writer.
  p.PCX_Compression = compress;
  p.TGA_Compressed = compress;
  return p;
}

bool Write(Format f, TIEStream& s, TIOParams p) {
  Io io;
  if (f == kPcx)
    WritePcx(s, Picture(), p, io.ctx);
  else
    WriteTga(s, Picture(), p, nullptr, io.ctx);
  return !io.aborting;
}

void BM_Write(benchmark::State& state, Format f, int bits, int samples, bool compress) {
  bool ok = true;
  int64_t bytes = 0;
  for (auto _ : state) {
    TIEMemoryStream s;
    ok &= Write(f, s, Params(bits, samples, compress));
    // Only the last iteration's size is kept; it is reported as file_bytes.
    bytes = s.Size();
  }
  if (!ok) state.SkipWithError("write failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["file_bytes"] = double(bytes);
}

void BM_Read(benchmark::State& state, Format f, int bits, int samples, bool compress) {
  // The input is encoded once, before the loop, with the same settings as the matching write case.
  // Reads cover four of the six write cases.
  TIEMemoryStream encoded;
  Write(f, encoded, Params(bits, samples, compress));
  const std::vector<uint8_t>& data = encoded.Data();
  bool ok = true;
  for (auto _ : state) {
    TIEMemoryStream in(data.data(), data.size());
    TIEBitmap b;
    TIOParams p;
    Io io;
    if (f == kPcx)
      ReadPcx(in, in.Size(), b, p, io.ctx, false);
    else
      ReadTga(in, b, p, io.ctx, false);
    ok &= !io.aborting;
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  if (!ok) state.SkipWithError("read failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

BENCHMARK_CAPTURE(BM_Write, pcx_24_rle, kPcx, 8, 3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, pcx_24_raw, kPcx, 8, 3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, pcx_256, kPcx, 8, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, tga_24_rle, kTga, 8, 3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, tga_24_raw, kTga, 8, 3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, tga_256, kTga, 8, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pcx_24_rle, kPcx, 8, 3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, pcx_256, kPcx, 8, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tga_24_rle, kTga, 8, 3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tga_24_raw, kTga, 8, 3, false)->Unit(benchmark::kMillisecond);

// Appending one small page to a document of 20 pages of the big picture's size.
void BM_DcxAppend(benchmark::State& state) {
  // The document is built page by page. Each BuildDcx reads the current bytes and writes a whole
  // new document into next; the swap makes that the current one.
  std::vector<uint8_t> doc;
  TIOParams p = Params(8, 3, true);
  for (int k = 0; k < 20; ++k) {
    Io io;
    std::vector<uint8_t> next;
    // Index k puts each new page after the k pages already present.
    p.SetImageIndex(k);
    BuildDcx(doc.data(), doc.size(), Picture(), p, io.ctx, next);
    doc.swap(next);
  }
  TIEBitmap page(64, 64, ie24RGB);
  bool ok = true;
  for (auto _ : state) {
    Io io;
    std::vector<uint8_t> next;
    p.SetImageIndex(20);
    // A successful append is judged by the return value equalling 21, the count after adding to 20
    // pages.
    ok &= BuildDcx(doc.data(), doc.size(), page, p, io.ctx, next) == 21;
    // doc is never changed inside the loop, so every iteration appends to the same 20-page
    // document.
    benchmark::DoNotOptimize(next.data());
  }
  if (!ok) state.SkipWithError("insertion failed");
  // Bytes processed counts the 20-page input document, which is rebuilt in full on each append.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_DcxAppend)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
