// libFuzzer target for INI text: the parser, the typed reads of whatever it found, the
// Convert.ini loader (settings and picture limits) and a save of the loaded settings. No
// crash or hang on any text; loaded values stay inside their ranges, and what was saved
// loads back the same. (Texts are not compared: blanks around a value do not survive a
// save, which is the INI format's own limitation.)
// Seeds: tests/fuzz/seeds/ini_fuzz.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/settings_store.h"
#include "image/global_settings.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quodra;
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::TIniFile ini;
  ini.Parse(text);
  for (const char* section : {"CONVERT", "LANGUAGE", "LIMITS", "Messages"}) {
    for (const std::string& key : ini.Keys(section)) {
      if (!ini.HasKey(section, key)) __builtin_trap();
      (void)ini.ReadString(section, key, "");
      (void)ini.ReadInteger(section, key, -1);
      (void)ini.ReadBool(section, key, false);
    }
  }

  TConversionSettings s;
  LoadSettings(ini, s, "/app/");
  if (s.DPI < 10 || s.DPI > 500 || s.Percentage < 5 || s.Percentage > 10000 || s.Margin < 0 ||
      s.Margin > 5 || s.OutputFormat >= kOutputFormatCount || s.Color >= kColorCount ||
      s.WatermarkOpacity < 0 || s.WatermarkOpacity > 255 || s.LastWatermarkFolder.empty())
    __builtin_trap();
  TIEGlobalSettings limits;
  LoadImageLimits(ini, limits);
  if (limits.MaxImageWidth <= 0 || limits.MaxImageHeight <= 0 || limits.MaxPixelBytes <= 0) __builtin_trap();

  SaveSettings(ini, s);
  platform::TIniFile again;
  again.Parse(ini.Text());
  TConversionSettings back;
  LoadSettings(again, back, "/app/");
  auto numbers = [](const TConversionSettings& v) {
    return std::vector<int64_t>{v.OutputFormat, v.Color, v.SetDPI, v.DPI, v.KeepExif, v.Margin,
                                v.MergeOutput, v.Rotate, v.Rotation, v.Resize, v.ResizeMode,
                                v.Percentage, v.SizeMode, v.ResizeWidth, v.ResizeHeight, v.Fill,
                                v.FillColor, v.WatermarkPosition, v.WatermarkMarginX,
                                v.WatermarkMarginY, v.WatermarkOpacity, v.WatermarkScale,
                                v.PreviewMode, v.JpegQualityIndex, v.PngCompressionIndex,
                                v.TiffCompressionIndex, v.Jp2RateIndex, v.PdfCompressionIndex,
                                v.PsCompressionIndex};
  };
  if (numbers(back) != numbers(s)) __builtin_trap();
  return 0;
}
