#pragma once
// Buffered byte-by-byte reading of a bounded stretch of a stream, for the run-length
// decoders of the PCX and TGA readers: they take one byte at a time and must never read
// past the end of their picture's data.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/stream.h"

namespace quodra {

class BoundedByteReader {
 public:
  /// Reads from the stream's position up to the absolute position `end`.
  BoundedByteReader(TIEStream& stream, int64_t end)
      : m_stream(stream), m_left(std::max<int64_t>(0, end - stream.Position())) {}

  /// The next byte; false at the end of the data or on a read error.
  bool Next(uint8_t& b) {
    if (m_at == m_have && !Refill()) return false;
    b = m_buffer[m_at++];
    return true;
  }
  /// Copies `n` bytes; false (with an unspecified part copied) when fewer are left.
  bool Take(uint8_t* dst, size_t n) {
    while (n > 0) {
      if (m_at == m_have && !Refill()) return false;
      const size_t k = std::min(n, m_have - m_at);
      std::copy_n(m_buffer.data() + m_at, k, dst);
      m_at += k;
      dst += k;
      n -= k;
    }
    return true;
  }
  /// Bytes taken so far.
  int64_t Consumed() const { return m_consumed - int64_t(m_have - m_at); }

 private:
  bool Refill() {
    if (m_left <= 0) return false;
    m_buffer.resize(size_t(std::min<int64_t>(m_left, kChunk)));
    m_have = m_stream.Read(m_buffer.data(), m_buffer.size());
    m_at = 0;
    m_left = m_have == 0 ? 0 : m_left - int64_t(m_have);
    m_consumed += int64_t(m_have);
    return m_have > 0;
  }

  static constexpr int64_t kChunk = 64 * 1024;
  TIEStream& m_stream;
  int64_t m_left;
  int64_t m_consumed = 0;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0;
  size_t m_have = 0;
};

}  // namespace quodra
