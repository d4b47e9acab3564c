// TIFF reader over libtiff. libtiff parses the directories and decodes every compression
// it knows; the samples of the usual layouts are turned into our pixel formats here, and
// the rest goes through libtiff's RGBA interface. libtiff's messages never reach the
// terminal: errors become the failure reason, and warnings that mean lost data fail too.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

namespace {

// ---- libtiff over a TIEStream -------------------------------------------------------------

struct ClientStream {
  TIEStream* stream = nullptr;
  int64_t base = 0;  // stream position of the TIFF header
  int64_t size = 0;  // bytes of TIFF data from there
  int64_t pos = 0;
};

tmsize_t ClientRead(thandle_t handle, void* buffer, tmsize_t n) {
  auto* c = static_cast<ClientStream*>(handle);
  if (n <= 0 || c->pos >= c->size) return 0;
  const int64_t k = std::min<int64_t>(n, c->size - c->pos);
  if (!c->stream->Seek(c->base + c->pos)) return 0;
  const size_t got = c->stream->Read(buffer, size_t(k));
  c->pos += int64_t(got);
  return tmsize_t(got);
}

tmsize_t ClientWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t ClientSeek(thandle_t handle, toff_t offset, int whence) {
  auto* c = static_cast<ClientStream*>(handle);
  int64_t p;
  switch (whence) {
    case SEEK_SET: p = int64_t(offset); break;
    case SEEK_CUR: p = c->pos + int64_t(offset); break;
    case SEEK_END: p = c->size + int64_t(offset); break;
    default: return toff_t(-1);
  }
  if (p < 0) return toff_t(-1);
  c->pos = p;
  return toff_t(p);
}

int ClientClose(thandle_t) { return 0; }
toff_t ClientSize(thandle_t handle) { return toff_t(static_cast<ClientStream*>(handle)->size); }
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

// What libtiff said while the file was open.
struct Diagnostics {
  std::string error;    // the first error
  std::string lostData; // the first warning that means pixels are missing
  bool decoding = false;
};

std::string Format(const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return text;
}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* d = static_cast<Diagnostics*>(user);
  if (d->error.empty()) {
    d->error = Format(fmt, ap);
    if (module && *module && d->error.find(module) == std::string::npos) d->error = std::string(module) + ": " + d->error;
  }
  return 1;
}

int OnWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* d = static_cast<Diagnostics*>(user);
  if (!d->decoding || !d->lostData.empty()) return 1;
  const std::string text = Format(fmt, ap);
  // The fax and JPEG decoders only warn when their data end early, then fill the rest.
  if (text.find("Premature EOF") != std::string::npos || text.find("Premature end") != std::string::npos)
    d->lostData = text;
  return 1;
}

void SilenceLibraryOutput() {
  // Messages raised before a handle has its own handlers would go to stderr otherwise.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Strips larger than this are decoded a row at a time.
constexpr int64_t kLargeStripBytes = int64_t(4) << 20;

// The codecs whose rows libtiff decodes one by one as the strip decoder would (JBIG, for
// one, decodes whole strips only).
bool DecodesRows(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTRLEW: case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: case COMPRESSION_JPEG:
      return true;
    default:
      return false;
  }
}

// ---- sample conversion --------------------------------------------------------------------

enum class Model { Grey, Palette, Rgb, Cmyk, Lab };

inline uint8_t To8(uint32_t v, uint32_t maxValue) {
  if (maxValue == 255) return uint8_t(v);
  if (maxValue == 65535) return uint8_t(v >> 8);
  return uint8_t((v * 255 + maxValue / 2) / maxValue);
}

// Straight colour from a colour premultiplied by `a`.
inline uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return uint8_t(std::min<uint32_t>(255, (uint32_t(c) * 255 + a / 2) / a));
}

// Stores a colour as blue, green, red, undoing its premultiplication by `a` when it has one.
inline void PutColour(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, bool premultiplied, uint8_t a) {
  if (premultiplied) {
    r = Unpremultiply(r, a);
    g = Unpremultiply(g, a);
    b = Unpremultiply(b, a);
  }
  out[0] = b;
  out[1] = g;
  out[2] = r;
}

