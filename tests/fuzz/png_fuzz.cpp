// libFuzzer target for the PNG reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang, a leak or an out-of-bounds access. Small pictures that
// load are written back, so that the writer sees every pixel format the reader makes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/png/png.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // A first byte other than the signature's picks the reader and writer options, so that
  // every path is reachable; an input that starts with the signature is read with options
  // 0, so that any PNG file is a seed as it is.
  uint8_t options = 0;
  if (size > 0 && data[0] != 0x89) {
    options = data[0];
    ++data;
    --size;
  }
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  const bool headerOnly = (options & 6) == 6;
  ReadPng(stream, bitmap, params, headerOnly, ctx);
  fc.Check();
  if (aborting || headerOnly || int64_t(bitmap.Width()) * bitmap.Height() > 65536) return 0;

  static const int kBits[] = {1, 4, 8, 16};
  params.BitsPerSample = kBits[(options >> 3) & 3];
  params.SamplesPerPixel = (options & 32) ? 1 : 3;
  params.PNG_Interlaced = (options & 64) != 0;
  params.PNG_Filter = uint8_t((options >> 7) * 5 + (options & 2));
  TIEMemoryStream out;
  WritePng(out, bitmap, params, ctx);
  fc.Check();
  return 0;
}
