#include "image/global_settings.h"

namespace quodra {

namespace {

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Megabytes read better than byte counts; small amounts stay in bytes. A need is rounded
// up and a limit down, so that the two never print as the same number.
std::string Amount(unsigned __int128 bytes, bool roundUp) {
  constexpr unsigned __int128 kMB = 1u << 20;
  if (bytes < kMB) return std::to_string(uint64_t(bytes)) + " bytes";
  const unsigned __int128 mb = roundUp ? (bytes + kMB - 1) / kMB : bytes / kMB;
  return std::to_string(uint64_t(mb)) + " MB";
}

}  // namespace

TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings settings;
  return settings;
}

bool IECheckPictureLimits(int64_t width, int64_t height, int64_t bytesPerPixel, std::string* reason) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  std::string why;
  if (width <= 0 || height <= 0) {
    why = "empty picture: " + Size(width, height) + " pixels";
  } else if (width > gs.MaxImageWidth || height > gs.MaxImageHeight) {
    why = "picture too large: " + Size(width, height) + " pixels exceeds the limit of " +
          Size(gs.MaxImageWidth, gs.MaxImageHeight) + " pixels";
  } else if (bytesPerPixel > 0) {
    // 128 bits: hostile headers and generous limits together must not wrap around.
    const unsigned __int128 row = (static_cast<unsigned __int128>(width) * uint64_t(bytesPerPixel) + 3) / 4 * 4;
    const unsigned __int128 bytes = row * uint64_t(height);
    const unsigned __int128 limit = uint64_t(gs.MaxPixelBytes < 0 ? 0 : gs.MaxPixelBytes);
    if (bytes > limit)
      why = "picture too large: " + Size(width, height) + " pixels need " + Amount(bytes, true) +
            ", more than the limit of " + Amount(limit, false);
  }
  if (why.empty()) return true;
  if (reason) *reason = std::move(why);
  return false;
}

}  // namespace quodra
