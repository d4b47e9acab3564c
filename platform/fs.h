#pragma once
/// File system services the program needs.

#include <string>

namespace quodra::platform {

/// A regular file (or a link to one) exists at `path`.
bool FileExists(const std::string& path);
/// Anything (file, folder, link) exists at `path`.
bool PathExists(const std::string& path);
bool DirectoryExists(const std::string& path);
/// Folder of the running executable, with a trailing "/".
std::string AppDir();
/// Text of errno `err` in a few words ("No space left on device").
std::string ErrorText(int err);

}  // namespace quodra::platform
