/*
 * Keeps the conversion settings in an INI document between starts of the program, reading the
 * language and the CONVERT keys, and writing the same keys back. LoadSettings fills each field
 * from its key, falling back to a default-constructed TConversionSettings, with list indices
 * checked by ListIndex and bounded numbers by Box. The path overload also sets the global image
 * limits from LIMITS. SaveSettings writes the fields in a fixed order, and its path overload loads
 * the file first so that unwritten keys survive.
 */
#include "engine/settings_store.h"

#include "image/global_settings.h"
#include "platform/ini_file.h"

namespace quodra {

namespace {

constexpr const char* kConvert = "CONVERT";
constexpr const char* kLimits = "LIMITS";

// Any value outside 0..count-1 gives -1, so with count 3 a stored 3 or -2 both load as no
// selection.
int ListIndex(const platform::TIniFile& ini, const char* key, int start, int count) {
  const int v = ini.ReadInteger(kConvert, key, start);
  return v >= 0 && v < count ? v : -1;
}

// A missing key gives `start`; the value read and the bounds lo..hi go to ClampToBox.
int Box(const platform::TIniFile& ini, const char* key, int start, int lo, int hi) {
  return ClampToBox(ini.ReadInteger(kConvert, key, start), lo, hi);
}

}  // namespace

// Within 1..9 these are the positions where p % 3 != 2; 2, 5 and 8 disable the X margin.
bool WatermarkXMarginEnabled(int p) { return p == 1 || p == 3 || p == 4 || p == 6 || p == 7 || p == 9; }
// Within 1..9 these are the positions outside 4..6; 5 disables both margins.
bool WatermarkYMarginEnabled(int p) { return p == 1 || p == 2 || p == 3 || p == 7 || p == 8 || p == 9; }

// Outside 1..9 only the position changes, to -1, and the margins keep their values; 5 zeroes both
// margins, 2 only the X margin.
void SelectWatermarkPosition(TConversionSettings& s, int position) {
  if (position < 1 || position > 9) {
    s.WatermarkPosition = -1;
    return;
  }
  s.WatermarkPosition = position;
  if (!WatermarkXMarginEnabled(position)) s.WatermarkMarginX = 0;
  if (!WatermarkYMarginEnabled(position)) s.WatermarkMarginY = 0;
}

void LoadSettings(const platform::TIniFile& ini, TConversionSettings& s, const std::string& appDir) {
  const TConversionSettings start;
  s.Language = ini.ReadString("LANGUAGE", "Default", start.Language);
  s.LastSourceFolder = ini.ReadString(kConvert, "CurPath", "");
  s.LastWatermarkFolder = ini.ReadString(kConvert, "SYPath", "");
  if (s.LastWatermarkFolder.empty()) s.LastWatermarkFolder = appDir;
  // The remembered indices are taken as they are: a list that lacks one shows no selection.
  s.JpegQualityIndex = ini.ReadInteger(kConvert, "JPEG_Com", start.JpegQualityIndex);
  s.PngCompressionIndex = ini.ReadInteger(kConvert, "PNG_Com", start.PngCompressionIndex);
  s.TiffCompressionIndex = ini.ReadInteger(kConvert, "Tiff_Com", start.TiffCompressionIndex);
  s.Jp2RateIndex = ini.ReadInteger(kConvert, "JP2000_Com", start.Jp2RateIndex);
  s.PdfCompressionIndex = ini.ReadInteger(kConvert, "PDF_Com", start.PdfCompressionIndex);
  s.PsCompressionIndex = ini.ReadInteger(kConvert, "PS_Com", start.PsCompressionIndex);
  s.PreviewMode = ListIndex(ini, "Prev", start.PreviewMode, 3);
  s.Color = ListIndex(ini, "Color", start.Color, kColorCount);
  s.SetDPI = ini.ReadBool(kConvert, "DPI", start.SetDPI);
  s.DPI = Box(ini, "DPIvalue", start.DPI, 10, 500);
  s.OutputFormat = ListIndex(ini, "Type", start.OutputFormat, kOutputFormatCount);
  s.KeepExif = ini.ReadBool(kConvert, "Exif", start.KeepExif);
  s.Margin = Box(ini, "PDFMargin", start.Margin, 0, 5);
  s.MergeOutput = ini.ReadBool(kConvert, "InOne", start.MergeOutput);
  s.Rotate = ini.ReadBool(kConvert, "Rotate90", start.Rotate);
  s.Rotation = ListIndex(ini, "RotateIdx", start.Rotation, 5);
  s.Resize = ini.ReadBool(kConvert, "Resize", start.Resize);
  // UseScale defaults to true, so a file without it gives ResizeMode 0; SaveSettings writes the
  // inverse test.
  s.ResizeMode = ini.ReadBool(kConvert, "UseScale", true) ? 0 : 1;
  s.Percentage = Box(ini, "Scale", start.Percentage, 5, 10000);
  s.SizeMode = ListIndex(ini, "ResizeCut", start.SizeMode, 3);
  s.ResizeWidth = Box(ini, "Width", start.ResizeWidth, 5, 10000);
  s.ResizeHeight = Box(ini, "Height", start.ResizeHeight, 5, 10000);
  s.Fill = ini.ReadBool(kConvert, "Fill", start.Fill);
  // Only the low 24 bits are kept, so a stored -1 loads as 0xFFFFFF.
  s.FillColor = TColor(ini.ReadInteger(kConvert, "FillColor", int(start.FillColor))) & 0xFFFFFFu;
  s.WatermarkMarginX = Box(ini, "ShuiYinLR", start.WatermarkMarginX, 0, 500);
  s.WatermarkMarginY = Box(ini, "ShuiYinTB", start.WatermarkMarginY, 0, 500);
  s.WatermarkOpacity = Box(ini, "ShuiYinTrans", start.WatermarkOpacity, 0, 255);
  s.WatermarkScale = Box(ini, "ShuiYinScale", start.WatermarkScale, 10, 1000);
  // Must follow the margin reads: this zeroes the margins the position does not use, and reading
  // them afterwards would restore the stored values.
  SelectWatermarkPosition(s, ini.ReadInteger(kConvert, "ShuiYinPos", start.WatermarkPosition));
  s.KeepFolders = ini.ReadBool(kConvert, "KeepFolders", start.KeepFolders);
  // Not saved: every start begins without watermark, brightness or contrast change, on A4.
  s.Watermark = start.Watermark;
  s.Brightness = start.Brightness;
  s.BrightnessValue = start.BrightnessValue;
  s.Contrast = start.Contrast;
  s.ContrastValue = start.ContrastValue;
  s.Paper = start.Paper;
}

void LoadSettings(const std::string& path, TConversionSettings& s, const std::string& appDir) {
  platform::TIniFile ini;
  ini.Load(path);
  LoadSettings(ini, s, appDir);
  // The limits go into the object IEGlobalSettings() returns, not into `s`.
  LoadImageLimits(ini, IEGlobalSettings());
}

void LoadImageLimits(const platform::TIniFile& ini, TIEGlobalSettings& limits) {
  const TIEGlobalSettings builtIn;
  // A missing key reads as 0, so missing, zero and negative values all give the fallback.
  auto positive = [&ini](const char* key, int64_t fallback) {
    const int v = ini.ReadInteger(kLimits, key, 0);
    return v > 0 ? int64_t(v) : fallback;
  };
  limits.MaxImageWidth = positive("MaxImageWidth", builtIn.MaxImageWidth);
  limits.MaxImageHeight = positive("MaxImageHeight", builtIn.MaxImageHeight);
  // Fallback 0 means only a positive megabyte count is shifted; 512 becomes 512 << 20 = 536870912
  // bytes, in int64_t so any int fits.
  const int64_t mb = positive("MaxPixelMB", 0);
  limits.MaxPixelBytes = mb > 0 ? mb << 20 : builtIn.MaxPixelBytes;
}

// Writes every key LoadSettings reads except LIMITS; the watermark, brightness, contrast and paper
// fields are never stored.
void SaveSettings(platform::TIniFile& ini, const TConversionSettings& s) {
  ini.WriteString("LANGUAGE", "Default", s.Language);
  ini.WriteString(kConvert, "CurPath", s.LastSourceFolder);
  ini.WriteString(kConvert, "SYPath", s.LastWatermarkFolder);
  ini.WriteInteger(kConvert, "JPEG_Com", s.JpegQualityIndex);
  ini.WriteInteger(kConvert, "PNG_Com", s.PngCompressionIndex);
  ini.WriteInteger(kConvert, "Tiff_Com", s.TiffCompressionIndex);
  ini.WriteInteger(kConvert, "JP2000_Com", s.Jp2RateIndex);
  ini.WriteInteger(kConvert, "PDF_Com", s.PdfCompressionIndex);
  ini.WriteInteger(kConvert, "PS_Com", s.PsCompressionIndex);
  ini.WriteInteger(kConvert, "Prev", s.PreviewMode);
  ini.WriteInteger(kConvert, "Color", s.Color);
  ini.WriteBool(kConvert, "DPI", s.SetDPI);
  ini.WriteInteger(kConvert, "DPIvalue", s.DPI);
  ini.WriteInteger(kConvert, "Type", s.OutputFormat);
  ini.WriteBool(kConvert, "Exif", s.KeepExif);
  ini.WriteInteger(kConvert, "PDFMargin", s.Margin);
  ini.WriteBool(kConvert, "InOne", s.MergeOutput);
  ini.WriteBool(kConvert, "Rotate90", s.Rotate);
  ini.WriteInteger(kConvert, "RotateIdx", s.Rotation);
  ini.WriteBool(kConvert, "Resize", s.Resize);
  ini.WriteBool(kConvert, "UseScale", s.ResizeMode == 0);
  ini.WriteInteger(kConvert, "Scale", s.Percentage);
  ini.WriteInteger(kConvert, "ResizeCut", s.SizeMode);
  ini.WriteInteger(kConvert, "Width", s.ResizeWidth);
  ini.WriteInteger(kConvert, "Height", s.ResizeHeight);
  ini.WriteBool(kConvert, "Fill", s.Fill);
  ini.WriteInteger(kConvert, "FillColor", int(s.FillColor));
  ini.WriteInteger(kConvert, "ShuiYinLR", s.WatermarkMarginX);
  ini.WriteInteger(kConvert, "ShuiYinTB", s.WatermarkMarginY);
  ini.WriteInteger(kConvert, "ShuiYinTrans", s.WatermarkOpacity);
  ini.WriteInteger(kConvert, "ShuiYinScale", s.WatermarkScale);
  // Positions outside 1..9 are written as -1, which LoadSettings turns back into no selection.
  ini.WriteInteger(kConvert, "ShuiYinPos", s.WatermarkPosition >= 1 && s.WatermarkPosition <= 9 ? s.WatermarkPosition : -1);
  ini.WriteBool(kConvert, "KeepFolders", s.KeepFolders);
}

bool SaveSettings(const std::string& path, const TConversionSettings& s) {
  platform::TIniFile ini;
  // Loading first keeps sections and keys this code does not write, such as LIMITS; the result is
  // what Save reports.
  ini.Load(path);
  SaveSettings(ini, s);
  return ini.Save(path);
}

}  // namespace quodra
