/*
 * Writes an output under a temporary identity in its destination folder and gives it the final
 * name only in Commit. Create opens an anonymous O_TMPFILE file; where the file system refuses
 * one, it makes a hidden named file whose path is kept in m_tempPath. Callers write through
 * Stream. Commit flushes, then LinkTo tries the final name, and while that name exists it asks
 * nextName for others. Discard, which the destructor also runs, drops the stream and unlinks a
 * named temporary; failures leave their text in m_error.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace quodra::platform {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // A path without a slash is in the current folder; "/x" gives "/" rather than an empty folder.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t FileMode() {
  // What open(..., 0666) would give: the umask is only readable by setting it.
  static const mode_t mode = [] {
    // The umask is restored at once; the static computes the mode once per process.
    const mode_t old = ::umask(022);
    ::umask(old);
    return mode_t(0666 & ~old);
  }();
  return mode;
}

}  // namespace

TOutputFile::~TOutputFile() { Discard(); }

bool TOutputFile::Create(const std::string& finalPath) {
  Discard();
  m_error.clear();
  const std::string folder = FolderOf(finalPath);
  // An O_TMPFILE file has no name and disappears if it is never linked.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, FileMode());
  if (fd < 0) {
    // Some file systems (vfat, exfat, network mounts) have no anonymous files.
    std::string pattern = folder + "/.quodra-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      m_error = "cannot create a file in " + folder + ": " + ErrorText(errno);
      return false;
    }
    ::fchmod(fd, FileMode());
    m_tempPath = pattern;
  }
  m_stream = std::make_unique<TIEFileStream>(fd, TIEFileStream::Mode::Create);
  if (!m_stream->IsOpen()) {
    m_error = "cannot write: " + ErrorText(m_stream->Error());
    Discard();
    return false;
  }
  return true;
}

bool TOutputFile::LinkTo(const std::string& path, int* err) {
  if (m_tempPath.empty()) {
    // An anonymous file can only be named through its /proc descriptor link; linkat fails with
    // EEXIST instead of replacing an existing file.
    const std::string self = "/proc/self/fd/" + std::to_string(m_stream->Fd());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    *err = errno;
    return false;
  }
  if (::link(m_tempPath.c_str(), path.c_str()) == 0) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return true;
  }
  *err = errno;
  if (*err == EEXIST) return false;
  // No hard links here (vfat): an atomic rename that refuses to replace.
  if (::syscall(SYS_renameat2, AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, path.c_str(),
                RENAME_NOREPLACE) == 0) {
    m_tempPath.clear();
    return true;
  }
  *err = errno;
  // These errors mean renameat2 or its flag is not supported here, so the code falls back to an
  // existence check followed by a plain rename.
  if (*err == EINVAL || *err == ENOSYS) {
    if (PathExists(path)) {
      *err = EEXIST;
      return false;
    }
    if (::rename(m_tempPath.c_str(), path.c_str()) == 0) {
      m_tempPath.clear();
      return true;
    }
    *err = errno;
  }
  return false;
}

std::string TOutputFile::Commit(const std::string& finalPath,
                                const std::function<std::string()>& nextName) {
  if (!m_stream) return "";
  if (!m_stream->Flush()) {
    m_error = "cannot write " + finalPath + ": " + ErrorText(m_stream->Error());
    Discard();
    return "";
  }
  std::string path = finalPath;
  // Each EEXIST asks nextName for another name, up to 10000 attempts.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    int err = 0;
    if (LinkTo(path, &err)) {
      const bool closed = m_stream->Close();
      m_stream.reset();
      // Close can report a write error that the flush did not; the file already has its final name
      // by then, so that name is unlinked again.
      if (!closed) {
        m_error = "cannot write " + path + ": " + ErrorText(EIO);
        ::unlink(path.c_str());
        return "";
      }
      return path;
    }
    if (err != EEXIST || !nextName) {
      m_error = err == EEXIST ? "file exists: " + path : "cannot create " + path + ": " + ErrorText(err);
      Discard();
      return "";
    }
    const std::string next = nextName();
    // An empty or repeated name would retry the same path, so it ends the loop.
    if (next.empty() || next == path) {
      m_error = "file exists: " + path;
      Discard();
      return "";
    }
    path = next;
  }
  m_error = "no free output name for " + finalPath;
  Discard();
  return "";
}

void TOutputFile::Discard() {
  m_stream.reset();
  if (!m_tempPath.empty()) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }
}

}  // namespace quodra::platform
