#pragma once
/// Wireless bitmaps (WAP WBMP type 0: black and white, uncompressed).

#include <cstdint>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// A WBMP is at most this many pixels wide and high.
inline constexpr int kWbmpMaxSide = 255;

/// Appends `value` as a WAP multi-byte integer: 7 bits per byte, most significant group
/// first, the high bit set on every byte but the last (200 is 0x81 0x48).
void WbmpPutInteger(std::vector<uint8_t>& out, uint32_t value);

/// The size a picture of `width` x `height` is written at: unchanged within 255 x 255,
/// otherwise the longer side 255 and the other in proportion (cut to an integer, at least 1).
void WbmpOutputSize(int width, int height, int* outWidth, int* outHeight);

/// Writes one WBMP at the stream's position: the picture made black and white by the
/// bitmap's general conversion, after scaling a larger picture (rfLanczos3) to
/// WbmpOutputSize. Failure: ctx.Fail(reason).
void WriteWbmp(TIEStream& stream, TIEBitmap& bitmap, const ProgressContext& ctx);

/// Reads a type 0 WBMP (extension headers are skipped) from the stream's position into an
/// ie1g picture; fills 1 bit x 1 sample, the size and the default resolution.
void ReadWbmp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly);

/// Registry entry points.
void WbmpWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx);

}  // namespace quodra
