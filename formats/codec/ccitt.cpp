/*
 * Turns bilevel rows into CCITT fax bit streams. EncodeRow copies each row into m_current,
 * flipping bits with m_mask so that 1 means black and clearing the padding bits. It then codes the
 * row by the chosen scheme through PutRun, which picks make-up and terminating codes from the
 * tables, and Put, which packs bits and can reverse their order. The coded row becomes m_reference
 * for two-dimensional coding of the next row. FinishBlock writes the block end and resets the
 * reference to white, and CcittEncode runs this whole sequence for one block.
 */
#include "formats/codec/ccitt.h"

#include <algorithm>
#include <cstring>

namespace quodra {

namespace {

// A code word right-aligned in bits, sent most significant bit first by Put; length counts its
// bits.
struct Code {
  uint16_t bits;
  uint8_t length;
};

// ITU-T T.4 tables 2 and 3: terminating codes for runs 0..63.
constexpr Code kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr Code kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes for 64, 128, ... 1728.
constexpr Code kWhiteMakeup[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8},
    {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9},
    {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9},
    {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr Code kBlackMakeup[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// Make-up codes shared by both colours for 1792, 1856, ... 2560.
constexpr Code kExtendedMakeup[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr Code kEol = {0x001, 12};
constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
// Vertical modes by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3.
constexpr Code kVertical[7] = {{0x03, 7}, {0x03, 6}, {0x03, 3}, {0x1, 1},
                               {0x02, 3}, {0x02, 6}, {0x02, 7}};

// Runs of this length or more take repeated 2560 make-up codes before the rest is coded.
constexpr int32_t kLongestMakeup = 2560;

// Mirrors the bit order of a byte by swapping nibbles, then bit pairs, then single bits; Put uses
// it for LsbFirst output.
uint8_t ReverseBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Bit x of a row packed most significant bit first.
inline int Pixel(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// First position >= start (and < end) whose bit differs from `colour`; end when none.
int32_t FindChange(const uint8_t* row, int32_t start, int32_t end, int colour) {
  if (start >= end) return end;
  // XOR with flip turns the bits that differ from colour into 1s, so the first set bit marks the
  // change.
  const uint8_t flip = colour ? 0xFF : 0x00;
  int32_t i = start >> 3;
  // The mask drops bits before start. Example: start = 10, row[1] = 0x20, colour 0 gives 0x20 &
  // 0x3F = 0x20 and clz 26, so 8 + 26 - 24 = 10, because the pixel at start already differs.
  uint8_t b = uint8_t((row[i] ^ flip) & (0xFF >> (start & 7)));
  const int32_t lastByte = (end - 1) >> 3;
  for (;;) {
    // When a black run is searched, padding bits past end flip to 1; min keeps the answer at end.
    if (b) return std::min(end, i * 8 + __builtin_clz(b) - 24);
    if (++i > lastByte) return end;
    b = uint8_t(row[i] ^ flip);
  }
}

// FindChange that tolerates a start at or beyond the end.
inline int32_t FindChangeFrom(const uint8_t* row, int32_t start, int32_t end, int colour) {
  return start < end ? FindChange(row, start, end, colour) : end;
}

}  // namespace

// Width is raised to at least 1. Each row buffer holds (width + 7) / 8 bytes, which is 2 for width
// 10, and m_reference starts all zero, a white line.
CcittEncoder::CcittEncoder(int32_t width, const CcittOptions& options)
    : m_width(std::max<int32_t>(width, 1)),
      m_options(options),
      m_mask(options.OneIsWhite ? 0xFF : 0x00),
      m_reference(size_t((m_width + 7) / 8), 0),
      m_current(size_t((m_width + 7) / 8), 0) {}

void CcittEncoder::Put(uint32_t bits, int length) {
  // The bits must fit in length. At most 7 bits stay pending, so with codes of up to 13 bits the
  // buffer holds at most 20.
  m_bitBuffer = (m_bitBuffer << length) | bits;
  m_bitCount += length;
  while (m_bitCount >= 8) {
    m_bitCount -= 8;
    const uint8_t b = uint8_t(m_bitBuffer >> m_bitCount);
    m_out.push_back(m_options.LsbFirst ? ReverseBits(b) : b);
  }
  // Keeps only the pending bits, so the next shift cannot push bits already sent back into the
  // output.
  m_bitBuffer &= (1u << m_bitCount) - 1;
}

void CcittEncoder::AlignToByte() {
  // Pads with zero bits; nothing is written when the stream is already aligned.
  if (m_bitCount > 0) Put(0, 8 - m_bitCount);
}

void CcittEncoder::PutRun(int32_t run, bool black) {
  // Worked: run 3000 emits the 2560 code and leaves 440. Then 440 / 64 = 6 picks the 384 make-up
  // code, and the terminating code for 56 ends the run.
  while (run >= kLongestMakeup) {
    const Code& c = kExtendedMakeup[12];
    Put(c.bits, c.length);
    run -= kLongestMakeup;
  }
  if (run >= 64) {
    const int32_t m = run / 64;  // 1 .. 39
    // Multiples 28..39 (1792..2496) come from the shared extended table at index m - 28.
    const Code& c = m <= 27 ? (black ? kBlackMakeup : kWhiteMakeup)[m - 1] : kExtendedMakeup[m - 28];
    Put(c.bits, c.length);
    run -= m * 64;
  }
  const Code& t = (black ? kBlackTerm : kWhiteTerm)[run];
  Put(t.bits, t.length);
}

void CcittEncoder::EncodeOneD(const uint8_t* row) {
  // Coding always starts with white, so a row whose first pixel is black begins with a white run
  // of 0.
  int32_t a = 0;
  int colour = 0;
  while (a < m_width) {
    const int32_t b = FindChange(row, a, m_width, colour);
    PutRun(b - a, colour != 0);
    a = b;
    colour ^= 1;
  }
}

// The two-dimensional coding of T.4 4.2 against m_reference; both rows store 1 for black.
void CcittEncoder::EncodeTwoD(const uint8_t* row) {
  const uint8_t* ref = m_reference.data();
  const int32_t w = m_width;
  // a0 starts on an imaginary white pixel before the row.
  int32_t a0 = 0;
  int32_t a1 = Pixel(row, 0) ? 0 : FindChange(row, 0, w, 0);
  int32_t b1 = Pixel(ref, 0) ? 0 : FindChange(ref, 0, w, 0);
  for (;;) {
    // b2 is the end of the reference run that starts at b1, or the width when b1 is already there.
    const int32_t b2 = b1 < w ? FindChange(ref, b1, w, Pixel(ref, b1)) : w;
    // When b2 lies left of a1, the reference run ends before the coding row changes. Pass mode
    // then moves a0 to b2 without ending the current run.
    if (b2 >= a1) {
      const int32_t d = b1 - a1;
      // Vertical mode covers only |b1 - a1| <= 3; otherwise horizontal mode codes the runs a0..a1
      // and a1..a2 outright. Example: b1 = 5 and a1 = 7 give d = -2, table index 1.
      if (d < -3 || d > 3) {
        const int32_t a2 = a1 < w ? FindChange(row, a1, w, Pixel(row, a1)) : w;
        Put(kHorizontal.bits, kHorizontal.length);
        // The colour of a0: white at the row start, else the pixel under it.
        const bool black = !(a0 + a1 == 0 || Pixel(row, a0) == 0);
        PutRun(a1 - a0, black);
        PutRun(a2 - a1, !black);
        a0 = a2;
      } else {
        const Code& c = kVertical[d + 3];
        Put(c.bits, c.length);
        a0 = a1;
      }
    } else {
      Put(kPass.bits, kPass.length);
      a0 = b2;
    }
    // Coding of the row ends once a0 reaches the width.
    if (a0 >= w) break;
    const int colour = Pixel(row, a0);
    a1 = FindChange(row, a0, w, colour);
    // b1: the first change on the reference row right of a0 to the colour opposite a0's.
    b1 = FindChangeFrom(ref, FindChange(ref, a0, w, colour ^ 1), w, colour);
  }
}

void CcittEncoder::EncodeRow(const uint8_t* input) {
  const size_t bytes = m_current.size();
  // The input must hold at least (width + 7) / 8 bytes; m_mask turns input that stores 1 for white
  // into 1 for black.
  for (size_t i = 0; i < bytes; ++i) m_current[i] = uint8_t(input[i] ^ m_mask);
  // Clears padding bits so they cannot look like changes: for width 10 the last byte keeps mask
  // 0xC0.
  if (m_width & 7) m_current[bytes - 1] &= uint8_t(0xFF << (8 - (m_width & 7)));
  const uint8_t* row = m_current.data();
  switch (m_options.Scheme) {
    case CcittScheme::ModifiedHuffman:
      EncodeOneD(row);
      // Modified Huffman pads every row to a byte boundary.
      AlignToByte();
      break;
    case CcittScheme::Group3OneD:
      Put(kEol.bits, kEol.length);
      EncodeOneD(row);
      break;
    case CcittScheme::Group3TwoD:
      Put(kEol.bits, kEol.length);
      // Tag bit 1 marks a one-dimensional row and 0 a two-dimensional one.
      Put(m_firstRow ? 1 : 0, 1);
      if (m_firstRow)
        EncodeOneD(row);
      else
        EncodeTwoD(row);
      break;
    case CcittScheme::Group4:
      // The first Group 4 row of a block is coded against the all-white m_reference.
      EncodeTwoD(row);
      break;
  }
  // The coded row becomes the reference. The old reference buffer is reused and fully overwritten
  // on the next call.
  m_reference.swap(m_current);
  m_firstRow = false;
}

void CcittEncoder::FinishBlock() {
  if (m_options.Scheme == CcittScheme::Group3TwoD) {
    // One EOL closes a Group 3 two-dimensional block and Group 4 writes two; the other schemes get
    // only the alignment.
    Put(kEol.bits, kEol.length);
  } else if (m_options.Scheme == CcittScheme::Group4) {
    Put(kEol.bits, kEol.length);
    Put(kEol.bits, kEol.length);
  }
  AlignToByte();
  // Clearing the reference and setting m_firstRow lets the next block start against a white line;
  // m_out is kept.
  std::fill(m_reference.begin(), m_reference.end(), 0);
  m_firstRow = true;
}

std::vector<uint8_t> CcittEncoder::TakeOutput() {
  // Swapping leaves m_out empty, while pending bits in m_bitBuffer stay for later output.
  std::vector<uint8_t> out;
  out.swap(m_out);
  return out;
}

std::vector<uint8_t> CcittEncode(const uint8_t* rows, ptrdiff_t stride, int32_t width,
                                 int32_t height, const CcittOptions& options) {
  CcittEncoder encoder(width, options);
  // Row y starts at rows + y * stride; with height 0 only the block end is written.
  for (int32_t y = 0; y < height; ++y) encoder.EncodeRow(rows + y * stride);
  encoder.FinishBlock();
  return encoder.TakeOutput();
}

}  // namespace quodra
