// WebP reader over libwebp. Still pictures go through the incremental decoder, fed in
// slices, so that progress is reported, a cancel is honoured between slices and a file that
// ends early is recognised as truncated. Animations go through the demuxer's frame composer.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/reader_picture.h"
#include "formats/jpeg/exif.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/webp/webp.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Feed size for the incremental decoder; a 600 KiB file is appended as 256, 256 and 88 KiB, and
// progress is reported after each part.
constexpr size_t kSlice = 256 * 1024;

// Deleters that let unique_ptr release each libwebp object with its own free function.
struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDelete {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct IDecDelete {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
// The decoder's output pixels belong to the config, not to the incremental decoder.
struct OutputFree {
  WebPDecBuffer* buffer;
  ~OutputFree() { WebPFreeDecBuffer(buffer); }
};

// SUSPENDED counts as truncated because the feeding loop stops in that state only when the data
// ran out before the picture was complete.
std::string StatusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "not enough memory to decode the WebP picture";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
    case VP8_STATUS_USER_ABORT: return "reading cancelled";
    default: return "damaged WebP data";
  }
}

void ReadChunks(const WebPData& data, TIOParams& params) {
  // Only the first chunk of each kind (index 1) is read. A demux failure leaves the params without
  // metadata but does not stop the read.
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
  if (!demux) return;
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &it)) {
    ParseContainerExif(it.chunk.bytes, it.chunk.size, params);
    // Each iterator is released before it is reused for the next chunk type.
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux.get(), "XMP ", 1, &it)) {
    params.XMP_Data.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &it)) {
    params.ICC_Profile.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
}

// Copies BGR or BGRA rows into the picture and its alpha plane.
void CopyRows(const uint8_t* pixels, int stride, int channels, TIEBitmap& bitmap, TIEBitmap* alpha) {
  // The target holds 3 bytes per pixel; alpha must be non-null whenever channels is 4.
  const int width = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = pixels + int64_t(y) * stride;
    uint8_t* d = bitmap.ScanLine(y);
    if (channels == 3) {
      std::memcpy(d, s, size_t(width) * 3);
      continue;
    }
    uint8_t* a = alpha->ScanLine(y);
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      a[x] = s[3];
    }
  }
}

// Fits the stored size into the target, keeping proportions; never enlarges.
void ScaledSize(int width, int height, int targetWidth, int targetHeight, int* w, int* h) {
  // The smaller ratio decides. For example, 4000 x 3000 into 800 x 800 gives s = 0.2 and 800 x
  // 600; a target at least as large as the picture gives s >= 1 and keeps the size.
  const double s = std::min(double(targetWidth) / width, double(targetHeight) / height);
  *w = width;
  *h = height;
  if (s >= 1) return;
  *w = std::max(1, int(std::lround(width * s)));
  *h = std::max(1, int(std::lround(height * s)));
}

void DecodeStill(const std::vector<uint8_t>& data, bool alpha, int width, int height,
                 TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return ctx.Fail("incompatible libwebp version");
  // Alpha pictures are decoded to 4 bytes per pixel so that CopyRows can split the alpha into its
  // own plane.
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  int w = width, h = height;
  if (params.JPEG_Scale == 0 && params.Width > 0 && params.Height > 0) {
    ScaledSize(width, height, params.Width, params.Height, &w, &h);
    // Scaling is switched on only when the fitted size differs from the stored size.
    if (w != width || h != height) {
      config.options.use_scaling = 1;
      config.options.scaled_width = w;
      config.options.scaled_height = h;
    }
  }
  std::unique_ptr<TIEBitmap> alphaPlane;
  // The bitmap is allocated at the output size, which is the scaled size when scaling is on.
  if (!common::AllocateWithinLimits(bitmap, w, h, ie24RGB, alpha ? &alphaPlane : nullptr, "WebP", ctx)) return;
  // Declared before the decoder so that it is destroyed after it: the decoder is deleted first,
  // and then the pixel buffer is freed.
  OutputFree output{&config.output};
  std::unique_ptr<WebPIDecoder, IDecDelete> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return ctx.Fail("not enough memory to start the WebP decoder");
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  // Feeding stops once the decoder leaves SUSPENDED, whether finished or failing, or when all data
  // has been appended.
  for (size_t off = 0; off < data.size() && status == VP8_STATUS_SUSPENDED; off += kSlice) {
    status = WebPIAppend(decoder.get(), data.data() + off, std::min(kSlice, data.size() - off));
    int rows = 0;
    // Rows decoded so far, used only for the progress call and the cancel check.
    WebPIDecGetRGB(decoder.get(), &rows, nullptr, nullptr, nullptr);
    if (!ctx.RowOf(rows, h)) return ctx.Fail("reading cancelled");
  }
  if (status != VP8_STATUS_OK) return ctx.Fail(StatusText(status));
  const WebPRGBABuffer& out = config.output.u.RGBA;
  // The buffer's size and stride are checked before CopyRows reads width-sized rows from it.
  if (config.output.width != w || config.output.height != h || !out.rgba ||
      out.stride < w * (alpha ? 4 : 3))
    return ctx.Fail("damaged WebP data: the decoded picture does not match its header");
  CopyRows(out.rgba, out.stride, alpha ? 4 : 3, bitmap, alphaPlane.get());
  params.Width = w;
  params.Height = h;
  // An alpha plane in which every pixel is opaque is dropped, so the picture stays plain RGB.
  if (alphaPlane && !common::FullyOpaque(*alphaPlane)) bitmap.SetAlphaChannel(std::move(alphaPlane));
}

