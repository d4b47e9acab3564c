// libFuzzer target for the ICO and CUR reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/ico/ico.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  TIEGlobalSettings& gs = IEGlobalSettings();
  gs.MaxImageWidth = 4096;
  gs.MaxImageHeight = 4096;
  gs.MaxPixelBytes = int64_t(16) << 20;

  const uint8_t options = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  bool aborting = false;
  std::string error;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  ctx.Error = &error;
  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  ReadIco(stream, bitmap, params, options & 4, ctx, options & 2);
  if (aborting && error.empty()) __builtin_trap();
  if (!aborting && bitmap.HasAlphaChannel() &&
      (bitmap.AlphaChannel()->Width() != bitmap.Width() || bitmap.AlphaChannel()->Height() != bitmap.Height()))
    __builtin_trap();
  return 0;
}
