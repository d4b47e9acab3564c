/*
 * TImageProc operations that lower or change the colour depth of m_bitmap in place. Each one first
 * calls Prepare with the formats it accepts and returns if that fails. It then rewrites the rows
 * and finishes with Changed. The black-and-white paths use the bw_conversion helpers, while
 * ReduceColors builds a palette with TIEQuantizer and writes each pixel's palette colour back.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "image/bw_conversion.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace quodra {

void TImageProc::ConvertToBlackWhite() {
  if (!Prepare({ie24RGB})) return;
  IEConvertToBWOrdered(*m_bitmap, true, [this](int percent) { Progress(percent); });
  m_bitmap->Changed();
}

void TImageProc::ConvertToGray() {
  if (!Prepare({ie24RGB})) return;
  const int32_t w = m_bitmap->Width(), h = m_bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = m_bitmap->ScanLine(y);
    // Pixels are stored blue, green, red; the call passes them as p[2], p[1], p[0].
    for (int32_t x = 0; x < w; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t(IELuminance(p[2], p[1], p[0]));
  }
  m_bitmap->Changed();
}

void TImageProc::ReduceColors(int n, int ditherMode) {
  if (!Prepare({ie24RGB})) return;
  // With n of 2 or less the picture becomes black and white: a nonzero dither mode takes the
  // threshold conversion, mode 0 the ordered one.
  if (n < 3) {
    if (ditherMode != 0)
      IEConvertToBWThreshold(*m_bitmap);
    else
      IEConvertToBWOrdered(*m_bitmap, true, [this](int percent) { Progress(percent); });
  } else if (n <= 1024) {
    // Dither mode 2 asks for a separate palette conversion that nothing here selects; it
    // gets the same undithered reduction.
    std::vector<TRGB> palette(static_cast<size_t>(n));
    const TIEQuantizer quantizer(*m_bitmap, palette.data(), n);
    const int32_t w = m_bitmap->Width(), h = m_bitmap->Height();
    // One row of indices is reused for every row.
    std::vector<uint16_t> indices(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* p = m_bitmap->ScanLine(y);
      quantizer.IndexRow(p, w, indices.data());
      for (int32_t x = 0; x < w; ++x, p += 3) {
        const TRGB c = palette[indices[size_t(x)]];
        // The palette colour is written back in the row's blue, green, red order.
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
  }
  m_bitmap->Changed();
}

void TImageProc::ConvertToRGB24() {
  // Only a one-bit picture is converted: with auto-conversion on, making any other format
  // "acceptable" would first turn it into black and white.
  if (m_bitmap == nullptr || m_bitmap->IsEmpty() || m_bitmap->PixelFormat() != ie1g) return;
  if (!Prepare({ie1g})) return;
  TIEBitmap rgb;
  rgb.RowAlign = m_bitmap->RowAlign;
  rgb.Origin = m_bitmap->Origin;
  const int32_t w = m_bitmap->Width(), h = m_bitmap->Height();
  if (!rgb.Allocate(w, h, ie24RGB)) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = m_bitmap->ScanLine(y);
    uint8_t* out = rgb.ScanLine(y);
    // Bit x is bit 7 - (x & 7) of byte x >> 3, most significant first; a set bit gives white
    // (255), a clear bit black.
    for (int32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
  IEReplaceKeepingAlpha(*m_bitmap, rgb);
  m_bitmap->Changed();
}

}  // namespace quodra
