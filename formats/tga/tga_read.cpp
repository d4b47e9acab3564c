// TGA reader. Every header field is hostile: the colour map, the image ID and the pixel
// data are checked against the bytes present, sizes against the limits before allocating,
// and run-length packets are decoded into fixed-size rows (packets may run on from one row
// into the next, as many writers let them) so that the work never exceeds the picture.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/bounded_byte_reader.h"
#include "formats/common/reader_picture.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/tga/tga.h"
#include "formats/tga/tga_internal.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Members run blue, green, red, alpha, the byte order of 24- and 32-bit TGA pixels, so a pixel's
// bytes fill an Rgba in place.
struct Rgba {
  uint8_t b = 0, g = 0, r = 0, a = 255;
};

// A 15- or 16-bit value: five bits each of red, green and blue, then the attribute bit.
Rgba From16(uint16_t v) {
  // Widens five bits to eight by repeating the top bits below them: 31 gives 248 | 7 = 255, 16
  // gives 128 | 4 = 132. Blue is the low five bits, red the high ones, and bit 15 becomes alpha
  // 255 or 0.
  const auto five = [](int x) { return uint8_t((x << 3) | (x >> 2)); };
  return Rgba{five(v & 31), five((v >> 5) & 31), five((v >> 10) & 31), uint8_t((v & 0x8000) ? 255 : 0)};
}

