// JPEG writer: the params' JPEG fields become libjpeg settings, the marker list is written
// after the tables, and rows of any pixel format are handed over one at a time, composited
// over white when the picture has an alpha channel. The caller's bitmap is never changed.
// The row writer hands its rows to the same encoder through a one-row picture.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

void RgbToStoredCmyk(const TRGB* rgb, int n, uint8_t* out) {
  for (int x = 0; x < n; ++x, out += 4) IERGBToCMYK(rgb[x], out);
}

// The encode shared by the whole-picture writer and the row writer: settings, tables and
// markers, then rows handed over one at a time, then the end of the file.
class JpegEncoder {
 public:
  JpegEncoder(TIEStream& stream, const TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_params(params), m_ctx(ctx) {}
  ~JpegEncoder() {
    if (m_created) jpeg_destroy_compress(&m_info);
  }
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Starts a `width` x `height` picture: the library's settings, the header and the
  // markers. False after a failure.
  bool Begin(int width, int height);
  // Hands over row `y` of `src` (any pixel format), composited over white by `alpha` (a row
  // of the alpha channel) when given. False after a failure, or on a cancel.
  bool WriteRow(const TIEBitmap& src, int y, const uint8_t* alpha);
  // After the last row: the end of the file.
  bool Finish();
  int RowsWritten() const { return m_rows; }
  int64_t HeldBytes() const;

 private:
  void Fail(const std::string& reason) { m_ctx.Fail(reason); }
  bool FailFromLibrary() {
    Fail(m_dst.failed ? WriteError() : "JPEG encoder: " + m_err.message);
    return false;
  }
  static std::string WriteError() { return "cannot write the JPEG data (disk full?)"; }
  bool Configure(int width, int height);
  bool WriteMarkers();
  const uint8_t* PrepareRow(const TIEBitmap& src, int y, const uint8_t* alpha);

  TIEStream& m_stream;
  const TIOParams& m_params;
  const ProgressContext& m_ctx;

  jpeg_compress_struct m_info{};
  ErrorManager m_err;
  jpeg::DestinationManager m_dst;
  bool m_created = false;

  int m_colorSpace = 2;
  bool m_cmykInput = false;
  std::vector<TRGB> m_rgb;       // a row as colour, composited over white
  std::vector<uint8_t> m_cmyk;   // ... and as CMYK
  int m_rows = 0;
  int m_lastPercent = -1;
};

bool JpegEncoder::Configure(int width, int height) {
  m_colorSpace = m_params.JPEG_ColorSpace <= 4 ? m_params.JPEG_ColorSpace : 2;
  m_cmykInput = m_colorSpace >= 3;
  const int defaultDpi = IEGlobalSettings().DefaultDPI;
  const auto density = [defaultDpi](int dpi) {
    return UINT16(std::clamp(dpi == 0 ? defaultDpi : dpi, 1, 65535));
  };
  const int quality = std::clamp<int>(m_params.JPEG_Quality, 1, 100);
  const J_COLOR_SPACE target[] = {JCS_RGB, JCS_GRAYSCALE, JCS_YCbCr, JCS_CMYK, JCS_YCCK};
  return Guarded(m_err, [&] {
    jpeg_create_compress(&m_info);
    m_created = true;
    jpeg::InstallDestination(m_info, m_dst, m_stream);
    m_info.image_width = JDIMENSION(width);
    m_info.image_height = JDIMENSION(height);
    // Colour rows are handed over in the bitmap's own blue, green, red order.
    m_info.input_components = m_cmykInput ? 4 : 3;
    m_info.in_color_space = m_cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&m_info);
    // RGB and YCCK get the Adobe marker from the library and no JFIF header.
    jpeg_set_colorspace(&m_info, target[m_colorSpace]);
    m_info.density_unit = 1;
    m_info.X_density = density(m_params.DpiX());
    m_info.Y_density = density(m_params.DpiY());
    switch (m_params.JPEG_DCTMethod) {
      case 1: m_info.dct_method = JDCT_IFAST; break;
      case 2: m_info.dct_method = JDCT_FLOAT; break;
      default: m_info.dct_method = JDCT_ISLOW; break;
    }
    m_info.optimize_coding = m_params.JPEG_OptimalHuffman ? TRUE : FALSE;
    m_info.smoothing_factor = std::clamp<int>(m_params.JPEG_Smooth, 0, 100);
    jpeg_set_quality(&m_info, quality, TRUE);
    if (m_colorSpace == 2) {
      static const int kLuma[3][2] = {{2, 1}, {2, 2}, {1, 1}};
      const int s = m_params.JPEG_ChromaSampling <= 2 ? m_params.JPEG_ChromaSampling : 1;
      m_info.comp_info[0].h_samp_factor = kLuma[s][0];
      m_info.comp_info[0].v_samp_factor = kLuma[s][1];
      for (int c = 1; c < 3; ++c) m_info.comp_info[c].h_samp_factor = m_info.comp_info[c].v_samp_factor = 1;
    }
    if (m_colorSpace == 3) m_info.write_JFIF_header = TRUE;
    if (m_params.JPEG_Progressive) jpeg_simple_progression(&m_info);
  });
}

