// libFuzzer target for the BMP reader: any input must end in a picture or a failure with a
// reason, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/bmp/bmp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size);
  const uint8_t options = t.options;
  t.params.IsNativePixelFormat = options & 1;
  std::unique_ptr<TIEBitmap> alpha;
  ReadBmp(t.stream, t.bitmap, (options & 8) ? int64_t(t.inputSize / 2) : 0, (options & 2) != 0,
          &alpha, (options & 4) != 0, (options & 16) != 0, t.ctx(), t.params);
  t.Checked();
  return 0;
}
