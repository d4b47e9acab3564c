// GIF reading: one frame alone, or a frame composed with the frames before it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/gif/gif_internal.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::gif {
namespace {

// Below this many canvas pixels the logical screen is taken as it is; above, it must stay
// in proportion to the frames drawn on it, or a file of a few bytes could ask for gigabytes.
constexpr int64_t kFreeCanvasPixels = int64_t(1) << 24;
constexpr int64_t kCanvasPerFramePixel = 8;

// Fills `bitmap` (already allocated in `pf`) from the indices.
void IndicesToBitmap(const uint8_t* indices, int32_t w, int32_t h, const TRGB* table, int bits,
                     TIEBitmap& bitmap) {
  const TIEPixelFormat pf = bitmap.PixelFormat();
  if (pf == ie8p) {
    std::copy(table, table + 256, bitmap.Palette());
    bitmap.PaletteUsed = 1 << bits;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = indices + int64_t(y) * w;
    uint8_t* dst = bitmap.ScanLine(y);
    if (pf == ie8p) {
      std::memcpy(dst, src, size_t(w));
    } else if (pf == ie1g) {
      // Indices beyond the two entries show black, as in the colour formats.
      std::memset(dst, 0, size_t((w + 7) / 8));
      for (int32_t x = 0; x < w; ++x)
        if (src[x] == 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
      TRGB* out = reinterpret_cast<TRGB*>(dst);
      for (int32_t x = 0; x < w; ++x) out[x] = table[src[x]];
    }
  }
}

}  // namespace

bool FrameExists(const File& file, int32_t index, const ProgressContext& ctx) {
  if (index >= 0 && index < int32_t(file.frames.size())) return true;
  ctx.Fail("frame " + std::to_string(index) + " does not exist: the file holds " +
           std::to_string(file.imageCount) + (file.imageCount == 1 ? " frame" : " frames"));
  return false;
}

void ReadRawFrame(TIEStream& stream, const File& file, int32_t index, TIEBitmap& bitmap,
                  bool ignoreTransparency, std::unique_ptr<TIEBitmap>* mask,
                  const ProgressContext& ctx, TIOParams& params) {
  if (!FrameExists(file, index, ctx)) return;
  const Frame& frame = file.frames[size_t(index)];
  SetFrameParams(file, frame, params);
  ctx.Percent(30);
  if (ctx.IsAborting()) return;
  const int32_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0) {
    ctx.Fail("frame " + std::to_string(index) + " is empty (" + Dimensions(w, h) + " pixels)");
    return;
  }
  TRGB table[256];
  const int bits = FrameTable(file, frame, table);
  const TIEPixelFormat pf = FramePixelFormat(table, bits, params.IsNativePixelFormat);
  const bool wantMask = mask && !ignoreTransparency && frame.transparent;
  const int64_t extra =
      TIEBitmap::StorageBytes(w, h, pf) + (wantMask ? TIEBitmap::StorageBytes(w, h, ie8g) : 0);
  std::vector<uint8_t> indices;
  std::string error;
  if (!DecodeFrame(stream, file, frame, index, extra, params, indices, &error)) {
    ctx.Fail(error);
    return;
  }
  ctx.Percent(70);
  if (ctx.IsAborting()) return;
  if (!bitmap.Allocate(w, h, pf)) {
    ctx.Fail("out of memory for a GIF frame of " + Dimensions(w, h) + " pixels");
    return;
  }
  IndicesToBitmap(indices.data(), w, h, table, bits, bitmap);
  if (wantMask) {
    const uint8_t t = frame.transparentIndex;
    if (std::find(indices.begin(), indices.end(), t) != indices.end()) {
      auto plane = std::make_unique<TIEBitmap>();
      plane->Origin = bitmap.Origin;
      if (!plane->Allocate(w, h, ie8g)) {
        ctx.Fail("out of memory for the transparency of a GIF frame of " + Dimensions(w, h) +
                 " pixels");
        return;
      }
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = indices.data() + int64_t(y) * w;
        uint8_t* dst = plane->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) dst[x] = src[x] == t ? 0 : 255;
      }
      *mask = std::move(plane);
    }
  }
  bitmap.Changed();
}

namespace {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// The part of a frame's rectangle inside a canvas of `cw` x `ch`.
Rect Clip(int32_t left, int32_t top, int32_t w, int32_t h, int32_t cw, int32_t ch) {
  Rect r;
  r.x = std::min(left, cw);
  r.y = std::min(top, ch);
  r.w = std::max(0, std::min(left + w, cw) - r.x);
  r.h = std::max(0, std::min(top + h, ch) - r.y);
  return r;
}

// Colour and alpha of a canvas rectangle, kept for "restore to previous".
struct SavedArea {
  Rect rect;
  std::vector<uint8_t> rgb, alpha;
  bool valid = false;

