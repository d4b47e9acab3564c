/*
 * Codes and decodes PackBits data. The encoder looks for runs of equal bytes at each position and
 * lets runs shorter than 4 build up in a pending literal group. That group is flushed before each
 * long run, whenever it reaches 128 bytes, and at the end. The decoder expands count-prefixed
 * groups until exactly outSize bytes are produced.
 */
#include "formats/codec/packbits.h"

#include <cstring>

namespace quodra {

namespace {
constexpr size_t kMaxGroup = 128;
}

void PackBitsEncode(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  size_t p = 0;
  size_t lit = 0;  // start of the pending literal bytes
  auto flush = [&](size_t end) {
    if (end > lit) {
      out.push_back(uint8_t(end - lit - 1));
      out.insert(out.end(), data + lit, data + end);
    }
  };
  while (p < n) {
    const uint8_t v = data[p];
    size_t r = 1;
    while (p + r < n && r < kMaxGroup && data[p + r] == v) ++r;
    if (r < 4) {
      // Short runs cost more as runs than inside a literal group.
      ++p;
      // A literal group's count byte tops out at 127, so 128 bytes are written out and a new group
      // starts at p.
      if (p - lit == kMaxGroup) {
        flush(p);
        lit = p;
      }
      continue;
    }
    flush(p);
    out.push_back(uint8_t(1 - int(r)));  // 1 - r as a signed byte: -3 .. -127
    out.push_back(v);
    p += r;
    // The next literal group starts after the run, so a run never ends up inside one.
    lit = p;
  }
  flush(n);
}

int64_t PackBitsDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  size_t in = 0, done = 0;
  while (done < outSize) {
    if (in >= size) return -1;
    const int8_t c = int8_t(data[in++]);
    if (c >= 0) {
      const size_t k = size_t(c) + 1;
      if (in + k > size || done + k > outSize) return -1;
      std::memcpy(out + done, data + in, k);
      in += k;
      done += k;
    } else if (c != -128) {
      const size_t k = size_t(1 - c);
      if (in >= size || done + k > outSize) return -1;
      std::memset(out + done, data[in++], k);
      done += k;
    }
  }
  // This is the input offset reached once the output is full, and any bytes after it are left
  // unread. For example, the input FC 41 gives four 0x41 bytes and returns 2.
  return int64_t(in);
}

}  // namespace quodra
