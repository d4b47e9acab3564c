// GIF LZW coder and decoder.

#include "formats/codec/lzw_gif.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/stream.h"

namespace quodra {

namespace {

constexpr int kMaxBits = 12;
constexpr int kTableSize = 1 << kMaxBits;  // 4096 codes
constexpr int kHashSize = 5003;            // prime, about 80 % above the table size
constexpr int kHashShift = 4;              // spreads the pixel value over the hash range
constexpr int kSubBlockSize = 254;
constexpr size_t kFlushSize = 1 << 16;

// Bit packer and sub-block builder of the coder. Output collects in memory and goes to the
// stream in large pieces.
class CodeWriter {
 public:
  CodeWriter(TIEStream& stream, int minCodeSize)
      : m_stream(stream), m_initBits(minCodeSize + 1), m_width(minCodeSize + 1),
        m_maxCode((1 << (minCodeSize + 1)) - 1) {
    m_out.reserve(kFlushSize + 512);
  }

  // Writes one code at the current width, then widens it when the next free code no longer
  // fits. The check sees the free code before this step's new entry is assigned, so the
  // width grows one code later than the table would suggest; decoders expect exactly that.
  void Put(int code, int nextFree) {
    m_acc |= uint32_t(code) << m_bits;
    m_bits += m_width;
    while (m_bits >= 8) {
      Byte(uint8_t(m_acc));
      m_acc >>= 8;
      m_bits -= 8;
    }
    if (m_clearPending) {
      m_width = m_initBits;
      m_maxCode = (1 << m_width) - 1;
      m_clearPending = false;
    } else if (nextFree > m_maxCode) {
      ++m_width;
      m_maxCode = m_width == kMaxBits ? kTableSize : (1 << m_width) - 1;
    }
  }
  // The next Put writes a clear code: the width returns to its start after it.
  void ClearFollows() { m_clearPending = true; }

  bool Finish() {
    if (m_bits > 0) Byte(uint8_t(m_acc));
    m_acc = 0;
    m_bits = 0;
    FlushBlock();
    m_out.push_back(0);
    return Flush();
  }
  bool Failed() const { return m_failed; }

 private:
  void Byte(uint8_t b) {
    m_block[m_blockLen++] = b;
    if (m_blockLen == kSubBlockSize) FlushBlock();
  }
  void FlushBlock() {
    if (m_blockLen == 0) return;
    m_out.push_back(uint8_t(m_blockLen));
    m_out.insert(m_out.end(), m_block, m_block + m_blockLen);
    m_blockLen = 0;
    if (m_out.size() >= kFlushSize) Flush();
  }
  bool Flush() {
    if (!m_failed && !m_out.empty() && !m_stream.WriteExact(m_out.data(), m_out.size()))
      m_failed = true;
    m_out.clear();
    return !m_failed;
  }

