#pragma once
// The picture a reader decodes into: allocated only after the declared size passed the global
// limits (a hostile header must not make us allocate gigabytes), an alpha plane that is dropped
// when it says nothing, and one wording for data that ends early.

#include <cstdint>
#include <memory>
#include <string>

#include "formats/progress.h"
#include "image/ie_types.h"

namespace quodra {
class TIEBitmap;
}

namespace quodra::common {

/// Checks the size against the global limits and the bytes of the picture (and of an alpha
/// plane when `alpha` is given) against the memory limit, then allocates `bitmap` in `pf` and
/// a new ie8g plane into `*alpha`. False after ctx.Fail with a reason that names `format`
/// ("PCX", "TGA", ...).
bool AllocateWithinLimits(TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat pf,
                          std::unique_ptr<TIEBitmap>* alpha, const char* format,
                          const ProgressContext& ctx);

/// Every value of an ie8g plane is 255.
bool FullyOpaque(const TIEBitmap& alpha);

/// "truncated <format> data: rows <first + 1> to <rows> of <rows> are missing".
std::string MissingRowsMessage(const char* format, int64_t first, int64_t rows);

}  // namespace quodra::common
