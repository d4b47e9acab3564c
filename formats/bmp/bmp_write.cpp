// BMP writer: 1, 4, 8, 24 and 32 bits, optional RLE4/RLE8, three header variants.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using bmp::RowProgress;
using bmp::RowSize;

// Converts logical row `y` of any pixel format to blue, green, red triples.
void RowToBgr(const TIEBitmap& bitmap, int y, uint8_t* out) {
  const int w = bitmap.Width();
  const uint8_t* src = bitmap.ScanLine(y);
  switch (bitmap.PixelFormat()) {
    case ie24RGB:
      std::memcpy(out, src, size_t(w) * 3);
      break;
    case ie1g:
      for (int x = 0; x < w; ++x) {
        const uint8_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
      break;
    case ie8g:
      for (int x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = src[x];
      break;
    case ie8p: {
      const TRGB* pal = bitmap.Palette();
      for (int x = 0; x < w; ++x) {
        const TRGB c = pal[src[x]];
        out[3 * x] = c.b;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.r;
      }
      break;
    }
    default:
      for (int x = 0; x < w; ++x) {
        const TRGB c = bitmap.GetPixelRGB(x, y);
        out[3 * x] = c.b;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.r;
      }
      break;
  }
}

// A 24-bit copy of any picture (without its alpha channel).
bool MakeRgb24Copy(const TIEBitmap& src, TIEBitmap& dst) {
  if (!dst.Allocate(src.Width(), src.Height(), ie24RGB)) return false;
  for (int y = 0; y < src.Height(); ++y) RowToBgr(src, y, dst.ScanLine(y));
  return true;
}

// Grey level of a colour rounded to the nearest integer (halves to even), used only to
// order the two colours of a two-colour picture.
uint8_t RoundedLuminance(const uint8_t* bgr) {
  return uint8_t(IERound((21.0 * bgr[2] + 71.0 * bgr[1] + 8.0 * bgr[0]) / 100.0));
}

// Bit count by the params' depth request, in the documented order.
int ChooseBitCount(const TIOParams& params, bool hasAlpha) {
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) return params.BitsPerSample;
  if (params.SamplesPerPixel == 1) return 8;
  if (hasAlpha) return 32;
  return 24;
}

// RLE applies to 4 and 8 bits only, and never to the OS/2 1.x header.
bool Compresses(const TIOParams& params, int bitCount) {
  return params.BMP_Compression == 1 && params.BMP_Version != 2 && (bitCount == 4 || bitCount == 8);
}

// Why rows of `layout` cannot be written at `bitCount` bits one at a time, giving the whole
// writer's file; empty when they can.
std::string RowRefusal(const TRowLayout& layout, int bitCount, bool compress) {
  const TIEPixelFormat pf = layout.PixelFormat;
  if (compress) return "RLE compressed BMP: the rows' places in the bottom-up file are known only once all are coded";
  if (bitCount == 1 && pf != ie1g)
    return "black and white BMP from a picture of other colours: the conversion looks at the whole picture";
  if (bitCount != 4 && bitCount != 8) return "";
  // The quantizer's answer must not depend on the pixels: grey pictures get its grey ramp,
  // and a 256-colour picture its own palette (at 4 bits only a grey one, whose other
  // entries map by level).
  bool fixed = pf == ie8g || pf == ie1g || pf == ie16g;
  if (pf == ie8p) {
    fixed = bitCount == 8;
    if (!fixed && layout.Palette.size() >= 256) {
      fixed = true;
      for (size_t i = 0; i < 256 && fixed; ++i) {
        const TRGB c = layout.Palette[i];
        fixed = c.r == c.g && c.g == c.b;
      }
    }
  }
  if (fixed) return "";
  return "BMP of " + std::to_string(1 << bitCount) +
         " colours from a colour picture: the palette is chosen from the whole picture";
}

uint32_t PixelsPerMetre(int32_t dpi) {
  if (dpi <= 0) return 0;
  return uint32_t(IERound(dpi / 2.54 * 100));
}

// The whole writer: Plan, Begin (headers and palette), every row from the bottom up, Finish
// (the headers again, with the sizes). The row form runs the same steps and places each row
// at its offset, so it takes the rows top to bottom; only uncompressed rows have offsets
// known in advance.
class BmpWriter {
 public:
  /// `bitmap` is null for the row form.
  BmpWriter(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, bool keepAlpha,
            const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_keepAlpha(keepAlpha), m_ctx(ctx) {}
  BmpWriter(const BmpWriter&) = delete;
  BmpWriter& operator=(const BmpWriter&) = delete;

  void Run();
  /// The row form's decisions for rows of `layout`: false with Refusal() set and no
  /// failure when the file needs the whole picture, false after ctx.Fail otherwise.
  bool PlanRows(const TRowLayout& layout);
  const std::string& Refusal() const { return m_refusal; }
  /// Headers and palette for the row form.
  bool BeginRows();
  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count);
  bool FinishRows();
  int64_t HeldBytes() const;

 private:
  bool Put(const void* data, size_t n);
  bool Plan(bool hasAlpha);
  bool WriteInfoHeader(uint32_t bitCount, uint32_t imageSize);
  bool WritePalette(const std::vector<TRGB>& palette);
  bool Begin(const TIEBitmap& src);
  bool BeginOneBit(const TIEBitmap& src);
  bool BeginPaletted(const TIEBitmap& image);
  bool WriteRow(const TIEBitmap& src, int y);
  bool WriteOneBitRow(const TIEBitmap& src, int y);
  bool WritePalettedRow(const TIEBitmap& src, int y);
  bool WriteTrueColourRow(const TIEBitmap& src, int y);
  bool Finish(int64_t end);

  TIEStream& m_stream;
  // While a band of rows is gathered: where Put places the next bytes, and the room left.
  uint8_t* m_bandOut = nullptr;
  size_t m_bandRoom = 0;
  std::vector<uint8_t> m_band;
  TIEBitmap* m_bitmap;
  TIOParams& m_params;
  const bool m_keepAlpha;
  const ProgressContext& m_ctx;
  std::string m_refusal;

  int m_width = 0;
  int m_height = 0;
  int m_bitCount = 0;
  bool m_core = false;     // 12-byte OS/2 1.x header: no compression, 3-byte palette entries
  bool m_compress = false;
  bool m_failed = false;
  bool m_flatten = false;  // a picture with alpha composited over white
  int64_t m_start = 0;

  // The rows' state between Begin and Finish.
  std::vector<uint8_t> m_row;
  std::vector<uint8_t> m_bgr;
  // 1 bit: the two colours of a two-colour picture, or a converted picture.
  const TIEBitmap* m_oneBit = nullptr;  // the 1-bit rows, when they are stored ones
  std::unique_ptr<TIEBitmap> m_converted;
  uint8_t m_first[3] = {};
  bool m_invert = false;
  // 4 and 8 bits.
  const TIEBitmap* m_paletteSource = nullptr;
  std::unique_ptr<TIEBitmap> m_rgb;
  std::unique_ptr<TIEQuantizer> m_quantizer;
  std::vector<uint8_t> m_indices;
  // The row form: the caller's row as a one-row picture, and its 24-bit form when the
  // whole writer would have made a 24-bit copy.
  const TRowLayout* m_layout = nullptr;
  std::unique_ptr<TIEBitmap> m_sourceRow;
  std::unique_ptr<TIEBitmap> m_sourceRow24;
  std::unique_ptr<RowProgress> m_progress;
  int64_t m_dataStart = 0;
  int m_y = 0;  // rows of the picture written so far
};

bool BmpWriter::Put(const void* data, size_t n) {
  if (m_failed) return false;
  if (m_bandOut) {
    // A row of a band: gathered in file order, the band goes out in one write.
    if (n > m_bandRoom) {
      m_failed = true;
      m_ctx.Fail("BMP row longer than its place in the file");
      return false;
    }
    std::memcpy(m_bandOut, data, n);
    m_bandOut += n;
    m_bandRoom -= n;
    return true;
  }
  if (!m_stream.WriteExact(data, n)) {
    m_failed = true;
    m_ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  }
  return !m_failed;
}

bool BmpWriter::Plan(bool hasAlpha) {
  m_core = m_params.BMP_Version == 2;
  if (m_core && (m_width > 0xFFFF || m_height > 0xFFFF)) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for an OS/2 1.x header (at most 65535 per side)");
    return false;
  }

  // Without keep-alpha, a picture with alpha is written composited over white; the caller's
  // bitmap is never changed, so nothing needs restoring afterwards.
  m_flatten = hasAlpha && !m_keepAlpha;
  m_bitCount = ChooseBitCount(m_params, hasAlpha && m_keepAlpha);
  m_compress = Compresses(m_params, m_bitCount);

  if (!m_compress && RowSize(m_width, m_bitCount) * m_height + 2048 > int64_t(UINT32_MAX)) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for a BMP (more than 4 GiB of pixel data)");
    return false;
  }
  if (m_bitmap) return true;
  m_refusal = RowRefusal(*m_layout, m_bitCount, m_compress);
  return m_refusal.empty();
}