  TIEStream& m_stream;
  const int m_initBits;
  int m_width;
  int m_maxCode;
  bool m_clearPending = false;
  uint32_t m_acc = 0;
  int m_bits = 0;
  uint8_t m_block[kSubBlockSize];
  int m_blockLen = 0;
  std::vector<uint8_t> m_out;
  bool m_failed = false;
};

}  // namespace

int32_t GifRowOrder::Next() {
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  if (!m_interlaced) return m_row < m_height ? int32_t(m_row++) : -1;
  while (m_pass < 4) {
    if (m_row < m_height) {
      const int32_t r = int32_t(m_row);
      m_row += kStep[m_pass];
      return r;
    }
    if (++m_pass < 4) m_row = kStart[m_pass];
  }
  return -1;
}

bool GifLzwCompress(TIEStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel,
                    const uint8_t* indices, bool interlaced) {
  // GIF has no 1-bit code size: two-colour pictures use 2 like four-colour ones.
  const int m = std::clamp(bitsPerPixel, 2, 8);
  const uint8_t codeSize = uint8_t(m);
  if (!stream.WriteExact(&codeSize, 1)) return false;

  const int clearCode = 1 << m;
  const int endCode = clearCode + 1;
  const uint8_t mask = uint8_t(clearCode - 1);
  int nextFree = clearCode + 2;

  // Hash of (prefix code, pixel) strings: key pixel * 4096 + prefix, open addressing with a
  // secondary step of kHashSize - index, as in the classic compress programs.
  struct Slot {
    int32_t key;  // -1: empty
    int32_t code;
  };
  std::vector<Slot> table(kHashSize, Slot{-1, 0});

  CodeWriter out(stream, m);
  out.Put(clearCode, nextFree);
  if (width <= 0 || height <= 0) {
    out.Put(endCode, nextFree);
    return out.Finish();
  }

  GifRowOrder order(height, interlaced);
  bool first = true;
  int prefix = 0;
  for (int32_t row = order.Next(); row >= 0; row = order.Next()) {
    const uint8_t* p = indices + int64_t(row) * width;
    for (int32_t x = 0; x < width; ++x) {
      const int k = p[x] & mask;
      if (first) {
        prefix = k;
        first = false;
        continue;
      }
      const int32_t key = (int32_t(k) << kMaxBits) + prefix;
      int i = (k << kHashShift) ^ prefix;
      Slot* slot = &table[size_t(i)];
      if (slot->key == key) {
        prefix = slot->code;
        continue;
      }
      if (slot->key >= 0) {
        const int step = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          i -= step;
          if (i < 0) i += kHashSize;
          slot = &table[size_t(i)];
          if (slot->key == key) {
            prefix = slot->code;
            found = true;
            break;
          }
        } while (slot->key >= 0);
        if (found) continue;
      }
      out.Put(prefix, nextFree);
      prefix = k;
      if (nextFree < kTableSize) {
        *slot = Slot{key, nextFree++};
      } else {
        // Table full: start afresh so that the codes keep adapting to the picture.
        std::fill(table.begin(), table.end(), Slot{-1, 0});
        nextFree = clearCode + 2;
        out.ClearFollows();
        out.Put(clearCode, nextFree);
      }
    }
    if (out.Failed()) return false;
  }
  out.Put(prefix, nextFree);
  out.Put(endCode, nextFree);
  return out.Finish();
}

bool DecodeGifLzwData(const uint8_t* data, size_t size, int minCodeSize, int32_t height,
                      int32_t width, uint8_t* out, bool interlaced, int64_t* pixels,
                      std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (pixels) *pixels = 0;
  if (minCodeSize < 2 || minCodeSize > 9)
    return fail("invalid LZW minimum code size " + std::to_string(minCodeSize) +
                " (must be 2 to 9)");
  if (width <= 0 || height <= 0) return true;

  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  // String table: each entry is its prefix code plus one byte; the length and first byte
  // are kept so that strings can be written backwards straight into the row.
  std::vector<uint16_t> prefix(kTableSize);
  std::vector<uint8_t> suffix(kTableSize), firstByte(kTableSize);
  std::vector<uint16_t> length(kTableSize);
  for (int i = 0; i < clearCode && i < 256; ++i) {
    suffix[size_t(i)] = firstByte[size_t(i)] = uint8_t(i);
    length[size_t(i)] = 1;
  }
  std::vector<uint8_t> spill(kTableSize);

  int nextCode = endCode + 1;
  int codeWidth = minCodeSize + 1;
  int previous = -1;  // no previous string: start of data or just after a clear code

  uint64_t acc = 0;
  int accBits = 0;
  size_t pos = 0;

  GifRowOrder order(height, interlaced);
  int32_t row = order.Next();
  uint8_t* rowPtr = out + int64_t(row) * width;
  int32_t col = 0;
  int64_t done = 0;

  while (row >= 0) {
    while (accBits < codeWidth && pos < size) {
      acc |= uint64_t(data[pos++]) << accBits;
      accBits += 8;
    }
    if (accBits < codeWidth) break;  // the data are used up
    int code = int(acc & ((1u << codeWidth) - 1));
    acc >>= codeWidth;
    accBits -= codeWidth;

    if (code == clearCode) {
      nextCode = endCode + 1;
      codeWidth = minCodeSize + 1;
      previous = -1;
      continue;
    }
    if (code == endCode) break;

    if (previous < 0) {
      // The first code after a clear can only be a pixel; anything else counts as pixel 0.
      if (code >= nextCode) code = 0;
    } else if (code < nextCode) {
      if (nextCode < kTableSize) {
        prefix[size_t(nextCode)] = uint16_t(previous);
        suffix[size_t(nextCode)] = firstByte[size_t(code)];
        firstByte[size_t(nextCode)] = firstByte[size_t(previous)];
        length[size_t(nextCode)] = uint16_t(length[size_t(previous)] + 1);
        ++nextCode;
      }
    } else if (code == nextCode && nextCode < kTableSize) {
      // The string being defined by this very code: previous string plus its own first byte.
      prefix[size_t(nextCode)] = uint16_t(previous);
      suffix[size_t(nextCode)] = firstByte[size_t(previous)];
      firstByte[size_t(nextCode)] = firstByte[size_t(previous)];
      length[size_t(nextCode)] = uint16_t(length[size_t(previous)] + 1);
      ++nextCode;
    } else {
      return fail("corrupt image data: LZW code " + std::to_string(code) +
                  " is beyond the next free code " + std::to_string(nextCode));
    }
    if (nextCode == (1 << codeWidth) && codeWidth < kMaxBits) ++codeWidth;
    if (code < clearCode && code > 255)
      return fail("corrupt image data: pixel value " + std::to_string(code) + " above 255");
    previous = code;

    // Emit the string of `code`.
    const int len = length[size_t(code)];
    if (len <= width - col) {
      uint8_t* d = rowPtr + col + len - 1;
      int c = code;
      for (int i = 1; i < len; ++i) {
        *d-- = suffix[size_t(c)];
        c = prefix[size_t(c)];
      }
      *d = uint8_t(c);
      col += len;
      done += len;
    } else {
      uint8_t* s = spill.data() + len - 1;
      int c = code;
      for (int i = 1; i < len; ++i) {
        *s-- = suffix[size_t(c)];
        c = prefix[size_t(c)];
      }
      *s = uint8_t(c);
      int taken = 0;
      while (taken < len && row >= 0) {
        const int n = std::min(len - taken, width - col);
        std::memcpy(rowPtr + col, spill.data() + taken, size_t(n));
        taken += n;
        col += n;
        done += n;
        if (col == width) {
          row = order.Next();
          if (row >= 0) rowPtr = out + int64_t(row) * width;
          col = 0;
        }
      }
      continue;
    }
    if (col == width) {
      row = order.Next();
      if (row >= 0) rowPtr = out + int64_t(row) * width;
      col = 0;
    }
  }
  if (pixels) *pixels = done;
  return true;
}

