#pragma once
/// Black and white conversions of an ie24RGB picture. They live with the raster because the
/// bitmap's own pixel format conversion (its BWConversion rule) needs them; the processing
/// operations call them too.

#include <cstdint>
#include <functional>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

/// Black and white by threshold at the mean luminance; `bitmap` must be ie24RGB (other
/// formats are left alone). The result is a new ie1g picture replacing the content of
/// `bitmap`; an alpha channel is kept.
void IEConvertToBWThreshold(TIEBitmap& bitmap);
/// Black and white by the 8x8 ordered dither; `forceWhite` makes channels all >= 251 white.
/// Same conditions as IEConvertToBWThreshold; `progress` is called once per row.
void IEConvertToBWOrdered(TIEBitmap& bitmap, bool forceWhite,
                          const std::function<void(int percent)>& progress = {});
/// Mean colour of an ie24RGB picture in integers: each row's channel sum div the width,
/// then the sum of the row means div the height.
TRGB IEMeanColor(const TIEBitmap& bitmap);

/// IEMeanColor over a picture that comes a band of ie24RGB rows at a time: each row's mean
/// is truncated, and the means are averaged over the rows.
class TIEMeanAccumulator {
 public:
  void AddRows(const TIEBitmap& band);
  TRGB Mean() const;

 private:
  int64_t m_sum[3] = {0, 0, 0};
  int64_t m_rows = 0;
};

/// `replacement`, of the same size, takes over the content of `bitmap`, whose alpha channel
/// stays: a pixel format change that keeps the transparency.
void IEReplaceKeepingAlpha(TIEBitmap& bitmap, TIEBitmap& replacement);

/// The ordered dither matrix, indexed [x mod 8][y mod 8].
extern const uint8_t kIEDitherMatrix[8][8];

}  // namespace quodra
