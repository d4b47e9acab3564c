#pragma once
/// The parameters record that travels with a picture between readers, processing and writers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/ie_types.h"

namespace quodra {

class TIEBitmap;
class TIEStream;

/// GIF LZW coder: writes the minimum code size byte, the data sub-blocks of the `width` x
/// `height` indices (one per byte, top row first) and the closing zero-length block; false
/// when the stream took fewer bytes than written.
using TIEGifLzwCompressFunction = bool (*)(TIEStream& stream, int32_t height, int32_t width,
                                           int32_t bitsPerPixel, const uint8_t* indices,
                                           bool interlaced);
/// GIF LZW decoder: reads from the minimum code size byte through the zero-length block into
/// `out` (`width` x `height` bytes, top row first). `*pixels` receives how many pixels the
/// data filled (fewer than width x height when they ran out). On failure the stream is put
/// back where it was, `*error` says why, and false is returned.
using TIEGifLzwDecompressFunction = bool (*)(TIEStream& stream, int32_t height, int32_t width,
                                             uint8_t* out, bool interlaced, int64_t* pixels,
                                             std::string* error);

/// One saved JPEG marker segment: code and data without the 2-byte length.
struct TIEMarker {
  uint8_t Code = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TIEMarker&, const TIEMarker&) = default;
};

struct TIEDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  friend bool operator==(const TIEDateTime&, const TIEDateTime&) = default;
};

/// EXIF directories a tag can live in.
enum TIEExifDirectory : uint8_t {
  exifIFD0 = 0,     // the first image directory (camera, dates, resolution, orientation)
  exifSubIFD = 1,   // the EXIF sub-directory (exposure and the rest of the shot)
  exifGPS = 2,      // the GPS sub-directory
  exifInterop = 3,  // the interoperability sub-directory
  exifIFD1 = 4,     // the thumbnail's directory
};

/// One EXIF directory entry kept as found: TIFF field type, value count and the value bytes
/// in the byte order of the block it came from (`EXIF_BigEndian`).
struct TIEExifEntry {
  uint8_t Directory = exifIFD0;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Value;
  friend bool operator==(const TIEExifEntry&, const TIEExifEntry&) = default;
};

/// One entry of the paper table.
struct TIEPaperSize {
  int Id;
  const char* Name;
  int Width;
  int Height;
};
inline constexpr int kPaperAuto = 12;
const TIEPaperSize* IEPaperSizes();  // 13 entries, ids 0..12
inline constexpr int kPaperSizeCount = 13;

/// A bitmap owned by the record and deep-copied with it (the EXIF thumbnail).
class TIEOwnedBitmap {
 public:
  TIEOwnedBitmap();
  ~TIEOwnedBitmap();
  TIEOwnedBitmap(const TIEOwnedBitmap& other);
  TIEOwnedBitmap& operator=(const TIEOwnedBitmap& other);
  TIEBitmap* get() const { return m_bitmap.get(); }
  TIEBitmap* operator->() const { return m_bitmap.get(); }
  explicit operator bool() const { return m_bitmap != nullptr; }
  void reset(TIEBitmap* b = nullptr);

 private:
  std::unique_ptr<TIEBitmap> m_bitmap;
};

class TIOParams {
 public:
  TIOParams();
  /// Resets every field to its default and clears all metadata; Width and Height come
  /// from `attached` when given.
  void SetDefaults(const TIEBitmap* attached = nullptr);
  /// Clears metadata selectively; 0 clears everything (see the bit list in the source).
  void ClearMetadata(uint8_t flags = 0);
  void Assign(const TIOParams& other) { *this = other; }

