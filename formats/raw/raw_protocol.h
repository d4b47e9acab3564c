#pragma once
// What the camera raw reader and its decoder process (quodra-raw) say to each other. LibRaw
// runs in that process so that a fault inside it (it has aborted and overrun buffers on
// crafted files) ends that process and fails one file, never the program that reads it.
//
// The decoder gets the raw file as descriptor kDataFd: a read-only descriptor of the file
// itself, or a sealed memory file holding the stream's bytes. Its standard input holds the
// request, written whole before the decoder starts (a pipe takes far more than a request, so
// nothing waits on the decoder to read it). Its standard output carries the reply as
// records: a kind byte, a 32-bit little-endian length and that many bytes; a pixels record
// is followed by the rows themselves, outside any record, so that they can be read straight
// into the bitmap. The reply ends with kEnd after success or kFailure after a failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quodra::raw {

inline constexpr int kRequestFd = 0;
inline constexpr int kReplyFd = 1;
inline constexpr int kDataFd = 3;

enum class RequestKind : uint8_t { Identify = 1, Header = 2, Read = 3 };

struct Request {
  RequestKind kind = RequestKind::Read;
  // Where the raw file starts in the data descriptor.
  int64_t offset = 0;
  // The reader's options.
  int32_t imageIndex = 0;
  int32_t jpegScale = 1;
  int32_t width = 0;
  int32_t height = 0;
  bool nativePixelFormat = false;
  uint8_t dctMethod = 0;
  // The caller's settings, which the decoder takes over.
  int32_t defaultDpi = 300;
  int64_t maxImageWidth = 0;
  int64_t maxImageHeight = 0;
  int64_t maxPixelBytes = 0;
  int64_t memoryThreshold = -1;
  bool useTempFiles = true;
};

std::vector<uint8_t> EncodeRequest(const Request& request);
bool DecodeRequest(const uint8_t* data, size_t size, Request& request);

// Reply record kinds.
enum RecordKind : uint8_t {
  kProgress = 'P',    // one byte: percent
  kIdentified = 'I',  // one byte: 1 when LibRaw identifies the file
  kFailure = 'F',     // the reason, as text
  kParams = 'M',      // a ParamsRecord: the params the reader filled
  kPixels = 'B',      // int32 width, int32 height, uint8 pixel format; then the rows
  kEnd = 'E',         // empty
};
inline constexpr size_t kRecordHeader = 5;
inline constexpr uint32_t kMaxFailureText = 4096;
// The params record holds the EXIF block and the XMP packet besides a few numbers.
inline constexpr uint32_t kMaxParamsRecord = 64u << 20;

// Bytes of one row as sent: the pixels without the bitmap's row padding.
int64_t WireRowBytes(int64_t width, uint8_t pixelFormat);

// The params record as the decoder sends it and the reader takes it.
struct ParamsRecord {
  int32_t width = 0, height = 0, originalWidth = 0, originalHeight = 0;
  int32_t bitsPerSample = 0, samplesPerPixel = 0;
  int32_t dpiX = 0, dpiY = 0;
  int32_t imageCount = 0;
  std::vector<uint8_t> exif;  // BuildExifBlock's bytes; empty: no EXIF data
  std::string xmp;
};
std::vector<uint8_t> EncodeParams(const ParamsRecord& params);
bool DecodeParams(const uint8_t* data, size_t size, ParamsRecord& params);

// Serves one request in the decoder process; returns its exit status.
int ServeDecoderRequest(int requestFd, int replyFd, int dataFd);

}  // namespace quodra::raw
