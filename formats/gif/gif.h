#pragma once
/// GIF: the one-frame writer and the reader that delivers any frame of an animation, alone
/// or composed with the frames before it.

#include <cstdint>
#include <memory>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Writes one GIF at the stream's position: a global table of 2^BitsPerSample (2 to 256)
/// colours from the colour quantizer, transparency from the alpha channel (or
/// GIF_TransparentColor), the graphic control extension, the image, the comment extension
/// (always present) and the trailer. Failure: ctx.Fail(reason).
void WriteGif(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

/// Reads frame `params.GIF_ImageIndex` alone. Fills the params from the file (screen, frame
/// position, graphic control, comments, colour table, ImageCount and GIF_ImageCount) and,
/// unless `headerOnly`, the bitmap: ie1g for a black-and-white table, ie8p with
/// `params.IsNativePixelFormat`, ie24RGB otherwise. Unless `ignoreTransparency`, a frame with
/// transparent pixels gets an ie8g mask in `*mask` (0 transparent, 255 opaque).
void ReadGifFrame(TIEStream& stream, TIEBitmap& bitmap, bool ignoreTransparency,
                  std::unique_ptr<TIEBitmap>* mask, bool headerOnly, const ProgressContext& ctx,
                  TIOParams& params);

/// Registry entry points. The read clears the params' metadata and drops the old alpha
/// channel; with GIF_RawFrames = 0 it composes the requested frame over the frames before it
/// on the logical screen (disposal methods applied), otherwise it delivers the frame alone
/// with its transparency as the alpha channel. Header-only reads give the size the full read
/// would deliver. Both set FileType to GIF on success.
void GifReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly);
void GifWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

}  // namespace quodra
