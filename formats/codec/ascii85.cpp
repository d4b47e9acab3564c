/*
 * Codes bytes as Ascii85 text four at a time and reads such text back. Add keeps up to three
 * leftover bytes in m_tail between calls, so groups can span calls. Group writes each group and
 * breaks lines, and FinishBlock codes the leftover and closes the block. The line position and the
 * character count carry on past TakeOutput.
 */
#include "formats/codec/ascii85.h"

namespace quodra {

namespace {
constexpr size_t kLongLine = 74;
}

void Ascii85Encoder::Group(const uint8_t* p, size_t k) {
  uint32_t v = 0;
  // Bytes go in big-endian, and missing ones count as zero: for k = 2 the low two bytes of v are
  // 0.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | (i < k ? p[i] : 0);
  // Only a full group of zeros becomes 'z'; a short zero group still gives k + 1 '!' characters.
  if (k == 4 && v == 0) {
    m_out.push_back('z');
    ++m_line;
    ++m_chars;
  } else {
    char c[5];
    for (int i = 4; i >= 0; --i) {
      c[i] = char('!' + v % 85);
      v /= 85;
    }
    // A short final group keeps only as many characters as it had bytes, plus one.
    m_out.append(c, k + 1);
    m_line += k + 1;
    m_chars += int64_t(k + 1);
  }
  // The break is tested after the group is written, so a line can reach 79 characters.
  if (m_line > kLongLine) {
    m_out += "\r\n";
    m_line = 0;
  }
}

void Ascii85Encoder::Add(const uint8_t* data, size_t n) {
  size_t i = 0;
  if (m_tailLen > 0) {
    while (m_tailLen < 4 && i < n) m_tail[m_tailLen++] = data[i++];
    if (m_tailLen < 4) return;
    Group(m_tail, 4);
    m_tailLen = 0;
  }
  for (; i + 4 <= n; i += 4) Group(data + i, 4);
  while (i < n) m_tail[m_tailLen++] = data[i++];
}

void Ascii85Encoder::FinishBlock() {
  if (m_tailLen > 0) Group(m_tail, m_tailLen);
  m_tailLen = 0;
  m_out += "~>\r\n";
  m_line = 0;
}

std::string Ascii85Encoder::TakeOutput() {
  std::string out;
  out.swap(m_out);
  return out;
}

bool Ascii85Decode(const char* text, size_t size, std::vector<uint8_t>& out, size_t* consumed) {
  uint32_t group[5];
  size_t k = 0;
  size_t i = 0;
  auto flush = [&](size_t count) {
    // count characters (2..5) give count - 1 bytes; missing ones are taken as 'u'.
    uint64_t v = 0;
    // Example: three characters are padded to five with 84 and yield the top two bytes of v.
    for (size_t j = 0; j < 5; ++j) v = v * 85 + (j < count ? group[j] : 84);
    if (v > 0xFFFFFFFFull) return false;
    for (size_t j = 0; j + 1 < count; ++j) out.push_back(uint8_t(v >> (24 - 8 * j)));
    return true;
  };
  while (i < size) {
    const char c = text[i++];
    if (c == '~') {
      if (i >= size || text[i] != '>') return false;
      ++i;
      if (consumed) *consumed = i;
      // A single leftover character cannot stand for any byte.
      if (k == 1) return false;
      return k == 0 || flush(k);
    }
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0') continue;
    if (c == 'z' && k == 0) {
      out.insert(out.end(), 4, 0);
      continue;
    }
    // A 'z' inside a group ends here, because 'z' lies beyond 'u'.
    if (c < '!' || c > 'u') return false;
    group[k++] = uint32_t(c - '!');
    if (k == 5) {
      if (!flush(5)) return false;
      k = 0;
    }
  }
  // Text that ends before "~>" fails.
  return false;
}

}  // namespace quodra
