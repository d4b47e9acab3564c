// PNG writer over libpng: 1-bit, 8-bit and 16-bit grey, 8-bit palettes (with one fully
// transparent entry when the picture has alpha), RGB and RGBA. The row writer runs the same
// encoder for the layouts whose colour type and palette do not depend on the picture's content.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "formats/png/png.h"
#include "formats/png/png_internal.h"
#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

enum class Layout {
  Grey1,         // ie1g rows as stored, 1 = white
  Grey,          // 8 or 16 bits
  Palette,       // up to 256 quantizer colours
  PaletteAlpha,  // entry 0 transparent (the background colour), quantizer colours from 1
  Rgb,
  Rgba,
};

// pHYs value of a resolution; what no chunk can hold is clamped.
png_uint_32 PixelsPerMetre(int32_t dpi) {
  return png_uint_32(std::clamp<int64_t>(IERound(dpi * 100.0 / 2.54), 0, PNG_UINT_31_MAX));
}

// The bits per sample a PNG gets for the params' request.
int AdjustedBits(int bits, int samplesPerPixel) {
  if (bits > 8) bits = 16;
  if (samplesPerPixel == 1 && bits != 1 && bits != 8 && bits != 16) bits = 8;
  return bits;
}

// The encode shared by the whole-picture writer and the row writer: the layout decided
// from a picture in the work format (the whole one, or one row of it where nothing of the
// rest matters), the chunks, then rows handed over one at a time, then the end.
class PngWriter {
 public:
  PngWriter(TIEStream& stream, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_params(params), m_ctx(ctx) {}
  ~PngWriter() {
    if (m_png) png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  void Run(TIEBitmap& bitmap);

  // Row writing, for what RowRefusal lets through. False after a failure.
  bool BeginRows(const TRowLayout& layout);
  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int count);
  bool FinishRows();
  int64_t HeldBytes() const;

  // Why a `layout` picture cannot be written row by row with `params`; nullptr when it can.
  static const char* RowRefusal(const TRowLayout& layout, const TIOParams& params);

 private:
  // The format rows are prepared from: a row form converts each row to it on its own.
  static TIEPixelFormat RowWorkFormat(TIEPixelFormat pf, int bits, int samplesPerPixel);
  bool PrepareWorkPicture(TIEBitmap& bitmap);
  bool Copy24(const TIEBitmap& src);
  bool CopyOneBit(const TIEBitmap& src);
  bool CopyGrey8(const TIEBitmap& src);
  // The layout, chunks and header for a picture in `work`'s format (its whole content where
  // the choice looks at it). False after a failure.
  bool Start(const TIEBitmap& work);
  void Decide(const TIEBitmap& work);
  void PrepareChunks();
  bool Create();
  // Guarded: each calls setjmp and drives libpng.
  bool WriteInfoGuarded();
  bool WriteRowGuarded(const uint8_t* row);
  bool WriteEndGuarded();
  // Writes the prepared row; false when the work must stop (after a failure, or a cancel).
  bool WriteRow(const uint8_t* row);
  const uint8_t* Row(const TIEBitmap& work, int pass, int y, const uint8_t* alpha);
  bool AfterRow();
  void FailFromLibrary() { m_ctx.Fail("Error on creating PNG: " + png::Describe(m_state)); }

  static void WriteData(png_structp png, png_bytep data, size_t length);
  static void FlushData(png_structp) {}
  void OnWrite(const uint8_t* data, size_t length) noexcept;

  TIEStream& m_stream;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  png::LibraryState m_state;
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
  bool m_writeFailed = false;

  int m_width = 0;
  int m_height = 0;
  int m_bits = 8;
  // The whole picture the rows come from: the caller's, or a converted copy of it.
  const TIEBitmap* m_work = nullptr;
  std::unique_ptr<TIEBitmap> m_copy;
  // The caller's alpha channel when it is not fully opaque.
  const TIEBitmap* m_alpha = nullptr;
  // Row form: one row as it comes, and as ie24RGB when the work format is that.
  TIEBitmap m_in;
  TIEBitmap m_converted;
  const TIEBitmap* m_rowWork = nullptr;
  size_t m_inBytes = 0;

  Layout m_layout = Layout::Rgb;
  int m_colorType = PNG_COLOR_TYPE_RGB;
  int m_depth = 8;
  std::unique_ptr<TIEQuantizer> m_quantizer;
  std::array<TRGB, 256> m_quantPalette{};
  std::vector<png_color> m_plte;
  png_byte m_trns = 0;
  png_color_16 m_background{};
  std::vector<png_text> m_text;
  // ie8p grey pictures: the grey level of each palette index.
  std::array<uint8_t, 256> m_indexGrey{};

  std::vector<uint8_t> m_row;
  std::vector<uint16_t> m_indices;
  int m_passes = 1;
  int64_t m_rowsWritten = 0;
};

void PngWriter::WriteData(png_structp png, png_bytep data, size_t length) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->OnWrite(data, length);
}

