#pragma once
/// Byte streams the readers and writers work on.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quodra {

class TIEStream {
 public:
  virtual ~TIEStream() = default;
  /// Reads up to `n` bytes; returns the count read (short at the end of the data).
  virtual size_t Read(void* dst, size_t n) = 0;
  /// Writes `n` bytes; returns the count written (short on failure).
  virtual size_t Write(const void* src, size_t n) = 0;
  virtual bool Seek(int64_t pos) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;

  bool ReadExact(void* dst, size_t n) { return Read(dst, n) == n; }
  bool WriteExact(const void* src, size_t n) { return Write(src, n) == n; }
  int64_t Remaining() const {
    int64_t r = Size() - Position();
    return r > 0 ? r : 0;
  }
};

/// A file opened for reading, or created for writing (with a large stdio buffer).
class TIEFileStream final : public TIEStream {
 public:
  enum class Mode { Read, Create, ReadWrite };
  TIEFileStream(const std::string& path, Mode mode);
  /// Wraps an already open descriptor (taken over).
  TIEFileStream(int fd, Mode mode);
  ~TIEFileStream() override;
  TIEFileStream(const TIEFileStream&) = delete;
  TIEFileStream& operator=(TIEFileStream&& other) noexcept;

  bool IsOpen() const { return m_file != nullptr; }
  int Fd() const { return m_file ? fileno(m_file) : -1; }
  /// errno of the failure to open or of the first failed write.
  int Error() const { return m_errno; }
  /// Flushes buffered data; false (and Error set) when the data could not be written.
  bool Flush();
  /// Flushes and closes; false when anything written was lost.
  bool Close();

  size_t Read(void* dst, size_t n) override;
  size_t Write(const void* src, size_t n) override;
  bool Seek(int64_t pos) override;
  int64_t Position() const override;
  int64_t Size() const override;

 private:
  void SetBuffer();
  FILE* m_file = nullptr;
  int m_errno = 0;
  bool m_writable = false;
  mutable int64_t m_size = -1;
  std::vector<char> m_buffer;
};

/// A stream over bytes in memory; writing grows the owned buffer.
class TIEMemoryStream final : public TIEStream {
 public:
  TIEMemoryStream() = default;
  /// Read-only view of external bytes (must outlive the stream).
  TIEMemoryStream(const void* data, size_t size);

  size_t Read(void* dst, size_t n) override;
  size_t Write(const void* src, size_t n) override;
  bool Seek(int64_t pos) override;
  int64_t Position() const override { return m_pos; }
  int64_t Size() const override { return int64_t(m_view ? m_viewSize : m_data.size()); }

  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t> TakeData() { return std::move(m_data); }

 private:
  std::vector<uint8_t> m_data;
  const uint8_t* m_view = nullptr;
  size_t m_viewSize = 0;
  int64_t m_pos = 0;
};

/// Little-endian field helpers over byte arrays.
inline uint16_t IEGetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t IEGetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void IEPutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void IEPutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t IEGetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t IEGetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace quodra
