// libFuzzer target for the camera raw reader (LibRaw over our streams) as it runs inside the
// decoder process, without that process around it: any input must end in a picture of the
// size the params report or a failure with a reason, never in a crash, a hang or an
// out-of-bounds access.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/raw/raw.h"
#include "formats/stream.h"
#include "fuzz_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  // Raw formats start with all kinds of bytes, but none with 0xF0 to 0xFE: such a first byte
  // carries the options, and any other input is read as it is, so that every raw file is a
  // seed as it is.
  uint8_t options = 0;
  if (size > 0 && data[0] >= 0xF0 && data[0] != 0xFF) {
    options = data[0] & 0x0F;
    ++data;
    --size;
  }
  // Debian's LibRaw 0.20.2 overflows a string buffer (and aborts) while it names Hasselblad
  // models with long names; that is the library's fault, found at once, and would keep the
  // fuzzer from looking any further.
  static const std::string kHasselblad = "hasselblad";
  if (std::search(data, data + size, kHasselblad.begin(), kHasselblad.end(),
                  [](uint8_t a, char b) { return std::tolower(a) == b; }) != data + size)
    return 0;
  fuzz::Context fc;
  TIEMemoryStream stream(data, size);
  const bool isRaw = IsCameraRawStreamInProcess(stream);
  if (!stream.Seek(0)) __builtin_trap();

  TIEBitmap bitmap;
  TIOParams params;
  const bool headerOnly = options & 1;
  if (options & 2) {  // a reduced read, as the preview asks for it
    params.JPEG_Scale = 0;
    params.Width = params.Height = 24;
  }
  params.IsNativePixelFormat = options & 4;
  params.SetImageIndex((options >> 3) & 1);
  ReadCameraRawInProcess(stream, bitmap, params, fc.ctx, headerOnly);
  fc.Check();
  if (fc.aborting) return 0;
  // What reads must have been identified, and a picture must be what the params say.
  if (!isRaw && params.ImageIndex() == 0) __builtin_trap();
  if (!headerOnly &&
      (bitmap.Width() != params.Width || bitmap.Height() != params.Height || bitmap.IsEmpty()))
    __builtin_trap();
  return 0;
}