void PngWriter::OnWrite(const uint8_t* data, size_t length) noexcept {
  // After a short write the rest goes nowhere; the row loop stops at the next row.
  if (m_writeFailed) return;
  bool ok = false;
  try {
    ok = m_stream.WriteExact(data, length);
  } catch (...) {
    ok = false;
  }
  if (ok) return;
  m_writeFailed = true;
  try {
    m_ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  } catch (...) {
    if (m_ctx.Aborting) *m_ctx.Aborting = true;
  }
}

bool PngWriter::Copy24(const TIEBitmap& src) {
  auto copy = std::make_unique<TIEBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), ie24RGB)) return false;
  for (int y = 0; y < src.Height(); ++y)
    IEDecodeRowRGB(src, y, reinterpret_cast<TRGB*>(copy->ScanLine(y)));
  m_copy = std::move(copy);
  m_work = m_copy.get();
  return true;
}

bool PngWriter::CopyGrey8(const TIEBitmap& src) {
  auto copy = std::make_unique<TIEBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), ie8g)) return false;
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    uint8_t* d = copy->ScanLine(y);
    for (int x = 0; x < src.Width(); ++x) d[x] = s[2 * x + 1];  // high byte of the sample
  }
  m_copy = std::move(copy);
  m_work = m_copy.get();
  return true;
}

