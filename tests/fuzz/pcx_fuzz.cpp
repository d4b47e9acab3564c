// libFuzzer target for the PCX reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again in the layout it came in and must read back at the same size.

#include <cstddef>
#include <cstdint>

#include "formats/pcx/pcx.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  t.params.IsNativePixelFormat = t.options & 1;
  const bool headerOnly = t.options & 2;
  PcxReadFunction(t.stream, t.bitmap, t.params, t.ctx(), headerOnly);
  if (!t.Checked(headerOnly)) return 0;

  t.params.PCX_Compression = t.options & 4;
  t.WriteAndReadBack([&](TIEStream& out) { WritePcx(out, t.bitmap, t.params, t.ctx()); },
                     [&](TIEStream& in, TIEBitmap& back, TIOParams& p) {
                       ReadPcx(in, in.Size(), back, p, t.ctx(), false);
                     });
  return 0;
}