bool BmpWriter::WriteInfoHeader(uint32_t bitCount, uint32_t imageSize) {
  if (m_core) {
    uint8_t h[bmp::kCoreHeaderSize] = {};
    IEPutLE32(h, bmp::kCoreHeaderSize);
    IEPutLE16(h + 4, uint16_t(m_width));
    IEPutLE16(h + 6, uint16_t(m_height));
    IEPutLE16(h + 8, 1);
    IEPutLE16(h + 10, uint16_t(bitCount));
    return Put(h, sizeof h);
  }
  const int size = m_params.BMP_Version == 3 ? bmp::kOs2HeaderSize : bmp::kInfoHeaderSize;
  uint8_t h[bmp::kOs2HeaderSize] = {};
  uint32_t compression = bmp::kCompressionNone;
  if (m_compress) compression = m_bitCount == 4 ? bmp::kCompressionRle4 : bmp::kCompressionRle8;
  IEPutLE32(h, uint32_t(size));
  IEPutLE32(h + 4, uint32_t(m_width));
  IEPutLE32(h + 8, uint32_t(m_height));
  IEPutLE16(h + 12, 1);
  IEPutLE16(h + 14, uint16_t(bitCount));
  IEPutLE32(h + 16, compression);
  IEPutLE32(h + 20, imageSize);
  IEPutLE32(h + 24, PixelsPerMetre(m_params.DpiX()));
  IEPutLE32(h + 28, PixelsPerMetre(m_params.DpiY()));
  IEPutLE32(h + 32, m_bitCount <= 8 ? (1u << m_bitCount) : 0u);
  IEPutLE32(h + 36, 1u << (m_bitCount % 32));
  return Put(h, size_t(size));
}

