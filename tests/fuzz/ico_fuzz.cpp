// libFuzzer target for the ICO and CUR reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>

#include "formats/ico/ico.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  t.params.IsNativePixelFormat = t.options & 1;
  ReadIco(t.stream, t.bitmap, t.params, t.options & 4, t.ctx(), t.options & 2);
  const TIEBitmap& b = t.bitmap;
  if (t.Checked() && b.HasAlphaChannel() &&
      (b.AlphaChannel()->Width() != b.Width() || b.AlphaChannel()->Height() != b.Height()))
    __builtin_trap();
  return 0;
}
