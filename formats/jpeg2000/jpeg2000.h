#pragma once
/// JPEG 2000 through OpenJPEG: the JP2 file format and the bare code stream (J2K).

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Writes the picture as JP2 (`codeStream` false) or as a bare code stream. The bitmap is
/// first made one of ie1g, ie8g, ie16g, ie24RGB (48-bit colour becomes 24-bit); 1-, 8- and
/// 16-bit grey pictures give one component of their depth, others one grey component
/// (J2000_ColorSpace 0) or red, green and blue components of BitsPerSample bits, the 8-bit
/// values scaled by (2^bits - 1) / 255 and truncated. J2000_Rate is the fraction of the
/// uncompressed size; 1 (or more) codes losslessly with the reversible 5/3 wavelet.
/// J2000_ProgressionOrder 0 is LRCP, 1 RLCP. Failure: ctx.Fail(reason).
void WriteJpeg2000(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool codeStream,
                   const ProgressContext& ctx);

/// Reads a JP2 file or a code stream (`codeStream`) from the stream's position. Grey files
/// give ie8g (ie16g for deeper samples with IsNativePixelFormat), colour files ie24RGB; a
/// fourth (or second, for grey) component becomes the alpha channel. J2000_ReduceFactor
/// skips resolution levels; -1 picks the most that still covers the target Width/Height.
/// Width/Height give the decoded size, OriginalWidth/OriginalHeight the full size.
void ReadJpeg2000(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool codeStream,
                  const ProgressContext& ctx, bool headerOnly);

/// Registry write functions for JP2 and J2K.
void Jp2WriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);
void J2kWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

}  // namespace quodra
