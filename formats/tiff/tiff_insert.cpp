// Page insertion into a TIFF file on disk, in place: the page is appended and linked in
// last, so a failure at any point (refused file, damaged chain, full disk, cancel) leaves
// the file as it was, and a merged document of many pages never copies its earlier pages.

#include <fcntl.h>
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

int InsertTiffPage(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                   const ProgressContext& ctx) {
  // Rewrite the file a link points to and keep the link.
  char resolved[PATH_MAX];
  const std::string target = ::realpath(fileName.c_str(), resolved) ? std::string(resolved) : fileName;
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ctx.Fail("cannot open " + fileName + ": " + platform::ErrorText(errno));
    return 0;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ctx.Fail("not a regular file: " + fileName);
    ::close(fd);
    return 0;
  }
  const off_t original = st.st_size;
  // The stream's buffer is out of the way (closed) before the file is cut back, so the
  // link, the syncs and the cut go through a descriptor of their own.
  const int ctl = ::dup(fd);
  TIEFileStream stream(fd, TIEFileStream::Mode::ReadWrite);  // owns fd from here on
  if (ctl < 0 || !stream.IsOpen()) {
    ctx.Fail("cannot write " + fileName + ": " + platform::ErrorText(ctl < 0 ? errno : stream.Error()));
    if (ctl >= 0) ::close(ctl);
    return 0;
  }
  // The page goes after the end of the file, where it changes nothing the file's readers
  // see; only when it is safely on disk does one directory link take it in. A failure
  // before that cuts the file back to its old length.
  TTiffLink link;
  int pages = AppendTiffPage(stream, bitmap, ctx, params, &link);
  int err = 0;
  bool ok = pages > 0 && !ctx.IsAborting(), linked = false;
  if (ok && !stream.Flush()) ok = false, err = stream.Error();
  if (ok && ::fdatasync(ctl) != 0) ok = false, err = errno;
  const auto writeLink = [&](uint32_t value) {
    uint8_t bytes[4];
    IEPutLE32(bytes, value);
    const ssize_t n = ::pwrite(ctl, bytes, 4, link.Position);
    return n == 4 ? 0 : n < 0 ? errno : EIO;
  };
  if (ok && (err = writeLink(link.Value)) != 0) ok = false;
  if (ok) {
    linked = true;
    if (::fdatasync(ctl) != 0) ok = false, err = errno;
  }
  if (!ok && linked) writeLink(link.Old);
  if (!ok && stream.Error()) err = stream.Error();
  stream.Close();
  if (!ok) {
    if (::ftruncate(ctl, original) != 0 && err == 0) err = errno;
    if (err != 0) {
      // The system's reason (disk full, file too large) says more than the writer's guess.
      if (ctx.Error) *ctx.Error = "cannot write " + fileName + ": " + platform::ErrorText(err);
      if (ctx.Aborting) *ctx.Aborting = true;
    } else {
      ctx.Fail("cannot write " + fileName);
    }
    pages = 0;
  }
  ::close(ctl);
  return pages;
}

}  // namespace quodra
