// libFuzzer target for the TIFF reader (libtiff underneath, our sample conversion and
// limits on top): any input must end in a picture or a failure with a reason, never in a
// crash, a hang, a leak or an out-of-bounds access. Small pictures that load are written
// back, so that the writer sees every pixel format the reader makes.

#include <cstddef>
#include <cstdint>

#include "formats/tiff/tiff.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // A first byte that cannot start a TIFF picks the options, so that every path is
  // reachable; a TIFF file as it is is read with options 0 and is a seed as it is.
  const bool optionsFirst = size > 0 && data[0] != 'I' && data[0] != 'M' && data[0] != 'T';
  fuzz::ReaderTarget t(data, size, optionsFirst);
  const uint8_t options = t.options;
  t.params.IsNativePixelFormat = options & 1;
  t.params.SetImageIndex((options >> 1) & 3);
  const bool headerOnly = (options & 8) != 0;
  ReadTiff(t.stream, t.bitmap, t.params, headerOnly, t.ctx());
  if (!t.Checked(headerOnly) || int64_t(t.bitmap.Width()) * t.bitmap.Height() > 65536) return 0;

  static const int kBits[] = {1, 4, 8, 16};
  t.params.BitsPerSample = kBits[(options >> 4) & 3];
  t.params.SamplesPerPixel = (options & 64) ? 1 : 3;
  t.params.TIFF_Compression = uint8_t(((options >> 4) + (options >> 7) * 5) % 11);
  t.params.TIFF_StripCount = options & 7;
  TIEMemoryStream out;
  WriteTiff(out, false, t.bitmap, t.ctx(), t.params);
  t.Checked();
  return 0;
}