// A two-colour picture keeps its two colours apart (the darker one black); any other goes
// through the bitmap's black-and-white conversion.
bool PngWriter::CopyOneBit(const TIEBitmap& src) {
  const int w = src.Width();
  std::vector<TRGB> row(static_cast<size_t>(w));
  TRGB colours[2];
  const int count = IEFirstColours(src, colours);
  auto copy = std::make_unique<TIEBitmap>();
  if (count == 2) {
    if (!copy->Allocate(src.Width(), src.Height(), ie1g)) return false;
    const TRGB dark = IERoundedLuminance(colours[0]) > IERoundedLuminance(colours[1]) ? colours[1] : colours[0];
    for (int y = 0; y < src.Height(); ++y) {
      IEDecodeRowRGB(src, y, row.data());
      uint8_t* d = copy->ScanLine(y);
      std::memset(d, 0, size_t(copy->RowLen()));
      for (int x = 0; x < w; ++x)
        if (!(row[size_t(x)] == dark)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  } else {
    if (!copy->Allocate(src.Width(), src.Height(), ie24RGB)) return false;
    for (int y = 0; y < src.Height(); ++y)
      IEDecodeRowRGB(src, y, reinterpret_cast<TRGB*>(copy->ScanLine(y)));
    copy->BWConversion = src.BWConversion;
    copy->SetPixelFormat(ie1g);
    if (copy->PixelFormat() != ie1g) return false;
  }
  m_copy = std::move(copy);
  m_work = m_copy.get();
  return true;
}

// Depth adjustment, then a picture whose rows the chosen layout can hand over. Formats
// without a row preparation of their own are converted on a copy; the caller's picture
// is never touched.
bool PngWriter::PrepareWorkPicture(TIEBitmap& bitmap) {
  const int spp = m_params.SamplesPerPixel;
  const int bits = AdjustedBits(m_params.BitsPerSample, spp);
  m_params.BitsPerSample = bits;
  m_bits = bits;

  // The marker is confirmed here too: the picture may come from anywhere, not only a reader.
  TIEBitmap* alpha = bitmap.AlphaChannel();
  if (alpha && !alpha->ConfirmFull() && alpha->Width() == m_width && alpha->Height() == m_height &&
      alpha->PixelFormat() == ie8g)
    m_alpha = alpha;

  m_work = &bitmap;
  const TIEPixelFormat pf = bitmap.PixelFormat();
  bool ok = true;
  if (bits == 1) {
    if (pf != ie1g) ok = CopyOneBit(bitmap);
    if (ok && spp != 1) ok = Copy24(*m_work);  // colour output of a black-and-white picture
  } else if (spp != 1) {
    if (pf != ie24RGB) ok = Copy24(bitmap);
  } else if (m_alpha) {
    // Palette with a transparent entry: rows come from ie24RGB or ie8g pictures.
    if (pf == ie16g)
      ok = CopyGrey8(bitmap);
    else if (pf != ie24RGB && pf != ie8g)
      ok = Copy24(bitmap);
  } else if (pf != ie8p && pf != ie8g && pf != ie16g && pf != ie24RGB) {
    ok = Copy24(bitmap);
  }
  if (!ok) m_ctx.Fail("out of memory converting the image for PNG output");
  return ok;
}

TIEPixelFormat PngWriter::RowWorkFormat(TIEPixelFormat pf, int bits, int samplesPerPixel) {
  // As PrepareWorkPicture chooses without an alpha channel, for the layouts RowRefusal
  // lets through.
  if (bits == 1) return samplesPerPixel != 1 ? ie24RGB : pf;
  if (samplesPerPixel != 1) return ie24RGB;
  return pf == ie8p || pf == ie8g || pf == ie16g ? pf : ie24RGB;
}

const char* PngWriter::RowRefusal(const TRowLayout& layout, const TIOParams& params) {
  if (layout.Width <= 0 || layout.Height <= 0 || layout.PixelFormat == ieNull) return "empty picture";
  if (params.PNG_Interlaced) return "interlaced PNG";
  const int spp = params.SamplesPerPixel;
  const int bits = AdjustedBits(params.BitsPerSample, spp);
  const TIEPixelFormat pf = layout.PixelFormat;
  if (bits == 1 && pf != ie1g) return "one-bit PNG from a picture that is not black and white";
  // One sample a pixel: grey or a palette, chosen by the quantizer over the whole picture,
  // except for pictures that are grey by their format (a black-and-white one by its 0 and
  // 255) or whose palette decides.
  if (bits != 1 && spp == 1 && pf != ie8p && pf != ie8g && pf != ie16g && pf != ie1g)
    return "grey or palette PNG chosen from the whole picture";
  return nullptr;
}

void PngWriter::Decide(const TIEBitmap& work) {
  const bool grey1 = work.PixelFormat() == ie1g;
  if (m_params.SamplesPerPixel != 1) {
    m_layout = m_alpha && !grey1 ? Layout::Rgba : Layout::Rgb;
    m_colorType = m_layout == Layout::Rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    m_depth = 8;
  } else if (grey1) {
    m_layout = Layout::Grey1;
    m_colorType = PNG_COLOR_TYPE_GRAY;
    m_depth = 1;
  } else if (m_alpha) {
    m_layout = Layout::PaletteAlpha;
    m_colorType = PNG_COLOR_TYPE_PALETTE;
    m_depth = 8;
    // 2^bits is at least 256 here, so always 255 colours beside the transparent entry.
    const int t = 255;
    m_quantizer = std::make_unique<TIEQuantizer>(work, m_quantPalette.data(), t);
  } else {
    m_quantizer = std::make_unique<TIEQuantizer>(work, m_quantPalette.data(), 256);
    if (m_quantizer->IsGray()) {
      m_layout = Layout::Grey;
      m_colorType = PNG_COLOR_TYPE_GRAY;
      m_depth = m_bits;
      if (work.PixelFormat() == ie8p) {
        const TRGB* pal = work.Palette();
        for (int i = 0; i < 256; ++i) m_indexGrey[size_t(i)] = uint8_t(m_quantizer->Index(pal[i]));
      }
    } else {
      m_layout = Layout::Palette;
      m_colorType = PNG_COLOR_TYPE_PALETTE;
      // A palette cannot have 16-bit entries: a 16-bit request gets an 8-bit palette.
      m_depth = 8;
    }
  }
}

void PngWriter::PrepareChunks() {
  const TRGB bg = m_params.PNG_Background;
  if (m_layout == Layout::Palette) {
    m_plte.resize(256);
    for (int i = 0; i < 256; ++i) {
      const TRGB c = m_quantPalette[size_t(i)];
      m_plte[size_t(i)] = png_color{c.r, c.g, c.b};
    }
  } else if (m_layout == Layout::PaletteAlpha) {
    m_plte.resize(256);
    m_plte[0] = png_color{bg.r, bg.g, bg.b};
    for (int i = 0; i < 255; ++i) {
      const TRGB c = m_quantPalette[size_t(i)];
      m_plte[size_t(i) + 1] = png_color{c.r, c.g, c.b};
    }
    m_trns = 0;
  }

  // bKGD: with a quantizer the background's palette index and colour 0; otherwise the
  // colour in 16-bit channels, which libpng drops for 8-bit colour images unless black.
  // In the transparent-entry layout, entry 0 holds the background itself.
  m_background = png_color_16{};
  if (m_layout == Layout::PaletteAlpha) {
    m_background.index = 0;
  } else if (m_quantizer) {
    m_background.index = png_byte(m_quantizer->Index(bg));
  } else {
    m_background.red = png_uint_16(bg.r * 257);
    m_background.green = png_uint_16(bg.g * 257);
    m_background.blue = png_uint_16(bg.b * 257);
  }

  const size_t pairs = std::min(m_params.PNG_TextKeys.size(), m_params.PNG_TextValues.size());
  m_text.resize(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    png_text& t = m_text[i];
    t = png_text{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(m_params.PNG_TextKeys[i].c_str());
    t.text = const_cast<char*>(m_params.PNG_TextValues[i].c_str());
    t.text_length = m_params.PNG_TextValues[i].size();
  }

  size_t rowBytes = size_t(m_width) * 4;
  if (m_layout == Layout::Grey) rowBytes = size_t(m_width) * 2;
  m_row.assign(rowBytes, 0);
  if (m_layout == Layout::Palette || m_layout == Layout::PaletteAlpha || m_layout == Layout::Grey)
    m_indices.assign(size_t(m_width), 0);
}

bool PngWriter::Create() {
  m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_state, png::OnError, png::OnWarning);
  if (!m_png) return false;
  m_info = png_create_info_struct(m_png);
  if (!m_info) return false;
  png_set_write_fn(m_png, this, WriteData, FlushData);
  // The header check would otherwise refuse pictures wider or taller than a million.
  png_set_user_limits(m_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  return true;
}

bool PngWriter::WriteInfoGuarded() {
  if (setjmp(png_jmpbuf(m_png))) return false;
  png_set_IHDR(m_png, m_info, png_uint_32(m_width), png_uint_32(m_height), m_depth, m_colorType,
               m_params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!m_plte.empty()) png_set_PLTE(m_png, m_info, m_plte.data(), int(m_plte.size()));
  if (m_layout == Layout::PaletteAlpha) png_set_tRNS(m_png, m_info, &m_trns, 1, nullptr);
  png_set_pHYs(m_png, m_info, PixelsPerMetre(m_params.DpiX()), PixelsPerMetre(m_params.DpiY()),
               PNG_RESOLUTION_METER);
  switch (m_params.PNG_Filter) {
    case 0: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE); break;
    case 1: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB); break;
    case 2: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH); break;
    case 3: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP); break;
    case 4: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG); break;
    case 5: png_set_filter(m_png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS); break;
    default: break;
  }
  png_set_bKGD(m_png, m_info, &m_background);
  png_set_compression_level(m_png, std::clamp(m_params.PNG_Compression, 0, 9));
  if (!m_text.empty()) png_set_text(m_png, m_info, m_text.data(), int(m_text.size()));
  png_write_info(m_png, m_info);
  png_set_bgr(m_png);
  m_passes = png_set_interlace_handling(m_png);
  return true;
}

