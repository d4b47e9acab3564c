#pragma once
// Inner loops of the two-pass resampler on 8-bit samples: one destination row of the
// horizontal pass and one of the vertical pass, in plain code and with SSE2 or AVX2. Every
// variant gives the same bytes. Internal to processing/.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/resample_kernels.h"

namespace quodra::resample {

enum class VectorLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

/// The widest level the processor runs, capped at `limit` (-1: no cap).
VectorLevel ChooseVectorLevel(int limit);

/// Per list: whether the weighted sum may be divided in single precision. For
/// 0 <= n < 256 d with 0 < d < 16000 and n below 2^22 (so that n + 0.5 is exact),
/// (n + 0.5) / d lies at least 0.5 / d from the next integer, far beyond the float error,
/// so truncating it gives n div d; sums below 0 and from 256 d up clamp to 0 and 255 either
/// way. Lists outside these bounds take the 64-bit integer path.
struct Divisors {
  std::vector<float> inv;
  std::vector<uint8_t> fast;
  explicit Divisors(const AxisWeights& aw);
};

/// Samples a list reads: raw index j is at base + j * channels, where base is `direct` (the
/// source row itself) for the lists flagged in `directLists`, and `padded` (the row copy
/// extended by its mirrored edges) for the others.
struct HorizontalSource {
  const uint8_t* direct = nullptr;
  const uint8_t* padded = nullptr;
  const uint8_t* directLists = nullptr;
};

/// Whether a list reads only inside a source row of `srcLen` pixels, overreach included.
bool ReadsInsideRow(const AxisWeights& aw, int32_t list, int32_t srcLen);

/// One work row of the horizontal pass, `channels` 1 or 3. `out` takes dstLen * channels
/// bytes and may be written up to 4 bytes further.
void HorizontalRow8(VectorLevel level, int channels, const HorizontalSource& src, const AxisWeights& aw,
                    const Divisors& div, uint8_t* out);

/// One destination row of the vertical pass from `n` work rows with their (non-zero)
/// weights, also given in pairs (weight 2k in the low, 2k + 1 in the high 16 bits). For an
/// odd `n`, rows[n] repeats a row and the last pair's high weight is 0. The rows are
/// readable 32 bytes past `len`; `out` takes exactly `len` bytes.
void VerticalRow8(VectorLevel level, const uint8_t* const* rows, const int16_t* weights, const int32_t* pairs,
                  int32_t n, int32_t total, float inv, bool fast, size_t len, uint8_t* out);

}  // namespace quodra::resample
