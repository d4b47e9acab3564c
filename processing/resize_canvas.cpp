// Canvas resize: crops or pads a picture around an anchor without scaling it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace quodra {

namespace {

}  // namespace

// The bytes of one pixel of `bm`'s format showing `color` (for ie1g a single 0 or 1).
std::vector<uint8_t> IECanvasFillPixel(const TIEBitmap& bm, TColor color) {
  const TRGB c = TColorToTRGB(color);
  switch (bm.PixelFormat()) {
    case ie1g:
      return {uint8_t(IELuminance(c) >= 128 ? 1 : 0)};
    case ie8p: {
      // The palette is the picture's own; the closest entry stands for the colour.
      const TRGB* pal = bm.Palette();
      const int used = std::clamp(bm.PaletteUsed, 1, 256);
      int best = 0, bestDist = 1 << 30;
      for (int i = 0; i < used; ++i) {
        const int db = pal[i].b - c.b, dg = pal[i].g - c.g, dr = pal[i].r - c.r;
        const int d = db * db + dg * dg + dr * dr;
        if (d < bestDist) best = i, bestDist = d;
      }
      return {uint8_t(best)};
    }
    default: {
      TIEBitmap px(1, 1, ie24RGB);
      if (px.IsEmpty()) return std::vector<uint8_t>(size_t(std::max(bm.BitCount() / 8, 1)), 0);
      std::memcpy(px.ScanLine(0), &c, 3);
      px.SetPixelFormat(bm.PixelFormat());
      const uint8_t* p = px.ScanLine(0);
      return std::vector<uint8_t>(p, p + std::max(px.BitCount() / 8, 1));
    }
  }
}

int32_t IECanvasOffset(int32_t oldSize, int32_t newSize, int anchor) {
  if (anchor == 1) return (oldSize - newSize) / 2;
  if (anchor == 2) return oldSize - newSize;
  return 0;
}

namespace {

// Column and row moves and fills on one plane (the picture or its alpha channel).
class Plane {
 public:
  Plane(TIEBitmap& bm, std::vector<uint8_t> fill) : m_bm(bm), m_fill(std::move(fill)) {}

  void MoveColumns(int32_t rows, int32_t from, int32_t to, int32_t count) {
    if (count <= 0 || from == to) return;
    if (m_bm.BitCount() == 1) {
      std::vector<uint8_t> bits(static_cast<size_t>(count));
      for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = m_bm.ScanLine(y);
        for (int32_t k = 0; k < count; ++k) bits[size_t(k)] = GetBit(row, from + k);
        for (int32_t k = 0; k < count; ++k) SetBit(row, to + k, bits[size_t(k)]);
      }
      return;
    }
    const size_t bpp = size_t(m_bm.BitCount() / 8);
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* row = m_bm.ScanLine(y);
      std::memmove(row + size_t(to) * bpp, row + size_t(from) * bpp, size_t(count) * bpp);
    }
  }

  void FillColumns(int32_t rows, int32_t x, int32_t count) {
    if (count <= 0) return;
    for (int32_t y = 0; y < rows; ++y) FillRowPart(m_bm.ScanLine(y), x, count);
  }

  // Whole rows; `from` and `to` are logical rows, copied in an order that reads every row
  // before it is overwritten.
  void MoveRows(int32_t from, int32_t to, int32_t count) {
    if (count <= 0 || from == to) return;
    const size_t len = size_t(m_bm.RowLen());
    if (to < from) {
      for (int32_t k = 0; k < count; ++k) std::memcpy(m_bm.ScanLine(to + k), m_bm.ScanLine(from + k), len);
    } else {
      for (int32_t k = count - 1; k >= 0; --k) std::memcpy(m_bm.ScanLine(to + k), m_bm.ScanLine(from + k), len);
    }
  }

  void FillRows(int32_t y, int32_t count) {
    for (int32_t k = 0; k < count; ++k) FillRowPart(m_bm.ScanLine(y + k), 0, m_bm.Width());
  }

 private:
  static uint8_t GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
  static void SetBit(uint8_t* row, int32_t x, uint8_t v) {
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
  }

  void FillRowPart(uint8_t* row, int32_t x, int32_t count) {
    if (m_bm.BitCount() == 1) {
      for (int32_t k = 0; k < count; ++k) SetBit(row, x + k, m_fill[0]);
      return;
    }
    const size_t bpp = m_fill.size();
    uint8_t* p = row + size_t(x) * bpp;
    if (bpp == 1) {
      std::memset(p, m_fill[0], size_t(count));
      return;
    }
    for (int32_t k = 0; k < count; ++k, p += bpp) std::memcpy(p, m_fill.data(), bpp);
  }

  TIEBitmap& m_bm;
  std::vector<uint8_t> m_fill;
};

}  // namespace

