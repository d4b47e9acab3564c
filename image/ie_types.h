#pragma once
/// Basic types shared by the image layer: pixel formats, colours, rounding.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quodra {

/// Pixel formats; the numeric value is what a bitmap stores.
enum TIEPixelFormat : uint8_t {
  ieNull = 0,
  ie1g = 1,
  ie8p = 2,
  ie8g = 3,
  ie16g = 4,
  ie24RGB = 5,
  ie32f = 6,
  ieCMYK = 7,
  ieRGB48 = 8,
  ieCIELab = 9,
  ie32RGB = 10,
};
constexpr int kPixelFormatCount = 11;

/// Bits per pixel and channels per pixel of a format.
int IEBitsPerPixel(TIEPixelFormat pf);
int IEChannelsPerPixel(TIEPixelFormat pf);
const char* IEPixelFormatName(TIEPixelFormat pf);

/// A set of pixel formats (bit i = format value i).
class TIEPixelFormatSet {
 public:
  constexpr TIEPixelFormatSet() = default;
  constexpr TIEPixelFormatSet(std::initializer_list<TIEPixelFormat> list) {
    for (auto pf : list) m_bits |= uint16_t(1u << pf);
  }
  constexpr bool Contains(TIEPixelFormat pf) const { return (m_bits >> pf) & 1u; }
  constexpr bool Empty() const { return m_bits == 0; }
  constexpr void Add(TIEPixelFormat pf) { m_bits |= uint16_t(1u << pf); }

 private:
  uint16_t m_bits = 0;
};

/// Resampling filters, in their stored order.
enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant,
};

/// A rectangle in pixels: left, top, width, height.
struct TIERect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

/// Three bytes in the order blue, green, red.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend constexpr bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

/// 32-bit colour value of settings and controls: red in the low byte.
using TColor = uint32_t;

constexpr TRGB TColorToTRGB(TColor c) {
  return TRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
}
constexpr TColor TRGBToTColor(TRGB c) {
  return TColor(c.r) | (TColor(c.g) << 8) | (TColor(c.b) << 16);
}
constexpr TColor kColorWhite = 0xFFFFFF;

/// Grey level of a colour with the weights used everywhere: (21 R + 71 G + 8 B) div 100.
constexpr int IELuminance(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }
constexpr int IELuminance(TRGB c) { return IELuminance(c.r, c.g, c.b); }

/// Nearest integer, halves to the even neighbour (the "Round" of the file formats and settings).
inline int64_t IERound(double v) { return static_cast<int64_t>(std::nearbyint(v)); }
/// Toward zero.
inline int64_t IETrunc(double v) { return static_cast<int64_t>(std::trunc(v)); }

/// Error raised by the image layer.
class EIEException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quodra
