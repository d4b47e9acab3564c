#pragma once
/// CCITT (ITU-T T.4 and T.6) fax coding of bilevel rows: modified Huffman, Group 3 one- and
/// two-dimensional, Group 4. Runs of 0 bits are coded as white and runs of 1 bits as black,
/// as in TIFF's white-is-zero pictures; callers whose rows store 1 for white (our 1-bit
/// bitmaps) set `OneIsWhite` instead of inverting a copy.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quodra {

enum class CcittScheme : uint8_t {
  /// Each row alone, byte-aligned, without EOL codes (TIFF compression 2).
  ModifiedHuffman,
  /// Every row starts with an EOL code; no alignment (TIFF compression 3, T4Options 0).
  Group3OneD,
  /// EOL and a tag bit before every row: the first row of a block one-dimensional, the
  /// others two-dimensional; one EOL closes the block (TIFF compression 3, T4Options 1).
  Group3TwoD,
  /// Every row two-dimensional, the first against a white line; EOFB closes the block
  /// (TIFF compression 4, PDF's K < 0).
  Group4,
};

struct CcittOptions {
  CcittScheme Scheme = CcittScheme::Group4;
  /// Bits of each output byte least significant first (TIFF FillOrder 2).
  bool LsbFirst = false;
  /// Input rows store 1 for white.
  bool OneIsWhite = false;
};

/// Codes one block (a TIFF strip, a PDF image) row by row. Rows are packed most
/// significant bit first; bits beyond `width` are ignored.
class CcittEncoder {
 public:
  CcittEncoder(int32_t width, const CcittOptions& options);

  void EncodeRow(const uint8_t* row);
  /// Closes the block (EOL or EOFB as the scheme asks, then zero bits up to a byte
  /// boundary) and starts the next block against a white line.
  void FinishBlock();

  const std::vector<uint8_t>& Output() const { return m_out; }
  /// Moves the complete bytes out; bits of an unfinished byte stay inside.
  std::vector<uint8_t> TakeOutput();

 private:
  void Put(uint32_t bits, int length);
  void PutRun(int32_t run, bool black);
  void AlignToByte();
  void EncodeOneD(const uint8_t* row);
  void EncodeTwoD(const uint8_t* row);

  int32_t m_width;
  CcittOptions m_options;
  uint8_t m_mask;  // XOR applied to input bytes so that 1 means black
  std::vector<uint8_t> m_reference;  // the previous row, 1 = black
  std::vector<uint8_t> m_current;
  bool m_firstRow = true;
  std::vector<uint8_t> m_out;
  uint32_t m_bitBuffer = 0;
  int m_bitCount = 0;
};

/// Codes `height` rows of `stride` bytes as one block.
std::vector<uint8_t> CcittEncode(const uint8_t* rows, ptrdiff_t stride, int32_t width,
                                 int32_t height, const CcittOptions& options);

}  // namespace quodra
