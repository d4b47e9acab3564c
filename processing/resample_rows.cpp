/*
 * Computes one row of each pass of the two-pass resampler on 8-bit samples. HorizontalRow8 turns
 * one source row into a work row by running each destination index's weight list over a
 * HorizontalSource, and VerticalRow8 combines a destination index's n work rows, column by column,
 * into a destination row. ChooseVectorLevel picks plain, SSE2 or AVX2 code at run time. Divisors,
 * built once per axis, records which lists may divide in single precision; lists that may not fall
 * back to the plain 64-bit integer code, so every level gives the same bytes. The vector loops
 * depend on weight runs padded with zeros to 16 and on source and work rows readable past their
 * end.
 */
#include "processing/resample_rows.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
// Set only for GCC-compatible compilers on x86-64; elsewhere only the plain loops are compiled and
// ChooseVectorLevel always returns kPlain.
#define QUODRA_RESAMPLE_X86 1
#include <immintrin.h>
#endif

namespace quodra::resample {

namespace {

// Rounds up to a multiple of 16, the step the vector loops read weights in: 5 gives 16, 17 gives
// 32.
constexpr int32_t RoundUp16(int32_t n) { return (n + 15) & ~15; }

const uint8_t* ListBase(const HorizontalSource& src, const AxisWeights& aw, int32_t i, int channels) {
  // A list reads the source row directly only when a flag array is given and its flag is set;
  // otherwise it reads the padded copy, where a negative `first` reaches the mirrored samples
  // stored before index 0.
  const uint8_t* base = src.directLists && src.directLists[i] ? src.direct : src.padded;
  return base + ptrdiff_t(aw.first[size_t(i)]) * channels;
}

// C++ division truncates toward zero before the clamp: -300 / 256 gives -1 and then 0, and 70000 /
// 256 gives 273 and then 255.
uint8_t DivClamp(int64_t sum, int64_t total) { return uint8_t(std::clamp<int64_t>(sum / total, 0, 255)); }

// The reference sum over interleaved channels, with 64-bit accumulators; the vector paths fall
// back to it for lists Divisors does not mark fast.
template <int C>
void HorizontalListPlain(const uint8_t* p, const AxisWeights& aw, int32_t i, uint8_t* out) {
  const int16_t* w = aw.weights.data() + aw.offset[size_t(i)];
  const int32_t n = aw.count[size_t(i)];
  int64_t sum[C] = {};
  for (int32_t k = 0; k < n; ++k)
    for (int c = 0; c < C; ++c) sum[c] += int64_t(w[k]) * p[k * C + c];
  // total is never 0, since BuildAxisWeights stores 256 in place of a zero total.
  for (int c = 0; c < C; ++c) out[size_t(i) * C + c] = DivClamp(sum[c], aw.total[size_t(i)]);
}

template <int C>
void HorizontalRowPlain(const HorizontalSource& src, const AxisWeights& aw, uint8_t* out) {
  for (int32_t i = 0; i < aw.dstLen; ++i) HorizontalListPlain<C>(ListBase(src, aw, i, C), aw, i, out);
}

// Works per byte, so `len` counts bytes and the channel count does not matter.
void VerticalRowPlain(const uint8_t* const* rows, const int16_t* w, int32_t n, int32_t total, size_t len,
                      uint8_t* out) {
  for (size_t x = 0; x < len; ++x) {
    int64_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum += int64_t(w[k]) * rows[k][x];
    out[x] = DivClamp(sum, total);
  }
}

#if QUODRA_RESAMPLE_X86

// Weighted sums of the lanes of `acc` divided as Divisors explains, as bytes in the low lanes.
inline __m128i FinishSse2(__m128i acc, __m128 inv) {
  // Adding 0.5 before the multiply and truncating gives sum div total for fast lists: sum 640 and
  // total 256 give 640.5 / 256 = 2.50195, so 2, as 640 / 256. A negative sum clamps to 0, as the
  // integer path gives.
  const __m128 f = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(acc), _mm_set1_ps(0.5f)), inv);
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

template <int C>
void HorizontalRowSse2(const HorizontalSource& src, const AxisWeights& aw, const Divisors& div, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < aw.dstLen; ++i) {
    const uint8_t* p = ListBase(src, aw, i, C);
    if (!div.fast[size_t(i)]) {
      HorizontalListPlain<C>(p, aw, i, out);
      continue;
    }
    const int16_t* w = aw.weights.data() + aw.offset[size_t(i)];
    const int32_t n = aw.count[size_t(i)];
    // A fast list bounds every partial sum by absSum * 255 < 2^22, so the 32-bit lanes cannot
    // overflow.
    __m128i acc = zero;
    if constexpr (C == 3) {
      // Two neighbours at a time, their channels interleaved as word pairs, so that one
      // multiply-add gives w0 s0 + w1 s1 for blue, green and red (the fourth lane is unused).
      for (int32_t k = 0; k < n; k += 2) {
        // The 8 bytes loaded hold pixels k and k+1 plus two bytes of the next one; after the shift
        // and unpack the words run b0 b1 g0 g1 r0 r1.
        __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * k)), zero);
        px = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 6));
        int32_t pair;
        // Weight k goes to the low and k+1 to the high 16 bits; for an odd count the second is a
        // padding zero, since runs are padded to a multiple of 16.
        std::memcpy(&pair, w + k, 4);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(pair)));
      }
      __m128i q = FinishSse2(acc, _mm_set1_ps(div.inv[size_t(i)]));
      // Packs the three sums to bytes, blue, green and red in the low three bytes of v.
      q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
      const int32_t v = _mm_cvtsi128_si32(q);
      // Pixels are written in increasing order, so the next pixel's store replaces that byte; for
      // the last pixel it lands in the slack `out` allows past dstLen * channels.
      std::memcpy(out + size_t(i) * 3, &v, 4);  // the fourth byte belongs to the next pixel
    } else {
      // Eight samples a step; reads past the count meet zero weights, so they add nothing.
      for (int32_t k = 0; k < n; k += 8) {
        const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
      }
      // Adds the four lanes into lane 0: 0x4E swaps the 64-bit halves, 0xB1 swaps neighbouring
      // lanes. The single-channel sum then divides as integers, like the plain path.
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
      acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
      out[i] = DivClamp(_mm_cvtsi128_si32(acc), aw.total[size_t(i)]);
    }
  }
}

