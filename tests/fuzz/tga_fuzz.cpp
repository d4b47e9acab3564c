// libFuzzer target for the TGA reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again (with its alpha channel) and must read back at the same size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stream.h"
#include "fuzz_support.h"
#include "formats/tga/tga.h"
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
  ReadTga(stream, bitmap, params, ctx, headerOnly);
  fc.Check();
  if (aborting || headerOnly) return 0;

  TIEMemoryStream out;
  params.TGA_Compressed = options & 4;
  WriteTga(out, bitmap, params, bitmap.AlphaChannel(), ctx);
  if (aborting) __builtin_trap();
  TIEMemoryStream again(out.Data().data(), out.Data().size());
  TIEBitmap back;
  TIOParams backParams;
  ReadTga(again, back, backParams, ctx, false);
  if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
  return 0;
}
