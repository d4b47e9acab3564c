#pragma once
// Pixels in the layouts the fixed-layout writers store (PCX and DCX, TGA, WBMP): every one of
// them stores either a 1-bit picture or 24-bit colour (possibly through a palette), whatever
// pixel format the caller's bitmap is in. The caller's bitmap is never changed; conversions go
// to a scratch bitmap.

#include "image/ie_types.h"

namespace quodra {
class TIEBitmap;
}

namespace quodra::common {

/// `src` as ie24RGB: `src` itself when it already is ie24RGB without alpha, otherwise a
/// copy in `scratch`, with an alpha channel composited over white when `flatten` is set (the
/// channel itself is not copied). nullptr when memory runs out.
const TIEBitmap* AsRgb24(const TIEBitmap& src, bool flatten, TIEBitmap& scratch);

/// `src` as ie1g by the bitmap's general conversion (its BWConversion rule); an ie1g source
/// is returned as it is. Alpha is composited over white first. nullptr when memory runs out.
const TIEBitmap* AsOneBitByRule(const TIEBitmap& src, TIEBitmap& scratch);

/// The 1-bit picture of the PCX and TGA writers: an ie1g source as it is; a picture of
/// exactly two colours with the darker one (by luminance; on a tie the first one met) as 0
/// and the lighter as 1, those two colours in `palette`; anything else through the general
/// conversion. `palette` receives black and white except for the two-colour case.
const TIEBitmap* AsOneBitKeepingTwoColours(const TIEBitmap& src, TIEBitmap& scratch,
                                           TRGB palette[2]);

/// Colour count of a palette layout asked for by bits per pixel 2 to 8 (4 for 2 bits, 32
/// for 5 bits, ...).
inline int PaletteColours(int bitsPerPixel) { return 1 << bitsPerPixel; }

}  // namespace quodra::common
