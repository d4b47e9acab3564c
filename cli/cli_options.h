#pragma once
// Command-line parsing of quodra-cli: arguments to settings and source rows.

#include <memory>
#include <string>
#include <vector>

#include "image/tiebitmap.h"

#include "engine/conversion_run.h"
#include "engine/settings.h"

namespace quodra::cli {

struct Options {
  TConversionSettings Settings;
  std::vector<TSourceFileInfo> Rows;
  /// The watermark picture of --watermark (empty when none).
  std::shared_ptr<TIEBitmap> Watermark;
  /// Sources read and processed at once (0: one per core).
  int Jobs = 0;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

/// Parses `args` (without the program name). On a usage error returns false with `error`.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& error);

/// The --help text.
std::string UsageText();

/// Output format index of a -f value ("bmp", "original", ...), -1 when unknown.
int FormatIndexByName(const std::string& name);

}  // namespace quodra::cli
