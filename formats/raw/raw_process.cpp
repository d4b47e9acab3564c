// The camera raw reader as the program calls it: LibRaw runs in the decoder process
// (quodra-raw, one per call), so that a file that makes LibRaw crash fails alone. The reply
// is read as hostile input: every record's size is checked before anything is allocated,
// and the picture must agree with the params sent before it.
//
// The caller may be one of several threads converting files: the decoder is started with
// posix_spawn (no fork of a threaded process), every descriptor made here is close-on-exec
// so that no other thread's child inherits it, and the decoder is always waited for.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/common/reader_picture.h"
#include "formats/jpeg/exif.h"
#include "formats/raw/raw.h"
#include "formats/raw/raw_protocol.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "platform/fs.h"

extern char** environ;

namespace quodra {
namespace {

using namespace raw;

// How often a waiting reader looks at the abort flag.
constexpr int kPollMs = 100;
// Identification reads metadata only; a decoder that takes longer is stuck in a loop.
constexpr int kIdentifyTimeoutMs = 30000;
constexpr size_t kReadBuffer = size_t(256) << 10;
constexpr size_t kCopyChunk = size_t(1) << 20;
// A larger reply pipe means fewer wake-ups while the rows stream through it.
constexpr int kReplyPipeSize = 1 << 20;
// Descriptors handed to the decoder are first moved at least this high, so that no
// dup2 of the spawn lands one on itself (that would keep its close-on-exec flag).
constexpr int kFirstPrivateFd = 10;

const char kDamagedReply[] = "the camera raw decoder sent a damaged reply";

std::string DecoderPath() {
  const std::string& set = IEGlobalSettings().RawDecoder;
  return set.empty() ? platform::AppDir() + "quodra-raw" : set;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  int Get() const { return m_fd; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  bool Lift() {
    if (m_fd >= kFirstPrivateFd) return true;
    const int moved = ::fcntl(m_fd, F_DUPFD_CLOEXEC, kFirstPrivateFd);
    if (moved < 0) return false;
    Reset(moved);
    return true;
  }

 private:
  int m_fd = -1;
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// A file stream: the decoder reads the file itself through a read-only descriptor of its
// own (a copy of ours would share our file position).
bool ReopenFile(TIEStream& stream, Fd& data, int64_t& offset) {
  auto* file = dynamic_cast<TIEFileStream*>(&stream);
  if (!file || file->Fd() < 0) return false;
  file->Size();  // a stream open for writing hands what it buffers to the file
  struct stat st {};
  if (::fstat(file->Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  offset = file->Position();
  if (offset < 0) return false;
  const int fd =
      ::open(("/proc/self/fd/" + std::to_string(file->Fd())).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data.Reset(fd);
  return true;
}

// Any other stream is copied into a memory file, sealed so that the decoder cannot change it.
bool CopyToMemoryFile(TIEStream& stream, Fd& data, std::string* error) {
  Fd fd(::memfd_create("quodra-raw-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.Get() < 0) {
    *error = "cannot hand the file to the camera raw decoder: " + platform::ErrorText(errno);
    return false;
  }
  const int64_t start = stream.Position();
  int64_t left = std::max<int64_t>(0, stream.Size() - start);
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(left, int64_t(kCopyChunk))));
  int err = 0;
  while (left > 0 && err == 0) {
    const size_t n =
        stream.Read(chunk.data(), size_t(std::min<int64_t>(left, int64_t(chunk.size()))));
    if (n == 0) break;  // the data end before the stated size, as the reader would see
    if (!WriteAll(fd.Get(), chunk.data(), n)) err = errno ? errno : EIO;
    left -= int64_t(n);
  }
  stream.Seek(start);
  if (err != 0) {
    *error = "cannot hand the file to the camera raw decoder: " + platform::ErrorText(err);
    return false;
  }
  ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  data = std::move(fd);
  return true;
}

Request MakeRequest(RequestKind kind, const TIOParams* params) {
  const TIEGlobalSettings& g = IEGlobalSettings();
  Request r;
  r.kind = kind;
  if (params) {
    r.imageIndex = params->ImageIndex();
    r.jpegScale = params->JPEG_Scale;
    r.width = params->Width;
    r.height = params->Height;
    r.nativePixelFormat = params->IsNativePixelFormat;
    r.dctMethod = params->JPEG_DCTMethod;
  }
  r.defaultDpi = g.DefaultDPI;
  r.maxImageWidth = g.MaxImageWidth;
  r.maxImageHeight = g.MaxImageHeight;
  r.maxPixelBytes = g.MaxPixelBytes;
  r.memoryThreshold = g.MemoryThreshold;
  r.useTempFiles = g.UseTempFiles;
  return r;
}

// Failure texts from the decoder are shown to people: printable bytes only.
std::string Printable(std::string text) {
  for (char& c : text)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
  return text.empty() ? "camera raw decoding failed" : text;
}

// One run of the decoder: started on the stream's data, its reply read, always waited for.
class DecoderProcess {
 public:
  // `ctx` (may be null) is watched for cancelling; `timeoutMs` > 0 bounds the whole run.
  DecoderProcess(const ProgressContext* ctx, int timeoutMs)
      : m_ctx(ctx), m_timeoutMs(timeoutMs), m_started(std::chrono::steady_clock::now()) {}
  ~DecoderProcess() { Kill(); }
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  bool Start(TIEStream& stream, Request request, std::string* error);
  // Exactly `n` bytes of the reply; false when it ends first, on a read error, on cancel or
  // past the deadline (the decoder is stopped then).
  bool Read(void* dst, size_t n);
  bool ReadRecord(uint8_t& kind, uint32_t& length);
  // After a complete reply: "" when nothing follows it and the decoder exits normally,
  // otherwise why the reply does not count.
  std::string Finish();
  // After a reply that broke off: why.
  std::string Broken();
  void Kill();

 private:
  ssize_t ReadSome(uint8_t* dst, size_t n);
  void Wait();
  std::string ExitReason() const;

  const ProgressContext* m_ctx;
  int m_timeoutMs;
  std::chrono::steady_clock::time_point m_started;
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_statusKnown = false;
  Fd m_reply;
  std::vector<uint8_t> m_buffer;
  size_t m_at = 0, m_length = 0;
  bool m_cancelled = false, m_timedOut = false;
};

bool DecoderProcess::Start(TIEStream& stream, Request request, std::string* error) {
  const std::string path = DecoderPath();
  const auto fail = [&](const std::string& what, int err) {
    *error = "cannot start the camera raw decoder: " + what + ": " + platform::ErrorText(err);
    return false;
  };
  Fd data;
  int64_t offset = 0;
  if (!ReopenFile(stream, data, offset)) {
    if (!CopyToMemoryFile(stream, data, error)) return false;
    offset = 0;
  }
  request.offset = offset;
  const std::vector<uint8_t> bytes = EncodeRequest(request);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("pipe", errno);
  Fd requestRead(p[0]), requestWrite(p[1]);
  // The request is far smaller than a pipe holds: written whole before the decoder runs.
  if (!WriteAll(requestWrite.Get(), bytes.data(), bytes.size())) return fail("request", errno);
  requestWrite.Reset();
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("pipe", errno);
  Fd replyRead(p[0]), replyWrite(p[1]);
  ::fcntl(replyWrite.Get(), F_SETPIPE_SZ, kReplyPipeSize);  // a refusal only costs speed
  if (!requestRead.Lift() || !replyWrite.Lift() || !data.Lift()) return fail("descriptors", errno);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, requestRead.Get(), kRequestFd);
  posix_spawn_file_actions_adddup2(&actions, replyWrite.Get(), kReplyFd);
  // What a dying LibRaw prints ("buffer overflow detected") is no message for the user.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, data.Get(), kDataFd);
  // Descriptors other code opened without close-on-exec stay out of the decoder.
  posix_spawn_file_actions_addclosefrom_np(&actions, kDataFd + 1);
  // The decoder starts with no signal blocked or ignored, whatever this thread has.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // ENOENT also comes from a missing /dev/null or a missing library of the decoder.
    const bool missing = rc == ENOENT && ::access(path.c_str(), F_OK) != 0;
    *error = missing
                 ? "camera raw decoder not found: " + path
                 : "cannot start the camera raw decoder " + path + ": " + platform::ErrorText(rc);
    return false;
  }
  m_pid = pid;
  m_reply = std::move(replyRead);
  m_buffer.resize(kReadBuffer);
  return true;
}

ssize_t DecoderProcess::ReadSome(uint8_t* dst, size_t n) {
  for (;;) {
    if (m_reply.Get() < 0) return -1;
    if (m_ctx && m_ctx->IsAborting()) {
      m_cancelled = true;
      Kill();
      return -1;
    }
    int wait = kPollMs;
    if (m_timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - m_started)
                             .count();
      if (spent >= m_timeoutMs) {
        m_timedOut = true;
        Kill();
        return -1;
      }
      wait = int(std::min<int64_t>(wait, m_timeoutMs - spent));
    }
    pollfd pfd{m_reply.Get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait);
    if (ready < 0 && errno != EINTR) {
      Kill();
      return -1;
    }
    if (ready <= 0) continue;
    const ssize_t r = ::read(m_reply.Get(), dst, n);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) Kill();
    return r;
  }
}

bool DecoderProcess::Read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    if (m_at < m_length) {
      const size_t k = std::min(n, m_length - m_at);
      std::memcpy(out, m_buffer.data() + m_at, k);
      m_at += k;
      out += k;
      n -= k;
    } else if (n >= m_buffer.size()) {
      const ssize_t r = ReadSome(out, n);
      if (r <= 0) return false;
      out += r;
      n -= size_t(r);
    } else {
      const ssize_t r = ReadSome(m_buffer.data(), m_buffer.size());
      if (r <= 0) return false;
      m_at = 0;
      m_length = size_t(r);
    }
  }
  return true;
}

