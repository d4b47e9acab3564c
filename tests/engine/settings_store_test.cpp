/*
 * Checks how conversion settings are read from and written to the ini file: the exact text written
 * for start values, defaults for keys that older files lack, clamping and list-index handling on
 * load, and keeping other sections, keys and comments when saving. It also covers quoting of
 * values, the LIMITS section, and the picture-limit check built on IEGlobalSettings, plus the
 * ten-entry path history and its file form. Tests that touch the process-wide IEGlobalSettings
 * save a copy first and restore it, because LoadSettings from a path applies the file's LIMITS to
 * them.
 */
#include <gtest/gtest.h>

#include "engine/path_history.h"
#include "engine/settings_store.h"
#include "image/global_settings.h"
#include "platform/ini_file.h"
#include "test_support.h"

namespace quodra {
namespace {

// The exact text SaveSettings writes for start values when the program folder is /opt/quodra/,
// which becomes SYPath. It is compared byte for byte, so any change to a start value, key name or
// key order must be made here too.
const char* kExample =
    "[LANGUAGE]\n"
    "Default=English\n"
    "[CONVERT]\n"
    "CurPath=\n"
    "SYPath=/opt/quodra/\n"
    "JPEG_Com=16\n"
    "PNG_Com=5\n"
    "Tiff_Com=1\n"
    "JP2000_Com=6\n"
    "PDF_Com=4\n"
    "PS_Com=3\n"
    "Prev=0\n"
    "Color=7\n"
    "DPI=0\n"
    "DPIvalue=72\n"
    "Type=0\n"
    "Exif=0\n"
    "PDFMargin=0\n"
    "InOne=0\n"
    "Rotate90=0\n"
    "RotateIdx=0\n"
    "Resize=0\n"
    "UseScale=1\n"
    "Scale=100\n"
    "ResizeCut=0\n"
    "Width=640\n"
    "Height=480\n"
    "Fill=0\n"
    "FillColor=0\n"
    "ShuiYinLR=0\n"
    "ShuiYinTB=0\n"
    "ShuiYinTrans=255\n"
    "ShuiYinScale=100\n"
    "ShuiYinPos=5\n"
    "KeepFolders=0\n";

TEST(SettingsStore, EmptyFileRoundTripsToTheStartValues) {
  test::TempDir dir;
  const std::string path = dir / "Convert.ini";
  TConversionSettings s;
  // The file does not exist yet, so every setting keeps its start value.
  LoadSettings(path, s, "/opt/quodra/");
  ASSERT_TRUE(SaveSettings(path, s));
  const auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kExample);
}

TEST(SettingsStore, KeepFoldersRoundTripsAndIsOffInOldFiles) {
  platform::TIniFile ini;
  ini.Parse("[CONVERT]\nType=3\n");  // written before the key existed
  TConversionSettings s;
  LoadSettings(ini, s, "/opt/");
  EXPECT_FALSE(s.KeepFolders);
  s.KeepFolders = true;
  SaveSettings(ini, s);
  // A true flag is written as "1".
  EXPECT_EQ(ini.ReadString("CONVERT", "KeepFolders", ""), "1");
  TConversionSettings back;
  LoadSettings(ini, back, "/opt/");
  EXPECT_TRUE(back.KeepFolders);
}

TEST(SettingsStore, LoadClampsAndKeepsListIndices) {
  platform::TIniFile ini;
  ini.Parse(
      "[CONVERT]\r\nScale=3\r\nDPIvalue=1000\r\nType=13\r\nColor=12\r\nUseScale=0\r\n"
      "ShuiYinLR=40\r\nShuiYinTB=600\r\nShuiYinPos=4\r\nWidth=abc\r\nSYPath=\r\nPDF_Com=77\r\n");
  TConversionSettings s;
  LoadSettings(ini, s, "/app/");
  // Scale 3 is raised to 5 and DPIvalue 1000 is lowered to 500.
  EXPECT_EQ(s.Percentage, 5);
  EXPECT_EQ(s.DPI, 500);
  // Type 13 is kept as the output format index.
  EXPECT_EQ(s.OutputFormat, 13);
  EXPECT_EQ(s.Color, -1) << "an index the list lacks leaves no selection";
  // UseScale=0 maps to ResizeMode 1, the width-and-height mode.
  EXPECT_EQ(s.ResizeMode, 1);
  EXPECT_EQ(s.WatermarkMarginX, 40);
  EXPECT_EQ(s.WatermarkMarginY, 0) << "position 4 has no Y margin";
  EXPECT_EQ(s.ResizeWidth, 640) << "unreadable value: start value";
  // An empty SYPath falls back to the program folder passed in.
  EXPECT_EQ(s.LastWatermarkFolder, "/app/");
  EXPECT_EQ(s.CompressionEntry(), "") << "PDF list has no entry 77";
  s.PdfCompressionIndex = 4;
  // The stored PDF index stays 77 even though the list has no such entry; index 4 names PDF_LZW.
  EXPECT_EQ(s.CompressionEntry(), "PDF_LZW");
}

TEST(SettingsStore, PositionOutsideTheButtonsIsSavedAsMinusOne) {
  platform::TIniFile ini;
  ini.Parse("[CONVERT]\nShuiYinPos=12\nShuiYinLR=10\n");
  TConversionSettings s;
  LoadSettings(ini, s, "/");
  // 12 is no watermark position button, so the position becomes -1.
  EXPECT_EQ(s.WatermarkPosition, -1);
  EXPECT_EQ(s.WatermarkMarginX, 10) << "no button pressed: margins stay";
  platform::TIniFile out;
  SaveSettings(out, s);
  EXPECT_EQ(out.ReadString("CONVERT", "ShuiYinPos", ""), "-1");
}

TEST(SettingsStore, SavingKeepsForeignKeysAndComments) {
  platform::TIniFile ini;
  // The section is written as [convert] and is still found under CONVERT, so section names match
  // without regard to case.
  ini.Parse("; kept\n[Other]\nx=1\n[convert]\nColor=2\nExtra=yes\n");
  TConversionSettings s;
  s.Color = 3;
  SaveSettings(ini, s);
  EXPECT_EQ(ini.ReadString("Other", "x", ""), "1");
  EXPECT_EQ(ini.ReadString("CONVERT", "Extra", ""), "yes");
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Color", 0), 3);
  // The leading comment stays at the very start of the text.
  EXPECT_EQ(ini.Text().rfind("; kept\n", 0), 0u);
}

TEST(SettingsStore, ValuesComeBackAsWritten) {
  // Folder names may end in blanks or be quoted; reading trims and unquotes once.
  for (const std::string v : {"/home/a/My Folder ", " lead", "\"quoted\"", "plain", "a \"b\" c", ""}) {
    platform::TIniFile out;
    out.WriteString("CONVERT", "DestPath", v);
    platform::TIniFile in;
    in.Parse(out.Text());
    EXPECT_EQ(in.ReadString("CONVERT", "DestPath", "?"), v) << out.Text();
  }
}

TEST(SettingsStore, LimitsSectionWithBuiltInFallbacks) {
  const TIEGlobalSettings builtIn;
  // Each case is a LIMITS section and the width, height and byte limit expected after loading it.
  const struct {
    const char* section;
    int64_t width, height, bytes;
  } cases[] = {
      {"", builtIn.MaxImageWidth, builtIn.MaxImageHeight, builtIn.MaxPixelBytes},
      {"[limits]\nMaxImageWidth=30000\nMaxImageHeight=20000\nMaxPixelMB=2048\n", 30000, 20000,
       int64_t(2048) << 20},
      {"[LIMITS]\nMaxImageWidth=0\nMaxImageHeight=-5\nMaxPixelMB=lots\n", builtIn.MaxImageWidth,
       builtIn.MaxImageHeight, builtIn.MaxPixelBytes},
      {"[LIMITS]\nMaxImageWidth=99999999999\nMaxPixelMB=2147483647\n", builtIn.MaxImageWidth,
       builtIn.MaxImageHeight, int64_t(2147483647) << 20},
  };
  for (const auto& c : cases) {
    platform::TIniFile ini;
    ini.Parse(std::string("[CONVERT]\nColor=3\n") + c.section);
    TIEGlobalSettings limits;
    // Seeded with 7 so that each fallback is shown to come from the built-in values, not from what
    // the struct held before.
    limits.MaxImageWidth = limits.MaxImageHeight = limits.MaxPixelBytes = 7;
    LoadImageLimits(ini, limits);
    EXPECT_EQ(limits.MaxImageWidth, c.width) << c.section;
    EXPECT_EQ(limits.MaxImageHeight, c.height) << c.section;
    EXPECT_EQ(limits.MaxPixelBytes, c.bytes) << c.section;
  }
}

TEST(SettingsStore, SavingKeepsTheUsersLimits) {
  test::TempDir dir;
  const std::string path = dir / "Convert.ini";
  const std::string text = std::string(kExample) + "[LIMITS]\n; for the scanner\nMaxImageWidth=30000\nMaxPixelMB=512\n";
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  const TIEGlobalSettings saved = IEGlobalSettings();
  TConversionSettings s;
  LoadSettings(path, s, "/opt/quodra/");
  EXPECT_EQ(IEGlobalSettings().MaxImageWidth, 30000) << "loading the file applies its limits";
  EXPECT_EQ(IEGlobalSettings().MaxPixelBytes, int64_t(512) << 20);
  // Restored before saving, so the byte comparison below also shows that the LIMITS section,
  // including its comment line, is carried over from the file rather than rebuilt.
  IEGlobalSettings() = saved;
  ASSERT_TRUE(SaveSettings(path, s));
  const auto bytes = test::ReadFileBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

TEST(SettingsStore, PictureLimitsCheck) {
  const TIEGlobalSettings saved = IEGlobalSettings();
  IEGlobalSettings().MaxImageWidth = 30000;
  IEGlobalSettings().MaxImageHeight = 20000;
  IEGlobalSettings().MaxPixelBytes = int64_t(100) << 20;
  const struct {
    int64_t width, height, bytesPerPixel;
    const char* reason;  // "" when the picture fits
  } cases[] = {
      {30000, 20000, 0, ""},
      {5000, 5000, 4, ""},
      {30001, 10, 3, "picture too large: 30001 x 10 pixels exceeds the limit of 30000 x 20000 pixels"},
      {10, 20001, 3, "picture too large: 10 x 20001 pixels exceeds the limit of 30000 x 20000 pixels"},
      {10000, 10000, 3, "picture too large: 10000 x 10000 pixels need 287 MB, more than the limit of 100 MB"},
      {0, 10, 3, "empty picture: 0 x 10 pixels"},
      {-1, 10, 3, "empty picture: -1 x 10 pixels"},
  };
  for (const auto& c : cases) {
    std::string reason;
    // The check must pass exactly when the case expects no reason.
    EXPECT_EQ(IECheckPictureLimits(c.width, c.height, c.bytesPerPixel, &reason), *c.reason == 0)
        << c.width << " x " << c.height;
    EXPECT_EQ(reason, c.reason);
  }
  // Sizes whose byte count does not fit in 64 bits are refused, not wrapped around.
  IEGlobalSettings().MaxImageWidth = IEGlobalSettings().MaxImageHeight = INT64_MAX;
  IEGlobalSettings().MaxPixelBytes = INT64_MAX;
  // 2^40 * 2^40 * 8 is 2^83 bytes, far beyond int64, and must be refused. The reason pointer may
  // be null.
  EXPECT_FALSE(IECheckPictureLimits(int64_t(1) << 40, int64_t(1) << 40, 8, nullptr));
  IEGlobalSettings() = saved;
}

TEST(PathHistory, RememberOrdersAndTrims) {
  TPathHistory h;
  for (int i = 0; i < 11; ++i) h.Remember("/out/" + std::to_string(i));
  // Eleven paths keep ten entries, newest first, so /out/0 is dropped.
  ASSERT_EQ(h.Entries().size(), 10u);
  EXPECT_EQ(h.Entries().front(), "/out/10");
  EXPECT_EQ(h.Entries().back(), "/out/1");
  EXPECT_EQ(h.Remember("/out/10"), "/out/10") << "first entry: nothing changes";
  EXPECT_EQ(h.Entries().size(), 10u);
  // Remembering a listed path moves it to the front without adding an entry.
  h.Remember("/out/5");
  EXPECT_EQ(h.Entries()[0], "/out/5");
  EXPECT_EQ(h.Entries()[1], "/out/10");
  EXPECT_EQ(h.Entries().size(), 10u);
  // The comparison is case-sensitive, so /OUT/5 is a new entry.
  h.Remember("/OUT/5");
  EXPECT_EQ(h.Entries()[0], "/OUT/5") << "another spelling is another folder";
  EXPECT_EQ(h.Entries()[1], "/out/5");
}

TEST(PathHistory, FileRoundTrip) {
  test::TempDir dir;
  TPathHistory h;
  // A missing history file loads nothing and returns an empty string.
  EXPECT_EQ(h.Load(dir / "missing.his"), "");
  test::WriteFileBytes(dir / "DPath.his", {'/', 'a', '\r', '\n', '/', 'b', '\n'});
  // Lines may end in CRLF or LF. Load returns the first entry.
  EXPECT_EQ(h.Load(dir / "DPath.his"), "/a");
  EXPECT_EQ(h.Entries(), (std::vector<std::string>{"/a", "/b"}));
  ASSERT_TRUE(h.Save(dir / "out.his"));
  TPathHistory again;
  again.Load(dir / "out.his");
  EXPECT_EQ(again.Entries(), h.Entries());
}

}  // namespace
}  // namespace quodra