// The samples of one row as 16-bit values, whatever their width in the file.
void UnpackRow(const uint8_t* row, int64_t count, int bits, uint16_t* out) {
  if (bits == 8) {
    for (int64_t i = 0; i < count; ++i) out[i] = row[i];
  } else if (bits == 16) {
    std::memcpy(out, row, size_t(count) * 2);  // libtiff delivers 16-bit samples in host order
  } else {
    uint64_t bit = 0;
    for (int64_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      for (int k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
      out[i] = uint16_t(v);
    }
  }
}

// Orientations 5 to 8 store the picture's columns as rows.
bool SwapsSides(uint16_t orientation) { return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT; }

// The stored column and row of a picture `w` x `h` as stored that are shown at (x, y) of the
// upright picture.
void StoredPosition(uint16_t orientation, int64_t x, int64_t y, int64_t w, int64_t h, int64_t& col, int64_t& row) {
  switch (orientation) {
    case ORIENTATION_TOPRIGHT: col = w - 1 - x, row = y; break;
    case ORIENTATION_BOTRIGHT: col = w - 1 - x, row = h - 1 - y; break;
    case ORIENTATION_BOTLEFT: col = x, row = h - 1 - y; break;
    case ORIENTATION_LEFTTOP: col = y, row = x; break;
    case ORIENTATION_RIGHTTOP: col = y, row = h - 1 - x; break;
    case ORIENTATION_RIGHTBOT: col = w - 1 - y, row = h - 1 - x; break;
    case ORIENTATION_LEFTBOT: col = w - 1 - y, row = x; break;
    default: col = x, row = y; break;
  }
}

// `stored` turned upright; nullptr when memory runs out. Whole-byte pixel formats only.
std::unique_ptr<TIEBitmap> Upright(const TIEBitmap& stored, uint16_t orientation) {
  const int64_t w = stored.Width(), h = stored.Height();
  const bool swap = SwapsSides(orientation);
  auto out = std::make_unique<TIEBitmap>();
  out->Origin = stored.Origin;
  if (!out->Allocate(int32_t(swap ? h : w), int32_t(swap ? w : h), stored.PixelFormat())) return nullptr;
  out->IsAlpha = stored.IsAlpha;
  const size_t bytes = size_t(stored.BitCount() / 8);
  for (int32_t y = 0; y < out->Height(); ++y) {
    uint8_t* d = out->ScanLine(y);
    for (int32_t x = 0; x < out->Width(); ++x, d += bytes) {
      int64_t col, row;
      StoredPosition(orientation, x, y, w, h, col, row);
      std::memcpy(d, stored.ScanLine(int32_t(row)) + size_t(col) * bytes, bytes);
    }
  }
  return out;
}

// The rows of a page come a chunk at a time: a strip, a row of tiles, or a band of libtiff's
// RGBA interface. The whole read and the row reader both take them through ReadRow, so that
// they decode the same chunks in the same order.
class TiffReader {
 public:
  /// `bitmap` is null for the row form, which has no picture of its own.
  TiffReader(TIEStream& stream, TIEBitmap* bitmap, TIOParams& params, bool headerOnly,
             const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_headerOnly(headerOnly), m_ctx(ctx) {}
  ~TiffReader() {
    if (m_rgbaBegun) TIFFRGBAImageEnd(&m_rgba);  // before m_tif closes the file
  }
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  void Run();
  /// The row form's start: the same header, page and plan as Run, without the whole
  /// picture's memory check. False after ctx.Fail, or with `why` set and no failure when
  /// the page's rows cannot come one band at a time.
  bool OpenRows(std::string* why);
  /// Decodes the next row into `out` (the plan's pixel format) and `alpha` (when not null).
  bool ReadRow(uint8_t* out, uint8_t* alpha);

  TIEPixelFormat PixelFormat() const { return m_pf; }
  const std::vector<TRGB>& Colours() const { return m_colours; }
  int32_t Width() const { return int32_t(m_width); }
  int32_t Height() const { return int32_t(m_height); }
  int32_t ChunkRows() const { return m_chunkCapacity; }
  int64_t HeldBytes() const;
  /// False, with "cancelled" as the reason when the caller's abort left none.
  bool Stopped() { return Fail("cancelled"); }

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  std::string LibraryMessage() const {
    if (!m_diag.error.empty()) return m_diag.error;
    return m_diag.lostData;
  }
  bool Open();
  bool NotCameraRaw();
  bool SelectPage();
  void FillParams();
  bool CheckSize();
  bool CheckMemory(TIEPixelFormat pf);
  bool CheckDataAmount();
  bool Plan(bool wholePicture);
  bool PlanRgba();
  bool Allocate(TIEPixelFormat pf, bool alpha);
  bool StartRows();
  bool StartStripsOrTiles();
  bool NextChunk();
  bool DecodeRows();
  bool RowDone(int32_t y);
  bool ReadFailed(int64_t firstRow, int64_t lastRow);
  void ConvertRow(const uint8_t* fileRow, uint8_t* out, uint8_t* alpha);
  void ConvertRgbaRow(const uint32_t* p, uint8_t* out, uint8_t* alpha) const;
  void ChooseWideGreyRange();
  bool TurnsPicture() const {
    return m_orientation > ORIENTATION_TOPLEFT && m_orientation <= ORIENTATION_LEFTBOT;
  }
  bool Reorient();

  TIEStream& m_stream;
  TIEBitmap* m_bitmap;
  TIOParams& m_params;
  bool m_headerOnly;
  // A copy: the row form outlives the call that opened it.
  const ProgressContext m_ctx;

  ClientStream m_client;
  Diagnostics m_diag;
  std::unique_ptr<TIFF, TiffCloser> m_tif;

  uint32_t m_width = 0, m_height = 0;
  uint16_t m_bits = 1, m_spp = 1, m_photometric = 0, m_compression = 1, m_planar = 1;
  uint16_t m_sampleFormat = 1, m_orientation = 1, m_inkSet = 1;
  uint16_t m_extraCount = 0;
  const uint16_t* m_extraTypes = nullptr;
  bool m_extrasInFile = false;  // libtiff declares undeclared extra samples "unspecified" itself
  int m_pages = 0;
  uint64_t m_largestChunk = 0;  // coded bytes of the largest strip or tile

  // The plan: direct decoding of the samples, or libtiff's RGBA interface.
  bool m_direct = false;
  TIEPixelFormat m_pf = ieNull;
  bool m_hasAlpha = false;
  Model m_model = Model::Grey;
  bool m_minIsWhite = false;
  bool m_float = false;
  bool m_wideGrey = false;            // 32-bit integer grey, scaled from [m_low, m_high]
  double m_low = 0, m_high = 0;
  int m_colourSamples = 1;
  int m_alphaSample = -1;  // index of the alpha sample, -1 when none
  bool m_associated = false;
  uint32_t m_maxValue = 255;
  std::vector<TRGB> m_colours;  // palette
  TIFFRGBAImage m_rgba{};
  bool m_rgbaBegun = false;

  // The chunk being handed out.
  int64_t m_scanline = 0;
  bool m_tiled = false;
  bool m_rowByRow = false;  // a large strip decoded a row at a time
  uint32_t m_tileWidth = 0;
  int64_t m_tileRow = 0, m_tileSize = 0;
  int32_t m_chunkCapacity = 1;  // rows of a full chunk
  int32_t m_chunkTop = 0, m_chunkRows = 0;
  int32_t m_next = 0;  // the next row to hand out
  std::vector<uint8_t> m_chunk;    // a strip's or a row of tiles' samples, row after row
  std::vector<uint8_t> m_tile;
  std::vector<uint32_t> m_raster;  // a band of RGBA pixels
  std::vector<uint16_t> m_samples;
  std::unique_ptr<TIEBitmap> m_alpha;
  int32_t m_lastPercent = -1;
};

bool TiffReader::Open() {
  SilenceLibraryOutput();
  const int64_t start = m_stream.Position();
  const int64_t total = m_stream.Size() - start;
  m_client.stream = &m_stream;
  m_client.base = start;
  m_client.size = std::max<int64_t>(total, 0);
  uint8_t head[12];
  if (total > 12 && m_stream.ReadExact(head, 12) && std::memcmp(head, "TIFF", 4) == 0) {
    // A stream saved with headers: the file follows a 12-byte block holding its length.
    m_client.base = start + 12;
    m_client.size = std::min<int64_t>(IEGetLE32(head + 8), total - 12);
  }
  m_stream.Seek(start);

  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return Fail("out of memory opening the TIFF file");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &m_diag);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &m_diag);
  // No single buffer libtiff allocates may outgrow what our pixel limit allows for.
  const int64_t cap = std::clamp<int64_t>(IEGlobalSettings().MaxPixelBytes * 4, int64_t(64) << 20,
                                          int64_t(1) << 40);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(cap));
  // "m": no memory mapping; the stream is read through the procedures above.
  m_tif.reset(TIFFClientOpenExt("TIFF", "rm", &m_client, ClientRead, ClientWrite, ClientSeek,
                                ClientClose, ClientSize, ClientMap, ClientUnmap, options.get()));
  if (!m_tif) return Fail(m_diag.error.empty() ? "not a TIFF file" : "not a readable TIFF file: " + m_diag.error);
  return true;
}

