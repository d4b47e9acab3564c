// libFuzzer target for the TGA reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again (with its alpha channel) and must read back at the same size.

#include <cstddef>
#include <cstdint>

#include "formats/tga/tga.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  t.params.IsNativePixelFormat = t.options & 1;
  const bool headerOnly = t.options & 2;
  ReadTga(t.stream, t.bitmap, t.params, t.ctx(), headerOnly);
  if (!t.Checked(headerOnly)) return 0;

  t.params.TGA_Compressed = t.options & 4;
  t.WriteAndReadBack(
      [&](TIEStream& out) { WriteTga(out, t.bitmap, t.params, t.bitmap.AlphaChannel(), t.ctx()); },
      [&](TIEStream& in, TIEBitmap& back, TIOParams& p) { ReadTga(in, back, p, t.ctx(), false); });
  return 0;
}
