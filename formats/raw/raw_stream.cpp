#include "formats/raw/raw_stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "formats/stream.h"

namespace quodra::raw {
namespace {

constexpr size_t kBufferSize = size_t(64) << 10;
// Longer than any number LibRaw reads as text (a few header fields of rare formats).
constexpr int kMaxNumberText = 63;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

StreamInput::StreamInput(TIEStream& stream) : m_stream(stream), m_buffer(kBufferSize) {
  m_base = stream.Position();
  m_size = std::max<int64_t>(0, stream.Size() - m_base);
}

bool StreamInput::Fill() {
  if (m_pos >= m_bufferStart && m_pos < m_bufferStart + int64_t(m_bufferLength)) return true;
  if (m_pos < 0 || m_pos >= m_size) return false;
  m_bufferStart = m_pos;
  m_bufferLength = 0;
  if (!m_stream.Seek(m_base + m_pos)) return false;
  const size_t want = size_t(std::min<int64_t>(int64_t(kBufferSize), m_size - m_pos));
  m_bufferLength = m_stream.Read(m_buffer.data(), want);
  // A stream shorter than its stated size ends where the data end.
  if (m_bufferLength < want) m_size = m_pos + int64_t(m_bufferLength);
  return m_bufferLength > 0;
}

int StreamInput::read(void* ptr, size_t size, size_t nmemb) {
  if (size == 0 || nmemb == 0) return 0;
  // LibRaw counts items in an int; a request beyond that is a damaged size field.
  if (nmemb > size_t(INT_MAX) || nmemb > SIZE_MAX / size) {
    m_pastEnd = true;
    return 0;
  }
  const size_t total = size * nmemb;
  auto* out = static_cast<uint8_t*>(ptr);
  size_t done = 0;
  while (done < total && m_pos < m_size) {
    if (m_pos >= m_bufferStart && m_pos < m_bufferStart + int64_t(m_bufferLength)) {
      const size_t at = size_t(m_pos - m_bufferStart);
      const size_t n = std::min(total - done, m_bufferLength - at);
      std::memcpy(out + done, m_buffer.data() + at, n);
      done += n;
      m_pos += int64_t(n);
    } else if (total - done >= kBufferSize) {
      // Whole strips of raw data go straight into LibRaw's memory.
      if (!m_stream.Seek(m_base + m_pos)) break;
      const size_t want = size_t(std::min<int64_t>(int64_t(total - done), m_size - m_pos));
      const size_t got = m_stream.Read(out + done, want);
      done += got;
      m_pos += int64_t(got);
      if (got < want) {
        m_size = m_pos;
        break;
      }
    } else if (!Fill()) {
      break;
    }
  }
  if (done < total) m_pastEnd = true;
  return int(done / size);
}

int StreamInput::seek(INT64 offset, int whence) {
  int64_t from = 0;
  switch (whence) {
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = m_pos; break;
    case SEEK_END: from = m_size; break;
    default: return -1;
  }
  int64_t target = 0;
  // As with a file, a position beyond the end is allowed (reads there get nothing); one
  // before the start is refused and leaves the position as it was.
  if (__builtin_add_overflow(from, int64_t(offset), &target) || target < 0) return -1;
  m_pos = target;
  return 0;
}

int StreamInput::get_char() {
  if (!Fill()) {
    m_pastEnd = true;
    return -1;
  }
  return m_buffer[size_t(m_pos++ - m_bufferStart)];
}

char* StreamInput::gets(char* str, int size) {
  // fgets: up to size - 1 bytes, through the first newline, always terminated.
  if (size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    const int c = get_char();
    if (c < 0) break;
    str[n++] = char(c);
    if (c == '\n') break;
  }
  str[n] = '\0';
  return n > 0 ? str : nullptr;
}

int StreamInput::scanf_one(const char* fmt, void* val) {
  // LibRaw asks for one decimal integer ("%d") or one float ("%f") at a time.
  const bool integer = std::strcmp(fmt, "%d") == 0;
  if (!integer && std::strcmp(fmt, "%f") != 0) return 0;
  int c = get_char();
  while (c >= 0 && IsSpace(c)) c = get_char();
  if (c < 0) return EOF;
  char text[kMaxNumberText + 1];
  int n = 0;
  const auto partOfNumber = [integer](int ch, int at) {
    if (ch >= '0' && ch <= '9') return true;
    if ((ch == '+' || ch == '-') && at == 0) return true;
    return !integer && (ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-');
  };
  while (c >= 0 && n < kMaxNumberText && partOfNumber(c, n)) {
    text[n++] = char(c);
    c = get_char();
  }
  if (c >= 0) --m_pos;  // the byte after the number stays unread
  text[n] = '\0';
  char* end = nullptr;
  if (integer) {
    const long v = std::strtol(text, &end, 10);
    if (end == text) return 0;
    *static_cast<int*>(val) = int(std::clamp<long>(v, INT_MIN, INT_MAX));
  } else {
    const float v = std::strtof(text, &end);
    if (end == text) return 0;
    *static_cast<float*>(val) = v;
  }
  return 1;
}

}  // namespace quodra::raw