// DNG and TIFF/EP raw files are TIFF-shaped, but what this reader finds in them is at best
// the camera's preview, often a thumbnail. Content detection hands them to the camera raw
// reader; refusing them here lets a raw file named .tif reach it too, at its full size.
bool TiffReader::NotCameraRaw() {
  TIFF* tif = m_tif.get();  // on its first directory, which is the one detection looks at
  auto has = [tif](uint32_t tag) {
    // Room for any getter's count and pointer.
    uint64_t first = 0, second = 0;
    return TIFFGetField(tif, tag, &first, &second) == 1;
  };
  constexpr uint32_t kTiffEpStandardId = 37398;
  constexpr uint16_t kLinearRaw = 34892;
  uint16_t photometric = 0;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  const bool raw = has(TIFFTAG_DNGVERSION) || photometric == PHOTOMETRIC_CFA || photometric == kLinearRaw ||
                   (has(TIFFTAG_SUBIFD) && has(kTiffEpStandardId) && width < 200 && height < 200);
  m_diag.error.clear();
  return !raw || Fail("a camera raw file (DNG or TIFF/EP), not a plain TIFF");
}

bool TiffReader::SelectPage() {
  TIFF* tif = m_tif.get();
  m_pages = int(std::min<tdir_t>(TIFFNumberOfDirectories(tif), 1 << 30));
  if (m_pages < 1) m_pages = 1;
  const int index = m_params.ImageIndex();
  m_params.ImageCount = m_pages;
  m_params.TIFF_ImageCount = m_pages;
  if (index < 0 || index >= m_pages)
    return Fail("page " + std::to_string(index + 1) + " asked for, but the file holds " +
                std::to_string(m_pages) + (m_pages == 1 ? " page" : " pages"));
  m_diag.error.clear();
  if (!TIFFSetDirectory(tif, tdir_t(index)))
    return Fail("page " + std::to_string(index + 1) + " cannot be read: " +
                (m_diag.error.empty() ? "damaged directory" : m_diag.error));
  m_params.TIFF_ImageIndex = index;

  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &m_width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &m_height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &m_bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &m_spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m_compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &m_planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &m_sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &m_orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &m_inkSet);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &m_photometric))
    m_photometric = m_spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t count = 0;
  const uint16_t* types = nullptr;
  m_extrasInFile = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) == 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &m_extraCount, &m_extraTypes);
  if (m_extraCount > m_spp) m_extraCount = 0;
  return true;
}

