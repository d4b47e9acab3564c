#pragma once
/// The resampler behind TIEBitmap::Resample and TImageProc::Resample.

#include <cstdint>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

/// Fills `dst` (already allocated at the new size) from `src` by the dispatch rules: same
/// size copies, 1x1 fills, ie1g and other formats go through ie24RGB, ie8g and ie16g stay
/// one channel, rfFastLinear takes the fast path; an alpha channel is resampled along and
/// its Full flag copied. `dst` may change its pixel format to what the dispatch gives.
void IEResampleInto(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter);

/// The size rules: -1 follows the other side's ratio, 0 keeps, other negatives are taken as
/// their absolute value, results below 1 become 1; `keepAspect` fits inside the box.
void IEResampleSize(int32_t width, int32_t height, int32_t requestedWidth, int32_t requestedHeight,
                    bool keepAspect, int32_t* newWidth, int32_t* newHeight);

}  // namespace quodra
