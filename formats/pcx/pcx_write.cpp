// PCX writer: 1-bit, 4-bit and 8-bit palette layouts and 24-bit colour in three planes,
// run-length coded or raw.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/checked_output.h"
#include "formats/common/writer_pixels.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_internal.h"
#include "formats/stream.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

// Run-length codes count samples taken from source at start, start + step, start + 2 * step and so
// on into dst, returning the bytes written. Runs stop at 63 so that 0xC0 + run fits a byte. A run
// of one is written bare unless its value would pass for a count byte, so the samples 5, 5, 5,
// 0xC8 give C3 05 C1 C8. An odd count gets one raw zero as the padding that makes the row even, so
// dst needs up to 2 * count + 1 bytes.
int PcxPackRow(uint8_t* dst, const uint8_t* source, int count, int step, int start) {
  uint8_t* out = dst;
  int i = 0;
  while (i < count) {
    const uint8_t v = source[start + i * step];
    int run = 1;
    while (i + run < count && source[start + (i + run) * step] == v && run < 63) ++run;
    // A single sample of 0xC0 or more would read as a count byte: it needs a count of one.
    if (run > 1 || v >= 0xC0) *out++ = uint8_t(0xC0 + run);
    *out++ = v;
    i += run;
  }
  if (count & 1) *out++ = 0;
  return int(out - dst);
}

namespace {

// Header bits and planes of each layout: 1, 4 and 8 bits in one plane, and 8 bits in three planes;
// only EightBit adds the 256-colour trailer.
enum class Layout { OneBit, FourBit, EightBit, TrueColour };

class PcxWriter {
 public:
  PcxWriter(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}

  void Run();

 private:
  bool Put(const void* data, size_t n) { return m_out.Put(data, n); }
  bool ChooseLayout();
  bool Prepare();
  bool WriteHeader();
  bool WritePlaneRow(const uint8_t* source, int step, int start);
  void WriteRows();

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  int m_width = 0;
  int m_height = 0;
  Layout m_layout = Layout::TrueColour;
  int m_colours = 0;      // palette entries made by the quantizer
  int m_count = 0;        // samples of one plane row before padding
  int m_bytesPerLine = 0; // even
  bool m_compress = true;
  // Declared after m_stream and m_ctx, which it is built from, so that those references are
  // already set when it is constructed.
  common::CheckedOutput m_out{m_stream, m_ctx};