void TiffReader::FillParams() {
  TIFF* tif = m_tif.get();
  TIOParams& p = m_params;
  p.Width = int32_t(std::min<uint32_t>(m_width, INT32_MAX));
  p.Height = int32_t(std::min<uint32_t>(m_height, INT32_MAX));
  if (SwapsSides(m_orientation)) std::swap(p.Width, p.Height);
  p.OriginalWidth = p.Width;
  p.OriginalHeight = p.Height;
  p.BitsPerSample = m_bits;
  p.SamplesPerPixel = m_spp;

  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  auto dpi = [unit](float r) {
    double v = unit == RESUNIT_CENTIMETER ? double(r) * 2.54 : double(r);
    if (!(v >= 0.5) || v > 1e6) return IEGlobalSettings().DefaultDPI;  // also NaN
    return int(IERound(v));
  };
  p.SetDpiX(dpi(xres));
  p.SetDpiY(dpi(yres));

  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  p.TIFF_FillOrder = fillOrder == FILLORDER_LSB2MSB ? 2 : 1;
  uint32_t t4 = 0;
  switch (m_compression) {
    case COMPRESSION_NONE: p.TIFF_Compression = 0; break;
    case COMPRESSION_CCITTRLE: p.TIFF_Compression = 1; break;
    case COMPRESSION_CCITTFAX3:
      TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4);
      p.TIFF_Compression = (t4 & GROUP3OPT_2DENCODING) ? 3 : 2;
      break;
    case COMPRESSION_CCITTFAX4: p.TIFF_Compression = 4; break;
    case COMPRESSION_LZW: p.TIFF_Compression = 5; break;
    case COMPRESSION_OJPEG: p.TIFF_Compression = 6; break;
    case COMPRESSION_JPEG: p.TIFF_Compression = 7; break;
    case COMPRESSION_PACKBITS: p.TIFF_Compression = 8; break;
    case COMPRESSION_ADOBE_DEFLATE: p.TIFF_Compression = 10; break;
    case COMPRESSION_DEFLATE: p.TIFF_Compression = 9; break;
    default: p.TIFF_Compression = 0; break;
  }
  switch (m_photometric) {
    case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE: case PHOTOMETRIC_SEPARATED: case PHOTOMETRIC_YCBCR:
      p.TIFF_Photometric = uint8_t(m_photometric);
      break;
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB: case PHOTOMETRIC_ITULAB:
      p.TIFF_Photometric = 7;
      break;
    default:
      p.TIFF_Photometric = 2;
      break;
  }
  uint32_t subfile = 0;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) p.TIFF_NewSubfileType = int32_t(subfile);
  const char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &text) && text) p.TIFF_DocumentName = text;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) p.TIFF_ImageDescription = text;
  if (TIFFGetField(tif, TIFFTAG_PAGENAME, &text) && text) p.TIFF_PageName = text;
  uint16_t page = 0, pages = 0;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages)) {
    p.TIFF_PageNumber = page;
    p.TIFF_PageCount = pages;
  }
  float pos = 0;
  if (TIFFGetField(tif, TIFFTAG_XPOSITION, &pos) && std::isfinite(pos)) p.TIFF_XPosition = int32_t(std::clamp(pos, -1e9f, 1e9f));
  if (TIFFGetField(tif, TIFFTAG_YPOSITION, &pos) && std::isfinite(pos)) p.TIFF_YPosition = int32_t(std::clamp(pos, -1e9f, 1e9f));
  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count)
    p.ICC_Profile.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data && count)
    p.XMP_Data.assign(static_cast<char*>(data), count);
}


bool TiffReader::CheckSize() {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (int64_t(m_width) > gs.MaxImageWidth || int64_t(m_height) > gs.MaxImageHeight)
    return Fail("picture too large: " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels exceeds the limit of " + std::to_string(gs.MaxImageWidth) + " x " +
                std::to_string(gs.MaxImageHeight));
  return true;
}

bool TiffReader::CheckMemory(TIEPixelFormat pf) {
  const int64_t bytes = TIEBitmap::StorageBytes(m_width, m_height, pf);
  if (bytes <= 0 || bytes > IEGlobalSettings().MaxPixelBytes)
    return Fail("picture too large: " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels need more memory than allowed");
  return true;
}

// A file of a few bytes must not make us allocate and decode gigabytes: the strips must hold
// at least the data the best case of their compression needs for the picture.
bool TiffReader::CheckDataAmount() {
  TIFF* tif = m_tif.get();
  const bool tiled = TIFFIsTiled(tif);
  // libtiff counts a tiled page's strips from its rows per strip: one; its tiles are the chunks.
  const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (chunks == 0) return Fail("the page has no image data");
  uint64_t have = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    int err = 0;
    const uint64_t n = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err) return Fail("damaged TIFF file: the strip table cannot be read");
    have += n;
    m_largestChunk = std::max(m_largestChunk, n);
  }
  const double raw = double(TIFFScanlineSize64(tif)) * m_height * (m_planar == PLANARCONFIG_SEPARATE ? m_spp : 1);
  double need = 0;
  switch (m_compression) {
    case COMPRESSION_PACKBITS: need = raw / 64; break;
    case COMPRESSION_LZW: need = raw / 2000; break;
    case COMPRESSION_DEFLATE: case COMPRESSION_ADOBE_DEFLATE: need = raw / 1100; break;
    case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4:
      need = double(m_height) / 8;  // at least a bit per row
      break;
    case COMPRESSION_JPEG: need = double(m_width) * m_height / (64.0 * 8); break;
    default: break;
  }
  if (tiled) need /= 4;  // tiles beyond the picture's edge may be coded almost for free
  if (double(have) + 64 < need)
    return Fail("damaged TIFF file: " + std::to_string(have) + " bytes of image data cannot hold a " +
                std::to_string(m_width) + " x " + std::to_string(m_height) + " picture");
  return true;
}

bool TiffReader::Allocate(TIEPixelFormat pf, bool alpha) {
  if (!CheckSize() || !CheckMemory(pf)) return false;
  if (!m_bitmap->Allocate(int32_t(m_width), int32_t(m_height), pf))
    return Fail("out of memory for a " + std::to_string(m_width) + " x " + std::to_string(m_height) + " picture");
  if (alpha) {
    m_alpha = std::make_unique<TIEBitmap>();
    if (!m_alpha->Allocate(int32_t(m_width), int32_t(m_height), ie8g))
      return Fail("out of memory for the alpha channel");
  }
  return true;
}

bool TiffReader::RowDone(int32_t y) {
  const int32_t percent = int32_t(int64_t(y) * 100 / m_height);
  if (percent != m_lastPercent) {
    m_lastPercent = percent;
    m_ctx.Percent(percent);
  }
  return !m_ctx.IsAborting();
}

