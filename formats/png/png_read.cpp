// PNG reader over libpng. The file is hostile: the library checks the chunk structure,
// CRCs and the compressed data; this side bounds what the library may allocate, checks
// the picture against the global limits before allocating it, and turns every library
// error into a failure with a reason. The row reader runs the same code for the files whose
// rows need no later pass and no alpha plane.

#include <algorithm>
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
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Memory libpng may hold for itself besides its row buffers: chunk data, text, palette,
// the inflate state. Enough for any real file; a hostile one cannot go beyond it however
// many text chunks it carries.
constexpr size_t kLibraryBudget = size_t(64) << 20;
constexpr png_uint_32 kChunkCacheMax = 1000;
constexpr png_alloc_size_t kChunkMallocMax = 8000000;
// Deflate cannot expand data by more than about 1032:1; a file whose remaining bytes
// cannot hold the picture even at that ratio is truncated.
constexpr double kMaxInflateRatio = 1040.0;

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

int SamplesOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// A sample of `depth` bits scaled to 8 bits.
uint8_t To8Bits(unsigned v, int depth) {
  if (depth >= 16) return uint8_t(v >> 8);
  if (depth >= 8) return uint8_t(std::min(v, 255u));
  const unsigned max = (1u << depth) - 1;
  return uint8_t(std::min(v, max) * 255 / max);
}

// The decode shared by the whole-picture read and the row reader: the header into the params,
// the checks of the picture against the limits and the data left, then rows into wherever
// the caller keeps them. A row reader has no bitmap; only the header touches the params.
class PngReader {
 public:
  PngReader(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}
  ~PngReader() {
    if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  void Run(bool headerOnly);

  // Row reading: the header, and whether the rows can be handed out as the whole read
  // leaves them (false with `why` set, or false after a failure).
  bool OpenRows(std::string* why);
  // The next `count` rows into `rows`, one every `stride` bytes; after the last row, what
  // follows the image data. False after a failure.
  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int count);
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  TIEPixelFormat Format() const { return m_format; }
  std::vector<TRGB> Palette() const;
  int64_t HeldBytes() const { return int64_t(m_state.used) + int64_t(m_work.size()); }

 private:
  enum class Stage { Header, Rows, End };

  void Fail(const std::string& reason) { m_ctx.Fail(reason); }
  void FailFromLibrary(Stage stage);

  bool ReadHeader();
  bool Create();
  // Guarded: each calls setjmp and runs libpng calls that can fail.
  bool ReadInfoGuarded();
  bool ReadRowsGuarded(uint8_t* rows, ptrdiff_t stride, int count);
  bool ReadEndGuarded();

  void TakeHeader();
  void RequestTransformations();
  void StoreParams();
  // The size against the global limits, the data left and the row layout; the first part
  // of the allocation, which a row read does too.
  bool CheckPicture();
  bool Allocate();
  uint8_t* RowTarget(int y, uint8_t* row);
  void FinishRow(int y, uint8_t* row);
  void FinishInterlaced();
  uint8_t* AlphaRow(int y) { return m_alpha ? m_alpha->ScanLine(y) : nullptr; }
  void SplitAlpha(uint8_t* dst, uint8_t* alpha, const uint8_t* bgra);
  void MapOneBitColours(uint8_t* dst, uint8_t* alpha, const uint8_t* bits);
  void ApplyPaletteTransparency();
  bool ReportProgress();

  static void ReadData(png_structp png, png_bytep data, size_t length);
  size_t ReadStream(png_bytep data, size_t length) noexcept;

  TIEStream& m_stream;
  TIEBitmap* m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  png::LibraryState m_state;
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;

  // Header.
  int m_width = 0;
  int m_height = 0;
  int m_depth = 0;
  int m_colorType = 0;
  bool m_interlaced = false;
  png_color m_plte[256] = {};
  int m_plteCount = 0;

  // Layout decided from the header.
  bool m_native = false;
  // 1-bit palette files, and 1-bit grey ones with a transparent grey, become 24-bit
  // pictures through these two colours (and alphas).
  bool m_oneBitColours = false;
  bool m_oneBitAlpha = false;
  png_color m_two[2] = {};
  uint8_t m_twoAlpha[2] = {255, 255};
  TIEPixelFormat m_format = ieNull;
  // The whole read gives the picture an alpha plane (tRNS, or four samples a pixel).
  bool m_alphaPlane = false;
  int m_channels = 0;  // samples per pixel libpng delivers after the transformations
  int m_passes = 1;
  size_t m_workRow = 0;  // bytes of one row in m_work
  std::vector<uint8_t> m_work;
  std::unique_ptr<TIEBitmap> m_alpha;