// Two work rows at a time, their bytes interleaved as word pairs: one multiply-add per four
// samples, sixteen samples kept in registers over all the rows.
void VerticalRowSse2(const uint8_t* const* rows, const int32_t* pairs, int32_t n, float inv, size_t len,
                     uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 invV = _mm_set1_ps(inv);
  // For an odd n the last pair reads rows[n], which carries weight 0 in its high half.
  const int32_t pairCount = (n + 1) / 2;
  // Sixteen columns a step; a partial last step reads past `len`, which the rows allow up to 32
  // bytes.
  for (size_t x = 0; x < len; x += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t k = 0; k < pairCount; ++k) {
      const __m128i la = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + x));
      const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + x));
      const __m128i lo = _mm_unpacklo_epi8(la, lb), hi = _mm_unpackhi_epi8(la, lb);
      const __m128i wv = _mm_set1_epi32(pairs[k]);
      // a0 to a3 hold columns x..x+3, x+4..x+7, x+8..x+11 and x+12..x+15; each word pair is one
      // column of rows 2k and 2k+1.
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
    }
    // Signed then unsigned saturating packs put the 16 columns back in order as bytes.
    const __m128i q = _mm_packus_epi16(_mm_packs_epi32(FinishSse2(a0, invV), FinishSse2(a1, invV)),
                                       _mm_packs_epi32(FinishSse2(a2, invV), FinishSse2(a3, invV)));
    if (x + 16 <= len) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), q);
    } else {
      // A partial step goes through a buffer because `out` takes exactly `len` bytes.
      alignas(16) uint8_t tail[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), q);
      std::memcpy(out + x, tail, len - x);
    }
  }
}

#define QUODRA_AVX2 __attribute__((target("avx2")))

