#pragma once
/// Truevision TGA 2.0 pictures.

#include <cstdint>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Run-length codes one row of `width` pixels of `bytesPerPixel` bytes (1 or 3; any size
/// works) and appends the packets to `out`: runs of 2 to 128 equal pixels as 0x80 + (run -
/// 1) and the pixel; raw packets of 1 to 127 pixels (128 only at the row's end) as count - 1
/// and the pixels, each raw packet stopping in front of two equal neighbours.
void TgaPackRow(const uint8_t* row, int width, int bytesPerPixel, std::vector<uint8_t>& out);

/// Writes one TGA file (header, image ID, colour map, rows, extension area and footer) at
/// the stream's position. Depth by BitsPerSample x SamplesPerPixel: 1 sample of 1 bit gives
/// 1-bit grey, 8 bits a 256-colour map (grey levels with TGA_GrayLevel), 2 to 7 bits the
/// 8-bit colour map with 4 to 128 colours (4 bits too: 16 colours); more than one sample
/// gives 24-bit colour, or 32 bits when `alpha` (an ie8g plane of the picture's size) is
/// given. Palettes are stored back into ColorMap, and TGA_Compressed is turned off for the
/// depths that cannot be run-length coded (1, 32). Alpha that the chosen depth cannot keep
/// is composited over white. Failure: ctx.Fail(reason).
void WriteTga(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* alpha,
              const ProgressContext& ctx);

/// Reads one TGA picture from the stream's position: image types 1, 2, 3 (raw) and 9, 10,
/// 11 (run-length), 1, 4 and 8-bit indices or grey, 15, 16, 24 and 32-bit colour, 16-bit
/// grey with alpha, either origin and direction. Alpha arrives as the bitmap's alpha channel.
/// Fills the params, with the TGA_ fields from the image ID and the extension area.
void ReadTga(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly);

/// Registry write function: the save takes the picture's alpha channel as the mask.
void TgaWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

}  // namespace quodra
