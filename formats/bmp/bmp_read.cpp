// BMP reader: OS/2 1.x and 2.x, Windows 3 to 5 headers; 1, 4, 8, 16, 24 and 32 bits;
// RLE4, RLE8 and bit fields. Every field of the file is treated as hostile: sizes are
// checked against the bytes present and the global limits before anything is allocated.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using bmp::RowProgress;
using bmp::RowSize;

// One colour channel of a bit-field pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;  // index of the lowest set bit
  int bits = 0;   // set bits from there on

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::countr_one(m >> shift);
  }
  bool Contiguous() const { return std::popcount(mask) == bits; }
  // Scales the field to 8 bits by dropping or appending low bits; an 8-bit field is taken as
  // it is, a 5-bit field v gives v * 8.
  uint8_t Extract(uint32_t v) const {
    const uint32_t x = (v & mask) >> shift;
    return bits >= 8 ? uint8_t(x >> (bits - 8)) : uint8_t(x << (8 - bits));
  }
};

const char* CompressionName(uint32_t c) {
  switch (c) {
    case bmp::kCompressionNone: return "none";
    case bmp::kCompressionRle8: return "RLE8";
    case bmp::kCompressionRle4: return "RLE4";
    case bmp::kCompressionBitFields: return "bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "alpha bit fields";
    default: return "unknown";
  }
}