QUODRA_AVX2 inline __m256i FinishAvx2(__m256i acc, __m256 inv) {
  const __m256 f = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(acc), _mm256_set1_ps(0.5f)), inv);
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(f, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// Three channels: eight neighbours a step, pixels 0-3 in the low half and 4-7 in the high
// half; each byte shuffle pairs two neighbours' channels as words for a multiply-add with
// their two weights, which one permute spreads from the list. Returns blue, green and red
// sums in the low three lanes.
QUODRA_AVX2 inline __m128i Sums3Avx2(const uint8_t* p, const int16_t* w, int32_t n) {
  // maskA pairs the channels of the first two pixels of each half as words and maskB those of the
  // next two; the -1 entries zero the high bytes and the unused lane.
  const __m256i maskA = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                         0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i maskB = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1,  //
                                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  // pairA gives the low half weights k, k+1 and the high half k+4, k+5; pairB gives k+2, k+3 and
  // k+6, k+7, matching the pixels maskA and maskB pick.
  const __m256i pairA = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pairB = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  __m256i acc = _mm256_setzero_si256();
  for (int32_t k = 0; k < n; k += 8) {
    // Each half loads 16 bytes for four pixels, so reads reach 4 bytes past the step's eighth
    // pixel.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k + 12));
    const __m256i px = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i wv = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, maskA),
                                                  _mm256_permutevar8x32_epi32(wv, pairA)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, maskB),
                                                  _mm256_permutevar8x32_epi32(wv, pairB)));
  }
  // Adding the two halves leaves the blue, green and red sums in lanes 0 to 2, with lane 3 zero.
  return _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}

// Two pixels share one division and packing, one in each half.
QUODRA_AVX2 void HorizontalRow3Avx2(const HorizontalSource& src, const AxisWeights& aw, const Divisors& div,
                                    uint8_t* out) {
  const int16_t* weights = aw.weights.data();
  int32_t i = 0;
  for (; i + 1 < aw.dstLen; i += 2) {
    const size_t a = size_t(i), b = size_t(i) + 1;
    // When either list of the pair isn't fast, both take the integer path, keeping the bytes equal
    // to the plain code.
    if (!div.fast[a] || !div.fast[b]) {
      HorizontalListPlain<3>(ListBase(src, aw, i, 3), aw, i, out);
      HorizontalListPlain<3>(ListBase(src, aw, i + 1, 3), aw, i + 1, out);
      continue;
    }
    const __m128i s0 = Sums3Avx2(ListBase(src, aw, i, 3), weights + aw.offset[a], aw.count[a]);
    const __m128i s1 = Sums3Avx2(ListBase(src, aw, i + 1, 3), weights + aw.offset[b], aw.count[b]);
    // One reciprocal per half, matching the pixel whose sums sit in that half.
    const __m256 inv = _mm256_setr_m128(_mm_set1_ps(div.inv[a]), _mm_set1_ps(div.inv[b]));
    __m256i q = FinishAvx2(_mm256_inserti128_si256(_mm256_castsi128_si256(s0), s1, 1), inv);
    q = _mm256_packus_epi16(_mm256_packs_epi32(q, q), q);
    const int32_t v0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(q));
    const int32_t v1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(q, 1));
    std::memcpy(out + a * 3, &v0, 4);  // the fourth byte belongs to the next pixel
    // Must follow the store of v0, so that pixel b's blue replaces v0's spare fourth byte.
    std::memcpy(out + b * 3, &v1, 4);
  }
  // An odd dstLen leaves one pixel, finished with the 128-bit division.
  if (i < aw.dstLen) {
    const size_t a = size_t(i);
    if (!div.fast[a]) {
      HorizontalListPlain<3>(ListBase(src, aw, i, 3), aw, i, out);
      return;
    }
    __m128i q = FinishSse2(Sums3Avx2(ListBase(src, aw, i, 3), weights + aw.offset[a], aw.count[a]),
                           _mm_set1_ps(div.inv[a]));
    q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const int32_t v = _mm_cvtsi128_si32(q);
    std::memcpy(out + a * 3, &v, 4);
  }
}

QUODRA_AVX2 void HorizontalRow1Avx2(const HorizontalSource& src, const AxisWeights& aw, const Divisors& div,
                                    uint8_t* out) {
  for (int32_t i = 0; i < aw.dstLen; ++i) {
    const uint8_t* p = ListBase(src, aw, i, 1);
    if (!div.fast[size_t(i)]) {
      HorizontalListPlain<1>(p, aw, i, out);
      continue;
    }
    const int16_t* w = aw.weights.data() + aw.offset[size_t(i)];
    const int32_t n = aw.count[size_t(i)];
    __m256i acc = _mm256_setzero_si256();
    // Sixteen samples a step, the same as kWeightPad, so a run never needs a tail.
    for (int32_t k = 0; k < n; k += 16) {
      const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k))));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    out[i] = DivClamp(_mm_cvtsi128_si32(s), aw.total[size_t(i)]);
  }
}

