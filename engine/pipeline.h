#pragma once
/// What happens to one source frame: read, process, writer parameters, transparency.

#include <string>

#include "engine/settings.h"
#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;
class TImageIO;
class TIOParams;
class TWatermark;

/// Largest side of a preview picture.
inline constexpr int kPreviewSide = 500;

struct TSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TLoadResult {
  bool Ok = false;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  std::string Error;
};

/// Reads frame `frameIndex` of `path` into `image` with content detection; uses `reader`
/// when given (its params then describe the source), else a reader of its own. A reduced
/// read (the preview) asks the reader for 500 x 500 and shrinks what is larger to fit.
TLoadResult LoadSourceImage(const std::string& path, TIEBitmap& image, TImageIO* reader,
                            bool reduced, int frameIndex);

/// The size a run asks for from the original size.
TSize ComputeOutputSize(const TConversionSettings& settings, int32_t width, int32_t height);
/// The size the written picture gets from the frame's original size: the quarter turns of
/// the settings swap the sides; in fit mode without fill the picture keeps its proportions
/// inside the requested box, so one side is smaller than the box.
TSize ComputeWrittenSize(const TConversionSettings& settings, int32_t width, int32_t height);
/// The output size reduced to fit 500 pixels, and the factor used.
TSize ComputePreviewSize(const TConversionSettings& settings, int32_t width, int32_t height, double* factor);

/// The filter a run resamples with (previews take the fast linear one).
inline constexpr TResampleFilter kRunFilter = rfLanczos3;

/// The resampling and canvas steps of ProcessImage for a `width` x `height` picture (after
/// the quarter turns): the sizes asked of TImageProc::Resample (both 0 or less: none; -1
/// follows the ratio), and whether the canvas is then brought to `Target`, centred.
struct TResizeSteps {
  int32_t RequestWidth = 0;
  int32_t RequestHeight = 0;
  bool Canvas = false;
  TSize Target;
  double PreviewFactor = 1.0;
};
TResizeSteps ResizeStepsFor(const TConversionSettings& settings, int32_t width, int32_t height, bool preview);

/// Applies the processing steps of the settings to `image` in their fixed order: rotation,
/// resampling, canvas, colour, brightness, contrast, watermark (`watermark` may be null).
void ProcessImage(const TConversionSettings& settings, TIEBitmap& image, TWatermark* watermark,
                  int originalWidth, int originalHeight, bool preview);

/// The colour, brightness and contrast steps of ProcessImage. With `mean`, contrast works
/// around that colour (the mean of the whole picture, found before its bands came); with
/// `beforeContrast`, the contrast step only makes its conversion, so that the mean can be read.
void ApplyToneSteps(const TConversionSettings& settings, TIEBitmap& image, bool preview, const TRGB* mean,
                    bool beforeContrast);

/// Fills the writer's parameters from the settings and the source's parameters.
void ApplyWriterSettings(const TConversionSettings& settings, TIOParams& writer,
                         const TIOParams& reader, int outputType, bool originalFormat);

/// Removes transparency that the output type cannot keep by merging over white.
void FlattenAlphaForFormat(TIEBitmap& image, int outputType);

/// Whether the source's EXIF block goes into the output: the keep-EXIF box applies (original
/// format or JPEG), is checked, the output is JPEG and the source had EXIF data.
bool ExifWanted(const TConversionSettings& settings, const TIOParams& reader, int outputType);
/// Rewrites the JPEG file just written at `path` with the reader's EXIF block when wanted.
/// False, with a reason, when it was wanted and could not be done (the file stays as written).
bool CopyExifIfWanted(const TConversionSettings& settings, const TIOParams& reader, int outputType,
                      const std::string& path, std::string* error);

}  // namespace quodra
