#pragma once
/// HEIF pictures (HEIC phone photos and AVIF), read only, through libheif.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads top-level picture `params.ImageIndex()` (0 is the primary picture, then the others
/// in file order) as libheif presents it by default: rotation, mirroring and cropping of
/// the file applied. An alpha plane becomes the alpha channel; pictures of more than 8 bits
/// per sample are delivered as 8 bits (BitsPerSample keeps the stored depth). EXIF goes into
/// the params with the orientation set to 1, since the picture is already upright; the
/// resolution is the EXIF one, or the default DPI. Failure: ctx.Fail(reason).
void ReadHeif(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly);

/// An ISO base media file whose ftyp box names a HEIF or AVIF brand.
bool HeifProbe(TIEStream& stream);

}  // namespace quodra
