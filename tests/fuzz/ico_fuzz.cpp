// libFuzzer target for the ICO and CUR reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/ico/ico.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  const uint8_t options = fuzz::TakeOptions(data, size);
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;
  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  ReadIco(stream, bitmap, params, options & 4, ctx, options & 2);
  fc.Check();
  if (!aborting && bitmap.HasAlphaChannel() &&
      (bitmap.AlphaChannel()->Width() != bitmap.Width() || bitmap.AlphaChannel()->Height() != bitmap.Height()))
    __builtin_trap();
  return 0;
}
