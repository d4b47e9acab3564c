// PCX reader: 1 to 4 bit planes of 1 bit, 2-bit and 4-bit packed pixels, 8-bit palette
// pictures (with the 256-colour palette after the rows), 24-bit colour in three planes and
// 32-bit colour with alpha in four. Every header field is hostile: sizes are checked against
// the limits before allocating, and runs are decoded into fixed-size rows so that no input
// can write outside them or make the work exceed the picture's size.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/bounded_byte_reader.h"
#include "formats/common/reader_picture.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// The 16 colours of the EGA, for files that leave the header palette empty.
constexpr uint8_t kEgaPalette[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

class PcxReader {
 public:
  PcxReader(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}

  void Run(int64_t end, bool headerOnly);

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  bool ReadHeader();
  bool CheckLayout();
  void HeaderPalette();
  bool TrailerPaletteAt(int64_t pos);
  void StoreParams();
  bool Allocate();
  bool Decode();
  int64_t DataEnd();
  void StoreRow(int y, const uint8_t* row);
  int Index(const uint8_t* row, int x) const;

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  int64_t m_start = 0;
  int64_t m_end = 0;
  uint8_t m_header[pcx::kHeaderSize] = {};
  int m_width = 0;
  int m_height = 0;
  int m_bits = 0;    // per pixel and plane
  int m_planes = 0;
  int m_bytesPerLine = 0;
  bool m_compressed = true;
  bool m_indexed = true;  // palette picture (anything but 8 bits in 3 or 4 planes)

  std::array<TRGB, 256> m_palette{};
  int m_colours = 0;
  TIEPixelFormat m_format = ieNull;
  bool m_invert = false;       // 1-bit picture whose palette puts white first
  std::unique_ptr<TIEBitmap> m_alpha;
};

bool PcxReader::ReadHeader() {
  if (m_end - m_start < pcx::kHeaderSize || !m_stream.ReadExact(m_header, sizeof m_header))
    return Fail("not a PCX file: shorter than the 128-byte PCX header");
  const uint8_t* h = m_header;
  if (h[0] != pcx::kMaker) return Fail("not a PCX file: the first byte is not 0x0A");
  const int xMin = IEGetLE16(h + pcx::kXMin), yMin = IEGetLE16(h + pcx::kYMin);
  const int xMax = IEGetLE16(h + pcx::kXMax), yMax = IEGetLE16(h + pcx::kYMax);
  if (xMax < xMin || yMax < yMin)
    return Fail("invalid PCX: the window " + std::to_string(xMin) + "," + std::to_string(yMin) +
                " to " + std::to_string(xMax) + "," + std::to_string(yMax) + " is empty");
  m_width = xMax - xMin + 1;
  m_height = yMax - yMin + 1;
  m_bits = h[pcx::kBitsPerPixel];
  m_planes = h[pcx::kPlanes];
  m_bytesPerLine = IEGetLE16(h + pcx::kBytesPerLine);
  m_compressed = h[pcx::kEncoding] != 0;
  return true;
}

bool PcxReader::CheckLayout() {
  const bool supported = (m_bits == 1 && m_planes >= 1 && m_planes <= 4) ||
                         ((m_bits == 2 || m_bits == 4) && m_planes == 1) ||
                         (m_bits == 8 && (m_planes == 1 || m_planes == 3 || m_planes == 4));
  if (!supported)
    return Fail("unsupported PCX layout: " + std::to_string(m_bits) + " bits per pixel in " +
                std::to_string(m_planes) + " planes");
  if (m_header[pcx::kEncoding] > 1)
    return Fail("unsupported PCX encoding " + std::to_string(m_header[pcx::kEncoding]));
  m_indexed = !(m_bits == 8 && m_planes >= 3);
  const int64_t needed = (int64_t(m_width) * m_bits + 7) / 8;
  if (m_bytesPerLine < needed)
    return Fail("invalid PCX: " + std::to_string(m_bytesPerLine) + " bytes per line cannot hold " +
                std::to_string(m_width) + " pixels of " + std::to_string(m_bits) + " bits");
  return true;
}

void PcxReader::HeaderPalette() {
  m_colours = 1 << (m_bits * m_planes);
  bool empty = true;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = m_header + pcx::kPalette16 + 3 * i;
    m_palette[size_t(i)] = TRGB{p[2], p[1], p[0]};
    empty &= p[0] == 0 && p[1] == 0 && p[2] == 0;
  }
  if (m_colours == 2 && m_palette[0] == m_palette[1]) {
    // Monochrome files often leave the palette empty: they mean black and white.
    m_palette[0] = TRGB{0, 0, 0};
    m_palette[1] = TRGB{255, 255, 255};
  } else if (empty && m_colours > 2) {
    for (int i = 0; i < 16; ++i)
      m_palette[size_t(i)] = TRGB{kEgaPalette[i][2], kEgaPalette[i][1], kEgaPalette[i][0]};
  }
}

