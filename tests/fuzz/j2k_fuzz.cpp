// libFuzzer target for the JPEG 2000 reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access. A picture that was read is
// written again (as JP2, or as a code stream by an option bit) and must read back at the same size.

#include <cstddef>
#include <cstdint>

#include "formats/jpeg2000/jpeg2000.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  t.params.IsNativePixelFormat = t.options & 1;
  const bool headerOnly = t.options & 2;
  // Bit 3 picks the code stream form, bit 4 a reduced decode.
  const bool codeStream = t.options & 8;
  t.params.J2000_ReduceFactor = (t.options & 16) ? 1 : 0;
  ReadJpeg2000(t.stream, t.bitmap, t.params, codeStream, t.ctx(), headerOnly);
  if (!t.Checked(headerOnly)) return 0;

  t.params.J2000_Rate = (t.options & 4) ? 1.0 : 0.2;
  t.WriteAndReadBack(
      [&](TIEStream& out) { WriteJpeg2000(out, t.bitmap, t.params, codeStream, t.ctx()); },
      [&](TIEStream& in, TIEBitmap& back, TIOParams& p) {
        ReadJpeg2000(in, back, p, codeStream, t.ctx(), false);
      });
  return 0;
}