bool TImageProc::CanvasChanges(int32_t w, int32_t h, int32_t newWidth, int32_t newHeight, TIEPixelFormat pf) {
  if (newWidth <= 0 || newHeight <= 0 || (newWidth == w && newHeight == h)) return false;
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t bytes = TIEBitmap::StorageBytes(newWidth, newHeight, pf);
  return newWidth <= g.MaxImageWidth && newHeight <= g.MaxImageHeight && bytes > 0 && bytes <= g.MaxPixelBytes;
}

void TImageProc::ResizeCanvas(int32_t newWidth, int32_t newHeight, int hAnchor, int vAnchor,
                              uint8_t fillAlpha) {
  if (m_bitmap == nullptr || m_bitmap->IsEmpty()) return;
  TIEBitmap& bm = *m_bitmap;
  const int32_t w = bm.Width(), h = bm.Height();
  if (!CanvasChanges(w, h, newWidth, newHeight, bm.PixelFormat())) return;

  if (fillAlpha < 255) bm.GetAlphaChannel();
  const bool alphaFull = bm.AlphaChannel() != nullptr && bm.AlphaChannel()->Full;
  const std::vector<uint8_t> fill = IECanvasFillPixel(bm, Background);
  auto forEachPlane = [&](auto&& step) {
    Plane picture(bm, fill);
    step(picture);
    if (TIEBitmap* alpha = bm.AlphaChannel()) {
      Plane a(*alpha, {fillAlpha});
      step(a);
    }
  };

  // Shrinking: the part that stays goes to the top-left corner, which the size change keeps.
  // Only that part survives, so the place it leaves needs no fill.
  if (newWidth < w) {
    const int32_t start = IECanvasOffset(w, newWidth, hAnchor);
    forEachPlane([&](Plane& p) { p.MoveColumns(h, start, 0, newWidth); });
  }
  if (newHeight < h) {
    const int32_t start = IECanvasOffset(h, newHeight, vAnchor);
    forEachPlane([&](Plane& p) { p.MoveRows(start, 0, newHeight); });
  }

  bm.SetWidth(newWidth);
  bm.SetHeight(newHeight);
  if (bm.Width() != newWidth || bm.Height() != newHeight) return;  // out of memory: bitmap empty

  // Growing: the old content moves away from the corner and the rest takes the fill.
  const int32_t rows = std::min(h, newHeight);
  if (newWidth > w) {
    const int32_t shift = IECanvasOffset(newWidth, w, hAnchor);
    forEachPlane([&](Plane& p) {
      p.MoveColumns(rows, 0, shift, w);
      p.FillColumns(rows, 0, shift);
      p.FillColumns(rows, shift + w, newWidth - w - shift);
    });
  }
  if (newHeight > h) {
    const int32_t shift = IECanvasOffset(newHeight, h, vAnchor);
    forEachPlane([&](Plane& p) {
      p.MoveRows(0, shift, h);
      p.FillRows(0, shift);
      p.FillRows(shift + h, newHeight - h - shift);
    });
  }

  if (TIEBitmap* alpha = bm.AlphaChannel()) {
    const bool grew = newWidth > w || newHeight > h;
    alpha->Full = alphaFull && (!grew || fillAlpha == 255);
  }
  bm.Changed();
}

}  // namespace quodra
