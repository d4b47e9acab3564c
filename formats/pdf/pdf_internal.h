#pragma once
// Pieces of the PDF writer that the PostScript writer shares: rows of a picture as R, G, B
// bytes, and the image XObjects of a page.

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/pdf/pdf_objects.h"
#include "formats/pdf/spool_file.h"
#include "formats/progress.h"
#include "image/tiebitmap.h"

namespace quodra {

class TIOParams;

// Logical rows of any pixel format as R, G, B bytes (the bitmap stores blue first). With
// `overWhite` an alpha channel is composited over white, for outputs that cannot keep it.
class TIERgbRows {
 public:
  explicit TIERgbRows(const TIEBitmap& bitmap, bool overWhite = false);
  const uint8_t* Row(int32_t y);

 private:
  const TIEBitmap& m_bitmap;
  const TIEBitmap* m_alpha;
  std::vector<TRGB> m_decoded;
  std::vector<uint8_t> m_rgb;
};

// Bytes of one stored 1-bit row that carry pixels: ceil(width / 8).
inline size_t BilevelRowBytes(int32_t width) { return (size_t(width) + 7) / 8; }

// Progress by rows for a picture of `height` rows.
inline ProgressContext RowProgress(const ProgressContext& ctx, int32_t height) {
  ProgressContext c = ctx;
  c.PerRowFactor = height > 0 ? 100.0 / height : 0.0;
  return c;
}

struct TIEPDFImageParts {
  std::unique_ptr<TIEPDFStreamObject> Image;
  std::unique_ptr<TIEPDFStreamObject> Mask;  // soft mask from the alpha channel, or none
};

// Encodes the picture's image XObject (and soft mask) into `spool` by params.PDF_Compression.
// False when cancelled or after ctx.Fail; the spool is then back to its former size.
bool PdfEncodeImage(TIEBitmap& bitmap, TIOParams& params, TIESpoolFile& spool,
                    const ProgressContext& ctx, TIEPDFImageParts& parts);

}  // namespace quodra