  // General fields.
  int32_t FileType = 0;
  std::string FileName;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t DpiX() const { return m_dpiX; }
  int32_t DpiY() const { return m_dpiY; }
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetDpi(int32_t v) {
    SetDpiX(v);
    SetDpiY(v);
  }
  int32_t ImageIndex() const { return m_imageIndex; }
  void SetImageIndex(int32_t v);
  /// Number of pages or frames the last read file holds.
  int32_t ImageCount = 0;
  std::vector<TRGB> ColorMap;
  int32_t ColorMapCount = 0;
  bool IsNativePixelFormat = false;

  // Reader hints set by the preview load.
  uint8_t GetThumbnail = 0;
  int32_t JPEG_Scale = 1;
  uint8_t JPEG_GetExifThumbnail = 0;
  uint8_t EnableAdjustOrientation = 0;

  /// Scale denominator the JPEG reader used (1, 2, 4 or 8).
  int32_t JPEG_ScaleUsed = 1;

  // JPEG.
  uint8_t JPEG_ColorSpace = 2;
  int32_t JPEG_Quality = 80;
  uint8_t JPEG_DCTMethod = 0;
  uint8_t JPEG_ChromaSampling = 1;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  std::vector<TIEMarker> JPEG_Markers;

  // PNG.
  bool PNG_Interlaced = false;
  TRGB PNG_Background{};
  uint8_t PNG_Filter = 0;
  int32_t PNG_Compression = 5;
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;

  // JPEG 2000.
  uint8_t J2000_ColorSpace = 1;
  double J2000_Rate = 0.95;
  uint8_t J2000_ProgressionOrder = 0;
  int32_t J2000_ReduceFactor = 0;

  // BMP.
  uint8_t BMP_Version = 1;
  uint8_t BMP_Compression = 0;
  bool BMP_HandleTransparency = false;

  // GIF.
  std::string GIF_Version = "GIF89a";
  int32_t GIF_ImageIndex = 0;
  int32_t GIF_ImageCount = 0;
  TRGB GIF_Background{};
  TRGB GIF_TransparentColor{};
  bool GIF_Transparent = false;
  bool GIF_Interlaced = false;
  int32_t GIF_DelayTime = 0;
  uint8_t GIF_Disposal = 2;
  int32_t GIF_XPosition = 0;
  int32_t GIF_YPosition = 0;
  std::vector<std::string> GIF_Comments;
  int32_t GIF_ScreenWidth = 0;
  int32_t GIF_ScreenHeight = 0;
  uint8_t GIF_PixelAspect = 0;
  /// 1 delivers the requested frame alone; 0 composes it with the frames before it.
  uint8_t GIF_RawFrames = 0;
  /// The LZW coders to use; nullptr means the process-wide ones (IEGifLzwCoders()).
  TIEGifLzwCompressFunction GIF_LzwCompressor = nullptr;
  TIEGifLzwDecompressFunction GIF_LzwDecompressor = nullptr;

  // TIFF.
  uint8_t TIFF_Compression = 0;
  uint8_t TIFF_Photometric = 2;
  int32_t TIFF_ImageIndex = 0;
  int32_t TIFF_ImageCount = 0;
  int32_t TIFF_NewSubfileType = 0;
  int32_t TIFF_XPosition = 0;
  int32_t TIFF_YPosition = 0;
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int32_t TIFF_PageNumber = -1;
  int32_t TIFF_PageCount = -1;
  int32_t TIFF_JpegQuality = 80;
  uint8_t TIFF_JpegColorSpace = 2;
  uint8_t TIFF_ZipCompression = 1;
  int32_t TIFF_StripCount = 0;
  uint8_t TIFF_FillOrder = 1;

  // PCX and DCX.
  uint8_t PCX_Version = 5;
  bool PCX_Compression = true;
  int32_t DCX_ImageIndex = 0;

  // Other frame-based readers.
  int32_t ICO_ImageIndex = 0;
  int32_t PSD_ImageIndex = 0;
  int32_t HEIF_ImageIndex = 0;
  int32_t WEBP_ImageIndex = 0;