// Stops at the first zero byte or after maxLength bytes, so the field need not be terminated.
std::string Text(const uint8_t* p, size_t maxLength) {
  size_t n = 0;
  while (n < maxLength && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Reads one picture per instance; Run calls ReadHeader, ReadIdAndColourMap, StoreParams and
// ReadExtensionArea, then Allocate and Decode, stopping at the first that fails. Every offset is
// checked against m_end, the stream size taken at the start.
class TgaReader {
 public:
  TgaReader(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}

  void Run(bool headerOnly);

 private:
  // Returns false so that each check can end its method with return Fail(...).
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  bool ReadHeader();
  bool ReadIdAndColourMap();
  void ReadExtensionArea();
  void StoreParams();
  bool Allocate();
  bool Decode();
  void StoreRow(int fileRow, const uint8_t* row);
  int Value(const uint8_t* row, int x) const;
  Rgba Pixel(const uint8_t* row, int x) const;

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  // Where the file starts in the stream; the footer's extension offset is relative to it, so a TGA
  // inside a larger stream still reads.
  int64_t m_start = 0;
  int64_t m_end = 0;
  // Kept whole because StoreParams later takes the x and y origin from bytes 8 to 11.
  uint8_t m_h[tga::kHeaderSize] = {};
  int m_type = 0;  // without the run-length bit
  bool m_rle = false;
  int m_width = 0;
  int m_height = 0;
  int m_depth = 0;
  bool m_topDown = false;
  bool m_rightToLeft = false;
  int m_alphaBits = 0;
  std::string m_id;
  // Value-initialised entries keep the default members (black, alpha 255), so indices the colour
  // map does not cover read as opaque black; 256 entries cover any 8-bit index.
  std::array<Rgba, 256> m_palette{};
  int m_mapFirst = 0;
  int m_mapLength = 0;
  int m_mapDepth = 0;
  // Where the pixel data begins, after the ID and the colour map; Decode seeks back here, and the
  // extension area must not start before it.
  int64_t m_dataStart = 0;

  TIEPixelFormat m_format = ieNull;
  std::unique_ptr<TIEBitmap> m_alpha;
  // Accumulated by StoreRow over every pixel; Run keeps the alpha plane only when both end false.
  bool m_alphaAllZero = true;
  bool m_alphaAllOpaque = true;
};

bool TgaReader::ReadHeader() {
  if (m_end - m_start < tga::kHeaderSize || !m_stream.ReadExact(m_h, sizeof m_h))
    return Fail("not a TGA file: shorter than the 18-byte TGA header");
  const int mapType = m_h[1];
  // Type byte 10 gives m_type 2 (true colour) and m_rle true; the checks below reject types 4 to
  // 7, 12 and up, and 8 (run-length with no base type).
  m_type = m_h[2] & 7;
  m_rle = (m_h[2] & tga::kRunLength) != 0;
  m_mapFirst = IEGetLE16(m_h + 3);
  m_mapLength = IEGetLE16(m_h + 5);
  m_mapDepth = m_h[7];
  m_width = IEGetLE16(m_h + 12);
  m_height = IEGetLE16(m_h + 14);
  m_depth = m_h[16];
  const uint8_t descriptor = m_h[17];
  m_alphaBits = descriptor & tga::kAlphaBitsMask;
  m_rightToLeft = (descriptor & tga::kRightToLeft) != 0;
  m_topDown = (descriptor & tga::kTopDown) != 0;

  if (mapType > 1) return Fail("not a TGA file: colour map type " + std::to_string(mapType));
  if (m_h[2] == 0) return Fail("the TGA file holds no image data (image type 0)");
  if ((m_h[2] & ~tga::kRunLength) > 3 || m_type == 0 || (m_h[2] & 0xF0) != 0)
    return Fail("unsupported TGA image type " + std::to_string(m_h[2]));
  if ((descriptor & 0xC0) != 0) return Fail("unsupported TGA: interleaved rows");
  if (m_type == tga::kColourMapped && mapType != 1)
    return Fail("invalid TGA: a colour-mapped image without a colour map");
  if (mapType == 1 && m_mapDepth != 15 && m_mapDepth != 16 && m_mapDepth != 24 && m_mapDepth != 32)
    return Fail("unsupported TGA colour map entry size " + std::to_string(m_mapDepth));
  bool depthOk = false;
  switch (m_type) {
    case tga::kColourMapped: depthOk = m_depth == 1 || m_depth == 4 || m_depth == 8; break;
    case tga::kTrueColour: depthOk = m_depth == 15 || m_depth == 16 || m_depth == 24 || m_depth == 32; break;
    default: depthOk = m_depth == 1 || m_depth == 4 || m_depth == 8 || m_depth == 16; break;
  }
  if (!depthOk)
    return Fail("unsupported TGA: " + std::to_string(m_depth) + " bits per pixel for image type " +
                std::to_string(m_h[2]));
  // Decode expands packets in whole pixels of (depth + 7) / 8 bytes, which matches the row layout
  // only from 8 bits up.
  if (m_rle && m_depth < 8)
    return Fail("unsupported TGA: run-length coding of " + std::to_string(m_depth) + "-bit pixels");
  if (m_width == 0 || m_height == 0)
    return Fail("TGA declares an empty image of " + std::to_string(m_width) + " x " +
                std::to_string(m_height) + " pixels");
  return true;
}

bool TgaReader::ReadIdAndColourMap() {
  // The ID length is a single byte, so 256 bytes hold any ID.
  uint8_t id[256];
  const int idLength = m_h[0];
  if (!m_stream.ReadExact(id, size_t(idLength)))
    return Fail("truncated TGA: the image ID is cut off");
  m_id = Text(id, size_t(idLength));
  if (m_h[1] == 1) {
    // Entry sizes: 15 and 16 bits take 2 bytes, 24 take 3, 32 take 4; the map size is checked
    // against the bytes left before the vector is allocated.
    const int entry = (m_mapDepth + 7) / 8;
    const int64_t bytes = int64_t(m_mapLength) * entry;
    if (m_end - m_stream.Position() < bytes)
      return Fail("truncated TGA: the colour map of " + std::to_string(m_mapLength) +
                  " entries is cut off");
    std::vector<uint8_t> map(static_cast<size_t>(bytes));
    if (!m_stream.ReadExact(map.data(), map.size())) return Fail("read error in the TGA colour map");
    // Entry k of the map is palette entry first + k; pixels can only reach the first 256.
    for (int k = 0; k < m_mapLength && m_mapFirst + k < 256; ++k) {
      const uint8_t* p = &map[size_t(k) * entry];
      Rgba c;
      if (entry == 2) {
        c = From16(IEGetLE16(p));
        // 15-bit entries have no attribute bit, so they are opaque whatever bit 15 holds.
        if (m_mapDepth == 15) c.a = 255;
      } else {
        c = Rgba{p[0], p[1], p[2], entry == 4 ? p[3] : uint8_t(255)};
      }
      m_palette[size_t(m_mapFirst + k)] = c;
    }
  }
  m_dataStart = m_stream.Position();
  return true;
}

// The TGA 2.0 footer points at the extension area with author, job, date and display
// values; files without them are TGA 1.0 and simply have none.
void TgaReader::ReadExtensionArea() {
  // Too few bytes after the pixel start for a footer means there is none to look for.
  if (m_end - m_dataStart < tga::kFooterSize) return;
  uint8_t f[tga::kFooterSize];
  if (!m_stream.Seek(m_end - tga::kFooterSize) || !m_stream.ReadExact(f, sizeof f) ||
      std::memcmp(f + 8, tga::kSignature, 16) != 0 || f[24] != '.' || f[25] != 0)
    return;
  // The extension area must lie after the ID and colour map and end before the footer; any failed
  // check leaves the TGA_ fields as they were.
  const int64_t offset = IEGetLE32(f);
  if (offset == 0 || m_start + offset < m_dataStart ||
      m_start + offset + tga::kExtensionSize > m_end - tga::kFooterSize)
    return;
  uint8_t e[tga::kExtensionSize];
  if (!m_stream.Seek(m_start + offset) || !m_stream.ReadExact(e, sizeof e) ||
      IEGetLE16(e) < tga::kExtensionSize)
    return;
  m_params.TGA_Author = Text(e + tga::kExtAuthor, tga::kTextField);
  m_params.TGA_JobName = Text(e + tga::kExtJobName, tga::kTextField);
  int stamp[6];
  for (int i = 0; i < 6; ++i) stamp[i] = IEGetLE16(e + tga::kExtDate + 2 * i);
  // The file stores month, day, year first; the stamp is reordered to year, month, day, then hour,
  // minute, second.
  m_params.TGA_Date = TIEDateTime{stamp[2], stamp[0], stamp[1], stamp[3], stamp[4], stamp[5]};
  // Bytes 1, 2 and 3 of the key colour hold red, green and blue, the layout the writer uses; byte
  // 0 is not read.
  m_params.TGA_KeyColor = TRGB{e[tga::kExtKeyColour + 3], e[tga::kExtKeyColour + 2],
                               e[tga::kExtKeyColour + 1]};
  // Each value is a 16-bit numerator and denominator, 15000 / 10000 giving 1.5; a zero denominator
  // gives 0, and only positive results replace the params' value.
  const auto ratio = [&](int at) {
    const int num = IEGetLE16(e + at), den = IEGetLE16(e + at + 2);
    return den != 0 ? double(num) / den : 0.0;
  };
  if (const double a = ratio(tga::kExtAspect); a > 0) m_params.TGA_AspectRatio = a;
  if (const double g = ratio(tga::kExtGamma); g > 0) m_params.TGA_Gamma = g;
}

void TgaReader::StoreParams() {
  m_params.Width = m_params.OriginalWidth = m_width;
  m_params.Height = m_params.OriginalHeight = m_height;
  switch (m_depth) {
    case 15: case 16:
      // 16-bit grey is a grey byte plus an alpha byte (2 samples of 8 bits); 15- and 16-bit colour
      // is 3 samples of 5 bits.
      m_params.BitsPerSample = m_type == tga::kGrey ? 8 : 5;
      m_params.SamplesPerPixel = m_type == tga::kGrey ? 2 : 3;
      break;
    case 24: m_params.BitsPerSample = 8; m_params.SamplesPerPixel = 3; break;
    case 32: m_params.BitsPerSample = 8; m_params.SamplesPerPixel = 4; break;
    default: m_params.BitsPerSample = m_depth; m_params.SamplesPerPixel = 1; break;
  }
  m_params.SetDpi(IEGlobalSettings().DefaultDPI);  // TGA has no resolution
  m_params.ImageCount = 1;
  m_params.TGA_Compressed = m_rle;
  m_params.TGA_XPos = IEGetLE16(m_h + 8);
  m_params.TGA_YPos = IEGetLE16(m_h + 10);
  m_params.TGA_ImageName = m_id;
  m_params.TGA_GrayLevel = m_type == tga::kGrey;
  m_params.ColorMap.clear();
  if (m_type == tga::kColourMapped) {
    // 1-bit maps list 2 colours, 4-bit ones 16 and 8-bit ones 256.
    const int n = std::min(1 << m_depth, 256);
    for (int i = 0; i < n; ++i)
      m_params.ColorMap.push_back(TRGB{m_palette[size_t(i)].b, m_palette[size_t(i)].g, m_palette[size_t(i)].r});
  }
  m_params.ColorMapCount = int32_t(m_params.ColorMap.size());
}

bool TgaReader::Allocate() {
  // Without a native pixel format grey and colour-mapped pictures are expanded to ie24RGB; 1-bit
  // grey always stays ie1g.
  const bool native = m_params.IsNativePixelFormat;
  bool wantAlpha;
  if (m_type == tga::kGrey) {
    m_format = m_depth == 1 ? ie1g : native ? ie8g : ie24RGB;
    // 16-bit grey carries alpha; 16-bit colour and 16-bit map entries only when the descriptor
    // declares alpha bits; 32-bit pixels or entries always.
    wantAlpha = m_depth == 16;
  } else if (m_type == tga::kColourMapped) {
    m_format = native ? ie8p : ie24RGB;
    wantAlpha = m_mapDepth == 32 || (m_mapDepth == 16 && m_alphaBits > 0);
  } else {
    m_format = ie24RGB;
    wantAlpha = m_depth == 32 || (m_depth == 16 && m_alphaBits > 0);
  }
  if (!common::AllocateWithinLimits(m_bitmap, m_width, m_height, m_format, wantAlpha ? &m_alpha : nullptr,
                             "TGA", m_ctx))
    return false;
  if (m_format == ie8p) {
    for (int i = 0; i < 256; ++i)
      m_bitmap.Palette()[i] = TRGB{m_palette[size_t(i)].b, m_palette[size_t(i)].g, m_palette[size_t(i)].r};
    // 1, 4 and 8-bit indices use 2, 16 and 256 palette entries.
    m_bitmap.PaletteUsed = 1 << m_depth;
  }
  return true;
}

// Index or grey value of pixel x of a row of 1, 4 or 8-bit pixels in file order (packed
// pixels from the high bits on).
int TgaReader::Value(const uint8_t* row, int x) const {
  switch (m_depth) {
    // Bits are taken from the high end: x = 10 reads byte 1, shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even pixels sit in the high nibble, odd ones in the low.
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return row[x];
  }
}

Rgba TgaReader::Pixel(const uint8_t* row, int x) const {
  switch (m_depth) {
    case 15: case 16: {
      const uint8_t* p = row + 2 * x;
      // 16-bit grey: byte 0 is the level, byte 1 the alpha.
      if (m_type == tga::kGrey) return Rgba{p[0], p[0], p[0], p[1]};
      return From16(IEGetLE16(p));
    }
    case 24: return Rgba{row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    case 32: return Rgba{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default: break;
  }
  const int v = Value(row, x);
  // Value never exceeds 255, so the index is inside the 256-entry palette.
  if (m_type == tga::kColourMapped) return m_palette[size_t(v)];
  // Stretches levels to 0..255: 1-bit 1 gives 255, 4-bit 15 gives 15 * 17 = 255.
  const uint8_t grey = m_depth == 1 ? uint8_t(v * 255) : m_depth == 4 ? uint8_t(v * 17) : uint8_t(v);
  return Rgba{grey, grey, grey, 255};
}

void TgaReader::StoreRow(int fileRow, const uint8_t* row) {
  // Without the top-down flag the file's first row is the picture's bottom one: fileRow 0 of a
  // 100-row picture goes to y = 99.
  const int y = m_topDown ? fileRow : m_height - 1 - fileRow;
  uint8_t* dst = m_bitmap.ScanLine(y);
  uint8_t* a = m_alpha ? m_alpha->ScanLine(y) : nullptr;
  // 1-bit pixels are set by OR below, so the row is cleared first.
  if (m_format == ie1g) std::memset(dst, 0, size_t(m_width + 7) / 8);
  for (int fx = 0; fx < m_width; ++fx) {
    // Pixels are read in file order fx and placed at x, mirrored when the file runs right to left.
    const int x = m_rightToLeft ? m_width - 1 - fx : fx;
    const Rgba c = Pixel(row, fx);
    switch (m_format) {
      case ie1g:
        // Grey pixels have equal channels, so green alone decides; any level above 0 becomes a set
        // bit.
        if (c.g) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case ie8g:
        dst[x] = c.g;
        break;
      case ie8p:
        // The palette bitmap takes the raw index, not the colour it maps to.
        dst[x] = uint8_t(Value(row, fx));
        break;
      default:
        dst[3 * x] = c.b;
        dst[3 * x + 1] = c.g;
        dst[3 * x + 2] = c.r;
        break;
    }
    if (a) {
      a[x] = c.a;
      m_alphaAllZero &= c.a == 0;
      m_alphaAllOpaque &= c.a == 255;
    }
  }
}

bool TgaReader::Decode() {
  const int bpp = (m_depth + 7) / 8;  // bytes per pixel of run-length data
  // 15-bit pixels take two bytes like 16-bit ones; only 1 and 4 bits are packed.
  const size_t rowBytes = m_depth >= 8 ? size_t(m_width) * size_t(bpp) : (size_t(m_width) * size_t(m_depth) + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  if (!m_stream.Seek(m_dataStart)) return Fail("cannot seek to the TGA pixel data");
  auto missing = [&](int r) { return Fail(common::MissingRowsMessage("TGA", r, m_height)); };
  // Raw data must hold every row before decoding starts; the message names the complete rows
  // present, 50 bytes of 20-byte rows giving 2.
  if (!m_rle && m_end - m_dataStart < int64_t(rowBytes) * m_height)
    return missing(int((m_end - m_dataStart) / int64_t(rowBytes)));

  // Given m_end as its limit, so run-length data cannot be read past the stream's end.
  BoundedByteReader src(m_stream, m_end);
  // left, run and value outlive the row: in a 4-pixel-wide picture, a run header 0x85 (6 pixels)
  // fills row 0 and leaves 2 pixels for row 1.
  int left = 0;       // pixels still owed by the current packet
  bool run = false;   // ... repeating `value`
  uint8_t value[4] = {};
  for (int r = 0; r < m_height; ++r) {
    if (!m_ctx.RowOf(r, m_height)) return Fail("reading cancelled");
    if (!m_rle) {
      if (!src.Take(row.data(), rowBytes)) return missing(r);
    } else {
      int x = 0;
      while (x < m_width) {
        if (left == 0) {
          uint8_t b;
          if (!src.Next(b)) return missing(r);
          left = (b & 0x7F) + 1;
          run = (b & 0x80) != 0;
          if (run && !src.Take(value, size_t(bpp))) return missing(r);
        }
        // A packet is cut at the row's end; the rest of it stays in left for the next row.
        const int n = std::min(left, m_width - x);
        uint8_t* dst = row.data() + size_t(x) * bpp;
        if (run) {
          for (int k = 0; k < n; ++k) std::memcpy(dst + size_t(k) * bpp, value, size_t(bpp));
        } else if (!src.Take(dst, size_t(n) * bpp)) {
          return missing(r);
        }
        x += n;
        left -= n;
      }
    }
    StoreRow(r, row.data());
  }
  return true;
}

void TgaReader::Run(bool headerOnly) {
  // The stream's size bounds every read, and the file may start anywhere before it.
  m_start = m_stream.Position();
  m_end = m_stream.Size();
  if (!ReadHeader() || !ReadIdAndColourMap()) return;
  StoreParams();
  ReadExtensionArea();
  if (headerOnly) return;
  // The old alpha channel belongs to the previous picture.
  m_bitmap.DropAlphaChannel(false, kColorWhite);
  if (!Allocate() || !Decode()) return;
  // A plane that is all 0 comes from a writer that did not fill the alpha bits; a fully
  // opaque one carries nothing.
  if (m_alpha && !m_alphaAllZero && !m_alphaAllOpaque) m_bitmap.SetAlphaChannel(std::move(m_alpha));
}

}  // namespace

void ReadTga(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly) {
  // A fresh reader per call, so no state carries over between pictures.
  TgaReader(stream, bitmap, params, ctx).Run(headerOnly);
}

}  // namespace quodra