// The 256-colour palette: the marker byte 12 and 768 bytes of red, green, blue.
bool PcxReader::TrailerPaletteAt(int64_t pos) {
  if (pos < m_start + pcx::kHeaderSize || pos + pcx::kTrailerSize > m_end) return false;
  uint8_t t[pcx::kTrailerSize];
  if (!m_stream.Seek(pos) || !m_stream.ReadExact(t, sizeof t) || t[0] != pcx::kPaletteMarker)
    return false;
  for (int i = 0; i < 256; ++i) m_palette[size_t(i)] = TRGB{t[3 + 3 * i], t[2 + 3 * i], t[1 + 3 * i]};
  return true;
}

void PcxReader::StoreParams() {
  m_params.Width = m_params.OriginalWidth = m_width;
  m_params.Height = m_params.OriginalHeight = m_height;
  m_params.BitsPerSample = m_bits;
  m_params.SamplesPerPixel = m_planes;
  const int defaultDpi = IEGlobalSettings().DefaultDPI;
  const int dpiX = IEGetLE16(m_header + pcx::kHDpi), dpiY = IEGetLE16(m_header + pcx::kVDpi);
  m_params.SetDpiX(dpiX > 0 ? dpiX : defaultDpi);
  m_params.SetDpiY(dpiY > 0 ? dpiY : defaultDpi);
  m_params.PCX_Version = m_header[pcx::kVersion];
  m_params.PCX_Compression = m_compressed;
  m_params.ImageCount = 1;
  if (m_indexed) {
    m_params.ColorMap.assign(m_palette.begin(), m_palette.begin() + m_colours);
    m_params.ColorMapCount = m_colours;
  } else {
    m_params.ColorMap.clear();
    m_params.ColorMapCount = 0;
  }
}

bool PcxReader::Allocate() {
  if (m_colours == 2) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    if ((m_palette[0] == black && m_palette[1] == white) ||
        (m_palette[0] == white && m_palette[1] == black)) {
      m_format = ie1g;
      m_invert = m_palette[0] == white;
    }
  }
  if (m_format == ieNull) m_format = m_indexed && m_params.IsNativePixelFormat ? ie8p : ie24RGB;
  const bool alpha = m_planes == 4 && m_bits == 8;
  if (!common::AllocateWithinLimits(m_bitmap, m_width, m_height, m_format, alpha ? &m_alpha : nullptr,
                             "PCX", m_ctx))
    return false;
  if (m_format == ie8p) {
    std::copy(m_palette.begin(), m_palette.end(), m_bitmap.Palette());
    m_bitmap.PaletteUsed = m_colours;
  }
  return true;
}

