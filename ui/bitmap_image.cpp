/*
 * Converts pictures between the image layer's TIEBitmap and Qt's QImage, one pixel at a time.
 * ToQImage reads 24-bit rows stored blue, green, red and packs them into 32-bit QRgb values,
 * taking alpha from the bitmap's separate one-byte-per-pixel alpha channel when it has one.
 * FromQImage goes the other way through an ARGB32 copy of the image. An empty or null input gives
 * an empty result.
 */
#include "ui/bitmap_image.h"

#include <cstring>

#include "image/tiebitmap.h"

namespace quodra::ui {

QImage ToQImage(const TIEBitmap& source) {
  if (source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0) return {};
  const TIEBitmap* bmp = &source;
  TIEBitmap copy;
  if (source.PixelFormat() != ie24RGB) {
    copy.Assign(source);
    copy.SetPixelFormat(ie24RGB);
    bmp = &copy;
  }
  const int w = bmp->Width(), h = bmp->Height();
  const TIEBitmap* alpha = source.HasAlphaChannel() ? source.AlphaChannel() : nullptr;
  QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (out.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bmp->ScanLine(y);
    const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    auto* q = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Each source pixel is three bytes in blue, green, red order, so p[2] is red: bytes 10, 20, 30
    // with no alpha become qRgba(30, 20, 10, 255).
    for (int x = 0; x < w; ++x, p += 3) q[x] = qRgba(p[2], p[1], p[0], a ? a[x] : 255);
  }
  return out;
}

void FromQImage(const QImage& image, TIEBitmap& bitmap) {
  if (image.isNull()) {
    bitmap.Clear();
    return;
  }
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  const int w = src.width(), h = src.height();
  bitmap.Allocate(w, h, ie24RGB);
  const bool hasAlpha = image.hasAlphaChannel();
  TIEBitmap* alpha = nullptr;
  if (hasAlpha) alpha = bitmap.GetAlphaChannel();
  for (int y = 0; y < h; ++y) {
    const auto* q = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    uint8_t* p = bitmap.ScanLine(y);
    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = uint8_t(qBlue(q[x]));
      p[1] = uint8_t(qGreen(q[x]));
      p[2] = uint8_t(qRed(q[x]));
      if (a) a[x] = uint8_t(qAlpha(q[x]));
    }
  }
  if (alpha) alpha->Full = false;
}

}  // namespace quodra::ui
