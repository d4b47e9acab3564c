// libFuzzer target for the JPEG reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang, an exit from inside libjpeg or an out-of-bounds access.
// Seeds: tests/fixtures/jpeg.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // The last byte picks the reader options, so that every path is reachable while the
  // file itself stays a valid seed.
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  TJpegReadOptions o;
  o.NativePixelFormat = options & 1;
  o.HeaderOnly = options & 2;
  o.InvertCMYK = options & 4;
  o.KeepYCbCr = options & 8;
  o.Rows = (options & 16) ? 7 : -1;
  params.JPEG_Scale = (options >> 5) & 7;  // 0 automatic (target below), 1..4, 5..7 full
  params.Width = 40;
  params.Height = 30;
  params.JPEG_DCTMethod = options % 3;
  const int rows = ReadJpeg(stream, bitmap, o, ctx, params);
  // A failure always carries a reason; a success has every row asked for.
  fc.Check();
  if (!aborting && !o.HeaderOnly && rows != (o.Rows < 0 ? bitmap.Height() : std::min(7, bitmap.Height())))
    __builtin_trap();
  return 0;
}
