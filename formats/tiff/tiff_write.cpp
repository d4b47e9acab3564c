// TIFF writer: depth and photometric normalisation, strips in every compression, the
// directory, and page insertion into an existing directory chain.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/codec/ccitt.h"
#include "formats/codec/lzw_tiff.h"
#include "formats/codec/packbits.h"
#include "formats/jpeg/jpeg.h"
#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_ifd.h"
#include "formats/tiff/tiff_internal.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

using namespace tiff;

namespace {

// Strips of about this many bytes of the picture buffer when no count is asked for.
constexpr int64_t kAutoStripBytes = 524288;

// Values of TIFF_Compression.
enum ParamCompression : int {
  kNone = 0,
  kHuffman = 1,
  kGroup3OneD = 2,
  kGroup3TwoD = 3,
  kGroup4 = 4,
  kLzw = 5,
  kOldJpeg = 6,
  kJpeg = 7,
  kPackBits = 8,
  kZip = 9,
  kDeflate = 10,
};

// How the rows of the page are made.
enum class Layout {
  Bilevel,  // ie1g rows
  Indexed,  // quantizer indices of a 24-bit picture: grey levels or palette entries
  Rgb,
  Cmyk,
  Lab,
  Grey16,  // ie16g as it is
  Rgb48,   // ieRGB48 as it is
  Float,   // ie32f as it is
  Jpeg,    // the whole picture through the JPEG writer
};

// The alpha channel when it makes any pixel less than opaque.
const TIEBitmap* VisibleAlpha(const TIEBitmap& bitmap) {
  const TIEBitmap* a = bitmap.AlphaChannel();
  if (!a || a->PixelFormat() != ie8g || a->Width() != bitmap.Width() || a->Height() != bitmap.Height())
    return nullptr;
  for (int32_t y = 0; y < a->Height(); ++y) {
    const uint8_t* row = a->ScanLine(y);
    for (int32_t x = 0; x < a->Width(); ++x)
      if (row[x] != 255) return a;
  }
  return nullptr;
}

// The ink amounts TIFF stores for a colour: the inverse of our CMYK pixels' bytes.
void InkOf(TRGB c, uint8_t* out) {
  IERGBToCMYK(c, out);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(255 - out[i]);
}

// Packs `count` values of `bits` bits (1 to 8) most significant bit first.
void PackValues(const uint16_t* values, int32_t count, int bits, uint8_t* out, size_t outSize) {
  std::memset(out, 0, outSize);
  if (bits == 8) {
    for (int32_t x = 0; x < count; ++x) out[x] = uint8_t(values[x]);
    return;
  }
  const uint32_t mask = (1u << bits) - 1;
  size_t bit = 0;
  for (int32_t x = 0; x < count; ++x, bit += size_t(bits)) {
    // A value spans at most two bytes.
    const uint32_t v = (values[x] & mask) << (16 - bits - int(bit & 7));
    out[bit >> 3] |= uint8_t(v >> 8);
    if (((bit & 7) + size_t(bits)) > 8) out[(bit >> 3) + 1] |= uint8_t(v);
  }
}

// Writes one page: Prepare decides the layout and prepares the picture, the strips take the
// rows one by one, and the directory follows them. The row form runs the same steps with the
// rows handed in by the caller; what would need the whole picture is refused there instead.
class PageWriter {
 public:
  /// `bitmap` is null for the row form.
  PageWriter(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, const ProgressContext& ctx,
             int64_t base)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx), m_base(base) {}
  ~PageWriter() {
    if (m_deflating) deflateEnd(&m_zip);
  }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  /// Normalises the params and prepares the picture the rows come from.
  bool Prepare();
  /// The same for rows of `layout` handed in later. False without a failure, with the reason
  /// in Refusal(), when the page needs the whole picture.
  bool PrepareRows(const TRowLayout& layout);
  const std::string& Refusal() const { return m_refusal; }
  /// Writes the strips of the whole picture at the stream position.
  bool WriteStrips();
  /// The strips of the row form: BeginStrips, then every row of the picture in order.
  bool BeginStrips();
  bool PutSourceRow(const uint8_t* row);
  int32_t RowsPut() const { return m_y; }
  bool AllRowsPut() const { return m_y == m_height; }
  /// Writes the out-of-line values and the directory.
  bool WriteDirectory(uint32_t nextIfd, uint32_t* ifdOffset);
  int64_t HeldBytes() const;

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  bool Refuse(const std::string& reason) {
    m_refusal = reason;
    return false;
  }
  bool WriteFailed() { return Fail("write failed: the output took fewer bytes than written (disk full?)"); }
  bool Write(const void* data, size_t size) { return m_stream.WriteExact(data, size) || WriteFailed(); }
  bool BeforeRow(int32_t y) {
    m_ctx.Percent(int(int64_t(y) * 100 / m_height));
    return !m_ctx.IsAborting();
  }
  bool Decide(TIEPixelFormat pf);
  bool PrepareNative(Layout layout);
  bool Copy24(const TIEBitmap* source);
  bool MakeOneBit();
  bool MakeQuantizer(int n);
  void DecideCompression(int comp);
  int64_t WorkRowLen() const;
  void FillRow(const uint8_t* src, uint8_t* out);
  bool StartStrip();
  bool PutRow(const uint8_t* src);
  bool EndStrip();
  bool DeflatePump(int flush);
  bool WriteJpegStrip();

  TIEStream& m_stream;
  TIEBitmap* m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;
  int64_t m_base;
  std::string m_refusal;

  int32_t m_width = 0;
  int32_t m_height = 0;
  Layout m_layout = Layout::Rgb;
  const TIEBitmap* m_work = nullptr;  // the picture the rows come from
  std::unique_ptr<TIEBitmap> m_copy;
  const TIEBitmap* m_alpha = nullptr;  // set when alpha is written as an extra sample
  std::unique_ptr<TIEQuantizer> m_quantizer;
  std::array<TRGB, 256> m_palette{};
  int m_paletteSize = 0;

  // The row form: the rows' layout, and a one-row picture of it when its rows are turned
  // into 24-bit colour as Copy24 turns the whole picture.
  const TRowLayout* m_rows = nullptr;
  TIEPixelFormat m_workFormat = ieNull;
  std::unique_ptr<TIEBitmap> m_sourceRow;
  std::vector<uint8_t> m_row24;

