/*
 * Manages the raster's storage and ownership: sizing and allocating pixel storage in memory or in
 * a temporary file, copying, swapping and moving whole pictures, the owned alpha plane and a stack
 * of saved states. Allocate works out the row length and hands the byte count to AllocateStorage,
 * which places the buffer according to MemoryThreshold. Swap is the private primitive behind
 * resizing, TakeOver and PopState, and callers hand back the layout properties it also exchanges.
 * Resizing, Assign, PopState and the alpha setters end in Changed, which sets Modified and calls
 * OnChange. The alpha plane is itself a TIEBitmap flagged IsAlpha, and such a plane never gets a
 * plane of its own.
 */
#include "image/tiebitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/global_settings.h"
#include "platform/memory.h"

namespace quodra {

namespace {

// A non-negative MemoryThreshold setting is used as given. Otherwise the threshold is about 91% of
// the available memory (11 GB free gives 10 GB), with a fixed fallback when the platform reports
// nothing.
int64_t DefaultMemoryThreshold() {
  const int64_t setting = IEGlobalSettings().MemoryThreshold;
  if (setting >= 0) return setting;
  const int64_t avail = platform::AvailableMemory();
  return avail > 0 ? int64_t(double(avail) / 1.1) : int64_t(0x2000000);
}

}  // namespace

TIEBitmap::TIEBitmap() : MemoryThreshold(DefaultMemoryThreshold()), m_palette(256) {}

TIEBitmap::TIEBitmap(int32_t width, int32_t height, TIEPixelFormat pf) : TIEBitmap() {
  Allocate(width, height, pf);
}

TIEBitmap::~TIEBitmap() = default;

// Rows are padded up to a multiple of rowAlign bits: width 10 in a 24-bit format with rowAlign 32
// gives (240 + 31) / 32 * 4 = 32 bytes, so 5 rows take 160. Both multiplications are checked
// against a quarter of the int64 range. 0 is the failure value, and it is also returned for
// negative sizes or an alignment under 8.
int64_t TIEBitmap::StorageBytes(int64_t width, int64_t height, TIEPixelFormat pf,
                                int32_t rowAlign) {
  if (width < 0 || height < 0 || rowAlign < 8) return 0;
  const int64_t bits = IEBitsPerPixel(pf);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 4;
  if (width > 0 && bits > kMax / width) return 0;
  const int64_t rowLen = (width * bits + rowAlign - 1) / rowAlign * (rowAlign / 8);
  if (height > 0 && rowLen > kMax / height) return 0;
  return rowLen * height;
}

void TIEBitmap::ResetStorage() {
  m_storage.Release();
  m_start = nullptr;
}

bool TIEBitmap::AllocateStorage() {
  const int64_t bytes = StorageBytes(m_width, m_height, m_pixelFormat, RowAlign);
  // For a non-empty size, a zero byte count can only come from the overflow check in StorageBytes,
  // so allocation fails instead of handing out a buffer that is too small.
  if (m_width > 0 && m_height > 0 && m_bitCount > 0 && bytes == 0) return false;
  // The placement follows the threshold: big pictures go to a mapped temporary file.
  if (m_location == 1 && bytes <= MemoryThreshold) m_location = 0;
  if (m_location == 0 && bytes > MemoryThreshold) m_location = 1;
  const auto preferred = m_location == 1 ? PixelStorage::Place::File : PixelStorage::Place::Memory;
  // 128 spare bytes, as before: codecs may read a few bytes past the last pixel of a row.
  if (!m_storage.Allocate(size_t(bytes) + 128, preferred, IEGlobalSettings().UseTempFiles))
    return false;
  // The storage can end up somewhere other than the preferred place, so m_location records where
  // the pixels really are.
  m_location = m_storage.Where() == PixelStorage::Place::File ? 1 : 0;
  m_start = m_storage.Data();
  return true;
}

bool TIEBitmap::Allocate(int32_t width, int32_t height, TIEPixelFormat pf) {
  // On this shortcut the old pixels stay as they were. Callers that need a new layout, such as
  // Assign after a RowAlign change, reset the storage first.
  if (width == m_width && height == m_height && pf == m_pixelFormat && !m_storage.Empty())
    return true;
  ResetStorage();
  m_alpha.reset();
  if (width < 0 || height < 0 || pf >= kPixelFormatCount) {
    m_width = m_height = 0;
    return false;
  }
  m_width = width;
  m_height = height;
  m_pixelFormat = pf;
  m_bitCount = IEBitsPerPixel(pf);
  m_channelCount = IEChannelsPerPixel(pf);
  // An alignment under 8 bits falls back to 32 when computing the row length.
  const int32_t align = RowAlign >= 8 ? RowAlign : 32;
  m_rowLen = (int64_t(width) * m_bitCount + align - 1) / align * (align / 8);
  Full = false;
  if (!AllocateStorage()) {
    m_width = m_height = 0;
    m_rowLen = 0;
    return false;
  }
  return true;
}

// Exchanges pixels, layout and the listed properties. MemoryThreshold, IsAlpha, Modified, OnChange
// and the saved states stay with each object.
void TIEBitmap::Swap(TIEBitmap& other) {
  std::swap(m_width, other.m_width);
  std::swap(m_height, other.m_height);
  std::swap(m_pixelFormat, other.m_pixelFormat);
  std::swap(m_bitCount, other.m_bitCount);
  std::swap(m_channelCount, other.m_channelCount);
  std::swap(m_rowLen, other.m_rowLen);
  std::swap(m_location, other.m_location);
  std::swap(m_storage, other.m_storage);
  std::swap(m_start, other.m_start);
  std::swap(m_palette, other.m_palette);
  std::swap(m_alpha, other.m_alpha);
  std::swap(RowAlign, other.RowAlign);
  std::swap(Origin, other.Origin);
  std::swap(PaletteUsed, other.PaletteUsed);
  std::swap(Full, other.Full);
  std::swap(BWConversion, other.BWConversion);
}

// The alpha plane is resized first. The pixels then move into `old` so that a new buffer can be
// allocated in the same format. The overlapping top-left part is copied in logical row order, so
// shrinking crops the right and bottom, and growing adds area there.
void TIEBitmap::ResizeKeepingContent(int32_t width, int32_t height) {
  if (width == m_width && height == m_height) return;
  if (m_alpha) m_alpha->ResizeKeepingContent(width, height);
  TIEBitmap old;
  old.Swap(*this);
  // The swapped-in bitmap keeps its properties; take back the ones that describe ours.
  RowAlign = old.RowAlign;
  Origin = old.Origin;
  PaletteUsed = old.PaletteUsed;
  BWConversion = old.BWConversion;
  m_palette = old.m_palette;
  std::unique_ptr<TIEBitmap> alpha = std::move(old.m_alpha);
  if (!Allocate(width, height, old.m_pixelFormat)) return;
  const int32_t rows = std::min(old.m_height, m_height);
  const int64_t bytes = std::min(old.m_rowLen, m_rowLen);
  for (int32_t y = 0; y < rows; ++y) std::memcpy(ScanLine(y), old.ScanLine(y), size_t(bytes));
  m_alpha = std::move(alpha);
  Changed();
}

void TIEBitmap::SetWidth(int32_t width) { ResizeKeepingContent(width, m_height); }
void TIEBitmap::SetHeight(int32_t height) { ResizeKeepingContent(m_width, height); }

bool TIEBitmap::IsEmpty() const {
  return m_width == 0 || m_height == 0 || m_storage.Empty() || m_bitCount == 0;
}

// Format, palette and properties survive; only the pixels, the size and the alpha plane go.
void TIEBitmap::Clear() {
  ResetStorage();
  m_alpha.reset();
  m_width = m_height = 0;
  m_rowLen = 0;
}

void TIEBitmap::Assign(const TIEBitmap& source) {
  if (&source == this) return;
  // An empty source gives an empty bitmap that still carries the source's format.
  if (source.IsEmpty()) {
    Clear();
    m_pixelFormat = source.m_pixelFormat;
    return;
  }
  RowAlign = source.RowAlign;
  Origin = source.Origin;
  // Dropping the storage when the row lengths differ stops Allocate from reusing a buffer laid out
  // for the old row length.
  if (m_rowLen != source.m_rowLen) ResetStorage();
  if (!Allocate(source.m_width, source.m_height, source.m_pixelFormat)) return;
  for (int32_t y = 0; y < m_height; ++y)
    std::memcpy(ScanLine(y), source.ScanLine(y), size_t(m_rowLen));
  m_palette = source.m_palette;
  PaletteUsed = source.PaletteUsed;
  BWConversion = source.BWConversion;
  IsAlpha = source.IsAlpha;
  Full = source.Full;
  // The alpha plane is copied deeply, reusing this bitmap's plane object when there is one.
  if (source.m_alpha) {
    if (!m_alpha) m_alpha = std::make_unique<TIEBitmap>();
    m_alpha->Assign(*source.m_alpha);
  } else {
    m_alpha.reset();
  }
  Changed();
}

void TIEBitmap::TakeOver(TIEBitmap& source) {
  if (&source == this) return;
  // Swap moves the pixels without copying them; Clear then frees what used to be ours, which
  // `source` now holds.
  Swap(source);
  Full = source.Full;
  source.Clear();
}

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  // An alpha plane never gets a plane of its own. A new plane is an ie8g picture of the same size
  // filled with 255, which also sets Full. If allocation fails, nothing is kept and nullptr is
  // returned.
  if (IsAlpha) return nullptr;
  if (!m_alpha) {
    auto alpha = std::make_unique<TIEBitmap>();
    alpha->IsAlpha = true;
    alpha->Origin = Origin;
    if (!alpha->Allocate(m_width, m_height, ie8g)) return nullptr;
    alpha->Fill(255);
    m_alpha = std::move(alpha);
  }
  return m_alpha.get();
}

