// libFuzzer target for the PNM reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>

#include "formats/pnm/pnm.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  t.params.IsNativePixelFormat = t.options & 1;
  const bool headerOnly = t.options & 2;
  ReadPnm(t.stream, t.bitmap, t.params, t.ctx(), headerOnly);
  if (t.Checked(headerOnly) &&
      (t.bitmap.Width() != t.params.Width || t.bitmap.Height() != t.params.Height))
    __builtin_trap();
  return 0;
}
