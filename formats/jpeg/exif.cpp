// EXIF blocks. Reading keeps every directory entry as found (in the block's byte order) and
// decodes the well-known tags into fields; building starts from the kept entries, lets the
// fields override them, and lays the directories out afresh. Entries whose field still holds
// the value read keep their bytes, so a block read and built again is built the same way.

#include "formats/jpeg/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

// Gives the bytes per element of each TIFF type, so an entry's value length is Count times this
// size; a RATIONAL takes 8, being two 32-bit numbers. Unknown types give 0, which makes the reader
// skip the entry and Valid reject it.
int ExifTypeSize(uint16_t type) {
  switch (type) {
    case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
    case ttShort: case ttSShort: return 2;
    case ttLong: case ttSLong: case ttFloat: case ttIfd: return 4;
    case ttRational: case ttSRational: case ttDouble: return 8;
    default: return 0;
  }
}

namespace {

using namespace exif_tag;

// A directory may not hold more entries than this; real ones have a few dozen.
constexpr uint16_t kMaxEntries = 1000;
// EXIF thumbnails are small: 160 x 120 is the standard size.
constexpr int64_t kMaxThumbnailPixels = int64_t(1024) * 1024;

// Byte order helpers.
struct Order {
  // False means little-endian ('II') and true big-endian ('MM'). The reader sets it from the
  // block's mark and the builder from EXIF_BigEndian. Both the getters and the Put methods follow
  // it, so kept value bytes stay in the order they were read in.
  bool big = false;
  uint16_t U16(const uint8_t* p) const { return big ? IEGetBE16(p) : IEGetLE16(p); }
  uint32_t U32(const uint8_t* p) const { return big ? IEGetBE32(p) : IEGetLE32(p); }
  void Put16(uint8_t* p, uint16_t v) const {
    if (big) {
      p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    } else {
      IEPutLE16(p, v);
    }
  }
  void Put32(uint8_t* p, uint32_t v) const {
    if (big) {
      p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    } else {
      IEPutLE32(p, v);
    }
  }
};

// Tags that point into the block (sub-directories, strips, the thumbnail) are not kept as
// entries: their values would point at nothing in a block laid out anew.
bool IsStructural(uint8_t dir, uint16_t tag) {
  // Run adds fresh entries for the pointer and thumbnail tags it needs and patches their values
  // once the layout is known. Any kept copy of these tags would duplicate those entries.
  switch (tag) {
    case kExifIFD: case kGpsIFD: case kInteropIFD: case kSubIFDs:
    case kStripOffsets: case kStripByteCounts:
    case kJpegInterchangeFormat: case kJpegInterchangeFormatLength:
      return true;
    default:
      break;
  }
  // The thumbnail directory describes the thumbnail written with it.
  return dir == exifIFD1 && (tag == kImageWidth || tag == kImageLength || tag == 258 ||
                             tag == kCompression || tag == 262 || tag == 277 || tag == 278 ||
                             tag == 284);
}

// A value's length must equal Count times the element size; a SHORT with Count 3 needs 6 bytes.
// Mismatched entries read as empty or 0 in the getters and are dropped by the builder.
bool Valid(const TIEExifEntry& e) {
  const int size = ExifTypeSize(e.Type);
  return size > 0 && e.Value.size() == size_t(e.Count) * size_t(size);
}

// Values of entries.

int64_t IntValue(const TIEExifEntry& e, Order o) {
  // Only the first element is read. Count 0, a size mismatch, or a rational, float or double type
  // gives 0.
  if (e.Count == 0 || !Valid(e)) return 0;
  const uint8_t* p = e.Value.data();
  switch (e.Type) {
    case ttByte: case ttUndefined: return p[0];
    case ttSByte: return int8_t(p[0]);
    case ttShort: return o.U16(p);
    case ttSShort: return int16_t(o.U16(p));
    case ttLong: case ttIfd: return o.U32(p);
    case ttSLong: return int32_t(o.U32(p));
    default: return 0;
  }
}

// A zero denominator and a non-finite float or double give 0. Integer types fall through to
// IntValue.
double DoubleValue(const TIEExifEntry& e, Order o) {
  if (e.Count == 0 || !Valid(e)) return 0;
  const uint8_t* p = e.Value.data();
  switch (e.Type) {
    case ttRational: {
      const uint32_t n = o.U32(p), d = o.U32(p + 4);
      return d ? double(n) / d : 0.0;
    }
    case ttSRational: {
      const int32_t n = int32_t(o.U32(p)), d = int32_t(o.U32(p + 4));
      return d ? double(n) / d : 0.0;
    }
    case ttFloat: {
      const uint32_t bits = o.U32(p);
      float f;
      std::memcpy(&f, &bits, 4);
      return std::isfinite(f) ? f : 0.0;
    }
    case ttDouble: {
      // The 64 bits are built from two 32-bit reads. In big-endian order the first word is the
      // high half; in little-endian order the second word is.
      const uint64_t bits = (uint64_t(o.U32(p + (o.big ? 0 : 4))) << 32) | o.U32(p + (o.big ? 4 : 0));
      double d;
      std::memcpy(&d, &bits, 8);
      return std::isfinite(d) ? d : 0.0;
    }
    default:
      return double(IntValue(e, o));
  }
}

// The text stops at the first NUL, or takes every byte when there is none. A non-ASCII or invalid
// entry gives an empty string.
std::string TextValue(const TIEExifEntry& e) {
  if (e.Type != ttAscii || !Valid(e)) return "";
  const auto end = std::find(e.Value.begin(), e.Value.end(), uint8_t(0));
  return std::string(e.Value.begin(), end);
}

// The closest fraction with a denominator up to a million (continued fractions); exposure
// times such as 1/250 come out exactly.
void ToRational(double v, uint32_t& num, uint32_t& den) {
  // The test !(v > 0) catches zero, negative values and NaN alike.
  if (!(v > 0)) {
    num = 0, den = 1;
    return;
  }
  // Values from 2^32 − 1 upward saturate to the largest RATIONAL.
  if (v >= 4294967295.0) {
    num = 4294967295u, den = 1;
    return;
  }
  // h and k are the numerators and denominators of the last two convergents. The seeds 0/1 and 1/0
  // start the recurrence h2 = a·h1 + h0. For v = 0.25 the first step gives 0/1 and x = 4; the
  // second gives 1/4 with no fraction left, so the loop stops.
  uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double x = v;
  for (int i = 0; i < 40; ++i) {
    const double a = std::floor(x);
    const uint64_t ai = uint64_t(a);
    const uint64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    // The loop stops before a convergent whose denominator exceeds a million or whose numerator
    // needs more than 32 bits; the last one that fit stands.
    if (k2 > 1000000 || h2 > 4294967295u) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    const double frac = x - a;
    // The loop stops once the fraction part vanishes or the convergent matches v to a relative
    // 1e-12.
    if (frac < 1e-12 || std::fabs(double(h1) / double(k1) - v) <= v * 1e-12) break;
    x = 1.0 / frac;
  }
  if (k1 == 0) {  // v below one millionth
    num = 0, den = 1;
    return;
  }
  // A value such as 1e-7 ends as 0/1: its second convergent, 1/10000000, breaks the denominator
  // limit, so the first convergent, 0/1, is kept.
  num = uint32_t(h1), den = uint32_t(k1);
}

// Parses one TIFF-structured block into params. Run sets the byte order, then reads IFD0 before
// the sub-directories and IFD1, because their offsets are only gathered while reading earlier
// directories.
class ExifReader {
 public:
  ExifReader(const uint8_t* data, size_t size, TIOParams& params)
      : m_data(data), m_size(size), m_params(params) {}
  bool Run(std::string* error);

