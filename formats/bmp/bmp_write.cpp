// BMP writer: 1, 4, 8, 24 and 32 bits, optional RLE4/RLE8, three header variants.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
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

uint32_t PixelsPerMetre(int32_t dpi) {
  if (dpi <= 0) return 0;
  return uint32_t(IERound(dpi / 2.54 * 100));
}

class BmpWriter {
 public:
  BmpWriter(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool keepAlpha,
            const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_keepAlpha(keepAlpha), m_ctx(ctx) {}

  void Run();

 private:
  bool Put(const void* data, size_t n);
  bool WriteInfoHeader(uint32_t bitCount, uint32_t imageSize);
  bool WritePalette(const std::vector<TRGB>& palette);
  void WriteOneBit(const TIEBitmap& src);
  void WritePaletted(const TIEBitmap& src);
  void WriteTrueColour(const TIEBitmap& src, bool blendOverWhite);

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const bool m_keepAlpha;
  const ProgressContext& m_ctx;

  int m_width = 0;
  int m_height = 0;
  int m_bitCount = 0;
  bool m_core = false;     // 12-byte OS/2 1.x header: no compression, 3-byte palette entries
  bool m_compress = false;
  bool m_failed = false;
};

bool BmpWriter::Put(const void* data, size_t n) {
  if (m_failed) return false;
  if (!m_stream.WriteExact(data, n)) {
    m_failed = true;
    m_ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  }
  return !m_failed;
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

// 1 bit: a 1-bit picture as it is; a two-colour picture keeps its two colours (darker
// first); anything else goes through the black-and-white conversion of the bitmap.
void BmpWriter::WriteOneBit(const TIEBitmap& src) {
  const int64_t rowSize = RowSize(m_width, 1);
  const int w = m_width;
  std::vector<TRGB> palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};

  const TIEBitmap* bits = nullptr;  // an ie1g picture written as stored
  std::unique_ptr<TIEBitmap> converted;
  std::vector<uint8_t> bgr(size_t(w) * 3);
  uint8_t first[3] = {}, second[3] = {};
  bool invert = false;

  if (src.PixelFormat() == ie1g) {
    bits = &src;
  } else {
    // Count colours up to three.
    int colours = 0;
    for (int y = 0; y < m_height && colours < 3; ++y) {
      RowToBgr(src, y, bgr.data());
      for (int x = 0; x < w && colours < 3; ++x) {
        const uint8_t* p = &bgr[size_t(x) * 3];
        if (colours == 0) {
          std::memcpy(first, p, 3);
          colours = 1;
        } else if (std::memcmp(p, first, 3) != 0 &&
                   (colours == 1 || std::memcmp(p, second, 3) != 0)) {
          if (colours == 1) std::memcpy(second, p, 3);
          ++colours;
        }
      }
    }
    if (colours == 2) {
      invert = RoundedLuminance(first) > RoundedLuminance(second);
      const uint8_t* dark = invert ? second : first;
      const uint8_t* light = invert ? first : second;
      palette = {TRGB{dark[0], dark[1], dark[2]}, TRGB{light[0], light[1], light[2]}};
    } else {
      converted = std::make_unique<TIEBitmap>();
      if (!MakeRgb24Copy(src, *converted)) {
        m_ctx.Fail("out of memory converting the image to black and white");
        return;
      }
      converted->BWConversion = src.BWConversion;
      converted->SetPixelFormat(ie1g);
      if (converted->PixelFormat() != ie1g) {
        m_ctx.Fail("could not convert the image to black and white");
        return;
      }
      bits = converted.get();
    }
  }

  m_params.ColorMap = palette;
  m_params.ColorMapCount = 2;
  if (!WritePalette(palette)) return;

  std::vector<uint8_t> row(size_t(rowSize), 0);
  // Bits after the last pixel of a row carry no meaning in the buffer; clear them.
  const uint8_t lastMask = uint8_t(0xFF00 >> (w % 8 == 0 ? 8 : w % 8));
  const size_t used = size_t(w + 7) / 8;
  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/true);
  for (int r = 0; r < m_height; ++r) {
    if (!progress.Before(r)) return;
    const int y = m_height - 1 - r;
    if (bits) {
      std::memcpy(row.data(), bits->ScanLine(y), used);
    } else {
      RowToBgr(src, y, bgr.data());
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < w; ++x) {
        const bool isSecond = std::memcmp(&bgr[size_t(x) * 3], first, 3) != 0;
        if (isSecond != invert) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
    row[used - 1] &= lastMask;
    if (!Put(row.data(), row.size())) return;
  }
}

// 4 and 8 bits through the colour quantizer.
void BmpWriter::WritePaletted(const TIEBitmap& image) {
  const TIEBitmap* src = &image;
  std::unique_ptr<TIEBitmap> rgb;
  const TIEPixelFormat pf = image.PixelFormat();
  if (pf != ie8p && pf != ie8g && pf != ie24RGB) {
    rgb = std::make_unique<TIEBitmap>();
    if (!MakeRgb24Copy(image, *rgb)) {
      m_ctx.Fail("out of memory converting the image to 24-bit colour");
      return;
    }
    src = rgb.get();
  }

  const int n = 1 << m_bitCount;
  // Entries the quantizer leaves unused are written black.
  std::vector<TRGB> palette(size_t(n), TRGB{});
  TIEQuantizer quantizer(*src, palette.data(), n);
  m_params.ColorMap = palette;
  m_params.ColorMapCount = n;
  if (!WritePalette(palette)) return;

  const int w = m_width;
  const int64_t rowSize = RowSize(w, m_bitCount);
  std::vector<uint8_t> indices(static_cast<size_t>(w));
  std::vector<uint8_t> out;
  out.reserve(size_t(rowSize) > size_t(w) * 2 + 4 ? size_t(rowSize) : size_t(w) * 2 + 4);
  const TRGB* srcPalette = src->Palette();

  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/false);
  for (int r = 0; r < m_height; ++r) {
    if (!progress.Before(r)) return;
    const uint8_t* line = src->ScanLine(m_height - 1 - r);
    if (src->PixelFormat() == ie24RGB) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = line + size_t(x) * 3;
        indices[size_t(x)] = uint8_t(quantizer.Index(TRGB{p[0], p[1], p[2]}));
      }
    } else if (m_bitCount == 8) {
      std::memcpy(indices.data(), line, size_t(w));
    } else if (src->PixelFormat() == ie8p) {
      // Indices past the 16 written entries are mapped by their colour.
      for (int x = 0; x < w; ++x) {
        const uint8_t v = line[x];
        indices[size_t(x)] = v < n ? v : uint8_t(quantizer.Index(srcPalette[v]));
      }
    } else {  // grey at 4 bits: the quantizer's grey ramp
      for (int x = 0; x < w; ++x)
        indices[size_t(x)] = uint8_t(quantizer.Index(TRGB{line[x], line[x], line[x]}));
    }

    out.clear();
    if (m_compress) {
      if (m_bitCount == 4)
        EncodeRle4Row(indices.data(), w, out);
      else
        EncodeRle8Row(indices.data(), w, out);
    } else {
      out.assign(size_t(rowSize), 0);
      if (m_bitCount == 8) {
        std::memcpy(out.data(), indices.data(), size_t(w));
      } else {
        for (int x = 0; x < w; ++x)
          out[size_t(x) >> 1] |= uint8_t((indices[size_t(x)] & 0x0F) << ((x & 1) ? 0 : 4));
      }
    }
    if (!Put(out.data(), out.size())) return;
  }
  if (m_compress) {
    const uint8_t endOfBitmap[2] = {0, 1};
    Put(endOfBitmap, 2);
  }
}