// As the SSE2 version with 32 samples a step. Unpacking and packing both work within each
// 128-bit half, so the bytes come out in order.
QUODRA_AVX2 void VerticalRowAvx2(const uint8_t* const* rows, const int32_t* pairs, int32_t n, float inv,
                                 size_t len, uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 invV = _mm256_set1_ps(inv);
  const int32_t pairCount = (n + 1) / 2;
  for (size_t x = 0; x < len; x += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t k = 0; k < pairCount; ++k) {
      const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k] + x));
      const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k + 1] + x));
      const __m256i lo = _mm256_unpacklo_epi8(la, lb), hi = _mm256_unpackhi_epi8(la, lb);
      const __m256i wv = _mm256_set1_epi32(pairs[k]);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wv));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wv));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wv));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wv));
    }
    const __m256i q = _mm256_packus_epi16(_mm256_packs_epi32(FinishAvx2(a0, invV), FinishAvx2(a1, invV)),
                                          _mm256_packs_epi32(FinishAvx2(a2, invV), FinishAvx2(a3, invV)));
    if (x + 32 <= len) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), q);
    } else {
      alignas(32) uint8_t tail[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), q);
      std::memcpy(out + x, tail, len - x);
    }
  }
}

#endif  // QUODRA_RESAMPLE_X86

}  // namespace

VectorLevel ChooseVectorLevel(int limit) {
  VectorLevel best = VectorLevel::kPlain;
#if QUODRA_RESAMPLE_X86
  // Static, so the processor is queried once; later calls reuse the answer.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  best = avx2 ? VectorLevel::kAvx2 : VectorLevel::kSse2;
#endif
  // A limit below the best caps it: 1 on an AVX2 processor gives kSse2; -1, or a limit at or above
  // the best, gives the best.
  if (limit >= 0 && limit < int(best)) return VectorLevel(limit);
  return best;
}

Divisors::Divisors(const AxisWeights& aw) : inv(size_t(aw.dstLen)), fast(size_t(aw.dstLen)) {
  for (size_t i = 0; i < inv.size(); ++i) {
    const int32_t total = aw.total[i];
    inv[i] = 1.0f / float(total);
    // Example: total 256 with absSum 300 gives 76500, far below 2^22, so the list is fast; absSum
    // above about 16448 forces the integer path.
    fast[i] = total > 0 && total < 16000 && int64_t(aw.absSum[i]) * 255 < (int64_t(1) << 22);
  }
}

bool ReadsInsideRow(const AxisWeights& aw, int32_t list, int32_t srcLen) {
  // The vector loops read whole steps of 16 weights and up to 3 pixels beyond them.
  const int64_t first = aw.first[size_t(list)];
  // Example: a list starting at 10 with 5 weights needs 10 + 16 + 3 = 29 pixels in the row.
  return first >= 0 && first + RoundUp16(aw.count[size_t(list)]) + 3 <= srcLen;
}

void HorizontalRow8(VectorLevel level, int channels, const HorizontalSource& src, const AxisWeights& aw,
                    const Divisors& div, uint8_t* out) {
#if QUODRA_RESAMPLE_X86
  // Any channel count other than 3 takes the single-channel loop.
  if (level == VectorLevel::kAvx2) {
    if (channels == 3) HorizontalRow3Avx2(src, aw, div, out);
    else HorizontalRow1Avx2(src, aw, div, out);
    return;
  }
  if (level == VectorLevel::kSse2) {
    if (channels == 3) HorizontalRowSse2<3>(src, aw, div, out);
    else HorizontalRowSse2<1>(src, aw, div, out);
    return;
  }
#endif
  (void)level;
  (void)div;
  if (channels == 3) HorizontalRowPlain<3>(src, aw, out);
  else HorizontalRowPlain<1>(src, aw, out);
}

void VerticalRow8(VectorLevel level, const uint8_t* const* rows, const int16_t* weights, const int32_t* pairs,
                  int32_t n, int32_t total, float inv, bool fast, size_t len, uint8_t* out) {
#if QUODRA_RESAMPLE_X86
  // A list that isn't fast takes the plain 64-bit path whatever the level.
  if (fast && level == VectorLevel::kAvx2) {
    VerticalRowAvx2(rows, pairs, n, inv, len, out);
    return;
  }
  if (fast && level == VectorLevel::kSse2) {
    VerticalRowSse2(rows, pairs, n, inv, len, out);
    return;
  }
#endif
  (void)pairs;
  (void)inv;
  VerticalRowPlain(rows, weights, n, total, len, out);
}

}  // namespace quodra::resample
