// Entry points of the GIF format.

#include <string>

#include "formats/gif/gif.h"
#include "formats/gif/gif_internal.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

namespace {

// Walks the file once; the frames up to the requested one are kept for decoding.
bool Parse(TIEStream& stream, TIOParams& params, const ProgressContext& ctx, gif::File& file) {
  // A negative index fails before anything is read. Any other index goes to ParseFile, which keeps
  // frames 0 to that index.
  if (params.GIF_ImageIndex < 0) {
    ctx.Fail("frame " + std::to_string(params.GIF_ImageIndex) + " does not exist");
    return false;
  }
  std::string error;
  if (!gif::ParseFile(stream, params.GIF_ImageIndex, file, &error)) {
    ctx.Fail(error);
    return false;
  }
  // The file-wide params are set before any frame is read, so they are in place even when the
  // frame read fails.
  gif::SetFileParams(file, params);
  ctx.Percent(0);
  return true;
}

}  // namespace

void ReadGifFrame(TIEStream& stream, TIEBitmap& bitmap, bool ignoreTransparency,
                  std::unique_ptr<TIEBitmap>* mask, bool headerOnly, const ProgressContext& ctx,
                  TIOParams& params) {
  gif::File file;
  if (!Parse(stream, params, ctx, file)) return;
  const int32_t index = params.GIF_ImageIndex;
  // A header-only read sets the frame's params only when that frame was kept; otherwise
  // FrameExists reports the failure.
  if (headerOnly) {
    if (gif::FrameExists(file, index, ctx)) gif::SetFrameParams(file, file.frames[size_t(index)], params);
  } else {
    gif::ReadRawFrame(stream, file, index, bitmap, ignoreTransparency, mask, ctx, params);
  }
  if (!ctx.IsAborting()) ctx.Percent(100);
}

void GifReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly) {
  gif::File file;
  if (!Parse(stream, params, ctx, file)) return;
  const int32_t index = params.GIF_ImageIndex;
  // Only files with more than one image are composed. A single-image file is read alone, so every
  // index shows its one frame.
  if (params.GIF_RawFrames == 0 && file.imageCount > 1) {
    gif::ComposeFrames(stream, file, index, bitmap, headerOnly, ctx, params);
  } else {
    // One frame alone: asked for, or the only one there is (then every index shows it).
    const int32_t frame = params.GIF_RawFrames == 0 ? 0 : index;
    if (headerOnly) {
      if (gif::FrameExists(file, frame, ctx))
        gif::SetFrameParams(file, file.frames[size_t(frame)], params);
    } else {
      std::unique_ptr<TIEBitmap> mask;
      // Transparency is never ignored here, and a mask made by ReadRawFrame becomes the alpha
      // channel.
      gif::ReadRawFrame(stream, file, frame, bitmap, false, &mask, ctx, params);
      if (!ctx.IsAborting() && mask) bitmap.SetAlphaChannel(std::move(mask));
    }
  }
  if (!ctx.IsAborting()) ctx.Percent(100);
}

void GifWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteGif(stream, bitmap, params, ctx);
  // An aborted write leaves FileType as it was.
  if (!ctx.IsAborting()) params.FileType = ioGIF;
}

}  // namespace quodra