void DecodeFrame(const WebPData& data, int width, int height, TIEBitmap& bitmap,
                 const TIOParams& params, const ProgressContext& ctx) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return ctx.Fail("incompatible libwebp version");
  options.color_mode = MODE_BGRA;
  // Frames are decoded on the calling thread.
  options.use_threads = 0;
  std::unique_ptr<TIEBitmap> alphaPlane;
  // An alpha plane is always prepared because the composer's canvas is BGRA.
  if (!common::AllocateWithinLimits(bitmap, width, height, ie24RGB, &alphaPlane, "WebP", ctx)) return;
  std::unique_ptr<WebPAnimDecoder, AnimDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return ctx.Fail("damaged or truncated WebP animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || int(info.canvas_width) != width ||
      int(info.canvas_height) != height)
    return ctx.Fail("damaged WebP animation: the canvas does not match its header");
  const int index = params.ImageIndex();
  uint8_t* canvas = nullptr;
  // A frame can only be composed over the frames before it, so frames 0 to index are decoded in
  // turn; progress counts frames.
  for (int i = 0; i <= index; ++i) {
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
      return ctx.Fail("damaged or truncated WebP animation: frame " + std::to_string(i + 1) +
                      " cannot be decoded");
    if (!ctx.RowOf(i + 1, index + 1)) return ctx.Fail("reading cancelled");
  }
  // The composed canvas is packed at width * 4 bytes per row and belongs to the decoder, so it is
  // copied while the decoder still exists.
  CopyRows(canvas, width * 4, 4, bitmap, alphaPlane.get());
  if (!common::FullyOpaque(*alphaPlane)) bitmap.SetAlphaChannel(std::move(alphaPlane));
}

}  // namespace

void ReadWebp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  const int64_t fileSize = stream.Remaining();
  // The whole file is loaded into memory, so its size is tested against the pixel memory limit
  // before it is read.
  if (fileSize > gs.MaxPixelBytes)
    return ctx.Fail("WebP file of " + std::to_string(fileSize) + " bytes exceeds the memory limit");
  // Only the RIFF form is read into memory, never whatever else a misnamed file holds.
  uint8_t head[12];
  const int64_t start = stream.Position();
  // The 12 header bytes are read and the stream is then moved back, so the copy below starts with
  // the RIFF header itself.
  if (!stream.ReadExact(head, sizeof head) || !stream.Seek(start))
    return ctx.Fail(fileSize == 0 ? "empty file" : "truncated WebP data");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
    return ctx.Fail("not a WebP file: no RIFF WEBP header");
  // Bytes after the RIFF form are no part of the picture. A form longer than the file is
  // truncated even when the picture's own chunk happens to be complete: the rest of the
  // form (metadata, later frames) is missing, and other readers refuse such a file.
  const int64_t riffSize = int64_t(IEGetLE32(head + 4)) + 8;
  if (riffSize > fileSize)
    return ctx.Fail("truncated WebP file: its RIFF form claims " + std::to_string(riffSize) + " bytes, the file holds " +
                    std::to_string(fileSize));
  // Bytes after the form stay unread in the stream.
  std::vector<uint8_t> data(static_cast<size_t>(riffSize));
  if (!stream.ReadExact(data.data(), data.size())) return ctx.Fail("read error in the WebP file");

  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK)
    return ctx.Fail(status == VP8_STATUS_NOT_ENOUGH_DATA ? "truncated WebP data"
                                                         : "not a readable WebP file: " + StatusText(status));
  const int width = features.width, height = features.height;
  if (width <= 0 || height <= 0) return ctx.Fail("damaged WebP file: the picture has no size");
  const WebPData whole{data.data(), data.size()};
  int frames = 1;
  if (features.has_animation) {
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&whole));
    if (!demux) return ctx.Fail("damaged or truncated WebP animation");
    // Animated files go through the demuxer to learn the frame count; a still picture counts as
    // one frame.
    frames = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    if (frames <= 0) return ctx.Fail("WebP animation without frames");
  }
  const int index = params.ImageIndex();
  if (index < 0 || index >= frames)
    return ctx.Fail("the WebP file holds " + std::to_string(frames) + " frame(s); frame " +
                    std::to_string(index + 1) + " does not exist");
  // Animations are treated as having alpha because frames are composed as BGRA.
  const bool alpha = features.has_alpha || features.has_animation;
  params.ImageCount = frames;
  params.WEBP_ImageIndex = index;
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.SetDpi(gs.DefaultDPI);
  // Metadata is filled in even for a header-only read.
  ReadChunks(whole, params);
  if (headerOnly) {
    params.Width = width;
    params.Height = height;
    return;
  }
  if (features.has_animation) {
    DecodeFrame(whole, width, height, bitmap, params, ctx);
    // An animation frame is read at full canvas size, so the stored size becomes the output size.
    params.Width = width;
    params.Height = height;
  } else {
    DecodeStill(data, alpha, width, height, bitmap, params, ctx);
  }
}

// Reads 12 bytes from the current position and checks the RIFF and WEBP tags.
bool WebpProbe(TIEStream& stream) {
  uint8_t head[12];
  return stream.ReadExact(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WEBP", 4) == 0;
}

}  // namespace quodra
