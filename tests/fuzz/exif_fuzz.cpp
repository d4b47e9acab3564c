// libFuzzer target for the EXIF block parser and builder, and the segment walk that puts a
// block into a JPEG: no crash or out-of-bounds access on any input, and a block read and built
// again is built the same way (nothing is lost or invented on a second round).
// Seeds: the EXIF blocks of tests/fixtures/jpeg (after "Exif\0\0"), or whole JPEG files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg.h"
#include "image/global_settings.h"
#include "image/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  TIEGlobalSettings& gs = IEGlobalSettings();
  gs.MaxPixelBytes = int64_t(16) << 20;

  TIOParams params;
  std::string error;
  if (ParseExifBlock(data, size, params, &error)) {
    const std::vector<uint8_t> built = BuildExifBlock(params);
    TIOParams again;
    if (built.size() < sizeof kExifSignature ||
        !ParseExifBlock(built.data() + sizeof kExifSignature, built.size() - sizeof kExifSignature,
                        again, &error))
      __builtin_trap();
    if (BuildExifBlock(again) != built) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }

  // The same bytes as a JPEG file to put a block into.
  const std::vector<uint8_t> in(data, data + size);
  const std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  std::vector<uint8_t> out;
  if (!InsertExifIntoJpegData(in, block, true, out, &error) && error.empty()) __builtin_trap();
  return 0;
}
