// TGA writer: 1-bit grey, 4-bit and 8-bit colour maps (or 8-bit grey levels), 24-bit colour
// and 32-bit colour with alpha, with the extension area and footer of TGA 2.0.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/checked_output.h"
#include "formats/common/writer_pixels.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/tga/tga.h"
#include "formats/tga/tga_internal.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

// Example with 1-byte pixels A A A B C D D: a run 0x82 A, then B is raw and C stops the raw packet
// in front of D D, giving 0x01 B C, then 0x81 D. A lone last pixel joins its raw packet: A B gives
// 0x01 A B.
void TgaPackRow(const uint8_t* row, int width, int bytesPerPixel, std::vector<uint8_t>& out) {
  const size_t bpp = size_t(bytesPerPixel);
  const auto same = [&](int a, int b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
  const auto append = [&](int from, int count) {
    out.insert(out.end(), row + from * bpp, row + (from + count) * bpp);
  };
  int i = 0;
  while (i < width) {
    int run = 1;
    while (i + run < width && run < 128 && same(i + run, i)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 + run - 1));
      append(i, 1);
      i += run;
      continue;
    }
    int count = 1;
    while (i + count < width - 1 && count < 127 && !same(i + count, i + count + 1)) ++count;
    // The row's last pixel cannot start a run: it joins the packet in front of it.
    if (i + count == width - 1) ++count;
    out.push_back(uint8_t(count - 1));
    append(i, count);
    i += count;
  }
}

