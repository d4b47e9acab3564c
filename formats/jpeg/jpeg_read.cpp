// JPEG reader: libjpeg decodes (at 1/1 to 1/8 scale); this file finds the start of image,
// keeps the marker segments, reads density and metadata, chooses the buffer layout and
// turns every library error, truncation and limit into a failure with a reason. The row
// reader runs the same decoder at full scale, handing the rows out a band at a time.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_internal.h"
#include "formats/row_io_formats.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using jpeg::ErrorManager;
using jpeg::Guarded;
using jpeg::StopReason;

// The start of image may follow other data (a mail header, a container's prefix).
constexpr int kSoiSearch = 150;
// Progressive files can repeat scans without end; real encoders use a dozen or so.
constexpr int kMaxScans = 1000;

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Called by the library between units of work (each scan of a multi-scan file is read before
// the first row comes out): the place to stop runaway scan counts and to honour a cancel.
struct Monitor {
  jpeg_progress_mgr pub;
  const ProgressContext* ctx = nullptr;
};

void MonitorProgress(j_common_ptr info) {
  auto* monitor = reinterpret_cast<Monitor*>(info->progress);
  if (info->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
    jpeg::Stop(*info, StopReason::TooManyScans);
  if (monitor->ctx->IsAborting()) jpeg::Stop(*info, StopReason::Cancelled);
}

// The decode shared by the whole-picture read and the row reader: the header into the params,
// the limits, then rows into wherever the caller keeps them. Only the header stage touches
// the params: a row reader's caller may let them go once the reader is open.
class JpegDecoder {
 public:
  JpegDecoder(TIEStream& stream, const TJpegReadOptions& options, const ProgressContext& ctx,
              TIOParams& params)
      : m_stream(stream), m_opt(options), m_ctx(ctx), m_params(params) {}
  ~JpegDecoder() {
    if (m_created) jpeg_destroy_decompress(&m_info);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // The start of image and the header: density, markers, metadata, size, samples and the
  // layout rows come in. False after a failure.
  bool ReadHeader();
  // The size against the limits before anything is allocated by it, and data too short for
  // the picture. A whole picture is held to the memory limit; a row read holds only what
  // the library buffers for a multi-scan file.
  bool CheckLimits(bool wholePicture);
  // Reads a multi-scan file completely (into the library's coefficient buffer).
  bool Start();
  // The rows to deliver from the top (all of them unless set).
  void SetWanted(int rows) { m_wanted = rows; }
  // Decodes the next `count` rows into `rows`, one every `stride` bytes; once the wanted
  // rows are in, checks what follows them. False after a failure, or on a cancel.
  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int count);

  int Width() const { return int(m_info.output_width); }
  int Height() const { return int(m_info.output_height); }
  int Scale() const { return int(m_info.scale_denom); }
  TIEPixelFormat Format() const { return m_format; }
  int RowsRead() const { return m_rows; }
  int64_t HeldBytes() const;

 private:
  void Fail(const std::string& reason) { m_ctx.Fail(reason); }
  // The reason of a library stop while reading `what`.
  void FailFromLibrary(const char* what);
  bool FindStartOfImage();
  bool CreateAndReadHeader();
  void ReadDensity();
  void KeepMarkers();
  void ReadMetadata();
  void SetDpi(int32_t x, int32_t y);
  bool ChooseLayout();
  int64_t CoefficientBytes() const;
  bool FinishRows();
  void ConvertCmykRow(const uint8_t* cmyk, uint8_t* bgr) const;

  TIEStream& m_stream;
  const TJpegReadOptions& m_opt;
  const ProgressContext& m_ctx;
  TIOParams& m_params;

  jpeg_decompress_struct m_info{};
  ErrorManager m_err;
  jpeg::SourceManager m_src;
  Monitor m_monitor;
  bool m_created = false;
  bool m_hasExifResolution = false;  // the EXIF block gave a resolution

  TIEPixelFormat m_format = ie24RGB;
  bool m_cmykRows = false;  // rows come as CMYK and are turned into RGB here
  std::vector<uint8_t> m_cmyk;
  // Taken while the library answers (between the header and the end of the decode).
  int64_t m_coefficientBytes = 0;
  int m_wanted = -1;
  int m_rows = 0;  // rows decoded
  bool m_finished = false;  // what follows the wanted rows is checked
  int m_lastPercent = -1;
};

void JpegDecoder::FailFromLibrary(const char* what) {
  switch (m_err.reason) {
    case StopReason::Cancelled:
      Fail("cancelled");
      return;
    case StopReason::TooManyScans:
      Fail("invalid JPEG data: more than " + std::to_string(kMaxScans) + " scans");
      return;
    case StopReason::DataSegmentEnded: {
      const int64_t h = m_info.output_height;
      const int64_t from = std::clamp<int64_t>(m_err.hitMarkerRow, 0, h > 0 ? h - 1 : 0);
      if (m_src.eof)
        Fail("truncated JPEG data: the file ends before the picture does (rows " +
             std::to_string(from) + " to " + std::to_string(h - 1) + " missing)");
      else
        Fail("corrupt JPEG data: the compressed data of rows " + std::to_string(from) + " to " +
             std::to_string(h - 1) + " is cut short");
      return;
    }
    case StopReason::LibraryError:
    case StopReason::None:
      if (m_src.eof)
        Fail(std::string("truncated JPEG data: the file ends inside ") + what);
      else
        Fail("invalid JPEG data: " + m_err.message);
      return;
  }
}

bool JpegDecoder::FindStartOfImage() {
  const int64_t start = m_stream.Position();
  uint8_t head[kSoiSearch + 2];
  const size_t got = m_stream.Read(head, sizeof head);
  for (size_t i = 0; i + 2 < got && i < size_t(kSoiSearch); ++i) {
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)
      return m_stream.Seek(start + int64_t(i));
  }
  Fail("not a JPEG file: no start-of-image marker in the first " + std::to_string(kSoiSearch) +
       " bytes");
  return false;
}

bool JpegDecoder::CreateAndReadHeader() {
  jpeg::InstallErrorManager(*reinterpret_cast<j_common_ptr>(&m_info), m_err);
  if (!Guarded(m_err, [this] { jpeg_create_decompress(&m_info); })) {
    FailFromLibrary("its header");
    return false;
  }
  m_created = true;
  // libjpeg allocates whole-picture buffers for multi-scan files; keep it inside the limit
  // pictures are held to (beyond it the library fails: there is no backing store).
  m_info.mem->max_memory_to_use = long(std::min<int64_t>(IEGlobalSettings().MaxPixelBytes * 2,
                                                         int64_t(1) << 40));
  m_monitor.pub.progress_monitor = MonitorProgress;
  m_monitor.ctx = &m_ctx;
  m_info.progress = &m_monitor.pub;
  jpeg::InstallSource(m_info, m_src, m_stream);
  const bool ok = Guarded(m_err, [this] {
    jpeg_save_markers(&m_info, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(&m_info, JPEG_APP0 + i, 0xFFFF);
    jpeg_read_header(&m_info, TRUE);
  });
  if (!ok) FailFromLibrary("its header");
  return ok;
}
void JpegDecoder::ReadDensity() {
  // Without a JFIF header the library reports unit 0 and density 1 x 1, which the EXIF
  // resolution may replace (ReadMetadata).
  const int unit = m_info.density_unit;
  if (unit == 0 || unit == 1) {
    m_params.SetDpiX(m_info.X_density);
    m_params.SetDpiY(m_info.Y_density);
  } else if (unit == 2) {  // dots per centimetre
    m_params.SetDpiX(int32_t(IETrunc(m_info.X_density * 2.54)));
    m_params.SetDpiY(int32_t(IETrunc(m_info.Y_density * 2.54)));
  }
}

void JpegDecoder::KeepMarkers() {
  m_params.JPEG_Markers.clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = m_info.marker_list; m; m = m->next) {
    // The JFIF header is written anew by the JPEG writer; a second APP0 (JFXX) is kept.
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    m_params.JPEG_Markers.push_back(
        TIEMarker{uint8_t(m->marker), std::vector<uint8_t>(m->data, m->data + m->data_length)});
  }
}

void JpegDecoder::ReadMetadata() {
  const auto& markers = m_params.JPEG_Markers;
  bool haveIptc = false, haveExif = false, haveXmp = false;
  for (const TIEMarker& m : markers) {
    if (m.Code == 0xED && !haveIptc) {
      m_params.IPTC_Data = jpeg::ExtractIptc(m.Data);
      haveIptc = !m_params.IPTC_Data.empty();
    } else if (jpeg::IsExifSegment(m) && !haveExif) {
      haveExif = true;
      if (m.Data.size() < sizeof kExifSignature ||
          std::memcmp(m.Data.data(), kExifSignature, sizeof kExifSignature) != 0)
        continue;
      const uint8_t* block = m.Data.data() + sizeof kExifSignature;
      const size_t size = m.Data.size() - sizeof kExifSignature;
      // A broken EXIF block is left out; the picture is still read.
      if (!ParseExifBlock(block, size, m_params)) continue;
      m_params.EXIF_Data.assign(block, block + size);
    } else if (jpeg::IsXmpSegment(m) && !haveXmp) {
      haveXmp = true;
      const size_t skip = sizeof jpeg::kXmpSignature;
      m_params.XMP_Data.assign(m.Data.begin() + skip, m.Data.end());
    }
  }
  if (!m_params.EXIF_HasEXIFData) return;
  m_hasExifResolution = std::any_of(
      m_params.EXIF_Tags.begin(), m_params.EXIF_Tags.end(), [](const TIEExifEntry& e) {
        return e.Directory == exifIFD0 && e.Tag == exif_tag::kXResolution;
      });
  // A camera file without JFIF density (1 x 1) takes the EXIF resolution.
  if (m_hasExifResolution && m_params.DpiX() == 1 && m_params.DpiY() == 1) {
    const double k = m_params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
    const auto toDpi = [k](double v) {
      const double d = v * k;
      return std::isfinite(d) && d >= 0 && d < 2147483647.0 ? int32_t(IETrunc(d)) : 0;
    };
    SetDpi(toDpi(m_params.EXIF_XResolution), toDpi(m_params.EXIF_YResolution));
  }
}

void JpegDecoder::SetDpi(int32_t x, int32_t y) {
  // The DPI setters mirror into the EXIF resolution; the block's own values stay.
  const double exifX = m_params.EXIF_XResolution, exifY = m_params.EXIF_YResolution;
  m_params.SetDpiX(x);
  m_params.SetDpiY(y);
  if (m_hasExifResolution) {
    m_params.EXIF_XResolution = exifX;
    m_params.EXIF_YResolution = exifY;
  }
}

bool JpegDecoder::ChooseLayout() {
  m_params.BitsPerSample = 8;
  m_params.ColorMap.clear();
  m_params.ColorMapCount = 0;
  m_params.JPEG_Progressive = m_info.progressive_mode != 0;
  m_params.OriginalWidth = int32_t(m_info.image_width);
  m_params.OriginalHeight = int32_t(m_info.image_height);
  const bool native = m_opt.NativePixelFormat;
  switch (m_info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      m_params.JPEG_ColorSpace = 1;
      m_params.SamplesPerPixel = 1;
      m_format = native ? ie8g : ie24RGB;
      m_info.out_color_space = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_RGB:
    case JCS_YCbCr:
      m_params.JPEG_ColorSpace = m_info.jpeg_color_space == JCS_RGB ? 0 : 2;
      m_params.SamplesPerPixel = 3;
      m_format = ie24RGB;
      // The library writes blue, green, red straight into the bitmap's rows.
      m_info.out_color_space =
          m_opt.KeepYCbCr && m_info.jpeg_color_space == JCS_YCbCr ? JCS_YCbCr : JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      m_params.JPEG_ColorSpace = m_info.jpeg_color_space == JCS_CMYK ? 3 : 4;
      m_params.SamplesPerPixel = 4;
      m_format = native && m_info.jpeg_color_space == JCS_CMYK ? ieCMYK : ie24RGB;
      m_cmykRows = m_format == ie24RGB;
      m_info.out_color_space = JCS_CMYK;
      break;
    default:
      Fail("unsupported JPEG colour layout: " + std::to_string(m_info.num_components) +
           " components");
      return false;
  }
  switch (m_params.JPEG_DCTMethod) {
    case 1: m_info.dct_method = JDCT_IFAST; break;
    case 2: m_info.dct_method = JDCT_FLOAT; break;
    default: m_info.dct_method = JDCT_ISLOW; break;
  }
  const int scale = SelectJpegScale(m_params.JPEG_Scale, m_params.OriginalWidth,
                                    m_params.OriginalHeight, m_params.Width, m_params.Height);
  m_info.scale_num = 1;
  m_info.scale_denom = unsigned(scale);
  m_params.JPEG_ScaleUsed = scale;
  return true;
}

bool JpegDecoder::CheckLimits(bool wholePicture) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t fw = m_info.image_width, fh = m_info.image_height;
  if (fw > g.MaxImageWidth || fh > g.MaxImageHeight) {
    Fail("picture too large: " + Size(fw, fh) + " pixels exceeds the limit of " +
         Size(g.MaxImageWidth, g.MaxImageHeight));
    return false;
  }
  if (!Guarded(m_err, [this] { jpeg_calc_output_dimensions(&m_info); })) {
    FailFromLibrary("its header");
    return false;
  }
  const int64_t w = m_info.output_width, h = m_info.output_height;
  // A whole picture is held to the memory limit. A row read holds only the coefficient
  // buffer of a multi-scan file, which the library would find too large only after reading
  // scans, and with no word of the size.
  m_coefficientBytes = CoefficientBytes();
  int64_t limit = wholePicture ? g.MaxPixelBytes : int64_t(m_info.mem->max_memory_to_use);
  if (wholePicture && m_opt.MaxPixels > 0) limit = std::min(limit, m_opt.MaxPixels * 4);
  const int64_t bytes = wholePicture ? TIEBitmap::StorageBytes(w, h, m_format) : m_coefficientBytes;
  if ((wholePicture && bytes == 0) || bytes > limit) {
    Fail("picture too large: " + Size(w, h) + " pixels need more memory than the limit of " +
         std::to_string(limit) + " bytes");
    return false;
  }
  // Huffman-coded sequential data needs at least one bit per 8 x 8 block, so data shorter
  // than that is a truncated file: fail before allocating the picture.
  if (!m_info.progressive_mode && !m_info.arith_code && m_stream.Size() > 0) {
    int64_t blocks = 0;
    for (int c = 0; c < m_info.num_components; ++c) {
      const jpeg_component_info& ci = m_info.comp_info[c];
      blocks += int64_t(ci.width_in_blocks) * ci.height_in_blocks;
    }
    const int64_t available = m_stream.Remaining() + int64_t(m_src.pub.bytes_in_buffer);
    if (available * 8 < blocks) {
      Fail(available <= 2 ? "truncated JPEG data: the file ends before its picture data"
                          : "truncated JPEG data: " + std::to_string(available) +
                                " bytes of picture data cannot hold a " + Size(fw, fh) + " picture");
      return false;
    }
  }
  return true;
}