  int m_bits = 8;          // per sample
  int m_colourSamples = 3;
  int m_photometric = 2;   // the value of TIFF_Photometric after normalisation
  int m_photometricTag = 2;
  int m_compression = kNone;
  uint16_t m_compressionTag = 1;
  bool m_predictor = false;
  int64_t m_rowBytes = 0;
  int32_t m_rowsPerStrip = 0;

  // The strip being written.
  int32_t m_y = 0;  // rows put so far
  int64_t m_stripStart = 0;
  std::unique_ptr<CcittEncoder> m_fax;
  std::unique_ptr<TiffLzwEncoder> m_lzw;
  std::vector<uint8_t> m_strip;  // the rows of an LZW strip for a coder of another kind
  z_stream m_zip{};
  bool m_deflating = false;
  std::vector<uint8_t> m_zipOut;
  std::vector<uint8_t> m_coded;

  std::vector<uint32_t> m_stripOffsets;
  std::vector<uint32_t> m_stripCounts;
  // Scratch rows.
  std::vector<uint8_t> m_row;
  std::vector<uint16_t> m_indices;
};

// Turns the rows into 24-bit colour: the whole picture at once, or in the row form each row
// as it comes.
bool PageWriter::Copy24(const TIEBitmap* source) {
  m_workFormat = ie24RGB;
  if (!m_bitmap) {
    m_sourceRow = std::make_unique<TIEBitmap>();
    m_sourceRow->Origin = 1;
    if (!AllocateRows(*m_sourceRow, *m_rows, 1))
      return Fail("out of memory for a row of " + std::to_string(m_width) + " pixels");
    m_row24.resize(size_t(m_width) * 3);
    return true;
  }
  auto copy = std::make_unique<TIEBitmap>();
  if (!copy->Allocate(source->Width(), source->Height(), ie24RGB))
    return Fail("out of memory converting the picture for TIFF output");
  for (int32_t y = 0; y < source->Height(); ++y)
    IEDecodeRowRGB(*source, y, reinterpret_cast<TRGB*>(copy->ScanLine(y)));
  copy->BWConversion = source->BWConversion;
  m_copy = std::move(copy);
  m_work = m_copy.get();
  return true;
}

