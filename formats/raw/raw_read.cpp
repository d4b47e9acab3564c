// Camera raw reader through LibRaw (the thread-safe build; one LibRaw object per read).
// LibRaw reads from our stream through StreamInput, so files are never loaded whole. The
// file is identified first: that gives the metadata, the picture's final size (after the
// orientation flip and any pixel-aspect stretch) and the limits check, all before a byte
// of raw data is decoded. LibRaw changes its state while working the size out, so the
// decoding itself starts from a fresh identification.

#include "formats/raw/raw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "formats/jpeg/jpeg.h"
#include "formats/raw/raw_stream.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using raw::StreamInput;

constexpr int64_t kMegabyte = int64_t(1) << 20;
// An embedded preview stands in for the picture only when its shape is the picture's
// (some cameras keep letterboxed or cropped previews).
constexpr double kPreviewAspectTolerance = 0.02;
// Progress: identification up to kIdentified percent, then LibRaw's stages share the rest.
constexpr int kIdentified = 5;
constexpr int kLastStageBit = 19;  // LIBRAW_PROGRESS_STRETCH
// Below this no file is a camera raw file cut short: it is something else.
constexpr int64_t kSmallestRawFile = 64;

std::string Size(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// A LibRaw text field: bounded, trailing blanks dropped (some cameras pad with them).
template <size_t N>
std::string Text(const char (&field)[N]) {
  size_t n = strnlen(field, N);
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\t')) --n;
  return std::string(field, n);
}

// What LibRaw reports through its callbacks while it works.
struct Session {
  const ProgressContext* ctx = nullptr;
  int lastPercent = -1;
  bool dataError = false;
  int64_t dataErrorAt = 0;  // byte position, or -1: the data ended
  bool memoryError = false;

  void Report(int percent) {
    if (percent <= lastPercent) return;
    lastPercent = percent;
    ctx->Percent(percent);
  }
};

int OnProgress(void* data, LibRaw_progress stage, int iteration, int expected) {
  auto* s = static_cast<Session*>(data);
  const unsigned bits = unsigned(stage);
  if (bits != 0 && !(bits & LIBRAW_PROGRESS_THUMB_LOAD)) {
    int bit = 0;
    while (bit < kLastStageBit && !(bits >> bit & 1)) ++bit;
    const double slice = double(100 - kIdentified) / (kLastStageBit + 1);
    const double within = expected > 0 ? std::clamp(double(iteration) / expected, 0.0, 1.0) : 0.0;
    s->Report(std::min(99, int(kIdentified + slice * (bit + within))));
  }
  return s->ctx->IsAborting() ? 1 : 0;
}

void OnDataError(void* data, const char*, const int offset) {
  auto* s = static_cast<Session*>(data);
  if (s->dataError) return;
  s->dataError = true;
  s->dataErrorAt = offset < 0 ? -1 : offset;
}

void OnMemoryError(void* data, const char*, const char*) {
  static_cast<Session*>(data)->memoryError = true;
}

struct ImageDeleter {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ImagePtr = std::unique_ptr<libraw_processed_image_t, ImageDeleter>;

// Copies `source` turned by LibRaw's flip code into `target`: bit 4 swaps rows and columns,
// then bit 2 reverses the rows and bit 1 the columns of the source, the way LibRaw turns
// its own output.
bool CopyFlipped(const TIEBitmap& source, TIEBitmap& target, int flip) {
  const int sw = source.Width(), sh = source.Height();
  const bool swap = flip & 4;
  const int tw = swap ? sh : sw, th = swap ? sw : sh;
  if (!target.Allocate(tw, th, ie24RGB)) return false;
  for (int r = 0; r < th; ++r) {
    auto* out = reinterpret_cast<TRGB*>(target.ScanLine(r));
    for (int c = 0; c < tw; ++c) {
      int sr = swap ? c : r, sc = swap ? r : c;
      if (flip & 2) sr = sh - 1 - sr;
      if (flip & 1) sc = sw - 1 - sc;
      out[c] = reinterpret_cast<const TRGB*>(source.ScanLine(sr))[sc];
    }
  }
  return true;
}

enum class Phase { Open, Unpack, Process, Output };

class RawReader {
 public:
  RawReader(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_input(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {
    m_session.ctx = &ctx;
  }

  void Run(bool headerOnly);

 private:
  void Fail(const std::string& reason) { m_ctx.Fail(reason); }
  // A progress callback may have set the abort flag; the failure then needs its reason.
  bool Cancelled() {
    if (m_ctx.IsAborting()) Fail("cancelled");
    return m_ctx.IsAborting();
  }
  void FailWith(int code, Phase phase);
  bool Open(bool half);
  void FillParams();
  bool CheckLimits(bool half);
  bool TryPreview(int targetWidth, int targetHeight);
  bool Decode(bool half);
  bool Deliver();
  std::string Camera() const;

  StreamInput m_input;  // outlives m_raw, which reads through it
  std::unique_ptr<LibRaw> m_raw;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;
  Session m_session;
  int m_width = 0, m_height = 0;  // the full picture, turned upright
  int m_flip = 0;
};

std::string RawReader::Camera() const {
  std::string name = Text(m_raw->imgdata.idata.make);
  const std::string model = Text(m_raw->imgdata.idata.model);
  if (!model.empty()) name += (name.empty() ? "" : " ") + model;
  return name.empty() ? "an unknown camera" : name;
}

void RawReader::FailWith(int code, Phase phase) {
  const bool ended = m_input.ReadPastEnd() || (m_session.dataError && m_session.dataErrorAt < 0);
  switch (code) {
    case LIBRAW_CANCELLED_BY_CALLBACK: Fail("cancelled"); return;
    case LIBRAW_FILE_UNSUPPORTED:
      if (phase == Phase::Open)
        Fail("not a camera raw file LibRaw can read");
      else
        Fail("unsupported camera: LibRaw cannot decode the raw data of " + Camera());
      return;
    case LIBRAW_UNSUFFICIENT_MEMORY: Fail("not enough memory to decode the raw picture"); return;
    case LIBRAW_TOO_BIG:
      Fail("picture too large: the raw data of " +
           Size(m_raw->imgdata.sizes.raw_width, m_raw->imgdata.sizes.raw_height) +
           " pixels exceed LibRaw's memory limit");
      return;
    case LIBRAW_IO_ERROR:
      // At identification LibRaw reports metadata pointing outside the file as well.
      if (phase != Phase::Open)
        Fail(ended ? "truncated raw data: the file ends inside the picture data"
                   : "damaged raw data: LibRaw cannot read the picture data");
      else if (m_input.size() < kSmallestRawFile)
        Fail("not a camera raw file LibRaw can read");
      else
        Fail(ended ? "truncated camera raw file: it ends inside its metadata"
                   : "truncated or damaged camera raw file: LibRaw cannot read its metadata");
      return;
    case LIBRAW_DATA_ERROR:
      Fail(phase == Phase::Open ? "damaged camera raw file: LibRaw cannot decode its metadata"
                                : "damaged raw data: LibRaw cannot decode the picture data");
      return;
    default:
      if (m_session.memoryError) {
        Fail("not enough memory to decode the raw picture");
        return;
      }
      Fail(std::string("camera raw decoding failed: ") + LibRaw::strerror(code));
      return;
  }
}

bool RawReader::Open(bool half) {
  // A new object each time: LibRaw keeps state between calls that a fresh identification
  // does not always reset.
  m_raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  m_raw->set_progress_handler(OnProgress, &m_session);
  m_raw->set_dataerror_handler(OnDataError, &m_session);
  m_raw->set_memerror_handler(OnMemoryError, &m_session);
  libraw_output_params_t& o = m_raw->imgdata.params;
  o.use_camera_wb = 1;
  o.output_bps = 8;
  o.output_color = 1;  // sRGB
  o.half_size = half ? 1 : 0;
  o.shot_select = unsigned(std::max(0, m_params.ImageIndex()));
  o.max_raw_memory_mb = unsigned(std::clamp<int64_t>(IEGlobalSettings().MaxPixelBytes / kMegabyte,
                                                     1, LIBRAW_MAX_ALLOC_MB_DEFAULT));
  m_session.dataError = false;
  m_session.memoryError = false;
  m_input.ClearReadPastEnd();
  m_input.seek(0, SEEK_SET);
  const int rc = m_raw->open_datastream(&m_input);
  if (rc != LIBRAW_SUCCESS) {
    FailWith(rc, Phase::Open);
    return false;
  }
  const unsigned count = std::max(1u, m_raw->imgdata.idata.raw_count);
  if (unsigned(m_params.ImageIndex()) >= count) {
    Fail("picture " + std::to_string(m_params.ImageIndex()) +
         " does not exist: the raw file holds " + std::to_string(count) +
         (count == 1 ? " picture" : " pictures"));
    return false;
  }
  return true;
}

void RawReader::FillParams() {
  const libraw_data_t& d = m_raw->imgdata;
  TIOParams& p = m_params;
  p.ImageCount = int32_t(std::max(1u, d.idata.raw_count));
  p.BitsPerSample = 8;
  p.SamplesPerPixel = d.idata.colors == 1 ? 1 : 3;
  p.ColorMap.clear();
  p.ColorMapCount = 0;
  // Raw files keep no resolution of their own.
  p.SetDpi(IEGlobalSettings().DefaultDPI);

  p.EXIF_Make = Text(d.idata.make);
  p.EXIF_Model = Text(d.idata.model);
  p.EXIF_Artist = Text(d.other.artist);
  p.EXIF_ImageDescription = Text(d.other.desc);
  const auto positive = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
  p.EXIF_ExposureTime = positive(d.other.shutter);
  p.EXIF_FNumber = positive(d.other.aperture);
  p.EXIF_FocalLength = positive(d.other.focal_len);
  const double iso = positive(d.other.iso_speed);
  p.EXIF_ISOSpeedRatings = iso > 0 ? int32_t(std::min(65535.0, std::round(iso))) : -1;
  if (d.other.timestamp > 0) {
    // LibRaw turned the camera's local date and time into a time_t as local time.
    std::tm tm{};
    const std::time_t t = d.other.timestamp;
    char text[32];
    if (localtime_r(&t, &tm) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm) == 19)
      p.EXIF_DateTimeOriginal = text;
  }
  // The picture is delivered upright.
  p.EXIF_Orientation = 1;
  p.EXIF_HasEXIFData = !p.EXIF_Make.empty() || !p.EXIF_Model.empty() || !p.EXIF_Artist.empty() ||
                       !p.EXIF_ImageDescription.empty() || p.EXIF_ExposureTime > 0 ||
                       p.EXIF_FNumber > 0 || p.EXIF_FocalLength > 0 || p.EXIF_ISOSpeedRatings > 0 ||
                       !p.EXIF_DateTimeOriginal.empty();
  if (d.idata.xmpdata && d.idata.xmplen > 0) p.XMP_Data.assign(d.idata.xmpdata, d.idata.xmplen);
}

bool RawReader::CheckLimits(bool half) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  if (m_width > g.MaxImageWidth || m_height > g.MaxImageHeight) {
    Fail("picture too large: " + Size(m_width, m_height) + " pixels exceeds the limit of " +
         Size(g.MaxImageWidth, g.MaxImageHeight));
    return false;
  }
  // LibRaw holds the raw samples (one per pixel behind a colour filter, up to four
  // otherwise), a working picture of four 16-bit samples per pixel and the 8-bit output,
  // which is copied once more into the bitmap.
  const libraw_image_sizes_t& s = m_raw->imgdata.sizes;
  const int64_t rawBytes =
      int64_t(s.raw_width) * s.raw_height * 2 * (m_raw->imgdata.idata.filters ? 1 : 4);
  int64_t pixels = int64_t(m_width) * m_height;
  if (half && m_raw->imgdata.idata.filters) pixels /= 4;
  const int64_t need = rawBytes + pixels * 8 + pixels * 3 * 2;
  if (need > g.MaxPixelBytes) {
    Fail("picture too large: decoding the " + Size(m_width, m_height) +
         " raw picture needs about " + std::to_string(need / kMegabyte) +
         " MB, more than the limit of " + std::to_string(g.MaxPixelBytes / kMegabyte) + " MB");
    return false;
  }
  return true;
}

bool RawReader::TryPreview(int tw, int th) {
  if (m_raw->unpack_thumb() != LIBRAW_SUCCESS) return false;
  const libraw_thumbnail_t& t = m_raw->imgdata.thumbnail;
  if (t.tformat != LIBRAW_THUMBNAIL_JPEG || !t.thumb || t.tlength == 0) return false;
  const bool swap = m_flip & 4;
  // The preview is decoded on its own: its failure only means the raw data are decoded.
  bool aborting = false;
  std::string error;
  ProgressContext jctx;
  jctx.Aborting = &aborting;
  jctx.Error = &error;
  TIOParams jp;
  jp.JPEG_Scale = 0;  // the largest reduction that still covers the target
  jp.Width = swap ? th : tw;
  jp.Height = swap ? tw : th;
  jp.JPEG_DCTMethod = m_params.JPEG_DCTMethod;
  TJpegReadOptions options;
  options.ReadMetadata = false;
  options.ReadICC = false;
  options.HeaderOnly = true;
  TIEMemoryStream jpeg(t.thumb, t.tlength);
  TIEBitmap decoded;
  ReadJpeg(jpeg, decoded, options, jctx, jp);
  if (aborting) return false;
  const int pw = swap ? jp.OriginalHeight : jp.OriginalWidth;
  const int ph = swap ? jp.OriginalWidth : jp.OriginalHeight;
  if (pw < tw || ph < th) return false;
  const double shapeDifference = std::abs(double(pw) * m_height - double(ph) * m_width);
  if (shapeDifference > kPreviewAspectTolerance * double(pw) * m_height) return false;
  options.HeaderOnly = false;
  jp.Width = swap ? th : tw;  // the header read put the file's size there
  jp.Height = swap ? tw : th;
  if (!jpeg.Seek(0)) return false;
  ReadJpeg(jpeg, decoded, options, jctx, jp);
  if (aborting || decoded.PixelFormat() != ie24RGB || decoded.IsEmpty()) return false;
  TIEBitmap upright;
  if (!CopyFlipped(decoded, upright, m_flip)) return false;
  m_bitmap.DetachAlphaChannel();
  m_bitmap.TakeOver(upright);
  m_params.Width = m_bitmap.Width();
  m_params.Height = m_bitmap.Height();
  m_params.SamplesPerPixel = 3;
  return true;
}

bool RawReader::Decode(bool half) {
  if (!Open(half) || !CheckLimits(half)) return false;
  const int errorsBefore = m_raw->error_count();
  m_input.ClearReadPastEnd();
  m_session.dataError = false;
  int rc = m_raw->unpack();
  if (rc != LIBRAW_SUCCESS) {
    FailWith(rc, Phase::Unpack);
    return false;
  }
  // LibRaw decodes what it can of damaged data and only counts the damage; a picture with
  // holes must not pass as the file's picture.
  if (m_raw->error_count() > errorsBefore || m_session.dataError) {
    if (m_session.dataError && m_session.dataErrorAt < 0)
      Fail("truncated raw data: the file ends inside the picture data");
    else if (m_session.dataError)
      Fail("damaged raw data near byte " + std::to_string(m_session.dataErrorAt));
    else
      Fail("damaged raw data");
    return false;
  }
  if (Cancelled()) return false;
  rc = m_raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS) {
    FailWith(rc, Phase::Process);
    return false;
  }
  return Deliver();
}

bool RawReader::Deliver() {
  int w = 0, h = 0, colors = 0, bps = 0;
  m_raw->get_mem_image_format(&w, &h, &colors, &bps);
  const TIEGlobalSettings& g = IEGlobalSettings();
  const TIEPixelFormat pf = colors == 1 && m_params.IsNativePixelFormat ? ie8g : ie24RGB;
  // The stretch of non-square pixels is only known now; the output is held twice (LibRaw's
  // and ours).
  if (w <= 0 || h <= 0 || w > g.MaxImageWidth || h > g.MaxImageHeight ||
      TIEBitmap::StorageBytes(w, h, pf) * 2 > g.MaxPixelBytes) {
    Fail("picture too large: " + Size(w, h) + " pixels exceeds the limits");
    return false;
  }
  int rc = LIBRAW_SUCCESS;
  ImagePtr image(m_raw->dcraw_make_mem_image(&rc));
  if (!image) {
    FailWith(rc == LIBRAW_SUCCESS ? LIBRAW_UNSUFFICIENT_MEMORY : rc, Phase::Output);
    return false;
  }
  const libraw_processed_image_t& im = *image;
  if (im.type != LIBRAW_IMAGE_BITMAP || im.bits != 8 || (im.colors != 1 && im.colors != 3) ||
      im.width != w || im.height != h || int64_t(im.data_size) < int64_t(w) * h * im.colors) {
    Fail("camera raw decoding failed: LibRaw delivered an unexpected picture layout");
    return false;
  }
  m_raw->recycle();  // the working buffers go before the bitmap is allocated
  if (!m_bitmap.Allocate(w, h, pf)) {
    Fail("not enough memory for a " + Size(w, h) + " picture");
    return false;
  }
  m_bitmap.DetachAlphaChannel();
  const size_t rowBytes = size_t(w) * im.colors;
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = im.data + rowBytes * size_t(y);
    uint8_t* out = m_bitmap.ScanLine(y);
    if (pf == ie8g) {
      std::memcpy(out, in, rowBytes);
    } else if (im.colors == 1) {
      for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    } else {
      for (int x = 0; x < w; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
  }
  m_params.Width = w;
  m_params.Height = h;
  return true;
}

void RawReader::Run(bool headerOnly) {
  // A reduced read names the smallest picture that is enough, as the JPEG reader takes it.
  const bool reduced =
      !headerOnly && m_params.JPEG_Scale == 0 && m_params.Width > 0 && m_params.Height > 0;
  const int targetWidth = reduced ? m_params.Width : 0,
            targetHeight = reduced ? m_params.Height : 0;
  if (!Open(false)) return;
  FillParams();
  if (m_raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) {
    Fail("damaged camera raw metadata: the picture size cannot be worked out");
    return;
  }
  m_flip = m_raw->imgdata.sizes.flip & 7;
  m_width = m_raw->imgdata.sizes.iwidth;
  m_height = m_raw->imgdata.sizes.iheight;
  if (m_width <= 0 || m_height <= 0) {
    Fail("damaged camera raw metadata: a picture of " + Size(m_width, m_height) + " pixels");
    return;
  }
  m_params.OriginalWidth = m_width;
  m_params.OriginalHeight = m_height;
  m_params.Width = m_width;
  m_params.Height = m_height;
  m_session.Report(kIdentified);
  if (headerOnly || Cancelled()) return;

  bool half = false;
  if (reduced) {
    if (TryPreview(targetWidth, targetHeight)) {
      m_session.Report(100);
      return;
    }
    if (Cancelled()) return;
    // Half-size demosaicing (one output pixel per 2 x 2 filter block) when that still
    // covers the target.
    half = m_raw->imgdata.idata.filters != 0 && m_width / 2 >= targetWidth &&
           m_height / 2 >= targetHeight;
  }
  if (Decode(half)) m_session.Report(100);
}

}  // namespace

void ReadCameraRawInProcess(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                            const ProgressContext& ctx, bool headerOnly) {
  params.ClearMetadata(0);
  try {
    RawReader reader(stream, bitmap, params, ctx);
    reader.Run(headerOnly);
  } catch (const std::bad_alloc&) {
    ctx.Fail("not enough memory to decode the raw picture");
  } catch (...) {
    ctx.Fail("camera raw decoding failed");
  }
}

bool IsCameraRawStreamInProcess(TIEStream& stream) {
  try {
    StreamInput input(stream);
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    Session session;
    ProgressContext quiet;
    session.ctx = &quiet;
    raw->set_dataerror_handler(OnDataError, &session);
    raw->set_memerror_handler(OnMemoryError, &session);
    return raw->open_datastream(&input) == LIBRAW_SUCCESS;
  } catch (...) {
    return false;
  }
}

}  // namespace quodra
