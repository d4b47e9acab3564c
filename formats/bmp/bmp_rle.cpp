// Run-length coding of BMP rows (RLE8 and RLE4).
//
// A pair (n > 0, v) is a run of n pixels; an escape (0, c) ends the line (c = 0), the
// bitmap (c = 1), moves the pen (c = 2, then dx, dy) or introduces c literal pixels padded
// to a 16-bit boundary. RLE4 stores two pixels per byte, high nibble first, and a run
// alternates the two nibbles of its byte.

#include <algorithm>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"

namespace quodra {
namespace {

constexpr int kMaxCount = 255;  // counts are single bytes

template <bool kRle4>
void EmitRun(int count, uint8_t v, std::vector<uint8_t>& out) {
  out.push_back(uint8_t(count));
  out.push_back(kRle4 ? uint8_t((v & 0x0F) * 0x11) : v);
}

// Emits the pending literal pixels [lit, pos) in groups of at most 255. One or two pixels
// are cheaper (and, for one, only expressible) as runs, since an absolute group needs at
// least three pixels.
template <bool kRle4>
void FlushLiterals(const uint8_t* idx, int& lit, int pos, std::vector<uint8_t>& out) {
  while (lit < pos) {
    const int k = std::min(pos - lit, kMaxCount);
    const uint8_t* p = idx + lit;
    if (k == 1) {
      out.push_back(1);
      out.push_back(kRle4 ? uint8_t((p[0] & 0x0F) << 4) : p[0]);
    } else if (k == 2) {
      if constexpr (kRle4) {
        out.push_back(2);
        out.push_back(uint8_t(((p[0] & 0x0F) << 4) | (p[1] & 0x0F)));
      } else {
        out.insert(out.end(), {uint8_t(1), p[0], uint8_t(1), p[1]});
      }
    } else {
      out.push_back(0);
      out.push_back(uint8_t(k));
      if constexpr (kRle4) {
        const int bytes = k / 2 + k % 2;
        for (int i = 0; i < bytes; ++i) {
          const uint8_t hi = p[2 * i] & 0x0F;
          const uint8_t lo = 2 * i + 1 < k ? (p[2 * i + 1] & 0x0F) : 0;
          out.push_back(uint8_t((hi << 4) | lo));
        }
        if (bytes % 2) out.push_back(0);
      } else {
        out.insert(out.end(), p, p + k);
        if (k % 2) out.push_back(0);
      }
    }
    lit += k;
  }
}

template <bool kRle4>
void EncodeRow(const uint8_t* idx, int n, std::vector<uint8_t>& out) {
  int pos = 0;
  int lit = 0;
  while (pos < n) {
    if (pos - lit > kMaxCount) FlushLiterals<kRle4>(idx, lit, pos, out);
    if (pos + 1 < n && idx[pos] == idx[pos + 1]) {
      FlushLiterals<kRle4>(idx, lit, pos, out);
      int end = pos + 2;
      while (end < n && idx[end] == idx[pos] && end - pos < kMaxCount) ++end;
      EmitRun<kRle4>(end - pos, idx[pos], out);
      lit = pos = end;
    } else {
      ++pos;
    }
  }
  FlushLiterals<kRle4>(idx, lit, pos, out);
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

void EncodeRle8Row(const uint8_t* indices, int n, std::vector<uint8_t>& out) {
  EncodeRow<false>(indices, n, out);
}

void EncodeRle4Row(const uint8_t* indices, int n, std::vector<uint8_t>& out) {
  EncodeRow<true>(indices, n, out);
}

namespace bmp {

RleStatus DecodeRle(const uint8_t* data, size_t size, int width, int height, bool rle4,
                    const RleRowSink& sink, int* rowsDone) {
  std::vector<uint8_t> row(size_t(width), 0);
  int x = 0;
  int y = 0;
  size_t i = 0;
  *rowsDone = 0;

  // Delivers the current row and starts the next one.
  auto finishRow = [&]() -> bool {
    if (!sink(y, row.data())) return false;
    std::fill(row.begin(), row.end(), 0);
    ++y;
    x = 0;
    *rowsDone = y;
    return true;
  };
  // Delivers the current row and every remaining one (left at index 0).
  auto finishAll = [&]() -> RleStatus {
    while (y < height)
      if (!finishRow()) return RleStatus::Stopped;
    return RleStatus::Done;
  };
  auto put = [&](uint8_t v) {
    if (x < width) row[size_t(x)] = v;
    // Pixels beyond the row are dropped; x stops growing so that long hostile runs cannot
    // overflow it.
    if (x <= width) ++x;
  };

  while (y < height) {
    if (size - i < 2) return RleStatus::Truncated;
    const uint8_t count = data[i];
    const uint8_t value = data[i + 1];
    i += 2;
    if (count > 0) {
      if (rle4) {
        const uint8_t nib[2] = {uint8_t(value >> 4), uint8_t(value & 0x0F)};
        for (int k = 0; k < count && x <= width; ++k) put(nib[k & 1]);
      } else {
        for (int k = 0; k < count && x <= width; ++k) put(value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        if (!finishRow()) return RleStatus::Stopped;
        break;
      case 1:  // end of bitmap: the rest stays at index 0
        return finishAll();
      case 2: {  // delta
        if (size - i < 2) return RleStatus::Truncated;
        const int dx = data[i];
        const int dy = data[i + 1];
        i += 2;
        for (int k = 0; k < dy && y < height; ++k) {
          const int keepX = x;
          if (!finishRow()) return RleStatus::Stopped;
          x = keepX;
        }
        x = std::min(x + dx, width + 1);
        break;
      }
      default: {  // absolute group of `value` pixels, padded to a 16-bit boundary
        const int n = value;
        const size_t bytes = rle4 ? size_t(n / 2 + n % 2) : size_t(n);
        if (size - i < bytes) return RleStatus::Truncated;
        for (int k = 0; k < n; ++k) {
          const uint8_t b = data[i + (rle4 ? size_t(k / 2) : size_t(k))];
          put(rle4 ? ((k & 1) ? uint8_t(b & 0x0F) : uint8_t(b >> 4)) : b);
        }
        i += bytes;
        // A missing pad byte at the very end is harmless.
        if (bytes % 2) i = std::min(i + 1, size);
        break;
      }
    }
  }
  return RleStatus::Done;
}

}  // namespace bmp
}  // namespace quodra