// 24 bits, or 32 bits with the alpha channel as the fourth byte.
void BmpWriter::WriteTrueColour(const TIEBitmap& src, bool blendOverWhite) {
  const int w = m_width;
  const int64_t rowSize = RowSize(w, m_bitCount);
  std::vector<uint8_t> row(size_t(rowSize), 0);
  std::vector<uint8_t> bgr(m_bitCount == 32 ? size_t(w) * 3 : 0);
  const TIEBitmap* alpha = src.AlphaChannel();

  RowProgress progress(m_ctx, m_height, /*onlyOnChange=*/false);
  for (int r = 0; r < m_height; ++r) {
    if (!progress.Before(r)) return;
    const int y = m_height - 1 - r;
    if (m_bitCount == 24) {
      RowToBgr(src, y, row.data());
      if (blendOverWhite && alpha) {
        const uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            uint8_t& v = row[size_t(x) * 3 + c];
            v = IEBlendOver(v, 255, a[x]);
          }
      }
    } else {
      RowToBgr(src, y, bgr.data());
      const uint8_t* a = (m_keepAlpha && alpha) ? alpha->ScanLine(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        std::memcpy(&row[size_t(x) * 4], &bgr[size_t(x) * 3], 3);
        row[size_t(x) * 4 + 3] = a ? a[x] : 255;
      }
    }
    if (!Put(row.data(), row.size())) return;
  }
}

