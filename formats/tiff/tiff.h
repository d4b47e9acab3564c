#pragma once
/// TIFF: the writer of baseline little-endian files with every compression the program
/// offers, page insertion into multi-page files, and reading through libtiff.

#include <string>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// The one directory link that makes an appended page part of the file.
struct TTiffLink {
  int64_t Position = -1;
  uint32_t Value = 0;
  uint32_t Old = 0;  // what the link held before
};

/// The first half of an insertion: appends the page at the end of the existing
/// little-endian file in `stream` without linking it, and gives the link to write (at the
/// place of page `params.TIFF_ImageIndex`, or after the last page). Until that link is
/// written the file reads as before. Returns the page count the insertion will give, or 0
/// after ctx.Fail.
int AppendTiffPage(TIEStream& stream, TIEBitmap& bitmap, const ProgressContext& ctx,
                   TIOParams& params, TTiffLink* link);

/// Writes `bitmap` as one TIFF page. Without `insert` a new file starts at the stream's
/// current position (header, strips, tag values, directory); returns 1. With `insert` the
/// stream holds an existing little-endian file from position 0: the page is appended and
/// linked into the directory chain before page `params.TIFF_ImageIndex` (after the last page
/// when the index is at or beyond the count); returns the page count after the insertion.
/// The params' depth, photometric and compression fields are normalised in place. Failure
/// (0 returned): ctx.Fail with the reason; a failed insertion leaves no directory linked.
int WriteTiff(TIEStream& stream, bool insert, TIEBitmap& bitmap, const ProgressContext& ctx,
              TIOParams& params);

/// The stream form: with `streamHeaders` the file is preceded by the 12-byte block "TIFF",
/// 4 zero bytes and the 32-bit length of the data that follow.
void WriteTiffStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool streamHeaders);

/// Inserts the picture as page `params.TIFF_ImageIndex` into the TIFF file `fileName`. The
/// new version is written beside the file and renamed over it only when complete, so the
/// file stays as it was when anything fails (big-endian files, damaged directory chains,
/// write errors, cancel). Returns the page count, or 0 after ctx.Fail.
int InsertTiffPage(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                   const ProgressContext& ctx);

/// Reads page `params.ImageIndex()` through libtiff: every compression libtiff decodes,
/// strips and tiles, both byte orders, 1 to 16 bits per sample, bilevel, grey (either
/// polarity), palette, RGB, CMYK, YCbCr and CIE L*a*b*, with alpha from ExtraSamples. Fills
/// size, depth, resolution (0 becomes the default), page count and the TIFF fields of
/// `params`; with `headerOnly` no pixels. A stream starting with the 12-byte "TIFF" block is
/// read inside it. Failure: ctx.Fail with the reason (truncated data is never padded).
///
/// Pixel formats: bilevel pages give ie1g; everything else ie24RGB (with an alpha channel
/// when the page has alpha), except that with `params.IsNativePixelFormat` 8-bit palette
/// pages give ie8p, grey pages ie8g or ie16g, 32-bit float grey ie32f, CMYK ieCMYK and
/// 16-bit RGB ieRGB48 when they have no alpha.
void ReadTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
              const ProgressContext& ctx);

/// Registry entry points.
void TiffWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx);
int TiffInsertPageFunction(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                           const ProgressContext& ctx);

}  // namespace quodra
