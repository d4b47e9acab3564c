// Putting an EXIF block into an existing JPEG file: a walk over the marker segments that
// copies everything except old EXIF segments and inserts the new block at the first APP0 or
// APP1. The file is replaced only by a complete new version.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "image/tioparams.h"
#include "platform/fs.h"

namespace quodra {
namespace {

// Gives two uppercase hex digits of the low byte only, so 0xC4 becomes "C4"; the error texts use
// it for marker codes.
std::string Hex(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// Always returns false, so a caller can fail and set the reason in one `return SetError(...)`.
bool SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Only a regular file is read. Its size comes from fstat, reads are retried on EINTR, and a
// zero-length read before that size is reached counts as a failure.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SetError(error, "cannot open " + path + ": " + platform::ErrorText(errno));
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += size_t(n);
    }
  }
  // errno is saved before close() so the reason names the failing fstat or read.
  const int err = errno;
  ::close(fd);
  if (!ok) return SetError(error, "cannot read " + path + ": " + platform::ErrorText(err));
  return true;
}

}  // namespace

// Copies the bytes between markers as they are. Markers without a length are copied bare. Each
// other segment is copied whole, except an EXIF APP1, which is dropped.
bool InsertExifIntoJpegData(const std::vector<uint8_t>& in, const std::vector<uint8_t>& exifBlock,
                            bool insert, std::vector<uint8_t>& out, std::string* error,
                            const ProgressContext* ctx) {
  const size_t n = in.size();
  const uint8_t* d = in.data();
  out.clear();
  out.reserve(n + exifBlock.size() + 4);
  bool insertionDone = false;  // at most one insertion point takes the block
  int lastPercent = -1;
  // Reports only whole-percent changes. The 64-bit product keeps pos * 100 from overflowing on
  // large inputs.
  const auto progress = [&](size_t pos) {
    if (!ctx || n == 0) return;
    const int percent = int(uint64_t(pos) * 100 / n);
    if (percent != lastPercent) {
      lastPercent = percent;
      ctx->Percent(percent);
    }
  };
  // The first APP0 or APP1 uses up the insertion point even when nothing is written. The length
  // field counts its own two bytes: a 1000-byte block gives 1002, written 0x03 0xEA.
  const auto insertBlock = [&] {
    if (insertionDone) return;
    insertionDone = true;
    // 65533 + 2 = 65535 is the largest length the 16-bit field can hold.
    if (!insert || exifBlock.empty() || exifBlock.size() > kMaxExifSegmentData) return;
    const size_t len = exifBlock.size() + 2;
    const uint8_t head[] = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)};
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), exifBlock.begin(), exifBlock.end());
  };

  size_t i = 0;
  while (i < n) {
    progress(i);
    // Plain bytes (entropy-coded data) up to the next 0xFF go over unchanged.
    const void* ff = std::memchr(d + i, 0xFF, n - i);
    const size_t next = ff ? size_t(static_cast<const uint8_t*>(ff) - d) : n;
    out.insert(out.end(), d + i, d + next);
    i = next;
    if (i >= n) break;
    if (i + 1 >= n) return SetError(error, "invalid JPEG structure: the file ends after a 0xFF byte");
    const uint8_t m = d[i + 1];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      // Stuffing, TEM, restart markers and the start of image carry no length.
      out.push_back(0xFF);
      out.push_back(m);
      i += 2;
      continue;
    }
    if (m == 0xD9) {  // end of image: the rest goes over as it is
      out.insert(out.end(), d + i, d + n);
      i = n;
      break;
    }
    // Any other code below 0xC0, and 0xFF followed by 0xFF, is rejected rather than copied.
    if (m < 0xC0 || m == 0xFF)
      return SetError(error, "invalid JPEG structure: marker 0xFF" + Hex(m) + " at offset " +
                                 std::to_string(i));
    if (i + 4 > n) return SetError(error, "truncated JPEG: a segment header is cut off at offset " + std::to_string(i));
    // The length covers itself and the data but not the two marker bytes, hence end = i + 2 + len.
    const size_t len = IEGetBE16(d + i + 2);
    if (len < 2 || i + 2 + len > n)
      return SetError(error, "truncated JPEG: the segment at offset " + std::to_string(i) +
                                 " runs past the end of the file");
    const size_t end = i + 2 + len;
    // An old EXIF segment is left out, but insertBlock still runs for it, so the new block takes
    // its place.
    const bool exifSegment = m == 0xE1 && len >= 6 && std::memcmp(d + i + 4, "Exif", 4) == 0;
    if (!exifSegment) out.insert(out.end(), d + i, d + end);
    if (m == 0xE0 || m == 0xE1) insertBlock();
    i = end;
  }
  progress(n);
  // Failing here means a caller never uses an output without the requested block.
  if (!insertionDone)
    return SetError(error, "no APP0 or APP1 segment to put the EXIF block after");
  return true;
}

bool InsertExifIntoJpeg(const std::string& path, const TIOParams& source, std::string* error,
                        const ProgressContext* ctx) {
  std::vector<uint8_t> in;
  if (!ReadWholeFile(path, in, error)) return false;
  // Without EXIF data the block is empty and insert is false, so the rewrite only strips old EXIF
  // segments.
  const std::vector<uint8_t> block =
      source.EXIF_HasEXIFData ? BuildExifBlock(source) : std::vector<uint8_t>{};
  std::vector<uint8_t> out;
  if (!InsertExifIntoJpegData(in, block, source.EXIF_HasEXIFData, out, error, ctx)) return false;
  return platform::ReplaceFileContents(path, out, error);
}

}  // namespace quodra
