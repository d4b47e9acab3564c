#pragma once
// The IFD writer: collects the 12-byte entries of one image file directory, writing values
// that do not fit in an entry to the stream as they are added, and writes the sorted
// directory at the end. Little-endian only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quodra {

class TIEStream;

namespace tiff {

enum FieldType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
};

/// Numerator and denominator of the fraction nearest `value` found by continued fractions
/// (stopping within 5e-9 or before either part leaves 32 bits). Negative values give 0/1.
void RationalOf(double value, uint32_t* numerator, uint32_t* denominator);

class TIETIFFIFDWriter {
 public:
  /// Offsets are written relative to `base`, the stream position of the file header.
  TIETIFFIFDWriter(TIEStream& stream, int64_t base);

  void AddShort(uint16_t tag, uint16_t value);
  void AddLong(uint16_t tag, uint32_t value);
  /// One or two values stay in the entry; more are written out.
  void AddShorts(uint16_t tag, const std::vector<uint16_t>& values);
  /// Always written out, even a single value.
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& values);
  /// Up to 4 characters in the entry (count = length, no terminator); longer strings written
  /// out with their terminating zero (count = length + 1); an empty string adds nothing.
  void AddAscii(uint16_t tag, const std::string& text);
  void AddRational(uint16_t tag, double value);
  /// A BYTE or UNDEFINED block, always written out; an empty block adds nothing.
  void AddBlock(uint16_t tag, FieldType type, const uint8_t* data, size_t size);

  /// Pads to an even offset, then writes entry count, the entries sorted by tag and
  /// `nextIfd`. `*ifdOffset` receives the directory's offset. False when a write failed now
  /// or earlier, or an offset left 32 bits.
  bool WriteIFD(uint32_t nextIfd, uint32_t* ifdOffset);

  bool Failed() const { return m_failed; }
  size_t EntryCount() const { return m_entries.size(); }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t value[4];
  };
  // Writes `size` bytes at the stream position (after a pad byte when it is odd) and
  // returns their offset.
  uint32_t WriteOut(const uint8_t* data, size_t size);
  void Add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* inPlace, size_t inPlaceSize);
  void AddOffset(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data, size_t size);
  bool PadToEven();

  TIEStream& m_stream;
  int64_t m_base;
  std::vector<Entry> m_entries;
  bool m_failed = false;
};

}  // namespace tiff
}  // namespace quodra