  void Save(const TIEBitmap& canvas, const TIEBitmap& alphaPlane, Rect r) {
    rect = r.w > 0 && r.h > 0 ? r : Rect{};
    valid = true;
    rgb.resize(size_t(int64_t(rect.w) * rect.h * 3));
    alpha.resize(size_t(int64_t(rect.w) * rect.h));
    for (int32_t y = 0; y < rect.h; ++y) {
      std::memcpy(rgb.data() + int64_t(y) * r.w * 3, canvas.ScanLine(r.y + y) + int64_t(r.x) * 3,
                  size_t(r.w) * 3);
      std::memcpy(alpha.data() + int64_t(y) * r.w, alphaPlane.ScanLine(r.y + y) + r.x,
                  size_t(r.w));
    }
  }
  void Restore(TIEBitmap& canvas, TIEBitmap& alphaPlane) {
    for (int32_t y = 0; y < rect.h; ++y) {
      std::memcpy(canvas.ScanLine(rect.y + y) + int64_t(rect.x) * 3,
                  rgb.data() + int64_t(y) * rect.w * 3, size_t(rect.w) * 3);
      std::memcpy(alphaPlane.ScanLine(rect.y + y) + rect.x, alpha.data() + int64_t(y) * rect.w,
                  size_t(rect.w));
    }
    valid = false;
  }
};

void FillArea(TIEBitmap& canvas, TIEBitmap* alphaPlane, Rect r, TRGB colour, int alpha) {
  for (int32_t y = r.y; y < r.y + r.h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(canvas.ScanLine(y)) + r.x;
    std::fill(p, p + r.w, colour);
    if (alphaPlane) std::memset(alphaPlane->ScanLine(y) + r.x, alpha, size_t(r.w));
  }
}

// True when every pixel is pure black or pure white, so a 1-bit picture can hold it.
bool OnlyBlackAndWhite(const TIEBitmap& canvas) {
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(canvas.ScanLine(y));
    for (int32_t x = 0; x < canvas.Width(); ++x)
      if (p[x] != TRGB{0, 0, 0} && p[x] != TRGB{255, 255, 255}) return false;
  }
  return true;
}

void ToBlackAndWhite(TIEBitmap& canvas) {
  TIEBitmap bw;
  bw.RowAlign = canvas.RowAlign;
  bw.Origin = canvas.Origin;
  if (!bw.Allocate(canvas.Width(), canvas.Height(), ie1g)) return;  // stays in colour
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(canvas.ScanLine(y));
    uint8_t* d = bw.ScanLine(y);
    std::memset(d, 0, size_t(bw.RowLen()));
    for (int32_t x = 0; x < canvas.Width(); ++x)
      if (p[x].r) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  std::unique_ptr<TIEBitmap> alpha = canvas.DetachAlphaChannel();
  canvas.TakeOver(bw);
  if (alpha) canvas.SetAlphaChannel(std::move(alpha));
}

bool AllOpaque(const TIEBitmap& alphaPlane) {
  for (int32_t y = 0; y < alphaPlane.Height(); ++y) {
    const uint8_t* a = alphaPlane.ScanLine(y);
    for (int32_t x = 0; x < alphaPlane.Width(); ++x)
      if (a[x] != 255) return false;
  }
  return true;
}

// The parameters of a composed picture: those of its last frame, placed at the origin, with
// the canvas size.
void SetComposedParams(const File& file, const Frame& last, int32_t width, int32_t height,
                       TIOParams& params) {
  SetFrameParams(file, last, params);
  params.GIF_Disposal = 2;
  params.GIF_XPosition = params.GIF_YPosition = 0;
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
}

}  // namespace

