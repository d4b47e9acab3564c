/*
 * Supplies the paper-size table and the working parts of the TIOParams record: a full reset to
 * defaults, selective clearing of metadata, setters that keep mirrored fields in step, and paper
 * lookups. SetDefaults rebuilds the record from a blank instance, then applies the global settings
 * and calls ClearMetadata(0). As a result, the EXIF resolution ends up matching the new DPI.
 * TIEOwnedBitmap gives the record copy semantics for its EXIF thumbnail, copying into a fresh
 * TIEBitmap instead of sharing the pointer.
 */
#include "image/tioparams.h"

#include <strings.h>

#include <ctime>

#include "image/global_settings.h"
#include "image/tiebitmap.h"

namespace quodra {

namespace {

// Each Id equals its index, which PaperName, SetPSPaper and SetPDFPaper rely on when they index by
// id; the "Auto" entry has zero size.
constexpr TIEPaperSize kPapers[kPaperSizeCount] = {
    {0, "A0", 2380, 3368},        {1, "A1", 1684, 2380},         {2, "A2", 1190, 1684},
    {3, "A3", 842, 1190},         {4, "A4", 595, 842},           {5, "A5", 421, 595},
    {6, "A6", 297, 421},          {7, "B5", 501, 709},           {8, "US Letter", 612, 792},
    {9, "US Legal", 612, 1008},   {10, "US Ledger", 1224, 792},  {11, "US Tabloid", 792, 1224},
    {12, "Auto", 0, 0},
};

TIEDateTime Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Converts the 1900-based tm_year and 0-based tm_mon; the time fields are left at zero, so only
  // the date is kept.
  return TIEDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0};
}

}  // namespace

const TIEPaperSize* IEPaperSizes() { return kPapers; }

TIEOwnedBitmap::TIEOwnedBitmap() = default;
TIEOwnedBitmap::~TIEOwnedBitmap() = default;
TIEOwnedBitmap::TIEOwnedBitmap(const TIEOwnedBitmap& other) { *this = other; }
// A self-assignment would otherwise build a copy of itself. A null source leaves this one null.
TIEOwnedBitmap& TIEOwnedBitmap::operator=(const TIEOwnedBitmap& other) {
  if (this == &other) return *this;
  if (!other.m_bitmap) {
    m_bitmap.reset();
  } else {
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(*other.m_bitmap);
    m_bitmap = std::move(copy);
  }
  return *this;
}
void TIEOwnedBitmap::reset(TIEBitmap* b) { m_bitmap.reset(b); }

TIOParams::TIOParams() { SetDefaults(); }

void TIOParams::SetDefaults(const TIEBitmap* attached) {
  *this = TIOParams(TIOParams::NoInit{});
  const TIEGlobalSettings& g = IEGlobalSettings();
  // SetDpi also writes EXIF_XResolution and EXIF_YResolution.
  SetDpi(g.DefaultDPI);
  JPEG_Quality = g.DefaultJPEGQuality;
  TIFF_JpegQuality = g.DefaultJPEGQuality;
  JPEG_DCTMethod = uint8_t(g.DefaultJPEGDCTMethod);
  TGA_Date = Today();
  if (attached) {
    Width = attached->Width();
    Height = attached->Height();
  }
  ClearMetadata(0);
}

