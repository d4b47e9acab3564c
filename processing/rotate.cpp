#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace quodra {

namespace {

// Square tiles for the transposes: a 32 x 32 tile of a 6000-pixel 24-bit picture reads 32
// cache lines and writes about 64, which stays in L1 while a row-by-column walk misses on
// every pixel. Measured on 6000 x 4000: 32 beats 64 and 16; reading along source rows inside
// the tile beats writing along destination rows.
constexpr int32_t kTile = 32;
// One-bit tiles: 64 source rows (8 destination bytes) by 64 source bytes (512 pixels).
constexpr int32_t kBitRowBytes = 8;
constexpr int32_t kBitColBytes = 64;

int BytesPerPixel(const TIEBitmap& bm) { return bm.BitCount() / 8; }

// A bitmap that describes the same kind of picture as `like`, allocated at the given size.
bool AllocateLike(const TIEBitmap& like, TIEBitmap& out, int32_t width, int32_t height) {
  out.RowAlign = like.RowAlign;
  out.Origin = like.Origin;
  out.IsAlpha = like.IsAlpha;
  out.BWConversion = like.BWConversion;
  out.PaletteUsed = like.PaletteUsed;
  if (!out.Allocate(width, height, like.PixelFormat())) return false;
  std::copy(like.Palette(), like.Palette() + 256, out.Palette());
  out.Full = like.Full;
  return true;
}

// Row addresses of a quarter turn: the source rows, and for each source column the
// destination row it becomes.
struct TurnRows {
  std::vector<const uint8_t*> src;
  std::vector<uint8_t*> dst;
  TurnRows(const TIEBitmap& from, TIEBitmap& to, bool ccw)
      : src(static_cast<size_t>(from.Height())), dst(static_cast<size_t>(from.Width())) {
    const int32_t w = from.Width();
    for (int32_t y = 0; y < from.Height(); ++y) src[size_t(y)] = from.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) dst[size_t(x)] = to.ScanLine(ccw ? w - 1 - x : x);
  }
};

// Source pixel (x, y) goes to (y, W-1-x) counter-clockwise and to (H-1-y, x) clockwise; the
// destination row of a source column is fixed, so whole source columns become destination rows.
template <int N>
void QuarterTurnBytes(const TIEBitmap& src, TIEBitmap& dst, bool ccw) {
  const int32_t w = src.Width(), h = src.Height();
  const TurnRows rows(src, dst, ccw);
  const std::vector<const uint8_t*>& srcRows = rows.src;
  const std::vector<uint8_t*>& dstRows = rows.dst;
  for (int32_t y0 = 0; y0 < h; y0 += kTile) {
    const int32_t y1 = std::min(h, y0 + kTile);
    for (int32_t x0 = 0; x0 < w; x0 += kTile) {
      const int32_t x1 = std::min(w, x0 + kTile);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = srcRows[size_t(y)] + size_t(x0) * N;
        const size_t off = size_t(ccw ? y : h - 1 - y) * N;
        for (int32_t x = x0; x < x1; ++x, s += N) std::memcpy(dstRows[size_t(x)] + off, s, N);
      }
    }
  }
}

// Transposes an 8 x 8 bit matrix held as eight bytes (row 0 in the most significant byte,
// column 0 in each byte's most significant bit).
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  return x ^ t ^ (t << 28);
}

// One-bit pictures go 8 x 8 pixels at a time: eight source rows, one byte each, become one
// byte in each of eight destination rows. Destination bits past the new width are written as
// 0 and source padding bits are never read into a pixel.
void QuarterTurnBits(const TIEBitmap& src, TIEBitmap& dst, bool ccw) {
  const int32_t w = src.Width(), h = src.Height();
  const int32_t srcBytes = (w + 7) / 8, dstBytes = (h + 7) / 8;
  const TurnRows rows(src, dst, ccw);
  const std::vector<const uint8_t*>& srcRows = rows.src;
  const std::vector<uint8_t*>& dstRows = rows.dst;
  for (int32_t j0 = 0; j0 < dstBytes; j0 += kBitRowBytes) {
    const int32_t j1 = std::min(dstBytes, j0 + kBitRowBytes);
    for (int32_t b0 = 0; b0 < srcBytes; b0 += kBitColBytes) {
      const int32_t b1 = std::min(srcBytes, b0 + kBitColBytes);
      for (int32_t j = j0; j < j1; ++j) {
        // Destination bit k of byte j is destination column 8j + k, i.e. source row y_k.
        const uint8_t* band[8];
        for (int k = 0; k < 8; ++k) {
          const int64_t col = int64_t(j) * 8 + k;
          const int64_t y = ccw ? col : int64_t(h) - 1 - col;
          band[k] = (col < h) ? srcRows[size_t(y)] : nullptr;
        }
        for (int32_t b = b0; b < b1; ++b) {
          uint64_t m = 0;
          for (int k = 0; k < 8; ++k) m = (m << 8) | (band[k] ? band[k][b] : 0u);
          m = Transpose8x8(m);
          const int32_t xEnd = std::min(w, b * 8 + 8);
          for (int32_t x = b * 8; x < xEnd; ++x)
            dstRows[size_t(x)][j] = uint8_t(m >> (8 * (7 - (x - b * 8))));
        }
      }
    }
  }
}

