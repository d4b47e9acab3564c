// Pixel access, whole-picture format conversion, fill and ConvertToAllowed.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bw_conversion.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"

namespace quodra {

namespace {

// Rounds half away from zero and clamps to a byte, so 127.5 gives 128 and -3 gives 0.
uint8_t Clamp255(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// 8-bit L*a*b* as TIFF stores it: L scaled to 0..255, a and b signed bytes. D65 white.
TRGB LabToRGB(uint8_t lByte, uint8_t aByte, uint8_t bByte) {
  // The L byte maps 0..255 onto 0..100; a and b are read as two's-complement bytes, -128..127.
  const double L = lByte * 100.0 / 255.0;
  const double a = int8_t(aByte), b = int8_t(bByte);
  // Applies the inverse of the CIE f function, scales X and Z by the D65 white point, then applies
  // the linear sRGB matrix.
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
  double rl = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
  double gl = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
  double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
  // Linear values are clipped to 0..1 before the sRGB transfer curve, so out-of-gamut colours
  // saturate.
  auto gamma = [](double c) {
    c = std::clamp(c, 0.0, 1.0);
    return 255.0 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
  };
  // TRGB takes blue, green and red in that order.
  return TRGB{Clamp255(gamma(bl)), Clamp255(gamma(gl)), Clamp255(gamma(rl))};
}

// Reverses LabToRGB: sRGB is decoded to linear light and X and Z are divided by the white point,
// so white gives L = 100 (byte 255) with a and b near 0.
void RGBToLab(TRGB c, uint8_t* out) {
  auto lin = [](uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double r = lin(c.r), g = lin(c.g), b = lin(c.b);
  const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  const double L = 116.0 * f(Y) - 16.0;
  const double A = 500.0 * (f(X) - f(Y)), B = 200.0 * (f(Y) - f(Z));
  out[0] = Clamp255(L * 255.0 / 100.0);
  // a and b are rounded, clamped to -128..127 and stored as their two's-complement byte.
  out[1] = uint8_t(int8_t(std::clamp(std::lround(A), -128L, 127L)));
  out[2] = uint8_t(int8_t(std::clamp(std::lround(B), -128L, 127L)));
}

// Reverses IERGBToCMYK by multiplying each stored byte by k / 255 and truncating. Red 200, green
// 100, blue 0 is stored as 255, 127, 0, 200 and comes back as 200, 99, 0.
TRGB CMYKToRGB(const uint8_t* p) {
  const int k = p[3];
  return TRGB{uint8_t(p[2] * k / 255), uint8_t(p[1] * k / 255), uint8_t(p[0] * k / 255)};
}

// memcpy reads the float from any byte address, whatever the alignment of the row.
float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// 16-bit samples are little-endian whatever the host's byte order.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A float grey of 0..1 scales to a byte: 0.5 gives 128, and values outside the range clamp.
TRGB FloatToRGB(float f) {
  const uint8_t v = Clamp255(double(f) * 255.0);
  return TRGB{v, v, v};
}

}  // namespace

void IERGBToCMYK(TRGB c, uint8_t* out) {
  // Black is handled separately because k is the divisor. Otherwise each channel is scaled up by
  // 255 / k, so red 200, green 100, blue 0 gives 255, 127, 0 with k = 200.
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) {
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
    return;
  }
  out[0] = uint8_t(c.r * 255 / k);
  out[1] = uint8_t(c.g * 255 / k);
  out[2] = uint8_t(c.b * 255 / k);
  out[3] = uint8_t(k);
}

// One logical row of any format as 24-bit colour.
void IEDecodeRowRGB(const TIEBitmap& bmp, int32_t y, TRGB* out) {
  // `out` needs Width() entries, and each case writes exactly that many.
  const uint8_t* p = bmp.ScanLine(y);
  const int32_t w = bmp.Width();
  switch (bmp.PixelFormat()) {
    case ie1g:
      for (int32_t x = 0; x < w; ++x) {
        // One bit per pixel, most significant bit first; a set bit is white.
        const uint8_t v = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[x] = TRGB{v, v, v};
      }
      break;
    case ie8p: {
      const TRGB* pal = bmp.Palette();
      for (int32_t x = 0; x < w; ++x) out[x] = pal[p[x]];
      break;
    }
    case ie8g:
      for (int32_t x = 0; x < w; ++x) out[x] = TRGB{p[x], p[x], p[x]};
      break;
    case ie16g:
      for (int32_t x = 0; x < w; ++x) {
        // Takes the high byte of the little-endian 16-bit sample.
        const uint8_t v = p[x * 2 + 1];
        out[x] = TRGB{v, v, v};
      }
      break;
    case ie24RGB:
      // The byte copy relies on TRGB taking three bytes, in the same blue, green, red order as the
      // stored pixels.
      std::memcpy(out, p, size_t(w) * 3);
      break;
    case ie32RGB:
      // The fourth byte of each pixel is ignored.
      for (int32_t x = 0; x < w; ++x) out[x] = TRGB{p[x * 4], p[x * 4 + 1], p[x * 4 + 2]};
      break;
    case ie32f:
      for (int32_t x = 0; x < w; ++x) out[x] = FloatToRGB(LoadFloat(p + x * 4));
      break;
    case ieCMYK:
      for (int32_t x = 0; x < w; ++x) out[x] = CMYKToRGB(p + x * 4);
      break;
    case ieRGB48:
      // Pixels are stored as red, green and blue 16-bit little-endian samples, and only the high
      // byte of each is kept.
      for (int32_t x = 0; x < w; ++x) out[x] = TRGB{p[x * 6 + 5], p[x * 6 + 3], p[x * 6 + 1]};
      break;
    case ieCIELab:
      for (int32_t x = 0; x < w; ++x) out[x] = LabToRGB(p[x * 3], p[x * 3 + 1], p[x * 3 + 2]);
      break;
    case ieNull:
      // A picture without a format decodes as black.
      std::fill(out, out + w, TRGB{});
      break;
  }
}

int IEFirstColours(const TIEBitmap& bitmap, TRGB colours[2]) {
  // Pixels are compared as decoded colours, so two palette indices with the same entry count once.
  // Counting stops at three: the sequence A, A, B, A, C gives 3 with A and B in `colours`.
  const int32_t w = bitmap.Width();
  std::vector<TRGB> row(size_t(w) + 1);
  int count = 0;
  for (int32_t y = 0; y < bitmap.Height() && count < 3; ++y) {
    IEDecodeRowRGB(bitmap, y, row.data());
    for (int32_t x = 0; x < w && count < 3; ++x) {
      const TRGB c = row[size_t(x)];
      if (count == 0) {
        colours[count++] = c;
      } else if (c != colours[0] && (count == 1 || c != colours[1])) {
        if (count == 1) colours[1] = c;
        ++count;
      }
    }
  }
  return count;
}

TRGB TIEBitmap::GetPixelRGB(int32_t x, int32_t y) const {
  const uint8_t* p = ScanLine(y);
  switch (m_pixelFormat) {
    case ie1g: {
      const uint8_t v = (p[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case ie8p:
      return m_palette[p[x]];
    case ie8g:
      return TRGB{p[x], p[x], p[x]};
    case ie16g:
      return TRGB{p[x * 2 + 1], p[x * 2 + 1], p[x * 2 + 1]};
    case ie24RGB:
      return TRGB{p[x * 3], p[x * 3 + 1], p[x * 3 + 2]};
    case ie32RGB:
      return TRGB{p[x * 4], p[x * 4 + 1], p[x * 4 + 2]};
    case ie32f:
      return FloatToRGB(LoadFloat(p + x * 4));
    case ieCMYK:
      return CMYKToRGB(p + x * 4);
    case ieRGB48:
      return TRGB{p[x * 6 + 5], p[x * 6 + 3], p[x * 6 + 1]};
    case ieCIELab:
      return LabToRGB(p[x * 3], p[x * 3 + 1], p[x * 3 + 2]);
    case ieNull:
      break;
  }
  return TRGB{};
}

namespace {

bool IsGreyFormat(TIEPixelFormat pf) { return pf == ie1g || pf == ie8g || pf == ie16g || pf == ie32f; }

// Grey level 0..65535 of a grey-format pixel; colour formats go through luminance.
void DecodeRowGrey16(const TIEBitmap& src, int32_t y, uint16_t* out, std::vector<TRGB>& tmp) {
  // `tmp` must hold Width() entries for the colour fallback.
  const uint8_t* p = src.ScanLine(y);
  const int32_t w = src.Width();
  switch (src.PixelFormat()) {
    case ie1g:
      for (int32_t x = 0; x < w; ++x) out[x] = (p[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0;
      return;
    case ie8g:
      // Multiplying by 257 maps 255 to exactly 65535.
      for (int32_t x = 0; x < w; ++x) out[x] = uint16_t(p[x] * 257);
      return;
    case ie16g:
      for (int32_t x = 0; x < w; ++x) out[x] = Load16(p + x * 2);
      return;
    case ie32f:
      for (int32_t x = 0; x < w; ++x)
        out[x] = uint16_t(std::clamp(std::lround(double(LoadFloat(p + x * 4)) * 65535.0), 0L, 65535L));
      return;
    default:
      IEDecodeRowRGB(src, y, tmp.data());
      // Colour formats go through 8-bit luminance, so any finer steps are lost.
      for (int32_t x = 0; x < w; ++x) out[x] = uint16_t(IELuminance(tmp[x]) * 257);
      return;
  }
}

void ConvertRows(const TIEBitmap& src, TIEBitmap& dst) {
  // `dst` must already be allocated at the same size in the target format. ie1g and ie8p targets
  // are left untouched here, because SetPixelFormat handles them itself.
  const int32_t w = src.Width();
  const TIEPixelFormat from = src.PixelFormat(), to = dst.PixelFormat();
  std::vector<TRGB> rgb(size_t(w) + 1);
  std::vector<uint16_t> grey(size_t(w) + 1);
  for (int32_t y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    uint8_t* d = dst.ScanLine(y);
    switch (to) {
      case ie8g:
        if (from == ie32f) {
          for (int32_t x = 0; x < w; ++x) d[x] = Clamp255(double(LoadFloat(s + x * 4)) * 255.0);
        } else if (from == ie1g || from == ie16g) {
          DecodeRowGrey16(src, y, grey.data(), rgb);
          // Bilevel and 16-bit grey sources go through the 16-bit grey path and keep its high
          // byte.
          for (int32_t x = 0; x < w; ++x) d[x] = uint8_t(grey[x] >> 8);
        } else {
          IEDecodeRowRGB(src, y, rgb.data());
          for (int32_t x = 0; x < w; ++x) d[x] = uint8_t(IELuminance(rgb[x]));
        }
        break;
      case ie16g:
        if (IsGreyFormat(from)) {
          DecodeRowGrey16(src, y, grey.data(), rgb);
          for (int32_t x = 0; x < w; ++x) Store16(d + x * 2, grey[x]);
        } else if (from == ieRGB48) {
          for (int32_t x = 0; x < w; ++x) {
            const int64_t r = Load16(s + x * 6), g = Load16(s + x * 6 + 2), b = Load16(s + x * 6 + 4);
            // Luminance with weights of 21, 71 and 8 per hundred, computed on the full 16-bit
            // samples.
            Store16(d + x * 2, uint16_t((21 * r + 71 * g + 8 * b) / 100));
          }
        } else {
          IEDecodeRowRGB(src, y, rgb.data());
          for (int32_t x = 0; x < w; ++x) {
            // The weights sum to 257000, so 8-bit white gives 257000 * 255 / 1000 = 65535; the min
            // caps the result at the top of the range.
            const int64_t v = (54484LL * rgb[x].r + 183241LL * rgb[x].g + 19275LL * rgb[x].b) / 1000;
            Store16(d + x * 2, uint16_t(std::min<int64_t>(v, 65535)));
          }
        }
        break;
      case ie32f:
        DecodeRowGrey16(src, y, grey.data(), rgb);
        // Floats hold grey as a fraction, so 65535 becomes 1.0.
        for (int32_t x = 0; x < w; ++x) StoreFloat(d + x * 4, float(grey[x] / 65535.0));
        break;
      case ie24RGB:
        // Decodes straight into the destination row, which relies on a 24-bit row having TRGB's
        // layout.
        IEDecodeRowRGB(src, y, reinterpret_cast<TRGB*>(d));
        break;
      case ie32RGB:
        IEDecodeRowRGB(src, y, rgb.data());
        for (int32_t x = 0; x < w; ++x) {
          d[x * 4] = rgb[x].b;
          d[x * 4 + 1] = rgb[x].g;
          d[x * 4 + 2] = rgb[x].r;
          // The fourth byte is set to 255.
          d[x * 4 + 3] = 255;
        }
        break;
      case ieCMYK:
        IEDecodeRowRGB(src, y, rgb.data());
        for (int32_t x = 0; x < w; ++x) IERGBToCMYK(rgb[x], d + x * 4);
        break;
      case ieRGB48:
        if (from == ie16g) {
          for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = Load16(s + x * 2);
            Store16(d + x * 6, v);
            Store16(d + x * 6 + 2, v);
            Store16(d + x * 6 + 4, v);
          }
        } else {
          IEDecodeRowRGB(src, y, rgb.data());
          for (int32_t x = 0; x < w; ++x) {
            // Multiplying by 257 widens each byte to the full 16-bit range.
            Store16(d + x * 6, uint16_t(rgb[x].r * 257));
            Store16(d + x * 6 + 2, uint16_t(rgb[x].g * 257));
            Store16(d + x * 6 + 4, uint16_t(rgb[x].b * 257));
          }
        }
        break;
      case ieCIELab:
        IEDecodeRowRGB(src, y, rgb.data());
        for (int32_t x = 0; x < w; ++x) RGBToLab(rgb[x], d + x * 3);
        break;
      default:
        break;
    }
  }
}

// Identity grey palette: index i maps to grey level i.
void SetGreyRamp(TIEBitmap& b) {
  TRGB* pal = b.Palette();
  for (int i = 0; i < 256; ++i) pal[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

}  // namespace

void TIEBitmap::SetPixelFormat(TIEPixelFormat pf) {
  // Unknown targets are ignored, and an empty picture is simply reallocated in the new format.
  if (pf == m_pixelFormat || pf >= kPixelFormatCount) return;
  if (IsEmpty()) {
    Allocate(m_width, m_height, pf);
    return;
  }
  // The alpha plane is set aside so that it survives the conversion; it is reattached at the end.
  std::unique_ptr<TIEBitmap> alpha = std::move(m_alpha);
  TIEBitmap old;
  old.RowAlign = RowAlign;
  old.Origin = Origin;
  // Gives `old` an empty state, so the swap leaves this bitmap empty and `old` holding the pixels.
  old.Allocate(0, 0, ieNull);
  Swap(old);
  // Swap took our settings along; give them back.
  RowAlign = old.RowAlign;
  Origin = old.Origin;
  BWConversion = old.BWConversion;
  PaletteUsed = old.PaletteUsed;
  m_palette = old.m_palette;

  const int32_t w = old.m_width, h = old.m_height;
  // Bilevel output goes through 24-bit colour. `old` is converted by the threshold helper or the
  // ordered-dither helper, as BWConversion selects, and then swapped back in.
  if (pf == ie1g) {
    if (old.m_pixelFormat != ie24RGB) old.SetPixelFormat(ie24RGB);
    if (old.BWConversion == 1)
      IEConvertToBWThreshold(old);
    else
      IEConvertToBWOrdered(old, false);
    Swap(old);
    RowAlign = old.RowAlign;
    Origin = old.Origin;
  } else if (pf == ie8p) {
    if (!Allocate(w, h, ie8p)) return;
    // Bilevel source: palette entry 0 is black and entry 1 is white, and each bit becomes an
    // index.
    if (old.m_pixelFormat == ie1g) {
      m_palette[0] = TRGB{0, 0, 0};
      m_palette[1] = TRGB{255, 255, 255};
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = old.ScanLine(y);
        uint8_t* d = ScanLine(y);
        for (int32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
      }
    } else if (old.m_pixelFormat == ie8g || old.m_pixelFormat == ie16g) {
      // Grey sources use the identity grey palette; for ie16g the high byte of each sample is
      // kept.
      SetGreyRamp(*this);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = old.ScanLine(y);
        uint8_t* d = ScanLine(y);
        if (old.m_pixelFormat == ie8g)
          std::memcpy(d, s, size_t(w));
        else
          for (int32_t x = 0; x < w; ++x) d[x] = s[x * 2 + 1];
      }
    } else {
      if (old.m_pixelFormat != ie24RGB) old.SetPixelFormat(ie24RGB);
      // The palette size is PaletteUsed clamped to 2..256, so 300 gives 256 and 1 gives 2. The
      // quantizer writes the palette and maps each 24-bit row to indices.
      const int n = std::clamp(PaletteUsed, 2, 256);
      TIEQuantizer q(old, m_palette.data(), n);
      std::vector<uint16_t> idx(size_t(w) + 1);
      for (int32_t y = 0; y < h; ++y) {
        q.IndexRow(old.ScanLine(y), w, idx.data());
        uint8_t* d = ScanLine(y);
        for (int32_t x = 0; x < w; ++x) d[x] = uint8_t(idx[size_t(x)]);
      }
    }
  } else {
    // Every other target is allocated and then filled row by row.
    if (!Allocate(w, h, pf)) return;
    ConvertRows(old, *this);
  }
  m_alpha = std::move(alpha);
  // Full is cleared because the converted values are not checked.
  Full = false;
  Changed();
}

void TIEBitmap::Fill(double value) {
  if (IsEmpty()) return;
  // The value is rounded once. ie1g turns any non-zero value into all bits set, ie8g and ie8p keep
  // the low byte (256 fills with 0), ie16g truncates to 16 bits, and ie32f stores the value
  // itself, unrounded.
  const int64_t iv = std::llround(value);
  switch (m_pixelFormat) {
    case ie1g:
      for (int32_t y = 0; y < m_height; ++y) std::memset(ScanLine(y), iv ? 0xFF : 0, size_t(m_rowLen));
      Full = iv != 0;
      break;
    case ie8g:
    case ie8p:
      for (int32_t y = 0; y < m_height; ++y) std::memset(ScanLine(y), int(iv & 0xFF), size_t(m_width));
      Full = (iv & 0xFF) == 255;
      break;
    case ie16g:
      for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* p = ScanLine(y);
        for (int32_t x = 0; x < m_width; ++x) Store16(p + x * 2, uint16_t(iv));
      }
      Full = uint16_t(iv) == 65535;
      break;
    case ie32f:
      for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* p = ScanLine(y);
        for (int32_t x = 0; x < m_width; ++x) StoreFloat(p + x * 4, float(value));
      }
      Full = value == 1.0;
      break;
    default: {
      const TRGB c = TColorToTRGB(TColor(iv));
      uint8_t px[6];
      // Bytes per pixel follow the format; px holds up to six, which is enough for ieRGB48.
      int bytes = m_bitCount / 8;
      switch (m_pixelFormat) {
        case ie24RGB:
          px[0] = c.b, px[1] = c.g, px[2] = c.r;
          break;
        case ie32RGB:
          px[0] = c.b, px[1] = c.g, px[2] = c.r, px[3] = 255;
          break;
        case ieCMYK:
          IERGBToCMYK(c, px);
          break;
        case ieRGB48:
          Store16(px, uint16_t(c.r * 257)), Store16(px + 2, uint16_t(c.g * 257)),
              Store16(px + 4, uint16_t(c.b * 257));
          break;
        case ieCIELab:
          RGBToLab(c, px);
          break;
        default:
          // A format without a case leaves both the picture and Full unchanged and sends no change
          // notification.
          return;
      }
      for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* p = ScanLine(y);
        for (int32_t x = 0; x < m_width; ++x) std::memcpy(p + size_t(x) * bytes, px, size_t(bytes));
      }
      // For colour formats, Full means the fill colour is white.
      Full = c.r == 255 && c.g == 255 && c.b == 255;
      break;
    }
  }
  Changed();
}

bool TIEBitmap::ConvertToAllowed(TIEPixelFormatSet accepted, bool autoConvert) {
  // An empty set accepts any format.
  if (accepted.Empty() || accepted.Contains(m_pixelFormat)) return true;
  if (!autoConvert) return false;
  static const std::vector<TIEPixelFormat> kPreference[kPixelFormatCount] = {
      {},
      {ie8g, ie16g, ie32f, ie24RGB},
      {ie24RGB, ieCMYK, ieRGB48, ieCIELab},
      {ie16g, ie32f, ie24RGB, ieCMYK, ieRGB48},
      {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK},
      {ieCMYK, ieCIELab, ieRGB48, ie8p, ie16g, ie8g},
      {ie16g, ie8g, ie24RGB, ieRGB48, ieCIELab},
      {ie24RGB, ieRGB48, ieCIELab, ie8g},
      {ie24RGB, ieCMYK, ieCIELab, ie16g},
      {ie24RGB, ieCMYK, ieRGB48, ie8g},
      {ie24RGB, ieCMYK, ieRGB48, ie8g},
  };
  // The current format's own preference list is tried first, then every format from the highest
  // value downwards. The picture is converted to the first accepted format found.
  for (TIEPixelFormat pf : kPreference[m_pixelFormat]) {
    if (accepted.Contains(pf)) {
      SetPixelFormat(pf);
      return true;
    }
  }
  for (int v = kPixelFormatCount - 1; v >= 0; --v) {
    if (accepted.Contains(TIEPixelFormat(v))) {
      SetPixelFormat(TIEPixelFormat(v));
      return true;
    }
  }
  return false;
}

}  // namespace quodra
