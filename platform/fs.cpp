/*
 * POSIX file helpers. They cover existence checks through stat or lstat, the executable's folder
 * read from /proc/self/exe, and text for errno values. Files are replaced by writing a temporary
 * file in the same folder and renaming it over the target.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <cstring>
#include <vector>

namespace quodra::platform {

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts. PathExists uses lstat, so a
  // dangling link counts there.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AppDir() {
  std::vector<char> buf(4096);
  // readlink adds no terminator; the length n bounds the string, and a failure falls back to "./".
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  std::string exe(buf.data(), size_t(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

std::string ErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which need not be in buf.
  return strerror_r(err, buf, sizeof buf);
}

bool ReplaceFileContents(const std::string& path, const std::vector<uint8_t>& data, std::string* why) {
  const auto fail = [&](int err) {
    if (why) *why = "cannot rewrite " + path + ": " + ErrorText(err);
    return false;
  };
  char resolved[PATH_MAX];
  // Resolving links makes the rename replace the link's target rather than the link itself; if
  // resolving fails, the path is used as given.
  const std::string target = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail(errno);
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Keeping the temporary file in the same folder keeps the rename on one filesystem; mkostemp
  // fills in the XXXXXX.
  std::string temp = dir + "." + base + ".new-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  int err = 0;
  // The loop retries short writes and EINTR. A write of zero bytes is reported as EIO.
  for (size_t done = 0; err == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += size_t(n);
  }
  // Copies the original's permission bits and flushes to disk before the rename makes the file
  // visible.
  if (err == 0 && (::fchmod(fd, st.st_mode & 07777) != 0 || ::fsync(fd) != 0)) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and the original stays untouched.
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(err);
  }
  return true;
}

}  // namespace quodra::platform