bool PngWriter::WriteRowGuarded(const uint8_t* row) {
  if (setjmp(png_jmpbuf(m_png))) return false;
  png_write_row(m_png, row);
  return true;
}

bool PngWriter::WriteEndGuarded() {
  if (setjmp(png_jmpbuf(m_png))) return false;
  png_write_end(m_png, nullptr);
  return true;
}

bool PngWriter::WriteRow(const uint8_t* row) {
  if (WriteRowGuarded(row)) return AfterRow();
  FailFromLibrary();
  return false;
}

// The row libpng gets for logical row `y`. Rows an interlaced pass skips are not prepared.
const uint8_t* PngWriter::Row(const TIEBitmap& work, int pass, int y, const uint8_t* alpha) {
  const uint8_t* stored = work.ScanLine(y);
  if (m_passes > 1 && !PNG_ROW_IN_INTERLACE_PASS(y, pass)) return stored;
  const int w = m_width;
  uint8_t* out = m_row.data();
  switch (m_layout) {
    case Layout::Grey1:
    case Layout::Rgb:
      return stored;
    case Layout::Rgba: {
      const uint8_t* a = alpha;
      for (int x = 0; x < w; ++x) {
        out[4 * x] = stored[3 * x];
        out[4 * x + 1] = stored[3 * x + 1];
        out[4 * x + 2] = stored[3 * x + 2];
        out[4 * x + 3] = a[x];
      }
      return out;
    }
    case Layout::Palette:
      if (work.PixelFormat() == ie8p) return stored;
      m_quantizer->IndexRow(stored, w, m_indices.data());
      for (int x = 0; x < w; ++x) out[x] = uint8_t(m_indices[size_t(x)]);
      return out;
    case Layout::PaletteAlpha: {
      // Partial transparency becomes full transparency: entry 0.
      const uint8_t* a = alpha;
      if (work.PixelFormat() == ie8g) {
        for (int x = 0; x < w; ++x) out[x] = a[x] < 255 ? 0 : std::max<uint8_t>(stored[x], 1);
        return out;
      }
      m_quantizer->IndexRow(stored, w, m_indices.data());
      for (int x = 0; x < w; ++x) out[x] = a[x] < 255 ? 0 : uint8_t(m_indices[size_t(x)] + 1);
      return out;
    }
    case Layout::Grey: {
      // Grey levels 0..255; a 16-bit sample holds the level in its high byte.
      const uint8_t* level = out;
      switch (work.PixelFormat()) {
        case ie8g:
          level = stored;
          break;
        case ie16g:
          for (int x = 0; x < w; ++x) out[x] = stored[2 * x + 1];
          break;
        case ie8p:
          for (int x = 0; x < w; ++x) out[x] = m_indexGrey[stored[x]];
          break;
        default:
          m_quantizer->IndexRow(stored, w, m_indices.data());
          for (int x = 0; x < w; ++x) out[x] = uint8_t(m_indices[size_t(x)]);
          break;
      }
      if (m_depth == 8) return level;
      // Widen in place from the right so that no level is overwritten before it is read.
      for (int x = w - 1; x >= 0; --x) {
        const uint8_t v = level[x];
        out[2 * x] = v;
        out[2 * x + 1] = 0;
      }
      return out;
    }
  }
  return stored;
}

