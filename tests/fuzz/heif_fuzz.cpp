// libFuzzer target for the HEIF and AVIF reader: any input must end in a picture or a
// failure with a reason, never in a crash, a hang or an out-of-bounds access. The first
// byte picks the picture index and header-only reading; an input that starts like a box
// (a zero byte) is read as it is, so that any HEIF file is a seed.

#include <cstddef>
#include <cstdint>

#include "formats/heif/heif.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();
  const uint8_t options = size > 0 && data[0] != 0 ? fuzz::TakeOptions(data, size) : 0;
  fuzz::Context fc;
  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.SetImageIndex(options & 3);
  HeifProbe(stream);
  stream.Seek(0);
  ReadHeif(stream, bitmap, params, fc.ctx, (options & 4) != 0);
  fc.Check();
  return 0;
}
