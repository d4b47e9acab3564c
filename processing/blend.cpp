#include <algorithm>
#include <cstring>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/resample.h"

namespace quodra {

namespace {

// 64-bit on purpose: callers pass rectangles such as INT32_MAX wide, and x + width must not wrap.
struct Region {
  int64_t x, y, w, h;
};

// Destination column c of the region takes source column Trunc(c * fx + s.x), clamped into
// the source, rows alike. The blend floors (a * (s - d) / 256), so even alpha 255 is one level
// short of the source; watermarks have always looked like that.
void MergeMapped(const TIEBitmap& src, const Region& s, double fx, double fy, TIEBitmap& dst,
                 const Region& t) {
  const TIEBitmap* alpha = src.AlphaChannel();
  const bool blend = alpha != nullptr && !alpha->Full;
  const int64_t lastCol = src.Width() - 1, lastRow = src.Height() - 1;
  std::vector<int32_t> cols(static_cast<size_t>(t.w));
  for (int64_t c = 0; c < t.w; ++c)
    cols[size_t(c)] = int32_t(std::clamp<int64_t>(IETrunc(double(c) * fx + double(s.x)), 0, lastCol));
  for (int64_t r = 0; r < t.h; ++r) {
    const int32_t sy = int32_t(std::clamp<int64_t>(IETrunc(double(r) * fy + double(s.y)), 0, lastRow));
    const uint8_t* sp = src.ScanLine(sy);
    uint8_t* dp = dst.ScanLine(int32_t(t.y + r)) + t.x * 3;
    if (blend) {
      const uint8_t* ap = alpha->ScanLine(sy);
      for (int64_t c = 0; c < t.w; ++c, dp += 3) {
        const int32_t sx = cols[size_t(c)];
        const uint8_t* p = sp + size_t(sx) * 3;
        const int a = ap[sx];
        dp[0] = IEBlendOver(p[0], dp[0], a);
        dp[1] = IEBlendOver(p[1], dp[1], a);
        dp[2] = IEBlendOver(p[2], dp[2], a);
      }
    } else {
      for (int64_t c = 0; c < t.w; ++c, dp += 3) std::memcpy(dp, sp + size_t(cols[size_t(c)]) * 3, 3);
    }
  }
}

// One axis of the clipping against the target: columns cut on the low side move the source
// start by Round(cut * f), an overhang on the high side shortens the source by Trunc(cut * f).
void ClipAxis(int64_t& t, int64_t& tLen, int64_t& s, int64_t& sLen, double f, int64_t limit) {
  if (t < 0) {
    const int64_t d = IERound(double(-t) * f);
    tLen += t;
    t = 0;
    s += d;
    sLen -= d;
  }
  if (t + tLen > limit) {
    const int64_t e = t + tLen - limit;
    tLen -= e;
    sLen -= IETrunc(double(e) * f);
  }
}

// The region `s` of a 24-bit picture as a picture of its own, alpha (and its Full flag) included.
bool Crop(const TIEBitmap& src, const Region& s, TIEBitmap& out) {
  if (!out.Allocate(int32_t(s.w), int32_t(s.h), ie24RGB)) return false;
  for (int64_t y = 0; y < s.h; ++y)
    std::memcpy(out.ScanLine(int32_t(y)), src.ScanLine(int32_t(s.y + y)) + s.x * 3, size_t(s.w) * 3);
  if (const TIEBitmap* alpha = src.AlphaChannel()) {
    TIEBitmap* a = out.GetAlphaChannel();
    if (a == nullptr) return false;
    for (int64_t y = 0; y < s.h; ++y)
      std::memcpy(a->ScanLine(int32_t(y)), alpha->ScanLine(int32_t(s.y + y)) + s.x, size_t(s.w));
    a->Full = alpha->Full;
  }
  return true;
}

}  // namespace

void TIEBitmap::MergeInto(TIEBitmap& target, TIERect targetRect, TResampleFilter filter,
                          TIERect sourceRect) const {
  if (IsEmpty() || target.IsEmpty()) return;
  if (sourceRect.width <= 0 || sourceRect.height <= 0 || targetRect.width <= 0 || targetRect.height <= 0)
    return;
  const int64_t srcW = m_width, srcH = m_height, dstW = target.Width(), dstH = target.Height();
  Region s{sourceRect.x, sourceRect.y, sourceRect.width, sourceRect.height};
  Region t{targetRect.x, targetRect.y, targetRect.width, targetRect.height};

  s.w = std::min(s.w, srcW - s.x);
  s.h = std::min(s.h, srcH - s.y);
  if (t.x > dstW - 1 || t.y > dstH - 1) return;
  if (s.w <= 0 || s.h <= 0) return;

  // The scale is fixed before clipping against the target, so a clipped rectangle keeps the
  // scale of the whole one.
  const double fx = double(s.w) / double(t.w), fy = double(s.h) / double(t.h);
  ClipAxis(t.x, t.w, s.x, s.w, fx, dstW);
  ClipAxis(t.y, t.h, s.y, s.h, fy, dstH);
  // A source rectangle that starts left of or above the source loses that part.
  if (s.x < 0) s.w += s.x, s.x = 0;
  if (s.y < 0) s.h += s.y, s.y = 0;
  if (s.x > srcW - 1 || s.y > srcH - 1) return;
  s.w = std::min(s.w, srcW - s.x);
  s.h = std::min(s.h, srcH - s.y);
  t.w = std::min(t.w, dstW - t.x);
  t.h = std::min(t.h, dstH - t.y);
  if (s.w <= 0 || s.h <= 0 || t.w <= 0 || t.h <= 0) return;

  // Work on a 24-bit copy when the source is another format, or when it is the target itself
  // (the target may be converted, and reads must not see pixels already written).
  const TIEBitmap* src = this;
  TIEBitmap converted;
  if (m_pixelFormat != ie24RGB || &target == this) {
    converted.Assign(*this);
    converted.SetPixelFormat(ie24RGB);
    if (converted.PixelFormat() != ie24RGB || converted.IsEmpty()) return;
    src = &converted;
  }
  // Pixels are written three bytes each: a 1-bit or 8-bit target would be overrun. The
  // writer reduces the depth again where the output asks for it.
  if (target.PixelFormat() != ie24RGB) {
    target.SetPixelFormat(ie24RGB);
    if (target.PixelFormat() != ie24RGB || target.IsEmpty()) return;
  }

  if (filter == rfNone || (s.w == t.w && s.h == t.h)) {
    MergeMapped(*src, s, fx, fy, target, t);
  } else {
    TIEBitmap region, scaled;
    if (!Crop(*src, s, region)) return;
    if (!scaled.Allocate(int32_t(t.w), int32_t(t.h), ie24RGB)) return;
    IEResampleInto(region, scaled, filter);
    if (scaled.PixelFormat() != ie24RGB) scaled.SetPixelFormat(ie24RGB);
    if (scaled.PixelFormat() != ie24RGB || scaled.Width() != t.w || scaled.Height() != t.h) return;
    MergeMapped(scaled, Region{0, 0, t.w, t.h}, 1.0, 1.0, target, t);
  }
  target.Full = false;
  target.Changed();
}

}  // namespace quodra
