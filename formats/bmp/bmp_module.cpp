// Registry entry points of the BMP format.

#include <memory>

#include "formats/bmp/bmp.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

void BmpReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly) {
  if (headerOnly) {
    ReadBmp(stream, bitmap, 0, true, nullptr, false, true, ctx, params);
  } else {
    // The alpha of 32-bit sources is always loaded, whatever BMP_HandleTransparency says:
    // in a batch conversion it must reach output formats that can keep it, and the writers
    // flatten it for the others.
    std::unique_ptr<TIEBitmap> alpha;
    ReadBmp(stream, bitmap, 0, /*ignoreAlpha=*/false, &alpha, false, false, ctx, params);
    if (ctx.IsAborting()) return;
    if (alpha) bitmap.SetAlphaChannel(std::move(alpha));
  }
}

void BmpWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteBmp(stream, bitmap, params, params.BMP_HandleTransparency, ctx);
  if (!ctx.IsAborting()) params.FileType = ioBMP;
}

}  // namespace quodra
