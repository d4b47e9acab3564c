#pragma once
/// The processing object attached to one bitmap.

#include <functional>
#include <vector>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;

/// The bytes of one pixel of `bitmap`'s format showing `color`, as ResizeCanvas fills with it
/// (for ie1g a single 0 or 1).
std::vector<uint8_t> IECanvasFillPixel(const TIEBitmap& bitmap, TColor color);
/// Where the old content starts in the new size (negative: where the new size starts in the
/// old one) for anchor 0 (start), 1 (centre) or 2 (end), as ResizeCanvas places it.
int32_t IECanvasOffset(int32_t oldSize, int32_t newSize, int anchor);

class TImageProc {
 public:
  explicit TImageProc(TIEBitmap* bitmap = nullptr) : m_bitmap(bitmap) {}

  void AttachedBitmap(TIEBitmap* bitmap) { m_bitmap = bitmap; }
  TIEBitmap* AttachedBitmap() const { return m_bitmap; }

  /// Fills areas that an operation uncovers.
  TColor Background = 0;
  /// Lets operations convert the bitmap to a format they accept.
  bool AutoConvertFormat = true;
  /// Progress of long operations, 0..100.
  std::function<void(int percent)> OnProgress;

  // Colour reduction.
  /// Ordered dither to ie1g.
  void ConvertToBlackWhite();
  /// Grey levels kept in ie24RGB.
  void ConvertToGray();
  /// n < 3: black and white (threshold at the mean when `ditherMode` is non-zero, ordered
  /// dither otherwise); 3..1024: at most n colours in place, still ie24RGB; above: nothing.
  void ReduceColors(int n, int ditherMode);
  /// ie1g to ie24RGB; any other format is left as it is.
  void ConvertToRGB24();

  // Resampling.
  /// Resamples to a new size (-1: follow the other side's ratio; 0: keep; other negative:
  /// its absolute value); `keepAspect` fits the picture inside the box.
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool keepAspect);
  /// Crops or pads around the anchors (0 left/top, 1 centre, 2 right/bottom); new area takes
  /// `Background`, and its alpha `fillAlpha`.
  void ResizeCanvas(int32_t newWidth, int32_t newHeight, int hAnchor, int vAnchor, uint8_t fillAlpha);
  /// Whether ResizeCanvas would change a picture of that size and format (it leaves pictures
  /// beyond the limits alone).
  static bool CanvasChanges(int32_t width, int32_t height, int32_t newWidth, int32_t newHeight, TIEPixelFormat pf);

  // Rotation and flips.
  /// Positive angles turn counter-clockwise; `background` -1 means `Background`.
  void Rotate(double angle, int antialias = 1, int64_t background = -1);
  /// 1: vertical (top and bottom exchanged), 0: horizontal.
  void Flip(int direction);

  // Tones.
  void AddToChannels(int dr, int dg, int db);
  void Contrast(double amount);
  /// Contrast around a given mean colour: the picture's own when it comes in bands.
  void Contrast(double amount, TRGB mean);
  /// The conversion Contrast makes before it reads the mean; false when it does nothing.
  bool PrepareContrast(double amount);

 private:
  bool Prepare(TIEPixelFormatSet accepted);
  void Progress(int percent) const {
    if (OnProgress) OnProgress(percent);
  }

  TIEBitmap* m_bitmap;
};

}  // namespace quodra
