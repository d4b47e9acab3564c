// libFuzzer target for the HEIF and AVIF reader: any input must end in a picture or a
// failure with a reason, never in a crash, a hang or an out-of-bounds access. The first
// byte picks the picture index and header-only reading; an input that starts like a box
// (a zero byte) is read as it is, so that any HEIF file is a seed.

#include <cstddef>
#include <cstdint>

#include "formats/heif/heif.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::ReaderTarget t(data, size, size > 0 && data[0] != 0);
  t.params.SetImageIndex(t.options & 3);
  HeifProbe(t.stream);
  t.stream.Seek(0);
  ReadHeif(t.stream, t.bitmap, t.params, t.ctx(), (t.options & 4) != 0);
  t.Checked();
  return 0;
}