std::string Dimensions(int64_t w, int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// The whole read decodes the file's rows in file order into the bitmap; the row form reads
// the rows of uncompressed files in the picture's order, each from its place in the file,
// through the same per-row code.
class BmpReader {
 public:
  /// `bitmap` is null for the row form.
  BmpReader(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}
  BmpReader(const BmpReader&) = delete;
  BmpReader& operator=(const BmpReader&) = delete;

  void Run(int64_t length, bool ignoreAlpha, std::unique_ptr<TIEBitmap>* alphaOut,
           bool headerLess, bool headerOnly);
  /// The row form's start, on a file at the stream's position: the whole read's header
  /// steps without its memory check. False after ctx.Fail, or with `why` set and no failure
  /// for files whose rows it cannot give.
  bool OpenRows(std::string* why);
  /// Reads the next row of the picture, top to bottom, in the pixel format Format() names.
  bool ReadRow(uint8_t* out);
  TIEPixelFormat Format() const { return m_format; }
  const std::array<TRGB, 256>& Colours() const { return m_palette; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int64_t HeldBytes() const { return int64_t(m_row.size() + m_indices.size()); }

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  bool ReadBytes(void* dst, int64_t n);
  bool Skip(int64_t n);
  bool ReadHeaders(bool headerLess);
  void StoreParams();
  bool ValidateForDecoding();
  bool ChooseMasks();
  void ChooseFormat();
  bool CheckMemory(bool wantAlpha);
  bool Allocate(bool wantAlpha);
  bool SeekToPixels();
  bool CheckUncompressedSize();
  bool StartRows();
  bool ReadFileRow(int fileRow, uint8_t* dst, uint8_t* alpha);
  void ConvertRow(const uint8_t* s, uint8_t* dst, uint8_t* alpha);
  bool DecodeUncompressed();
  bool DecodeRle();
  void StoreIndices(const uint8_t* indices, uint8_t* dst);
  int TargetRow(int fileRow) const { return m_topDown ? fileRow : m_height - 1 - fileRow; }

  TIEStream& m_stream;
  TIEBitmap* m_bitmap;
  TIOParams& m_params;
  // A copy: the row form outlives the call that opened it.
  const ProgressContext m_ctx;

  int64_t m_start = 0;
  int64_t m_end = 0;  // first byte this read may not touch
  uint32_t m_dataOffset = 0;
  uint32_t m_headerSize = 0;
  int m_version = 1;
  int m_width = 0;
  int m_height = 0;
  bool m_topDown = false;
  int m_bitCount = 0;
  uint32_t m_compression = 0;
  int32_t m_ppmX = 0;
  int32_t m_ppmY = 0;
  uint32_t m_masks[4] = {};
  bool m_haveMasks = false;
  std::array<TRGB, 256> m_palette{};  // entries the file does not define stay black
  int m_paletteCount = 0;

  // Decoding state.
  TIEPixelFormat m_format = ieNull;
  bool m_blackWhite = false;  // 1-bit file with a black and white palette: kept as ie1g
  bool m_invert = false;      // ... with white at index 0
  bool m_grey16 = false;
  Channel m_channels[4];
  std::unique_ptr<TIEBitmap> m_alpha;
  bool m_alphaAllZero = true;
  bool m_alphaAllOpaque = true;

  // Uncompressed rows.
  int64_t m_pixelStart = 0;  // stream position of the first row in the file
  int64_t m_rowSize = 0;
  std::vector<uint8_t> m_row;
  std::vector<uint8_t> m_indices;
  // The row form.
  int m_next = 0;  // the next row of the picture
  bool m_sizeChecked = false;
  std::unique_ptr<RowProgress> m_progress;
};

bool BmpReader::ReadBytes(void* dst, int64_t n) {
  if (n < 0 || m_stream.Position() + n > m_end) return false;
  if (n == 0) return true;  // `dst` may be the null data of an empty buffer
  return m_stream.ReadExact(dst, size_t(n));
}

bool BmpReader::Skip(int64_t n) {
  const int64_t to = m_stream.Position() + n;
  return to <= m_end && m_stream.Seek(to);
}

bool BmpReader::ReadHeaders(bool headerLess) {
  if (!headerLess) {
    uint8_t fh[bmp::kFileHeaderSize];
    if (!ReadBytes(fh, sizeof fh)) return Fail("not a BMP file: shorter than a BMP file header");
    if (IEGetLE16(fh) != bmp::kSignature) return Fail("not a BMP file: it does not start with \"BM\"");
    m_dataOffset = IEGetLE32(fh + 10);
  }

  uint8_t h[bmp::kV5HeaderSize] = {};
  if (!ReadBytes(h, 4)) return Fail("truncated BMP: the info header is missing");
  m_headerSize = IEGetLE32(h);
  if (m_headerSize != bmp::kCoreHeaderSize && m_headerSize < 16)
    return Fail("unsupported BMP info header size " + std::to_string(m_headerSize));
  if (int64_t(m_headerSize) > m_end - m_stream.Position() + 4)
    return Fail("truncated BMP: the info header of " + std::to_string(m_headerSize) +
                " bytes is cut off");
  const bool core = m_headerSize == bmp::kCoreHeaderSize;
  const bool v45 = m_headerSize == bmp::kV4HeaderSize || m_headerSize == bmp::kV5HeaderSize;
  const uint32_t copied = core || v45 ? m_headerSize : std::min<uint32_t>(m_headerSize, 64);
  if (!ReadBytes(h + 4, copied - 4) || !Skip(int64_t(m_headerSize) - copied))
    return Fail("truncated BMP: the info header is cut off");

  if (core) {
    m_version = 2;
    m_width = IEGetLE16(h + 4);
    m_height = IEGetLE16(h + 6);
    m_bitCount = IEGetLE16(h + 10);
    m_compression = bmp::kCompressionNone;
  } else {
    m_version = m_headerSize == bmp::kV4HeaderSize   ? 4
                : m_headerSize == bmp::kV5HeaderSize ? 5
                : m_headerSize == bmp::kOs2HeaderSize ? 3
                : m_headerSize == bmp::kInfoHeaderSize ? 1
                                                       : 0;
    const int32_t width = int32_t(IEGetLE32(h + 4));
    const int32_t height = int32_t(IEGetLE32(h + 8));
    if (width < 0) return Fail("invalid BMP: negative width " + std::to_string(width));
    if (height == INT32_MIN) return Fail("invalid BMP: height " + std::to_string(height));
    m_width = width;
    m_topDown = height < 0;
    m_height = height < 0 ? -height : height;
    m_bitCount = IEGetLE16(h + 14);
    m_compression = IEGetLE32(h + 16);
    m_ppmX = int32_t(IEGetLE32(h + 24));
    m_ppmY = int32_t(IEGetLE32(h + 28));

    if (m_compression == bmp::kCompressionBitFields && (m_bitCount == 16 || m_bitCount == 32)) {
      m_haveMasks = true;
      // Windows 3 headers extended in place (52 and 56 bytes, and versions 4 and 5) hold the
      // masks themselves; shorter ones and the OS/2 2.x header are followed by them.
      if (v45 || (m_headerSize >= 52 && m_headerSize != bmp::kOs2HeaderSize)) {
        for (int i = 0; i < 3; ++i) m_masks[i] = IEGetLE32(h + 40 + 4 * i);
        if (m_headerSize >= 56) m_masks[3] = IEGetLE32(h + 52);
      } else {
        uint8_t m[16] = {};
        if (!ReadBytes(m, 12)) return Fail("truncated BMP: the bit-field masks are cut off");
        // Only 32-bit files carry a fourth (alpha) mask here, and many writers leave it out:
        // take it only when the pixel data does not start right after the third mask.
        const int64_t after = m_stream.Position() + 4;
        if (m_bitCount == 32 && (m_dataOffset == 0 || m_start + int64_t(m_dataOffset) >= after) &&
            ReadBytes(m + 12, 4))
          m_masks[3] = IEGetLE32(m + 12);
        for (int i = 0; i < 3; ++i) m_masks[i] = IEGetLE32(m + 4 * i);
      }
    }
  }

  // Palette. Bit count 0 goes with embedded JPEG or PNG data, which has none.
  if (m_bitCount >= 1 && m_bitCount <= 8) {
    int n = 1 << m_bitCount;
    int entry = 3;
    if (!core) {
      entry = 4;
      const uint32_t used = IEGetLE32(h + 32);
      n = used > 0 && used <= 256 ? int(used) : n;
    }
    const int64_t paletteStart = m_stream.Position();
    const int64_t paletteEnd = paletteStart + int64_t(n) * entry;
    if (m_dataOffset != 0) {
      const int64_t dataPos = m_start + int64_t(m_dataOffset);
      if (dataPos >= paletteStart && paletteEnd > dataPos) {
        // Pointing at or into the table. Some writers leave the table out of the offset
        // (offset = headers only): the pixels follow the whole table, as widely used readers
        // take them, whenever the file holds them there. Otherwise the table was shorter
        // than its nominal size and the bytes from the offset are pixels.
        const int64_t rowBytes = (int64_t(m_width) * m_bitCount + 31) / 32 * 4;
        const bool rawPixels = m_compression == bmp::kCompressionNone && m_width > 0;
        const bool mapped = m_bitCount == 1 || m_bitCount == 4 || m_bitCount == 8;
        const bool pixelsAfterTable =
            mapped && (dataPos == paletteStart || (rawPixels && paletteEnd + rowBytes * m_height <= m_end));
        if (pixelsAfterTable)
          m_dataOffset = uint32_t(paletteEnd - m_start);
        else
          n = int((dataPos - paletteStart) / entry);
      }
    }
    std::vector<uint8_t> bytes(size_t(n) * entry);
    if (!ReadBytes(bytes.data(), int64_t(bytes.size())))
      return Fail("truncated BMP: the palette of " + std::to_string(n) + " colours is cut off");
    for (int i = 0; i < n && i < 256; ++i)
      m_palette[size_t(i)] = TRGB{bytes[size_t(i) * entry], bytes[size_t(i) * entry + 1],
                                  bytes[size_t(i) * entry + 2]};
    m_paletteCount = n;
  }
  return true;
}

void BmpReader::StoreParams() {
  m_params.BMP_Version = uint8_t(m_version);
  m_params.BMP_Compression =
      (m_compression == bmp::kCompressionRle8 || m_compression == bmp::kCompressionRle4) ? 1 : 0;
  m_params.ColorMap.assign(m_palette.begin(), m_palette.begin() + std::min(m_paletteCount, 256));
  m_params.ColorMapCount = int32_t(m_params.ColorMap.size());
  m_params.Width = m_params.OriginalWidth = m_width;
  m_params.Height = m_params.OriginalHeight = m_height;
  const int defaultDpi = IEGlobalSettings().DefaultDPI;
  auto dpi = [defaultDpi](int32_t ppm) {
    const int64_t d = IERound(ppm / 100.0 * 2.54);
    return d > 0 && d <= INT32_MAX ? int32_t(d) : defaultDpi;
  };
  m_params.SetDpiX(dpi(m_ppmX));
  m_params.SetDpiY(dpi(m_ppmY));
  m_params.ImageCount = 1;
  switch (m_bitCount) {
    case 16: m_params.BitsPerSample = 5; m_params.SamplesPerPixel = 3; break;
    case 24: m_params.BitsPerSample = 8; m_params.SamplesPerPixel = 3; break;
    case 32: m_params.BitsPerSample = 8; m_params.SamplesPerPixel = 4; break;
    default: m_params.BitsPerSample = m_bitCount; m_params.SamplesPerPixel = 1; break;
  }
}

bool BmpReader::ChooseMasks() {
  const bool allZero = !(m_masks[0] | m_masks[1] | m_masks[2] | m_masks[3]);
  if (!m_haveMasks || allZero) {
    // No masks, or all-zero ones (written by some tools to mean "the usual layout").
    if (m_bitCount == 16) {
      m_masks[0] = 0x7C00, m_masks[1] = 0x03E0, m_masks[2] = 0x001F, m_masks[3] = 0;
    } else {
      m_masks[0] = 0xFF0000, m_masks[1] = 0xFF00, m_masks[2] = 0xFF, m_masks[3] = 0xFF000000;
    }
  }
  if (m_bitCount == 16 &&
      (m_masks[0] == UINT32_MAX || m_masks[1] == UINT32_MAX || m_masks[2] == UINT32_MAX)) {
    m_grey16 = true;  // this system's own marking of 16-bit grey data
    return true;
  }
  const int colourMasks = m_bitCount == 16 ? 3 : 4;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t m = i < colourMasks ? m_masks[i] : 0;
    m_channels[i] = Channel(m);
    const bool bad = (i < 3 && m == 0) || !m_channels[i].Contiguous() || (seen & m) != 0 ||
                     (m_bitCount == 16 && m > 0xFFFF);
    if (bad) {
      char text[80];
      std::snprintf(text, sizeof text, "%08X %08X %08X %08X", m_masks[0], m_masks[1], m_masks[2],
                    m_masks[3]);
      return Fail("unsupported BMP bit-field masks (red, green, blue, alpha: " +
                  std::string(text) + ")");
    }
    seen |= m;
  }
  return true;
}

bool BmpReader::ValidateForDecoding() {
  const std::string depth = std::to_string(m_bitCount) + "-bit";
  if (m_compression > bmp::kCompressionBitFields)
    return Fail("unsupported BMP compression " + std::to_string(m_compression) + " (" +
                CompressionName(m_compression) + ")");
  switch (m_bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return Fail("unsupported BMP bit count " + std::to_string(m_bitCount));
  }
  const bool supported =
      m_compression == bmp::kCompressionNone ||
      (m_compression == bmp::kCompressionRle8 && m_bitCount == 8) ||
      (m_compression == bmp::kCompressionRle4 && m_bitCount == 4) ||
      (m_compression == bmp::kCompressionBitFields && (m_bitCount == 16 || m_bitCount == 32));
  if (!supported)
    return Fail("unsupported BMP compression " + std::to_string(m_compression) + " (" +
                CompressionName(m_compression) + ") for " + depth + " pixels");
  if (m_width == 0 || m_height == 0)
    return Fail("BMP declares an empty image of " + Dimensions(m_width, m_height) + " pixels");
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (m_width > gs.MaxImageWidth || m_height > gs.MaxImageHeight)
    return Fail("BMP image of " + Dimensions(m_width, m_height) + " pixels exceeds the limit of " +
                Dimensions(gs.MaxImageWidth, gs.MaxImageHeight));
  if (m_bitCount == 16 || m_bitCount == 32) return ChooseMasks();
  return true;
}

void BmpReader::ChooseFormat() {
  const bool native = m_params.IsNativePixelFormat;
  if (m_bitCount == 1) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    m_blackWhite = (m_palette[0] == black && m_palette[1] == white) ||
                   (m_palette[0] == white && m_palette[1] == black);
    m_invert = m_palette[0] == white;
  }
  if (m_bitCount == 1 && m_blackWhite)
    m_format = ie1g;
  else if (m_bitCount <= 8)
    m_format = native ? ie8p : ie24RGB;  // colour 1-bit files keep their two colours
  else if (m_bitCount == 16 && m_grey16 && native)
    m_format = ie16g;
  else
    m_format = ie24RGB;
}