  // TGA.
  bool TGA_Compressed = true;
  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  std::string TGA_ImageName;
  std::string TGA_Author;
  std::string TGA_JobName;
  TIEDateTime TGA_Date;
  TRGB TGA_KeyColor{};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // PSD.
  bool PSD_LargeDocumentFormat = false;
  bool PSD_HasMergedData = false;

  // PostScript and PDF.
  int32_t PS_PaperWidth = 595;
  int32_t PS_PaperHeight = 842;
  uint8_t PS_Compression = 1;
  std::string PS_Title = "No Title";
  int32_t PDF_PaperWidth = 595;
  int32_t PDF_PaperHeight = 842;
  int32_t PDF_Margin = 0;
  uint8_t PDF_Compression = 2;
  std::string PDF_Title, PDF_Author, PDF_Subject, PDF_Keywords, PDF_Creator, PDF_Producer;

  // Metadata (bit 2 of ClearMetadata): EXIF.
  bool EXIF_HasEXIFData = false;
  double EXIF_XResolution = 0;
  double EXIF_YResolution = 0;
  int32_t EXIF_ResolutionUnit = 0;
  /// The EXIF block as found in the file (TIFF structure, without the "Exif\0\0" prefix).
  std::vector<uint8_t> EXIF_Data;
  TIEOwnedBitmap EXIF_Bitmap;
  /// Every directory entry of the block as read, unknown tags included; the fields below
  /// override their entries when a block is built again (an empty string, 0 or -1 where it
  /// differs from the entry's value removes the entry).
  std::vector<TIEExifEntry> EXIF_Tags;
  /// Byte order of the block read ("MM"); a block built again keeps it.
  bool EXIF_BigEndian = false;
  /// The thumbnail's JPEG bytes as found; reused while `EXIF_Bitmap` still shows them.
  std::vector<uint8_t> EXIF_ThumbnailData;
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  std::string EXIF_Software;
  std::string EXIF_Artist;
  std::string EXIF_Copyright;
  /// "YYYY:MM:DD HH:MM:SS" as the camera wrote it.
  std::string EXIF_DateTime;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  /// 1 to 8; 0 = none.
  int32_t EXIF_Orientation = 0;
  int32_t EXIF_YCbCrPositioning = -1;
  /// Seconds; 0 = none.
  double EXIF_ExposureTime = 0;
  double EXIF_FNumber = 0;
  /// Millimetres; 0 = none.
  double EXIF_FocalLength = 0;
  // -1 = none.
  int32_t EXIF_ExposureProgram = -1;
  int32_t EXIF_ISOSpeedRatings = -1;
  int32_t EXIF_MeteringMode = -1;
  int32_t EXIF_Flash = -1;
  int32_t EXIF_WhiteBalance = -1;
  int32_t EXIF_ColorSpace = -1;
  int32_t EXIF_ExifImageWidth = -1;
  int32_t EXIF_ExifImageHeight = -1;
  // Bit 3: ICC profile.
  std::vector<uint8_t> ICC_Profile;
  // Bit 4: IPTC.
  std::vector<uint8_t> IPTC_Data;
  // Bit 6: XMP.
  std::string XMP_Data;
  // Bit 0: image annotations.
  std::vector<uint8_t> ImageAnnotations;
  // Bit 1: DICOM tags.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> DICOM_Tags;
  double DICOM_RescaleIntercept = 0;
  double DICOM_RescaleSlope = 1;
  // Bit 7: comments and texts.
  std::vector<std::string> Comments;

  // Paper lookups.
  static int PaperSizeByName(const std::string& name, int defaultId);
  static std::string PaperName(int id);
  void SetPSPaper(int id);
  void SetPDFPaper(int id);

 private:
  struct NoInit {};
  explicit TIOParams(NoInit) {}

  int32_t m_dpiX = 300;
  int32_t m_dpiY = 300;
  int32_t m_imageIndex = 0;
};

}  // namespace quodra