// A two-colour picture keeps its colours apart, the darker one becoming 0 (black); any
// other picture goes through the bitmap's black-and-white conversion.
bool PageWriter::MakeOneBit() {
  if (!m_bitmap) return Refuse("black and white TIFF from a picture of other colours: the conversion looks at the whole picture");
  const TIEBitmap& src = *m_work;
  std::vector<TRGB> row(static_cast<size_t>(m_width));
  TRGB colours[2];
  const int count = IEFirstColours(src, colours);
  auto copy = std::make_unique<TIEBitmap>();
  if (count == 2) {
    if (!copy->Allocate(m_width, m_height, ie1g)) return Fail("out of memory converting the picture for TIFF output");
    const TRGB dark = IERoundedLuminance(colours[0]) > IERoundedLuminance(colours[1]) ? colours[1] : colours[0];
    for (int32_t y = 0; y < m_height; ++y) {
      IEDecodeRowRGB(src, y, row.data());
      uint8_t* d = copy->ScanLine(y);
      std::memset(d, 0, size_t(copy->RowLen()));
      for (int32_t x = 0; x < m_width; ++x)
        if (!(row[size_t(x)] == dark)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  } else {
    copy->Assign(src);
    copy->DropAlphaChannel(false, kColorWhite);
    copy->BWConversion = src.BWConversion;
    if (copy->PixelFormat() != ie24RGB) copy->SetPixelFormat(ie24RGB);
    copy->SetPixelFormat(ie1g);
    if (copy->PixelFormat() != ie1g || copy->Width() != m_width)
      return Fail("out of memory converting the picture for TIFF output");
  }
  m_copy = std::move(copy);
  m_work = m_copy.get();
  m_workFormat = ie1g;
  return true;
}

// Grey levels or a palette of `n` entries for the 24-bit rows. A grey picture's levels do
// not depend on its pixels, so the row form takes them from a one-pixel grey picture; a
// colour picture's palette needs every pixel.
bool PageWriter::MakeQuantizer(int n) {
  if (m_bitmap) {
    m_quantizer = std::make_unique<TIEQuantizer>(*m_work, m_palette.data(), n);
    return true;
  }
  const TIEPixelFormat pf = m_rows->PixelFormat;
  bool grey = pf == ie1g || pf == ie8g || pf == ie16g;
  if (pf == ie8p) {
    grey = m_rows->Palette.size() >= 256;
    for (size_t i = 0; i < 256 && grey; ++i) {
      const TRGB c = m_rows->Palette[i];
      grey = c.r == c.g && c.g == c.b;
    }
  }
  if (!grey)
    return Refuse("TIFF of " + std::to_string(n) + " grey levels or colours from a colour picture: the palette is chosen from the whole picture");
  TIEBitmap standIn;
  if (!standIn.Allocate(1, 1, ie24RGB)) return Fail("out of memory converting the picture for TIFF output");
  std::memset(standIn.ScanLine(0), 0, 3);
  m_quantizer = std::make_unique<TIEQuantizer>(standIn, m_palette.data(), n);
  return true;
}

// Pictures of depths the program never produces are written as they are, as far as the
// format has a layout for them.
bool PageWriter::PrepareNative(Layout layout) {
  m_layout = layout;
  m_work = m_bitmap;
  switch (layout) {
    case Layout::Grey16:
      m_bits = 16, m_colourSamples = 1, m_photometric = 1;
      break;
    case Layout::Rgb48:
      m_bits = 16, m_colourSamples = 3, m_photometric = 2;
      break;
    case Layout::Cmyk:
      m_bits = 8, m_colourSamples = 4, m_photometric = 5;
      break;
    default:  // Float
      m_bits = 32, m_colourSamples = 1, m_photometric = 1;
      break;
  }
  m_photometricTag = m_photometric;
  int comp = m_params.TIFF_Compression;
  if (comp >= kHuffman && comp <= kGroup4) comp = kNone;
  if (layout == Layout::Cmyk && m_alpha &&
      !(comp == kNone || comp == kLzw || comp == kPackBits || comp == kZip || comp == kDeflate))
    m_alpha = nullptr;
  if (layout != Layout::Cmyk) m_alpha = nullptr;  // mixed sample sizes are not baseline
  DecideCompression(comp);
  return true;
}

bool PageWriter::Prepare() {
  m_width = m_bitmap->Width();
  m_height = m_bitmap->Height();
  if (m_width <= 0 || m_height <= 0 || m_bitmap->PixelFormat() == ieNull)
    return Fail("the picture is empty");
  m_alpha = VisibleAlpha(*m_bitmap);
  return Decide(m_bitmap->PixelFormat());
}

bool PageWriter::PrepareRows(const TRowLayout& layout) {
  m_rows = &layout;
  m_width = layout.Width;
  m_height = layout.Height;
  if (m_width <= 0 || m_height <= 0 || layout.PixelFormat == ieNull) return Fail("the picture is empty");
  return Decide(layout.PixelFormat);
}

bool PageWriter::Decide(TIEPixelFormat pf) {
  int bps = m_params.BitsPerSample;
  int spp = m_params.SamplesPerPixel;
  int photo = m_params.TIFF_Photometric;
  int comp = m_params.TIFF_Compression;
  if (comp < kNone || comp > kDeflate) comp = kNone;
  bool jpeg = comp == kJpeg || comp == kOldJpeg;
  m_workFormat = pf;

  if (!jpeg) {
    if (pf == ie16g && spp == 1 && bps == 16) return PrepareNative(Layout::Grey16);
    if (pf == ie32f && spp == 1 && bps == 32) return PrepareNative(Layout::Float);
    if (pf == ieRGB48 && spp != 1 && bps != 1) return PrepareNative(Layout::Rgb48);
    if (pf == ieCMYK && spp != 1 && bps != 1) return PrepareNative(Layout::Cmyk);
  }

  // Every other picture is written from its 1-bit or 24-bit form.
  m_work = m_bitmap;
  bool is1 = pf == ie1g;
  if (!is1 && pf != ie24RGB && !Copy24(m_bitmap)) return false;

  // 1. JPEG data are 8-bit grey or colour.
  if (jpeg) {
    bps = 8;
    if (spp != 1 && spp != 3) spp = 3;
  }
  // 2. One bit, one sample: black and white.
  if (spp == 1 && bps == 1) photo = 1;
  // 3. Grey and 256 colours: a palette, or RGBA when there is transparency to keep.
  if (!is1 && spp <= 2 && bps == 8) {
    if (!m_alpha) {
      photo = 3;
      spp = 1;
    } else {
      photo = 2;
      spp = 4;
      comp = kNone;
      jpeg = false;
    }
  }
  const bool bilevel = bps == 1 && spp == 1 && (photo == 0 || photo == 1);
  const bool indexed = !bilevel && spp == 1 &&
                       ((bps >= 2 && bps <= 8) || bps == 16 || (bps <= 1 && photo == 3));
  if (!bilevel && !indexed) {
    // 6, 7: colour layouts.
    if (photo == 3 && spp > 1) photo = 2;
    if (bps > 8 && spp != 1) {
      bps = 8;
      spp = 3;
      photo = 2;
    }
    if ((photo == 0 || photo == 1) && bps == 8 && spp == 3) photo = 2;
    if (photo == 2 && spp == 1 && bps == 1) photo = 1;
    if (photo == 6 && !jpeg) photo = 2;
    if (photo == 2 && spp > 3) spp = 3;
    // 9. What is written.
    if (photo != 5 && photo != 7) photo = 2;
  }
  if (bilevel) {
    m_layout = Layout::Bilevel;
  } else if (indexed) {
    m_layout = Layout::Indexed;
  } else if (jpeg) {
    m_layout = Layout::Jpeg;
  } else {
    m_layout = photo == 5 ? Layout::Cmyk : photo == 7 ? Layout::Lab : Layout::Rgb;
  }

  // Transparency that no sample will carry is composited over white rather than dropped,
  // so that what was hidden does not show; the JPEG writer does the same on its own.
  // Fax compressions fall back to none on these layouts, which keeps the alpha.
  const bool alphaKept = (m_layout == Layout::Rgb || m_layout == Layout::Cmyk) &&
                         (comp <= kGroup4 || comp == kLzw || comp == kPackBits || comp == kZip ||
                          comp == kDeflate);
  if (m_alpha && !alphaKept) {
    if (m_layout != Layout::Jpeg && !is1) {
      auto copy = std::make_unique<TIEBitmap>();
      copy->Assign(*m_work);
      auto alpha = std::make_unique<TIEBitmap>();
      alpha->Assign(*m_alpha);
      if (copy->Width() != m_width || copy->PixelFormat() != ie24RGB || alpha->Width() != m_width)
        return Fail("out of memory converting the picture for TIFF output");
      copy->SetAlphaChannel(std::move(alpha));
      copy->DropAlphaChannel(true, kColorWhite);
      m_copy = std::move(copy);
      m_work = m_copy.get();
    }
    m_alpha = nullptr;
  }

  // 4. The picture in the depth the layout reads.
  if (m_layout == Layout::Bilevel) {
    if (!is1 && !MakeOneBit()) return false;
  } else if (is1 && m_layout != Layout::Jpeg) {
    if (!Copy24(m_work)) return false;
    is1 = false;
  }

  // 5. Grey levels or a palette from the quantizer.
  if (m_layout == Layout::Indexed) {
    const int n = bps <= 1 ? 2 : std::min(1 << std::min(bps, 16), 256);
    if (!MakeQuantizer(n)) return false;
    m_paletteSize = n;
    if (m_quantizer->IsGray()) {
      photo = 1;
      if (jpeg) m_layout = Layout::Jpeg;
    } else {
      photo = 3;
      if (comp != kLzw && comp != kPackBits && comp != kZip) comp = kNone;
      if (bps == 16) bps = 8;
    }
    if (bps < 1) bps = 1;
  }
  if (m_layout == Layout::Jpeg && !m_bitmap)
    return Refuse("JPEG-compressed TIFF: the JPEG writer codes the whole picture as one strip");

  switch (m_layout) {
    case Layout::Bilevel:
      m_bits = 1, m_colourSamples = 1, m_photometric = 1;
      break;
    case Layout::Indexed:
      // Baseline readers (libtiff's RGBA interface, Pillow) take palettes and grey levels of
      // 1, 2, 4 and 8 bits only, so 32, 64 and 128 colours go into bytes with 2^n used entries.
      m_bits = bps == 1 || bps == 2 || bps == 4 || bps == 16 ? bps : 8;
      m_colourSamples = 1, m_photometric = photo;
      break;
    case Layout::Cmyk:
      m_bits = 8, m_colourSamples = 4, m_photometric = 5;
      break;
    case Layout::Lab:
      m_bits = 8, m_colourSamples = 3, m_photometric = 7;
      break;
    case Layout::Jpeg: {
      static constexpr int kJpegPhotometric[5] = {2, 1, 6, 5, 2};
      const int cs = m_params.TIFF_JpegColorSpace <= 4 ? m_params.TIFF_JpegColorSpace : 2;
      m_photometric = kJpegPhotometric[cs];
      m_bits = 8;
      m_colourSamples = m_photometric == 1 ? 1 : m_photometric == 5 ? 4 : 3;
      break;
    }
    default:
      m_bits = 8, m_colourSamples = 3, m_photometric = 2;
      break;
  }
  if (!alphaKept) m_alpha = nullptr;
  m_photometricTag = m_photometric == 7 ? 8 : m_photometric;  // CIE L*a*b* with signed a, b

  if (m_layout == Layout::Lab) {
    if (!m_bitmap) return Refuse("CIE L*a*b* TIFF: the picture is converted as a whole");
    auto lab = std::make_unique<TIEBitmap>();
    lab->Assign(*m_work);
    lab->DropAlphaChannel(false, kColorWhite);
    lab->SetPixelFormat(ieCIELab);
    if (lab->PixelFormat() != ieCIELab || lab->Width() != m_width)
      return Fail("out of memory converting the picture for TIFF output");
    m_copy = std::move(lab);
    m_work = m_copy.get();
    m_workFormat = ieCIELab;
  }
  DecideCompression(comp);
  return true;
}

void PageWriter::DecideCompression(int comp) {
  const bool bilevel = m_layout == Layout::Bilevel;
  m_predictor = false;
  switch (comp) {
    case kHuffman:
    case kGroup3OneD:
    case kGroup3TwoD:
    case kGroup4:
      if (!bilevel) comp = kNone;
      break;
    case kLzw:
      if (!IETiffLzwCompressor()) comp = kNone;
      break;
    case kOldJpeg:
    case kJpeg:
      if (m_layout != Layout::Jpeg) comp = kNone;
      break;
    default:
      break;
  }
  static constexpr uint16_t kTag[11] = {1, 2, 3, 3, 4, 5, 6, 7, 32773, 32946, 32946};
  m_compression = comp;
  m_compressionTag = kTag[comp];
  if (bilevel && comp >= kHuffman && comp <= kGroup4) {
    // Fax data are white-is-zero; the bitmap stores 1 for white, so the coder inverts.
    m_photometric = 0;
    m_photometricTag = 0;
  }
  // Differencing helps only 8-bit colour; other layouts are left as they are.
  m_predictor = comp == kLzw && m_layout == Layout::Rgb && m_bits == 8 && !m_alpha;

  const int samples = m_colourSamples + (m_alpha ? 1 : 0);
  m_rowBytes = (int64_t(m_width) * m_bits * samples + 7) / 8;

  m_params.BitsPerSample = m_bits;
  m_params.SamplesPerPixel = samples;
  m_params.TIFF_Photometric = uint8_t(m_photometric);
  m_params.TIFF_Compression = uint8_t(m_compression);
}


// The length of a row of the picture the rows come from, which sizes the strips.
int64_t PageWriter::WorkRowLen() const {
  if (m_work) return m_work->RowLen();
  return TIEBitmap::StorageBytes(m_width, 1, m_workFormat);
}

void PageWriter::FillRow(const uint8_t* src, uint8_t* out) {
  const int32_t w = m_width;
  const int64_t y = m_y;
  const uint8_t* alpha = m_alpha ? m_alpha->ScanLine(int32_t(y)) : nullptr;
  switch (m_layout) {
    case Layout::Bilevel: {
      std::memcpy(out, src, size_t(m_rowBytes));
      if (w & 7) out[m_rowBytes - 1] &= uint8_t(0xFF << (8 - (w & 7)));
      break;
    }
    case Layout::Indexed: {
      m_quantizer->IndexRow(src, w, m_indices.data());
      if (m_photometric == 1 && m_bits == 8 && m_paletteSize < 256) {
        // Fewer grey levels than a byte holds: widened as readers widen a smaller depth.
        const int top = m_paletteSize - 1;
        for (int32_t x = 0; x < w; ++x) m_indices[size_t(x)] = uint16_t((m_indices[size_t(x)] * 255 + top / 2) / top);
      }
      if (m_bits == 16) {
        for (int32_t x = 0; x < w; ++x) IEPutLE16(out + 2 * x, uint16_t(m_indices[size_t(x)] * 257));
      } else {
        PackValues(m_indices.data(), w, m_bits, out, size_t(m_rowBytes));
      }
      break;
    }
    case Layout::Rgb: {
      const int step = alpha ? 4 : 3;
      uint8_t* d = out;
      for (int32_t x = 0; x < w; ++x, src += 3, d += step) {
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
        if (alpha) d[3] = alpha[x];
      }
      if (m_predictor) {
        for (int64_t i = m_rowBytes - 1; i >= 3; --i) out[i] = uint8_t(out[i] - out[i - 3]);
      }
      break;
    }
    case Layout::Cmyk: {
      const int step = alpha ? 5 : 4;
      uint8_t* d = out;
      if (m_workFormat == ieCMYK) {
        // The bitmap stores inverted amounts (255 = no ink); TIFF stores the ink.
        for (int32_t x = 0; x < w; ++x, src += 4, d += step) {
          for (int c = 0; c < 4; ++c) d[c] = uint8_t(255 - src[c]);
          if (alpha) d[4] = alpha[x];
        }
      } else {
        const TRGB* rgb = reinterpret_cast<const TRGB*>(src);
        for (int32_t x = 0; x < w; ++x, d += step) {
          InkOf(rgb[x], d);
          if (alpha) d[4] = alpha[x];
        }
      }
      break;
    }
    case Layout::Lab:
      std::memcpy(out, src, size_t(m_rowBytes));
      break;
    case Layout::Grey16:
    case Layout::Rgb48:
      for (int64_t i = 0; i < int64_t(w) * m_colourSamples; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        IEPutLE16(out + 2 * i, v);
      }
      break;
    case Layout::Float:
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        IEPutLE32(out + 4 * x, v);
      }
      break;
    case Layout::Jpeg:
      break;
  }
}

bool PageWriter::DeflatePump(int flush) {
  int rc = Z_OK;
  do {
    m_zip.next_out = m_zipOut.data();
    m_zip.avail_out = uInt(m_zipOut.size());
    rc = deflate(&m_zip, flush);
    if (rc == Z_STREAM_ERROR) return Fail("zlib failed while compressing");
    const size_t produced = m_zipOut.size() - m_zip.avail_out;
    if (produced && !Write(m_zipOut.data(), produced)) return false;
  } while (m_zip.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return true;
}

bool PageWriter::StartStrip() {
  m_stripStart = m_stream.Position();
  if (m_compression == kLzw) {
    if (m_lzw) m_lzw->Reset();
    m_strip.clear();
  } else if (m_compression == kZip || m_compression == kDeflate) {
    static constexpr int kLevel[3] = {1, Z_DEFAULT_COMPRESSION, 9};
    const int level = m_params.TIFF_ZipCompression <= 2 ? kLevel[m_params.TIFF_ZipCompression]
                                                        : Z_DEFAULT_COMPRESSION;
    m_zip = z_stream{};
    if (deflateInit(&m_zip, level) != Z_OK) return Fail("zlib could not start deflate");
    m_deflating = true;
  }
  return true;
}

// Codes row m_y, made from `src`, a row of the picture the rows come from.
bool PageWriter::PutRow(const uint8_t* src) {
  if (m_y % m_rowsPerStrip == 0 && !StartStrip()) return false;
  if (!BeforeRow(m_y)) return false;
  switch (m_compression) {
    case kNone:
      FillRow(src, m_row.data());
      if (!Write(m_row.data(), m_row.size())) return false;
      break;
    case kPackBits:
      FillRow(src, m_row.data());
      m_coded.clear();
      PackBitsEncode(m_row.data(), m_row.size(), m_coded);
      if (!Write(m_coded.data(), m_coded.size())) return false;
      break;
    case kLzw:
      if (m_lzw) {
        FillRow(src, m_row.data());
        m_lzw->Add(m_row.data(), m_row.size());
        if (m_lzw->Output().size() >= 64 * 1024) {
          const std::vector<uint8_t> bytes = m_lzw->TakeOutput();
          if (!Write(bytes.data(), bytes.size())) return false;
        }
      } else {
        const size_t at = m_strip.size();
        try {
          m_strip.resize(at + size_t(m_rowBytes));
        } catch (const std::bad_alloc&) {
          return Fail("out of memory for an LZW strip of " + std::to_string(m_rowsPerStrip) + " rows");
        }
        FillRow(src, m_strip.data() + at);
      }
      break;
    case kZip:
    case kDeflate:
      FillRow(src, m_row.data());
      m_zip.next_in = m_row.data();
      m_zip.avail_in = uInt(m_row.size());
      if (!DeflatePump(Z_NO_FLUSH)) return false;
      break;
    default:
      FillRow(src, m_row.data());
      m_fax->EncodeRow(m_row.data());
      if (m_fax->Output().size() >= 64 * 1024) {
        const std::vector<uint8_t> bytes = m_fax->TakeOutput();
        if (!Write(bytes.data(), bytes.size())) return false;
      }
      break;
  }
  ++m_y;
  return (m_y % m_rowsPerStrip != 0 && m_y != m_height) || EndStrip();
}

bool PageWriter::EndStrip() {
  bool ok = true;
  if (m_compression == kLzw) {
    std::vector<uint8_t> bytes;
    if (m_lzw) {
      m_lzw->Finish();
      bytes = m_lzw->TakeOutput();
    } else {
      bytes = IETiffLzwCompressor()(m_strip.data(), m_strip.size());
    }
    ok = Write(bytes.data(), bytes.size());
  } else if (m_compression == kZip || m_compression == kDeflate) {
    ok = DeflatePump(Z_FINISH);
    deflateEnd(&m_zip);
    m_deflating = false;
  } else if (m_compression >= kHuffman && m_compression <= kGroup4) {
    m_fax->FinishBlock();
    const std::vector<uint8_t> bytes = m_fax->TakeOutput();
    ok = Write(bytes.data(), bytes.size());
  }
  if (!ok) return false;
  const int64_t end = m_stream.Position();
  if (end - m_base > 0xFFFFFFFFll) return Fail("the TIFF file would exceed 4 GB");
  m_stripOffsets.push_back(uint32_t(m_stripStart - m_base));
  m_stripCounts.push_back(uint32_t(end - m_stripStart));
  return true;
}

bool PageWriter::WriteJpegStrip() {
  // The JPEG writer's own fields are not the page's: quality and colour space come from
  // the TIFF fields, chroma sampling stays 2 x 2 (what readers assume without a
  // YCbCrSubsampling tag), and no metadata goes inside the strip.
  TIOParams jp;
  jp.JPEG_Quality = m_params.TIFF_JpegQuality;
  static constexpr uint8_t kJpegSpace[5] = {0, 1, 2, 3, 0};
  jp.JPEG_ColorSpace = m_params.TIFF_JpegColorSpace <= 4 ? kJpegSpace[m_params.TIFF_JpegColorSpace] : 2;
  jp.SetDpiX(m_params.DpiX());
  jp.SetDpiY(m_params.DpiY());
  if (jp.JPEG_ColorSpace != 3) {
    WriteJpeg(m_stream, *m_bitmap, jp, m_ctx);
    return !m_ctx.IsAborting();
  }
  // The JPEG writer makes CMYK the Adobe way, inverted; TIFF readers take the JPEG samples
  // as ink amounts. So the writer gets the ink amounts as CMYK pixels, which it passes on
  // unchanged.
  TIEBitmap ink;
  if (!ink.Allocate(m_width, m_height, ieCMYK)) return Fail("out of memory converting the picture for TIFF output");
  std::vector<TRGB> row(static_cast<size_t>(m_width));
  const TIEBitmap* alpha = m_bitmap->AlphaChannel();
  for (int32_t y = 0; y < m_height; ++y) {
    IEDecodeRowRGB(*m_bitmap, y, row.data());
    const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
    uint8_t* d = ink.ScanLine(y);
    for (int32_t x = 0; x < m_width; ++x, d += 4) {
      TRGB c = row[size_t(x)];
      if (a) c = TRGB{IEBlendOver(c.b, 255, a[x]), IEBlendOver(c.g, 255, a[x]), IEBlendOver(c.r, 255, a[x])};
      InkOf(c, d);
    }
  }
  WriteJpeg(m_stream, ink, jp, m_ctx);
  return !m_ctx.IsAborting();
}

bool PageWriter::BeginStrips() {
  int64_t strips = 1;
  if (m_compression != kZip && m_compression != kDeflate) {
    strips = m_params.TIFF_StripCount > 0 ? m_params.TIFF_StripCount
                                          : std::max<int64_t>(int64_t(m_height) * WorkRowLen() / kAutoStripBytes, 1);
    strips = std::min<int64_t>(strips, m_height);
  }
  m_rowsPerStrip = int32_t(m_height / strips);
  m_y = 0;

  try {
    m_row.assign(size_t(m_rowBytes), 0);
    if (m_layout == Layout::Indexed) m_indices.resize(size_t(m_width));
    if (m_compression == kZip || m_compression == kDeflate) m_zipOut.resize(256 * 1024);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for a row of " + std::to_string(m_rowBytes) + " bytes");
  }
  // The incremental coder gives the installed one's bytes without holding a strip.
  if (m_compression == kLzw && IETiffLzwCompressor() == &TiffLzwEncode) m_lzw = std::make_unique<TiffLzwEncoder>();
  if (m_compression >= kHuffman && m_compression <= kGroup4) {
    static constexpr CcittScheme kScheme[4] = {CcittScheme::ModifiedHuffman, CcittScheme::Group3OneD,
                                               CcittScheme::Group3TwoD, CcittScheme::Group4};
    CcittOptions options;
    options.Scheme = kScheme[m_compression - kHuffman];
    options.LsbFirst = m_params.TIFF_FillOrder == 2;
    options.OneIsWhite = true;
    m_fax = std::make_unique<CcittEncoder>(m_width, options);
  }
  return true;
}

bool PageWriter::WriteStrips() {
  if (m_layout == Layout::Jpeg) {
    m_rowsPerStrip = m_height;
    const int64_t start = m_stream.Position();
    if (!WriteJpegStrip()) return false;
    const int64_t end = m_stream.Position();
    if (start - m_base > 0xFFFFFFFFll || end - start > 0xFFFFFFFFll)
      return Fail("the TIFF file would exceed 4 GB");
    m_stripOffsets.push_back(uint32_t(start - m_base));
    m_stripCounts.push_back(uint32_t(end - start));
    return true;
  }
  if (!BeginStrips()) return false;
  for (int32_t y = 0; y < m_height; ++y)
    if (!PutRow(m_work->ScanLine(y))) return false;
  return true;
}

// A row of the caller's layout, turned into a row of the picture the strips read.
bool PageWriter::PutSourceRow(const uint8_t* row) {
  if (!m_sourceRow) return PutRow(row);
  std::memcpy(m_sourceRow->ScanLine(0), row, m_rows->RowBytes());
  IEDecodeRowRGB(*m_sourceRow, 0, reinterpret_cast<TRGB*>(m_row24.data()));
  return PutRow(m_row24.data());
}

int64_t PageWriter::HeldBytes() const {
  int64_t bytes = int64_t(m_row.size() + m_row24.size() + m_indices.size() * 2 + m_strip.capacity() +
                          m_zipOut.size() + m_coded.capacity());
  if (m_sourceRow) bytes += m_sourceRow->RowLen();
  if (m_lzw) bytes += 64 * 1024 + 8192 * 8;  // output before it is written, and the code table
  if (m_compression == kZip || m_compression == kDeflate) bytes += 256 * 1024 + 5 * 65536;  // zlib's window and tables
  if (m_quantizer) bytes += 1 << 16;
  return bytes;
}

bool PageWriter::WriteDirectory(uint32_t nextIfd, uint32_t* ifdOffset) {
  TIETIFFIFDWriter ifd(m_stream, m_base);
  const bool fax = m_compression >= kHuffman && m_compression <= kGroup4;
  const int samples = m_colourSamples + (m_alpha ? 1 : 0);

  ifd.AddLong(kTagNewSubfileType, uint32_t(m_params.TIFF_NewSubfileType));
  ifd.AddLong(kTagImageWidth, uint32_t(m_width));
  ifd.AddLong(kTagImageLength, uint32_t(m_height));
  ifd.AddShorts(kTagBitsPerSample, std::vector<uint16_t>(size_t(samples), uint16_t(m_bits)));
  ifd.AddShort(kTagCompression, m_compressionTag);
  ifd.AddShort(kTagPhotometric, uint16_t(m_photometricTag));
  ifd.AddAscii(kTagDocumentName, m_params.TIFF_DocumentName);
  ifd.AddAscii(kTagImageDescription, m_params.TIFF_ImageDescription);
  ifd.AddAscii(kTagPageName, m_params.TIFF_PageName);
  if (m_stripOffsets.size() == 1) {
    ifd.AddLong(kTagStripOffsets, m_stripOffsets[0]);
    ifd.AddLong(kTagStripByteCounts, m_stripCounts[0]);
  } else {
    ifd.AddLongs(kTagStripOffsets, m_stripOffsets);
    ifd.AddLongs(kTagStripByteCounts, m_stripCounts);
  }
  ifd.AddShort(kTagSamplesPerPixel, uint16_t(samples));
  ifd.AddLong(kTagRowsPerStrip, uint32_t(m_rowsPerStrip));
  ifd.AddRational(kTagXResolution, m_params.DpiX());
  ifd.AddRational(kTagYResolution, m_params.DpiY());
  if (m_params.TIFF_XPosition != 0) ifd.AddRational(kTagXPosition, m_params.TIFF_XPosition);
  if (m_params.TIFF_YPosition != 0) ifd.AddRational(kTagYPosition, m_params.TIFF_YPosition);
  ifd.AddShort(kTagResolutionUnit, 2);
  if (fax) {
    ifd.AddShort(kTagFillOrder, m_params.TIFF_FillOrder == 2 ? 2 : 1);
    ifd.AddShort(kTagPlanarConfig, 1);
    ifd.AddShort(kTagCleanFaxData, 0);
    if (m_compression == kGroup4) {
      ifd.AddLong(kTagT4Options, 0);
      ifd.AddLong(kTagT6Options, 0);
    } else if (m_compression != kHuffman) {
      ifd.AddLong(kTagT4Options, m_compression == kGroup3TwoD ? 1 : 0);
      ifd.AddLong(kTagT6Options, 0);
    }
  }
  if (m_params.TIFF_PageNumber >= 0 || m_params.TIFF_PageCount >= 0)
    ifd.AddShorts(kTagPageNumber, {uint16_t(m_params.TIFF_PageNumber), uint16_t(m_params.TIFF_PageCount)});
  if (m_predictor) ifd.AddShort(kTagPredictor, 2);
  if (m_photometric == 3) {
    // The map has an entry for every value of the stored depth; those past the used ones are black.
    const size_t n = size_t(1) << m_bits;
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < size_t(m_paletteSize); ++i) {
      map[i] = uint16_t(m_palette[i].r * 257);
      map[n + i] = uint16_t(m_palette[i].g * 257);
      map[2 * n + i] = uint16_t(m_palette[i].b * 257);
    }
    ifd.AddShorts(kTagColorMap, map);
  }
  if (m_alpha) ifd.AddShort(kTagExtraSamples, kExtraSamplesUnassociated);
  if (m_layout == Layout::Float) ifd.AddShort(kTagSampleFormat, 3);
  if (m_compression == kOldJpeg) {
    // Readers of old-style JPEG find the stream through these two tags.
    ifd.AddLong(kTagJpegInterchangeFormat, m_stripOffsets[0]);
    ifd.AddLong(kTagJpegInterchangeFormatLength, m_stripCounts[0]);
  }
  if (!m_params.XMP_Data.empty())
    ifd.AddBlock(kTagXmp, kByte, reinterpret_cast<const uint8_t*>(m_params.XMP_Data.data()),
                 m_params.XMP_Data.size());
  ifd.AddBlock(kTagImagingAnnotations, kUndefined, m_params.ImageAnnotations.data(),
               m_params.ImageAnnotations.size());
  ifd.AddBlock(kTagIptc, kUndefined, m_params.IPTC_Data.data(), m_params.IPTC_Data.size());
  ifd.AddBlock(kTagIccProfile, kUndefined, m_params.ICC_Profile.data(), m_params.ICC_Profile.size());
  if (!ifd.WriteIFD(nextIfd, ifdOffset)) {
    if (m_stream.Position() - m_base > 0xFFFFFFFFll) return Fail("the TIFF file would exceed 4 GB");
    return WriteFailed();
  }
  return true;
}

bool WriteLE32At(TIEStream& stream, int64_t pos, uint32_t value) {
  uint8_t b[4];
  IEPutLE32(b, value);
  return stream.Seek(pos) && stream.WriteExact(b, 4);
}

// The insertion walk over the directory chain: the link to rewrite and its old value.
struct InsertionPoint {
  int64_t linkPos = -1;
  uint32_t link = 0;
  int pages = 0;  // after the insertion
};

bool FindInsertionPoint(TIEStream& stream, int32_t index, const ProgressContext& ctx,
                        InsertionPoint* point) {
  auto fail = [&ctx](const std::string& why) {
    ctx.Fail(why);
    return false;
  };
  uint8_t header[8];
  if (!stream.Seek(0) || !stream.ReadExact(header, 8)) return fail("not a TIFF file: shorter than its header");
  if (header[0] == 'M' && header[1] == 'M')
    return fail("pages cannot be inserted into a big-endian (MM) TIFF file");
  if (header[0] != 'I' || header[1] != 'I') return fail("not a TIFF file");
  if (IEGetLE16(header + 2) != 42) return fail("pages can only be inserted into classic TIFF files");
  const int64_t size = stream.Size();
  if (index < 0) index = 0;
  int64_t linkPos = 4;
  std::unordered_set<uint32_t> seen;
  for (int32_t i = 0;; ++i) {
    uint8_t b[4];
    if (!stream.Seek(linkPos) || !stream.ReadExact(b, 4))
      return fail("damaged TIFF file: a directory link lies beyond the end");
    const uint32_t link = IEGetLE32(b);
    if (i == index || (link == 0 && i < index)) {
      point->linkPos = linkPos;
      point->link = link;
    }
    if (link == 0) {
      point->pages = i + 1;
      return true;
    }
    if (!seen.insert(link).second) return fail("damaged TIFF file: its directory chain loops");
    uint8_t count[2];
    if (int64_t(link) + 2 > size || !stream.Seek(link) || !stream.ReadExact(count, 2))
      return fail("damaged TIFF file: directory " + std::to_string(i + 1) + " lies beyond the end");
    linkPos = int64_t(link) + 2 + int64_t(IEGetLE16(count)) * 12;
    if (linkPos + 4 > size)
      return fail("damaged TIFF file: directory " + std::to_string(i + 1) + " is cut short");
  }
}
// Writes the page's strips and directory at the stream's position; the directory's next
// link is `next`.
bool WritePage(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
               int64_t base, uint32_t next, uint32_t* ifdOffset) {
  PageWriter page(stream, &bitmap, params, ctx, base);
  if (!page.Prepare() || !page.WriteStrips() || !page.WriteDirectory(next, ifdOffset)) {
    if (!ctx.IsAborting()) ctx.Fail("cancelled");
    return false;
  }
  return true;
}

// A new file's header is written again at the end, once the directory's offset is known.
bool StartTiffFile(TIEStream& stream, const ProgressContext& ctx) {
  const uint8_t zeros[8] = {};
  if (stream.WriteExact(zeros, 8)) return true;
  ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  return false;
}

bool CompleteTiffFile(TIEStream& stream, const ProgressContext& ctx, int64_t base, uint32_t ifdOffset) {
  const int64_t end = stream.Position();
  const uint8_t header[4] = {'I', 'I', 42, 0};
  if (!stream.Seek(base) || !stream.WriteExact(header, 4) || !WriteLE32At(stream, base + 4, ifdOffset) ||
      !stream.Seek(end)) {
    ctx.Fail("write failed: the TIFF header could not be completed");
    return false;
  }
  return true;
}

class TiffRowWriter final : public TRowWriter {
 public:
  TiffRowWriter(TIEStream& stream, const TRowLayout& layout, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_layout(layout), m_ctx(ctx), m_base(stream.Position()),
        m_page(stream, nullptr, params, m_ctx, m_base) {}

  bool Begin() {
    if (!StartTiffFile(m_stream, m_ctx)) return false;
    if (!m_page.PrepareRows(m_layout)) return Stopped(m_page.Refusal());
    return m_page.BeginStrips() || Stopped();
  }
  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      if (m_page.AllRowsPut()) return Stopped("TIFF rows given beyond the end of the picture");
      if (!m_page.PutSourceRow(rows + ptrdiff_t(i) * stride)) return Stopped();
    }
    return true;
  }
  bool Finish() override {
    if (!m_page.AllRowsPut())
      return Stopped("TIFF rows missing: " + std::to_string(m_page.RowsPut()) + " of " +
                     std::to_string(m_layout.Height) + " written");
    uint32_t ifdOffset = 0;
    if (!m_page.WriteDirectory(0, &ifdOffset)) return Stopped();
    return CompleteTiffFile(m_stream, m_ctx, m_base, ifdOffset);
  }
  int64_t HeldBytes() const override { return m_page.HeldBytes(); }

 private:
  bool Stopped(const std::string& reason = "cancelled") {
    if (!m_ctx.IsAborting()) m_ctx.Fail(reason.empty() ? "cancelled" : reason);
    return false;
  }

  TIEStream& m_stream;
  const TRowLayout m_layout;
  const ProgressContext m_ctx;
  const int64_t m_base;
  PageWriter m_page;
};

}  // namespace