void BmpWriter::Run() {
  if (m_bitmap.IsEmpty()) {
    m_ctx.Fail("nothing to write: the image is empty");
    return;
  }
  m_width = m_bitmap.Width();
  m_height = m_bitmap.Height();
  m_core = m_params.BMP_Version == 2;
  if (m_core && (m_width > 0xFFFF || m_height > 0xFFFF)) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for an OS/2 1.x header (at most 65535 per side)");
    return;
  }

  // Without keep-alpha, a picture with alpha is written composited over white; the caller's
  // bitmap is never changed, so nothing needs restoring afterwards.
  const bool flatten = m_bitmap.HasAlphaChannel() && !m_keepAlpha;
  m_bitCount = ChooseBitCount(m_params, m_bitmap.HasAlphaChannel() && m_keepAlpha);
  m_compress = m_params.BMP_Compression == 1 && !m_core && (m_bitCount == 4 || m_bitCount == 8);

  if (!m_compress && RowSize(m_width, m_bitCount) * m_height + 2048 > int64_t(UINT32_MAX)) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for a BMP (more than 4 GiB of pixel data)");
    return;
  }

  const TIEBitmap* src = &m_bitmap;
  std::unique_ptr<TIEBitmap> flattened;
  // At 24 bits the blend happens row by row; lower depths need the whole composite first
  // (the palette depends on it).
  if (flatten && m_bitCount <= 8) {
    flattened = std::make_unique<TIEBitmap>();
    flattened->Assign(m_bitmap);
    if (flattened->IsEmpty()) {
      m_ctx.Fail("out of memory compositing the image over white");
      return;
    }
    flattened->DropAlphaChannel(true, kColorWhite);
    src = flattened.get();
  }

  const int64_t start = m_stream.Position();
  uint8_t fileHeader[bmp::kFileHeaderSize] = {'B', 'M'};
  if (!Put(fileHeader, sizeof fileHeader) || !WriteInfoHeader(0, 0)) return;

  switch (m_bitCount) {
    case 1:
      WriteOneBit(*src);
      break;
    case 4:
    case 8:
      WritePaletted(*src);
      break;
    default:
      WriteTrueColour(*src, flatten && src->PixelFormat() == ie24RGB);
      break;
  }
  if (m_failed || m_ctx.IsAborting()) return;

  // The sizes are known only now: rewrite both headers in place.
  const int64_t end = m_stream.Position();
  const int64_t headerEnd = start + bmp::kFileHeaderSize +
                            (m_core ? bmp::kCoreHeaderSize
                                    : (m_params.BMP_Version == 3 ? bmp::kOs2HeaderSize
                                                                  : bmp::kInfoHeaderSize));
  const int64_t paletteBytes = m_bitCount <= 8 ? (int64_t(1) << m_bitCount) * (m_core ? 3 : 4) : 0;
  const int64_t dataStart = headerEnd + paletteBytes;
  if (end - start > int64_t(UINT32_MAX)) {
    m_ctx.Fail("the BMP would exceed 4 GiB, which its 32-bit size fields cannot describe");
    return;
  }
  IEPutLE32(fileHeader + 2, uint32_t(end - start));
  IEPutLE32(fileHeader + 10, uint32_t(dataStart - start));
  if (!m_stream.Seek(start)) {
    m_ctx.Fail("write failed: cannot seek back to rewrite the BMP header");
    return;
  }
  if (!Put(fileHeader, sizeof fileHeader) ||
      !WriteInfoHeader(uint32_t(m_bitCount), m_core ? 0 : uint32_t(end - dataStart)))
    return;
  if (!m_stream.Seek(end)) m_ctx.Fail("write failed: cannot seek to the end of the BMP");
}

}  // namespace

void WriteBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool keepAlpha,
              const ProgressContext& ctx) {
  BmpWriter(stream, bitmap, params, keepAlpha, ctx).Run();
}

}  // namespace quodra