 private:
  bool ReadDirectory(uint32_t offset, uint8_t dir, uint32_t* next);
  void ReadThumbnail();
  void DecodeFields();

  // The data is borrowed and read only during Run; entry values and the thumbnail bytes are copied
  // out.
  const uint8_t* m_data;
  size_t m_size;
  TIOParams& m_params;
  Order m_o;
  // Holds the offsets of directories already read. A loop in the directory chain, or two pointers
  // to one directory, reads that directory only once.
  std::set<uint32_t> m_visited;
  std::set<uint32_t> m_seen;  // directory << 16 | tag of the entries kept
  // Bytes of values kept so far: overlapping values must not multiply the block's size.
  size_t m_kept = 0;
  // Sub-directory offsets met in the directories read.
  uint32_t m_exif = 0, m_gps = 0, m_interop = 0, m_thumbOffset = 0, m_thumbLength = 0;
  // Cleared when IFD1's Compression is 1 (uncompressed in TIFF); ReadThumbnail then does nothing.
  bool m_thumbJpeg = true;
};

// Returns false only when the directory itself is out of bounds, already visited or over
// kMaxEntries; a bad entry is skipped on its own. *next receives the link to the following
// directory, or 0.
bool ExifReader::ReadDirectory(uint32_t offset, uint8_t dir, uint32_t* next) {
  if (next) *next = 0;
  // Directories start on a word boundary in valid files, but cameras get this wrong: only
  // the bounds and loops are enforced.
  if (offset < 8 || offset > m_size || m_size - offset < 2) return false;
  if (!m_visited.insert(offset).second) return false;
  const uint16_t count = m_o.U16(m_data + offset);
  if (count > kMaxEntries) return false;
  // Each entry takes 12 bytes after the 2-byte count. A count of 10 at offset 8 ends at 130, and
  // the link word sits at 130 to 133.
  const size_t end = size_t(offset) + 2 + size_t(count) * 12;
  if (end > m_size) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = m_data + offset + 2 + size_t(i) * 12;
    TIEExifEntry entry;
    entry.Directory = dir;
    entry.Tag = m_o.U16(e);
    entry.Type = m_o.U16(e + 2);
    entry.Count = m_o.U32(e + 4);
    const uint32_t value = m_o.U32(e + 8);
    // Pointers and the thumbnail's place: one SHORT or LONG in the entry itself.
    const uint32_t scalar = entry.Type == ttShort ? m_o.U16(e + 8) : value;
    // The pointers are recorded before IsStructural skips these tags, so they are followed even
    // though they are not kept.
    if (dir == exifIFD0 && entry.Tag == kExifIFD) m_exif = scalar;
    if (dir == exifIFD0 && entry.Tag == kGpsIFD) m_gps = scalar;
    if (dir == exifSubIFD && entry.Tag == kInteropIFD) m_interop = scalar;
    if (dir == exifIFD1 && entry.Tag == kJpegInterchangeFormat) m_thumbOffset = scalar;
    if (dir == exifIFD1 && entry.Tag == kJpegInterchangeFormatLength) m_thumbLength = scalar;
    if (dir == exifIFD1 && entry.Tag == kCompression && scalar == 1) m_thumbJpeg = false;
    const int size = ExifTypeSize(entry.Type);
    // Unknown types have no known length: the entry cannot be carried.
    if (size == 0 || IsStructural(dir, entry.Tag)) continue;
    // The product is computed in 64 bits so that a huge Count times 8 cannot wrap.
    const uint64_t bytes = uint64_t(entry.Count) * uint64_t(size);
    // For a 1000-byte block the cap is 5096 bytes: five entries pointing at one 900-byte range are
    // kept (4500 bytes), and a sixth is skipped.
    if (bytes > m_size || m_kept + bytes > m_size + 4096) continue;
    const uint8_t* from = e + 8;
    // Values of four bytes or fewer sit in the entry itself; longer ones lie at the offset it
    // holds. The bounds test compares value with m_size first, so the subtraction cannot
    // underflow.
    if (bytes > 4) {
      if (value > m_size || bytes > m_size - value) continue;
      from = m_data + value;
    }
    entry.Value.assign(from, from + bytes);
    m_kept += size_t(bytes);
    // The first of two entries with one tag wins.
    if (m_seen.insert(uint32_t(dir) << 16 | entry.Tag).second)
      m_params.EXIF_Tags.push_back(std::move(entry));
  }
  // The link is read only when its four bytes fit; otherwise *next stays 0.
  if (next && end + 4 <= m_size) *next = m_o.U32(m_data + end);
  return true;
}

