#pragma once
// Pieces shared by the BMP reader, writer and run-length coders.

#include <cstdint>
#include <functional>
#include <string>

#include "formats/progress.h"

namespace quodra::bmp {

constexpr uint16_t kSignature = 0x4D42;  // "BM" read as a little-endian word
constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;   // OS/2 1.x
constexpr int kInfoHeaderSize = 40;   // Windows 3
constexpr int kOs2HeaderSize = 64;    // OS/2 2.x
constexpr int kV4HeaderSize = 108;
constexpr int kV5HeaderSize = 124;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

/// Bytes of one uncompressed row: rows are padded to whole 32-bit words.
constexpr int64_t RowSize(int64_t width, int bitCount) {
  return (width * bitCount + 31) / 32 * 4;
}

/// Reports trunc(rowsDone * 100 / rows) before each row. Readers and the 1-bit writer
/// report only changed percentages; the other writers report every row.
class RowProgress {
 public:
  RowProgress(const ProgressContext& ctx, int64_t rows, bool onlyOnChange)
      : m_ctx(ctx), m_rows(rows > 0 ? rows : 1), m_onlyOnChange(onlyOnChange) {}

  /// False when the work must stop (the callback or an earlier failure set Aborting).
  bool Before(int64_t rowsDone) {
    if (m_ctx.Callback) {
      int percent = int(rowsDone * 100 / m_rows);
      if (!m_onlyOnChange || percent != m_last) {
        m_last = percent;
        m_ctx.Callback(m_ctx.Sender, percent);
      }
    }
    return !m_ctx.IsAborting();
  }

 private:
  const ProgressContext& m_ctx;
  int64_t m_rows;
  bool m_onlyOnChange;
  int m_last = -1;
};

/// Receives one decoded row of palette indices (width bytes) in file order; returns false
/// to stop decoding.
using RleRowSink = std::function<bool(int fileRow, const uint8_t* indices)>;

/// Result of run-length decoding.
enum class RleStatus { Done, Stopped, Truncated };

/// Decodes RLE8 (or RLE4 when `rle4`) data into `height` rows of `width` indices. Every row
/// is delivered exactly once, in file order; pixels the data skips (deltas, early end of
/// line or of bitmap) are index 0. Work is bounded by the input: every escape consumes
/// input bytes and no pixel is stored outside the row. On Truncated, `*rowsDone` tells how
/// many rows were complete.
RleStatus DecodeRle(const uint8_t* data, size_t size, int width, int height, bool rle4,
                    const RleRowSink& sink, int* rowsDone);

}  // namespace quodra::bmp
