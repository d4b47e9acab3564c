#pragma once
/// Convert.ini: the settings that persist from one start of the program to the next.

#include <string>

#include "engine/settings.h"

namespace quodra {

struct TIEGlobalSettings;

namespace platform {
class TIniFile;
}

/// Reads the settings from an INI document; missing or unreadable values give the start
/// values, values outside a box's range are moved to the nearer bound, list indices that a
/// list does not have leave it without a selection (-1). `appDir` replaces an empty SYPath.
void LoadSettings(const platform::TIniFile& ini, TConversionSettings& settings, const std::string& appDir);
/// Reads `path` (a missing file gives the start values), and applies its picture limits
/// (LoadImageLimits) to IEGlobalSettings().
void LoadSettings(const std::string& path, TConversionSettings& settings, const std::string& appDir);

/// The optional section [LIMITS] of Convert.ini: MaxImageWidth and MaxImageHeight in pixels,
/// MaxPixelMB in megabytes (2^20 bytes). A missing, unreadable or non-positive value gives
/// the built-in limit. Saving the settings leaves the section as the user wrote it.
void LoadImageLimits(const platform::TIniFile& ini, TIEGlobalSettings& limits);

/// Writes the settings into the INI document in the fixed key order.
void SaveSettings(platform::TIniFile& ini, const TConversionSettings& settings);
bool SaveSettings(const std::string& path, const TConversionSettings& settings);

/// Presses a watermark position button: margins that the position does not use become 0;
/// a value outside 1..9 presses none (-1).
void SelectWatermarkPosition(TConversionSettings& settings, int position);
/// Whether the X (left/right) and Y (top/bottom) margins apply at a position.
bool WatermarkXMarginEnabled(int position);
bool WatermarkYMarginEnabled(int position);

}  // namespace quodra
