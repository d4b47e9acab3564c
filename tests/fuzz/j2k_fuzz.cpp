// libFuzzer target for the JPEG 2000 reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again (as JP2, or as a code stream by an option bit) and must read back at the same size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stream.h"
#include "fuzz_support.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  const uint8_t options = fuzz::TakeOptions(data, size);
  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  params.IsNativePixelFormat = options & 1;
  const bool headerOnly = options & 2;
  // Bit 3 picks the code stream form, bit 4 a reduced decode.
  const bool codeStream = options & 8;
  params.J2000_ReduceFactor = (options & 16) ? 1 : 0;
  ReadJpeg2000(stream, bitmap, params, codeStream, ctx, headerOnly);
  fc.Check();
  if (aborting || headerOnly) return 0;

  TIEMemoryStream out;
  params.J2000_Rate = (options & 4) ? 1.0 : 0.2;
  WriteJpeg2000(out, bitmap, params, codeStream, ctx);
  if (aborting) __builtin_trap();
  TIEMemoryStream again(out.Data().data(), out.Data().size());
  TIEBitmap back;
  TIOParams backParams;
  ReadJpeg2000(again, back, backParams, codeStream, ctx, false);
  if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
  return 0;
}