bool BmpReader::CheckMemory(bool wantAlpha) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  int64_t bytes = TIEBitmap::StorageBytes(m_width, m_height, m_format);
  if (wantAlpha) bytes += TIEBitmap::StorageBytes(m_width, m_height, ie8g);
  if (bytes <= 0 || bytes > gs.MaxPixelBytes)
    return Fail("BMP image of " + Dimensions(m_width, m_height) + " pixels needs " +
                std::to_string(bytes) + " bytes, more than the limit of " +
                std::to_string(gs.MaxPixelBytes));
  return true;
}

bool BmpReader::Allocate(bool wantAlpha) {
  if (!m_bitmap->Allocate(m_width, m_height, m_format))
    return Fail("out of memory for a BMP image of " + Dimensions(m_width, m_height) + " pixels");
  if (m_format == ie8p) {
    std::copy(m_palette.begin(), m_palette.end(), m_bitmap->Palette());
    m_bitmap->PaletteUsed = 1 << m_bitCount;
  }
  if (wantAlpha) {
    m_alpha = std::make_unique<TIEBitmap>();
    if (!m_alpha->Allocate(m_width, m_height, ie8g))
      return Fail("out of memory for the alpha channel of " + Dimensions(m_width, m_height) +
                  " pixels");
  }
  return true;
}