bool PngWriter::AfterRow() {
  ++m_rowsWritten;
  if (m_ctx.Callback)
    m_ctx.Callback(m_ctx.Sender, int(m_rowsWritten * 100 / (int64_t(m_passes) * m_height)));
  return !m_writeFailed && !m_ctx.IsAborting();
}

bool PngWriter::Start(const TIEBitmap& work) {
  try {
    Decide(work);
    PrepareChunks();
  } catch (const std::bad_alloc&) {
    m_ctx.Fail("out of memory preparing the PNG palette and rows");
    return false;
  }
  if (!Create()) {
    m_ctx.Fail("Error on creating PNG: the library could not be set up");
    return false;
  }
  if (WriteInfoGuarded()) return true;
  FailFromLibrary();
  return false;
}

void PngWriter::Run(TIEBitmap& bitmap) {
  m_width = bitmap.Width();
  m_height = bitmap.Height();
  if (bitmap.IsEmpty() || m_width <= 0 || m_height <= 0) {
    m_ctx.Fail("nothing to write: the image is empty");
    return;
  }
  if (!PrepareWorkPicture(bitmap) || !Start(*m_work)) return;
  for (int pass = 0; pass < m_passes; ++pass) {
    for (int y = 0; y < m_height; ++y) {
      if (!WriteRow(Row(*m_work, pass, y, m_alpha ? m_alpha->ScanLine(y) : nullptr))) return;
    }
  }
  if (!WriteEndGuarded()) FailFromLibrary();
}

