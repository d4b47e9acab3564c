/*
 * Per-format lookup tables indexed by the TIEPixelFormat value. Any value at or past
 * kPixelFormatCount answers 0 or "invalid" instead of reading past the tables.
 */
#include "image/ie_types.h"

namespace quodra {

namespace {
// The entries follow the enum order, so ie24RGB (5) has 24 bits and 3 channels, and ie32f (6) has
// 32 bits and 1 channel.
constexpr int kBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int kChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
constexpr const char* kNames[kPixelFormatCount] = {"ieNull", "ie1g",    "ie8p",     "ie8g",
                                                   "ie16g",  "ie24RGB", "ie32f",    "ieCMYK",
                                                   "ieRGB48", "ieCIELab", "ie32RGB"};
}  // namespace

int IEBitsPerPixel(TIEPixelFormat pf) { return pf < kPixelFormatCount ? kBits[pf] : 0; }
int IEChannelsPerPixel(TIEPixelFormat pf) { return pf < kPixelFormatCount ? kChannels[pf] : 0; }
const char* IEPixelFormatName(TIEPixelFormat pf) {
  return pf < kPixelFormatCount ? kNames[pf] : "invalid";
}

}  // namespace quodra
