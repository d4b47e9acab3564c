#pragma once
/// The TIFF flavour of LZW (compression 5): codes of 9 to 12 bits packed most significant bit
/// first, the width growing one code early ("early change", as every TIFF reader expects), a
/// clear code before the table overflows, and an end code closing each strip. PDF's LZWDecode
/// with its default EarlyChange 1 reads the same data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quodra {

/// Codes one strip (or one PDF stream) incrementally: Add any number of byte runs, then
/// Finish. Output bytes accumulate in Output(); the caller may drain them between calls
/// with TakeOutput().
class TiffLzwEncoder {
 public:
  TiffLzwEncoder();
  ~TiffLzwEncoder();
  TiffLzwEncoder(const TiffLzwEncoder&) = delete;
  TiffLzwEncoder& operator=(const TiffLzwEncoder&) = delete;

  /// Starts a new code stream (the clear code is written first).
  void Reset();
  void Add(const uint8_t* data, size_t n);
  /// Writes the pending string, the end code and the last partial byte. Reset() is needed
  /// before the next Add.
  void Finish();

  const std::vector<uint8_t>& Output() const { return m_out; }
  /// Moves the complete output bytes out (bits of an unfinished byte stay inside).
  std::vector<uint8_t> TakeOutput();

 private:
  void PutCode(uint32_t code);
  void ClearTable();

  struct Slot {
    uint32_t key;  // next byte << 12 | prefix code; kEmpty when unused
    uint16_t code;
  };
  std::unique_ptr<Slot[]> m_table;
  std::vector<uint8_t> m_out;
  uint32_t m_bitBuffer = 0;
  int m_bitCount = 0;
  int m_width = 9;
  uint32_t m_nextCode = 258;
  int32_t m_prefix = -1;  // the string being extended; -1 before the first byte
};

/// Codes `n` bytes as one complete code stream.
std::vector<uint8_t> TiffLzwEncode(const uint8_t* data, size_t n);

/// Decodes one code stream into `out` (at most `outSize` bytes). Stops at the end code, at
/// the end of the data, or when `out` is full; returns the bytes produced, or -1 for a code
/// that cannot occur (beyond the next free one). Streams of old writers that packed codes
/// least significant bit first are not recognised.
int64_t TiffLzwDecode(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

/// The TIFF LZW coder the writer uses. Start-up installs TiffLzwEncode's coder; an empty
/// slot makes the TIFF writer fall back to uncompressed strips without predictor.
using TIETiffLzwCompressFunction = std::vector<uint8_t> (*)(const uint8_t* data, size_t n);
TIETiffLzwCompressFunction& IETiffLzwCompressor();

}  // namespace quodra
