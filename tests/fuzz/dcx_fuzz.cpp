// libFuzzer target for DCX: the reader (page table and the PCX page it points at) and the
// page insertion, which parses the same hostile table before it rewrites a file. Either ends
// in a result or a failure with a reason; an insertion that succeeds gives a table one page
// longer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/pcx/pcx.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // The first byte picks the page, the options and the insertion index.
  fuzz::ReaderTarget t(data, size);
  const uint8_t options = t.options;
  t.params.IsNativePixelFormat = options & 1;
  t.params.SetImageIndex((options >> 2) & 7);
  DcxReadFunction(t.stream, t.bitmap, t.params, t.ctx(), (options & 2) != 0);
  t.Checked();

  t.fc.aborting = false;
  t.fc.error.clear();
  std::vector<uint32_t> before;
  const bool valid = ParseDcxTable(t.input, t.inputSize, int64_t(t.inputSize), before, nullptr);
  TIEBitmap page(3, 2, ie24RGB);
  TIOParams pageParams;
  pageParams.SetImageIndex(options >> 5);
  std::vector<uint8_t> result;
  const int pages = BuildDcx(t.input, t.inputSize, page, pageParams, t.ctx(), result);
  if (pages == 0) {
    if (t.fc.error.empty() || t.inputSize == 0 || (valid && before.size() < 1024))
      __builtin_trap();
    return 0;
  }
  std::vector<uint32_t> after;
  if (!ParseDcxTable(result.data(), result.size(), int64_t(result.size()), after, nullptr) ||
      after.size() != before.size() + 1 || pages != int(after.size()))
    __builtin_trap();
  return 0;
}
