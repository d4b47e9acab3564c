/*
 * Converts an ie24RGB picture to one-bit black and white, either by a threshold at its mean
 * luminance or by an 8x8 ordered dither, and computes the picture's integer mean colour. Both
 * conversions first check the source with IsBWSource. They then pass a per-row lambda to
 * ReplaceWithBW, which builds an ie1g picture with the same row alignment and origin.
 * IEReplaceKeepingAlpha then swaps that picture in. In each output byte the most significant bit
 * is the leftmost pixel, and a set bit marks a pixel that comes out white.
 */
#include "image/bw_conversion.h"

#include <algorithm>
#include <memory>

#include "image/tiebitmap.h"

namespace quodra {

// Rows by x mod 8, columns by y mod 8.
const uint8_t kIEDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// A black and white picture with the size and row layout of `bitmap`, its rows cleared and
// then set by `fillRow(y, source row, result row)`, replaces the content of `bitmap`.
template <typename RowFn>
void ReplaceWithBW(TIEBitmap& bitmap, RowFn&& fillRow) {
  TIEBitmap bw;
  bw.RowAlign = bitmap.RowAlign;
  bw.Origin = bitmap.Origin;
  // If the allocation fails, the function returns quietly and `bitmap` keeps its old content and
  // format.
  if (!bw.Allocate(bitmap.Width(), bitmap.Height(), ie1g)) return;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* out = bw.ScanLine(y);
    // The fill lambdas only OR bits in, so each row is cleared first, padding bytes included.
    std::fill(out, out + bw.RowLen(), uint8_t(0));
    fillRow(y, static_cast<const uint8_t*>(bitmap.ScanLine(y)), out);
  }
  IEReplaceKeepingAlpha(bitmap, bw);
}

// Empty pictures and every format other than ie24RGB are rejected, so both conversions return
// without changing them.
bool IsBWSource(const TIEBitmap& bitmap) {
  return !bitmap.IsEmpty() && bitmap.PixelFormat() == ie24RGB;
}

}  // namespace

void IEReplaceKeepingAlpha(TIEBitmap& bitmap, TIEBitmap& replacement) {
  // The alpha channel is taken off before the takeover and put back afterwards, so the new pixel
  // content keeps the old transparency.
  std::unique_ptr<TIEBitmap> alpha = bitmap.DetachAlphaChannel();
  bitmap.TakeOver(replacement);
  if (alpha) bitmap.SetAlphaChannel(std::move(alpha));
  bitmap.Changed();
}

// Each row's channel sum is divided by the width before it is added, so every row mean truncates.
// For example, values 1 and 2 in a 2-pixel row add 1, not 1.5.
void TIEMeanAccumulator::AddRows(const TIEBitmap& bitmap) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // A zero or negative width returns before the division and also leaves m_rows unchanged.
  if (w <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    int64_t sum[3] = {0, 0, 0};
    for (int32_t x = 0; x < w; ++x, p += 3) {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
    for (int c = 0; c < 3; ++c) m_sum[c] += sum[c] / w;
  }
  m_rows += h;
}

TRGB TIEMeanAccumulator::Mean() const {
  // With no rows added, the result is black, with all three channels zero.
  if (m_rows <= 0) return TRGB{};
  return TRGB{uint8_t(m_sum[0] / m_rows), uint8_t(m_sum[1] / m_rows), uint8_t(m_sum[2] / m_rows)};
}

TRGB IEMeanColor(const TIEBitmap& bitmap) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return TRGB{};
  TIEMeanAccumulator mean;
  mean.AddRows(bitmap);
  return mean.Mean();
}

void IEConvertToBWThreshold(TIEBitmap& bitmap) {
  if (!IsBWSource(bitmap)) return;
  const int32_t w = bitmap.Width();
  const TRGB mean = IEMeanColor(bitmap);
  // The threshold is the luminance of the mean colour, not the mean of the pixel luminances.
  const int64_t threshold = IELuminance(mean);
  ReplaceWithBW(bitmap, [&](int32_t, const uint8_t* in, uint8_t* out) {
    // in[2] is red and in[0] is blue. Pixel x sets bit 0x80 >> (x & 7) of byte x >> 3; for
    // example, x = 10 sets 0x20 in byte 1.
    for (int32_t x = 0; x < w; ++x, in += 3)
      if (IELuminance(in[2], in[1], in[0]) >= threshold) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  });
}

void IEConvertToBWOrdered(TIEBitmap& bitmap, bool forceWhite,
                          const std::function<void(int percent)>& progress) {
  if (!IsBWSource(bitmap)) return;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  ReplaceWithBW(bitmap, [&](int32_t y, const uint8_t* in, uint8_t* out) {
    for (int32_t x = 0; x < w; ++x, in += 3) {
      int v;
      // A near-white pixel gets 64 so that the strict comparison below always sets its bit.
      if (forceWhite && in[0] >= 251 && in[1] >= 251 && in[2] >= 251)
        v = 64;  // above every matrix entry
      else
        v = IELuminance(in[2], in[1], in[0]) >> 2;
      // v is luminance div 4, in 0..63. For example, luminance 100 gives 25, which sets the bit
      // wherever the matrix entry is below 25.
      if (v > kIEDitherMatrix[x & 7][y & 7]) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    // Dividing by h + 0.5 keeps every value below 100. For example, the last of 10 rows reports
    // trunc(1000 / 10.5) = 95.
    if (progress) progress(int(IETrunc((y + 1) * 100.0 / (h + 0.5))));
  });
}

}  // namespace quodra
