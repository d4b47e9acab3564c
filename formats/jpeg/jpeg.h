#pragma once
/// JPEG/JFIF reading and writing through libjpeg, and putting an EXIF block into a JPEG file.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// What a JPEG read is asked to do besides decoding.
struct TJpegReadOptions {
  /// Keep grey pictures as ie8g and CMYK pictures as ieCMYK (otherwise ie24RGB).
  bool NativePixelFormat = false;
  /// Rows to decode from the top; -1 all.
  int Rows = -1;
  /// Join the ICC_PROFILE segments into params.ICC_Profile.
  bool ReadICC = true;
  bool ApplyICC = true;
  /// Invert CMYK samples before turning them into RGB (for files that store ink amounts).
  bool InvertCMYK = false;
  /// Parse the EXIF, IPTC and XMP segments into the params.
  bool ReadMetadata = true;
  /// Deliver YCbCr samples without converting them to RGB.
  bool KeepYCbCr = false;
  /// Fill the params only; no pixels are allocated.
  bool HeaderOnly = false;
  /// A tighter limit than the global ones, in pixels (0: none); EXIF thumbnails use it.
  int64_t MaxPixels = 0;
};

/// Reads one JPEG from the stream's current position (the start of image may follow up to
/// 149 bytes of other data). `params.Width`/`Height` and `JPEG_Scale` choose the decoding
/// scale (see SelectJpegScale). Returns the rows decoded; a failure goes to ctx.Fail.
int ReadJpeg(TIEStream& stream, TIEBitmap& bitmap, const TJpegReadOptions& options,
             const ProgressContext& ctx, TIOParams& params);

/// Writes `bitmap` as a JPEG at the stream's current position, driven by the params' JPEG
/// fields, density and metadata. The bitmap is left as it was (alpha channel included).
void WriteJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
               const ProgressContext& ctx);

/// Scale denominator (1, 2, 4, 8) for a file of `fileWidth` x `fileHeight`: `jpegScale` 2, 3, 4
/// give 2, 4, 8; 0 picks the largest reduction that still covers the target size.
int SelectJpegScale(int jpegScale, int fileWidth, int fileHeight, int targetWidth,
                    int targetHeight);

/// Registry entry points. The read clears the params' metadata and drops the old alpha
/// channel; both set FileType to JPEG on success.
void JpegReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx, bool headerOnly);
void JpegWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx);

/// Largest EXIF block (with its "Exif\0\0" prefix) one APP1 segment can carry.
inline constexpr size_t kMaxExifSegmentData = 65533;

/// Rewrites the JPEG bytes `in` into `out` so that they carry `exifBlock` (prefix included)
/// as their EXIF APP1 segment: right after the first APP0, or in place of the first APP1;
/// every other EXIF APP1 is dropped. A block of 0 or more than 65533 bytes (or `insert`
/// false) is not written, but old EXIF segments still go. False, with a reason in `error`,
/// when the segment structure is broken or there is no APP0/APP1 to insert at.
bool InsertExifIntoJpegData(const std::vector<uint8_t>& in, const std::vector<uint8_t>& exifBlock,
                            bool insert, std::vector<uint8_t>& out, std::string* error,
                            const ProgressContext* ctx = nullptr);

/// Rewrites the JPEG file at `path` so that it carries the EXIF block built from `source`'s
/// EXIF fields. The file is replaced only when the new version is complete; on any failure
/// (false, with a reason in `error`) it is left as it was.
bool InsertExifIntoJpeg(const std::string& path, const TIOParams& source, std::string* error,
                        const ProgressContext* ctx = nullptr);

}  // namespace quodra
