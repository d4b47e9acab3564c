/*
 * Builds one little-endian TIFF image file directory while the page itself is being written. Each
 * Add call either keeps a value of up to 4 bytes inside its 12-byte entry or writes the value out
 * at once at the stream's current position. Values written out are padded to an even offset and
 * recorded relative to `m_base`. WriteIFD must come last, because it writes the directory at the
 * current position and hands back its offset for the caller to link. A failed write or an offset
 * beyond 32 bits sets `m_failed`, which stays set and makes WriteIFD refuse.
 */
#include "formats/tiff/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/stream.h"

namespace quodra::tiff {

void RationalOf(double value, uint32_t* numerator, uint32_t* denominator) {
  *numerator = 0;
  *denominator = 1;
  if (!(value > 0)) return;  // also NaN
  // Values too large for a 32-bit numerator are clamped to 0xFFFFFFFF/1.
  if (value >= 4294967295.0) {
    *numerator = 0xFFFFFFFFu;
    return;
  }
  constexpr double kTolerance = 5e-9;
  // Convergents h/k of the continued fraction of value.
  double hPrev = 1, h = std::floor(value);
  double kPrev = 0, k = 1;
  double x = value;
  // Example for 0.75: start 0/1, then a=1 gives 1/1, then a=3 gives 3/4, which is exact, so the
  // loop stops.
  for (int i = 0; i < 64; ++i) {
    if (std::fabs(value - h / k) < kTolerance) break;
    const double frac = x - std::floor(x);
    // A whole-number remainder ends the expansion, and stopping here avoids dividing by nearly
    // zero.
    if (frac < 1e-15) break;
    x = 1.0 / frac;
    const double a = std::floor(x);
    const double hNext = a * h + hPrev, kNext = a * k + kPrev;
    // The last convergent that fits in 32 bits is kept rather than an overflowing one.
    if (hNext > 4294967295.0 || kNext > 4294967295.0) break;
    hPrev = h;
    kPrev = k;
    h = hNext;
    k = kNext;
  }
  *numerator = uint32_t(h);
  *denominator = uint32_t(k);
}

TIETIFFIFDWriter::TIETIFFIFDWriter(TIEStream& stream, int64_t base) : m_stream(stream), m_base(base) {}

bool TIETIFFIFDWriter::PadToEven() {
  // Evenness is measured from the header's base, not from the stream's start, because TIFF offsets
  // count from the header.
  if (((m_stream.Position() - m_base) & 1) == 0) return true;
  const uint8_t zero = 0;
  if (!m_stream.WriteExact(&zero, 1)) m_failed = true;
  return !m_failed;
}

uint32_t TIETIFFIFDWriter::WriteOut(const uint8_t* data, size_t size) {
  if (!PadToEven()) return 0;
  const int64_t offset = m_stream.Position() - m_base;
  // The whole block must end within 32-bit reach of the base, since its offset is stored in a
  // 32-bit entry field.
  if (offset < 0 || offset + int64_t(size) > int64_t(0xFFFFFFFFu) || !m_stream.WriteExact(data, size)) {
    m_failed = true;
    return 0;
  }
  return uint32_t(offset);
}

void TIETIFFIFDWriter::Add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* inPlace,
                           size_t inPlaceSize) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  // The in-place bytes are left-justified and the unused bytes of the field stay zero.
  std::memcpy(e.value, inPlace, std::min<size_t>(inPlaceSize, 4));
  m_entries.push_back(e);
}

void TIETIFFIFDWriter::AddOffset(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* data,
                                 size_t size) {
  uint8_t offset[4];
  IEPutLE32(offset, WriteOut(data, size));
  Add(tag, type, count, offset, 4);
}

void TIETIFFIFDWriter::AddShort(uint16_t tag, uint16_t value) {
  uint8_t v[2];
  IEPutLE16(v, value);
  Add(tag, kShort, 1, v, 2);
}

void TIETIFFIFDWriter::AddLong(uint16_t tag, uint32_t value) {
  uint8_t v[4];
  IEPutLE32(v, value);
  Add(tag, kLong, 1, v, 4);
}

void TIETIFFIFDWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) IEPutLE16(&bytes[2 * i], values[i]);
  // Two shorts fill the 4-byte value field exactly; a third would not fit.
  if (values.size() <= 2)
    Add(tag, kShort, uint32_t(values.size()), bytes.data(), bytes.size());
  else
    AddOffset(tag, kShort, uint32_t(values.size()), bytes.data(), bytes.size());
}

void TIETIFFIFDWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) IEPutLE32(&bytes[4 * i], values[i]);
  AddOffset(tag, kLong, uint32_t(values.size()), bytes.data(), bytes.size());
}

void TIETIFFIFDWriter::AddAscii(uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  if (text.size() <= 4)
    Add(tag, kAscii, uint32_t(text.size()), bytes, text.size());
  else
    AddOffset(tag, kAscii, uint32_t(text.size() + 1), bytes, text.size() + 1);
}

void TIETIFFIFDWriter::AddRational(uint16_t tag, double value) {
  uint32_t n = 0, d = 1;
  RationalOf(value, &n, &d);
  uint8_t bytes[8];
  IEPutLE32(bytes, n);
  IEPutLE32(bytes + 4, d);
  AddOffset(tag, kRational, 1, bytes, 8);
}

void TIETIFFIFDWriter::AddBlock(uint16_t tag, FieldType type, const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (size > 0xFFFFFFFFu) {
    m_failed = true;
    return;
  }
  AddOffset(tag, type, uint32_t(size), data, size);
}

bool TIETIFFIFDWriter::WriteIFD(uint32_t nextIfd, uint32_t* ifdOffset) {
  if (m_failed || !PadToEven()) return false;
  const int64_t offset = m_stream.Position() - m_base;
  // The directory is a 2-byte count, 12 bytes per entry and a 4-byte next pointer, so 10 entries
  // take 126 bytes.
  const size_t bytes = 2 + m_entries.size() * 12 + 4;
  if (offset < 0 || offset + int64_t(bytes) > int64_t(0xFFFFFFFFu)) {
    m_failed = true;
    return false;
  }
  // Readers expect ascending tags. A stable sort keeps duplicate tags in the order they were
  // added.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> ifd(bytes);
  IEPutLE16(ifd.data(), uint16_t(m_entries.size()));
  uint8_t* p = ifd.data() + 2;
  for (const Entry& e : m_entries) {
    IEPutLE16(p, e.tag);
    IEPutLE16(p + 2, e.type);
    IEPutLE32(p + 4, e.count);
    std::memcpy(p + 8, e.value, 4);
    p += 12;
  }
  IEPutLE32(p, nextIfd);
  if (!m_stream.WriteExact(ifd.data(), ifd.size())) {
    m_failed = true;
    return false;
  }
  *ifdOffset = uint32_t(offset);
  return true;
}

}  // namespace quodra::tiff