namespace {

// Copies no terminator: the fields are zero-filled beforehand and maxLength is one less than the
// field, so the last byte stays 0.
void PutText(uint8_t* field, const std::string& text, size_t maxLength) {
  std::memcpy(field, text.data(), std::min(text.size(), maxLength));
}

// Run calls ChooseDepth, Prepare, WriteHeader and WriteRows in that order, stopping at the first
// failure, then appends the extension area and footer; output passes through m_out.
class TgaWriter {
 public:
  TgaWriter(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* alpha,
            const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_alpha(alpha), m_ctx(ctx) {}

  void Run();

 private:
  bool Put(const void* data, size_t n) { return m_out.Put(data, n); }
  bool ChooseDepth();
  bool Prepare();
  bool WriteHeader();
  void BuildRow(int y, uint8_t* out);
  bool WriteRows();
  bool WriteExtensionAndFooter();

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const TIEBitmap* m_alpha;
  const ProgressContext& m_ctx;

  int64_t m_start = 0;
  int m_width = 0;
  int m_height = 0;
  int m_depth = 24;
  int m_colours = 0;  // entries of the colour map made by the quantizer
  bool m_grey = false;
  bool m_compress = false;
  // Declared after m_stream and m_ctx, so both are already constructed when it is initialised from
  // them.
  common::CheckedOutput m_out{m_stream, m_ctx};

  TIEBitmap m_scratch;
  const TIEBitmap* m_picture = nullptr;  // ie1g at depth 1, ie24RGB otherwise
  std::vector<TRGB> m_palette;
  std::unique_ptr<TIEQuantizer> m_quantizer;
  std::vector<uint16_t> m_indices;
};

// 8 bits and 3 samples give 24 (32 with an alpha plane); 1 sample of 4 bits gives depth 8 with
// PaletteColours(4) colours; 1 sample of 8 bits gives 256 colours.
bool TgaWriter::ChooseDepth() {
  const int bits = m_params.BitsPerSample;
  if (m_params.SamplesPerPixel > 1) {
    m_depth = m_alpha ? 32 : 24;
  } else if (bits <= 0) {
    m_ctx.Fail("cannot write a TGA of " + std::to_string(bits) + " bits per sample");
    return false;
  } else if (bits == 1) {
    m_depth = 1;
  } else {
    // 2 to 7 bits (the 16, 32, 64 and 128 colour settings among them) are written as 8-bit
    // indices into a colour map of that many colours: 4-bit TGA pixels are read by hardly
    // any program, and the other depths do not exist.
    m_depth = 8;
    m_colours = bits < 8 ? common::PaletteColours(bits) : 256;
    m_grey = m_params.TGA_GrayLevel;
  }
  // Written back so the params show that 1-bit and 32-bit files are stored uncompressed.
  if (m_depth == 1 || m_depth == 32) m_params.TGA_Compressed = false;
  m_compress = m_params.TGA_Compressed;
  return true;
}

bool TgaWriter::Prepare() {
  if (m_depth == 1) {
    TRGB two[2];
    m_picture = common::AsOneBitKeepingTwoColours(m_bitmap, m_scratch, two);
  } else {
    // Only depth 32 keeps the alpha channel; below it the picture is shown over white.
    m_picture = common::AsRgb24(m_bitmap, m_depth != 32, m_scratch);
  }
  if (!m_picture) {
    m_ctx.Fail("out of memory preparing the picture for TGA");
    return false;
  }
  // The quantizer builds its palette from the whole picture before any row is indexed; the palette
  // is stored into ColorMap for the caller.
  if (m_colours > 0) {
    m_palette.assign(size_t(m_colours), TRGB{});
    m_quantizer = std::make_unique<TIEQuantizer>(*m_picture, m_palette.data(), m_colours);
    m_indices.resize(size_t(m_width));
    m_params.ColorMap = m_palette;
    m_params.ColorMapCount = m_colours;
  }
  return true;
}

bool TgaWriter::WriteHeader() {
  // At most 254 characters so that the ID and its closing 0 fit the one-byte length; an empty name
  // still writes that single 0 byte.
  const std::string id = m_params.TGA_ImageName.substr(0, 254);
  const bool mapped = m_depth == 8 && !m_grey;
  uint8_t type = tga::kTrueColour;
  if (m_depth == 1 || m_grey)
    type = tga::kGrey;
  else if (mapped)
    type = tga::kColourMapped;
  if (m_compress) type |= tga::kRunLength;

  uint8_t h[tga::kHeaderSize] = {};
  h[0] = uint8_t(id.size() + 1);
  h[1] = mapped ? 1 : 0;
  h[2] = type;
  IEPutLE16(h + 5, uint16_t(m_depth == 8 ? (m_grey ? 256 : m_colours) : 0));
  // Colour map entries are written as 24-bit B, G, R.
  h[7] = m_depth == 8 ? 24 : 0;
  IEPutLE16(h + 8, uint16_t(m_params.TGA_XPos));
  IEPutLE16(h + 10, uint16_t(m_params.TGA_YPos));
  IEPutLE16(h + 12, uint16_t(m_width));
  IEPutLE16(h + 14, uint16_t(m_height));
  h[16] = uint8_t(m_depth);
  // Rows are written top-down, from y = 0 on; depth 32 declares 8 alpha bits.
  h[17] = tga::kTopDown | (m_depth == 32 ? 8 : 0);
  if (!Put(h, sizeof h) || !Put(id.c_str(), id.size() + 1)) return false;
  if (!mapped) return true;
  std::vector<uint8_t> map(m_palette.size() * 3);
  for (size_t i = 0; i < m_palette.size(); ++i) {
    map[3 * i] = m_palette[i].b;
    map[3 * i + 1] = m_palette[i].g;
    map[3 * i + 2] = m_palette[i].r;
  }
  return Put(map.data(), map.size());
}

// Row y in the output packing.
void TgaWriter::BuildRow(int y, uint8_t* out) {
  const uint8_t* line = m_picture->ScanLine(y);
  switch (m_depth) {
    case 1:
      std::memcpy(out, line, size_t(m_width + 7) / 8);
      break;
    case 8:
      // In grey mode each pixel stores the luminance of its palette colour instead of the index.
      m_quantizer->IndexRow(line, m_width, m_indices.data());
      for (int x = 0; x < m_width; ++x) {
        const uint16_t i = m_indices[size_t(x)];
        out[x] = m_grey ? uint8_t(IELuminance(m_palette[i])) : uint8_t(i);
      }
      break;
    case 24:
      std::memcpy(out, line, size_t(m_width) * 3);
      break;
    default: {
      const uint8_t* a = m_alpha->ScanLine(y);
      for (int x = 0; x < m_width; ++x) {
        // Picture bytes are already in the blue, green, red order TGA keeps; the alpha plane's
        // byte follows each pixel.
        std::memcpy(out + 4 * x, line + 3 * x, 3);
        out[4 * x + 3] = a[x];
      }
      break;
    }
  }
}

bool TgaWriter::WriteRows() {
  // Depth 1 at width 10 gives 2 bytes, depth 8 one byte per pixel, depth 32 four.
  const size_t rowBytes = (size_t(m_width) * size_t(m_depth) + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint8_t> packed;
  for (int y = 0; y < m_height; ++y) {
    BuildRow(y, row.data());
    if (m_compress) {
      packed.clear();
      // Compression reaches this point only at depths 8 and 24, so pixels are 1 or 3 bytes.
      TgaPackRow(row.data(), m_width, m_depth / 8, packed);
      if (!Put(packed.data(), packed.size())) return false;
    } else if (!Put(row.data(), row.size())) {
      return false;
    }
    // A cancelled save stops here and no extension area or footer is written.
    if (!m_ctx.RowOf(y, m_height)) return false;
  }
  return true;
}

bool TgaWriter::WriteExtensionAndFooter() {
  // The offset is relative to where the file began, as ReadExtensionArea expects.
  const int64_t extension = m_stream.Position() - m_start;
  uint8_t e[tga::kExtensionSize] = {};
  IEPutLE16(e, tga::kExtensionSize);
  PutText(e + tga::kExtAuthor, m_params.TGA_Author, tga::kTextField - 1);
  const TIEDateTime& d = m_params.TGA_Date;
  const int stamp[6] = {d.Month, d.Day, d.Year, d.Hour, d.Minute, d.Second};
  for (int i = 0; i < 6; ++i) IEPutLE16(e + tga::kExtDate + 2 * i, uint16_t(stamp[i]));
  PutText(e + tga::kExtJobName, m_params.TGA_JobName, tga::kTextField - 1);
  const TRGB key = m_params.TGA_KeyColor;
  e[tga::kExtKeyColour + 1] = key.r;
  e[tga::kExtKeyColour + 2] = key.g;
  e[tga::kExtKeyColour + 3] = key.b;
  // Ratios are stored over 10000: an aspect ratio of 1.5 becomes 15000 / 10000.
  IEPutLE16(e + tga::kExtAspect, uint16_t(IETrunc(m_params.TGA_AspectRatio * 10000)));
  IEPutLE16(e + tga::kExtAspect + 2, 10000);
  IEPutLE16(e + tga::kExtGamma, uint16_t(IETrunc(m_params.TGA_Gamma * 10000)));
  IEPutLE16(e + tga::kExtGamma + 2, 10000);

  uint8_t f[tga::kFooterSize] = {};
  // Bytes 4 to 7 stay 0, and byte 25, the footer's closing 0, comes from the zero-filled array.
  IEPutLE32(f, uint32_t(extension));
  std::memcpy(f + 8, tga::kSignature, 16);
  f[24] = '.';
  return Put(e, sizeof e) && Put(f, sizeof f);
}

void TgaWriter::Run() {
  if (m_bitmap.IsEmpty()) {
    m_ctx.Fail("nothing to write: the image is empty");
    return;
  }
  m_width = m_bitmap.Width();
  m_height = m_bitmap.Height();
  // Width and height are 16-bit header fields.
  if (m_width > 65535 || m_height > 65535) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for TGA (at most 65535 per side)");
    return;
  }
  // An alpha plane that does not match the picture is dropped, so ChooseDepth picks 24 bits
  // instead of 32.
  if (m_alpha && (m_alpha->Width() != m_width || m_alpha->Height() != m_height ||
                  m_alpha->PixelFormat() != ie8g))
    m_alpha = nullptr;
  m_start = m_stream.Position();
  if (!ChooseDepth() || !Prepare() || !WriteHeader() || !WriteRows()) return;
  WriteExtensionAndFooter();
}

}  // namespace

void WriteTga(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const TIEBitmap* alpha,
              const ProgressContext& ctx) {
  TgaWriter(stream, bitmap, params, alpha, ctx).Run();
}

void TgaWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteTga(stream, bitmap, params, bitmap.AlphaChannel(), ctx);
  // FileType is set only when the save was not aborted.
  if (!ctx.IsAborting()) params.FileType = ioTGA;
}

}  // namespace quodra
