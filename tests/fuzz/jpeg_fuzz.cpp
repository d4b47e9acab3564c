// libFuzzer target for the JPEG reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang, an exit from inside libjpeg or an out-of-bounds access.
// Seeds: tests/fixtures/jpeg.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "formats/jpeg/jpeg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // The last byte picks the reader options, so that every path is reachable while the
  // file itself stays a valid seed.
  fuzz::ReaderTarget t(data, size, false);
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  TJpegReadOptions o;
  o.NativePixelFormat = options & 1;
  o.HeaderOnly = options & 2;
  o.InvertCMYK = options & 4;
  o.KeepYCbCr = options & 8;
  o.Rows = (options & 16) ? 7 : -1;
  t.params.JPEG_Scale = (options >> 5) & 7;  // 0 automatic (target below), 1..4, 5..7 full
  t.params.Width = 40;
  t.params.Height = 30;
  t.params.JPEG_DCTMethod = options % 3;
  const int rows = ReadJpeg(t.stream, t.bitmap, o, t.ctx(), t.params);
  // A failure always carries a reason; a success has every row asked for.
  if (t.Checked(o.HeaderOnly) &&
      rows != (o.Rows < 0 ? t.bitmap.Height() : std::min(7, t.bitmap.Height())))
    __builtin_trap();
  return 0;
}