// Needs a JPEG thumbnail of at least 4 bytes, inside the block, starting with the FF D8 marker. It
// decodes with its own params and abort flag under the pixel limit, so a failed decode leaves
// m_params untouched.
void ExifReader::ReadThumbnail() {
  if (!m_thumbJpeg || m_thumbLength < 4 || m_thumbOffset > m_size ||
      m_thumbLength > m_size - m_thumbOffset)
    return;
  const uint8_t* t = m_data + m_thumbOffset;
  if (t[0] != 0xFF || t[1] != 0xD8) return;
  std::vector<uint8_t> bytes(t, t + m_thumbLength);
  auto bitmap = std::make_unique<TIEBitmap>();
  TIOParams tp;
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  TJpegReadOptions opt;
  opt.ReadMetadata = false;
  opt.ReadICC = false;
  opt.MaxPixels = kMaxThumbnailPixels;
  TIEMemoryStream stream(bytes.data(), bytes.size());
  ReadJpeg(stream, *bitmap, opt, ctx, tp);
  // A thumbnail that does not decode is left out; the block is still good.
  if (aborting || bitmap->IsEmpty()) return;
  // The original bytes are kept beside the decoded bitmap so the builder can reuse them unchanged.
  m_params.EXIF_ThumbnailData = std::move(bytes);
  m_params.EXIF_Bitmap.reset(bitmap.release());
}

// A linear scan that returns the first match. The reader keeps one entry per tag, so for read
// blocks this is the only match.
const TIEExifEntry* Find(const std::vector<TIEExifEntry>& tags, uint8_t dir, uint16_t tag) {
  for (const TIEExifEntry& e : tags)
    if (e.Directory == dir && e.Tag == tag) return &e;
  return nullptr;
}

