/*
 * Appended bytes wait in a memory buffer and go to a temporary file once it fills; the file is
 * created on the first flush and unlinked at once, so only the descriptor reaches it. m_flushed
 * counts the bytes in the file and m_size adds the buffer, which always holds the bytes from
 * m_flushed to m_size. WriteAt, ReadAt and CopyOut flush first, so positional I/O sees every
 * appended byte. Only the first error message is kept, and a recorded failure makes Append and
 * Open refuse. TIESinkStream hands writes to a callback and stops for good once the callback
 * refuses.
 */
#include "formats/pdf/spool_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"

namespace quodra {

namespace {

// Append flushes before a write that would pass this size and after one that reaches it; a single
// larger append still goes into the buffer whole and is flushed right after.
constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kCopyBlock = size_t(1) << 18;

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

}  // namespace

TIESpoolFile::~TIESpoolFile() {
  if (m_fd >= 0) ::close(m_fd);
}

// Returns false so that callers can return its result directly.
bool TIESpoolFile::Failed(const std::string& what, int err) {
  if (m_error.empty()) m_error = what + ": " + platform::ErrorText(err);
  return false;
}

bool TIESpoolFile::Open() {
  if (m_fd >= 0) return true;
  // After any failure the file is never created again.
  if (!m_error.empty()) return false;
  std::string pattern = TempFolder() + "/quodra-doc-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return Failed("cannot create a temporary file in " + TempFolder(), errno);
  ::unlink(pattern.c_str());
  m_fd = fd;
  return true;
}

bool TIESpoolFile::Flush() {
  // With nothing buffered, the result only reports whether an earlier failure was recorded.
  if (m_buffer.empty()) return m_error.empty();
  if (!Open()) return false;
  size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t w = ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done,
                               off_t(m_flushed + int64_t(done)));
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as ENOSPC, so the loop cannot spin forever.
    if (w <= 0) return Failed("cannot write the temporary file", w < 0 ? errno : ENOSPC);
    done += size_t(w);
  }
  m_flushed += int64_t(done);
  m_buffer.clear();
  return true;
}

bool TIESpoolFile::Append(const void* data, size_t n) {
  if (!m_error.empty()) return false;
  if (n == 0) return true;
  if (m_buffer.size() + n > kBufferSize && !Flush()) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m_buffer.insert(m_buffer.end(), p, p + n);
  m_size += int64_t(n);
  if (m_buffer.size() >= kBufferSize) return Flush();
  return true;
}

bool TIESpoolFile::WriteAt(int64_t pos, const void* data, size_t n) {
  // Only bytes already appended can be overwritten; the range must end within m_size.
  if (pos < 0 || pos + int64_t(n) > m_size) return false;
  if (!Flush()) return false;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(m_fd, static_cast<const uint8_t*>(data) + done, n - done,
                               off_t(pos + int64_t(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Failed("cannot write the temporary file", w < 0 ? errno : ENOSPC);
    done += size_t(w);
  }
  return true;
}

bool TIESpoolFile::ReadAt(int64_t pos, void* data, size_t n) {
  if (pos < 0 || pos + int64_t(n) > m_size) return false;
  if (!Flush()) return false;
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(m_fd, static_cast<uint8_t*>(data) + done, n - done,
                              off_t(pos + int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Failed("cannot read the temporary file", r < 0 ? errno : EIO);
    done += size_t(r);
  }
  return true;
}

bool TIESpoolFile::Truncate(int64_t size) {
  if (size < 0 || size > m_size) return false;
  // For example, with m_flushed 100 and m_size 150, Truncate(120) keeps 20 buffered bytes. A cut
  // below m_flushed drops the buffer and shortens the file.
  if (size >= m_flushed) {
    m_buffer.resize(size_t(size - m_flushed));
  } else {
    m_buffer.clear();
    if (::ftruncate(m_fd, off_t(size)) != 0) return Failed("cannot shorten the temporary file", errno);
    m_flushed = size;
  }
  m_size = size;
  return true;
}

bool TIESpoolFile::CopyOut(int64_t pos, int64_t n,
                           const std::function<bool(const uint8_t*, size_t)>& sink) {
  // The block is min(n, 256 KiB) bytes; when n is zero the loop never runs.
  std::vector<uint8_t> block(size_t(std::min<int64_t>(n, int64_t(kCopyBlock))));
  while (n > 0) {
    const size_t k = size_t(std::min<int64_t>(n, int64_t(block.size())));
    if (!ReadAt(pos, block.data(), k)) return false;
    if (!sink(block.data(), k)) return false;
    pos += int64_t(k);
    n -= int64_t(k);
  }
  return true;
}

size_t TIESinkStream::Write(const void* src, size_t n) {
  // After one refusal, every later write returns 0 and the position stays where it was.
  if (m_failed) return 0;
  if (n > 0 && !m_sink(static_cast<const uint8_t*>(src), n)) {
    m_failed = true;
    return 0;
  }
  m_pos += int64_t(n);
  return n;
}

}  // namespace quodra
