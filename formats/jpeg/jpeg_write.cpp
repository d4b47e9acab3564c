// JPEG writer: the params' JPEG fields become libjpeg settings, the marker list is written
// after the tables, and rows of any pixel format are handed over one at a time, composited
// over white when the picture has an alpha channel. The caller's bitmap is never changed.

#include <algorithm>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_internal.h"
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

class JpegWriter {
 public:
  JpegWriter(TIEStream& stream, const TIEBitmap& bitmap, const TIOParams& params,
             const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}
  ~JpegWriter() {
    if (m_created) jpeg_destroy_compress(&m_info);
  }

  void Run();

 private:
  void Fail(const std::string& reason) { m_ctx.Fail(reason); }
  void FailFromLibrary() {
    Fail(m_dst.failed ? WriteError() : "JPEG encoder: " + m_err.message);
  }
  static std::string WriteError() { return "cannot write the JPEG data (disk full?)"; }
  bool Configure();
  bool WriteMarkers();
  const uint8_t* PrepareRow(int y);

  TIEStream& m_stream;
  const TIEBitmap& m_bitmap;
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
};

bool JpegWriter::Configure() {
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
    m_info.image_width = JDIMENSION(m_bitmap.Width());
    m_info.image_height = JDIMENSION(m_bitmap.Height());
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

bool JpegWriter::WriteMarkers() {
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

const uint8_t* JpegWriter::PrepareRow(int y) {
  const TIEBitmap* alpha = m_bitmap.AlphaChannel();
  const TIEPixelFormat pf = m_bitmap.PixelFormat();
  // Rows that are already what the library expects go as they are.
  if (!alpha && ((pf == ie24RGB && !m_cmykInput) || (pf == ieCMYK && m_cmykInput)))
    return m_bitmap.ScanLine(y);
  const int w = m_bitmap.Width();
  IEDecodeRowRGB(m_bitmap, y, m_rgb.data());
  if (alpha) {
    const uint8_t* a = alpha->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      TRGB& c = m_rgb[x];
      c = TRGB{IEBlendOver(c.b, 255, a[x]), IEBlendOver(c.g, 255, a[x]), IEBlendOver(c.r, 255, a[x])};
    }
  }
  if (!m_cmykInput) return reinterpret_cast<const uint8_t*>(m_rgb.data());
  RgbToStoredCmyk(m_rgb.data(), w, m_cmyk.data());
  return m_cmyk.data();
}

void JpegWriter::Run() {
  const int w = m_bitmap.Width(), h = m_bitmap.Height();
  if (w <= 0 || h <= 0) {
    Fail("cannot write an empty picture (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    return;
  }
  jpeg::InstallErrorManager(*reinterpret_cast<j_common_ptr>(&m_info), m_err);
  if (!Configure()) return FailFromLibrary();
  if (!Guarded(m_err, [this] { jpeg_start_compress(&m_info, TRUE); })) return FailFromLibrary();
  if (!WriteMarkers()) return FailFromLibrary();
  m_rgb.resize(size_t(w));
  if (m_cmykInput) m_cmyk.resize(size_t(w) * 4);
  int lastPercent = -1;
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(PrepareRow(y));
    if (!Guarded(m_err, [&] { jpeg_write_scanlines(&m_info, &row, 1); })) return FailFromLibrary();
    if (m_dst.failed) return Fail(WriteError());
    const int percent = int(int64_t(y + 1) * 100 / h);
    if (percent != lastPercent) {
      lastPercent = percent;
      m_ctx.Percent(percent);
    }
    if (m_ctx.IsAborting()) return;
  }
  if (!Guarded(m_err, [this] { jpeg_finish_compress(&m_info); })) return FailFromLibrary();
  if (m_dst.failed) Fail(WriteError());
}

}  // namespace

void WriteJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  JpegWriter writer(stream, bitmap, params, ctx);
  writer.Run();
}

}  // namespace quodra