// A field whose tag is absent keeps whatever it held after Run's ClearMetadata call. Integer
// values are cut to int32.
void ExifReader::DecodeFields() {
  TIOParams& p = m_params;
  const auto& t = p.EXIF_Tags;
  const auto text = [&](uint8_t dir, uint16_t tag, std::string& out) {
    if (const TIEExifEntry* e = Find(t, dir, tag)) out = TextValue(*e);
  };
  const auto integer = [&](uint8_t dir, uint16_t tag, int32_t& out) {
    if (const TIEExifEntry* e = Find(t, dir, tag)) out = int32_t(IntValue(*e, m_o));
  };
  const auto real = [&](uint8_t dir, uint16_t tag, double& out) {
    if (const TIEExifEntry* e = Find(t, dir, tag)) out = DoubleValue(*e, m_o);
  };
  text(exifIFD0, kImageDescription, p.EXIF_ImageDescription);
  text(exifIFD0, kMake, p.EXIF_Make);
  text(exifIFD0, kModel, p.EXIF_Model);
  text(exifIFD0, kSoftware, p.EXIF_Software);
  text(exifIFD0, kArtist, p.EXIF_Artist);
  text(exifIFD0, kCopyright, p.EXIF_Copyright);
  text(exifIFD0, kDateTime, p.EXIF_DateTime);
  integer(exifIFD0, kOrientation, p.EXIF_Orientation);
  integer(exifIFD0, kYCbCrPositioning, p.EXIF_YCbCrPositioning);
  integer(exifIFD0, kResolutionUnit, p.EXIF_ResolutionUnit);
  real(exifIFD0, kXResolution, p.EXIF_XResolution);
  real(exifIFD0, kYResolution, p.EXIF_YResolution);
  text(exifSubIFD, kDateTimeOriginal, p.EXIF_DateTimeOriginal);
  text(exifSubIFD, kDateTimeDigitized, p.EXIF_DateTimeDigitized);
  real(exifSubIFD, kExposureTime, p.EXIF_ExposureTime);
  real(exifSubIFD, kFNumber, p.EXIF_FNumber);
  real(exifSubIFD, kFocalLength, p.EXIF_FocalLength);
  integer(exifSubIFD, kExposureProgram, p.EXIF_ExposureProgram);
  integer(exifSubIFD, kISOSpeedRatings, p.EXIF_ISOSpeedRatings);
  integer(exifSubIFD, kMeteringMode, p.EXIF_MeteringMode);
  integer(exifSubIFD, kFlash, p.EXIF_Flash);
  integer(exifSubIFD, kWhiteBalance, p.EXIF_WhiteBalance);
  integer(exifSubIFD, kColorSpace, p.EXIF_ColorSpace);
  integer(exifSubIFD, kPixelXDimension, p.EXIF_ExifImageWidth);
  integer(exifSubIFD, kPixelYDimension, p.EXIF_ExifImageHeight);
}

// The header must hold 'II' or 'MM' followed by 42. IFD0 must be readable or the parse fails; the
// other directories are read best effort, and a failure there only leaves out their entries.
bool ExifReader::Run(std::string* error) {
  const auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (m_size < 8) return fail("EXIF block shorter than a TIFF header");
  if (m_data[0] == 'I' && m_data[1] == 'I') {
    m_o.big = false;
  } else if (m_data[0] == 'M' && m_data[1] == 'M') {
    m_o.big = true;
  } else {
    return fail("EXIF block without a TIFF byte order mark");
  }
  if (m_o.U16(m_data + 2) != 42) return fail("EXIF block without the TIFF number 42");
  // Called before reading and again when the first directory fails.
  m_params.ClearMetadata(4);
  m_params.EXIF_BigEndian = m_o.big;
  uint32_t ifd1 = 0;
  if (!ReadDirectory(m_o.U32(m_data + 4), exifIFD0, &ifd1)) {
    m_params.ClearMetadata(4);
    return fail("EXIF block whose first directory lies outside it");
  }
  if (m_exif) ReadDirectory(m_exif, exifSubIFD, nullptr);
  if (m_gps) ReadDirectory(m_gps, exifGPS, nullptr);
  if (m_interop) ReadDirectory(m_interop, exifInterop, nullptr);
  // IFD1 is reached only through IFD0's link word, and the thumbnail is read only when IFD1
  // parsed.
  if (ifd1 && ReadDirectory(ifd1, exifIFD1, nullptr)) ReadThumbnail();
  DecodeFields();
  // Set only on success; ParseContainerExif clears it on failure.
  m_params.EXIF_HasEXIFData = true;
  return true;
}

// Building.

class ExifBuilder {
 public:
  // Kept entries hold their bytes in the order they were read, so the builder relies on
  // EXIF_BigEndian still naming that order.
  explicit ExifBuilder(const TIOParams& params) : m_params(params) { m_o.big = params.EXIF_BigEndian; }
  std::vector<uint8_t> Run();

