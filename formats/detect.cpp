// Content detection. Strong signatures come first; the weak ones (Targa, PCX's first byte)
// come late or carry plausibility checks, because any file can pass them by chance.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/raw/raw.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "platform/fs.h"

namespace quodra {

namespace {

// Bytes read from the start of the data for the signature tests. A test looking past them, or past
// a shorter file, gets a mismatch, a zero from At, U16 and U32, or a shorter text.
constexpr size_t kHead = 512;

// b holds the first bytes of the data, and size counts the bytes from the stream position to its
// end. Size can exceed b.size(), so the tests need both their size checks and the accessors'
// bounds checks.
struct Head {
  std::vector<uint8_t> b;
  int64_t size = 0;
  bool Has(size_t off, const char* text) const {
    const size_t n = std::strlen(text);
    return off + n <= b.size() && std::memcmp(b.data() + off, text, n) == 0;
  }
  uint8_t At(size_t i) const { return i < b.size() ? b[i] : 0; }
  uint16_t U16(size_t off, bool le = true) const {
    if (off + 2 > b.size()) return 0;
    return le ? IEGetLE16(&b[off]) : IEGetBE16(&b[off]);
  }
  uint32_t U32(size_t off, bool le = true) const {
    if (off + 4 > b.size()) return 0;
    return le ? IEGetLE32(&b[off]) : IEGetBE32(&b[off]);
  }
  // Reads a zero-terminated text out of a fixed window.
  bool ZText(size_t off, size_t len, const char* text) const {
    std::string s;
    // Stops at a zero byte, the window end or the buffer end. Bytes "PCX\0" give "PCX", while
    // bytes "PCX2" give "PCX2", which only the "PCX2" test matches.
    for (size_t i = off; i < off + len && i < b.size() && b[i]; ++i) s += char(b[i]);
    return s == text;
  }
};

// Looks for signature texts in the first bytes, most of them after a TIFF byte-order mark. Data of
// 16 bytes or fewer never match.
bool CameraRawSignature(const Head& h) {
  if (h.size <= 16) return false;
  const bool order = h.Has(0, "II") || h.Has(0, "MM");
  if (order && (h.Has(2, "RO") || h.Has(2, "OR") || h.Has(2, "RS"))) return true;
  if (h.Has(0, "FUJIFILM") || h.Has(1, "MRM")) return true;
  if (order && h.Has(8, "CR")) return true;
  if (order && h.At(6) == 'H' && h.At(11) == 'C' && h.At(12) == 'D' && h.At(13) == 'R') return true;
  return false;
}

// Byte-order header, first IFD readable and holding width and height. `excluded` is set
// for the TIFF-based files the TIFF reader leaves to others (raw sensor data, thumbnails).
bool TiffTest(TIEStream& s, const Head& h, bool* excluded) {
  *excluded = false;
  if (h.size < 8) return false;
  bool le;
  if (h.Has(0, "II"))
    le = true;
  else if (h.Has(0, "MM"))
    le = false;
  else
    return false;
  // The value 42 at offset 2, read in the byte order the mark names.
  if (h.U16(2, le) != 42) return false;
  const uint32_t ifd = h.U32(4, le);
  // The first IFD must lie past the 8-byte header, with its 2-byte entry count inside the data.
  // The count is read from the stream, so it may lie beyond the 512 buffered bytes.
  if (ifd < 8 || int64_t(ifd) + 2 > h.size) return false;
  uint8_t cnt[2];
  if (!s.Seek(ifd) || !s.ReadExact(cnt, 2)) return false;
  const uint16_t n = le ? IEGetLE16(cnt) : IEGetBE16(cnt);
  // Every 12-byte entry must fit: an IFD at 8 with 10 entries needs 8 + 2 + 120 = 130 bytes.
  if (n == 0 || int64_t(ifd) + 2 + int64_t(n) * 12 > h.size) return false;
  std::vector<uint8_t> entries(size_t(n) * 12);
  if (!s.ReadExact(entries.data(), entries.size())) return false;
  bool width = false, height = false, has330 = false, has37398 = false;
  int64_t w = 0, hgt = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* e = &entries[size_t(i) * 12];
    const uint16_t tag = le ? IEGetLE16(e) : IEGetBE16(e);
    const uint16_t type = le ? IEGetLE16(e + 2) : IEGetBE16(e + 2);
    // Type 3 entries are read from the first 16 bits of the value field, and every other type as
    // 32 bits.
    const uint32_t value = type == 3 ? (le ? IEGetLE16(e + 8) : IEGetBE16(e + 8))
                                     : (le ? IEGetLE32(e + 8) : IEGetBE32(e + 8));
    switch (tag) {
      case 256: width = true, w = value; break;
      case 257: height = true, hgt = value; break;
      case 262:
        // Photometric values 32803 and 34892 set `excluded`, and so does tag 50706 wherever it
        // appears in the first IFD.
        if (value == 32803 || value == 34892) *excluded = true;
        break;
      case 330: has330 = true; break;
      case 37398: has37398 = true; break;
      case 50706: *excluded = true; break;
      default: break;
    }
  }
  // A first IFD under 200 pixels in both sides that carries tags 330 and 37398 is excluded as
  // well.
  if (has330 && has37398 && w < 200 && hgt < 200) *excluded = true;
  return width && height;
}

// Detect calls this with `type` 1 for ioICO and 2 for ioCUR. It needs a 6-byte header with a zero
// first word, then a count of 1 to 256 entries of 16 bytes each.
bool IconDirectory(const Head& h, uint16_t type) {
  if (h.size < 6 + 16 || h.U16(0) != 0 || h.U16(2) != type) return false;
  const uint16_t count = h.U16(4);
  if (count == 0 || count > 256) return false;
  // First entry: reserved byte zero, image data inside the file after the directory.
  const uint32_t bytes = h.U32(6 + 8), offset = h.U32(6 + 12);
  // The image data must start after the whole directory (with 2 entries, at offset 38 or later)
  // and end inside the data.
  return h.At(6 + 3) == 0 && bytes > 0 && offset >= 6u + 16u * count &&
         int64_t(offset) + int64_t(bytes) <= h.size;
}

// With no signature to go by, every checkable header field is tested: known image and colour map
// types, the depths, nonzero 16-bit fields at 12 and 14, and the top two bits of byte 17 clear.
bool TargaPlausible(const Head& h) {
  if (h.size < 18 + 1) return false;
  const uint8_t cmapType = h.At(1), type = h.At(2), depth = h.At(16), cmapDepth = h.At(7);
  if (cmapType > 1) return false;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  if ((type == 1 || type == 9) && cmapType != 1) return false;
  if (cmapType == 1 && cmapDepth != 15 && cmapDepth != 16 && cmapDepth != 24 && cmapDepth != 32)
    return false;
  // One-bit grey (type 3 or 11) is what black-and-white Targa output looks like.
  const bool oneBitGrey = depth == 1 && (type == 3 || type == 11);
  if (!oneBitGrey && depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if (h.U16(12) == 0 || h.U16(14) == 0) return false;
  return (h.At(17) & 0xC0) == 0;
}

// Needs 'P', a digit 1 to 6, then whitespace or '#', so "P7" or "P6x" fails.
bool PnmHeader(const Head& h) {
  if (h.size < 3 || h.At(0) != 'P' || h.At(1) < '1' || h.At(1) > '6') return false;
  const uint8_t c = h.At(2);
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#';
}

bool DcxMagic(const Head& h) {
  // Needs the little-endian value 987654321 at 0, then a first offset past these 8 bytes and
  // inside the data.
  if (h.size < 8 || h.U32(0) != 987654321u) return false;
  const uint32_t first = h.U32(4);
  return first >= 8 && int64_t(first) < h.size;
}

bool WmfHeader(const Head& h) {
  size_t off = 0;
  // With that key first, the header tested is the one 22 bytes in. Its first two words must be 1
  // and 9, and the data must extend beyond its first 18 bytes.
  if (h.U32(0) == 0x9AC6CDD7u) off = 22;
  return h.size > int64_t(off + 18) && h.U16(off) == 1 && h.U16(off + 2) == 9;
}

bool PsdHeader(const Head& h) {
  return h.size > 26 && h.Has(0, "8BPS") && (h.U16(4, false) == 1 || h.U16(4, false) == 2);
}

// The first match wins, so the order matters. The strong signatures and the TIFF test come first,
// and a readable TIFF with a raw signature becomes ioRAW.
int Detect(TIEStream& s, const Head& h) {
  const int64_t size = h.size;
  if (size > 12 && h.ZText(6, 5, "JFIF")) return ioJPEG;
  if (size > 13 && h.Has(0, "GIF")) return ioGIF;
  if (size > 12 && h.ZText(0, 4, "PCX2")) return ioPCX;
  if (size > 4 && h.ZText(0, 4, "PCX")) return ioPCX;
  if (size > 14 && h.Has(0, "BM")) return ioBMP;
  if (size > 128 && h.At(0) == 0x0A && h.At(1) <= 5) return ioPCX;
  if (size > 12 && h.Has(0, "TIFF")) return ioTIFF;
  bool excluded = false;
  // An excluded TIFF falls through to the later tests and, in the end, to the registry and the
  // camera raw library.
  if (TiffTest(s, h, &excluded) && !excluded) return CameraRawSignature(h) ? ioRAW : ioTIFF;
  if (size > 8 && h.Has(0, "\x89PNG\r\n\x1a\n")) return ioPNG;
  if (h.Has(128, "DICM")) return ioDICOM;
  if (IconDirectory(h, 1)) return ioICO;
  if (IconDirectory(h, 2)) return ioCUR;
  if (TargaPlausible(h)) return ioTGA;
  if (PnmHeader(h)) return ioPXM;
  if (size > 12 && h.U32(0, false) == 12 && h.U32(4, false) == 0x6A502020u &&
      h.U32(8, false) == 0x0D0A870Au)
    return ioJP2;
  if (size > 4 && h.U16(0, false) == 0xFF4F && h.U16(2, false) == 0xFF51) return ioJ2K;
  if (h.Has(0, "RIFF") && h.Has(8, "AVI ")) return ioAVI;
  if (DcxMagic(h)) return ioDCX;
  if (WmfHeader(h)) return ioWMF;
  if (size > 44 && h.U32(0) == 1 && h.Has(40, " EMF")) return ioEMF;
  if (PsdHeader(h)) return ioPSD;
  // A start-of-image marker anywhere in the first 150 bytes counts as JPEG. Data with a camera raw
  // signature skip this scan and go on to the registry tests.
  if (!CameraRawSignature(h)) {
    const size_t limit = std::min<size_t>(150, h.b.size());
    for (size_t i = 0; i + 2 < limit; ++i)
      if (h.b[i] == 0xFF && h.b[i + 1] == 0xD8 && h.b[i + 2] == 0xFF) return ioJPEG;
  }
  // Each registered format with a test of its own gets the stream from the start of the data. A
  // failed seek ends the search.
  for (const auto& e : IEFileFormats()) {
    if (!e.TryFunction) continue;
    if (!s.Seek(0)) break;
    if (e.TryFunction(s)) return e.FileType;
  }
  return ioUnknown;
}

}  // namespace

// Returns an io constant and leaves the stream's position as it found it, whatever the tests read
// or throw.
int DetectStreamFormat(TIEStream& stream) {
  const int64_t start = stream.Position();
  int result = ioUnknown;
  try {
    Head h;
    h.size = stream.Size() - start;
    // The buffer is clamped to 0..512 bytes and then cut to what Read delivered, so b never holds
    // unread bytes.
    h.b.resize(size_t(std::clamp<int64_t>(h.size, 0, kHead)));
    h.b.resize(stream.Read(h.b.data(), h.b.size()));
    // The tests address the data from the stream's position; present it as a stream of its own.
    struct Window final : TIEStream {
      TIEStream& s;
      int64_t base;
      Window(TIEStream& st, int64_t b) : s(st), base(b) {}
      size_t Read(void* d, size_t n) override { return s.Read(d, n); }
      size_t Write(const void*, size_t) override { return 0; }
      bool Seek(int64_t p) override { return s.Seek(base + p); }
      int64_t Position() const override { return s.Position() - base; }
      int64_t Size() const override { return s.Size() - base; }
    } window(stream, start);
    result = Detect(window, h);
    // Last, the camera raw library, which knows the many raw layouts no signature names. It
    // gets the stream itself: a file stream reaches its decoder without a copy.
    if (result == ioUnknown && h.size > 16 && stream.Seek(start) && IsCameraRawStream(stream)) result = ioRAW;
  } catch (...) {
    result = ioUnknown;
  }
  // Runs after success and after an exception alike.
  stream.Seek(start);
  return result;
}

// Content is detected first, then the extension and `mode` settle the result.
int DetectFileFormat(const std::string& fileName, int mode) {
  if (fileName.empty() || !platform::FileExists(fileName)) return ioUnknown;
  TIEFileStream f(fileName, TIEFileStream::Mode::Read);
  const int r = f.IsOpen() ? DetectStreamFormat(f) : ioUnknown;
  const std::string ext = ExtractFileExt(fileName);
  const TIEFileFormatInfo* e = IEFileFormatByExtension(ext);
  // An extension registered as ioRAW overrides TIFF content in every mode, and overrides ioOther
  // content in any mode but 0.
  if (e && e->FileType == ioRAW && r == ioTIFF) return ioRAW;
  if (e && e->FileType == ioRAW && r == ioOther && mode != 0) return ioRAW;
  // For an extension whose format is not internal, the extension decides whatever the content
  // says.
  if (e && !e->InternalFormat) return e->FileType;
  // In mode 1, content must agree with a registered extension, except that ICO and CUR content
  // take the extension's type. Without a registered extension, only AVI content in a file with an
  // "avi" extension, in any case, passes.
  if (mode == 1) {
    if (r == ioUnknown) return ioUnknown;
    if (e) {
      if (r == ioICO || r == ioCUR) return e->FileType;
      return r == e->FileType ? r : ioUnknown;
    }
    std::string lower = ext;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r == ioAVI && lower == "avi" ? r : ioUnknown;
  }
  // In mode 2, unknown content falls back to the extension's type.
  if (mode == 2 && r == ioUnknown && e) return e->FileType;
  return r;
}

}  // namespace quodra