bool DecoderProcess::ReadRecord(uint8_t& kind, uint32_t& length) {
  uint8_t head[kRecordHeader];
  if (!Read(head, sizeof head)) return false;
  kind = head[0];
  length = IEGetLE32(head + 1);
  return true;
}

void DecoderProcess::Wait() {
  if (m_pid <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // ECHILD: something else in the program collected it; its status is unknown then.
  m_statusKnown = r == m_pid;
  m_status = status;
  m_pid = -1;
  m_reply.Reset();
}

void DecoderProcess::Kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
  Wait();
}

std::string DecoderProcess::ExitReason() const {
  if (!m_statusKnown) return "";
  if (WIFSIGNALED(m_status)) {
    const int sig = WTERMSIG(m_status);
    const char* name = sigabbrev_np(sig);
    return "the camera raw decoder crashed on this file (signal " +
           (name ? "SIG" + std::string(name) : std::to_string(sig)) + ")";
  }
  if (WIFEXITED(m_status) && WEXITSTATUS(m_status) != 0)
    return "the camera raw decoder stopped without a result (exit status " +
           std::to_string(WEXITSTATUS(m_status)) + ")";
  return "";
}

std::string DecoderProcess::Finish() {
  uint8_t extra = 0;
  if (Read(&extra, 1)) {
    Kill();
    return kDamagedReply;
  }
  if (m_cancelled || m_timedOut) return Broken();
  Wait();
  return ExitReason();
}