bool BmpWriter::WritePalette(const std::vector<TRGB>& palette) {
  const size_t entry = m_core ? 3 : 4;
  std::vector<uint8_t> bytes(palette.size() * entry, 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    bytes[i * entry] = palette[i].b;
    bytes[i * entry + 1] = palette[i].g;
    bytes[i * entry + 2] = palette[i].r;
  }
  return Put(bytes.data(), bytes.size());
}


bool BmpWriter::Begin(const TIEBitmap& src) {
  m_start = m_stream.Position();
  uint8_t fileHeader[bmp::kFileHeaderSize] = {'B', 'M'};
  if (!Put(fileHeader, sizeof fileHeader) || !WriteInfoHeader(0, 0)) return false;
  switch (m_bitCount) {
    case 1:
      return BeginOneBit(src);
    case 4:
    case 8:
      return BeginPaletted(src);
    default:
      m_row.assign(size_t(RowSize(m_width, m_bitCount)), 0);
      m_bgr.resize(m_bitCount == 32 ? size_t(m_width) * 3 : 0);
      return true;
  }
}

// 1 bit: a 1-bit picture as it is; a two-colour picture keeps its two colours (darker
// first); anything else goes through the black-and-white conversion of the bitmap.
bool BmpWriter::BeginOneBit(const TIEBitmap& src) {
  const int w = m_width;
  std::vector<TRGB> palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  m_bgr.resize(size_t(w) * 3);
  uint8_t second[3] = {};

  if (src.PixelFormat() == ie1g) {
    m_oneBit = &src;
  } else {
    // Count colours up to three.
    int colours = 0;
    for (int y = 0; y < m_height && colours < 3; ++y) {
      RowToBgr(src, y, m_bgr.data());
      for (int x = 0; x < w && colours < 3; ++x) {
        const uint8_t* p = &m_bgr[size_t(x) * 3];
        if (colours == 0) {
          std::memcpy(m_first, p, 3);
          colours = 1;
        } else if (std::memcmp(p, m_first, 3) != 0 &&
                   (colours == 1 || std::memcmp(p, second, 3) != 0)) {
          if (colours == 1) std::memcpy(second, p, 3);
          ++colours;
        }
      }
    }
    if (colours == 2) {
      m_invert = RoundedLuminance(m_first) > RoundedLuminance(second);
      const uint8_t* dark = m_invert ? second : m_first;
      const uint8_t* light = m_invert ? m_first : second;
      palette = {TRGB{dark[0], dark[1], dark[2]}, TRGB{light[0], light[1], light[2]}};
    } else {
      m_converted = std::make_unique<TIEBitmap>();
      if (!MakeRgb24Copy(src, *m_converted)) {
        m_ctx.Fail("out of memory converting the image to black and white");
        return false;
      }
      m_converted->BWConversion = src.BWConversion;
      m_converted->SetPixelFormat(ie1g);
      if (m_converted->PixelFormat() != ie1g) {
        m_ctx.Fail("could not convert the image to black and white");
        return false;
      }
      m_oneBit = m_converted.get();
    }
  }

  m_params.ColorMap = palette;
  m_params.ColorMapCount = 2;
  if (!WritePalette(palette)) return false;
  m_row.assign(size_t(RowSize(m_width, 1)), 0);
  return true;
}