// Calls `fn` with the pixel size in bytes as a compile-time constant, so that the per-pixel
// copies become plain moves; 0 stands for one-bit pictures.
template <typename Fn>
void WithPixelBytes(const TIEBitmap& bm, Fn&& fn) {
  switch (BytesPerPixel(bm)) {
    case 0:
      return fn(std::integral_constant<int, 0>{});
    case 1:
      return fn(std::integral_constant<int, 1>{});
    case 2:
      return fn(std::integral_constant<int, 2>{});
    case 3:
      return fn(std::integral_constant<int, 3>{});
    case 4:
      return fn(std::integral_constant<int, 4>{});
    case 6:
      return fn(std::integral_constant<int, 6>{});
    default:
      return;
  }
}

void QuarterTurnPixels(const TIEBitmap& src, TIEBitmap& dst, bool ccw) {
  WithPixelBytes(src, [&](auto n) {
    constexpr int kN = decltype(n)::value;
    if constexpr (kN == 0)
      QuarterTurnBits(src, dst, ccw);
    else
      QuarterTurnBytes<kN>(src, dst, ccw);
  });
}

// Puts `replacement` (no alpha of its own) and `alpha` in place of the content of `bitmap`,
// sending the one change notification of the operation later, not here.
void ReplaceContent(TIEBitmap& bitmap, TIEBitmap& replacement, std::unique_ptr<TIEBitmap> alpha) {
  bitmap.TakeOver(replacement);
  if (alpha && !bitmap.IsEmpty()) bitmap.SetAlphaChannel(std::move(alpha));
}

// One quarter turn of the picture and its alpha channel. On an allocation failure the picture
// stays as it was.
bool QuarterTurn(TIEBitmap& bitmap, bool ccw) {
  TIEBitmap turned;
  if (!AllocateLike(bitmap, turned, bitmap.Height(), bitmap.Width())) return false;
  QuarterTurnPixels(bitmap, turned, ccw);
  std::unique_ptr<TIEBitmap> alpha;
  if (const TIEBitmap* old = bitmap.AlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    if (!AllocateLike(*old, *alpha, old->Height(), old->Width())) return false;
    QuarterTurnPixels(*old, *alpha, ccw);
  }
  bitmap.DetachAlphaChannel();
  ReplaceContent(bitmap, turned, std::move(alpha));
  return true;
}

// --- Flips -----------------------------------------------------------------------------

void FlipRows(TIEBitmap& bm) {
  const int32_t h = bm.Height();
  const size_t len = size_t(bm.RowLen());
  std::vector<uint8_t> tmp(len);
  for (int32_t y = 0, z = h - 1; y < z; ++y, --z) {
    uint8_t* a = bm.ScanLine(y);
    uint8_t* b = bm.ScanLine(z);
    std::memcpy(tmp.data(), a, len);
    std::memcpy(a, b, len);
    std::memcpy(b, tmp.data(), len);
  }
}

template <int N>
void ReverseGroups(uint8_t* row, int32_t w) {
  uint8_t t[N];
  for (int32_t x = 0, z = w - 1; x < z; ++x, --z) {
    uint8_t* a = row + size_t(x) * N;
    uint8_t* b = row + size_t(z) * N;
    std::memcpy(t, a, N);
    std::memcpy(a, b, N);
    std::memcpy(b, t, N);
  }
}

constexpr std::array<uint8_t, 256> MakeBitReverse() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverse();

// Reversing the used bytes and their bits moves the padding bits to the front; the shift
// left by 8 - W mod 8 brings the first pixel back to the first bit and the padding (now 0)
// to the end of the row.
void ReverseBitsRow(uint8_t* row, int32_t w) {
  const int32_t n = (w + 7) / 8;
  std::reverse(row, row + n);
  for (int32_t i = 0; i < n; ++i) row[i] = kBitReverse[row[i]];
  const int s = (8 - w % 8) % 8;
  if (s == 0) return;
  for (int32_t i = 0; i + 1 < n; ++i) row[i] = uint8_t((row[i] << s) | (row[i + 1] >> (8 - s)));
  row[n - 1] = uint8_t(row[n - 1] << s);
}

