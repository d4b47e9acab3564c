#pragma once
/// EXIF blocks: the TIFF structure an EXIF APP1 segment carries, read into and built from the
/// EXIF fields of TIOParams.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quodra {

class TIOParams;

/// The six bytes that open the data of an EXIF APP1 segment: "Exif", 0, 0.
inline constexpr uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

/// TIFF field types.
enum TIETiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
};

/// Bytes of one value of a field type; 0 for a type this reader does not know.
int ExifTypeSize(uint16_t type);

/// Tags with a field of their own in TIOParams, and the structural ones.
namespace exif_tag {
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kImageDescription = 270;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kResolutionUnit = 296;
inline constexpr uint16_t kSoftware = 305;
inline constexpr uint16_t kDateTime = 306;
inline constexpr uint16_t kArtist = 315;
inline constexpr uint16_t kSubIFDs = 330;
inline constexpr uint16_t kJpegInterchangeFormat = 513;
inline constexpr uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr uint16_t kYCbCrPositioning = 531;
inline constexpr uint16_t kCopyright = 33432;
inline constexpr uint16_t kExposureTime = 33434;
inline constexpr uint16_t kFNumber = 33437;
inline constexpr uint16_t kExifIFD = 34665;
inline constexpr uint16_t kExposureProgram = 34850;
inline constexpr uint16_t kGpsIFD = 34853;
inline constexpr uint16_t kISOSpeedRatings = 34855;
inline constexpr uint16_t kExifVersion = 36864;
inline constexpr uint16_t kDateTimeOriginal = 36867;
inline constexpr uint16_t kDateTimeDigitized = 36868;
inline constexpr uint16_t kMeteringMode = 37383;
inline constexpr uint16_t kFlash = 37385;
inline constexpr uint16_t kFocalLength = 37386;
inline constexpr uint16_t kMakerNote = 37500;
inline constexpr uint16_t kColorSpace = 40961;
inline constexpr uint16_t kPixelXDimension = 40962;
inline constexpr uint16_t kPixelYDimension = 40963;
inline constexpr uint16_t kInteropIFD = 40965;
inline constexpr uint16_t kWhiteBalance = 41987;
}  // namespace exif_tag

/// Reads a TIFF-structured EXIF block (without the "Exif\0\0" prefix) into the params: every
/// entry into EXIF_Tags, the named EXIF fields, the byte order, the JPEG thumbnail of the
/// second directory into EXIF_ThumbnailData and EXIF_Bitmap, and EXIF_HasEXIFData. The
/// params' EXIF fields are cleared first. False (with a reason) when not even the first
/// directory can be read; sub-directories that cannot be read are left out.
bool ParseExifBlock(const uint8_t* data, size_t size, TIOParams& params,
                    std::string* error = nullptr);

/// Reads the EXIF payload of a container format (a HEIF item, a WebP chunk): a TIFF
/// structure, possibly behind "Exif\0\0". When it holds a resolution, the params' DPI take
/// it; otherwise they are left alone. False when the payload cannot be read; the params then
/// carry no EXIF data.
bool ParseContainerExif(const uint8_t* data, size_t size, TIOParams& params);

/// Builds the EXIF block ("Exif\0\0" then a TIFF structure) of the params' EXIF fields: the
/// first directory with the EXIF, GPS and interoperability sub-directories, and the
/// thumbnail as a second directory when EXIF_Bitmap holds one. Reading the result back and
/// building again gives the same bytes.
std::vector<uint8_t> BuildExifBlock(const TIOParams& params);

}  // namespace quodra