// Row `y` of `src`, or of the picture made from it in BeginOneBit.
bool BmpWriter::WriteOneBitRow(const TIEBitmap& src, int y) {
  const int w = m_width;
  // Bits after the last pixel of a row carry no meaning in the buffer; clear them.
  const uint8_t lastMask = uint8_t(0xFF00 >> (w % 8 == 0 ? 8 : w % 8));
  const size_t used = size_t(w + 7) / 8;
  if (m_oneBit) {
    std::memcpy(m_row.data(), (m_converted ? *m_converted : src).ScanLine(y), used);
  } else {
    RowToBgr(src, y, m_bgr.data());
    std::fill(m_row.begin(), m_row.end(), 0);
    for (int x = 0; x < w; ++x) {
      const bool isSecond = std::memcmp(&m_bgr[size_t(x) * 3], m_first, 3) != 0;
      if (isSecond != m_invert) m_row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  m_row[used - 1] &= lastMask;
  return Put(m_row.data(), m_row.size());
}

// 4 and 8 bits through the colour quantizer, built on `image` or its 24-bit copy.
bool BmpWriter::BeginPaletted(const TIEBitmap& image) {
  const TIEBitmap* src = &image;
  const TIEPixelFormat pf = image.PixelFormat();
  if (pf != ie8p && pf != ie8g && pf != ie24RGB) {
    m_rgb = std::make_unique<TIEBitmap>();
    if (!MakeRgb24Copy(image, *m_rgb)) {
      m_ctx.Fail("out of memory converting the image to 24-bit colour");
      return false;
    }
    src = m_rgb.get();
  }
  m_paletteSource = src;

  const int n = 1 << m_bitCount;
  // Entries the quantizer leaves unused are written black.
  std::vector<TRGB> palette(size_t(n), TRGB{});
  m_quantizer = std::make_unique<TIEQuantizer>(*src, palette.data(), n);
  m_params.ColorMap = palette;
  m_params.ColorMapCount = n;
  if (!WritePalette(palette)) return false;

  const int w = m_width;
  const int64_t rowSize = RowSize(w, m_bitCount);
  m_indices.resize(static_cast<size_t>(w));
  m_row.reserve(size_t(rowSize) > size_t(w) * 2 + 4 ? size_t(rowSize) : size_t(w) * 2 + 4);
  return true;
}

// Row `y` of the picture BeginPaletted chose the palette for (or a row of the same kind).
bool BmpWriter::WritePalettedRow(const TIEBitmap& src, int y) {
  const int w = m_width;
  const int n = 1 << m_bitCount;
  const TIEQuantizer& quantizer = *m_quantizer;
  uint8_t* indices = m_indices.data();
  const uint8_t* line = src.ScanLine(y);
  if (src.PixelFormat() == ie24RGB) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = line + size_t(x) * 3;
      indices[size_t(x)] = uint8_t(quantizer.Index(TRGB{p[0], p[1], p[2]}));
    }
  } else if (m_bitCount == 8) {
    std::memcpy(indices, line, size_t(w));
  } else if (src.PixelFormat() == ie8p) {
    // Indices past the 16 written entries are mapped by their colour.
    const TRGB* srcPalette = src.Palette();
    for (int x = 0; x < w; ++x) {
      const uint8_t v = line[x];
      indices[size_t(x)] = v < n ? v : uint8_t(quantizer.Index(srcPalette[v]));
    }
  } else {  // grey at 4 bits: the quantizer's grey ramp
    for (int x = 0; x < w; ++x)
      indices[size_t(x)] = uint8_t(quantizer.Index(TRGB{line[x], line[x], line[x]}));
  }

  m_row.clear();
  if (m_compress) {
    if (m_bitCount == 4)
      EncodeRle4Row(indices, w, m_row);
    else
      EncodeRle8Row(indices, w, m_row);
  } else {
    m_row.assign(size_t(RowSize(w, m_bitCount)), 0);
    if (m_bitCount == 8) {
      std::memcpy(m_row.data(), indices, size_t(w));
    } else {
      for (int x = 0; x < w; ++x)
        m_row[size_t(x) >> 1] |= uint8_t((indices[size_t(x)] & 0x0F) << ((x & 1) ? 0 : 4));
    }
  }
  return Put(m_row.data(), m_row.size());
}

