#pragma once
/// What happens to one source frame: read, process, writer parameters, transparency.

#include <string>

#include "engine/settings.h"

namespace quodra {

class TIEBitmap;
class TImageIO;
class TIOParams;

struct TLoadResult {
  bool Ok = false;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  std::string Error;
};

/// Reads frame `frameIndex` of `path` into `image` with content detection; uses `reader`
/// when given (its params then describe the source), else a reader of its own.
TLoadResult LoadSourceImage(const std::string& path, TIEBitmap& image, TImageIO* reader,
                            int frameIndex);

/// Applies the processing steps of the settings to `image` in their fixed order.
void ProcessImage(const TConversionSettings& settings, TIEBitmap& image, int originalWidth,
                  int originalHeight, bool preview);

/// Fills the writer's parameters from the settings and the source's parameters.
void ApplyWriterSettings(const TConversionSettings& settings, TIOParams& writer,
                         const TIOParams& reader, int outputType, bool originalFormat);

/// Removes transparency that the output type cannot keep by merging over white.
void FlattenAlphaForFormat(TIEBitmap& image, int outputType);

}  // namespace quodra
