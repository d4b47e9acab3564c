#pragma once
/// Where the program keeps its files. A copy whose own folder is writable (a portable copy,
/// the build tree) keeps everything beside the executable; an installed copy (one with
/// ../share/quodra beside its folder) or one in a read-only folder keeps what it writes in
/// the user's configuration folder, and an installed copy reads its data from ../share/quodra.

#include <string>

namespace quodra::platform {

struct TAppFolders {
  /// Convert.ini, DPath.his, Wpng.w and Wobj.w; ends in "/".
  std::string Config;
  /// Read-only data: Languages/ and the manual; ends in "/".
  std::string Data;
};

/// Works the folders out for an executable in `exeDir` (ending in "/"). `xdgConfigHome` and
/// `home` are the environment's values ("" when unset). The configuration folder is created
/// when it has to be the user's.
TAppFolders ResolveAppFolders(const std::string& exeDir, const std::string& xdgConfigHome,
                              const std::string& home);
/// The languages folder: "Languages/" beside the executable in `exeDir` (a portable copy, the
/// build tree), else the installed one in ../share/quodra; ends in "/".
std::string LanguagesFolder(const std::string& exeDir);

/// The same for the running program and its environment.
const TAppFolders& AppFolders();

}  // namespace quodra::platform
