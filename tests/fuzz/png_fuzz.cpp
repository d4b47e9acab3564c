// libFuzzer target for the PNG reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang, a leak or an out-of-bounds access. Small pictures that
// load are written back, so that the writer sees every pixel format the reader makes.

#include <cstddef>
#include <cstdint>

#include "formats/png/png.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  // A first byte other than the signature's picks the reader and writer options, so that
  // every path is reachable; an input that starts with the signature is read with options
  // 0, so that any PNG file is a seed as it is.
  fuzz::ReaderTarget t(data, size, size > 0 && data[0] != 0x89);
  const uint8_t options = t.options;
  t.params.IsNativePixelFormat = options & 1;
  const bool headerOnly = (options & 6) == 6;
  ReadPng(t.stream, t.bitmap, t.params, headerOnly, t.ctx());
  if (!t.Checked(headerOnly) || int64_t(t.bitmap.Width()) * t.bitmap.Height() > 65536) return 0;

  static const int kBits[] = {1, 4, 8, 16};
  t.params.BitsPerSample = kBits[(options >> 3) & 3];
  t.params.SamplesPerPixel = (options & 32) ? 1 : 3;
  t.params.PNG_Interlaced = (options & 64) != 0;
  t.params.PNG_Filter = uint8_t((options >> 7) * 5 + (options & 2));
  TIEMemoryStream out;
  WritePng(out, t.bitmap, t.params, t.ctx());
  t.Checked();
  return 0;
}