bool TiffReader::ReadFailed(int64_t firstRow, int64_t lastRow) {
  std::string what = "truncated or damaged data: ";
  what += firstRow == 0 && lastRow + 1 >= m_height
              ? "the picture cannot be decoded"
              : "rows " + std::to_string(firstRow + 1) + " to " + std::to_string(m_height) + " missing";
  const std::string lib = LibraryMessage();
  if (!lib.empty()) what += " (" + lib + ")";
  return Fail(what);
}

void TiffReader::ConvertRow(const uint8_t* fileRow, uint8_t* out, uint8_t* alpha) {
  const int32_t w = int32_t(m_width);
  const TIEPixelFormat pf = m_pf;
  const int spp = m_spp;

  if (pf == ie1g) {
    const size_t bytes = size_t((w + 7) / 8);
    for (size_t i = 0; i < bytes; ++i) out[i] = m_minIsWhite ? uint8_t(~fileRow[i]) : fileRow[i];
    return;
  }
  if (m_float) {
    for (int32_t x = 0; x < w; ++x) {
      float v;
      std::memcpy(&v, fileRow + size_t(x) * spp * 4, 4);
      if (pf == ie32f) {
        std::memcpy(out + 4 * x, &v, 4);
      } else {
        const uint8_t g = uint8_t(std::isfinite(v) ? std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f) : 0);
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
      }
    }
    return;
  }
  if (m_wideGrey) {
    const bool isSigned = m_sampleFormat == SAMPLEFORMAT_INT;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t u;
      std::memcpy(&u, fileRow + size_t(x) * spp * 4, 4);  // host order, as libtiff delivers it
      const double v = isSigned ? double(int32_t(u)) : double(u);
      uint8_t g = uint8_t(std::lround((std::clamp(v, m_low, m_high) - m_low) * 255.0 / (m_high - m_low)));
      if (m_minIsWhite) g = uint8_t(255 - g);
      if (pf == ie8g)
        out[x] = g;
      else
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
    }
    return;
  }
  UnpackRow(fileRow, int64_t(w) * spp, m_bits, m_samples.data());
  const uint16_t* s = m_samples.data();
  const uint32_t maxValue = m_maxValue;
  for (int32_t x = 0; x < w; ++x, s += spp) {
    const uint8_t a = m_alphaSample >= 0 ? To8(s[m_alphaSample], maxValue) : 255;
    if (alpha) alpha[x] = a;
    switch (m_model) {
      case Model::Grey: {
        uint32_t v = s[0];
        if (m_minIsWhite) v = maxValue - std::min(v, maxValue);
        if (pf == ie16g) {
          const uint16_t wide = uint16_t(maxValue == 65535 ? v : (v * 65535 + maxValue / 2) / maxValue);
          std::memcpy(out + 2 * x, &wide, 2);
        } else if (pf == ie8g) {
          out[x] = To8(v, maxValue);
        } else {
          uint8_t g = To8(v, maxValue);
          if (m_associated) g = Unpremultiply(g, a);
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
        }
        break;
      }
      case Model::Palette: {
        const uint32_t index = std::min<uint32_t>(s[0], uint32_t(m_colours.size() - 1));
        if (pf == ie8p) {
          out[x] = uint8_t(index);
        } else {
          const TRGB c = m_colours[index];
          std::memcpy(out + 3 * x, &c, 3);
        }
        break;
      }
      case Model::Rgb: {
        if (pf == ieRGB48) {
          std::memcpy(out + 6 * x, s, 6);
          break;
        }
        PutColour(out + 3 * x, To8(s[0], maxValue), To8(s[1], maxValue), To8(s[2], maxValue), m_associated, a);
        break;
      }
      case Model::Lab:
        // L, a, b bytes with signed a and b, as our CIE L*a*b* pixels store them.
        out[3 * x] = uint8_t(s[0]), out[3 * x + 1] = uint8_t(s[1]), out[3 * x + 2] = uint8_t(s[2]);
        break;
      case Model::Cmyk: {
        // Our CMYK pixels store the inverse of the ink amounts.
        const uint8_t c = uint8_t(255 - To8(s[0], maxValue)), m = uint8_t(255 - To8(s[1], maxValue));
        const uint8_t ye = uint8_t(255 - To8(s[2], maxValue)), k = uint8_t(255 - To8(s[3], maxValue));
        if (pf == ieCMYK) {
          out[4 * x] = c, out[4 * x + 1] = m, out[4 * x + 2] = ye, out[4 * x + 3] = k;
        } else {
          out[3 * x] = uint8_t(ye * k / 255);
          out[3 * x + 1] = uint8_t(m * k / 255);
          out[3 * x + 2] = uint8_t(c * k / 255);
        }
        break;
      }
    }
  }
}

// libtiff's RGBA pixels have alpha premultiplied whatever the file stored.
void TiffReader::ConvertRgbaRow(const uint32_t* p, uint8_t* out, uint8_t* alpha) const {
  for (uint32_t x = 0; x < m_width; ++x) {
    const uint32_t v = p[x];
    const uint8_t a = uint8_t(TIFFGetA(v));
    if (alpha) alpha[x] = a;
    PutColour(out + 3 * x, uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v)), alpha != nullptr, a);
  }
}

