#pragma once
/// Process-wide settings of the image layer (defaults, memory placement, limits).

#include <cstdint>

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

  /// Limits every reader checks before it allocates a picture.
  int64_t MaxImageWidth = 1000000;
  int64_t MaxImageHeight = 1000000;
  int64_t MaxPixelBytes = int64_t(16) << 30;
};

TIEGlobalSettings& IEGlobalSettings();

}  // namespace quodra
