/*
 * Turns decoder requests and params records into little-endian byte vectors and parses them back
 * with bounds checks. Writer appends fixed-width fields. Reader consumes them in the same order,
 * and each read fails when too few bytes remain. Both decoders accept input only if every field
 * parses and no bytes are left over. A request starts with a four-byte tag and a kind byte in the
 * Identify to Read range. A params record holds nine int32 fields and then two length-prefixed
 * blocks.
 */
#include "formats/raw/raw_protocol.h"

#include <cstring>

#include "image/ie_types.h"

namespace quodra::raw {
namespace {

constexpr uint8_t kRequestMagic[4] = {'Q', 'R', 'R', '1'};

// Little-endian fields, as on every machine the program runs on; the two processes are
// always the same build, the bounds are checked all the same.
class Writer {
 public:
  void U8(uint8_t v) { m_out.push_back(v); }
  // The value goes through uint32 so that exactly its four bytes are written; for example, -1
  // becomes FF FF FF FF.
  void I32(int32_t v) { Put(uint64_t(uint32_t(v)), 4); }
  void I64(int64_t v) { Put(uint64_t(v), 8); }
  void Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + n);
  }
  std::vector<uint8_t>& Out() { return m_out; }

 private:
  void Put(uint64_t v, int n) {
    // The least significant byte comes first: 0x01020304 with n 4 writes 04 03 02 01.
    for (int i = 0; i < n; ++i) m_out.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> m_out;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool U8(uint8_t& v) {
    if (!Has(1)) return false;
    v = m_data[m_at++];
    return true;
  }
  bool Flag(bool& v) {
    uint8_t b = 0;
    // Only 0 or 1 is accepted, so any other byte fails the decode instead of reading as true.
    if (!U8(b) || b > 1) return false;
    v = b == 1;
    return true;
  }
  bool I32(int32_t& v) {
    uint64_t u = 0;
    if (!Get(u, 4)) return false;
    v = int32_t(uint32_t(u));
    return true;
  }
  bool I64(int64_t& v) {
    uint64_t u = 0;
    if (!Get(u, 8)) return false;
    v = int64_t(u);
    return true;
  }
  // A 32-bit length and that many bytes.
  bool Block(const uint8_t*& p, size_t& n) {
    int32_t len = 0;
    // A negative length is rejected before the size_t conversion, which would otherwise turn it
    // into a huge count.
    if (!I32(len) || len < 0 || !Has(size_t(len))) return false;
    p = m_data + m_at;
    n = size_t(len);
    m_at += n;
    return true;
  }
  bool Done() const { return m_at == m_size; }

 private:
  // Comparing against the remaining count, rather than adding n to m_at, means a huge n cannot
  // overflow; m_at never passes m_size.
  bool Has(size_t n) const { return n <= m_size - m_at; }
  bool Get(uint64_t& v, int n) {
    if (!Has(size_t(n))) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(m_data[m_at + i]) << (8 * i);
    m_at += size_t(n);
    return true;
  }
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

}  // namespace

std::vector<uint8_t> EncodeRequest(const Request& r) {
  Writer w;
  w.Bytes(kRequestMagic, sizeof kRequestMagic);
  w.U8(uint8_t(r.kind));
  w.I64(r.offset);
  w.I32(r.imageIndex);
  w.I32(r.jpegScale);
  w.I32(r.width);
  w.I32(r.height);
  w.U8(r.nativePixelFormat ? 1 : 0);
  w.U8(r.dctMethod);
  w.I32(r.defaultDpi);
  w.I64(r.maxImageWidth);
  w.I64(r.maxImageHeight);
  w.I64(r.maxPixelBytes);
  w.I64(r.memoryThreshold);
  w.U8(r.useTempFiles ? 1 : 0);
  return std::move(w.Out());
}

bool DecodeRequest(const uint8_t* data, size_t size, Request& r) {
  if (size < sizeof kRequestMagic || std::memcmp(data, kRequestMagic, sizeof kRequestMagic) != 0)
    return false;
  Reader in(data + sizeof kRequestMagic, size - sizeof kRequestMagic);
  uint8_t kind = 0;
  if (!in.U8(kind) || kind < uint8_t(RequestKind::Identify) || kind > uint8_t(RequestKind::Read))
    return false;
  r.kind = RequestKind(kind);
  // The field order must match EncodeRequest exactly. A negative offset is refused, and Done
  // rejects trailing bytes.
  return in.I64(r.offset) && r.offset >= 0 && in.I32(r.imageIndex) && in.I32(r.jpegScale) &&
         in.I32(r.width) && in.I32(r.height) && in.Flag(r.nativePixelFormat) &&
         in.U8(r.dctMethod) && in.I32(r.defaultDpi) && in.I64(r.maxImageWidth) &&
         in.I64(r.maxImageHeight) && in.I64(r.maxPixelBytes) && in.I64(r.memoryThreshold) &&
         in.Flag(r.useTempFiles) && in.Done();
}

// Any format other than ie24RGB or ie8g gives -1; for example, width 100 in ie24RGB gives 300.
int64_t WireRowBytes(int64_t width, uint8_t pixelFormat) {
  if (pixelFormat == ie24RGB) return width * 3;
  if (pixelFormat == ie8g) return width;
  return -1;
}

std::vector<uint8_t> EncodeParams(const ParamsRecord& p) {
  Writer w;
  for (int32_t v : {p.width, p.height, p.originalWidth, p.originalHeight, p.bitsPerSample,
                    p.samplesPerPixel, p.dpiX, p.dpiY, p.imageCount})
    w.I32(v);
  // Each block is its int32 length followed by its bytes, the layout that Reader::Block reads.
  w.I32(int32_t(p.exif.size()));
  w.Bytes(p.exif.data(), p.exif.size());
  w.I32(int32_t(p.xmp.size()));
  w.Bytes(p.xmp.data(), p.xmp.size());
  return std::move(w.Out());
}

bool DecodeParams(const uint8_t* data, size_t size, ParamsRecord& p) {
  Reader in(data, size);
  for (int32_t* v : {&p.width, &p.height, &p.originalWidth, &p.originalHeight, &p.bitsPerSample,
                     &p.samplesPerPixel, &p.dpiX, &p.dpiY, &p.imageCount})
    if (!in.I32(*v)) return false;
  const uint8_t* exif = nullptr;
  const uint8_t* xmp = nullptr;
  size_t exifSize = 0, xmpSize = 0;
  // Both pointers point into data until they are copied below; Done makes sure nothing follows the
  // XMP block.
  if (!in.Block(exif, exifSize) || !in.Block(xmp, xmpSize) || !in.Done()) return false;
  p.exif.assign(exif, exif + exifSize);
  p.xmp.assign(reinterpret_cast<const char*>(xmp), xmpSize);
  return true;
}

}  // namespace quodra::raw
