// Registry entry points of the TIFF format.

#include "formats/registry.h"
#include "formats/tiff/tiff.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

void TiffWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx) {
  // False writes no 12-byte stream header block.
  WriteTiffStream(stream, bitmap, params, ctx, false);
  // The file type is recorded only when the write neither failed nor was cancelled.
  if (!ctx.IsAborting()) params.FileType = ioTIFF;
}

int TiffInsertPageFunction(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                           const ProgressContext& ctx) {
  const int pages = InsertTiffPage(fileName, bitmap, params, ctx);
  // The file type is set only after an insertion that did not fail.
  if (!ctx.IsAborting()) params.FileType = ioTIFF;
  return pages;
}

}  // namespace quodra
