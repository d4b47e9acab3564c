#pragma once
/// Pictures between the image layer and Qt's painting.

#include <QImage>

namespace quodra {
class TIEBitmap;
}

namespace quodra::ui {

/// The bitmap as a Qt image: ARGB32 when it has an alpha channel, RGB32 otherwise. Pixel
/// formats without a direct form are converted on a copy.
QImage ToQImage(const TIEBitmap& bitmap);
/// A Qt image as a 24-bit bitmap, with an alpha channel when the image has one.
void FromQImage(const QImage& image, TIEBitmap& bitmap);

}  // namespace quodra::ui
