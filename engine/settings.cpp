/*
 * Holds the fixed captions of the output format and colour lists and builds each format's quality
 * or compression list. A settings record keeps one remembered list index per format family, and
 * RememberedIndex picks it by format index. CompressionEntry and SelectCompression translate
 * between that index and the entry text through CompressionEntries, so both switches must agree on
 * the format indexes 2, 3, 5, 9, 10, 13 and 14.
 */
#include "engine/settings.h"

#include "i18n/messages.h"

namespace quodra {

namespace {

const std::string kCaptions[kOutputFormatCount] = {
    "原始格式",      "BMP (*.bmp)", "JPEG (*.jpg)", "PNG (*.png)",   "GIF (*.gif)",
    "TIFF (*.tif)",  "PCX (*.pcx)", "TGA (*.tga)",  "PSD (*.psd)",   "JP2 (*.jp2)",
    "J2K (*.j2k)",   "DCX (*.dcx)", "WBMP (*.wbmp)", "PDF (*.pdf)",  "PS (*.ps)",
};

const TColorChoice kColors[kColorCount] = {
    {"黑白", "Black & White", 1, 1}, {"灰度渐变", "Gray scale", 8, 1},
    {"16色", "16 Color", 4, 1},     {"32色", "32 Color", 5, 1},
    {"64色", "64 Color", 6, 1},     {"128色", "128 Color", 7, 1},
    {"256色", "256 Color", 8, 1},   {"24位真彩", "True color", 8, 3},
};

}  // namespace

const std::string& OutputFormatCaption(int index) {
  static const std::string empty;
  return index >= 0 && index < kOutputFormatCount ? kCaptions[index] : empty;
}

int OutputFormatIndexByCaption(const std::string& caption) {
  for (int i = 0; i < kOutputFormatCount; ++i)
    if (kCaptions[i] == caption) return i;
  // The localized original-format caption also maps to index 0, besides the built-in one.
  return caption == Messages().Text(TMsgKey::MS_Original) ? 0 : -1;
}

// Out-of-range indexes clamp: -1 gives black and white, 9 gives true colour.
const TColorChoice& ColorChoice(int index) { return kColors[ClampToBox(index, 0, kColorCount - 1)]; }

std::vector<std::string> CompressionEntries(int outputFormatIndex) {
  std::vector<std::string> e;
  switch (outputFormatIndex) {
    case 2:  // JPEG: 10, 15, ... 100
      // Index 16, the default JpegQualityIndex, is 5 x 17 + 5 = 90.
      for (int i = 1; i <= 19; ++i) e.push_back(std::to_string(5 * i + 5));
      break;
    case 3:  // PNG
      for (int i = 0; i <= 9; ++i) e.push_back(std::to_string(i));
      break;
    case 5:
      e = {"TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)", "TIFF_G3FAX2D(B/W)",
           "TIFF_G4FAX(B/W)",   "TIFF_LZW",          "TIFF_JPEG",         "TIFF_PACKBITS",
           "TIFF_ZIP",          "TIFF_DEFLATE"};
      break;
    case 9:
    case 10:
      // Nineteen rates, 1..9 then 10..100; the default Jp2RateIndex of 6 picks "7".
      for (int i = 1; i <= 9; ++i) e.push_back(std::to_string(i));
      for (int i = 10; i <= 100; i += 10) e.push_back(std::to_string(i));
      break;
    case 13:
      e = {"PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)", "PDF_G4FAX(B/W)", "PDF_LZW", "PDF_JPEG"};
      break;
    case 14:
      e = {"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)", "PS_JPEG"};
      break;
    default:
      break;
  }
  return e;
}

int* TConversionSettings::RememberedIndex() {
  switch (OutputFormat) {
    case 2: return &JpegQualityIndex;
    case 3: return &PngCompressionIndex;
    case 5: return &TiffCompressionIndex;
    case 9:
    case 10: return &Jp2RateIndex;
    case 13: return &PdfCompressionIndex;
    case 14: return &PsCompressionIndex;
    default: return nullptr;
  }
}

std::string TConversionSettings::CompressionEntry() const {
  const int* index = RememberedIndex();
  if (!index) return "";
  const std::vector<std::string> entries = CompressionEntries(OutputFormat);
  // An index outside the list gives "", which ApplyWriterSettings treats like any unmatched entry.
  return *index >= 0 && size_t(*index) < entries.size() ? entries[size_t(*index)] : "";
}

bool TConversionSettings::SelectCompression(const std::string& entryText) {
  int* index = RememberedIndex();
  if (!index) return false;
  const std::vector<std::string> entries = CompressionEntries(OutputFormat);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The first exact, case-sensitive match wins; with no match the remembered index is left as it
    // was.
    if (entries[i] == entryText) {
      *index = int(i);
      return true;
    }
  }
  return false;
}

}  // namespace quodra
