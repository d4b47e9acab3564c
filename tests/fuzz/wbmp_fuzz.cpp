// libFuzzer target for the WBMP reader: any input must end in a picture or a failure with a
// reason. A picture within 255 x 255 that was read is written again and must come back bit
// for bit.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/stream.h"
#include "fuzz_support.h"
#include "formats/wbmp/wbmp.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();

  fuzz::Context fc;
  bool& aborting = fc.aborting;
  const ProgressContext& ctx = fc.ctx;

  TIEMemoryStream stream(data, size);
  TIEBitmap bitmap;
  TIOParams params;
  ReadWbmp(stream, bitmap, params, ctx, false);
  fc.Check();
  if (aborting || bitmap.Width() > kWbmpMaxSide || bitmap.Height() > kWbmpMaxSide) return 0;

  TIEMemoryStream out;
  WriteWbmp(out, bitmap, ctx);
  TIEMemoryStream again(out.Data().data(), out.Data().size());
  TIEBitmap back;
  ReadWbmp(again, back, params, ctx, false);
  if (aborting || back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
  for (int y = 0; y < back.Height(); ++y)
    for (int x = 0; x < back.Width(); ++x)
      if (back.GetPixelRGB(x, y) != bitmap.GetPixelRGB(x, y)) __builtin_trap();
  return 0;
}