void ComposeFrames(TIEStream& stream, const File& file, int32_t index, TIEBitmap& bitmap,
                   bool headerOnly, const ProgressContext& ctx, TIOParams& params) {
  const int32_t last = std::min<int32_t>(index, int32_t(file.frames.size()) - 1);
  if (last < 0) {
    ctx.Fail("the GIF file holds no image");
    return;
  }
  // The canvas grows to the largest frame; working that out first lets it be allocated once.
  int64_t cw = file.screenWidth, ch = file.screenHeight, framePixels = 0, largest = 0;
  for (int32_t i = 0; i <= last; ++i) {
    const Frame& f = file.frames[size_t(i)];
    cw = std::max<int64_t>(cw, f.width);
    ch = std::max<int64_t>(ch, f.height);
    framePixels += f.Pixels();
    largest = std::max(largest, f.Pixels());
  }
  if (headerOnly) {
    SetComposedParams(file, file.frames[size_t(last)], int32_t(cw), int32_t(ch), params);
    return;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (cw == 0 || ch == 0) {
    ctx.Fail("the GIF animation is empty (" + Dimensions(cw, ch) + " pixels)");
    return;
  }
  if (cw > gs.MaxImageWidth || ch > gs.MaxImageHeight) {
    ctx.Fail("GIF animation of " + Dimensions(cw, ch) + " pixels exceeds the limit of " +
             Dimensions(gs.MaxImageWidth, gs.MaxImageHeight));
    return;
  }
  if (cw * ch > kFreeCanvasPixels && cw * ch > kCanvasPerFramePixel * framePixels) {
    ctx.Fail("corrupt file: a logical screen of " + Dimensions(cw, ch) +
             " pixels is out of proportion to the frames drawn on it");
    return;
  }
  // Canvas colour and alpha, the area kept for "restore to previous" (colour and alpha of
  // one frame at most) and the indices of one frame.
  const int64_t canvasBytes =
      TIEBitmap::StorageBytes(cw, ch, ie24RGB) + TIEBitmap::StorageBytes(cw, ch, ie8g);
  const int64_t extra = canvasBytes + largest * 4;
  if (canvasBytes <= 0 || extra + largest > gs.MaxPixelBytes) {
    ctx.Fail("GIF animation of " + Dimensions(cw, ch) + " pixels needs more than the limit of " +
             std::to_string(gs.MaxPixelBytes) + " bytes");
    return;
  }

  const TRGB background = params.GIF_Background;
  if (!bitmap.Allocate(int32_t(cw), int32_t(ch), ie24RGB)) {
    ctx.Fail("out of memory for a GIF canvas of " + Dimensions(cw, ch) + " pixels");
    return;
  }
  TIEBitmap* alphaPlane = bitmap.GetAlphaChannel();
  if (!alphaPlane) {
    ctx.Fail("out of memory for the transparency of a GIF canvas of " + Dimensions(cw, ch) +
             " pixels");
    return;
  }
  FillArea(bitmap, alphaPlane, Rect{0, 0, int32_t(cw), int32_t(ch)}, background, 0);

  int32_t curW = 0, curH = 0;  // the canvas size the frames so far have asked for
  Rect previous;
  int previousDisposal = 0;
  SavedArea saved;
  std::vector<uint8_t> indices;
  TRGB table[256];
  TIEPixelFormat lastFormat = ie24RGB;
  for (int32_t i = 0; i <= last; ++i) {
    if (ctx.IsAborting()) return;
    const Frame& f = file.frames[size_t(i)];
    // Disposal of the frame before: restoring and clearing touch only its rectangle.
    if (previousDisposal == 3 && saved.valid)
      saved.Restore(bitmap, *alphaPlane);
    else if (previousDisposal == 2)
      FillArea(bitmap, alphaPlane, previous, background, 0);

    const int32_t newW = std::max({curW, file.screenWidth, f.width});
    const int32_t newH = std::max({curH, file.screenHeight, f.height});
    if (i > 0 && (newW > curW || newH > curH)) {
      // Area a larger frame adds to the canvas shows the background, opaque.
      FillArea(bitmap, alphaPlane, Rect{curW, 0, newW - curW, curH}, background, 255);
      FillArea(bitmap, alphaPlane, Rect{0, curH, newW, newH - curH}, background, 255);
    }
    curW = newW;
    curH = newH;

    const Rect r = Clip(f.left, f.top, f.width, f.height, curW, curH);
    if (f.disposal == 3) saved.Save(bitmap, *alphaPlane, r);
    const int bits = FrameTable(file, f, table);
    lastFormat = FramePixelFormat(table, bits, params.IsNativePixelFormat);
    if (f.width > 0 && f.height > 0) {
      std::string error;
      if (!DecodeFrame(stream, file, f, i, extra, params, indices, &error)) {
        ctx.Fail(error);
        return;
      }
      // Opaque pixels replace the canvas (alpha 255 is the larger of the two); transparent
      // ones leave it as it is.
      const int t = f.transparent ? f.transparentIndex : -1;
      for (int32_t y = 0; y < r.h; ++y) {
        const uint8_t* src = indices.data() + int64_t(r.y - f.top + y) * f.width + (r.x - f.left);
        TRGB* dst = reinterpret_cast<TRGB*>(bitmap.ScanLine(r.y + y)) + r.x;
        uint8_t* a = alphaPlane->ScanLine(r.y + y) + r.x;
        for (int32_t x = 0; x < r.w; ++x) {
          if (src[x] == t) continue;
          dst[x] = table[src[x]];
          a[x] = 255;
        }
      }
    }
    previous = r;
    previousDisposal = f.disposal;
    ctx.Percent(int(int64_t(i) * 100 / file.imageCount));
  }

  SetComposedParams(file, file.frames[size_t(last)], curW, curH, params);
  if (AllOpaque(*alphaPlane)) bitmap.DropAlphaChannel(false, 0);
  // Back to the last frame's format where that loses nothing: a black-and-white animation
  // stays 1-bit; a paletted one stays in 24 bits (its frames may use different tables).
  if (lastFormat == ie1g && OnlyBlackAndWhite(bitmap)) ToBlackAndWhite(bitmap);
  bitmap.Changed();
}

}  // namespace quodra::gif
