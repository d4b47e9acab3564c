#pragma once
// Preparing a picture for the writers of the fixed-layout formats (PCX and DCX, TGA, WBMP):
// every one of them stores either a 1-bit picture or 24-bit colour (possibly through a
// palette), whatever pixel format the caller's bitmap is in. The caller's bitmap is never
// changed; conversions go to a scratch bitmap.

#include <cstdint>
#include <memory>
#include <string>

#include "formats/progress.h"
#include "image/ie_types.h"

namespace quodra {
class TIEBitmap;
class TIEStream;
}

namespace quodra::prep {

/// `src` as ie24RGB: `src` itself when it already is ie24RGB without alpha, otherwise a
/// copy in `scratch`, with an alpha channel composited over white when `flatten` is set (the
/// channel itself is not copied). nullptr when memory runs out.
const TIEBitmap* Rgb24(const TIEBitmap& src, bool flatten, TIEBitmap& scratch);

/// `src` as ie1g by the bitmap's general conversion (its BWConversion rule); an ie1g source
/// is returned as it is. Alpha is composited over white first. nullptr when memory runs out.
const TIEBitmap* GeneralOneBit(const TIEBitmap& src, TIEBitmap& scratch);

/// The 1-bit picture of the PCX and TGA writers: an ie1g source as it is; a picture of
/// exactly two colours with the darker one (by luminance; on a tie the first one met) as 0
/// and the lighter as 1, those two colours in `palette`; anything else through the general
/// conversion. `palette` receives black and white except for the two-colour case.
const TIEBitmap* OneBit(const TIEBitmap& src, TIEBitmap& scratch, TRGB palette[2]);

/// Colour count of a palette layout asked for by bits per pixel 2 to 8 (4 for 2 bits, 32
/// for 5 bits, ...).
inline int PaletteColours(int bitsPerPixel) { return 1 << bitsPerPixel; }

/// Reports trunc(row * 100 / rows) when a handler is set; false when the work must stop.
bool RowProgress(const ProgressContext& ctx, int64_t row, int64_t rows);

/// Writes to a stream and fails the work (once, with a reason) at the first short write.
class Output {
 public:
  Output(TIEStream& stream, const ProgressContext& ctx) : m_stream(stream), m_ctx(ctx) {}
  /// False after a short write, now or before.
  bool Put(const void* data, size_t n);
  bool Failed() const { return m_failed; }

 private:
  TIEStream& m_stream;
  const ProgressContext& m_ctx;
  bool m_failed = false;
};

/// What a reader does before decoding: checks the size against the global limits and the
/// bytes of the picture (and of an alpha plane when `alpha` is given) against the memory
/// limit, then allocates `bitmap` in `pf` and a new ie8g plane into `*alpha`. False after
/// ctx.Fail with a reason that names `format` ("PCX", "TGA", ...).
bool AllocatePicture(TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat pf,
                     std::unique_ptr<TIEBitmap>* alpha, const char* format,
                     const ProgressContext& ctx);

/// Every value of an ie8g plane is 255.
bool FullyOpaque(const TIEBitmap& alpha);

/// "truncated <format> data: rows <first + 1> to <rows> of <rows> are missing".
std::string MissingRows(const char* format, int64_t first, int64_t rows);

}  // namespace quodra::prep