std::string DecoderProcess::Broken() {
  if (m_cancelled) return "cancelled";
  if (m_timedOut) return "the camera raw decoder did not finish in time";
  // The reply ended: the decoder is exiting, or it died.
  Wait();
  const std::string reason = ExitReason();
  return reason.empty() ? "the camera raw decoder stopped without a result" : reason;
}

// Sizes are not held against the limits here: a header read or a preview may name a full
// picture beyond them. The picture itself is checked when it comes.
bool ValidParams(const ParamsRecord& p) {
  return p.width > 0 && p.height > 0 && p.originalWidth > 0 && p.originalHeight > 0 &&
         p.bitsPerSample == 8 && (p.samplesPerPixel == 1 || p.samplesPerPixel == 3) &&
         p.dpiX > 0 && p.dpiY > 0 && p.imageCount > 0;
}

void ApplyParams(const ParamsRecord& p, TIOParams& params) {
  // The EXIF block first: its reading resets the EXIF fields, the resolution among them.
  if (!p.exif.empty()) ParseContainerExif(p.exif.data(), p.exif.size(), params);
  params.XMP_Data = p.xmp;
  params.Width = p.width;
  params.Height = p.height;
  params.OriginalWidth = p.originalWidth;
  params.OriginalHeight = p.originalHeight;
  params.BitsPerSample = p.bitsPerSample;
  params.SamplesPerPixel = p.samplesPerPixel;
  params.SetDpiX(p.dpiX);
  params.SetDpiY(p.dpiY);
  params.ImageCount = p.imageCount;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
}

