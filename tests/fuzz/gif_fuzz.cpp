// libFuzzer target for the GIF reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/gif/gif.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // The first byte picks the reader options, so that every path is reachable: bits 0-2 the
  // frame index, 3 raw frames, 4 native pixel formats, 5 a header-only read.
  const uint8_t options = fuzz::TakeOptions(data, size);
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.SetImageIndex(options & 7);
  params.GIF_RawFrames = (options >> 3) & 1;
  params.IsNativePixelFormat = (options & 16) != 0;
  GifReadFunction(stream, bitmap, params, ctx, (options & 32) != 0);
  // A failure always carries a reason; a success delivers the size it announces.
  fc.Check();
  if (!aborting && !(options & 32) &&
      (bitmap.Width() != params.Width || bitmap.Height() != params.Height))
    __builtin_trap();
  return 0;
}