bool PngWriter::BeginRows(const TRowLayout& layout) {
  if (const char* refusal = RowRefusal(layout, m_params)) {
    m_ctx.Fail(std::string("PNG cannot be written row by row here: ") + refusal);
    return false;
  }
  m_width = layout.Width;
  m_height = layout.Height;
  const int spp = m_params.SamplesPerPixel;
  m_bits = m_params.BitsPerSample = AdjustedBits(m_params.BitsPerSample, spp);
  const TIEPixelFormat work = RowWorkFormat(layout.PixelFormat, m_bits, spp);
  if (!AllocateRows(m_in, layout, 1) || (work != layout.PixelFormat && !m_converted.Allocate(m_width, 1, work))) {
    m_ctx.Fail("out of memory for a row of " + std::to_string(m_width) + " pixels");
    return false;
  }
  m_inBytes = layout.RowBytes();
  m_rowWork = work == layout.PixelFormat ? &m_in : &m_converted;
  if (m_rowWork == &m_converted) std::memset(m_converted.ScanLine(0), 0, size_t(m_converted.RowLen()));
  // The choice looks at one row only where RowRefusal found that the rest cannot change it:
  // a grey format, a palette, or a black-and-white picture made colour (grey everywhere, as
  // the fresh row is).
  return Start(*m_rowWork);
}

bool PngWriter::WriteRows(const uint8_t* rows, ptrdiff_t stride, int count) {
  if (count < 0 || count > m_height - m_rowsWritten) {
    m_ctx.Fail("PNG rows given beyond the end of the picture");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::memcpy(m_in.ScanLine(0), rows + ptrdiff_t(i) * stride, m_inBytes);
    if (m_rowWork == &m_converted)
      IEDecodeRowRGB(m_in, 0, reinterpret_cast<TRGB*>(m_converted.ScanLine(0)));
    if (!WriteRow(Row(*m_rowWork, 0, 0, nullptr))) {
      m_ctx.Fail("cancelled");  // keeps the reason of a failure
      return false;
    }
  }
  return true;
}

bool PngWriter::FinishRows() {
  if (m_rowsWritten != m_height) {
    m_ctx.Fail("PNG rows missing: " + std::to_string(m_rowsWritten) + " of " + std::to_string(m_height) +
               " written");
    return false;
  }
  if (WriteEndGuarded()) return true;
  FailFromLibrary();
  return false;
}

int64_t PngWriter::HeldBytes() const {
  // The prepared rows, and libpng's: the previous and current row, the filter trials, the
  // deflate window and its hash tables (about 256 KiB at the default memory level).
  const int64_t rowBytes = int64_t(m_width) * 8 + 1;
  return int64_t(m_row.size() + m_indices.size() * 2) + m_in.RowLen() + m_converted.RowLen() +
         6 * rowBytes + (int64_t(256) << 10);
}

// A PNG written a band of rows at a time, with the whole writer's bytes.
class PngRowWriter final : public TRowWriter {
 public:
  PngRowWriter(TIEStream& stream, const TIOParams& params, const ProgressContext& ctx)
      : m_params(params), m_ctx(ctx), m_writer(stream, m_params, m_ctx) {}

  bool Begin(const TRowLayout& layout, TIOParams& params) {
    if (!m_writer.BeginRows(layout)) return false;
    params.BitsPerSample = m_params.BitsPerSample;  // as the whole writer stores it back
    return true;
  }
  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    return m_writer.WriteRows(rows, stride, count);
  }
  bool Finish() override { return m_writer.FinishRows(); }
  int64_t HeldBytes() const override { return m_writer.HeldBytes(); }

 private:
  TIOParams m_params;
  ProgressContext m_ctx;
  PngWriter m_writer;
};

}  // namespace

void WritePng(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  PngWriter writer(stream, params, ctx);
  writer.Run(bitmap);
}

bool PngRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why) {
  const char* refusal = PngWriter::RowRefusal(layout, params);
  if (refusal && why) *why = refusal;
  return !refusal;
}

std::unique_ptr<TRowWriter> BeginPngRowWriter(TIEStream& stream, const TRowLayout& layout,
                                              TIOParams& params, const ProgressContext& ctx) {
  auto writer = std::make_unique<PngRowWriter>(stream, params, ctx);
  if (!writer->Begin(layout, params)) return nullptr;
  return writer;
}

}  // namespace quodra