bool TiffReader::StartStripsOrTiles() {
  TIFF* tif = m_tif.get();
  m_scanline = TIFFScanlineSize64(tif);
  const int64_t needed = (int64_t(m_width) * m_bits * m_spp + 7) / 8;
  if (m_scanline < needed) return Fail("unsupported TIFF layout: rows shorter than their samples");
  try {
    m_samples.resize(size_t(m_width) * m_spp);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for a row of the picture");
  }
  m_diag.decoding = true;
  m_diag.error.clear();

  m_tiled = TIFFIsTiled(tif);
  if (!m_tiled) {
    uint32_t rowsPerStrip = m_height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > m_height) rowsPerStrip = m_height;
    // A page stored as a few large strips (often one) is decoded a row at a time, and
    // libtiff then reads the coded data of a large strip in parts too: neither read holds
    // such a strip, whose size only the file states.
    m_rowByRow = m_scanline * int64_t(rowsPerStrip) > kLargeStripBytes && DecodesRows(m_compression);
    if (m_rowByRow) rowsPerStrip = 1;
    try {
      m_chunk.resize(size_t(m_scanline) * rowsPerStrip);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory for a strip of " + std::to_string(rowsPerStrip) + " rows");
    }
    m_chunkCapacity = int32_t(rowsPerStrip);
    return true;
  }

  uint32_t tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  m_tileRow = TIFFTileRowSize64(tif);
  m_tileSize = TIFFTileSize64(tif);
  if (m_tileWidth == 0 || tileLength == 0 || m_tileRow <= 0 || m_tileSize < m_tileRow * tileLength)
    return Fail("damaged TIFF file: bad tile size");
  try {
    m_tile.resize(size_t(m_tileSize));
    m_chunk.resize(size_t(m_scanline) * std::min(tileLength, m_height));
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for a band of tiles");
  }
  m_chunkCapacity = int32_t(std::min(tileLength, m_height));
  return true;
}

bool TiffReader::StartRows() {
  m_next = m_chunkTop = m_chunkRows = 0;
  if (m_direct) return StartStripsOrTiles();
  TIFF* tif = m_tif.get();
  uint32_t band = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp<uint32_t>(band, 64, m_height);
  try {
    m_raster.resize(size_t(m_width) * band);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory for a band of the picture");
  }
  m_chunkCapacity = int32_t(band);
  return true;
}

// Decodes the chunk that starts at row m_next.
bool TiffReader::NextChunk() {
  TIFF* tif = m_tif.get();
  const int32_t h = int32_t(m_height);
  const int32_t top = m_next;
  const int32_t rows = std::min(m_chunkCapacity, h - top);
  if (!m_direct) {
    m_rgba.row_offset = int(top);
    m_rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&m_rgba, m_raster.data(), m_width, uint32_t(rows)) || !m_diag.error.empty() ||
        !m_diag.lostData.empty())
      return ReadFailed(top, h - 1);
  } else if (m_rowByRow) {
    if (TIFFReadScanline(tif, m_chunk.data(), uint32_t(top), 0) != 1 || !m_diag.error.empty() ||
        !m_diag.lostData.empty())
      return ReadFailed(top, h - 1);
  } else if (!m_tiled) {
    const tmsize_t want = tmsize_t(m_scanline) * rows;
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, uint32_t(top), 0), m_chunk.data(), want);
    if (got != want || !m_diag.error.empty() || !m_diag.lostData.empty()) return ReadFailed(top, h - 1);
  } else {
    for (uint32_t left = 0; left < m_width; left += m_tileWidth) {
      const tmsize_t got = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, uint32_t(top), 0, 0), m_tile.data(),
                                               tmsize_t(m_tileSize));
      if (got != tmsize_t(m_tileSize) || !m_diag.error.empty() || !m_diag.lostData.empty())
        return ReadFailed(top, h - 1);
      // Tile widths are multiples of 16, so each tile starts on a byte of the row.
      const int64_t at = int64_t(left / m_tileWidth) * m_tileRow;
      const int64_t n = std::min<int64_t>(m_tileRow, m_scanline - at);
      for (int32_t r = 0; r < rows && n > 0; ++r)
        std::memcpy(m_chunk.data() + size_t(r) * size_t(m_scanline) + size_t(at),
                    m_tile.data() + size_t(r) * size_t(m_tileRow), size_t(n));
    }
  }
  m_chunkTop = top;
  m_chunkRows = rows;
  return true;
}

bool TiffReader::ReadRow(uint8_t* out, uint8_t* alpha) {
  const int32_t y = m_next;
  if (y >= int32_t(m_height)) return Fail("TIFF rows asked for beyond the end of the picture");
  if (y >= m_chunkTop + m_chunkRows && !NextChunk()) return false;
  if (!RowDone(y)) return false;
  const size_t r = size_t(y - m_chunkTop);
  if (m_direct)
    ConvertRow(m_chunk.data() + r * size_t(m_scanline), out, alpha);
  else
    ConvertRgbaRow(m_raster.data() + r * m_width, out, alpha);
  ++m_next;
  return true;
}

bool TiffReader::DecodeRows() {
  for (int32_t y = 0; y < int32_t(m_height); ++y)
    if (!ReadRow(m_bitmap->ScanLine(y), m_alpha ? m_alpha->ScanLine(y) : nullptr)) return false;
  return true;
}

// Everything the direct path does not take goes through libtiff's RGBA interface, which
// gives 8-bit RGBA.
bool TiffReader::PlanRgba() {
  TIFF* tif = m_tif.get();
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) return Fail(std::string("unsupported TIFF layout: ") + message);
  m_diag.decoding = true;
  m_diag.error.clear();
  if (!TIFFRGBAImageBegin(&m_rgba, tif, 1, message)) return Fail(std::string("unsupported TIFF layout: ") + message);
  m_rgbaBegun = true;
  // The stored order, undone by Reorient: libtiff flips rows and columns but never swaps
  // them, which orientations 5 to 8 need.
  m_rgba.req_orientation = m_rgba.orientation;
  m_direct = false;
  m_pf = ie24RGB;
  m_hasAlpha = m_rgba.alpha != 0;
  return true;
}