int AppendTiffPage(TIEStream& stream, TIEBitmap& bitmap, const ProgressContext& ctx,
                   TIOParams& params, TTiffLink* link) {
  InsertionPoint point;
  if (!FindInsertionPoint(stream, params.TIFF_ImageIndex, ctx, &point)) return 0;
  if (!stream.Seek(stream.Size())) {
    ctx.Fail("cannot append to the TIFF file");
    return 0;
  }
  uint32_t ifdOffset = 0;
  if (!WritePage(stream, bitmap, params, ctx, 0, point.link, &ifdOffset)) return 0;
  link->Position = point.linkPos;
  link->Value = ifdOffset;
  link->Old = point.link;
  return point.pages;
}

int WriteTiff(TIEStream& stream, bool insert, TIEBitmap& bitmap, const ProgressContext& ctx,
              TIOParams& params) {
  if (insert) {
    TTiffLink link;
    const int pages = AppendTiffPage(stream, bitmap, ctx, params, &link);
    if (pages == 0) return 0;
    const int64_t end = stream.Position();
    if (!WriteLE32At(stream, link.Position, link.Value) || !stream.Seek(end)) {
      ctx.Fail("write failed: the TIFF header could not be completed");
      return 0;
    }
    return pages;
  }
  const int64_t base = stream.Position();
  if (!StartTiffFile(stream, ctx)) return 0;
  uint32_t ifdOffset = 0;
  if (!WritePage(stream, bitmap, params, ctx, base, 0, &ifdOffset)) return 0;
  return CompleteTiffFile(stream, ctx, base, ifdOffset) ? 1 : 0;
}

void WriteTiffStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool streamHeaders) {
  if (!streamHeaders) {
    WriteTiff(stream, false, bitmap, ctx, params);
    return;
  }
  const int64_t start = stream.Position();
  uint8_t header[12] = {'T', 'I', 'F', 'F'};
  if (!stream.WriteExact(header, 12)) {
    ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
    return;
  }
  if (!WriteTiff(stream, false, bitmap, ctx, params)) return;
  const int64_t end = stream.Position();
  if (end - start - 12 > 0xFFFFFFFFll) {
    ctx.Fail("the TIFF data would exceed 4 GB");
    return;
  }
  IEPutLE32(header + 8, uint32_t(end - start - 12));
  if (!stream.Seek(start) || !stream.WriteExact(header, 12) || !stream.Seek(end))
    ctx.Fail("write failed: the stream header could not be completed");
}

bool TiffRowWriterAccepts(const TRowLayout& layout, const TIOParams& params, std::string* why) {
  // The page's decisions on a copy of the params, which they normalise; nothing is written.
  // What fails there fails the whole writer too, and so is not refused: the row writer
  // fails the same way.
  TIOParams scratchParams = params;
  TIEMemoryStream scratch;
  const ProgressContext quiet;
  PageWriter page(scratch, nullptr, scratchParams, quiet, 0);
  if (page.PrepareRows(layout) || page.Refusal().empty()) return true;
  if (why) *why = page.Refusal();
  return false;
}

std::unique_ptr<TRowWriter> BeginTiffRowWriter(TIEStream& stream, const TRowLayout& layout, TIOParams& params,
                                               const ProgressContext& ctx) {
  auto writer = std::make_unique<TiffRowWriter>(stream, layout, params, ctx);
  if (!writer->Begin()) return nullptr;
  return writer;
}

}  // namespace quodra
