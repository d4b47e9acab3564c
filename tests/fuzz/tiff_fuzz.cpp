// libFuzzer target for the TIFF reader (libtiff underneath, our sample conversion and
// limits on top): any input must end in a picture or a failure with a reason, never in a
// crash, a hang, a leak or an out-of-bounds access. Small pictures that load are written
// back, so that the writer sees every pixel format the reader makes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "fuzz_support.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // A first byte that cannot start a TIFF picks the options, so that every path is
  // reachable; a TIFF file as it is is read with options 0 and is a seed as it is.
  uint8_t options = 0;
  if (size > 0 && data[0] != 'I' && data[0] != 'M' && data[0] != 'T') {
    options = data[0];
    ++data;
    --size;
  }
  fuzz::Context fc;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  params.SetImageIndex((options >> 1) & 3);
  const bool headerOnly = (options & 8) != 0;
  ReadTiff(stream, bitmap, params, headerOnly, ctx);
  fc.Check();
  if (fc.aborting || headerOnly || int64_t(bitmap.Width()) * bitmap.Height() > 65536) return 0;

  static const int kBits[] = {1, 4, 8, 16};
  params.BitsPerSample = kBits[(options >> 4) & 3];
  params.SamplesPerPixel = (options & 64) ? 1 : 3;
  params.TIFF_Compression = uint8_t(((options >> 4) + (options >> 7) * 5) % 11);
  params.TIFF_StripCount = options & 7;
  TIEMemoryStream out;
  WriteTiff(out, false, bitmap, ctx, params);
  fc.Check();
  return 0;
}
