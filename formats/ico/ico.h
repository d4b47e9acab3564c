#pragma once
/// Windows icons and cursors (ICO, CUR), read only.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads the largest image of an icon or cursor directory (`cursor` selects the directory
/// type 2). Device-independent bitmap images take their transparency from 32-bit alpha or
/// else from the AND mask; PNG images are read as PNG. Failure: ctx.Fail(reason).
void ReadIco(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool cursor,
             const ProgressContext& ctx, bool headerOnly);

}  // namespace quodra