// 24 bits, or 32 bits with the alpha channel as the fourth byte.
bool BmpWriter::WriteTrueColourRow(const TIEBitmap& src, int y) {
  const int w = m_width;
  const TIEBitmap* alpha = src.AlphaChannel();
  if (m_bitCount == 24) {
    RowToBgr(src, y, m_row.data());
    // At 24 bits the blend happens row by row; lower depths composite the whole picture
    // first (the palette depends on it).
    if (m_flatten && src.PixelFormat() == ie24RGB && alpha) {
      const uint8_t* a = alpha->ScanLine(y);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t& v = m_row[size_t(x) * 3 + c];
          v = IEBlendOver(v, 255, a[x]);
        }
    }
  } else {
    RowToBgr(src, y, m_bgr.data());
    const uint8_t* a = (m_keepAlpha && alpha) ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      std::memcpy(&m_row[size_t(x) * 4], &m_bgr[size_t(x) * 3], 3);
      m_row[size_t(x) * 4 + 3] = a ? a[x] : 255;
    }
  }
  return Put(m_row.data(), m_row.size());
}

bool BmpWriter::WriteRow(const TIEBitmap& src, int y) {
  switch (m_bitCount) {
    case 1: return WriteOneBitRow(src, y);
    case 4: case 8: return WritePalettedRow(src, y);
    default: return WriteTrueColourRow(src, y);
  }
}

// The sizes are known only now: rewrite both headers in place.
bool BmpWriter::Finish(int64_t end) {
  const int64_t headerEnd = m_start + bmp::kFileHeaderSize +
                            (m_core ? bmp::kCoreHeaderSize
                                    : (m_params.BMP_Version == 3 ? bmp::kOs2HeaderSize
                                                                  : bmp::kInfoHeaderSize));
  const int64_t paletteBytes = m_bitCount <= 8 ? (int64_t(1) << m_bitCount) * (m_core ? 3 : 4) : 0;
  const int64_t dataStart = headerEnd + paletteBytes;
  if (end - m_start > int64_t(UINT32_MAX)) {
    m_ctx.Fail("the BMP would exceed 4 GiB, which its 32-bit size fields cannot describe");
    return false;
  }
  uint8_t fileHeader[bmp::kFileHeaderSize] = {'B', 'M'};
  IEPutLE32(fileHeader + 2, uint32_t(end - m_start));
  IEPutLE32(fileHeader + 10, uint32_t(dataStart - m_start));
  if (!m_stream.Seek(m_start)) {
    m_ctx.Fail("write failed: cannot seek back to rewrite the BMP header");
    return false;
  }
  if (!Put(fileHeader, sizeof fileHeader) ||
      !WriteInfoHeader(uint32_t(m_bitCount), m_core ? 0 : uint32_t(end - dataStart)))
    return false;
  if (!m_stream.Seek(end)) {
    m_ctx.Fail("write failed: cannot seek to the end of the BMP");
    return false;
  }
  return true;
}

