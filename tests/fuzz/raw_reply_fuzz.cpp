// libFuzzer target for what the camera raw decoder process sends back and is sent: a
// decoder taken over by a crafted raw file could send anything, so the params record (with
// the EXIF block inside it) must decode to sane values or fail, never overrun. The first
// byte chooses between the params record and the request.

#include <cstddef>
#include <cstdint>

#include "formats/jpeg/exif.h"
#include "formats/raw/raw_protocol.h"
#include "fuzz_support.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  fuzz::LowerLimits();
  const uint8_t options = fuzz::TakeOptions(data, size);
  if (options & 1) {
    raw::Request request;
    raw::DecodeRequest(data, size, request);
    return 0;
  }
  raw::ParamsRecord record;
  if (!raw::DecodeParams(data, size, record)) return 0;
  TIOParams params;
  if (!record.exif.empty()) ParseContainerExif(record.exif.data(), record.exif.size(), params);
  return 0;
}