void FlipColumns(TIEBitmap& bm) {
  const int32_t w = bm.Width(), h = bm.Height();
  WithPixelBytes(bm, [&](auto n) {
    constexpr int kN = decltype(n)::value;
    for (int32_t y = 0; y < h; ++y) {
      if constexpr (kN == 0)
        ReverseBitsRow(bm.ScanLine(y), w);
      else
        ReverseGroups<kN>(bm.ScanLine(y), w);
    }
  });
}

void FlipBoth(TIEBitmap& bm, bool vertical, bool horizontal) {
  for (TIEBitmap* b : {&bm, bm.AlphaChannel()}) {
    if (b == nullptr || b->IsEmpty()) continue;
    if (vertical) FlipRows(*b);
    if (horizontal) FlipColumns(*b);
  }
}

// --- Any other angle -------------------------------------------------------------------

// The background colour as one stored pixel of `bm`'s format (for ie1g: the bit in byte 0).
std::array<uint8_t, 8> BackgroundPixel(const TIEBitmap& bm, TRGB bg) {
  std::array<uint8_t, 8> px{};
  switch (bm.PixelFormat()) {
    case ie1g:
      px[0] = IELuminance(bg) >= 128 ? 1 : 0;
      break;
    case ie8p: {
      // Nearest used palette entry: a palette picture cannot show any other colour.
      const int used = std::clamp(bm.PaletteUsed, 1, 256);
      int best = 0, bestDist = 1 << 30;
      for (int i = 0; i < used; ++i) {
        const TRGB c = bm.Palette()[i];
        const int dr = c.r - bg.r, dg = c.g - bg.g, db = c.b - bg.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) bestDist = d, best = i;
      }
      px[0] = uint8_t(best);
      break;
    }
    default: {
      TIEBitmap one;
      if (!one.Allocate(1, 1, ie24RGB)) break;
      std::memcpy(one.ScanLine(0), &bg, 3);
      one.SetPixelFormat(bm.PixelFormat());
      if (one.PixelFormat() == bm.PixelFormat())
        std::memcpy(px.data(), one.ScanLine(0), size_t(BytesPerPixel(one)));
      break;
    }
  }
  return px;
}

