// libFuzzer target for DCX: the reader (page table and the PCX page it points at) and the
// page insertion, which parses the same hostile table before it rewrites a file. Either ends
// in a result or a failure with a reason; an insertion that succeeds gives a table one page
// longer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // The first byte picks the page, the options and the insertion index.
  const uint8_t options = fuzz::TakeOptions(data, size);
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  std::string& error = fc.error;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  params.SetImageIndex((options >> 2) & 7);
  DcxReadFunction(stream, bitmap, params, ctx, (options & 2) != 0);
  fc.Check();

  aborting = false;
  error.clear();
  std::vector<uint32_t> before;
  const bool valid = ParseDcxTable(data, size, int64_t(size), before, nullptr);
  TIEBitmap page(3, 2, ie24RGB);
  TIOParams pageParams;
  pageParams.SetImageIndex(options >> 5);
  std::vector<uint8_t> result;
  const int pages = BuildDcx(data, size, page, pageParams, ctx, result);
  if (pages == 0) {
    if (error.empty() || (size == 0) || (valid && before.size() < 1024)) __builtin_trap();
    return 0;
  }
  std::vector<uint32_t> after;
  if (!ParseDcxTable(result.data(), result.size(), int64_t(result.size()), after, nullptr) ||
      after.size() != before.size() + 1 || pages != int(after.size()))
    __builtin_trap();
  return 0;
}
