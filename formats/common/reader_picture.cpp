/*
 * Refuses pictures that break the global size or memory limits before allocating them, checks
 * whether an alpha plane holds only 255, and builds the truncation message used by readers.
 */
#include "formats/common/reader_picture.h"

#include <algorithm>

#include "image/global_settings.h"
#include "image/tiebitmap.h"

namespace quodra::common {

bool AllocateWithinLimits(TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat pf,
                          std::unique_ptr<TIEBitmap>* alpha, const char* format,
                          const ProgressContext& ctx) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  const std::string what = std::string(format) + " image of " + size + " pixels";
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (width > gs.MaxImageWidth || height > gs.MaxImageHeight) {
    ctx.Fail(what + " exceeds the limit of " + std::to_string(gs.MaxImageWidth) + " x " +
             std::to_string(gs.MaxImageHeight));
    return false;
  }
  // The memory limit applies to the colour bytes and alpha bytes together. A total of zero or less
  // is refused as well, so an empty picture never reaches Allocate.
  int64_t bytes = TIEBitmap::StorageBytes(width, height, pf);
  if (alpha) bytes += TIEBitmap::StorageBytes(width, height, ie8g);
  if (bytes <= 0 || bytes > gs.MaxPixelBytes) {
    ctx.Fail(what + " needs " + std::to_string(bytes) + " bytes, more than the limit of " +
             std::to_string(gs.MaxPixelBytes));
    return false;
  }
  if (!bitmap.Allocate(int32_t(width), int32_t(height), pf)) {
    ctx.Fail("out of memory for a " + what);
    return false;
  }
  // If the alpha allocation fails, `bitmap` stays allocated and *alpha holds the new, unallocated
  // bitmap.
  if (alpha) {
    *alpha = std::make_unique<TIEBitmap>();
    if (!(*alpha)->Allocate(int32_t(width), int32_t(height), ie8g)) {
      ctx.Fail("out of memory for the alpha channel of a " + what);
      return false;
    }
  }
  return true;
}

bool FullyOpaque(const TIEBitmap& alpha) {
  // Returns false at the first row that holds any value other than 255, and returns true for an
  // empty plane.
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* a = alpha.ScanLine(y);
    if (!std::all_of(a, a + alpha.Width(), [](uint8_t v) { return v == 255; })) return false;
  }
  return true;
}

// `first` is the zero-based index of the first missing row. For example, format "TGA" with first
// 10 and rows 20 gives "truncated TGA data: rows 11 to 20 of 20 are missing".
std::string MissingRowsMessage(const char* format, int64_t first, int64_t rows) {
  return "truncated " + std::string(format) + " data: rows " + std::to_string(first + 1) + " to " +
         std::to_string(rows) + " of " + std::to_string(rows) + " are missing";
}

}  // namespace quodra::common