// The library's whole-picture coefficient buffer, which only multi-scan files need: every
// component's blocks, rounded up to whole sampling units as the library allocates them.
int64_t JpegDecoder::CoefficientBytes() const {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&m_info))) return 0;
  int64_t bytes = 0;
  for (int c = 0; c < m_info.num_components; ++c) {
    const jpeg_component_info& ci = m_info.comp_info[c];
    const int64_t h = std::max(ci.h_samp_factor, 1), v = std::max(ci.v_samp_factor, 1);
    bytes += (int64_t(ci.width_in_blocks) + h - 1) / h * h * ((int64_t(ci.height_in_blocks) + v - 1) / v * v) *
             int64_t(sizeof(JBLOCK));
  }
  return bytes;
}

int64_t JpegDecoder::HeldBytes() const {
  // The input buffer, a few bands of rows for upsampling and colour conversion, the CMYK
  // row, and the coefficient buffer of a multi-scan file.
  const int64_t band = int64_t(m_info.output_width) * std::max(m_info.num_components, 1) *
                       std::max(m_info.max_v_samp_factor, 1) * DCTSIZE;
  return int64_t(m_src.buffer.size()) + 3 * band + int64_t(m_cmyk.size()) + m_coefficientBytes;
}

bool JpegDecoder::Start() {
  if (!Guarded(m_err, [this] { jpeg_start_decompress(&m_info); })) {
    FailFromLibrary("its picture data");
    return false;
  }
  // A multi-scan file is read completely before the first row comes out: if its data ended,
  // scans are missing and the picture is incomplete.
  if (m_src.eof && jpeg_has_multiple_scans(&m_info)) {
    Fail("truncated JPEG data: the file ends before its last scan");
    return false;
  }
  if (m_wanted < 0) m_wanted = Height();
  m_cmyk.resize(m_cmykRows ? size_t(Width()) * 4 : 0);
  return true;
}

