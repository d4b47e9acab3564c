#pragma once
/// Portable Network Graphics through libpng: reading every colour type and depth, writing
/// grey, palette, RGB and RGBA pictures.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads a PNG from the stream's current position into `bitmap` and fills the PNG fields,
/// size, depth, resolution, palette, background and text pairs of `params`. With
/// `headerOnly` only `params` is filled. Failure: ctx.Fail with the reason.
///
/// Pixel formats: 1-bit grey files give ie1g; with `params.IsNativePixelFormat`, 8-bit
/// palette files give ie8p (tRNS becomes an alpha channel), 8-bit grey ie8g and 16-bit
/// grey ie16g; everything else gives ie24RGB, with an alpha channel when the file carries
/// alpha or tRNS.
void ReadPng(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
             const ProgressContext& ctx);

/// Writes `bitmap` as a PNG at the stream's current position. Colour type and depth follow
/// `params.BitsPerSample` and `params.SamplesPerPixel` (the adjusted depth is stored back
/// into BitsPerSample); palettes come from the colour quantizer. The caller's picture is
/// never changed. Failure: ctx.Fail ("Error on creating PNG: ..." for library errors).
void WritePng(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx);

/// Registry write function; sets FileType on success.
void PngWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx);

}  // namespace quodra
