#pragma once
/// Adobe Photoshop documents (PSD, and PSB for large documents): the flattened picture is
/// written as the merged image with an empty layer section; the reader takes the merged image.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Writes `bitmap` as one PSD (PSB when params.PSD_LargeDocumentFormat) at the stream's
/// position: header, colour mode data, resources 1005, 1047 (indexed) and 1057, an empty
/// layer section and PackBits rows with their byte-count table. An alpha channel is kept as
/// an extra channel for grey, RGB and CMYK pictures. Sets PSD_HasMergedData. Failure:
/// ctx.Fail(reason) (32-bit float and empty pictures cannot be written).
void WritePsd(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

/// Reads the merged image of a PSD or PSB: bitmap, grey, indexed, RGB and CMYK (duotone as
/// grey), 8 and 16 bits, raw or PackBits. The first extra channel becomes the alpha channel.
/// Pixel formats: ie1g for bitmap mode; with IsNativePixelFormat ie8p, ie8g and ie16g for
/// indexed and grey; otherwise ie24RGB.
void ReadPsd(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly);

/// Registry write function: the save chooses PSB when params.FileName ends in ".psb".
void PsdWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

}  // namespace quodra