// Chooses how the page is decoded and the pixel format it gives, from the directory alone.
bool TiffReader::Plan(bool wholePicture) {
  TIFF* tif = m_tif.get();
  if (m_width == 0 || m_height == 0)
    return Fail("the page has no pixels (" + std::to_string(m_width) + " x " + std::to_string(m_height) + ")");
  if (!CheckSize() || (wholePicture && !CheckMemory(ie24RGB)) || !CheckDataAmount()) return false;

  uint16_t photometric = m_photometric;
  if (photometric == PHOTOMETRIC_YCBCR && m_compression == COMPRESSION_JPEG) {
    // The JPEG codec converts to RGB itself, upsampling the chroma.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  const bool extrasDeclared = m_extraCount > 0;
  int colour = 0;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK:
      m_model = Model::Grey, colour = 1;
      break;
    case PHOTOMETRIC_PALETTE:
      m_model = Model::Palette, colour = 1;
      break;
    case PHOTOMETRIC_RGB:
      m_model = Model::Rgb, colour = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      m_model = Model::Cmyk, colour = m_inkSet == INKSET_CMYK ? 4 : 0;
      break;
    case PHOTOMETRIC_CIELAB:
      // Converted by our own L*a*b* rule, the one the writer uses, rather than by
      // libtiff's, which assumes another white point.
      m_model = Model::Lab, colour = 3;
      break;
    default:
      break;
  }
  m_colourSamples = extrasDeclared ? m_spp - m_extraCount : colour;
  if (extrasDeclared && (m_extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || m_extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
    m_alphaSample = m_colourSamples;
    m_associated = m_extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (!m_extrasInFile && m_model == Model::Rgb && m_spp == 4) {
    // A fourth sample nobody declared: libtiff's RGBA interface and the usual readers take it
    // as alpha, and those that tell the kinds apart as unassociated alpha.
    m_alphaSample = 3;
    m_associated = false;
  }
  m_minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  m_float = m_sampleFormat == SAMPLEFORMAT_IEEEFP;
  const bool integer = m_sampleFormat == SAMPLEFORMAT_UINT || m_sampleFormat == SAMPLEFORMAT_VOID;
  bool direct = colour > 0 && m_colourSamples == colour && m_spp >= colour &&
                (m_orientation == ORIENTATION_TOPLEFT) &&
                (m_planar == PLANARCONFIG_CONTIG || m_spp == 1);
  if (direct && TIFFIsTiled(tif)) {
    // Tiles are copied into rows byte by byte; odd tile widths of packed samples would not
    // start on a byte (the standard asks for multiples of 16).
    uint32_t tileWidth = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    direct = (uint64_t(tileWidth) * m_bits * m_spp) % 8 == 0;
  }
  if (direct) {
    if (m_float)
      direct = m_model == Model::Grey && m_bits == 32 && m_alphaSample < 0 && !m_minIsWhite;
    else if (m_model == Model::Grey && m_bits == 32 && m_alphaSample < 0)
      direct = m_wideGrey = integer || m_sampleFormat == SAMPLEFORMAT_INT;
    else if (!integer)
      direct = false;
    else if (m_model == Model::Grey)
      direct = m_bits >= 1 && m_bits <= 16;
    else if (m_model == Model::Palette)
      direct = m_bits >= 1 && m_bits <= 8;
    else if (m_model == Model::Lab)
      direct = m_bits == 8 && m_alphaSample < 0;
    else
      direct = m_bits == 8 || m_bits == 16;
  }
  if (!direct) return PlanRgba();

  m_direct = true;
  const bool native = m_params.IsNativePixelFormat;
  const bool alpha = m_alphaSample >= 0;
  m_maxValue = m_float ? 1 : (1u << m_bits) - 1;
  TIEPixelFormat pf = ie24RGB;
  if (m_model == Model::Palette) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
      return Fail("damaged TIFF file: a palette page without a colour map");
    const size_t n = size_t(1) << m_bits;
    // Colour maps are 16-bit, but some writers store 8-bit values in them.
    bool eightBit = true;
    for (size_t i = 0; i < n && eightBit; ++i) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    m_colours.resize(n);
    for (size_t i = 0; i < n; ++i) {
      auto c8 = [eightBit](uint16_t v) { return uint8_t(eightBit ? v : v >> 8); };
      m_colours[i] = TRGB{c8(blue[i]), c8(green[i]), c8(red[i])};
    }
    m_params.ColorMap = m_colours;
    m_params.ColorMapCount = int32_t(n);
    if (native && !alpha) pf = ie8p;
  } else if (m_model == Model::Grey && !alpha) {
    if (m_float)
      pf = native ? ie32f : ie24RGB;
    else if (m_wideGrey)
      pf = native ? ie8g : ie24RGB;
    else if (m_bits == 1 && m_spp == 1)
      pf = ie1g;
    else if (native)
      pf = m_bits > 8 ? ie16g : ie8g;
  } else if (m_model == Model::Rgb && !alpha && native && m_bits == 16) {
    pf = ieRGB48;
  } else if (m_model == Model::Cmyk && !alpha && native) {
    pf = ieCMYK;
  } else if (m_model == Model::Lab) {
    pf = ieCIELab;
  }
  if (m_wideGrey) ChooseWideGreyRange();
  m_pf = pf;
  m_hasAlpha = alpha;
  return true;
}

// Pages not stored upright come from the RGBA interface in their stored order, 24-bit.
bool TiffReader::Reorient() {
  if (!TurnsPicture()) return true;
  if (m_bitmap->PixelFormat() != ie24RGB) return Fail("unsupported TIFF layout: orientation " + std::to_string(m_orientation));
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (SwapsSides(m_orientation) && (int64_t(m_height) > gs.MaxImageWidth || int64_t(m_width) > gs.MaxImageHeight))
    return Fail("picture too large: " + std::to_string(m_height) + " x " + std::to_string(m_width) +
                " pixels upright exceeds the limit of " + std::to_string(gs.MaxImageWidth) + " x " +
                std::to_string(gs.MaxImageHeight));
  std::unique_ptr<TIEBitmap> upright = Upright(*m_bitmap, m_orientation);
  if (!upright) return Fail("out of memory turning the picture upright");
  if (m_alpha) {
    m_alpha = Upright(*m_alpha, m_orientation);
    if (!m_alpha) return Fail("out of memory turning the picture upright");
  }
  m_bitmap->TakeOver(*upright);
  return true;
}

// 32-bit integer grey has no 8-bit meaning of its own: the range the file states
// (SMinSampleValue/SMaxSampleValue, else MinSampleValue/MaxSampleValue) maps to 0..255, and
// without one the whole range of the sample type does.
void TiffReader::ChooseWideGreyRange() {
  TIFF* tif = m_tif.get();
  const bool isSigned = m_sampleFormat == SAMPLEFORMAT_INT;
  m_low = isSigned ? -2147483648.0 : 0.0;
  m_high = isSigned ? 2147483647.0 : 4294967295.0;
  double smin = m_low, smax = m_high;
  const bool sMin = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &smin) == 1;
  const bool sMax = TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &smax) == 1;
  uint16_t min16 = 0, max16 = 0;
  if (!sMin && !sMax) {
    if (TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &min16) == 1) smin = min16;
    if (TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &max16) == 1) smax = max16;
  }
  if (std::isfinite(smin) && std::isfinite(smax) && smax > smin) {
    m_low = smin;
    m_high = smax;
  }
}

