#pragma once
/// Adobe ASCII85 coding as PostScript's ASCII85Decode filter reads it, with the line rule of
/// our PostScript files: a carriage return and line feed after any group that leaves the
/// line longer than 74 characters, and "~>" with a line break closing each block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quodra {

class Ascii85Encoder {
 public:
  void Add(const uint8_t* data, size_t n);
  /// Codes the last 1 to 3 bytes (as k + 1 characters), writes "~>" and a line break, and
  /// starts the next block on a fresh line. The character count goes on.
  void FinishBlock();

  /// Characters of coded data produced so far, without line breaks and "~>" markers.
  int64_t CharCount() const { return m_chars; }
  const std::string& Output() const { return m_out; }
  std::string TakeOutput();

 private:
  void Group(const uint8_t* p, size_t k);

  uint8_t m_tail[4] = {};
  size_t m_tailLen = 0;
  size_t m_line = 0;
  int64_t m_chars = 0;
  std::string m_out;
};

/// Decodes one block up to "~>" (whitespace ignored); false on a character or group that
/// cannot occur. Used by the tests.
bool Ascii85Decode(const char* text, size_t size, std::vector<uint8_t>& out, size_t* consumed = nullptr);

}  // namespace quodra
