// libFuzzer target for the GIF reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>

#include "formats/gif/gif.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // The first byte picks the reader options, so that every path is reachable: bits 0-2 the
  // frame index, 3 raw frames, 4 native pixel formats, 5 a header-only read.
  fuzz::ReaderTarget t(data, size);
  t.params.SetImageIndex(t.options & 7);
  t.params.GIF_RawFrames = (t.options >> 3) & 1;
  t.params.IsNativePixelFormat = (t.options & 16) != 0;
  const bool headerOnly = (t.options & 32) != 0;
  GifReadFunction(t.stream, t.bitmap, t.params, t.ctx(), headerOnly);
  // A failure always carries a reason; a success delivers the size it announces.
  if (t.Checked(headerOnly) &&
      (t.bitmap.Width() != t.params.Width || t.bitmap.Height() != t.params.Height))
    __builtin_trap();
  return 0;
}
