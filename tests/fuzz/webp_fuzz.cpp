// libFuzzer target for the WebP reader (still pictures, animations, metadata chunks): any
// input must end in a picture or a failure with a reason. The first byte picks the frame,
// header-only reading and the scaled preview read; an input that starts with "RIFF" is read
// as it is, so that any WebP file is a seed.

#include <cstddef>
#include <cstdint>

#include "formats/webp/webp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size, size > 0 && data[0] != 'R');
  t.params.SetImageIndex(t.options & 3);
  if (t.options & 8) {
    t.params.JPEG_Scale = 0;
    t.params.Width = 1 + (t.options >> 4);
    t.params.Height = 1 + (t.options >> 4);
  }
  WebpProbe(t.stream);
  t.stream.Seek(0);
  ReadWebp(t.stream, t.bitmap, t.params, t.ctx(), (t.options & 4) != 0);
  t.Checked();
  return 0;
}
