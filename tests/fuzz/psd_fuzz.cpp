// libFuzzer target for the PSD reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again (as PSD, or PSB by an option bit) and must read back at the same size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stream.h"
#include "fuzz_support.h"
#include "formats/psd/psd.h"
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
  ReadPsd(stream, bitmap, params, ctx, headerOnly);
  fc.Check();
  if (aborting || headerOnly) return 0;

  TIEMemoryStream out;
  params.PSD_LargeDocumentFormat = options & 4;
  WritePsd(out, bitmap, params, ctx);
  if (aborting) __builtin_trap();
  TIEMemoryStream again(out.Data().data(), out.Data().size());
  TIEBitmap back;
  TIOParams backParams;
  ReadPsd(again, back, backParams, ctx, false);
  if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
  return 0;
}