bool JpegDecoder::ReadRows(uint8_t* rows, ptrdiff_t stride, int count) {
  const int h = Height();
  const int first = m_rows;
  const int end = std::min(first + std::max(count, 0), m_wanted);
  while (m_rows < end && !m_ctx.IsAborting()) {
    uint8_t* row = rows + ptrdiff_t(m_rows - first) * stride;
    JSAMPROW target = m_cmykRows ? m_cmyk.data() : row;
    JDIMENSION got = 0;
    if (!Guarded(m_err, [&] { got = jpeg_read_scanlines(&m_info, &target, 1); })) {
      FailFromLibrary("its picture data");
      return false;
    }
    if (got != 1) break;
    if (m_cmykRows) ConvertCmykRow(m_cmyk.data(), row);
    ++m_rows;
    const int percent = int(int64_t(m_rows) * 100 / h);
    if (percent != m_lastPercent) {
      m_lastPercent = percent;
      m_ctx.Percent(percent);
    }
  }
  if (m_ctx.IsAborting()) return false;
  if (m_rows < end) {
    Fail("truncated JPEG data: rows " + std::to_string(m_rows) + " to " +
         std::to_string(m_wanted - 1) + " missing");
    return false;
  }
  if (m_rows < m_wanted || m_finished) return true;
  m_finished = true;
  return FinishRows();
}