void BmpWriter::Run() {
  if (m_bitmap->IsEmpty()) {
    m_ctx.Fail("nothing to write: the image is empty");
    return;
  }
  m_width = m_bitmap->Width();
  m_height = m_bitmap->Height();
  if (!Plan(m_bitmap->HasAlphaChannel())) return;

  const TIEBitmap* src = m_bitmap;
  std::unique_ptr<TIEBitmap> flattened;
  if (m_flatten && m_bitCount <= 8) {
    flattened = std::make_unique<TIEBitmap>();
    flattened->Assign(*m_bitmap);
    if (flattened->IsEmpty()) {
      m_ctx.Fail("out of memory compositing the image over white");
      return;
    }
    flattened->DropAlphaChannel(true, kColorWhite);
    src = flattened.get();
  }

  if (!Begin(*src)) return;
  const TIEBitmap& rows = m_paletteSource ? *m_paletteSource : *src;
  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/m_bitCount == 1);
  for (int r = 0; r < m_height; ++r) {
    if (!progress.Before(r)) return;
    if (!WriteRow(rows, m_height - 1 - r)) return;
  }
  if (m_compress) {
    const uint8_t endOfBitmap[2] = {0, 1};
    Put(endOfBitmap, 2);
  }
  if (m_failed || m_ctx.IsAborting()) return;
  Finish(m_stream.Position());
}

bool BmpWriter::PlanRows(const TRowLayout& layout) {
  m_layout = &layout;
  m_width = layout.Width;
  m_height = layout.Height;
  if (m_width <= 0 || m_height <= 0 || layout.PixelFormat == ieNull) {
    m_ctx.Fail("nothing to write: the image is empty");
    return false;
  }
  return Plan(false);
}

bool BmpWriter::BeginRows() {
  const TIEPixelFormat pf = m_layout->PixelFormat;
  auto oneRow = [this](TIEPixelFormat format, int width) {
    auto b = std::make_unique<TIEBitmap>();
    b->Origin = 1;
    if (!b->Allocate(width, 1, format)) return std::unique_ptr<TIEBitmap>();
    if (format == ie8p && !m_layout->Palette.empty())
      std::copy_n(m_layout->Palette.begin(), std::min<size_t>(m_layout->Palette.size(), 256), b->Palette());
    std::memset(b->ScanLine(0), 0, size_t(b->RowLen()));
    return b;
  };
  m_sourceRow = oneRow(pf, m_width);
  if (!m_sourceRow) {
    m_ctx.Fail("out of memory for a row of " + std::to_string(m_width) + " pixels");
    return false;
  }
  // The palette comes from a one-pixel picture that gives the quantizer the whole
  // picture's answers (PlanRows let only such pictures through): the same palette or
  // the same grey ramp.
  std::unique_ptr<TIEBitmap> standIn;
  if (m_bitCount == 4 || m_bitCount == 8) {
    const bool asIs = pf == ie8p || pf == ie8g;
    standIn = oneRow(asIs ? pf : ie24RGB, 1);
    if (!asIs) m_sourceRow24 = oneRow(ie24RGB, m_width);
    if (!standIn || (!asIs && !m_sourceRow24)) {
      m_ctx.Fail("out of memory for a row of " + std::to_string(m_width) + " pixels");
      return false;
    }
  }
  if (!Begin(standIn ? *standIn : *m_sourceRow)) return false;
  m_paletteSource = nullptr;
  m_dataStart = m_stream.Position();
  m_progress = std::make_unique<RowProgress>(m_ctx, m_height, /*onlyOnChange=*/m_bitCount == 1);
  return true;
}

