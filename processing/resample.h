#pragma once
/// The resampler behind TIEBitmap::Resample and TImageProc::Resample.

#include <cstdint>
#include <functional>
#include <memory>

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

/// Resamples a picture that arrives from the top a few rows at a time, holding only the work
/// rows the filter window reaches: the two-pass arithmetic of IEResampleInto on another
/// schedule, so every row equals the whole picture's resampled row byte for byte.
class TIEStreamResampler {
 public:
  /// A finished destination row, in OutputFormat's layout; valid during the call.
  using Emit = std::function<void(int32_t row, const uint8_t* bytes)>;

  /// Whether IEResampleInto takes the two-pass path for a picture of `pf` without alpha of
  /// that size, resampled to the other size with `filter`: the pictures this class streams.
  static bool Streams(TIEPixelFormat pf, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                      int32_t dstHeight, TResampleFilter filter);

  /// Throws std::bad_alloc when the weights cannot be had.
  TIEStreamResampler(TIEPixelFormat pf, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                     int32_t dstHeight, TResampleFilter filter, int vectorLevel = -1);
  ~TIEStreamResampler();
  TIEStreamResampler(const TIEStreamResampler&) = delete;
  TIEStreamResampler& operator=(const TIEStreamResampler&) = delete;

  /// The pixel format the whole picture's resampling gives.
  TIEPixelFormat OutputFormat() const;
  /// Takes row `y` of `band` (the picture's pixel format; an ie8p band brings its palette)
  /// as the next source row, and emits every destination row it completes, in order.
  void Push(const TIEBitmap& band, int32_t y, const Emit& emit);
  /// Destination rows emitted so far.
  int32_t RowsDone() const;
  /// The most work rows held at once for this size pair, and their bytes: what a run plans
  /// its memory with before the first row.
  int64_t PeakBytes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The size rules: -1 follows the other side's ratio, 0 keeps, other negatives are taken as
/// their absolute value, results below 1 become 1; `keepAspect` fits inside the box. Both
/// requested sizes negative keeps the current size.
void IEResampleSize(int32_t width, int32_t height, int32_t requestedWidth, int32_t requestedHeight,
                    bool keepAspect, int32_t* newWidth, int32_t* newHeight);

}  // namespace quodra
