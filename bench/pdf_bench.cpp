// PDF and PostScript documents of several 3-megapixel pages, per compression: coding the
// pages into the spool file and writing the whole document out (into a byte counter, so
// that only our own work is measured).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "formats/pdf/pdf.h"
#include "formats/pdf/spool_file.h"
#include "formats/ps/ps.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 1536;
constexpr int kPages = 4;

TIEBitmap& Picture(bool bilevel) {
  static TIEBitmap* colour = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        row[3 * x] = uint8_t(x / 4);
        row[3 * x + 1] = uint8_t(y / 3);
        row[3 * x + 2] = uint8_t((x ^ y) & 0xF0);
      }
    }
    return b;
  }();
  static TIEBitmap* bw = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie1g);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < (kWidth + 7) / 8; ++x) row[x] = ((x / 16 + y / 64) % 3) ? 0xFF : uint8_t(0x0F << (y % 4));
    }
    return b;
  }();
  return bilevel ? *bw : *colour;
}

// args: compression, 1 for 1-bit pages.
void Document(benchmark::State& state, TIEDocumentFunction create, bool pdf) {
  TIEBitmap& picture = Picture(state.range(1) != 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TIEDocumentWriter> doc = create();
    TIOParams params;
    if (pdf)
      params.PDF_Compression = uint8_t(state.range(0));
    else
      params.PS_Compression = uint8_t(state.range(0));
    bool aborting = false;
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    for (int i = 0; i < kPages; ++i) doc->AddPage(picture, params, ctx);
    TIESinkStream sink([&bytes](const uint8_t*, size_t n) {
      bytes += int64_t(n);
      return true;
    });
    doc->Write(sink, params, ctx);
    if (aborting) state.SkipWithError("the document was not written");
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["output_bytes_per_doc"] = double(bytes) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_PdfDocument(benchmark::State& state) { Document(state, PdfDocumentFunction, true); }
void BM_PsDocument(benchmark::State& state) { Document(state, PsDocumentFunction, false); }

// PDF: 0 none, 4 JPEG, 5 LZW on colour; 1 run-length, 2 Group 4, 3 Group 3 2-D on 1-bit.
BENCHMARK(BM_PdfDocument)
    ->Args({0, 0})->Args({4, 0})->Args({5, 0})
    ->Args({1, 1})->Args({2, 1})->Args({3, 1})->Args({5, 1})
    ->Unit(benchmark::kMillisecond);
// PostScript: 0 planar run-length, 3 JPEG on colour; 0 run-length, 1 Group 4 on 1-bit.
BENCHMARK(BM_PsDocument)
    ->Args({0, 0})->Args({3, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quodra

BENCHMARK_MAIN();
