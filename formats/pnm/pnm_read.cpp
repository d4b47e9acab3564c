// PNM reader. The header is text of any length (comments are allowed between every field),
// so it is read byte by byte with bounds on the number of digits; plain rows are text too.
// Raw data must be complete before anything is decoded.

#include "formats/pnm/pnm.h"

#include <memory>
#include <string>
#include <vector>

#include "formats/common/reader_picture.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Run reads the signature and header fields into the members below, fills the params, and then
// calls Decode unless only the header is wanted; every failure goes through m_ctx.Fail and stops
// the read.
class PnmReader {
 public:
  PnmReader(TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& ctx)
      : m_stream(s), m_bitmap(b), m_params(p), m_ctx(ctx) {}
  void Run(bool headerOnly);

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  // Returns the byte as 0 to 255, or -1 when the stream gives nothing, so callers can tell the end
  // of the data from any real byte.
  int Byte() {
    uint8_t c;
    return m_stream.Read(&c, 1) == 1 ? c : -1;
  }
  // Skips white space and comments; returns the next byte (or -1).
  int SkipSpace();
  // Skips white space and comments, then reads a decimal of at most nine digits and consumes the
  // single byte that ends it; fails for no digit, too many digits or an improper terminator.
  bool Number(int64_t* value, const char* what);
  bool Decode();

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;
  // m_max stays 1 for bitmaps, which have no maximum field, so the sample-size tests on it pick
  // one byte per sample.
  int m_kind = 0;  // 1..6
  int64_t m_width = 0, m_height = 0, m_max = 1;
};

// A '#' discards the rest of its line, and the loop then reads past the line end, so several
// comment lines in a row are all skipped.
int PnmReader::SkipSpace() {
  int c = Byte();
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != '\r' && c != -1) c = Byte();
    c = Byte();
  }
  return c;
}

bool PnmReader::Number(int64_t* value, const char* what) {
  int c = SkipSpace();
  // -1 means the header ended early; any other non-digit means the field is malformed, and the two
  // get different messages.
  if (c < '0' || c > '9') return Fail(std::string(c == -1 ? "truncated PNM: the " : "invalid PNM: no ") + what);
  int64_t v = 0;
  int digits = 0;
  while (c >= '0' && c <= '9') {
    // Nine digits keep the value below 10^9, so it cannot overflow and later fits an int.
    if (++digits > 9) return Fail(std::string("invalid PNM: the ") + what + " is too large");
    v = v * 10 + (c - '0');
    c = Byte();
  }
  // The one white-space byte after the number is part of it (it ends a raw header).
  if (c != -1 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = Byte();
    } else {
      return Fail(std::string("invalid PNM: garbage after the ") + what);
    }
  }
  *value = v;
  return true;
}

