// libFuzzer target for the WebP reader (still pictures, animations, metadata chunks): any
// input must end in a picture or a failure with a reason. The first byte picks the frame,
// header-only reading and the scaled preview read; an input that starts with "RIFF" is read
// as it is, so that any WebP file is a seed.

#include <cstddef>
#include <cstdint>

#include "formats/stream.h"
#include "formats/webp/webp.h"
#include "fuzz_support.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();
  const uint8_t options = size > 0 && data[0] != 'R' ? fuzz::TakeOptions(data, size) : 0;
  fuzz::Context fc;
  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.SetImageIndex(options & 3);
  if (options & 8) {
    params.JPEG_Scale = 0;
    params.Width = 1 + (options >> 4);
    params.Height = 1 + (options >> 4);
  }
  WebpProbe(stream);
  stream.Seek(0);
  ReadWebp(stream, bitmap, params, fc.ctx, (options & 4) != 0);
  fc.Check();
  return 0;
}
