// Page insertion into a TIFF file on disk: the new version is built in a hidden copy beside
// the file and renamed over it only when complete, so a failure at any point (refused
// file, damaged chain, full disk, cancel) leaves the file as it was.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "platform/fs.h"

namespace quodra {

namespace {

// Copies the whole of `in` into `out`: a shared-extent clone where the file system has
// them, else an in-kernel copy, else plain reads and writes.
bool CopyContents(int in, int out, int64_t size, int* err) {
  if (::ioctl(out, FICLONE, in) == 0) return true;
  int64_t done = 0;
  bool kernelCopy = true;
  while (done < size) {
    if (kernelCopy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(size - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        // Start over with reads and writes from where the kernel stopped.
        kernelCopy = false;
        if (::lseek(in, done, SEEK_SET) < 0 || ::lseek(out, done, SEEK_SET) < 0) {
          *err = errno;
          return false;
        }
        continue;
      }
      *err = errno;
      return false;
    }
    char buffer[64 * 1024];
    const ssize_t r = ::read(in, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *err = r == 0 ? EIO : errno;  // the file shrank while being copied
      return false;
    }
    for (ssize_t w = 0; w < r;) {
      const ssize_t n = ::write(out, buffer + w, size_t(r - w));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *err = n == 0 ? EIO : errno;
        return false;
      }
      w += n;
    }
    done += r;
  }
  return true;
}

}  // namespace

int InsertTiffPage(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                   const ProgressContext& ctx) {
  // Rewrite the file a link points to and keep the link.
  char resolved[PATH_MAX];
  const std::string target = ::realpath(fileName.c_str(), resolved) ? std::string(resolved) : fileName;
  const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ctx.Fail("cannot open " + fileName + ": " + platform::ErrorText(errno));
    return 0;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ctx.Fail("not a regular file: " + fileName);
    ::close(in);
    return 0;
  }
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".page-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    ctx.Fail("cannot create a file beside " + fileName + ": " + platform::ErrorText(errno));
    ::close(in);
    return 0;
  }
  int err = 0;
  const bool copied = CopyContents(in, fd, int64_t(st.st_size), &err);
  ::close(in);
  if (!copied) {
    ctx.Fail("cannot copy " + fileName + ": " + platform::ErrorText(err));
    ::close(fd);
    ::unlink(temp.c_str());
    return 0;
  }

  TIEFileStream stream(fd, TIEFileStream::Mode::ReadWrite);  // owns fd from here on
  int pages = stream.IsOpen() ? WriteTiff(stream, true, bitmap, ctx, params) : 0;
  if (!stream.IsOpen()) ctx.Fail("cannot write beside " + fileName + ": " + platform::ErrorText(stream.Error()));
  if (stream.IsOpen() && stream.Error()) {
    // The system's reason (disk full, file too large) says more than the writer's short write.
    if (ctx.Error) *ctx.Error = "cannot write " + fileName + ": " + platform::ErrorText(stream.Error());
    if (ctx.Aborting) *ctx.Aborting = true;
    pages = 0;
  }
  if (pages > 0 && !ctx.IsAborting()) {
    bool ok = stream.Flush() && ::fchmod(stream.Fd(), st.st_mode & 07777) == 0 && ::fsync(stream.Fd()) == 0;
    err = ok ? 0 : (stream.Error() ? stream.Error() : errno);
    ok = stream.Close() && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (ok) return pages;
    ctx.Fail("cannot write " + fileName + ": " + platform::ErrorText(err ? err : EIO));
  }
  stream.Close();
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace quodra