  // Progress through the rows, for the failure reason and the percentage.
  int m_pass = 0;
  int m_row = 0;
  bool m_ended = false;  // the chunks after the image data are read
  int64_t m_rowsRead = 0;
  int m_lastPercent = -1;
};

void PngReader::ReadData(png_structp png, png_bytep data, size_t length) {
  auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
  if (self->ReadStream(data, length) != length) {
    self->m_state.truncated = true;
    png_error(png, "unexpected end of the file");
  }
}

size_t PngReader::ReadStream(png_bytep data, size_t length) noexcept {
  try {
    return m_stream.Read(data, length);
  } catch (...) {
    return 0;
  }
}

bool PngReader::Create() {
  m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &m_state, png::OnError, png::OnWarning,
                                   &m_state, png::OnMalloc, png::OnFree);
  if (!m_png) return false;
  m_info = png_create_info_struct(m_png);
  if (!m_info) return false;
  m_state.budget = kLibraryBudget;
  png_set_read_fn(m_png, this, ReadData);
  png_set_sig_bytes(m_png, 8);
  // Our own size check after the header names the limit; libpng's would call a valid but
  // large file invalid. Nothing is allocated by the picture size before that check.
  png_set_user_limits(m_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_cache_max(m_png, kChunkCacheMax);
  png_set_chunk_malloc_max(m_png, kChunkMallocMax);
  // A CRC error is a damaged file whatever the chunk: ancillary ones would otherwise be
  // dropped with a warning.
  png_set_crc_action(m_png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
  return true;
}

bool PngReader::ReadInfoGuarded() {
  if (setjmp(png_jmpbuf(m_png))) return false;
  png_read_info(m_png, m_info);
  TakeHeader();
  // libpng's row buffers come on top of its chunk budget: at most 8 bytes a pixel after
  // any transformation, a few rows of them.
  m_state.budget += 4 * (size_t(m_width) * 8 + 64);
  RequestTransformations();
  m_passes = png_set_interlace_handling(m_png);
  png_read_update_info(m_png, m_info);
  m_channels = png_get_channels(m_png, m_info);
  return true;
}

bool PngReader::ReadRowsGuarded(uint8_t* rows, ptrdiff_t stride, int count) {
  // Nothing the jump back could leave stale changes after setjmp but m_row, which names the
  // row a failure happened in.
  const int first = m_row, end = m_row + count;
  if (setjmp(png_jmpbuf(m_png))) return false;
  for (; m_row < end; ++m_row) {
    uint8_t* row = rows + ptrdiff_t(m_row - first) * stride;
    png_read_row(m_png, RowTarget(m_row, row), nullptr);
    FinishRow(m_row, row);
    if (!ReportProgress()) return true;
  }
  return true;
}

bool PngReader::ReadEndGuarded() {
  m_state.warning[0] = '\0';
  if (setjmp(png_jmpbuf(m_png))) return false;
  // Chunks after the image data are checked but not kept.
  png_read_end(m_png, nullptr);
  return true;
}

void PngReader::FailFromLibrary(Stage stage) {
  if (m_state.overBudget && !m_state.truncated) {
    Fail("PNG chunks need more than " + std::to_string(kLibraryBudget >> 20) +
         " MiB of memory (" + png::Describe(m_state) + ")");
    return;
  }
  switch (stage) {
    case Stage::Header:
      if (m_state.truncated)
        Fail("truncated PNG: the file ends before the image data");
      else
        Fail("invalid PNG: " + png::Describe(m_state));
      return;
    case Stage::Rows: {
      const std::string where =
          m_passes > 1 ? "pass " + std::to_string(m_pass + 1) + " of " + std::to_string(m_passes) +
                             ", row " + std::to_string(m_row + 1)
                       : "row " + std::to_string(m_row + 1);
      if (m_state.truncated && m_passes == 1)
        Fail("truncated PNG data: rows " + std::to_string(m_row + 1) + " to " +
             std::to_string(m_height) + " missing");
      else if (m_state.truncated)
        Fail("truncated PNG data: the interlaced image stops in " + where);
      else
        Fail("damaged PNG image data at " + where + ": " + png::Describe(m_state));
      return;
    }
    case Stage::End:
      if (m_state.truncated)
        Fail("truncated PNG: the file ends after the image data, before its end chunk");
      else
        Fail("damaged PNG after the image data: " + png::Describe(m_state));
      return;
  }
}

void PngReader::TakeHeader() {
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(m_png, m_info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  // The header check bounds both by the user limits, which never exceed 2^31 - 1.
  m_width = int(w);
  m_height = int(h);
  m_depth = depth;
  m_colorType = colorType;
  m_interlaced = interlace != PNG_INTERLACE_NONE;
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(m_png, m_info, &plte, &count) && plte) {
    m_plteCount = std::clamp(count, 0, 256);
    std::copy(plte, plte + m_plteCount, m_plte);
  }
}

void PngReader::RequestTransformations() {
  const int b = m_depth;
  const int t = m_colorType;
  const bool grey = t == PNG_COLOR_TYPE_GRAY;
  const bool palette = t == PNG_COLOR_TYPE_PALETTE;
  m_native = m_params.IsNativePixelFormat && (b == 8 || b == 16) && (grey || palette);
  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transColour = nullptr;
  const bool haveTrns = png_get_tRNS(m_png, m_info, &trans, &transCount, &transColour) != 0;
  // tRNS applies at every depth; a grey value the depth cannot hold marks no pixel.
  const bool greyTrns = grey && haveTrns && transColour && transColour->gray <= 1;
  if (b == 1 && grey && !greyTrns) {
    m_format = ie1g;  // 1 = white, as PNG stores it
  } else if (b == 1) {
    m_format = ie24RGB;
    m_oneBitColours = true;
    if (palette) {
      m_two[0] = m_plte[0];
      m_two[1] = m_plte[1];
      for (int i = 0; trans && i < std::min(transCount, 2); ++i) m_twoAlpha[i] = trans[i];
      m_oneBitAlpha = trans && transCount > 0;
    } else {
      m_two[1] = png_color{255, 255, 255};
      m_twoAlpha[transColour->gray] = 0;
      m_oneBitAlpha = true;
    }
  } else if (m_native) {
    m_format = palette ? ie8p : b == 16 ? ie16g : ie8g;
    if (b == 16) png_set_swap(m_png);  // ie16g holds little-endian samples
  } else {
    m_format = ie24RGB;
    if (palette && b > 1 && b <= 8) png_set_palette_to_rgb(m_png);
    if (grey && b > 1 && b < 8) png_set_expand_gray_1_2_4_to_8(m_png);
    if (b == 16) png_set_strip_16(m_png);
    if (b > 1 && b < 8) png_set_packing(m_png);
    if ((grey || t == PNG_COLOR_TYPE_GRAY_ALPHA) && b > 1) png_set_gray_to_rgb(m_png);
    if (b > 1) png_set_bgr(m_png);
    if (b > 1 && png_get_valid(m_png, m_info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(m_png);
  }
}

void PngReader::StoreParams() {
  m_params.Width = m_params.OriginalWidth = m_width;
  m_params.Height = m_params.OriginalHeight = m_height;
  m_params.BitsPerSample = m_colorType == PNG_COLOR_TYPE_PALETTE ? 8 : m_depth;
  m_params.SamplesPerPixel = SamplesOf(m_colorType);
  m_params.PNG_Interlaced = m_interlaced;
  m_params.ImageCount = 1;

  // pHYs: the library answers 0 unless the unit is the metre.
  const int defaultDpi = IEGlobalSettings().DefaultDPI;
  const auto dpi = [defaultDpi](png_uint_32 ppm) {
    const int v = int(IERound(double(ppm) / 100.0 * 2.54));
    return v == 0 ? defaultDpi : v;
  };
  m_params.SetDpiX(dpi(png_get_x_pixels_per_meter(m_png, m_info)));
  m_params.SetDpiY(dpi(png_get_y_pixels_per_meter(m_png, m_info)));

  m_params.ColorMap.clear();
  m_params.ColorMapCount = 0;
  if (m_colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < m_plteCount; ++i)
      m_params.ColorMap.push_back(TRGB{m_plte[i].blue, m_plte[i].green, m_plte[i].red});
    m_params.ColorMapCount = m_plteCount;
  }

  png_color_16p bg = nullptr;
  if (png_get_bKGD(m_png, m_info, &bg) && bg) {
    if (m_colorType == PNG_COLOR_TYPE_PALETTE) {
      if (bg->index < m_plteCount) {
        const png_color& c = m_plte[bg->index];
        m_params.PNG_Background = TRGB{c.blue, c.green, c.red};
      }
    } else if (m_colorType & PNG_COLOR_MASK_COLOR) {
      m_params.PNG_Background =
          TRGB{To8Bits(bg->blue, m_depth), To8Bits(bg->green, m_depth), To8Bits(bg->red, m_depth)};
    } else {
      const uint8_t g = To8Bits(bg->gray, m_depth);
      m_params.PNG_Background = TRGB{g, g, g};
    }
  }

  m_params.PNG_TextKeys.clear();
  m_params.PNG_TextValues.clear();
  png_textp text = nullptr;
  int count = 0;
  if (png_get_text(m_png, m_info, &text, &count) > 0 && text) {
    for (int i = 0; i < count; ++i) {
      m_params.PNG_TextKeys.emplace_back(text[i].key ? text[i].key : "");
      m_params.PNG_TextValues.emplace_back(text[i].text ? text[i].text : "");
    }
  }
}

bool PngReader::CheckPicture() {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (m_width > gs.MaxImageWidth || m_height > gs.MaxImageHeight) {
    Fail("PNG image of " + Dimensions(m_width, m_height) + " pixels exceeds the limit of " +
         Dimensions(gs.MaxImageWidth, gs.MaxImageHeight));
    return false;
  }

  // The compressed data left in the file must be able to hold the picture.
  const double rawBytes =
      double(m_width) * double(m_height) * SamplesOf(m_colorType) * m_depth / 8.0;
  const double remaining = double(m_stream.Size() - m_stream.Position());
  if (rawBytes > (remaining + 1024.0) * kMaxInflateRatio) {
    Fail("truncated PNG: " + std::to_string(int64_t(std::max(remaining, 0.0))) +
         " bytes of image data cannot hold a picture of " + Dimensions(m_width, m_height) +
         " pixels");
    return false;
  }

  const bool fourSamples = m_channels == 4;
  const size_t rowBytes = png_get_rowbytes(m_png, m_info);
  // What libpng will write per row must fit where it goes.
  size_t expected = 0;
  if (fourSamples)
    expected = size_t(m_width) * 4;
  else if (m_oneBitColours || m_format == ie1g)
    expected = (size_t(m_width) + 7) / 8;
  else
    expected = size_t(m_width) * size_t(IEBitsPerPixel(m_format) / 8);
  if ((m_channels != 1 && m_channels != 3 && m_channels != 4) ||
      (m_format != ie24RGB && m_channels != 1) || rowBytes != expected) {
    Fail("unsupported PNG layout: " + std::to_string(m_channels) + " samples of " +
         std::to_string(m_depth) + " bits, colour type " + std::to_string(m_colorType));
    return false;
  }
  if (fourSamples || m_oneBitColours) m_workRow = rowBytes;
  return true;
}

bool PngReader::Allocate() {
  if (!CheckPicture()) return false;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Interlaced passes fill every row several times: the work rows must persist.
  const int64_t workRows = m_workRow == 0 ? 0 : m_interlaced ? m_height : 1;
  int64_t bytes = TIEBitmap::StorageBytes(m_width, m_height, m_format);
  if (m_alphaPlane) bytes += TIEBitmap::StorageBytes(m_width, m_height, ie8g);
  bytes += int64_t(m_workRow) * workRows;
  if (bytes <= 0 || bytes > gs.MaxPixelBytes) {
    Fail("PNG image of " + Dimensions(m_width, m_height) + " pixels needs " + std::to_string(bytes) +
         " bytes, more than the limit of " + std::to_string(gs.MaxPixelBytes));
    return false;
  }
  try {
    m_work.assign(size_t(m_workRow) * size_t(workRows), 0);
  } catch (const std::bad_alloc&) {
    Fail("out of memory for the rows of a PNG image of " + Dimensions(m_width, m_height) + " pixels");
    return false;
  }
  TIEBitmap& bitmap = *m_bitmap;
  bitmap.DropAlphaChannel(false, kColorWhite);
  if (!bitmap.Allocate(m_width, m_height, m_format)) {
    Fail("out of memory for a PNG image of " + Dimensions(m_width, m_height) + " pixels");
    return false;
  }
  if (m_format == ie8p) {
    const std::vector<TRGB> palette = Palette();
    std::copy(palette.begin(), palette.end(), bitmap.Palette());
    bitmap.PaletteUsed = m_plteCount;
  }
  if (m_alphaPlane) {
    m_alpha = std::make_unique<TIEBitmap>();
    m_alpha->IsAlpha = true;
    m_alpha->Origin = bitmap.Origin;
    if (!m_alpha->Allocate(m_width, m_height, ie8g)) {
      Fail("out of memory for the alpha channel of " + Dimensions(m_width, m_height) + " pixels");
      return false;
    }
    m_alpha->Full = false;
  }
  return true;
}

std::vector<TRGB> PngReader::Palette() const {
  // The entries past the file's own are black.
  std::vector<TRGB> palette(256);
  for (int i = 0; i < m_plteCount; ++i) palette[size_t(i)] = TRGB{m_plte[i].blue, m_plte[i].green, m_plte[i].red};
  return palette;
}

uint8_t* PngReader::RowTarget(int y, uint8_t* row) {
  if (m_workRow == 0) return row;
  return m_work.data() + (m_interlaced ? size_t(y) * m_workRow : 0);
}

void PngReader::FinishRow(int y, uint8_t* row) {
  // libpng leaves the bits past the last pixel as the row held them; writers store them as
  // they are, so whatever memory the rows go to, they come out cleared.
  if (m_format == ie1g && (m_width & 7) != 0) row[m_width >> 3] &= uint8_t(0xFF00 >> (m_width & 7));
  // Interlaced work rows are complete only after the last pass.
  if (m_workRow == 0 || m_interlaced) return;
  if (m_oneBitColours)
    MapOneBitColours(row, AlphaRow(y), m_work.data());
  else
    SplitAlpha(row, AlphaRow(y), m_work.data());
}

void PngReader::FinishInterlaced() {
  if (m_workRow == 0 || !m_interlaced) return;
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* row = m_work.data() + size_t(y) * m_workRow;
    if (m_oneBitColours)
      MapOneBitColours(m_bitmap->ScanLine(y), AlphaRow(y), row);
    else
      SplitAlpha(m_bitmap->ScanLine(y), AlphaRow(y), row);
  }
}

void PngReader::SplitAlpha(uint8_t* dst, uint8_t* alpha, const uint8_t* bgra) {
  for (int x = 0; x < m_width; ++x, bgra += 4, dst += 3) {
    dst[0] = bgra[0];
    dst[1] = bgra[1];
    dst[2] = bgra[2];
    alpha[x] = bgra[3];
  }
}

void PngReader::MapOneBitColours(uint8_t* dst, uint8_t* alpha, const uint8_t* bits) {
  for (int x = 0; x < m_width; ++x, dst += 3) {
    const int i = (bits[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
    dst[0] = m_two[i].blue;
    dst[1] = m_two[i].green;
    dst[2] = m_two[i].red;
    if (alpha) alpha[x] = m_twoAlpha[i];
  }
}

void PngReader::ApplyPaletteTransparency() {
  png_bytep trans = nullptr;
  int count = 0;
  if (!png_get_tRNS(m_png, m_info, &trans, &count, nullptr) || !trans || !m_alpha) return;
  uint8_t table[256];
  std::fill(table, table + 256, uint8_t(255));
  std::copy(trans, trans + std::clamp(count, 0, 256), table);
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* idx = m_bitmap->ScanLine(y);
    uint8_t* a = m_alpha->ScanLine(y);
    for (int x = 0; x < m_width; ++x) a[x] = table[idx[x]];
  }
}

bool PngReader::ReportProgress() {
  ++m_rowsRead;
  if (m_ctx.Callback) {
    const int percent = int(m_rowsRead * 100 / (int64_t(m_height) * m_passes));
    if (percent != m_lastPercent) {
      m_lastPercent = percent;
      m_ctx.Callback(m_ctx.Sender, percent);
    }
  }
  return !m_ctx.IsAborting();
}

bool PngReader::ReadHeader() {
  uint8_t signature[8];
  const size_t got = m_stream.Read(signature, sizeof signature);
  if (got < sizeof signature) {
    Fail("not a PNG file: shorter than the PNG signature");
    return false;
  }
  if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
    Fail("not a PNG file: the PNG signature is missing");
    return false;
  }
  if (!Create()) {
    Fail("Error on reading PNG: the library could not be set up");
    return false;
  }
  if (!ReadInfoGuarded()) {
    FailFromLibrary(Stage::Header);
    return false;
  }
  m_alphaPlane = m_channels == 4 || m_oneBitAlpha ||
                 (m_native && m_colorType == PNG_COLOR_TYPE_PALETTE &&
                  png_get_valid(m_png, m_info, PNG_INFO_tRNS));
  StoreParams();
  return true;
}

void PngReader::Run(bool headerOnly) {
  if (!ReadHeader() || headerOnly) return;
  if (!Allocate()) return;
  TIEBitmap& bitmap = *m_bitmap;
  const ptrdiff_t stride = bitmap.Origin == 0 ? -ptrdiff_t(bitmap.RowLen()) : ptrdiff_t(bitmap.RowLen());
  m_state.warning[0] = '\0';
  for (m_pass = 0; m_pass < m_passes && !m_ctx.IsAborting(); ++m_pass) {
    m_row = 0;
    if (!ReadRowsGuarded(bitmap.ScanLine(0), stride, m_height)) {
      FailFromLibrary(Stage::Rows);
      return;
    }
  }
  if (m_ctx.IsAborting()) {
    Fail("reading cancelled");
    return;
  }
  if (!ReadEndGuarded()) {
    FailFromLibrary(Stage::End);
    return;
  }
  FinishInterlaced();
  if (m_format == ie8p) ApplyPaletteTransparency();
  if (m_alpha) bitmap.SetAlphaChannel(std::move(m_alpha));
  bitmap.Changed();
}

bool PngReader::OpenRows(std::string* why) {
  if (!ReadHeader()) return false;
  // Passes revisit every row, and an alpha plane has no place in the rows: the whole read
  // gives those.
  const char* refusal = m_interlaced ? "interlaced PNG" : m_alphaPlane ? "alpha channel" : nullptr;
  if (refusal) {
    if (why) *why = refusal;
    return false;
  }
  if (!CheckPicture()) return false;
  m_work.assign(m_workRow, 0);
  m_state.warning[0] = '\0';
  return true;
}

bool PngReader::ReadRows(uint8_t* rows, ptrdiff_t stride, int count) {
  if (count < 0 || count > m_height - m_row) {
    Fail("PNG rows asked for beyond the end of the picture");
    return false;
  }
  if (!ReadRowsGuarded(rows, stride, count)) {
    FailFromLibrary(Stage::Rows);
    return false;
  }
  if (m_ctx.IsAborting()) {
    Fail("reading cancelled");
    return false;
  }
  if (m_row < m_height || m_ended) return true;
  m_ended = true;
  if (ReadEndGuarded()) return true;
  FailFromLibrary(Stage::End);
  return false;
}

// Rows of a non-interlaced PNG without alpha, handed out a band at a time.
class PngRowReader final : public TRowReader {
 public:
  PngRowReader(TIEStream& stream, TIOParams& params, const ProgressContext& ctx)
      : m_ctx(ctx), m_reader(stream, nullptr, params, m_ctx) {}

  bool Open(std::string* why) {
    if (!m_reader.OpenRows(why)) return false;
    m_layout.Width = m_reader.Width();
    m_layout.Height = m_reader.Height();
    m_layout.PixelFormat = m_reader.Format();
    if (m_layout.PixelFormat == ie8p) m_layout.Palette = m_reader.Palette();
    return true;
  }
  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    return m_reader.ReadRows(rows, stride, count);
  }
  int64_t HeldBytes() const override { return m_reader.HeldBytes(); }

 private:
  ProgressContext m_ctx;
  PngReader m_reader;
};

}  // namespace

void ReadPng(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
             const ProgressContext& ctx) {
  PngReader reader(stream, &bitmap, params, ctx);
  reader.Run(headerOnly);
}

std::unique_ptr<TRowReader> OpenPngRowReader(TIEStream& stream, TIOParams& params,
                                             const ProgressContext& ctx, std::string* why) {
  auto reader = std::make_unique<PngRowReader>(stream, params, ctx);
  if (!reader->Open(why)) return nullptr;
  return reader;
}

}  // namespace quodra
