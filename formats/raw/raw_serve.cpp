// The decoder process's side: one request, read with LibRaw in this process, the reply
// written while the reader works so that the caller sees the progress.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/raw/raw.h"
#include "formats/raw/raw_protocol.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra::raw {
namespace {

// Requests longer than this are refused; ReadRequest reads up to one byte more so that an
// oversized request can be told apart from one exactly this long.
constexpr size_t kMaxRequest = 4096;
// Rows go out in pieces of about this size: few system calls, little memory.
constexpr size_t kReplyBuffer = size_t(1) << 20;

// Buffered writes to the reply descriptor. The first failed write (the caller has gone
// away or cancelled) ends all writing.
class ReplyWriter {
 public:
  // Reserving the full size at once means the buffer never reallocates, since Put flushes before
  // it would grow past kReplyBuffer.
  explicit ReplyWriter(int fd) : m_fd(fd) { m_buffer.reserve(kReplyBuffer); }

  // A record is a header of kRecordHeader bytes, the kind byte followed by the payload length as a
  // little-endian 32-bit word, then the payload. Header and payload go through Put separately, so
  // a large payload is written directly right after the buffered header has been flushed.
  void Record(uint8_t kind, const void* data = nullptr, size_t n = 0) {
    uint8_t head[kRecordHeader] = {kind};
    IEPutLE32(head + 1, uint32_t(n));
    Put(head, sizeof head);
    Put(data, n);
  }
  // Percent is clamped to 0..100 (130 is sent as 100, -5 as 0), and each progress record is
  // flushed at once so the caller sees it while decoding goes on.
  void Progress(int percent) {
    const uint8_t p = uint8_t(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    Record(kProgress, &p, 1);
    Flush();
  }
  // The text is cut to kMaxFailureText bytes; unlike Progress it is not flushed here, the final
  // Flush in ServeDecoderRequest sends it.
  void Failure(const std::string& reason) {
    Record(kFailure, reason.data(), std::min<size_t>(reason.size(), kMaxFailureText));
  }
  // Output order is kept: pending bytes are flushed before a piece that would overflow the buffer,
  // and a piece of at least kReplyBuffer bytes then goes straight to the descriptor instead of
  // being copied. With 1000 bytes buffered, a 2 MiB row flushes the 1000 bytes and is then written
  // directly.
  void Put(const void* data, size_t n) {
    if (n == 0) return;
    if (m_buffer.size() + n > kReplyBuffer) Flush();
    if (n >= kReplyBuffer) {
      WriteAll(static_cast<const uint8_t*>(data), n);
    } else {
      const auto* p = static_cast<const uint8_t*>(data);
      m_buffer.insert(m_buffer.end(), p, p + n);
    }
  }
  // After a failed write WriteAll does nothing, but the buffer is still cleared so it cannot grow.
  void Flush() {
    WriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
  }
  bool Ok() const { return m_ok; }

 private:
  // Retries writes interrupted by a signal and continues after partial writes; a write returning
  // zero or any other error sets m_ok false, after which every call returns at once.
  void WriteAll(const uint8_t* p, size_t n) {
    while (m_ok && n > 0) {
      const ssize_t w = ::write(m_fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        m_ok = false;
        return;
      }
      p += w;
      n -= size_t(w);
    }
  }

  int m_fd;
  std::vector<uint8_t> m_buffer;
  bool m_ok = true;
};

// Reads until end of file, so the caller must close its end after writing the request. Filling all
// kMaxRequest + 1 bytes means the request is too long, and it is refused without decoding; a read
// error other than EINTR also fails.
bool ReadRequest(int fd, Request& request) {
  std::vector<uint8_t> bytes(kMaxRequest + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += size_t(r);
  }
  return got <= kMaxRequest && DecodeRequest(bytes.data(), got, request);
}

// Reply order: a params record, then for a full read a 9-byte pixels header (width, height, pixel
// format) and every row, then an end record. The failure paths send a failure record instead and
// return without the end record.
void SendPicture(ReplyWriter& out, const TIOParams& params, const TIEBitmap* bitmap) {
  ParamsRecord p;
  p.width = params.Width;
  p.height = params.Height;
  p.originalWidth = params.OriginalWidth;
  p.originalHeight = params.OriginalHeight;
  p.bitsPerSample = params.BitsPerSample;
  p.samplesPerPixel = params.SamplesPerPixel;
  p.dpiX = params.DpiX();
  p.dpiY = params.DpiY();
  p.imageCount = params.ImageCount;
  if (params.EXIF_HasEXIFData) p.exif = BuildExifBlock(params);
  p.xmp = params.XMP_Data;
  const std::vector<uint8_t> record = EncodeParams(p);
  if (record.size() > kMaxParamsRecord) {
    out.Failure("the camera metadata of this file are too large");
    return;
  }
  out.Record(kParams, record.data(), record.size());
  if (bitmap) {
    const uint8_t pf = bitmap->PixelFormat();
    // A row size of zero or less means the pixel format has no wire form; the params record has
    // already gone out when this failure is sent.
    const int64_t rowBytes = WireRowBytes(bitmap->Width(), pf);
    if (rowBytes <= 0) {
      out.Failure("camera raw decoding failed: a picture in an unexpected pixel format");
      return;
    }
    uint8_t head[9];
    IEPutLE32(head, uint32_t(bitmap->Width()));
    IEPutLE32(head + 4, uint32_t(bitmap->Height()));
    head[8] = pf;
    out.Record(kPixels, head, sizeof head);
    // The loop stops once a write has failed, as nothing more would reach the caller.
    for (int y = 0; y < bitmap->Height() && out.Ok(); ++y)
      out.Put(bitmap->ScanLine(y), size_t(rowBytes));
  }
  out.Record(kEnd);
}

}  // namespace

// Returns 2 when the request cannot be read, 1 when writing the reply failed, and 0 otherwise,
// including when a failure record was sent successfully. The data descriptor is closed here only
// on a bad request.
int ServeDecoderRequest(int requestFd, int replyFd, int dataFd) {
  Request request;
  if (!ReadRequest(requestFd, request)) {
    ::close(dataFd);
    return 2;
  }
  // The caller's limits go into the process-wide settings before any decoding, so the reader in
  // this process applies them.
  TIEGlobalSettings& g = IEGlobalSettings();
  g.DefaultDPI = request.defaultDpi;
  g.MaxImageWidth = request.maxImageWidth;
  g.MaxImageHeight = request.maxImageHeight;
  g.MaxPixelBytes = request.maxPixelBytes;
  g.MemoryThreshold = request.memoryThreshold;
  g.UseTempFiles = request.useTempFiles;

  ReplyWriter out(replyFd);
  TIEFileStream stream(dataFd, TIEFileStream::Mode::Read);
  if (!stream.IsOpen() || !stream.Seek(request.offset)) {
    out.Failure("the camera raw decoder cannot read the file");
  } else if (request.kind == RequestKind::Identify) {
    // Identify answers with one byte, 1 or 0, then the end record; no params are sent.
    const uint8_t identified = IsCameraRawStreamInProcess(stream) ? 1 : 0;
    out.Record(kIdentified, &identified, 1);
    out.Record(kEnd);
  } else {
    TIOParams params;
    params.SetImageIndex(request.imageIndex);
    params.JPEG_Scale = request.jpegScale;
    params.Width = request.width;
    params.Height = request.height;
    params.IsNativePixelFormat = request.nativePixelFormat;
    params.JPEG_DCTMethod = request.dctMethod;
    // The read signals failure through ctx by setting aborting, with an optional reason in error;
    // both are looked at only after ReadCameraRawInProcess returns.
    bool aborting = false;
    std::string error;
    ProgressContext ctx;
    ctx.Aborting = &aborting;
    ctx.Error = &error;
    // The lambda holds out by reference; it is only called during ReadCameraRawInProcess, while
    // out is alive.
    ctx.Callback = [&out](void*, int percent) { out.Progress(percent); };
    TIEBitmap bitmap;
    // For a Header request SendPicture gets nullptr and sends only the params and end records.
    const bool headerOnly = request.kind == RequestKind::Header;
    ReadCameraRawInProcess(stream, bitmap, params, ctx, headerOnly);
    if (aborting)
      out.Failure(error.empty() ? "camera raw decoding failed" : error);
    else
      SendPicture(out, params, headerOnly ? nullptr : &bitmap);
  }
  // Sends whatever is still buffered, such as a failure or end record; the exit code then tells
  // whether every write went through.
  out.Flush();
  return out.Ok() ? 0 : 1;
}

}  // namespace quodra::raw
