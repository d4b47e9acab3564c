#pragma once
/// Image data of PDF and PostScript documents waits in an unlinked temporary file until the
/// document is written, so that a merged document of hundreds of large pages does not hold
/// them in memory. The file has no name from the moment it is created: whatever happens to
/// the document (written, failed, cancelled, crashed) nothing is left behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/stream.h"

namespace quodra {

class TIESpoolFile {
 public:
  TIESpoolFile() = default;
  ~TIESpoolFile();
  TIESpoolFile(const TIESpoolFile&) = delete;
  TIESpoolFile& operator=(const TIESpoolFile&) = delete;

  /// Appends bytes (buffered); false, with Error() set, when the file cannot be created or
  /// written. The file is created on the first call.
  bool Append(const void* data, size_t n);
  bool Append(const std::string& text) { return Append(text.data(), text.size()); }
  /// Bytes appended so far.
  int64_t Size() const { return m_size; }
  /// Overwrites bytes that were appended before.
  bool WriteAt(int64_t pos, const void* data, size_t n);
  bool ReadAt(int64_t pos, void* data, size_t n);
  /// Drops everything from `size` on (a page that failed half-way).
  bool Truncate(int64_t size);
  /// Copies `n` bytes from `pos` through `sink`, in blocks; false when reading fails or the
  /// sink refuses a block.
  bool CopyOut(int64_t pos, int64_t n, const std::function<bool(const uint8_t*, size_t)>& sink);
  const std::string& Error() const { return m_error; }

 private:
  bool Open();
  bool Flush();
  bool Failed(const std::string& what, int err);

  int m_fd = -1;
  int64_t m_size = 0;       // logical size: the file plus the buffer
  int64_t m_flushed = 0;    // bytes in the file
  std::vector<uint8_t> m_buffer;
  std::string m_error;
};

/// A write-only stream whose bytes go to a callback (JPEG data into a spool file or through
/// the ASCII85 coder). Seeking is possible only to the current position.
class TIESinkStream final : public TIEStream {
 public:
  explicit TIESinkStream(std::function<bool(const uint8_t*, size_t)> sink) : m_sink(std::move(sink)) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* src, size_t n) override;
  bool Seek(int64_t pos) override { return pos == m_pos; }
  int64_t Position() const override { return m_pos; }
  int64_t Size() const override { return m_pos; }
  bool Failed() const { return m_failed; }

 private:
  std::function<bool(const uint8_t*, size_t)> m_sink;
  int64_t m_pos = 0;
  bool m_failed = false;
};

}  // namespace quodra
