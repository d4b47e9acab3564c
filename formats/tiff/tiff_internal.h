#pragma once
// Tag numbers and values shared by the TIFF writer, the insertion and the reader.

#include <cstdint>

namespace quodra::tiff {

constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagDocumentName = 269;
constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagPlanarConfig = 284;
constexpr uint16_t kTagPageName = 285;
constexpr uint16_t kTagXPosition = 286;
constexpr uint16_t kTagYPosition = 287;
constexpr uint16_t kTagT4Options = 292;
constexpr uint16_t kTagT6Options = 293;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagPageNumber = 297;
constexpr uint16_t kTagPredictor = 317;
constexpr uint16_t kTagColorMap = 320;
constexpr uint16_t kTagCleanFaxData = 327;
constexpr uint16_t kTagExtraSamples = 338;
constexpr uint16_t kTagSampleFormat = 339;
constexpr uint16_t kTagJpegInterchangeFormat = 513;
constexpr uint16_t kTagJpegInterchangeFormatLength = 514;
constexpr uint16_t kTagXmp = 700;
constexpr uint16_t kTagImagingAnnotations = 32932;
constexpr uint16_t kTagIptc = 33723;
constexpr uint16_t kTagIccProfile = 34675;

// The alpha we write is straight, not premultiplied: ExtraSamples 2. Declaring it
// associated (1) would make every reader divide the colours by it.
constexpr uint16_t kExtraSamplesUnassociated = 2;

}  // namespace quodra::tiff