bool PnmReader::Decode() {
  const bool bits = m_kind == 1 || m_kind == 4;
  const bool colour = m_kind == 3 || m_kind == 6;
  const bool plain = m_kind <= 3;
  const bool native = m_params.IsNativePixelFormat;
  TIEPixelFormat pf = ie24RGB;
  if (bits) pf = ie1g;
  else if (!colour && native) pf = m_max > 255 ? ie16g : ie8g;
  const int samples = colour ? 3 : 1;
  const int sampleBytes = m_max > 255 ? 2 : 1;
  // Example: a 10-pixel bitmap row is (10 + 7) / 8 = 2 bytes; a 10-pixel pixmap with maximum 1000
  // is 10 * 3 * 2 = 60 bytes.
  const size_t rowBytes = bits ? size_t(m_width + 7) / 8 : size_t(m_width) * samples * sampleBytes;
  // Raw data are checked before allocation; the message names the count of whole rows that are
  // present.
  if (!plain && m_stream.Remaining() < int64_t(rowBytes) * m_height) {
    const int64_t rows = m_stream.Remaining() / int64_t(rowBytes);
    return Fail(common::MissingRowsMessage("PNM", rows, m_height));
  }
  if (!common::AllocateWithinLimits(m_bitmap, m_width, m_height, pf, nullptr, "PNM", m_ctx)) return false;
  std::vector<uint8_t> raw(rowBytes);
  // One row of samples in file order, three per pixel for colour; raw bitmaps skip it and copy
  // their packed bytes directly.
  std::vector<uint16_t> v(size_t(m_width) * samples);
  for (int64_t y = 0; y < m_height; ++y) {
    if (plain) {
      for (size_t i = 0; i < v.size(); ++i) {
        int64_t n = 0;
        if (bits) {  // plain bitmaps may run their digits together
          int c = SkipSpace();
          if (c != '0' && c != '1') return Fail(c == -1 ? common::MissingRowsMessage("PNM", y, m_height) : "invalid PNM: a bitmap value other than 0 or 1");
          n = c - '0';
        } else {
          // Checking the end first reports the rows still missing rather than a truncated sample.
          if (m_stream.Remaining() == 0) return Fail(common::MissingRowsMessage("PNM", y, m_height));
          if (!Number(&n, "sample")) return false;
          if (n > m_max) return Fail("invalid PNM: a sample of " + std::to_string(n) + " above the maximum " + std::to_string(m_max));
        }
        // The sample is at most m_max, which is at most 65535, so it fits in 16 bits.
        v[i] = uint16_t(n);
      }
    } else {
      if (!m_stream.ReadExact(raw.data(), raw.size())) return Fail(common::MissingRowsMessage("PNM", y, m_height));
      if (!bits)
        for (size_t i = 0; i < v.size(); ++i)
          v[i] = sampleBytes == 2 ? uint16_t(raw[i * 2] << 8 | raw[i * 2 + 1]) : raw[i];
    }
    uint8_t* d = m_bitmap.ScanLine(int32_t(y));
    if (bits) {
      if (plain) {
        // The row is cleared and then filled most significant bit first: x = 9 sets bit 0x40 of
        // byte 1.
        std::fill(d, d + rowBytes, 0);
        for (int64_t x = 0; x < m_width; ++x)
          if (v[size_t(x)]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        std::copy(raw.begin(), raw.end(), d);
      }
      // In PBM 1 is black; in the picture 1 is white.
      for (size_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(~d[i]);
    } else {
      // Raw samples are not checked against the maximum, so they are clamped to it first. With
      // maximum 15, a sample of 7 gives 7 * 255 / 15 = 119.
      const auto to8 = [&](uint16_t s) { return uint8_t(std::min<int64_t>(s, m_max) * 255 / m_max); };
      for (int64_t x = 0; x < m_width; ++x) {
        if (pf == ie16g) {
          // Scaled to the full 16-bit range and stored low byte first: with maximum 1000, a sample
          // of 500 becomes 32767.
          const uint16_t s = uint16_t(std::min<int64_t>(v[size_t(x)], m_max) * 65535 / m_max);
          d[x * 2] = uint8_t(s);
          d[x * 2 + 1] = uint8_t(s >> 8);
        } else if (pf == ie8g) {
          d[x] = to8(v[size_t(x)]);
        } else if (colour) {
          // The pixel's first byte takes blue and its third takes red.
          d[x * 3 + 2] = to8(v[size_t(x) * 3]);
          d[x * 3 + 1] = to8(v[size_t(x) * 3 + 1]);
          d[x * 3] = to8(v[size_t(x) * 3 + 2]);
        } else {
          // Grey maps without a native format become grey RGB, with the same value in all three
          // bytes.
          d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = to8(v[size_t(x)]);
        }
      }
    }
    // Reports (y + 1) * 100 / height percent; a false return means the abort flag was set.
    if (!m_ctx.RowOf(y + 1, m_height)) return Fail("reading cancelled");
  }
  return true;
}

void PnmReader::Run(bool headerOnly) {
  uint8_t magic[2];
  // The two-byte magic is 'P' followed by a digit from 1 to 6, and that digit becomes m_kind.
  if (!m_stream.ReadExact(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
    Fail("not a PNM file: no P1 to P6 signature");
    return;
  }
  m_kind = magic[1] - '0';
  if (!Number(&m_width, "width") || !Number(&m_height, "height")) return;
  // Only bitmaps (P1, P4) have no maximum-value field.
  if (m_kind != 1 && m_kind != 4) {
    if (!Number(&m_max, "maximum value")) return;
    if (m_max < 1 || m_max > 65535) {
      Fail("invalid PNM maximum value " + std::to_string(m_max));
      return;
    }
  }
  // A zero width or height is refused here; the nine-digit bound already rules out negative
  // values.
  if (m_width == 0 || m_height == 0) {
    Fail("PNM declares an empty image of " + std::to_string(m_width) + " x " + std::to_string(m_height));
    return;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Checked against the global limits before any field of params is set.
  if (m_width > gs.MaxImageWidth || m_height > gs.MaxImageHeight) {
    Fail("PNM image of " + std::to_string(m_width) + " x " + std::to_string(m_height) + " pixels exceeds the size limits");
    return;
  }
  const bool colour = m_kind == 3 || m_kind == 6;
  m_params.Width = m_params.OriginalWidth = int(m_width);
  m_params.Height = m_params.OriginalHeight = int(m_height);
  m_params.BitsPerSample = m_kind == 1 || m_kind == 4 ? 1 : m_max > 255 ? 16 : 8;
  m_params.SamplesPerPixel = colour ? 3 : 1;
  m_params.SetDpi(gs.DefaultDPI);
  // In header-only mode the params are filled but no pixel is read.
  if (headerOnly) return;
  Decode();
}

}  // namespace

// A temporary reader runs once; results land in bitmap and params, and failures only in ctx.
void ReadPnm(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly) {
  PnmReader(stream, bitmap, params, ctx).Run(headerOnly);
}

}  // namespace quodra
