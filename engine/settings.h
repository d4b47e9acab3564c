#pragma once
/// Every choice that shapes a conversion, as one record.

#include <string>
#include <vector>

#include "image/ie_types.h"

namespace quodra {

/// Output format list: index 0 is "original format", 1..14 the fixed formats.
inline constexpr int kOutputFormatCount = 15;
/// Caption of an output format item ("BMP (*.bmp)"); index 0 gives the built-in original caption.
const std::string& OutputFormatCaption(int index);
/// Index of a caption in the output format list, -1 when unknown.
int OutputFormatIndexByCaption(const std::string& caption);

/// Colour list: 0 black and white, 1 grey, 2..6 16..256 colours, 7 24-bit.
inline constexpr int kColorCount = 8;
struct TColorChoice {
  const char* Caption;
  const char* EnglishCaption;
  int BitsPerSample;
  int SamplesPerPixel;
};
const TColorChoice& ColorChoice(int index);

/// Quality or compression entries of the list shown for an output format index (empty when
/// the format has none).
std::vector<std::string> CompressionEntries(int outputFormatIndex);

struct TConversionSettings {
  int OutputFormat = 0;       // ComboBoxType; -1 none selected
  int Color = 7;              // ComboBoxColor; -1 none selected
  bool SetDPI = false;        // CheckBoxDPI
  int DPI = 72;               // SpinEditDPI, 10..500
  bool KeepExif = false;      // CheckBoxExif
  std::string Paper = "A4";   // ComboBoxPaper
  int Margin = 0;             // SpinEditMargin, 0..5 cm
  bool MergeOutput = false;   // CheckBoxInOne
  bool Rotate = false;        // CheckBoxRotate
  int Rotation = 0;           // ComboBoxRote 0..4
  bool Resize = false;        // CheckBoxResize
  int ResizeMode = 0;         // RadioGroupResize: 0 percentage, 1 given size
  int Percentage = 100;       // RzSpinEditScale 5..10000
  int SizeMode = 0;           // RadioGroupSize: 0 stretch, 1 stretch and crop, 2 fit
  int ResizeWidth = 640;      // SpinEditWidth 5..10000
  int ResizeHeight = 480;     // SpinEditHeight 5..10000
  bool Fill = false;          // CheckBoxFill
  TColor FillColor = 0;       // PanelColor
  int Brightness = 2;         // RadioGroupBright: 0 increase, 1 decrease, 2 no change
  int BrightnessValue = 0;    // 0..100
  int Contrast = 2;           // RadioGroupContrast
  int ContrastValue = 0;      // 0..100
  bool Watermark = false;     // CheckBoxShuiYin
  int WatermarkPosition = 5;  // BtnPos1..9
  int WatermarkMarginX = 0;   // RzSpinEditLR 0..500
  int WatermarkMarginY = 0;   // RzSpinEditTB 0..500
  int WatermarkOpacity = 255; // RzSpinEditTrans 0..255
  int WatermarkScale = 100;   // RzSpinEditWMScale 10..1000
  int PreviewMode = 0;        // ComboBoxView
  bool KeepFolders = false;   // CheckBoxKeepFolders: rows from added folders keep their tree
  std::string Destination;    // ComboBoxPath

  // The list entry each format family remembers (ComboBoxCom follows the output format).
  int JpegQualityIndex = 16;
  int PngCompressionIndex = 5;
  int TiffCompressionIndex = 1;
  int Jp2RateIndex = 6;
  int PdfCompressionIndex = 4;
  int PsCompressionIndex = 3;
  // Values typed where the lists are too coarse (quodra-cli): above 0 they replace the list
  // entry of their format. The window never sets them and Convert.ini does not keep them.
  int ExactJpegQuality = 0;  // 1..100
  int ExactJp2Rate = 0;      // 1..100, percent of the uncompressed size
  std::string LastSourceFolder;     // CurPath
  std::string LastWatermarkFolder;  // SYPath
  std::string Language = "English";

  bool OriginalFormat() const { return OutputFormat == 0; }
  /// The remembered list index of the current output format (nullptr: the format has no list).
  int* RememberedIndex();
  const int* RememberedIndex() const { return const_cast<TConversionSettings*>(this)->RememberedIndex(); }
  /// Text of the selected quality or compression entry; "" when the format has no list or
  /// the remembered index is not in it.
  std::string CompressionEntry() const;
  /// Selects the entry with this text in the current format's list; false when absent.
  bool SelectCompression(const std::string& entryText);
};

/// Keeps a value inside a box's range: a value outside becomes the nearer bound.
constexpr int ClampToBox(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace quodra
