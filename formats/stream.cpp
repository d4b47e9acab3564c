/*
 * Implements the two byte streams: a file stream over stdio with a 256 KiB fully buffered stdio
 * stream, and a memory stream that either reads a borrowed view or writes into an owned, growing
 * vector. The file stream keeps the errno of the first failure in m_errno, so Flush and Close
 * still report a write that failed earlier even when the final flush succeeds. Seek and Size push
 * buffered bytes out through stdio, which is where writers that place data by seeking see a full
 * disk. The memory stream has one position shared by reading and writing.
 */
#include "formats/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quodra {

namespace {
constexpr size_t kFileBuffer = 256 * 1024;
}

TIEFileStream::TIEFileStream(const std::string& path, Mode mode) {
  int flags = O_RDONLY;
  if (mode == Mode::Create) flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == Mode::ReadWrite) flags = O_RDWR;
  // The 0644 permission bits only matter when O_CREAT creates the file; O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    m_errno = errno;
    return;
  }
  *this = TIEFileStream(fd, mode);
}

TIEFileStream::TIEFileStream(int fd, Mode mode) {
  const char* fm = mode == Mode::Read ? "rb" : (mode == Mode::Create ? "wb" : "r+b");
  m_file = fdopen(fd, fm);
  if (!m_file) {
    m_errno = errno;
    ::close(fd);
    return;
  }
  m_writable = mode != Mode::Read;
  SetBuffer();
}

void TIEFileStream::SetBuffer() {
  m_buffer.resize(kFileBuffer);
  setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
}

TIEFileStream& TIEFileStream::operator=(TIEFileStream&& other) noexcept {
  if (this != &other) {
    if (m_file) std::fclose(m_file);
    m_file = std::exchange(other.m_file, nullptr);
    m_errno = other.m_errno;
    m_writable = other.m_writable;
    m_size = other.m_size;
    m_buffer = std::move(other.m_buffer);
  }
  return *this;
}

TIEFileStream::~TIEFileStream() {
  if (m_file) std::fclose(m_file);
}

bool TIEFileStream::Flush() {
  if (!m_file) return false;
  if (std::fflush(m_file) != 0) {
    if (!m_errno) m_errno = errno;
    return false;
  }
  // Also false when an earlier Write or Seek already recorded a failure, even if this flush went
  // through.
  return m_errno == 0;
}

bool TIEFileStream::Close() {
  if (!m_file) return false;
  const bool flushed = Flush();
  const int rc = std::fclose(m_file);
  if (rc != 0 && !m_errno) m_errno = errno;
  m_file = nullptr;
  return flushed && rc == 0 && m_errno == 0;
}

size_t TIEFileStream::Read(void* dst, size_t n) {
  if (!m_file || n == 0) return 0;
  return std::fread(dst, 1, n, m_file);
}

size_t TIEFileStream::Write(const void* src, size_t n) {
  if (!m_file || !m_writable) return 0;
  const size_t w = std::fwrite(src, 1, n, m_file);
  if (w != n && !m_errno) m_errno = errno ? errno : EIO;
  // The cached size no longer holds once anything is written.
  m_size = -1;
  return w;
}

bool TIEFileStream::Seek(int64_t pos) {
  if (!m_file || pos < 0) return false;
  if (fseeko(m_file, off_t(pos), SEEK_SET) == 0) return true;
  // A seek writes out what is buffered: a full disk shows here first for writers that place
  // their data by seeking.
  if (m_writable && !m_errno) m_errno = errno ? errno : EIO;
  return false;
}

int64_t TIEFileStream::Position() const {
  return m_file ? int64_t(ftello(m_file)) : 0;
}

int64_t TIEFileStream::Size() const {
  if (!m_file) return 0;
  if (m_writable) {
    // Buffered data is part of the size the writer sees.
    const int64_t pos = ftello(m_file);
    std::fflush(m_file);
    struct stat st {};
    int64_t sz = fstat(fileno(m_file), &st) == 0 ? int64_t(st.st_size) : 0;
    // The position counts too: after seeking past the end without writing, the writer still sees
    // the file reaching that far.
    return std::max(sz, pos);
  }
  // Read-only files cannot change through this stream, so fstat runs once and the result is
  // cached.
  if (m_size < 0) {
    struct stat st {};
    m_size = fstat(fileno(m_file), &st) == 0 ? int64_t(st.st_size) : 0;
  }
  return m_size;
}

TIEMemoryStream::TIEMemoryStream(const void* data, size_t size)
    : m_view(static_cast<const uint8_t*>(data)), m_viewSize(size) {}

size_t TIEMemoryStream::Read(void* dst, size_t n) {
  const int64_t size = Size();
  if (n == 0 || m_pos >= size) return 0;
  const size_t k = size_t(std::min<int64_t>(int64_t(n), size - m_pos));
  std::memcpy(dst, (m_view ? m_view : m_data.data()) + m_pos, k);
  m_pos += int64_t(k);
  return k;
}

size_t TIEMemoryStream::Write(const void* src, size_t n) {
  if (m_view) return 0;
  // Writing at position 10 of 4 bytes with n 3 grows the buffer to 13; resize fills bytes 4 to 9
  // with zero.
  const size_t end = size_t(m_pos) + n;
  if (end > m_data.size()) m_data.resize(end);
  std::memcpy(m_data.data() + m_pos, src, n);
  m_pos = int64_t(end);
  return n;
}

bool TIEMemoryStream::Seek(int64_t pos) {
  if (pos < 0) return false;
  // Seeking past the end of an owned buffer grows it with zero bytes; a view keeps its size and
  // later reads past it return 0.
  if (!m_view && size_t(pos) > m_data.size()) m_data.resize(size_t(pos));
  m_pos = pos;
  return true;
}

}  // namespace quodra