bool JpegDecoder::FinishRows() {
  const int h = Height();
  // The arithmetic decoder pads missing data without a warning. Its look-ahead can reach the
  // end of a file that only lacks the end-of-image marker while the last band of rows is
  // decoded; running out of data any earlier means rows are missing.
  const int64_t band = int64_t(m_info.max_v_samp_factor) * m_info.min_DCT_scaled_size;
  if (m_info.arith_code && m_src.eofRow >= 0 && m_src.eofRow + band < h) {
    Fail("truncated JPEG data: the file ends before the picture does (rows " +
         std::to_string(m_src.eofRow) + " to " + std::to_string(h - 1) + " missing)");
    return false;
  }
  // All rows are in: what follows them (the end-of-image marker, trailing bytes) does not
  // change the picture, so a library complaint about it is not a failure.
  if (m_rows == h) Guarded(m_err, [this] { jpeg_finish_decompress(&m_info); });
  return true;
}

void JpegDecoder::ConvertCmykRow(const uint8_t* cmyk, uint8_t* bgr) const {
  // Adobe files store inverted samples (255 = no ink), the form ieCMYK keeps; the invert
  // flag is for files that store ink amounts.
  const int w = int(m_info.output_width);
  const uint8_t flip = m_opt.InvertCMYK ? 0xFF : 0;
  for (int x = 0; x < w; ++x, cmyk += 4, bgr += 3) {
    const int c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
    bgr[0] = uint8_t(y * k / 255);
    bgr[1] = uint8_t(m * k / 255);
    bgr[2] = uint8_t(c * k / 255);
  }
}

