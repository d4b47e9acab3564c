#pragma once
/// Stamping the watermark picture onto a converted picture.

#include <memory>
#include <string>

#include "engine/settings.h"
#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

/// Lowers the alpha of `scratch`: with no alpha channel one is made at `opacity`; otherwise
/// every alpha a becomes a - (255 - opacity), or 0 when that would be negative.
void ApplyWatermarkOpacity(TIEBitmap& scratch, int opacity);

/// Where a watermark of ww x wh lands on a W x H picture (x, y of its top-left corner).
TIERect WatermarkRect(int32_t imageWidth, int32_t imageHeight, int32_t scratchWidth,
                      int32_t scratchHeight, const TConversionSettings& settings, double factor);

/// The watermark picture with its derived forms: the copy scaled by the scale setting and
/// with the opacity applied is made once per filter and reused for every picture.
class TWatermark {
 public:
  TWatermark() = default;
  explicit TWatermark(const TIEBitmap* picture) : m_picture(picture) {}
  ~TWatermark();
  TWatermark(const TWatermark&) = delete;
  TWatermark& operator=(const TWatermark&) = delete;

  const TIEBitmap* Picture() const { return m_picture; }
  bool Empty() const;
  /// The scaled and faded copy for these settings (made on first use or when they changed).
  const TIEBitmap& Prepared(const TConversionSettings& settings, bool preview);

 private:
  const TIEBitmap* m_picture = nullptr;
  std::unique_ptr<TIEBitmap> m_scratch[2];
  int m_scale[2] = {-1, -1};
  int m_opacity[2] = {-1, -1};
};

/// Reads the saved watermark picture (Wpng.w, a PNG file with alpha); false leaves it empty.
bool LoadWatermarkFile(const std::string& path, TIEBitmap& picture);
/// Writes the watermark picture as a PNG file with its alpha channel; an empty picture
/// writes nothing and leaves an existing file alone.
bool SaveWatermarkFile(const std::string& path, const TIEBitmap& picture);

/// Places and blends the watermark (the last step of the pipeline). `factor` is 1.0 in a
/// run and the preview factor in the preview.
void ApplyWatermark(TIEBitmap& image, TWatermark& watermark, const TConversionSettings& settings,
                    bool preview, double factor);

}  // namespace quodra
