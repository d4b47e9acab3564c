// libFuzzer target for the BMP reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/bmp/bmp.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // Small limits keep every iteration fast; the checks that apply them are what is tested.
  TIEGlobalSettings& gs = IEGlobalSettings();
  gs.MaxImageWidth = 4096;
  gs.MaxImageHeight = 4096;
  gs.MaxPixelBytes = int64_t(16) << 20;

  // The first byte picks the reader options, so that every path is reachable.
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
  std::unique_ptr<TIEBitmap> alpha;
  ReadBmp(stream, bitmap, (options & 8) ? int64_t(size / 2) : 0, (options & 2) != 0, &alpha,
          (options & 4) != 0, (options & 16) != 0, ctx, params);
  // A failure always carries a reason.
  if (aborting && error.empty()) __builtin_trap();
  return 0;
}
