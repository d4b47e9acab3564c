#pragma once
/// WebP pictures, still and animated, read only, through libwebp.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads a still WebP picture, or frame `params.ImageIndex()` of an animation composed over
/// the frames before it as a player shows it. Transparency becomes the alpha channel (left
/// out when every pixel is opaque). EXIF, XMP and the ICC profile go into the params; the
/// resolution is the EXIF one, or the default DPI. With `JPEG_Scale` 0 and a target size in
/// `Width` x `Height` (the preview's reduced read) a still picture is decoded scaled to fit
/// the target; `OriginalWidth` x `OriginalHeight` keep the stored size. Failure:
/// ctx.Fail(reason).
void ReadWebp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly);


/// A RIFF file of form type "WEBP".
bool WebpProbe(TIEStream& stream);

}  // namespace quodra
