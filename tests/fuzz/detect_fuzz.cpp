// Format detection must answer for any bytes without reading outside them.
#include <cstddef>
#include <cstdint>

#include "formats/registry.h"
#include "formats/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quodra::TIEMemoryStream s(data, size);
  const int id = quodra::DetectStreamFormat(s);
  if (s.Position() != 0) __builtin_trap();
  (void)id;
  return 0;
}
