/*
 * Hands writers their picture in the pixel format they store. The source itself is returned when
 * it already fits; otherwise a converted copy is built in the caller's scratch bitmap. AsRgb24
 * decodes each row to RGB and can also blend the alpha channel over white. Both one-bit paths
 * start from it: one uses the bitmap's own black-and-white conversion, and the other keeps exactly
 * two colours as a two-entry palette. A null result means an allocation or conversion failed.
 */
#include "formats/common/writer_pixels.h"

#include <cstring>

#include "image/tiebitmap.h"

namespace quodra::common {

const TIEBitmap* AsRgb24(const TIEBitmap& src, bool flatten, TIEBitmap& scratch) {
  const TIEBitmap* alpha = flatten ? src.AlphaChannel() : nullptr;
  // Without flattening, any alpha channel is ignored, so an ie24RGB source is returned unchanged.
  if (src.PixelFormat() == ie24RGB && !alpha) return &src;
  const int32_t w = src.Width(), h = src.Height();
  scratch.BWConversion = src.BWConversion;
  if (!scratch.Allocate(w, h, ie24RGB)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(scratch.ScanLine(y));
    IEDecodeRowRGB(src, y, row);
    if (!alpha) continue;
    const uint8_t* a = alpha->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // Each channel is blended toward 255 by the pixel's alpha, which flattens the pixel onto
      // white.
      row[x].b = IEBlendOver(row[x].b, 255, a[x]);
      row[x].g = IEBlendOver(row[x].g, 255, a[x]);
      row[x].r = IEBlendOver(row[x].r, 255, a[x]);
    }
  }
  return &scratch;
}

const TIEBitmap* AsOneBitByRule(const TIEBitmap& src, TIEBitmap& scratch) {
  if (src.PixelFormat() == ie1g) return &src;
  const TIEBitmap* rgb = AsRgb24(src, true, scratch);
  if (!rgb) return nullptr;
  // When AsRgb24 returned the source, scratch has not been filled yet, so the source is copied
  // into it before the format change.
  if (rgb == &src) scratch.Assign(src);
  scratch.BWConversion = src.BWConversion;
  scratch.SetPixelFormat(ie1g);
  // A conversion that leaves scratch empty or in some other format counts as a failure.
  return scratch.PixelFormat() == ie1g && !scratch.IsEmpty() ? &scratch : nullptr;
}

const TIEBitmap* AsOneBitKeepingTwoColours(const TIEBitmap& src, TIEBitmap& scratch,
                                           TRGB palette[2]) {
  palette[0] = TRGB{0, 0, 0};
  palette[1] = TRGB{255, 255, 255};
  if (src.PixelFormat() == ie1g) return &src;

  // The RGB copy goes into a local bitmap so that scratch stays free for the final one-bit result.
  TIEBitmap copy;
  const TIEBitmap* rgb = AsRgb24(src, true, copy);
  if (!rgb) return nullptr;
  const int32_t w = rgb->Width(), h = rgb->Height();

  // Up to three distinct colours decide the case.
  TRGB first{}, second{};
  int colours = 0;
  for (int32_t y = 0; y < h && colours < 3; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
    for (int32_t x = 0; x < w && colours < 3; ++x) {
      const TRGB c = row[x];
      if (colours == 0) {
        first = c;
        colours = 1;
      } else if (c != first && (colours == 1 || c != second)) {
        if (colours == 1) second = c;
        ++colours;
      }
    }
  }
  // One colour, or three or more, falls back to rule-based conversion. If rgb is the local copy,
  // it is converted in place and moved into scratch, with no further copy.
  if (colours != 2) {
    if (rgb == &copy) {
      copy.BWConversion = src.BWConversion;
      copy.SetPixelFormat(ie1g);
      scratch.TakeOver(copy);
      return scratch.PixelFormat() == ie1g && !scratch.IsEmpty() ? &scratch : nullptr;
    }
    // Here rgb is the source itself, which is already ie24RGB with no alpha channel to flatten.
    return AsOneBitByRule(*rgb, scratch);
  }

  // The darker colour gets index 0. For example, if white comes first and black second, swap is
  // true and black becomes palette[0].
  const bool swap = IELuminance(second) < IELuminance(first);
  const TRGB dark = swap ? second : first;
  const TRGB light = swap ? first : second;
  palette[0] = dark;
  palette[1] = light;
  if (!scratch.Allocate(w, h, ie1g)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
    uint8_t* bits = scratch.ScanLine(y);
    // Each row is zeroed first so that padding bits past the width stay 0. Pixel x sets bit 0x80
    // >> (x & 7) of byte x >> 3 when it is the light colour.
    std::memset(bits, 0, size_t(scratch.RowLen()));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] == light) bits[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return &scratch;
}

}  // namespace quodra::common