bool BmpReader::SeekToPixels() {
  if (m_dataOffset == 0) return true;  // the pixels follow the palette
  const int64_t minimum = bmp::kFileHeaderSize + int64_t(m_headerSize);
  if (m_dataOffset < minimum)
    return Fail("invalid BMP: pixel data offset " + std::to_string(m_dataOffset) +
                " points into the headers");
  const int64_t pos = m_start + int64_t(m_dataOffset);
  if (pos >= m_end)
    return Fail("truncated BMP: pixel data offset " + std::to_string(m_dataOffset) +
                " lies beyond the end of the file (" + std::to_string(m_end - m_start) +
                " bytes)");
  if (!m_stream.Seek(pos)) return Fail("cannot seek to the BMP pixel data");
  return true;
}

void BmpReader::StoreIndices(const uint8_t* indices, uint8_t* dst) {
  if (m_format == ie8p) {
    std::memcpy(dst, indices, size_t(m_width));
    return;
  }
  for (int x = 0; x < m_width; ++x) {
    const TRGB c = m_palette[indices[x]];
    dst[3 * x] = c.b;
    dst[3 * x + 1] = c.g;
    dst[3 * x + 2] = c.r;
  }
}

bool BmpReader::CheckUncompressedSize() {
  const int64_t rowSize = RowSize(m_width, m_bitCount);
  const int64_t lastRow = (int64_t(m_width) * m_bitCount + 7) / 8;  // padding may be missing
  const int64_t available = m_end - m_pixelStart;
  if (available < (m_height - 1) * rowSize + lastRow) {
    const int64_t present = std::min<int64_t>(available / rowSize, m_height - 1);
    return Fail("truncated BMP data: rows " + std::to_string(present + 1) + " to " +
                std::to_string(m_height) + " of " + std::to_string(m_height) + " are missing");
  }
  return true;
}

