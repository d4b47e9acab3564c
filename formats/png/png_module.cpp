// Registry entry points of the PNG format.

#include "formats/png/png.h"
#include "formats/registry.h"
#include "image/tioparams.h"

namespace quodra {

void PngWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WritePng(stream, bitmap, params, ctx);
  if (!ctx.IsAborting()) params.FileType = ioPNG;
}

}  // namespace quodra