 private:
  // Returns a pointer into m_tags, which a push_back invalidates. The Set methods push only when
  // no entry was found.
  TIEExifEntry* Find(uint8_t dir, uint16_t tag) {
    for (TIEExifEntry& e : m_tags)
      if (e.Directory == dir && e.Tag == tag) return &e;
    return nullptr;
  }
  // Drops every entry with this directory and tag.
  void Remove(uint8_t dir, uint16_t tag) {
    std::erase_if(m_tags, [&](const TIEExifEntry& e) { return e.Directory == dir && e.Tag == tag; });
  }
  void SetText(uint8_t dir, uint16_t tag, const std::string& v);
  void SetInt(uint8_t dir, uint16_t tag, int64_t v, int64_t none, bool allowLong);
  void SetReal(uint8_t dir, uint16_t tag, double v);
  void ApplyFields();
  std::vector<uint8_t> Thumbnail() const;
  TIEExifEntry Short(uint8_t dir, uint16_t tag, uint16_t v) const;
  TIEExifEntry Long(uint8_t dir, uint16_t tag, uint32_t v) const;
  TIEExifEntry Rational(uint8_t dir, uint16_t tag, double v) const;

  const TIOParams& m_params;
  Order m_o;
  std::vector<TIEExifEntry> m_tags;
};

// Short, Long and Rational each build a one-element entry whose bytes follow m_o.
TIEExifEntry ExifBuilder::Short(uint8_t dir, uint16_t tag, uint16_t v) const {
  TIEExifEntry e{dir, tag, ttShort, 1, std::vector<uint8_t>(2)};
  m_o.Put16(e.Value.data(), v);
  return e;
}

TIEExifEntry ExifBuilder::Long(uint8_t dir, uint16_t tag, uint32_t v) const {
  TIEExifEntry e{dir, tag, ttLong, 1, std::vector<uint8_t>(4)};
  m_o.Put32(e.Value.data(), v);
  return e;
}

// 72 becomes 72/1, and 0.25 becomes 1/4.
TIEExifEntry ExifBuilder::Rational(uint8_t dir, uint16_t tag, double v) const {
  uint32_t n, d;
  ToRational(v, n, d);
  TIEExifEntry e{dir, tag, ttRational, 1, std::vector<uint8_t>(8)};
  m_o.Put32(e.Value.data(), n);
  m_o.Put32(e.Value.data() + 4, d);
  return e;
}

// Each field overrides its entry only when it no longer holds the entry's value; the "none"
// value of a field that differs from the entry removes the entry.
void ExifBuilder::SetText(uint8_t dir, uint16_t tag, const std::string& v) {
  // Unchanged text keeps the entry as read, and empty text removes it. Otherwise the entry becomes
  // ASCII with a trailing NUL: "Cam" gives Count 4 and the bytes C, a, m, 0.
  TIEExifEntry* e = Find(dir, tag);
  if (e && TextValue(*e) == v) return;
  if (v.empty()) return Remove(dir, tag);
  TIEExifEntry n{dir, tag, ttAscii, uint32_t(v.size() + 1), std::vector<uint8_t>(v.begin(), v.end())};
  n.Value.push_back(0);
  if (e) *e = std::move(n);
  else m_tags.push_back(std::move(n));
}

// The equality test comes first, so a field still holding its read value keeps its exact type.
// Other values are clamped: 70000 becomes a LONG with allowLong and 65535 as a SHORT without it;
// negatives other than none become 0.
void ExifBuilder::SetInt(uint8_t dir, uint16_t tag, int64_t v, int64_t none, bool allowLong) {
  TIEExifEntry* e = Find(dir, tag);
  if (e && IntValue(*e, m_o) == v) return;
  if (v == none) return Remove(dir, tag);
  v = std::clamp<int64_t>(v, 0, allowLong ? 0xFFFFFFFF : 0xFFFF);
  // An entry that was LONG stays LONG when allowLong is set, even for a value that fits a SHORT.
  const bool asLong = v > 0xFFFF || (e && e->Type == ttLong && allowLong);
  TIEExifEntry n = asLong ? Long(dir, tag, uint32_t(v)) : Short(dir, tag, uint16_t(v));
  if (e) *e = std::move(n);
  else m_tags.push_back(std::move(n));
}

// 0 is the none value. The exact comparison lets an unchanged rational keep its bytes; a changed
// value is always written as RATIONAL, whatever type the old entry had.
void ExifBuilder::SetReal(uint8_t dir, uint16_t tag, double v) {
  TIEExifEntry* e = Find(dir, tag);
  if (e && DoubleValue(*e, m_o) == v) return;
  if (v == 0) return Remove(dir, tag);
  TIEExifEntry n = Rational(dir, tag, v);
  if (e) *e = std::move(n);
  else m_tags.push_back(std::move(n));
}