bool BmpWriter::WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) {
  const size_t rowSize = size_t(RowSize(m_width, m_bitCount));
  if (count <= 0) return true;
  if (int64_t(m_y) + count > m_height) {
    m_ctx.Fail("BMP rows given beyond the end of the picture");
    return false;
  }
  // Bottom-up: the picture's first row is the file's last, so a band of rows is one stretch
  // of the file in the opposite order.
  m_band.resize(size_t(count) * rowSize);
  for (int32_t i = 0; i < count; ++i) {
    if (!m_progress->Before(m_y + i)) {
      if (!m_ctx.IsAborting()) m_ctx.Fail("cancelled");
      return false;
    }
    std::memcpy(m_sourceRow->ScanLine(0), rows + ptrdiff_t(i) * stride, m_layout->RowBytes());
    const TIEBitmap* row = m_sourceRow.get();
    if (m_sourceRow24) {
      RowToBgr(*m_sourceRow, 0, m_sourceRow24->ScanLine(0));
      row = m_sourceRow24.get();
    }
    m_bandOut = m_band.data() + size_t(count - 1 - i) * rowSize;
    m_bandRoom = rowSize;
    const bool ok = WriteRow(*row, 0);
    const bool whole = m_bandRoom == 0;
    m_bandOut = nullptr;
    if (!ok) return false;
    if (!whole) {
      m_ctx.Fail("BMP row shorter than its place in the file");
      return false;
    }
  }
  m_y += count;
  const int64_t at = m_dataStart + int64_t(m_height - m_y) * int64_t(rowSize);
  if (!m_stream.Seek(at)) {
    m_ctx.Fail("write failed: cannot seek to the place of a BMP row");
    return false;
  }
  return Put(m_band.data(), m_band.size());
}

bool BmpWriter::FinishRows() {
  if (m_y != m_height) {
    m_ctx.Fail("BMP rows missing: " + std::to_string(m_y) + " of " + std::to_string(m_height) + " written");
    return false;
  }
  return Finish(m_dataStart + int64_t(m_height) * RowSize(m_width, m_bitCount));
}

int64_t BmpWriter::HeldBytes() const {
  int64_t bytes = int64_t(m_row.capacity() + m_bgr.size() + m_indices.size() + m_band.capacity());
  if (m_sourceRow) bytes += m_sourceRow->RowLen();
  if (m_sourceRow24) bytes += m_sourceRow24->RowLen();
  if (m_quantizer) bytes += 1 << 16;
  return bytes;
}

class BmpRowWriter final : public TRowWriter {
 public:
  BmpRowWriter(TIEStream& stream, const TRowLayout& layout, TIOParams& params, const ProgressContext& ctx)
      : m_layout(layout), m_ctx(ctx), m_writer(stream, nullptr, params, params.BMP_HandleTransparency, m_ctx) {}

  bool Begin() {
    if (m_writer.PlanRows(m_layout)) return m_writer.BeginRows();
    if (!m_ctx.IsAborting()) m_ctx.Fail(m_writer.Refusal());
    return false;
  }
  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    return m_writer.WriteRows(rows, stride, count);
  }
  bool Finish() override { return m_writer.FinishRows(); }
  int64_t HeldBytes() const override { return m_writer.HeldBytes(); }

 private:
  const TRowLayout m_layout;
  const ProgressContext m_ctx;
  BmpWriter m_writer;
};

}  // namespace

void WriteBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool keepAlpha,
              const ProgressContext& ctx) {
  BmpWriter(stream, &bitmap, params, keepAlpha, ctx).Run();
}

bool BmpRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why) {
  // The rows carry no alpha. A picture the whole writer fails on (too large) is not refused:
  // the row writer fails the same way.
  const int bitCount = ChooseBitCount(params, false);
  const std::string refusal = RowRefusal(layout, bitCount, Compresses(params, bitCount));
  if (why) *why = refusal;
  return refusal.empty();
}

std::unique_ptr<TRowWriter> BeginBmpRowWriter(TIEStream& stream, const TRowLayout& layout, TIOParams& params,
                                              const ProgressContext& ctx) {
  auto writer = std::make_unique<BmpRowWriter>(stream, layout, params, ctx);
  if (!writer->Begin()) return nullptr;
  return writer;
}

}  // namespace quodra