void TIEBitmap::SetAlphaChannel(std::unique_ptr<TIEBitmap> alpha) {
  if (IsAlpha) return;
  if (alpha) alpha->IsAlpha = true;
  m_alpha = std::move(alpha);
}

std::unique_ptr<TIEBitmap> TIEBitmap::DetachAlphaChannel() { return std::move(m_alpha); }

uint8_t TIEBitmap::GetAlpha(int32_t x, int32_t y) {
  // Reading creates an opaque plane as a side effect; 255 is returned only when no plane can be
  // created.
  TIEBitmap* a = GetAlphaChannel();
  return a ? a->ScanLine(y)[x] : 255;
}

void TIEBitmap::SetAlpha(int32_t x, int32_t y, uint8_t value) {
  TIEBitmap* a = GetAlphaChannel();
  if (!a) return;
  a->ScanLine(y)[x] = value;
  // Any value below 255 withdraws the plane's Full promise.
  if (value != 255) a->Full = false;
  Changed();
}

bool TIEBitmap::ConfirmFull() {
  // Only a non-empty ie8g plane that claims Full is scanned. The scan stops at the first row
  // holding a value other than 255 and leaves Full false.
  if (!Full || m_pixelFormat != ie8g || IsEmpty()) return Full;
  for (int32_t y = 0; y < m_height && Full; ++y) {
    const uint8_t* a = ScanLine(y);
    Full = std::all_of(a, a + m_width, [](uint8_t v) { return v == 255; });
  }
  return Full;
}