bool JpegEncoder::WriteMarkers() {
  const std::vector<TIEMarker> markers = jpeg::PrepareMarkers(m_params);
  for (const TIEMarker& m : markers) {
    if (m.Code == 0xEE) continue;  // Adobe: the library writes its own when needed
    const bool ok = Guarded(m_err, [&] {
      jpeg_write_marker(&m_info, m.Code, m.Data.data(), unsigned(m.Data.size()));
    });
    if (!ok) return false;
  }
  return true;
}

const uint8_t* JpegEncoder::PrepareRow(const TIEBitmap& src, int y, const uint8_t* alpha) {
  const TIEPixelFormat pf = src.PixelFormat();
  // Rows that are already what the library expects go as they are.
  if (!alpha && ((pf == ie24RGB && !m_cmykInput) || (pf == ieCMYK && m_cmykInput)))
    return src.ScanLine(y);
  const int w = src.Width();
  IEDecodeRowRGB(src, y, m_rgb.data());
  if (alpha) {
    for (int x = 0; x < w; ++x) {
      TRGB& c = m_rgb[x];
      c = TRGB{IEBlendOver(c.b, 255, alpha[x]), IEBlendOver(c.g, 255, alpha[x]),
               IEBlendOver(c.r, 255, alpha[x])};
    }
  }
  if (!m_cmykInput) return reinterpret_cast<const uint8_t*>(m_rgb.data());
  RgbToStoredCmyk(m_rgb.data(), w, m_cmyk.data());
  return m_cmyk.data();
}

bool JpegEncoder::Begin(int width, int height) {
  if (width <= 0 || height <= 0) {
    Fail("cannot write an empty picture (" + std::to_string(width) + " x " + std::to_string(height) +
         ")");
    return false;
  }
  jpeg::InstallErrorManager(*reinterpret_cast<j_common_ptr>(&m_info), m_err);
  if (!Configure(width, height)) return FailFromLibrary();
  if (!Guarded(m_err, [this] { jpeg_start_compress(&m_info, TRUE); })) return FailFromLibrary();
  if (!WriteMarkers()) return FailFromLibrary();
  m_rgb.resize(size_t(width));
  if (m_cmykInput) m_cmyk.resize(size_t(width) * 4);
  return true;
}

bool JpegEncoder::WriteRow(const TIEBitmap& src, int y, const uint8_t* alpha) {
  JSAMPROW row = const_cast<JSAMPROW>(PrepareRow(src, y, alpha));
  if (!Guarded(m_err, [&] { jpeg_write_scanlines(&m_info, &row, 1); })) return FailFromLibrary();
  if (m_dst.failed) {
    Fail(WriteError());
    return false;
  }
  ++m_rows;
  const int percent = int(int64_t(m_rows) * 100 / int(m_info.image_height));
  if (percent != m_lastPercent) {
    m_lastPercent = percent;
    m_ctx.Percent(percent);
  }
  return !m_ctx.IsAborting();
}

bool JpegEncoder::Finish() {
  if (!Guarded(m_err, [this] { jpeg_finish_compress(&m_info); })) return FailFromLibrary();
  if (m_dst.failed) {
    Fail(WriteError());
    return false;
  }
  return true;
}

