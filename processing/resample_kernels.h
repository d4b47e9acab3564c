#pragma once
// Filter kernels and contributor lists of the two-pass resampler. Internal to processing/;
// tests include it to check the weights against values worked out by hand.

#include <cstdint>
#include <vector>

#include "image/ie_types.h"

namespace quodra::resample {

struct Kernel {
  double support = 1.0;
  double (*weight)(double x) = nullptr;
};

/// The kernel a filter resamples with. Filters without a kernel of their own (the
/// interpolators and platform codecs this program never selects) get the nearest kernel in
/// spirit, so that no filter value is left without one.
Kernel KernelFor(TResampleFilter filter);

/// Source index `j` reflected at the edges (j < 0 -> -j, j >= len -> 2 len - 1 - j) and then
/// clamped into 0 .. len - 1.
inline int64_t MirrorIndex(int64_t j, int64_t len) {
  if (j < 0) j = -j;
  if (j >= len) j = 2 * len - 1 - j;
  if (j < 0) j = 0;
  if (j >= len) j = len - 1;
  return j;
}

/// Weights are stored in runs padded with zeros to a multiple of this, so the vector loops
/// never need a tail; the padded source rows carry enough slack for the overreach.
constexpr int kWeightPad = 16;

/// Contributor lists of one axis, one per destination index. A list is kept as a run of
/// consecutive raw (not yet mirrored) source indices starting at `first`, with the zero
/// weights at both ends trimmed; zeros inside a run add nothing to a sum or to a total, so
/// the run gives the same result as the list without them.
struct AxisWeights {
  int32_t srcLen = 0;
  int32_t dstLen = 0;
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<int64_t> offset;   // into `weights`, a multiple of kWeightPad
  std::vector<int32_t> total;    // sum of the run's weights, 0 replaced by 256
  std::vector<int32_t> absSum;   // sum of the absolute weights: bounds a weighted sum
  std::vector<int16_t> weights;  // |weight| <= 256 for every kernel of the table
  int32_t minIndex = 0;          // smallest and largest raw index any run touches
  int32_t maxIndex = 0;
  /// Every list is its own source index alone: the pass copies.
  bool identity = false;
};

/// Builds the lists for `srcLen` -> `dstLen` samples (both >= 1). Throws std::bad_alloc when
/// the lists would be absurdly large (a picture shrunk by millions).
AxisWeights BuildAxisWeights(int32_t srcLen, int32_t dstLen, const Kernel& kernel);

}  // namespace quodra::resample