// Reads the reply of a header or picture request. The picture reaches `bitmap` only when the
// whole reply is there and the decoder has ended normally.
void ReadReply(DecoderProcess& child, TIEBitmap& bitmap, TIOParams& params,
               const ProgressContext& ctx, bool headerOnly) {
  const auto damaged = [&] {
    child.Kill();
    ctx.Fail(kDamagedReply);
  };
  TIEBitmap picture;
  bool haveParams = false, havePixels = false;
  int lastPercent = -1;
  for (;;) {
    uint8_t kind = 0;
    uint32_t length = 0;
    if (!child.ReadRecord(kind, length)) {
      ctx.Fail(child.Broken());
      return;
    }
    switch (kind) {
      case kProgress: {
        uint8_t percent = 0;
        if (length != 1) return damaged();
        if (!child.Read(&percent, 1)) break;
        if (percent > lastPercent && percent <= 100) {
          lastPercent = percent;
          ctx.Percent(percent);
        }
        if (ctx.IsAborting()) {
          child.Kill();
          ctx.Fail("cancelled");
          return;
        }
        continue;
      }
      case kFailure: {
        if (length > kMaxFailureText) return damaged();
        std::string text(length, '\0');
        if (!child.Read(text.data(), length)) break;
        const std::string end = child.Finish();
        // A decoder that crashes after saying why has still said why.
        ctx.Fail(end == "cancelled" ? end : Printable(text));
        return;
      }
      case kParams: {
        if (haveParams || length > kMaxParamsRecord) return damaged();
        std::vector<uint8_t> record(length);
        if (!child.Read(record.data(), length)) break;
        ParamsRecord p;
        if (!DecodeParams(record.data(), record.size(), p) || !ValidParams(p)) return damaged();
        ApplyParams(p, params);
        haveParams = true;
        continue;
      }
      case kPixels: {
        uint8_t head[9];
        if (!haveParams || havePixels || headerOnly || length != sizeof head) return damaged();
        if (!child.Read(head, sizeof head)) break;
        const int64_t w = int32_t(IEGetLE32(head)), h = int32_t(IEGetLE32(head + 4));
        const uint8_t pf = head[8];
        const bool grey = pf == ie8g && params.IsNativePixelFormat && params.SamplesPerPixel == 1;
        if (w != params.Width || h != params.Height || (pf != ie24RGB && !grey)) return damaged();
        if (!common::AllocateWithinLimits(picture, w, h, TIEPixelFormat(pf), nullptr, "camera raw", ctx)) {
          child.Kill();
          return;
        }
        picture.DetachAlphaChannel();
        const size_t rowBytes = size_t(WireRowBytes(w, pf));
        for (int32_t y = 0; y < h; ++y)
          if (!child.Read(picture.ScanLine(y), rowBytes)) {
            ctx.Fail(child.Broken());
            return;
          }
        havePixels = true;
        continue;
      }
      case kEnd: {
        if (length != 0 || !haveParams || (headerOnly ? havePixels : !havePixels)) return damaged();
        const std::string end = child.Finish();
        if (!end.empty()) {
          ctx.Fail(end);
          return;
        }
        if (!headerOnly) {
          bitmap.DetachAlphaChannel();
          bitmap.TakeOver(picture);
        }
        return;
      }
      default:
        return damaged();
    }
    // A read inside a record came up short.
    ctx.Fail(child.Broken());
    return;
  }
}

}  // namespace

void ReadCameraRaw(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   const ProgressContext& ctx, bool headerOnly) {
  params.ClearMetadata(0);
  try {
    DecoderProcess child(&ctx, 0);
    std::string error;
    if (!child.Start(stream,
                     MakeRequest(headerOnly ? RequestKind::Header : RequestKind::Read, &params),
                     &error)) {
      ctx.Fail(error);
      return;
    }
    ReadReply(child, bitmap, params, ctx, headerOnly);
  } catch (const std::bad_alloc&) {
    ctx.Fail("not enough memory to read the camera raw picture");
  } catch (...) {
    ctx.Fail("camera raw decoding failed");
  }
}

bool IsCameraRawStream(TIEStream& stream) {
  try {
    DecoderProcess child(nullptr, kIdentifyTimeoutMs);
    std::string error;
    if (!child.Start(stream, MakeRequest(RequestKind::Identify, nullptr), &error)) return false;
    uint8_t kind = 0, identified = 0;
    uint32_t length = 0;
    if (!child.ReadRecord(kind, length) || kind != kIdentified || length != 1 ||
        !child.Read(&identified, 1) || !child.ReadRecord(kind, length) || kind != kEnd ||
        length != 0)
      return false;
    return child.Finish().empty() && identified == 1;
  } catch (...) {
    return false;
  }
}

}  // namespace quodra