bool JpegDecoder::ReadHeader() {
  if (!FindStartOfImage() || !CreateAndReadHeader()) return false;
  ReadDensity();
  KeepMarkers();
  if (m_opt.ReadICC) m_params.ICC_Profile = jpeg::JoinIccSegments(m_params.JPEG_Markers);
  if (m_opt.ReadMetadata) ReadMetadata();
  // A density of 0 is no resolution at all: take the default.
  const int32_t dflt = IEGlobalSettings().DefaultDPI;
  if (m_params.DpiX() == 0 || m_params.DpiY() == 0)
    SetDpi(m_params.DpiX() ? m_params.DpiX() : dflt, m_params.DpiY() ? m_params.DpiY() : dflt);
  return ChooseLayout();
}

// Rows of a JPEG handed out a band at a time; the params are filled when it opens.
class JpegRowReader final : public TRowReader {
 public:
  JpegRowReader(TIEStream& stream, TIOParams& params, const ProgressContext& ctx)
      : m_options(OptionsFor(params)), m_ctx(ctx), m_decoder(stream, m_options, m_ctx, params) {}

  // False when the file has no row form (`why` says why) or after a failure.
  bool Open(TIOParams& params, std::string* why) {
    if (!m_decoder.ReadHeader()) return false;
    // A reduced decode is a preview's: the row form gives the full picture only.
    if (m_decoder.Scale() != 1) {
      if (why) *why = "scaled JPEG decoding";
      return false;
    }
    if (!m_decoder.CheckLimits(false)) return false;
    params.Width = m_decoder.Width();
    params.Height = m_decoder.Height();
    m_layout.Width = m_decoder.Width();
    m_layout.Height = m_decoder.Height();
    m_layout.PixelFormat = m_decoder.Format();
    return true;
  }