// None values are 0 for Orientation and ResolutionUnit, -1 for the other integers, empty for text
// and 0 for reals.
void ExifBuilder::ApplyFields() {
  const TIOParams& p = m_params;
  SetText(exifIFD0, kImageDescription, p.EXIF_ImageDescription);
  SetText(exifIFD0, kMake, p.EXIF_Make);
  SetText(exifIFD0, kModel, p.EXIF_Model);
  SetText(exifIFD0, kSoftware, p.EXIF_Software);
  SetText(exifIFD0, kArtist, p.EXIF_Artist);
  SetText(exifIFD0, kCopyright, p.EXIF_Copyright);
  SetText(exifIFD0, kDateTime, p.EXIF_DateTime);
  SetInt(exifIFD0, kOrientation, p.EXIF_Orientation, 0, false);
  SetInt(exifIFD0, kYCbCrPositioning, p.EXIF_YCbCrPositioning, -1, false);
  SetReal(exifIFD0, kXResolution, p.EXIF_XResolution);
  SetReal(exifIFD0, kYResolution, p.EXIF_YResolution);
  SetInt(exifIFD0, kResolutionUnit, p.EXIF_ResolutionUnit, 0, false);
  SetText(exifSubIFD, kDateTimeOriginal, p.EXIF_DateTimeOriginal);
  SetText(exifSubIFD, kDateTimeDigitized, p.EXIF_DateTimeDigitized);
  SetReal(exifSubIFD, kExposureTime, p.EXIF_ExposureTime);
  SetReal(exifSubIFD, kFNumber, p.EXIF_FNumber);
  SetReal(exifSubIFD, kFocalLength, p.EXIF_FocalLength);
  SetInt(exifSubIFD, kExposureProgram, p.EXIF_ExposureProgram, -1, false);
  SetInt(exifSubIFD, kISOSpeedRatings, p.EXIF_ISOSpeedRatings, -1, false);
  SetInt(exifSubIFD, kMeteringMode, p.EXIF_MeteringMode, -1, false);
  SetInt(exifSubIFD, kFlash, p.EXIF_Flash, -1, false);
  SetInt(exifSubIFD, kWhiteBalance, p.EXIF_WhiteBalance, -1, false);
  SetInt(exifSubIFD, kColorSpace, p.EXIF_ColorSpace, -1, false);
  SetInt(exifSubIFD, kPixelXDimension, p.EXIF_ExifImageWidth, -1, true);
  SetInt(exifSubIFD, kPixelYDimension, p.EXIF_ExifImageHeight, -1, true);
  // The EXIF version is the one entry a valid EXIF directory cannot do without.
  if (!Find(exifSubIFD, kExifVersion))
    m_tags.push_back(TIEExifEntry{exifSubIFD, kExifVersion, ttUndefined, 4, {'0', '2', '3', '0'}});
}

// Compares the size and pixel format, then only the bytes each row uses, ignoring padding. A width
// of 5 at 24 bits compares 15 bytes per row.
bool SamePixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const size_t bytes = (size_t(a.Width()) * size_t(a.BitCount()) + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes) != 0) return false;
  return true;
}

// The thumbnail's JPEG bytes: those read, while the bitmap still shows them, else a new
// encoding of the bitmap.
std::vector<uint8_t> ExifBuilder::Thumbnail() const {
  // An empty result makes Run drop IFD1 entirely.
  const TIEBitmap* bitmap = m_params.EXIF_Bitmap.get();
  if (!bitmap || bitmap->IsEmpty()) return {};
  bool aborting = false;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  // The stored bytes are reused only when they decode to exactly the current pixels; this avoids a
  // lossy re-encode.
  if (!m_params.EXIF_ThumbnailData.empty()) {
    TIEBitmap decoded;
    TIOParams tp;
    TJpegReadOptions opt;
    opt.ReadMetadata = false;
    opt.ReadICC = false;
    opt.MaxPixels = kMaxThumbnailPixels;
    TIEMemoryStream in(m_params.EXIF_ThumbnailData.data(), m_params.EXIF_ThumbnailData.size());
    ReadJpeg(in, decoded, opt, ctx, tp);
    if (!aborting && SamePixels(decoded, *bitmap)) return m_params.EXIF_ThumbnailData;
    // Reset so that an aborted check decode does not make the encode below look aborted.
    aborting = false;
  }
  TIOParams tp;
  // The new encoding takes the TIFF JPEG quality, and colour space 1 when TIFF_JpegColorSpace is
  // 1, else 2.
  tp.JPEG_Quality = m_params.TIFF_JpegQuality;
  tp.JPEG_ColorSpace = m_params.TIFF_JpegColorSpace == 1 ? 1 : 2;
  TIEMemoryStream out;
  WriteJpeg(out, const_cast<TIEBitmap&>(*bitmap), tp, ctx);
  if (aborting) return {};
  return out.TakeData();
}

