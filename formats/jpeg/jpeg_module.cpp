// Registry entry points of the JPEG format.

#include "formats/jpeg/jpeg.h"
#include "formats/registry.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

// Only the native-format flag and the header-only choice come from the caller. The returned row
// count is dropped, and failures reach the caller through ctx.
void JpegReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx, bool headerOnly) {
  TJpegReadOptions options;
  options.NativePixelFormat = params.IsNativePixelFormat;
  options.HeaderOnly = headerOnly;
  ReadJpeg(stream, bitmap, options, ctx, params);
}

void JpegWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx) {
  WriteJpeg(stream, bitmap, params, ctx);
  // An aborted write leaves FileType as it was.
  if (!ctx.IsAborting()) params.FileType = ioJPEG;
}

}  // namespace quodra