  bool ReadRows(uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    if (count < 0 || count > m_layout.Height - m_decoder.RowsRead()) {
      m_ctx.Fail("JPEG rows asked for beyond the end of the picture");
      return false;
    }
    if (!m_started) {
      m_started = true;
      if (!m_decoder.Start()) return false;
    }
    if (m_decoder.ReadRows(rows, stride, count)) return true;
    m_ctx.Fail("cancelled");  // keeps the decoder's reason when it gave one
    return false;
  }

  int64_t HeldBytes() const override { return m_decoder.HeldBytes(); }

 private:
  static TJpegReadOptions OptionsFor(const TIOParams& params) {
    TJpegReadOptions options;
    options.NativePixelFormat = params.IsNativePixelFormat;
    return options;
  }

  TJpegReadOptions m_options;
  ProgressContext m_ctx;
  JpegDecoder m_decoder;
  bool m_started = false;
};

}  // namespace

int SelectJpegScale(int jpegScale, int fileWidth, int fileHeight, int targetWidth,
                    int targetHeight) {
  switch (jpegScale) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 0:
      if (targetWidth > 0 && targetHeight > 0) {
        for (int n = 3; n >= 1; --n)
          if ((fileWidth >> n) >= targetWidth && (fileHeight >> n) >= targetHeight) return 1 << n;
      }
      return 1;
    default: return 1;
  }
}

int ReadJpeg(TIEStream& stream, TIEBitmap& bitmap, const TJpegReadOptions& options,
             const ProgressContext& ctx, TIOParams& params) {
  JpegDecoder decoder(stream, options, ctx, params);
  if (!decoder.ReadHeader()) return 0;
  if (options.HeaderOnly) {
    params.Width = params.OriginalWidth;
    params.Height = params.OriginalHeight;
    return 0;
  }
  if (!decoder.CheckLimits(true) || !decoder.Start()) return 0;
  const int w = decoder.Width(), h = decoder.Height();
  params.Width = w;
  params.Height = h;
  if (!bitmap.Allocate(w, h, decoder.Format())) {
    ctx.Fail("not enough memory for a " + Size(w, h) + " picture");
    return 0;
  }
  const int wanted = options.Rows < 0 ? h : std::min(options.Rows, h);
  decoder.SetWanted(wanted);
  decoder.ReadRows(bitmap.ScanLine(0), bitmap.RowStride(), wanted);
  return decoder.RowsRead();
}

std::unique_ptr<TRowReader> OpenJpegRowReader(TIEStream& stream, TIOParams& params,
                                              const ProgressContext& ctx, std::string* why) {
  auto reader = std::make_unique<JpegRowReader>(stream, params, ctx);
  if (!reader->Open(params, why)) return nullptr;
  return reader;
}

}  // namespace quodra
