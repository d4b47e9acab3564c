#include "formats/codec/lzw_tiff.h"

#include <cstring>

namespace quodra {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;
// The table holds codes up to 4093; the next string would need 4094, so the table is
// cleared instead. Readers size their tables for 4096 codes and rely on this margin.
constexpr uint32_t kLastCode = 4093;
constexpr int kHashSize = 5003;  // prime, about 120 % of the 4096 codes
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

}  // namespace

TiffLzwEncoder::TiffLzwEncoder() : m_table(new Slot[kHashSize]) { Reset(); }
TiffLzwEncoder::~TiffLzwEncoder() = default;

void TiffLzwEncoder::ClearTable() {
  for (int i = 0; i < kHashSize; ++i) m_table[i].key = kEmpty;
  m_nextCode = kFirstFree;
}

void TiffLzwEncoder::Reset() {
  m_out.clear();
  m_bitBuffer = 0;
  m_bitCount = 0;
  m_width = kMinWidth;
  m_prefix = -1;
  ClearTable();
  PutCode(kClear);
}

void TiffLzwEncoder::PutCode(uint32_t code) {
  m_bitBuffer = (m_bitBuffer << m_width) | code;
  m_bitCount += m_width;
  while (m_bitCount >= 8) {
    m_bitCount -= 8;
    m_out.push_back(uint8_t(m_bitBuffer >> m_bitCount));
  }
  m_bitBuffer &= (1u << m_bitCount) - 1;
}

void TiffLzwEncoder::Add(const uint8_t* data, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  int32_t prefix = m_prefix;
  if (prefix < 0) prefix = data[i++];
  Slot* table = m_table.get();
  for (; i < n; ++i) {
    const uint32_t c = data[i];
    const uint32_t key = (c << 12) | uint32_t(prefix);
    int h = int((c << 4) ^ uint32_t(prefix));
    bool found = false;
    if (table[h].key != kEmpty) {
      if (table[h].key == key) {
        found = true;
      } else {
        // Secondary probe: step back by (size - h), wrapping around.
        const int step = h == 0 ? 1 : kHashSize - h;
        for (;;) {
          h -= step;
          if (h < 0) h += kHashSize;
          if (table[h].key == key) {
            found = true;
            break;
          }
          if (table[h].key == kEmpty) break;
        }
      }
    }
    if (found) {
      prefix = table[h].code;
      continue;
    }
    PutCode(uint32_t(prefix));
    // The reader adds its entry one code later than we do and widens its codes as soon as
    // its next free code reaches 2^width - 1; we widen on the same condition, counted
    // before our own entry is added.
    if (m_nextCode >= (1u << m_width) - 1 && m_width < kMaxWidth) ++m_width;
    if (m_nextCode > kLastCode) {
      PutCode(kClear);
      ClearTable();
      m_width = kMinWidth;
    } else {
      table[h].key = key;
      table[h].code = uint16_t(m_nextCode++);
    }
    prefix = int32_t(c);
  }
  m_prefix = prefix;
}

void TiffLzwEncoder::Finish() {
  if (m_prefix >= 0) {
    PutCode(uint32_t(m_prefix));
    // The reader adds an entry after this code too, and may widen before the end code.
    if (m_nextCode >= (1u << m_width) - 1 && m_width < kMaxWidth) ++m_width;
  }
  PutCode(kEnd);
  if (m_bitCount > 0) m_out.push_back(uint8_t(m_bitBuffer << (8 - m_bitCount)));
  m_bitBuffer = 0;
  m_bitCount = 0;
  m_prefix = -1;
}

std::vector<uint8_t> TiffLzwEncoder::TakeOutput() {
  std::vector<uint8_t> out;
  out.swap(m_out);
  return out;
}

std::vector<uint8_t> TiffLzwEncode(const uint8_t* data, size_t n) {
  TiffLzwEncoder encoder;
  encoder.Add(data, n);
  encoder.Finish();
  return encoder.TakeOutput();
}

int64_t TiffLzwDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  // Each code's string is its prefix's string plus one byte; strings are rebuilt by
  // walking prefixes backwards into a scratch buffer.
  struct Entry {
    uint16_t prefix;
    uint16_t length;
    uint8_t last;
    uint8_t first;
  };
  static_assert(sizeof(Entry) == 6);
  std::unique_ptr<Entry[]> table(new Entry[4096]);
  for (uint32_t c = 0; c < 256; ++c) table[c] = Entry{0, 1, uint8_t(c), uint8_t(c)};
  uint8_t stack[4096];

  size_t done = 0;
  size_t bitPos = 0;
  const size_t totalBits = size * 8;
  int width = kMinWidth;
  uint32_t next = kFirstFree;
  int32_t previous = -1;
  while (done < outSize) {
    if (bitPos + size_t(width) > totalBits) break;
    uint32_t code = 0;
    for (int k = 0; k < width; ++k, ++bitPos)
      code = (code << 1) | ((data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1u);
    if (code == kEnd) break;
    if (code == kClear) {
      width = kMinWidth;
      next = kFirstFree;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      if (code > 255) return -1;
      out[done++] = uint8_t(code);
      previous = int32_t(code);
      continue;
    }
    if (code > next || next >= 4096) return -1;
    const Entry& p = table[previous];
    const uint8_t first = code == next ? p.first : table[code].first;
    // The new entry: previous string plus the first byte of this code's string.
    table[next] = Entry{uint16_t(previous), uint16_t(p.length + 1), first, p.first};
    ++next;
    if (next >= (1u << width) - 1 && width < kMaxWidth) ++width;
    const Entry& e = table[code];
    size_t len = e.length;
    uint32_t walk = code;
    for (size_t k = len; k-- > 0;) {
      stack[k] = table[walk].last;
      walk = table[walk].prefix;
    }
    if (len > outSize - done) len = outSize - done;
    std::memcpy(out + done, stack, len);
    done += len;
    previous = int32_t(code);
  }
  return int64_t(done);
}

TIETiffLzwCompressFunction& IETiffLzwCompressor() {
  static TIETiffLzwCompressFunction coder = TiffLzwEncode;
  return coder;
}

}  // namespace quodra