  TIEBitmap m_scratch;
  const TIEBitmap* m_picture = nullptr;  // ie1g for the 1-bit layout, ie24RGB otherwise
  std::vector<TRGB> m_palette;
  std::unique_ptr<TIEQuantizer> m_quantizer;
  std::vector<uint8_t> m_packed;
};

// Clamps SamplesPerPixel to 3 in the caller's params, then picks the layout from the bits per
// pixel; 1 bit per sample is the 1-bit layout whatever the sample count. 8 bits by 3 samples gives
// 24 and true colour, 8 by 1 the 8-bit palette, 4 by 1 the 4-bit palette, and anything over 8 bits
// is true colour too.
bool PcxWriter::ChooseLayout() {
  if (m_params.SamplesPerPixel > 3) m_params.SamplesPerPixel = 3;
  const int bits = m_params.BitsPerSample;
  const int bpp = bits == 1 ? 1 : bits * m_params.SamplesPerPixel;
  if (bits <= 0 || bpp <= 0) {
    m_ctx.Fail("cannot write a PCX of " + std::to_string(bits) + " bits per sample and " +
               std::to_string(m_params.SamplesPerPixel) + " samples per pixel");
    return false;
  }
  if (bpp == 1) {
    m_layout = Layout::OneBit;
    m_count = (m_width + 7) / 8;
  } else if (bpp == 4) {
    m_layout = Layout::FourBit;
    m_colours = 16;
    m_count = (m_width + 1) / 2;
  } else if (bpp <= 8) {
    // 2, 3, 5, 6 and 7 bits have no PCX layout of their own: the 8-bit palette layout holds
    // that many colours (the 32, 64 and 128 colour settings end here).
    m_layout = Layout::EightBit;
    m_colours = common::PaletteColours(bpp);
    m_count = m_width;
  } else {
    m_layout = Layout::TrueColour;
    m_count = m_width;
  }
  // Rows are padded to an even length: 101 pixels make 13 bytes and 14 per line in the 1-bit
  // layout, and 51 and 52 in the 4-bit one.
  m_bytesPerLine = m_count + (m_count & 1);
  return true;
}

// Converts the picture into m_scratch when its format needs it; m_picture points at whichever
// bitmap holds the result. The palette layouts get a quantizer that fills m_palette. The caller's
// ColorMap is replaced only when there is a palette, so true colour leaves it as it was.
bool PcxWriter::Prepare() {
  if (m_layout == Layout::OneBit) {
    TRGB two[2];
    m_picture = common::AsOneBitKeepingTwoColours(m_bitmap, m_scratch, two);
    m_palette.assign(two, two + 2);
  } else {
    m_picture = common::AsRgb24(m_bitmap, true, m_scratch);
  }
  if (!m_picture) {
    m_ctx.Fail("out of memory preparing the picture for PCX");
    return false;
  }
  if (m_colours > 0) {
    // Entries the quantizer leaves unused are written black.
    m_palette.assign(size_t(m_colours), TRGB{});
    m_quantizer = std::make_unique<TIEQuantizer>(*m_picture, m_palette.data(), m_colours);
  }
  if (!m_palette.empty()) {
    m_params.ColorMap = m_palette;
    m_params.ColorMapCount = int32_t(m_palette.size());
  }
  return true;
}

bool PcxWriter::WriteHeader() {
  uint8_t h[pcx::kHeaderSize] = {};
  h[0] = pcx::kMaker;
  h[pcx::kVersion] = m_params.PCX_Version;
  h[pcx::kEncoding] = m_compress ? 1 : 0;
  h[pcx::kBitsPerPixel] = uint8_t(m_layout == Layout::OneBit ? 1 : m_layout == Layout::FourBit ? 4 : 8);
  // The window starts at 0,0, so the far corner is the size less one; a side of 65536 becomes
  // 65535 and still fits.
  IEPutLE16(h + pcx::kXMax, uint16_t(m_width - 1));
  IEPutLE16(h + pcx::kYMax, uint16_t(m_height - 1));
  IEPutLE16(h + pcx::kHDpi, uint16_t(m_params.DpiX()));
  IEPutLE16(h + pcx::kVDpi, uint16_t(m_params.DpiY()));
  if (m_layout == Layout::OneBit || m_layout == Layout::FourBit) {
    for (size_t i = 0; i < m_palette.size() && i < 16; ++i) {
      h[pcx::kPalette16 + 3 * i] = m_palette[i].r;
      h[pcx::kPalette16 + 3 * i + 1] = m_palette[i].g;
      h[pcx::kPalette16 + 3 * i + 2] = m_palette[i].b;
    }
  }
  h[pcx::kPlanes] = m_layout == Layout::TrueColour ? 3 : 1;
  IEPutLE16(h + pcx::kBytesPerLine, uint16_t(m_bytesPerLine));
  IEPutLE16(h + pcx::kPaletteInfo, m_layout == Layout::TrueColour ? 0 : 1);
  return Put(h, sizeof h);
}

bool PcxWriter::WritePlaneRow(const uint8_t* source, int step, int start) {
  if (m_compress) {
    const int n = PcxPackRow(m_packed.data(), source, m_count, step, start);
    return Put(m_packed.data(), size_t(n));
  }
  // Raw rows copy the samples and add the zero pad byte that an odd count needs.
  for (int i = 0; i < m_count; ++i) m_packed[size_t(i)] = source[start + i * step];
  if (m_bytesPerLine > m_count) m_packed[size_t(m_count)] = 0;
  return Put(m_packed.data(), size_t(m_bytesPerLine));
}

void PcxWriter::WriteRows() {
  // Room for the worst case of PcxPackRow, two bytes a sample plus the pad; the index and row
  // buffers exist only for the quantized layouts.
  m_packed.assign(size_t(m_count) * 2 + 8, 0);
  std::vector<uint16_t> indices(m_colours > 0 ? size_t(m_width) : 0);
  std::vector<uint8_t> row(m_colours > 0 ? size_t(m_count) : 0);
  for (int y = 0; y < m_height; ++y) {
    if (!m_ctx.RowOf(y, m_height)) return;
    const uint8_t* line = m_picture->ScanLine(y);
    bool ok = true;
    switch (m_layout) {
      case Layout::OneBit:
        ok = WritePlaneRow(line, 1, 0);
        break;
      case Layout::FourBit:
        m_quantizer->IndexRow(line, m_width, indices.data());
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < m_width; ++x)
          row[size_t(x) >> 1] |= uint8_t((indices[size_t(x)] & 0x0F) << ((x & 1) ? 0 : 4));
        ok = WritePlaneRow(row.data(), 1, 0);
        break;
      case Layout::EightBit:
        m_quantizer->IndexRow(line, m_width, indices.data());
        for (int x = 0; x < m_width; ++x) row[size_t(x)] = uint8_t(indices[size_t(x)]);
        ok = WritePlaneRow(row.data(), 1, 0);
        break;
      case Layout::TrueColour:
        // Red, green, blue planes straight from the blue-green-red pixels.
        ok = WritePlaneRow(line, 3, 2) && WritePlaneRow(line, 3, 1) && WritePlaneRow(line, 3, 0);
        break;
    }
    // A cancelled row or a failed write stops the rows here; Run checks m_out and the progress
    // context afterwards.
    if (!ok) return;
  }
}

void PcxWriter::Run() {
  if (m_bitmap.IsEmpty()) {
    m_ctx.Fail("nothing to write: the image is empty");
    return;
  }
  m_width = m_bitmap.Width();
  m_height = m_bitmap.Height();
  // The header stores each side less one in 16 bits, which caps a side at 65536.
  if (m_width > 65536 || m_height > 65536) {
    m_ctx.Fail("image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
               " pixels is too large for PCX (at most 65536 per side)");
    return;
  }
  m_compress = m_params.PCX_Compression;
  if (!ChooseLayout() || !Prepare() || !WriteHeader()) return;
  WriteRows();
  if (m_out.Failed() || m_ctx.IsAborting()) return;
  // The trailer holds the marker and up to 256 colours; entries past the palette's size stay zero.
  if (m_layout == Layout::EightBit) {
    uint8_t trailer[pcx::kTrailerSize] = {pcx::kPaletteMarker};
    for (size_t i = 0; i < m_palette.size(); ++i) {
      trailer[1 + 3 * i] = m_palette[i].r;
      trailer[2 + 3 * i] = m_palette[i].g;
      trailer[3 + 3 * i] = m_palette[i].b;
    }
    Put(trailer, sizeof trailer);
  }
}

}  // namespace

void WritePcx(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  PcxWriter(stream, bitmap, params, ctx).Run();
}

}  // namespace quodra