// The steps run in order: kept entries, field overrides, thumbnail tags, directory pointers, sort,
// layout, then write.
std::vector<uint8_t> ExifBuilder::Run() {
  // Start from the entries read: valid ones, one per tag, no pointers into the old block.
  std::set<uint32_t> seen;
  // Entries in directories past IFD1, invalid entries and structural entries are dropped; of
  // duplicate tags the first wins.
  for (const TIEExifEntry& e : m_params.EXIF_Tags) {
    if (e.Directory > exifIFD1 || !Valid(e) || IsStructural(e.Directory, e.Tag) ||
        !seen.insert(uint32_t(e.Directory) << 16 | e.Tag).second)
      continue;
    m_tags.push_back(e);
  }
  ApplyFields();
  const std::vector<uint8_t> thumb = Thumbnail();
  // With no IFD1 entries, offsets[exifIFD1] stays 0, so IFD0's link word is written as 0.
  if (thumb.empty()) {
    std::erase_if(m_tags, [](const TIEExifEntry& e) { return e.Directory == exifIFD1; });
  } else {
    // Compression is structural in IFD1, so the 6 added here cannot duplicate a kept entry.
    // Resolution entries are added only when missing.
    m_tags.push_back(Short(exifIFD1, kCompression, 6));
    if (!Find(exifIFD1, kXResolution)) m_tags.push_back(Rational(exifIFD1, kXResolution, 72));
    if (!Find(exifIFD1, kYResolution)) m_tags.push_back(Rational(exifIFD1, kYResolution, 72));
    if (!Find(exifIFD1, kResolutionUnit)) m_tags.push_back(Short(exifIFD1, kResolutionUnit, 2));
    // A placeholder: it is patched with thumbOffset during the write.
    m_tags.push_back(Long(exifIFD1, kJpegInterchangeFormat, 0));
    m_tags.push_back(Long(exifIFD1, kJpegInterchangeFormatLength, uint32_t(thumb.size())));
  }
  const auto has = [&](uint8_t dir) {
    return std::any_of(m_tags.begin(), m_tags.end(), [dir](const TIEExifEntry& e) { return e.Directory == dir; });
  };
  // The GPS and interop pointers are added only when those directories have entries. The Exif
  // pointer is always added, since ApplyFields guarantees an ExifVersion entry.
  const bool gps = has(exifGPS), interop = has(exifInterop);
  m_tags.push_back(Long(exifIFD0, kExifIFD, 0));
  if (gps) m_tags.push_back(Long(exifIFD0, kGpsIFD, 0));
  if (interop) m_tags.push_back(Long(exifSubIFD, kInteropIFD, 0));
  // Sorts by directory, then by ascending tag, as TIFF directories require.
  std::stable_sort(m_tags.begin(), m_tags.end(), [](const TIEExifEntry& a, const TIEExifEntry& b) {
    return a.Directory != b.Directory ? a.Directory < b.Directory : a.Tag < b.Tag;
  });

  // Layout: header, then each directory followed by its values too long to sit in an entry
  // (on word boundaries), then the thumbnail.
  uint32_t offsets[5] = {};
  // Offsets count from the TIFF header. IFD0 with 10 entries and one 20-byte value takes 8 + 2 +
  // 120 + 4 = 134, plus 20, so the next directory starts at 154. A 21-byte value is rounded up to
  // 22.
  size_t pos = 8;
  // Relies on the directory numbers running consecutively from exifIFD0 to exifIFD1 within the
  // five slots of offsets.
  for (uint8_t dir = exifIFD0; dir <= exifIFD1; ++dir) {
    const size_t n = size_t(std::count_if(m_tags.begin(), m_tags.end(),
                                          [dir](const TIEExifEntry& e) { return e.Directory == dir; }));
    if (n == 0) continue;
    // An offset of 0 marks an absent directory; a real one is at least 8. IFD0 always holds the
    // Exif pointer, so it lands at 8.
    offsets[dir] = uint32_t(pos);
    pos += 2 + 12 * n + 4;
    for (const TIEExifEntry& e : m_tags)
      if (e.Directory == dir && e.Value.size() > 4) pos += (e.Value.size() + 1) & ~size_t(1);
  }
  const uint32_t thumbOffset = uint32_t(pos);
  pos += thumb.size();

  // The output is kExifSignature followed by the TIFF data; every offset is relative to tiff.
  std::vector<uint8_t> out(sizeof kExifSignature + pos);
  std::memcpy(out.data(), kExifSignature, sizeof kExifSignature);
  uint8_t* tiff = out.data() + sizeof kExifSignature;
  tiff[0] = tiff[1] = m_o.big ? 'M' : 'I';
  m_o.Put16(tiff + 2, 42);
  m_o.Put32(tiff + 4, 8);
  for (uint8_t dir = exifIFD0; dir <= exifIFD1; ++dir) {
    if (!offsets[dir]) continue;
    size_t at = offsets[dir];
    const uint16_t n = uint16_t(std::count_if(m_tags.begin(), m_tags.end(),
                                              [dir](const TIEExifEntry& e) { return e.Directory == dir; }));
    // Values start right after the link word, matching the layout pass.
    size_t data = at + 2 + 12 * size_t(n) + 4;
    m_o.Put16(tiff + at, n);
    at += 2;
    for (TIEExifEntry& e : m_tags) {
      if (e.Directory != dir) continue;
      // Pointers get their final values now that the layout is known.
      if (e.Tag == kExifIFD && dir == exifIFD0) m_o.Put32(e.Value.data(), offsets[exifSubIFD]);
      if (e.Tag == kGpsIFD && dir == exifIFD0) m_o.Put32(e.Value.data(), offsets[exifGPS]);
      if (e.Tag == kInteropIFD && dir == exifSubIFD) m_o.Put32(e.Value.data(), offsets[exifInterop]);
      if (e.Tag == kJpegInterchangeFormat && dir == exifIFD1) m_o.Put32(e.Value.data(), thumbOffset);
      m_o.Put16(tiff + at, e.Tag);
      m_o.Put16(tiff + at + 2, e.Type);
      m_o.Put32(tiff + at + 4, e.Count);
      // Short values are left-justified in the 4-byte field; the remaining bytes are already zero.
      if (e.Value.size() <= 4) {
        std::copy(e.Value.begin(), e.Value.end(), tiff + at + 8);
      } else {
        m_o.Put32(tiff + at + 8, uint32_t(data));
        std::copy(e.Value.begin(), e.Value.end(), tiff + data);
        // Uses the same even rounding as the layout pass, so the data ends exactly where the next
        // directory was placed; any pad byte stays zero.
        data += (e.Value.size() + 1) & ~size_t(1);
      }
      at += 12;
    }
    // IFD0 links to IFD1, or 0 when it is absent; every other directory ends its chain.
    m_o.Put32(tiff + at, dir == exifIFD0 ? offsets[exifIFD1] : 0);
  }
  std::copy(thumb.begin(), thumb.end(), tiff + thumbOffset);
  return out;
}

}  // namespace

