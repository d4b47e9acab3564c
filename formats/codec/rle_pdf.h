#pragma once
/// Run-length coding as PDF's RunLengthDecode and PostScript's RunLengthDecode filter read it:
/// a run of n >= 2 equal bytes is the count byte 257 - n and the byte, a literal group of n
/// bytes is n - 1 and the bytes (n at most 128), and the data end with the byte 128.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quodra {

/// Codes any number of byte runs as one piece of data: runs and literal groups may span
/// the boundaries between Add calls, so feeding rows one at a time gives the same bytes as
/// coding their concatenation. Output accumulates in Output(); drain it with TakeOutput().
class PdfRunLengthEncoder {
 public:
  void Add(const uint8_t* data, size_t n);
  /// Codes what is pending and writes the end-of-data byte; the next Add starts new data.
  void Finish();

  const std::vector<uint8_t>& Output() const { return m_out; }
  std::vector<uint8_t> TakeOutput();

 private:
  /// Codes pending bytes while at least `keep` stay behind (0 at the end).
  void Code(size_t keep);

  std::vector<uint8_t> m_pending;
  std::vector<uint8_t> m_out;
};

/// Appends the complete coding of `n` bytes, end-of-data byte included, to `out`.
void PdfRunLengthEncode(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

/// Decodes up to the end-of-data byte (or the end of the input) into `out`; returns false
/// when a group runs past the input. Used by the tests and for checking round trips.
bool PdfRunLengthDecode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace quodra
