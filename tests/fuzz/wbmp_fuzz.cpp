// libFuzzer target for the WBMP reader: any input must end in a picture or a failure with a
// reason. A picture within 255 x 255 that was read is written again and must come back bit
// for bit.

#include <cstddef>
#include <cstdint>

#include "formats/wbmp/wbmp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size, false);
  ReadWbmp(t.stream, t.bitmap, t.params, t.ctx(), false);
  if (!t.Checked() || t.bitmap.Width() > kWbmpMaxSide || t.bitmap.Height() > kWbmpMaxSide) return 0;

  // A 1-bit picture must come back bit for bit.
  const auto samePixels = [&](const TIEBitmap& back) {
    for (int y = 0; y < back.Height(); ++y)
      for (int x = 0; x < back.Width(); ++x)
        if (back.GetPixelRGB(x, y) != t.bitmap.GetPixelRGB(x, y)) __builtin_trap();
  };
  t.WriteAndReadBack(
      [&](TIEStream& out) { WriteWbmp(out, t.bitmap, t.ctx()); },
      [&](TIEStream& in, TIEBitmap& back, TIOParams& p) { ReadWbmp(in, back, p, t.ctx(), false); },
      samePixels);
  return 0;
}