// Expects data that begins at the TIFF header, without the "Exif" prefix.
bool ParseExifBlock(const uint8_t* data, size_t size, TIOParams& params, std::string* error) {
  ExifReader reader(data, size, params);
  return reader.Run(error);
}

// The result starts with kExifSignature.
std::vector<uint8_t> BuildExifBlock(const TIOParams& params) {
  ExifBuilder builder(params);
  return builder.Run();
}

// Accepts a block with or without the "Exif\0\0" prefix. On success, a resolution stored in IFD0
// is turned into DPI.
bool ParseContainerExif(const uint8_t* data, size_t size, TIOParams& params) {
  static constexpr uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (size >= sizeof kPrefix && std::memcmp(data, kPrefix, sizeof kPrefix) == 0) {
    data += sizeof kPrefix;
    size -= sizeof kPrefix;
  }
  if (!ParseExifBlock(data, size, params)) {
    params.EXIF_HasEXIFData = false;
    return false;
  }
  // Only a resolution present in the block sets DPI; field defaults never do.
  const bool stored = std::any_of(params.EXIF_Tags.begin(), params.EXIF_Tags.end(),
                                  [](const TIEExifEntry& e) {
                                    return e.Directory == exifIFD0 && e.Tag == exif_tag::kXResolution;
                                  });
  // Unit 1 gives proportions only, no resolution; a missing unit means inches.
  if (!stored || params.EXIF_ResolutionUnit == 1) return true;
  // Unit 3 is centimetres, so 28.35 per centimetre gives 72.009 and truncates to 72 DPI. Any other
  // unit is taken as inches.
  const double k = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  const auto toDpi = [k](double v) {
    const double d = v * k;
    // Values below 1, non-finite values and values beyond int32 give 0, and the rest are
    // truncated.
    return std::isfinite(d) && d >= 1 && d < 2147483647.0 ? int32_t(IETrunc(d)) : 0;
  };
  const int32_t x = toDpi(params.EXIF_XResolution), y = toDpi(params.EXIF_YResolution);
  // DPI is changed only when both axes give a valid value.
  if (x <= 0 || y <= 0) return true;
  // The DPI setters mirror into the EXIF fields; the block's own values stay as read.
  const double ex = params.EXIF_XResolution, ey = params.EXIF_YResolution;
  params.SetDpiX(x);
  params.SetDpiY(y);
  params.EXIF_XResolution = ex;
  params.EXIF_YResolution = ey;
  return true;
}

}  // namespace quodra
