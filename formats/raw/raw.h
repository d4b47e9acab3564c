#pragma once
/// Camera raw files (NEF, CR2, ARW, DNG, ORF, RAF, RW2, PEF and the rest LibRaw knows), read
/// only: demosaiced with the camera's white balance into 8-bit sRGB, turned upright.

#include "formats/progress.h"

namespace quodra {

class TIEBitmap;
class TIOParams;
class TIEStream;

/// Reads a camera raw file from the stream's current position: picture `params.ImageIndex()`
/// of the file, demosaiced by LibRaw with the as-shot white balance, as an ie24RGB picture
/// (grey files: ie8g when `params.IsNativePixelFormat`, else ie24RGB) turned by the
/// camera's orientation. The camera data go into the params' EXIF fields (orientation 1).
///
/// A reduced read (`params.JPEG_Scale` 0 with `params.Width` and `params.Height` above 0,
/// as the preview load asks) takes `Width` x `Height` as the smallest picture that is
/// enough: the embedded JPEG preview when it covers that size, else the half-size
/// demosaicing when that covers it, else the full picture. OriginalWidth/OriginalHeight are
/// always the full picture's size. With `headerOnly` the file is only identified.
/// Failure: ctx.Fail(reason); no picture is delivered then.
///
/// LibRaw runs in the decoder process `IEGlobalSettings().RawDecoder`, so that a file that
/// crashes it fails alone ("the camera raw decoder crashed on this file ..."); cancelling
/// stops that process.
void ReadCameraRaw(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   const ProgressContext& ctx, bool headerOnly);

/// True when LibRaw identifies the stream (from its current position) as a camera raw file
/// it can decode. Only the file's metadata are read, in the decoder process; a decoder that
/// crashes or cannot be started identifies nothing.
bool IsCameraRawStream(TIEStream& stream);

/// The same two with LibRaw in this process: for the decoder process itself and the fuzz
/// target. A crafted file can bring the whole process down through them.
void ReadCameraRawInProcess(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                            const ProgressContext& ctx, bool headerOnly);
bool IsCameraRawStreamInProcess(TIEStream& stream);

}  // namespace quodra