// Maps each destination pixel centre back into the source. Uncovered area takes the
// background colour and alpha 0; the result always has an alpha channel for that reason.
// 24-bit pictures with anti-aliasing are sampled bilinearly in 1/4096 steps, everything else
// by the nearest pixel, which keeps palette indices and 1-bit values meaningful.
void RotateFree(TIEBitmap& bitmap, double degrees, bool smooth, TRGB bg) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const double rad = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(rad), s = std::sin(rad);
  // The small tolerance keeps 1e-16 of float noise from adding a whole column.
  const double bw = std::ceil(w * std::fabs(c) + h * std::fabs(s) - 1e-6);
  const double bh = std::ceil(w * std::fabs(s) + h * std::fabs(c) - 1e-6);
  const int32_t nw = int32_t(std::max(1.0, bw)), nh = int32_t(std::max(1.0, bh));

  TIEBitmap out;
  if (!AllocateLike(bitmap, out, nw, nh)) return;
  out.Full = false;
  const bool withAlpha = !bitmap.IsAlpha;
  auto alpha = std::make_unique<TIEBitmap>();
  if (withAlpha) {
    alpha->Origin = bitmap.Origin;
    if (!alpha->Allocate(nw, nh, ie8g)) return;
  }
  const TIEBitmap* srcAlpha = bitmap.AlphaChannel();
  const int bpp = BytesPerPixel(bitmap);
  const std::array<uint8_t, 8> bgPixel = BackgroundPixel(bitmap, bg);
  const bool bilinear = smooth && bitmap.PixelFormat() == ie24RGB;
  bool full = true;

  const double cxs = w / 2.0, cys = h / 2.0, cxd = nw / 2.0, cyd = nh / 2.0;
  for (int32_t dy = 0; dy < nh; ++dy) {
    uint8_t* d = out.ScanLine(dy);
    uint8_t* da = withAlpha ? alpha->ScanLine(dy) : nullptr;
    if (bpp == 0) std::memset(d, 0, size_t(out.RowLen()));
    const double ry = dy + 0.5 - cyd;
    for (int32_t dx = 0; dx < nw; ++dx) {
      const double rx = dx + 0.5 - cxd;
      // Source coordinates measured from pixel centres.
      const double u = cxs + rx * c - ry * s - 0.5;
      const double v = cys + rx * s + ry * c - 0.5;
      uint8_t a = 0;
      if (bilinear) {
        const double fu = std::floor(u), fv = std::floor(v);
        int32_t acc[4] = {0, 0, 0, 0};
        if (fu >= -1 && fu < w && fv >= -1 && fv < h) {
          const int32_t x0 = int32_t(fu), y0 = int32_t(fv);
          const int32_t wx = int32_t((u - fu) * 4096), wy = int32_t((v - fv) * 4096);
          int64_t sum[4] = {0, 0, 0, 0};
          for (int k = 0; k < 4; ++k) {
            const int32_t sx = x0 + (k & 1), sy = y0 + (k >> 1);
            const int64_t weight =
                int64_t((k & 1) ? wx : 4096 - wx) * ((k >> 1) ? wy : 4096 - wy);
            if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
              const uint8_t* p = bitmap.ScanLine(sy) + size_t(sx) * 3;
              sum[0] += p[0] * weight;
              sum[1] += p[1] * weight;
              sum[2] += p[2] * weight;
              sum[3] += (srcAlpha ? srcAlpha->ScanLine(sy)[sx] : 255) * weight;
            } else {
              sum[0] += bg.b * weight;
              sum[1] += bg.g * weight;
              sum[2] += bg.r * weight;
            }
          }
          for (int k = 0; k < 4; ++k) acc[k] = int32_t((sum[k] + (1 << 23)) >> 24);
          d[dx * 3] = uint8_t(acc[0]);
          d[dx * 3 + 1] = uint8_t(acc[1]);
          d[dx * 3 + 2] = uint8_t(acc[2]);
          a = uint8_t(acc[3]);
        } else {
          d[dx * 3] = bg.b, d[dx * 3 + 1] = bg.g, d[dx * 3 + 2] = bg.r;
        }
      } else {
        const double nu = std::floor(u + 0.5), nv = std::floor(v + 0.5);
        const bool inside = nu >= 0 && nu < w && nv >= 0 && nv < h;
        const int32_t sx = inside ? int32_t(nu) : 0, sy = inside ? int32_t(nv) : 0;
        if (bpp == 0) {
          const bool bit = inside ? ((bitmap.ScanLine(sy)[sx >> 3] >> (7 - (sx & 7))) & 1) : bgPixel[0];
          if (bit) d[dx >> 3] |= uint8_t(0x80 >> (dx & 7));
        } else {
          const uint8_t* p = inside ? bitmap.ScanLine(sy) + size_t(sx) * bpp : bgPixel.data();
          std::memcpy(d + size_t(dx) * bpp, p, size_t(bpp));
        }
        a = inside ? (srcAlpha ? srcAlpha->ScanLine(sy)[sx] : 255) : 0;
      }
      if (da) da[dx] = a;
      full = full && a == 255;
    }
  }
  if (withAlpha) {
    alpha->Full = full;
  } else {
    alpha.reset();
  }
  bitmap.DetachAlphaChannel();
  ReplaceContent(bitmap, out, std::move(alpha));
}

}  // namespace

void TImageProc::Rotate(double angle, int antialias, int64_t background) {
  if (angle == 0) return;
  if (m_bitmap == nullptr || m_bitmap->IsEmpty()) return;
  if (!std::isfinite(angle * 1000.0)) return;
  // Thousandths of a degree, remainder with the sign of the angle, as the angle was always
  // normalised; then whole quarter turns are taken off while more than 45 degrees remain.
  double a = std::fmod(std::trunc(angle * 1000.0), 360000.0) / 1000.0;
  int quarters = 0;
  while (a > 45) {
    ++quarters;
    a -= 90;
  }
  while (a < -45) {
    --quarters;
    a += 90;
  }
  // Three counter-clockwise steps are one clockwise step, and two are the 180-degree turn,
  // which is done in place as the vertical and horizontal flip it is.
  switch (((quarters % 4) + 4) % 4) {
    case 1:
      if (!QuarterTurn(*m_bitmap, true)) return;
      break;
    case 2:
      FlipBoth(*m_bitmap, true, true);
      break;
    case 3:
      if (!QuarterTurn(*m_bitmap, false)) return;
      break;
    default:
      break;
  }
  if (a != 0) {
    const TColor bg = background < 0 ? Background : TColor(background);
    RotateFree(*m_bitmap, a, antialias > 0, TColorToTRGB(bg));
  }
  m_bitmap->Changed();
}

void TImageProc::Flip(int direction) {
  if (m_bitmap == nullptr || m_bitmap->IsEmpty()) return;
  if (direction != 0 && direction != 1) return;
  FlipBoth(*m_bitmap, direction == 1, direction == 0);
  m_bitmap->Changed();
}

}  // namespace quodra