int64_t JpegEncoder::HeldBytes() const {
  // Progressive and optimised coding keep every coefficient until the end; otherwise a
  // band of rows per component, besides the output buffer and the prepared row.
  const bool wholeBuffer = m_info.num_scans > 1 || m_info.optimize_coding;
  int64_t bytes = int64_t(m_dst.buffer.size()) + int64_t(m_rgb.size()) * 3 + int64_t(m_cmyk.size());
  for (int c = 0; c < m_info.num_components; ++c) {
    const jpeg_component_info& ci = m_info.comp_info[c];
    const int64_t h = std::max(ci.h_samp_factor, 1), v = std::max(ci.v_samp_factor, 1);
    const int64_t across = (int64_t(ci.width_in_blocks) + h - 1) / h * h;
    const int64_t down = wholeBuffer ? (int64_t(ci.height_in_blocks) + v - 1) / v * v : v;
    bytes += across * down * int64_t(sizeof(JBLOCK)) + across * DCTSIZE * v * DCTSIZE;
  }
  return bytes;
}

// Rows handed in a band at a time: each goes through a one-row picture of the layout's
// format, so that it is prepared exactly as the whole writer prepares the bitmap's rows.
class JpegRowWriter final : public TRowWriter {
 public:
  JpegRowWriter(TIEStream& stream, const TIOParams& params, const ProgressContext& ctx)
      : m_params(params), m_ctx(ctx), m_encoder(stream, m_params, m_ctx) {}

  bool Begin(const TRowLayout& layout) {
    m_height = layout.Height;
    if (layout.Width > 0 && layout.Height > 0) {
      if (!AllocateRows(m_row, layout, 1)) {
        m_ctx.Fail("not enough memory for a row of " + std::to_string(layout.Width) + " pixels");
        return false;
      }
    }
    m_rowBytes = layout.RowBytes();
    return m_encoder.Begin(layout.Width, layout.Height);
  }

  bool WriteRows(const uint8_t* rows, ptrdiff_t stride, int32_t count) override {
    if (count < 0 || count > m_height - m_encoder.RowsWritten()) {
      m_ctx.Fail("JPEG rows given beyond the end of the picture");
      return false;
    }
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(m_row.ScanLine(0), rows + ptrdiff_t(i) * stride, m_rowBytes);
      if (!m_encoder.WriteRow(m_row, 0, nullptr)) {
        m_ctx.Fail("cancelled");  // keeps the encoder's reason when it gave one
        return false;
      }
    }
    return true;
  }

  bool Finish() override {
    if (m_encoder.RowsWritten() != m_height) {
      m_ctx.Fail("JPEG rows missing: " + std::to_string(m_encoder.RowsWritten()) + " of " +
                 std::to_string(m_height) + " written");
      return false;
    }
    return m_encoder.Finish();
  }

  int64_t HeldBytes() const override { return m_encoder.HeldBytes() + m_row.RowLen(); }

 private:
  TIOParams m_params;
  ProgressContext m_ctx;
  JpegEncoder m_encoder;
  TIEBitmap m_row;
  size_t m_rowBytes = 0;
  int m_height = 0;
};

}  // namespace

void WriteJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  JpegEncoder encoder(stream, params, ctx);
  if (!encoder.Begin(bitmap.Width(), bitmap.Height())) return;
  const TIEBitmap* alpha = bitmap.AlphaChannel();
  for (int y = 0; y < bitmap.Height(); ++y)
    if (!encoder.WriteRow(bitmap, y, alpha ? alpha->ScanLine(y) : nullptr)) return;
  encoder.Finish();
}

bool JpegRowWriterAccepts(const TRowLayout& layout, const TIOParams&, std::string* why) {
  // Every row is prepared on its own; progressive and optimised coding are buffered by the
  // library, which the writer's held bytes count.
  if (layout.PixelFormat == ieNull || layout.Width <= 0 || layout.Height <= 0) {
    if (why) *why = "empty picture";
    return false;
  }
  return true;
}

std::unique_ptr<TRowWriter> BeginJpegRowWriter(TIEStream& stream, const TRowLayout& layout,
                                               TIOParams& params, const ProgressContext& ctx) {
  auto writer = std::make_unique<JpegRowWriter>(stream, params, ctx);
  if (!writer->Begin(layout)) return nullptr;
  return writer;
}

}  // namespace quodra
