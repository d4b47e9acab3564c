#pragma once
/// The resampler behind TIEBitmap::Resample and TImageProc::Resample.

#include <cstdint>
#include <functional>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

/// How IEResampleInto spreads its work and reports progress.
struct TIEResampleOptions {
  /// Bands of rows worked on concurrently; 0 follows the picture size (one band below 65536
  /// source pixels) and the processor count (at most kIEResampleMaxThreads).
  int bands = 0;
  /// Progress 0..100; called on the calling thread, and only when a single band runs.
  std::function<void(int percent)> progress;
  /// Widest vector instructions the passes may use: -1 the best the processor has, 0 none,
  /// 1 SSE2, 2 AVX2. Every level gives the same pixels.
  int vectorLevel = -1;
};

/// Upper bound of the worker bands of the automatic choice.
constexpr int kIEResampleMaxThreads = 4;

/// Fills `dst` (already allocated at the new size) from `src` by the dispatch rules: same
/// size copies, 1x1 fills, ie1g and other formats go through ie24RGB, ie8g and ie16g stay
/// one channel, rfFastLinear takes the fast path; an alpha channel is resampled along and
/// its Full flag copied. `dst` may change its pixel format to what the dispatch gives.
/// Throws std::bad_alloc when the work memory cannot be had.
void IEResampleInto(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter);
void IEResampleInto(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter,
                    const TIEResampleOptions& options);

/// The size rules: -1 follows the other side's ratio, 0 keeps, other negatives are taken as
/// their absolute value, results below 1 become 1; `keepAspect` fits inside the box. Both
/// requested sizes negative keeps the current size.
void IEResampleSize(int32_t width, int32_t height, int32_t requestedWidth, int32_t requestedHeight,
                    bool keepAspect, int32_t* newWidth, int32_t* newHeight);

}  // namespace quodra
