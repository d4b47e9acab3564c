/*
 * Stamps a watermark picture onto converted images. TWatermark keeps a scaled, opacity-faded copy
 * of its picture for each of two modes, run and preview, and rebuilds it only when the scale or
 * opacity setting changes. ApplyWatermark takes that copy, places it with WatermarkRect and merges
 * it into the image. The load and save functions move the picture to and from a PNG file, saving
 * through a ".new" file that is then renamed over the target.
 */
#include "engine/watermark.h"

#include <cstdio>

#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "platform/fs.h"

namespace quodra {

void ApplyWatermarkOpacity(TIEBitmap& scratch, int opacity) {
  opacity = ClampToBox(opacity, 0, 255);
  if (!scratch.HasAlphaChannel()) {
    scratch.FillAlpha(uint8_t(opacity));
    return;
  }
  TIEBitmap* alpha = scratch.GetAlphaChannel();
  // Lowers every alpha by cut: with opacity 200 the cut is 55, so alpha 255 becomes 200 and alpha
  // 40 becomes 0.
  const int cut = 255 - opacity;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    uint8_t* a = alpha->ScanLine(y);
    for (int32_t x = 0; x < alpha->Width(); ++x) a[x] = uint8_t(a[x] >= cut ? a[x] - cut : 0);
  }
  if (opacity < 255) alpha->Full = false;
  scratch.Changed();
}

TIERect WatermarkRect(int32_t W, int32_t H, int32_t sw, int32_t sh, const TConversionSettings& s,
                      double f) {
  // The factor scales the margins as well as the size, so a preview keeps the same placement
  // relative to its smaller picture.
  const int32_t ww = int32_t(IERound(sw * f));
  const int32_t wh = int32_t(IERound(sh * f));
  const int32_t mx = int32_t(IERound(s.WatermarkMarginX * f));
  const int32_t my = int32_t(IERound(s.WatermarkMarginY * f));
  int32_t x = 0, y = 0;
  switch (s.WatermarkPosition) {
    // Positions 1 to 9 form a 3x3 grid read row by row; any other value leaves that coordinate 0.
    // With W 1000, ww 200, mx 10 and position 3, x is 790.
    case 1: case 4: case 7: x = mx; break;
    case 2: case 5: case 8: x = (W - ww) / 2; break;
    case 3: case 6: case 9: x = W - mx - ww; break;
    default: break;
  }
  switch (s.WatermarkPosition) {
    case 1: case 2: case 3: y = my; break;
    case 4: case 5: case 6: y = (H - wh) / 2; break;
    case 7: case 8: case 9: y = H - my - wh; break;
    default: break;
  }
  return TIERect{x, y, ww, wh};
}

bool LoadWatermarkFile(const std::string& path, TIEBitmap& picture) {
  TImageIO io(&picture);
  if (platform::FileExists(path) && io.LoadFromFileAs(path, ioPNG)) return true;
  // A failed or missing load leaves no stale picture behind.
  picture.Clear();
  return false;
}

bool SaveWatermarkFile(const std::string& path, const TIEBitmap& picture) {
  if (picture.IsEmpty()) return false;
  TIEBitmap copy;
  copy.Assign(picture);
  TImageIO io(&copy);
  // The file is the program's own: a new version replaces the old one once it is complete.
  const std::string fresh = path + ".new";
  // Clears any ".new" file left by an earlier save that did not finish.
  std::remove(fresh.c_str());
  io.SaveToFile(fresh, ioPNG);
  if (io.Aborting) return false;
  return std::rename(io.Params().FileName.c_str(), path.c_str()) == 0;
}

TWatermark::~TWatermark() = default;

bool TWatermark::Empty() const { return !m_picture || m_picture->IsEmpty(); }

const TIEBitmap& TWatermark::Prepared(const TConversionSettings& s, bool preview) {
  const int i = preview ? 1 : 0;
  // Slot 0 serves runs and slot 1 the preview. Their cached settings start at -1, so the first
  // call always builds the copy.
  if (!m_scratch[i] || m_scale[i] != s.WatermarkScale || m_opacity[i] != s.WatermarkOpacity) {
    auto scratch = std::make_unique<TIEBitmap>();
    scratch->Assign(*m_picture);
    if (s.WatermarkScale != 100)
      scratch->Resample(s.WatermarkScale / 100.0, preview ? rfFastLinear : rfLanczos3);
    if (s.WatermarkOpacity < 255) ApplyWatermarkOpacity(*scratch, s.WatermarkOpacity);
    m_scratch[i] = std::move(scratch);
    m_scale[i] = s.WatermarkScale;
    m_opacity[i] = s.WatermarkOpacity;
  }
  return *m_scratch[i];
}

void ApplyWatermark(TIEBitmap& image, TWatermark& watermark, const TConversionSettings& s,
                    bool preview, double f) {
  // Prepared dereferences the picture, so the empty check must come first.
  if (watermark.Empty() || image.IsEmpty()) return;
  const TIEBitmap& scratch = watermark.Prepared(s, preview);
  const TIERect target = WatermarkRect(image.Width(), image.Height(), scratch.Width(), scratch.Height(), s, f);
  scratch.MergeInto(image, target, preview ? rfFastLinear : rfLanczos3,
                   TIERect{0, 0, scratch.Width(), scratch.Height()});
}

}  // namespace quodra