void TIOParams::ClearMetadata(uint8_t flags) {
  // bit(b) is true when flags is 0 or bit b is set; for example, flags 4 clears only the EXIF
  // fields.
  const auto bit = [flags](int b) { return flags == 0 || (flags & (1u << b)); };
  if (bit(0)) ImageAnnotations.clear();
  if (bit(1)) {
    DICOM_Tags.clear();
    DICOM_RescaleIntercept = 0;
    DICOM_RescaleSlope = 1;
  }
  if (bit(2)) {
    EXIF_HasEXIFData = false;
    EXIF_Data.clear();
    EXIF_Bitmap.reset();
    EXIF_ResolutionUnit = 0;
    EXIF_Tags.clear();
    EXIF_BigEndian = false;
    EXIF_ThumbnailData.clear();
    EXIF_ImageDescription.clear();
    EXIF_Make.clear();
    EXIF_Model.clear();
    EXIF_Software.clear();
    EXIF_Artist.clear();
    EXIF_Copyright.clear();
    EXIF_DateTime.clear();
    EXIF_DateTimeOriginal.clear();
    EXIF_DateTimeDigitized.clear();
    EXIF_Orientation = 0;
    EXIF_YCbCrPositioning = -1;
    EXIF_ExposureTime = 0;
    EXIF_FNumber = 0;
    EXIF_FocalLength = 0;
    EXIF_ExposureProgram = -1;
    EXIF_ISOSpeedRatings = -1;
    EXIF_MeteringMode = -1;
    EXIF_Flash = -1;
    EXIF_WhiteBalance = -1;
    EXIF_ColorSpace = -1;
    EXIF_ExifImageWidth = -1;
    EXIF_ExifImageHeight = -1;
    // The resolution fields mirror DpiX/DpiY and stay in step with them.
    EXIF_XResolution = m_dpiX;
    EXIF_YResolution = m_dpiY;
  }
  // All markers go when flags is 0 or both 8 and 32 are set. With 32 alone, only markers with code
  // 0xE2 are dropped, and with 8 alone, the markers are kept.
  if (flags == 0 || ((flags & 8) && (flags & 32))) {
    JPEG_Markers.clear();
  } else if (flags & 32) {
    std::erase_if(JPEG_Markers, [](const TIEMarker& m) { return m.Code == 0xE2; });
  }
  if (bit(3)) ICC_Profile.clear();
  if (bit(4)) IPTC_Data.clear();
  if (bit(6)) XMP_Data.clear();
  if (bit(7)) {
    Comments.clear();
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
  }
}

void TIOParams::SetDpiX(int32_t v) {
  m_dpiX = v;
  EXIF_XResolution = v;
}

void TIOParams::SetDpiY(int32_t v) {
  m_dpiY = v;
  EXIF_YResolution = v;
}

// One index is written to every per-format index field, so each reader sees the same frame
// request.
void TIOParams::SetImageIndex(int32_t v) {
  m_imageIndex = v;
  TIFF_ImageIndex = v;
  GIF_ImageIndex = v;
  DCX_ImageIndex = v;
  ICO_ImageIndex = v;
  PSD_ImageIndex = v;
  HEIF_ImageIndex = v;
  WEBP_ImageIndex = v;
}

// The comparison ignores case and the first match wins; for example, "a4" gives 4, and an unknown
// name gives defaultId.
int TIOParams::PaperSizeByName(const std::string& name, int defaultId) {
  for (const auto& p : kPapers)
    if (strcasecmp(p.Name, name.c_str()) == 0) return p.Id;
  return defaultId;
}

// An out-of-range id gives an empty string.
std::string TIOParams::PaperName(int id) {
  return id >= 0 && id < kPaperSizeCount ? kPapers[id].Name : "";
}

void TIOParams::SetPSPaper(int id) {
  // Out-of-range ids and the Auto entry leave the current paper unchanged.
  if (id < 0 || id >= kPaperSizeCount || id == kPaperAuto) return;
  PS_PaperWidth = kPapers[id].Width;
  PS_PaperHeight = kPapers[id].Height;
}

void TIOParams::SetPDFPaper(int id) {
  if (id < 0 || id >= kPaperSizeCount) return;
  // Entries with zero size, such as Auto, are skipped by their size rather than by their id.
  if (kPapers[id].Width == 0 || kPapers[id].Height == 0) return;
  PDF_PaperWidth = kPapers[id].Width;
  PDF_PaperHeight = kPapers[id].Height;
}

}  // namespace quodra