void TIEBitmap::FillAlpha(uint8_t value) {
  TIEBitmap* a = GetAlphaChannel();
  if (!a) return;
  a->Fill(value);
  Changed();
}

void TIEBitmap::DropAlphaChannel(bool merge, TColor background) {
  if (IsAlpha || !m_alpha) return;
  // Only ie24RGB pixels are blended with the background, channel by channel in blue, green, red
  // order; other formats simply lose the plane. A channel of 200 over a background of 100 with
  // alpha 128 becomes 100 + (100 * 128 >> 8) = 150.
  if (merge && m_pixelFormat == ie24RGB) {
    // Even a fully opaque pixel loses a level: 255 over 0 floors to 254. Files rely on it.
    const TRGB bg = TColorToTRGB(background);
    for (int32_t y = 0; y < m_height; ++y) {
      uint8_t* p = ScanLine(y);
      const uint8_t* a = m_alpha->ScanLine(y);
      for (int32_t x = 0; x < m_width; ++x, p += 3) {
        p[0] = IEBlendOver(p[0], bg.b, a[x]);
        p[1] = IEBlendOver(p[1], bg.g, a[x]);
        p[2] = IEBlendOver(p[2], bg.r, a[x]);
      }
    }
  }
  m_alpha.reset();
  Changed();
}

void TIEBitmap::PushState() {
  // Each saved state is a deep copy made by Assign, alpha plane included.
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(*this);
  m_savedStates.push_back(std::move(copy));
}

void TIEBitmap::PopState() {
  if (m_savedStates.empty()) return;
  // Swap brings back the saved picture's pixels and properties while the saved-state stack stays
  // with this object; the current content is destroyed along with `saved`.
  std::unique_ptr<TIEBitmap> saved = std::move(m_savedStates.back());
  m_savedStates.pop_back();
  Swap(*saved);
  Changed();
}

// Marks the bitmap as modified and notifies the OnChange subscriber, if one is set.
void TIEBitmap::Changed() {
  Modified = true;
  if (OnChange) OnChange(*this);
}

}  // namespace quodra