bool BmpReader::StartRows() {
  m_rowSize = RowSize(m_width, m_bitCount);
  m_row.assign(size_t(m_rowSize), 0);
  m_indices.assign(m_bitCount <= 8 ? size_t(m_width) : 0, 0);
  return true;
}

// Reads row `fileRow` of the file (0 is the first stored) from the stream's position.
bool BmpReader::ReadFileRow(int fileRow, uint8_t* dst, uint8_t* alpha) {
  const int64_t available = m_end - m_pixelStart;
  const int64_t r = fileRow;
  const int64_t want = r == m_height - 1 ? std::min(m_rowSize, available - r * m_rowSize) : m_rowSize;
  if (!ReadBytes(m_row.data(), want))
    return Fail("read error in the BMP pixel data at row " + std::to_string(r + 1));
  ConvertRow(m_row.data(), dst, alpha);
  return true;
}

void BmpReader::ConvertRow(const uint8_t* s, uint8_t* dst, uint8_t* alpha) {
  const int64_t lastRow = (int64_t(m_width) * m_bitCount + 7) / 8;
  uint8_t* indices = m_indices.data();
  switch (m_bitCount) {
    case 1:
      if (m_format == ie1g) {
        // ie1g stores 1 as white; a white-first palette means the file's bits are inverted.
        for (int64_t i = 0; i < lastRow; ++i) dst[i] = m_invert ? uint8_t(~s[i]) : s[i];
      } else {
        for (int x = 0; x < m_width; ++x) indices[size_t(x)] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        StoreIndices(indices, dst);
      }
      break;
    case 4:
      for (int x = 0; x < m_width; ++x)
        indices[size_t(x)] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
      StoreIndices(indices, dst);
      break;
    case 8:
      StoreIndices(s, dst);
      break;
    case 16:
      if (m_grey16 && m_format == ie16g) {
        std::memcpy(dst, s, size_t(m_width) * 2);  // both little-endian words
      } else if (m_grey16) {
        for (int x = 0; x < m_width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = s[2 * x + 1];
      } else {
        for (int x = 0; x < m_width; ++x) {
          const uint32_t v = IEGetLE16(s + 2 * x);
          dst[3 * x] = m_channels[2].Extract(v);
          dst[3 * x + 1] = m_channels[1].Extract(v);
          dst[3 * x + 2] = m_channels[0].Extract(v);
        }
      }
      break;
    case 24:
      std::memcpy(dst, s, size_t(m_width) * 3);
      break;
    case 32: {
      for (int x = 0; x < m_width; ++x) {
        const uint32_t v = IEGetLE32(s + 4 * x);
        dst[3 * x] = m_channels[2].Extract(v);
        dst[3 * x + 1] = m_channels[1].Extract(v);
        dst[3 * x + 2] = m_channels[0].Extract(v);
        if (alpha) {
          const uint8_t av = m_channels[3].Extract(v);
          alpha[x] = av;
          m_alphaAllZero &= av == 0;
          m_alphaAllOpaque &= av == 255;
        }
      }
      break;
    }
  }
}

bool BmpReader::DecodeUncompressed() {
  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/true);
  for (int r = 0; r < m_height; ++r) {
    if (!progress.Before(r)) return Fail("reading cancelled");
    const int y = TargetRow(r);
    if (!ReadFileRow(r, m_bitmap->ScanLine(y), m_alpha ? m_alpha->ScanLine(y) : nullptr)) return false;
  }
  return true;
}

