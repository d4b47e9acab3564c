#pragma once
/// File system services the program needs.

#include <cstdint>
#include <string>
#include <vector>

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

/// Replaces what the file at `path` holds (through a symbolic link: the file it names, the
/// link staying) with `data`: written to a hidden file beside it, synced, given the old
/// permissions and renamed over it, so that a failure at any point leaves the old file as it
/// was. False with a reason naming `path` in `why`.
bool ReplaceFileContents(const std::string& path, const std::vector<uint8_t>& data, std::string* why);

}  // namespace quodra::platform