bool DecodeGifLzw(TIEStream& stream, int32_t height, int32_t width, uint8_t* out, bool interlaced,
                  int64_t* pixels, std::string* error) {
  const int64_t start = stream.Position();
  auto fail = [&](const std::string& why) {
    stream.Seek(start);
    if (error) *error = why;
    return false;
  };
  uint8_t codeSize = 0;
  if (!stream.ReadExact(&codeSize, 1)) return fail("truncated data: the image data are missing");
  if (codeSize < 2 || codeSize > 9)
    return fail("invalid LZW minimum code size " + std::to_string(codeSize) +
                " (must be 2 to 9)");
  // All sub-blocks first: the codes run across their borders.
  std::vector<uint8_t> data;
  uint8_t block[256];
  for (;;) {
    uint8_t len = 0;
    if (!stream.ReadExact(&len, 1) || len == 0) break;
    const size_t got = stream.Read(block, len);
    data.insert(data.end(), block, block + got);
    if (got < len) break;
  }
  if (!DecodeGifLzwData(data.data(), data.size(), codeSize, height, width, out, interlaced, pixels,
                        error)) {
    stream.Seek(start);
    return false;
  }
  return true;
}

uint64_t GifLzwMaxPixels(uint64_t dataBytes, int minCodeSize) {
  if (minCodeSize < 2 || minCodeSize > 9) return 0;
  uint64_t bits = dataBytes * 8;
  uint64_t pixels = 0;
  int width = minCodeSize + 1;
  int next = (1 << minCodeSize) + 2;
  // Without clear codes every code may be one pixel longer than the one before; a clear
  // only shortens strings again, so the uninterrupted run is the largest case.
  for (uint64_t j = 0; bits >= uint64_t(width); ++j) {
    bits -= uint64_t(width);
    pixels += std::min<uint64_t>(j + 1, kTableSize);
    if (j >= 1 && next < kTableSize) {
      ++next;
      if (next == (1 << width) && width < kMaxBits) ++width;
    }
    if (next >= kTableSize && width == kMaxBits) {
      pixels += bits / kMaxBits * kTableSize;
      break;
    }
  }
  return pixels;
}

TIEGifLzwCoders& IEGifLzwCoders() {
  static TIEGifLzwCoders coders;
  return coders;
}

}  // namespace quodra
