#include "platform/app_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs.h"

namespace quodra::platform {

namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// mkdir -p: the XDG folder may not exist on a fresh account.
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

TAppFolders ResolveAppFolders(const std::string& exeDir, const std::string& xdgConfigHome,
                              const std::string& home) {
  TAppFolders f;
  const std::string exe = WithSlash(exeDir);
  const std::string share = exe + "../share/quodra/";
  // An installed copy (its data in ../share/quodra) never writes beside itself, not even
  // when run by root, who can write into /usr/bin.
  const bool installed = DirectoryExists(share);
  if (!installed && ::access(exe.c_str(), W_OK) == 0) {
    f.Config = f.Data = exe;
    return f;
  }
  // XDG base directory rule: a relative XDG_CONFIG_HOME is invalid and ignored.
  std::string base = !xdgConfigHome.empty() && xdgConfigHome[0] == '/' ? xdgConfigHome
                     : !home.empty()                                   ? WithSlash(home) + ".config"
                                                                       : std::string();
  f.Config = base.empty() ? exe : WithSlash(base) + "quodra/";
  if (!base.empty()) MakeFolders(f.Config);
  f.Data = installed ? share : exe;
  return f;
}

std::string LanguagesFolder(const std::string& exeDir) {
  const std::string beside = WithSlash(exeDir) + "Languages/";
  const std::string installed = WithSlash(exeDir) + "../share/quodra/Languages/";
  return !DirectoryExists(beside) && DirectoryExists(installed) ? installed : beside;
}

const TAppFolders& AppFolders() {
  static const TAppFolders folders = [] {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return ResolveAppFolders(AppDir(), xdg ? xdg : "", home ? home : "");
  }();
  return folders;
}

}  // namespace quodra::platform
