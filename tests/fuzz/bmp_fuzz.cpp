// libFuzzer target for the BMP reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/bmp/bmp.h"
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
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  std::unique_ptr<TIEBitmap> alpha;
  ReadBmp(stream, bitmap, (options & 8) ? int64_t(size / 2) : 0, (options & 2) != 0, &alpha,
          (options & 4) != 0, (options & 16) != 0, ctx, params);
  fc.Check();
  return 0;
}
