#pragma once
/// Portable bitmap, graymap and pixmap files (P1 to P6), read only.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads a PBM, PGM or PPM picture, plain (P1-P3) or raw (P4-P6), with any maximum value up
/// to 65535 (two big-endian bytes per raw sample above 255) and comments in the header.
/// Bitmaps give ie1g; grey maps ie8g (ie16g above 255) with IsNativePixelFormat, otherwise
/// ie24RGB like pixmaps. Samples are scaled to the full range of the pixel format.
void ReadPnm(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly);

}  // namespace quodra