// Palette index of pixel x of a decoded row (all planes, each bytes-per-line long).
int PcxReader::Index(const uint8_t* row, int x) const {
  switch (m_bits) {
    case 1: {
      int v = 0;
      for (int p = 0; p < m_planes; ++p)
        v |= ((row[size_t(p) * m_bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
      return v;
    }
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return row[x];
  }
}

void PcxReader::StoreRow(int y, const uint8_t* row) {
  uint8_t* dst = m_bitmap.ScanLine(y);
  if (m_format == ie1g) {
    const int n = (m_width + 7) / 8;
    for (int i = 0; i < n; ++i) dst[i] = m_invert ? uint8_t(~row[i]) : row[i];
    dst[n - 1] &= uint8_t(0xFF00 >> (m_width % 8 == 0 ? 8 : m_width % 8));
    return;
  }
  if (!m_indexed) {
    const uint8_t* r = row;
    const uint8_t* g = row + m_bytesPerLine;
    const uint8_t* b = row + 2 * m_bytesPerLine;
    for (int x = 0; x < m_width; ++x) {
      dst[3 * x] = b[x];
      dst[3 * x + 1] = g[x];
      dst[3 * x + 2] = r[x];
    }
    if (m_alpha) std::memcpy(m_alpha->ScanLine(y), row + 3 * m_bytesPerLine, size_t(m_width));
    return;
  }
  for (int x = 0; x < m_width; ++x) {
    const int i = Index(row, x);
    if (m_format == ie8p) {
      dst[x] = uint8_t(i);
    } else {
      const TRGB c = m_palette[size_t(i)];
      dst[3 * x] = c.b;
      dst[3 * x + 1] = c.g;
      dst[3 * x + 2] = c.r;
    }
  }
}

bool PcxReader::Decode() {
  const int64_t dataStart = m_start + pcx::kHeaderSize;
  if (!m_stream.Seek(dataStart)) return Fail("cannot seek to the PCX pixel data");
  const size_t total = size_t(m_planes) * size_t(m_bytesPerLine);
  std::vector<uint8_t> row(total);
  auto missing = [&](int y) { return Fail(common::MissingRowsMessage("PCX", y, m_height)); };
  if (!m_compressed && m_end - dataStart < int64_t(total) * m_height)
    return missing(int((m_end - dataStart) / int64_t(total)));

  BoundedByteReader src(m_stream, m_end);
  int pending = 0;  // samples of a run that continue on the next row (some coders do that)
  uint8_t value = 0;
  for (int y = 0; y < m_height; ++y) {
    if (!m_ctx.RowOf(y, m_height)) return Fail("reading cancelled");
    if (!m_compressed) {
      if (!src.Take(row.data(), total)) return missing(y);
    } else {
      size_t i = 0;
      while (i < total) {
        if (pending > 0) {
          const size_t n = std::min(size_t(pending), total - i);
          std::memset(row.data() + i, value, n);
          i += n;
          pending -= int(n);
          continue;
        }
        uint8_t b;
        if (!src.Next(b)) return missing(y);
        if ((b & 0xC0) == 0xC0) {
          if (!src.Next(value)) return missing(y);
          pending = b & 0x3F;
        } else {
          row[i++] = b;
        }
      }
    }
    StoreRow(y, row.data());
  }
  return true;
}

// Where the rows end: the 256-colour palette follows them. Found by running through the
// run-length codes without storing anything; -1 when the rows are cut short.
int64_t PcxReader::DataEnd() {
  const int64_t dataStart = m_start + pcx::kHeaderSize;
  const int64_t total = int64_t(m_planes) * m_bytesPerLine * m_height;
  if (!m_compressed) return dataStart + total <= m_end ? dataStart + total : -1;
  if (!m_stream.Seek(dataStart)) return -1;
  BoundedByteReader src(m_stream, m_end);
  int64_t done = 0;
  uint8_t b, v;
  while (done < total) {
    if (!src.Next(b)) return -1;
    if ((b & 0xC0) == 0xC0) {
      if (!src.Next(v)) return -1;
      done += b & 0x3F;
    } else {
      ++done;
    }
  }
  return dataStart + src.Consumed();
}

void PcxReader::Run(int64_t end, bool headerOnly) {
  m_start = m_stream.Position();
  m_end = std::min(end, m_stream.Size());
  if (!ReadHeader() || !CheckLayout()) return;
  if (m_bits == 8 && m_planes == 1) {
    m_colours = 256;
    // The palette follows the rows; where they end is known only by decoding them, which a
    // header-only read skips. Files with something behind the palette exist, and so do
    // rows that end in bytes that look like a palette marker, so the place right after the
    // rows comes first and the end of the file second.
    const int64_t dataEnd = headerOnly ? -1 : DataEnd();
    if (!(dataEnd > 0 && TrailerPaletteAt(dataEnd)) && !TrailerPaletteAt(m_end - pcx::kTrailerSize)) {
      // Without a palette the indices are grey levels.
      for (int i = 0; i < 256; ++i) m_palette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
  } else if (m_indexed) {
    HeaderPalette();
  }
  StoreParams();
  if (headerOnly) return;
  // The old alpha channel belongs to the previous picture.
  m_bitmap.DropAlphaChannel(false, kColorWhite);
  if (!Allocate() || !Decode()) return;
  if (m_alpha && !common::FullyOpaque(*m_alpha)) m_bitmap.SetAlphaChannel(std::move(m_alpha));
}

}  // namespace

void ReadPcx(TIEStream& stream, int64_t end, TIEBitmap& bitmap, TIOParams& params,
             const ProgressContext& ctx, bool headerOnly) {
  PcxReader(stream, bitmap, params, ctx).Run(end, headerOnly);
}

}  // namespace quodra
