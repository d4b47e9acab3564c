#pragma once
/// Windows and OS/2 device-independent bitmaps.

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Writes one BMP at the stream's current position. `keepAlpha` stores the alpha channel as
/// a 32-bit picture; otherwise a picture with alpha is composited over white while written.
void WriteBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool keepAlpha,
              const ProgressContext& ctx);

/// Reads one BMP from the stream's current position. `length` is the byte length available
/// (0: from the file header). When the file carries alpha and `ignoreAlpha` is false, a new
/// ie8g plane is stored in `alphaOut`. `headerLess`: the stream starts at the info header.
void ReadBmp(TIEStream& stream, TIEBitmap& bitmap, int64_t length, bool ignoreAlpha,
             std::unique_ptr<TIEBitmap>* alphaOut, bool headerLess, bool headerOnly,
             const ProgressContext& ctx, TIOParams& params);

/// Registry entry points: the load wrapper (drops the old alpha channel, reads, attaches the
/// new one) and the save wrapper (keep-alpha from BMP_HandleTransparency).
void BmpReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly);
void BmpWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

/// Row encoders: append the run-length coding of `n` indices (one per byte) to `out`,
/// ending with the end-of-line escape 0,0.
void EncodeRle8Row(const uint8_t* indices, int n, std::vector<uint8_t>& out);
void EncodeRle4Row(const uint8_t* indices, int n, std::vector<uint8_t>& out);

}  // namespace quodra