bool BmpReader::DecodeRle() {
  // The longest sensible coding spends two bytes per pixel plus the row escapes; anything
  // past that cannot be needed and is not read.
  const int64_t cap = int64_t(m_height) * (2 * int64_t(m_width) + 4) + 1024;
  const int64_t size = std::min(m_end - m_stream.Position(), cap);
  std::vector<uint8_t> data(size_t(std::max<int64_t>(size, 0)));
  if (!ReadBytes(data.data(), int64_t(data.size()))) return Fail("read error in the BMP RLE data");

  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/true);
  auto sink = [&](int fileRow, const uint8_t* indices) {
    if (!progress.Before(fileRow)) return false;
    StoreIndices(indices, m_bitmap->ScanLine(TargetRow(fileRow)));
    return true;
  };
  int rowsDone = 0;
  const bmp::RleStatus status =
      bmp::DecodeRle(data.data(), data.size(), m_width, m_height,
                     m_compression == bmp::kCompressionRle4, sink, &rowsDone);
  if (status == bmp::RleStatus::Stopped) return Fail("reading cancelled");
  if (status == bmp::RleStatus::Truncated)
    return Fail("truncated BMP RLE data: rows " + std::to_string(rowsDone + 1) + " to " +
                std::to_string(m_height) + " of " + std::to_string(m_height) + " are missing");
  return true;
}