void TiffReader::Run() {
  if (!Open() || !NotCameraRaw() || !SelectPage()) return;
  FillParams();
  if (m_headerOnly) return;
  if (!Plan(true) || !Allocate(m_pf, m_hasAlpha)) return;
  if (m_pf == ie8p) {
    std::copy(m_colours.begin(), m_colours.end(), m_bitmap->Palette());
    m_bitmap->PaletteUsed = int32_t(m_colours.size());
  }
  if (!StartRows() || !DecodeRows()) return;
  if (m_pf == ieCIELab && !m_params.IsNativePixelFormat) {
    m_bitmap->SetPixelFormat(ie24RGB);
    if (m_bitmap->PixelFormat() != ie24RGB) {
      Fail("out of memory converting the L*a*b* picture");
      return;
    }
  }
  if (!Reorient()) return;
  if (m_alpha) m_bitmap->SetAlphaChannel(std::move(m_alpha));
}

bool TiffReader::OpenRows(std::string* why) {
  if (!Open() || !NotCameraRaw() || !SelectPage()) return false;
  FillParams();
  if (!Plan(false)) return false;
  std::string refusal;
  if (m_hasAlpha)
    refusal = "alpha channel";
  else if (TurnsPicture())
    refusal = "TIFF orientation " + std::to_string(m_orientation) + ": the picture is turned upright as a whole";
  else if (m_pf == ieCIELab && !m_params.IsNativePixelFormat)
    refusal = "CIE L*a*b* TIFF: the picture is converted to RGB as a whole";
  if (!refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }
  return StartRows();
}

int64_t TiffReader::HeldBytes() const {
  // libtiff holds a strip's or tile's coded data, of a large strip a part of about 10 MB.
  const int64_t coded = m_rowByRow ? std::min<int64_t>(int64_t(m_largestChunk), 10 << 20) : int64_t(m_largestChunk);
  return int64_t(m_chunk.size() + m_tile.size() + m_raster.size() * sizeof(uint32_t) +
                 m_samples.size() * sizeof(uint16_t)) + coded;
}

class TiffRowReader final : public TRowReader {
 public:
  explicit TiffRowReader(std::unique_ptr<TiffReader> reader) : m_reader(std::move(reader)) {
    m_layout.Width = m_reader->Width();
    m_layout.Height = m_reader->Height();
    m_layout.PixelFormat = m_reader->PixelFormat();
    if (m_layout.PixelFormat == ie8p) {
      // What a fresh bitmap's palette holds after the whole read: the map, then black.
      m_layout.Palette.assign(256, TRGB{});
      std::copy(m_reader->Colours().begin(), m_reader->Colours().end(), m_layout.Palette.begin());
    }
  }

  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    for (int32_t i = 0; i < count; ++i)
      if (!m_reader->ReadRow(rows + ptrdiff_t(i) * stride, nullptr)) return m_reader->Stopped();
    return true;
  }
  int32_t NaturalBand() const override { return m_reader->ChunkRows(); }
  int64_t HeldBytes() const override { return m_reader->HeldBytes(); }

 private:
  std::unique_ptr<TiffReader> m_reader;
};

}  // namespace

void ReadTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool headerOnly,
              const ProgressContext& ctx) {
  TiffReader reader(stream, &bitmap, params, headerOnly, ctx);
  reader.Run();
}

std::unique_ptr<TRowReader> OpenTiffRowReader(TIEStream& stream, TIOParams& params, const ProgressContext& ctx,
                                              std::string* why) {
  auto reader = std::make_unique<TiffReader>(stream, nullptr, params, false, ctx);
  if (!reader->OpenRows(why)) return nullptr;
  return std::make_unique<TiffRowReader>(std::move(reader));
}

}  // namespace quodra
