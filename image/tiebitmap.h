#pragma once
/// The in-memory raster every reader, operation and writer works on.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/ie_types.h"
#include "image/pixel_storage.h"

namespace quodra {

class TIEBitmap {
 public:
  TIEBitmap();
  TIEBitmap(int32_t width, int32_t height, TIEPixelFormat pf);
  ~TIEBitmap();
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  /// (Re)allocates storage; keeps everything when size and format are unchanged.
  /// On failure width and height become 0 and false is returned.
  bool Allocate(int32_t width, int32_t height, TIEPixelFormat pf);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  TIEPixelFormat PixelFormat() const { return m_pixelFormat; }
  int32_t BitCount() const { return m_bitCount; }
  int32_t ChannelCount() const { return m_channelCount; }
  int64_t RowLen() const { return m_rowLen; }

  /// Row alignment in bits and row order; they take effect at the next allocation.
  int32_t RowAlign = 32;
  /// 0: rows stored bottom-up (logical row 0 is the last stored row); 1: top-down.
  uint8_t Origin = 0;
  /// 0 heap, 1 temporary file (before allocation: decide by the threshold).
  uint8_t Location() const { return m_location; }
  int64_t MemoryThreshold;

  /// Palette of ie8p pictures: always 256 entries.
  TRGB* Palette() { return m_palette.data(); }
  const TRGB* Palette() const { return m_palette.data(); }
  int32_t PaletteUsed = 256;

  bool IsAlpha = false;
  /// Every value is the largest one (an alpha plane: fully opaque). Fill makes this promise;
  /// pixels written through ScanLine afterwards can break it, so code that acts on it for an
  /// alpha plane asks ConfirmFull first.
  bool Full = false;
  /// Keeps Full only while an ie8g plane still holds 255 everywhere; returns the result.
  bool ConfirmFull();
  /// 0 ordered dither, 1 threshold at the mean luminance (ie24RGB to ie1g).
  uint8_t BWConversion = 1;
  bool Modified = false;
  std::function<void(TIEBitmap&)> OnChange;

  void SetWidth(int32_t width);
  void SetHeight(int32_t height);

  /// Address of logical row `row` (0 = top).
  uint8_t* ScanLine(int32_t row) {
    return m_start + (Origin == 0 ? int64_t(m_height - 1 - row) : int64_t(row)) * m_rowLen;
  }
  const uint8_t* ScanLine(int32_t row) const {
    return const_cast<TIEBitmap*>(this)->ScanLine(row);
  }
  /// From one logical row to the next: negative for pictures stored bottom-up.
  ptrdiff_t RowStride() const { return Origin == 0 ? -ptrdiff_t(m_rowLen) : ptrdiff_t(m_rowLen); }

  TRGB GetPixelRGB(int32_t x, int32_t y) const;
  /// Converts the whole picture; no change when `pf` is the current format.
  void SetPixelFormat(TIEPixelFormat pf);
  /// Sets every pixel to `value` interpreted per format (a TColor for colour formats).
  void Fill(double value);
  /// Exact copy of `source`, alpha channel included.
  void Assign(const TIEBitmap& source);
  /// Takes over `source`'s pixels, layout, palette and alpha channel without copying;
  /// `source` is left empty. Sends no change notification.
  void TakeOver(TIEBitmap& source);
  bool IsEmpty() const;
  void Clear();

  bool HasAlphaChannel() const { return m_alpha != nullptr; }
  /// The alpha channel, created opaque on first use; nullptr on an alpha channel itself.
  TIEBitmap* GetAlphaChannel();
  /// The alpha channel if present, without creating one.
  TIEBitmap* AlphaChannel() const { return m_alpha.get(); }
  /// Takes ownership of an ie8g plane of the same size as this bitmap's alpha channel.
  void SetAlphaChannel(std::unique_ptr<TIEBitmap> alpha);
  /// Removes the alpha channel and hands it over (nullptr when there is none).
  std::unique_ptr<TIEBitmap> DetachAlphaChannel();
  uint8_t GetAlpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, uint8_t value);
  void FillAlpha(uint8_t value);
  void DropAlphaChannel(bool merge, TColor background);

  void PushState();
  void PopState();
  size_t SavedStateCount() const { return m_savedStates.size(); }

  void Changed();

  /// Converts to the first accepted format of the current format's preference list.
  bool ConvertToAllowed(TIEPixelFormatSet accepted, bool autoConvert);

  /// Resamples to a new size (-1: follow the other side's ratio; 0: keep; other negative:
  /// its absolute value). `shrinkOnly` skips unless both sides get smaller.
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter,
                bool shrinkOnly = false, bool keepAspect = false);
  /// Resamples by a factor: Round(scale * W) x Round(scale * H); nothing for 0 or when empty.
  void Resample(double scale, TResampleFilter filter);
  /// Draws `sourceRect` of this bitmap into `targetRect` of `target`, scaling with `filter`
  /// when the sizes differ and blending by this bitmap's alpha channel.
  void MergeInto(TIEBitmap& target, TIERect targetRect, TResampleFilter filter, TIERect sourceRect) const;

  /// Bytes of pixel storage a picture of this size and format needs (0 on overflow).
  static int64_t StorageBytes(int64_t width, int64_t height, TIEPixelFormat pf, int32_t rowAlign = 32);

 private:
  void ResetStorage();
  bool AllocateStorage();
  void Swap(TIEBitmap& other);
  void ResizeKeepingContent(int32_t width, int32_t height);

  int32_t m_width = 0;
  int32_t m_height = 0;
  TIEPixelFormat m_pixelFormat = ieNull;
  int32_t m_bitCount = 0;
  int32_t m_channelCount = 0;
  int64_t m_rowLen = 0;
  uint8_t m_location = 1;
  PixelStorage m_storage;
  uint8_t* m_start = nullptr;
  std::vector<TRGB> m_palette;
  std::unique_ptr<TIEBitmap> m_alpha;
  std::vector<std::unique_ptr<TIEBitmap>> m_savedStates;
};

/// One logical row of any pixel format as 24-bit colour (`out` holds Width() entries).
void IEDecodeRowRGB(const TIEBitmap& bitmap, int32_t y, TRGB* out);

/// The distinct colours of a picture, counted up to three: 0 for an empty picture, 1, 2, or
/// 3 for "more than two". The first two met (in row order) go to `colours`.
int IEFirstColours(const TIEBitmap& bitmap, TRGB colours[2]);
/// Grey level rounded to the nearest integer (halves to even); orders the two colours of a
/// two-colour picture when writers make it one bit deep, the darker one black.
inline int IERoundedLuminance(TRGB c) { return int(IERound((21.0 * c.r + 71.0 * c.g + 8.0 * c.b) / 100.0)); }

/// Colour to the stored (inverted, 255 = no ink) CMYK form: k = max(R, G, B), each colour
/// scaled by it; black is c = m = y = 255, k = 0. Writes 4 bytes.
void IERGBToCMYK(TRGB c, uint8_t* out);

/// Composites `s` over `b` with alpha `a`: b + floor((s - b) * a / 256).
constexpr uint8_t IEBlendOver(int s, int b, int a) { return uint8_t(b + (((s - b) * a) >> 8)); }

}  // namespace quodra