void BmpReader::Run(int64_t length, bool ignoreAlpha, std::unique_ptr<TIEBitmap>* alphaOut,
                    bool headerLess, bool headerOnly) {
  m_start = m_stream.Position();
  m_end = m_stream.Size();
  // A length from the caller bounds data embedded in a larger stream. The file header's own
  // size field is not trusted for that: many writers get it wrong, and the checks below
  // measure what the file really holds.
  if (length > 0) m_end = std::min(m_end, m_start + length);
  m_params.ColorMap.clear();
  m_params.ColorMapCount = 0;

  if (!ReadHeaders(headerLess)) return;
  StoreParams();
  if (headerOnly) return;

  // Everything is checked against the limits and the bytes present before allocating.
  const bool wantAlpha = m_bitCount == 32 && !ignoreAlpha && alphaOut != nullptr;
  const bool rle =
      m_compression == bmp::kCompressionRle8 || m_compression == bmp::kCompressionRle4;
  if (!ValidateForDecoding()) return;
  ChooseFormat();
  if (!CheckMemory(wantAlpha) || !SeekToPixels()) return;
  m_pixelStart = m_stream.Position();
  if (!(rle || CheckUncompressedSize()) || !Allocate(wantAlpha)) return;
  if (!(rle ? DecodeRle() : StartRows() && DecodeUncompressed())) return;

  // A plane that is all 0 is a writer that did not fill the fourth byte; a fully opaque
  // one carries nothing.
  if (m_alpha && !m_alphaAllZero && !m_alphaAllOpaque) *alphaOut = std::move(m_alpha);
}

bool BmpReader::OpenRows(std::string* why) {
  m_start = m_stream.Position();
  m_end = m_stream.Size();
  m_params.ColorMap.clear();
  m_params.ColorMapCount = 0;
  if (!ReadHeaders(false)) return false;
  StoreParams();
  if (!ValidateForDecoding()) return false;
  std::string refusal;
  if (m_compression == bmp::kCompressionRle8 || m_compression == bmp::kCompressionRle4)
    refusal = "compressed BMP data";
  else if (m_bitCount == 32 && m_channels[3].mask != 0)
    // Whether the whole read keeps the plane shows only once every pixel is read.
    refusal = "alpha channel";
  if (!refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }
  ChooseFormat();
  if (!SeekToPixels()) return false;
  m_pixelStart = m_stream.Position();
  m_progress = std::make_unique<RowProgress>(m_ctx, m_height, /*onlyOnChange=*/true);
  return StartRows();
}

bool BmpReader::ReadRow(uint8_t* out) {
  if (m_next >= m_height) return Fail("BMP rows asked for beyond the end of the picture");
  // A file cut short fails as the whole read fails it, before any row.
  if (!m_sizeChecked) {
    if (!CheckUncompressedSize()) return false;
    m_sizeChecked = true;
  }
  if (!m_progress->Before(m_next)) return Fail("reading cancelled");
  const int fileRow = TargetRow(m_next);
  const int64_t at = m_pixelStart + int64_t(fileRow) * m_rowSize;
  if (m_stream.Position() != at && !m_stream.Seek(at)) return Fail("cannot seek to the BMP pixel data");
  if (!ReadFileRow(fileRow, out, nullptr)) return false;
  ++m_next;
  return true;
}

class BmpRowReader final : public TRowReader {
 public:
  explicit BmpRowReader(std::unique_ptr<BmpReader> reader) : m_reader(std::move(reader)) {
    m_layout.Width = m_reader->Width();
    m_layout.Height = m_reader->Height();
    m_layout.PixelFormat = m_reader->Format();
    if (m_layout.PixelFormat == ie8p) m_layout.Palette.assign(m_reader->Colours().begin(), m_reader->Colours().end());
  }
  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    for (int32_t i = 0; i < count; ++i)
      if (!m_reader->ReadRow(rows + ptrdiff_t(i) * stride)) return false;
    return true;
  }
  int64_t HeldBytes() const override { return m_reader->HeldBytes(); }

 private:
  std::unique_ptr<BmpReader> m_reader;
};

}  // namespace

void ReadBmp(TIEStream& stream, TIEBitmap& bitmap, int64_t length, bool ignoreAlpha,
             std::unique_ptr<TIEBitmap>* alphaOut, bool headerLess, bool headerOnly,
             const ProgressContext& ctx, TIOParams& params) {
  BmpReader(stream, &bitmap, params, ctx).Run(length, ignoreAlpha, alphaOut, headerLess, headerOnly);
}

std::unique_ptr<TRowReader> OpenBmpRowReader(TIEStream& stream, TIOParams& params, const ProgressContext& ctx,
                                             std::string* why) {
  auto reader = std::make_unique<BmpReader>(stream, nullptr, params, ctx);
  if (!reader->OpenRows(why)) return nullptr;
  return std::make_unique<BmpRowReader>(std::move(reader));
}

}  // namespace quodra
