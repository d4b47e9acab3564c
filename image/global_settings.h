#pragma once
/// Process-wide settings of the image layer (defaults, memory placement, limits).

#include <cstdint>
#include <string>

namespace quodra {

struct TIEGlobalSettings {
  int DefaultDPI = 300;
  int DefaultJPEGQuality = 80;
  int DefaultJPEGDCTMethod = 0;
  /// Byte count above which pixels live in a temporary file; negative: from free memory.
  int64_t MemoryThreshold = -1;
  /// A failed heap allocation may fall back to a temporary file.
  bool UseTempFiles = true;
  /// -1 automatic, 0 always neural network, 1 always box splitting.
  int ColorReductionAlgorithm = -1;
  /// -1 from the picture size, otherwise a quality 0..100.
  int ColorReductionQuality = -1;

  /// Limits every reader checks before it allocates a picture. The defaults let a
  /// 30000 x 30000 picture with alpha through; Convert.ini's [LIMITS] section can change them.
  int64_t MaxImageWidth = 1000000;
  int64_t MaxImageHeight = 1000000;
  int64_t MaxPixelBytes = int64_t(16) << 30;

  /// The camera raw decoder executable, which runs LibRaw apart from the program; empty:
  /// "quodra-raw" in the folder of the running executable.
  std::string RawDecoder;
};

TIEGlobalSettings& IEGlobalSettings();

/// Whether a picture of `width` x `height` pixels of `bytesPerPixel` bytes each (rows
/// aligned to 32 bits) fits the limits of IEGlobalSettings(); 0 bytes per pixel checks
/// the size only. On false `reason` (when given) says why in words a person understands,
/// e.g. "picture too large: 100000 x 100000 pixels exceeds the limit of 50000 x 50000 pixels".
bool IECheckPictureLimits(int64_t width, int64_t height, int64_t bytesPerPixel, std::string* reason = nullptr);

}  // namespace quodra
