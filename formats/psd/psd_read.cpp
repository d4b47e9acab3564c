// PSD and PSB reader: only the merged image is decoded; layers are skipped by their section
// length. Every length is checked against the bytes that remain, and the picture's size
// against the global limits, before anything is allocated.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/codec/packbits.h"
#include "formats/common/reader_picture.h"
#include "formats/psd/psd.h"
#include "formats/psd/psd_internal.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Run calls ReadHeader and ReadSections, fills the params, then in full reads calls DecodePlanes
// to fill m_planes and Store to turn them into the bitmap.
class PsdReader {
 public:
  PsdReader(TIEStream& s, TIEBitmap& b, TIOParams& p, const ProgressContext& ctx)
      : m_stream(s), m_bitmap(b), m_params(p), m_ctx(ctx) {}
  void Run(bool headerOnly);

 private:
  bool Fail(const std::string& reason) {
    m_ctx.Fail(reason);
    return false;
  }
  bool ReadHeader();
  bool ReadSections();
  bool ReadLength(int bytes, uint64_t* value, const char* what);
  bool DecodePlanes();
  void Store();

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;

  bool m_psb = false;
  int m_channels = 0, m_width = 0, m_height = 0, m_depth = 0;
  uint16_t m_mode = 0;
  // One plane for bitmap, grey, duotone and indexed modes, three for RGB and four for CMYK.
  int m_colour = 0;  // colour channels used
  bool m_alpha = false;
  // Three runs of 256 bytes: the red, green and blue entries of the palette.
  uint8_t m_palette[768] = {};
  int m_dpiX = 0, m_dpiY = 0;
  size_t m_rowBytes = 0;
  // The used planes lie one after another, colour planes first and then alpha.
  std::vector<uint8_t> m_planes;  // used channels, each height x rowBytes
};

bool PsdReader::ReadHeader() {
  uint8_t h[psd::kHeaderSize];
  if (!m_stream.ReadExact(h, sizeof h)) return Fail("not a PSD file: shorter than the 26-byte header");
  if (std::memcmp(h, psd::kSignature, 4) != 0) return Fail("not a PSD file: no 8BPS signature");
  // Big-endian fields: version at 4, channels at 12, height at 14, width at 18, depth at 22 and
  // colour mode at 24.
  const int version = IEGetBE16(h + 4);
  if (version != 1 && version != 2) return Fail("unsupported PSD version " + std::to_string(version));
  m_psb = version == 2;
  m_channels = IEGetBE16(h + 12);
  const uint32_t height = IEGetBE32(h + 14), width = IEGetBE32(h + 18);
  m_depth = IEGetBE16(h + 22);
  m_mode = IEGetBE16(h + 24);
  const int64_t maxSide = m_psb ? psd::kMaxSidePsb : psd::kMaxSidePsd;
  if (m_channels < 1 || m_channels > 56) return Fail("invalid PSD: " + std::to_string(m_channels) + " channels");
  // Example: a width of 40000 is refused in a PSD but accepted in a PSB.
  if (width == 0 || height == 0 || width > maxSide || height > maxSide)
    return Fail("invalid PSD size " + std::to_string(width) + " x " + std::to_string(height));
  m_width = int(width);
  m_height = int(height);
  int need = 0;
  switch (m_mode) {
    case psd::kBitmap: need = 1; if (m_depth != 1) return Fail("invalid PSD: bitmap mode with " + std::to_string(m_depth) + " bits"); break;
    case psd::kGrey: case psd::kDuotone: case psd::kIndexed: need = 1; break;
    case psd::kRgb: need = 3; break;
    case psd::kCmyk: need = 4; break;
    default: return Fail("unsupported PSD colour mode " + std::to_string(m_mode));
  }
  // Depth 8 is accepted for every non-bitmap mode and 16 for all of them but indexed.
  if (m_mode != psd::kBitmap && m_depth != 8 && !(m_depth == 16 && m_mode != psd::kIndexed))
    return Fail("unsupported PSD depth of " + std::to_string(m_depth) + " bits for colour mode " +
                std::to_string(m_mode));
  if (m_channels < need)
    return Fail("invalid PSD: colour mode " + std::to_string(m_mode) + " with " +
                std::to_string(m_channels) + " channels");
  m_colour = need;
  // Only the first channel after the colour channels is used, and only for grey, duotone, RGB and
  // CMYK.
  m_alpha = m_channels > need && m_mode != psd::kBitmap && m_mode != psd::kIndexed;
  // Example: 10 pixels take 2 bytes at depth 1, 10 at depth 8 and 20 at depth 16.
  m_rowBytes = m_depth == 1 ? size_t(m_width + 7) / 8 : size_t(m_width) * size_t(m_depth / 8);
  return true;
}

// Reads a 4- or 8-byte big-endian length and refuses one longer than the remaining stream, so
// later seeks and allocations stay within the file.
bool PsdReader::ReadLength(int bytes, uint64_t* value, const char* what) {
  uint8_t b[8];
  if (!m_stream.ReadExact(b, size_t(bytes))) return Fail(std::string("truncated PSD: the ") + what + " is cut off");
  *value = bytes == 8 ? (uint64_t(IEGetBE32(b)) << 32) | IEGetBE32(b + 4) : IEGetBE32(b);
  if (*value > uint64_t(m_stream.Remaining()))
    return Fail(std::string("truncated PSD: the ") + what + " of " + std::to_string(*value) +
                " bytes runs past the end of the file");
  return true;
}

bool PsdReader::ReadSections() {
  uint64_t len = 0;
  if (!ReadLength(4, &len, "colour mode data")) return false;
  // The end is computed before the palette is read, so the Seek skips any colour-mode bytes after
  // it.
  int64_t next = m_stream.Position() + int64_t(len);
  if (m_mode == psd::kIndexed) {
    if (len < 768) return Fail("invalid PSD: an indexed picture without its 768-byte palette");
    if (!m_stream.ReadExact(m_palette, 768)) return Fail("truncated PSD palette");
  }
  if (!m_stream.Seek(next)) return Fail("truncated PSD: cannot skip the colour mode data");

  if (!ReadLength(4, &len, "image resources")) return false;
  next = m_stream.Position() + int64_t(len);
  std::vector<uint8_t> res(len);
  if (!m_stream.ReadExact(res.data(), res.size())) return Fail("truncated PSD resources");
  size_t pos = 0;
  // Stops at the first block without the resource signature or one that does not fit in the
  // section; the rest of the section is skipped.
  while (pos + 12 <= res.size() && std::memcmp(&res[pos], psd::kResourceSignature, 4) == 0) {
    const uint16_t id = IEGetBE16(&res[pos + 4]);
    size_t nameLen = res[pos + 6];
    // A length byte plus name, padded to an even total: name length 0 puts the size at pos + 8,
    // and length 3 puts it at pos + 10.
    size_t p = pos + 6 + ((nameLen + 2) & ~size_t(1));  // Pascal name padded to even length
    if (p + 4 > res.size()) break;
    const uint32_t size = IEGetBE32(&res[p]);
    p += 4;
    if (size > res.size() - p) break;
    // 16.16 fixed-point resolutions, horizontal at p with its unit at p + 4, and vertical at p + 8
    // with its unit at p + 12; only the integer part is kept.
    if (id == psd::kResolutionInfo && size >= 16) {
      m_dpiX = int(IEGetBE32(&res[p]) >> 16);
      m_dpiY = int(IEGetBE32(&res[p + 8]) >> 16);
      // Unit 2 means pixels per centimetre.
      if (IEGetBE16(&res[p + 4]) == 2) m_dpiX = int(m_dpiX * 2.54 + 0.5);
      if (IEGetBE16(&res[p + 12]) == 2) m_dpiY = int(m_dpiY * 2.54 + 0.5);
    }
    // Resource data are padded to an even length: a size of 5 advances by 6.
    pos = p + ((size_t(size) + 1) & ~size_t(1));
  }
  if (!m_stream.Seek(next)) return Fail("truncated PSD resources");

  // The layer section is skipped whole; its length takes 8 bytes in a PSB.
  if (!ReadLength(m_psb ? 8 : 4, &len, "layer and mask section")) return false;
  if (!m_stream.Seek(m_stream.Position() + int64_t(len))) return Fail("truncated PSD layer section");
  return true;
}

bool PsdReader::DecodePlanes() {
  uint8_t c[2];
  if (!m_stream.ReadExact(c, 2)) return Fail("truncated PSD: the merged image data are missing");
  // 0 is raw data and 1 is PackBits; higher values are refused.
  const int compression = IEGetBE16(c);
  if (compression > 1)
    return Fail("unsupported PSD merged image compression " + std::to_string(compression));
  const int planes = m_colour + (m_alpha ? 1 : 0);
  const int64_t planeBytes = int64_t(m_rowBytes) * m_height;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // The size and memory limits are checked before m_planes is allocated.
  if (m_width > gs.MaxImageWidth || m_height > gs.MaxImageHeight || planeBytes * planes > gs.MaxPixelBytes)
    return Fail("PSD image of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels exceeds the size or memory limits");
  m_planes.assign(size_t(planeBytes) * size_t(planes), 0);
  if (compression == 0) {
    if (m_stream.Remaining() < planeBytes * planes)
      return Fail("truncated PSD data: " + std::to_string(planeBytes * planes - m_stream.Remaining()) +
                  " bytes of the merged image are missing");
    for (int p = 0; p < planes; ++p)
      if (!m_stream.ReadExact(&m_planes[size_t(planeBytes) * p], size_t(planeBytes)))
        return Fail("read error in the PSD image data");
    return true;
  }
  // The table has an entry for every channel's rows, so all of it is read to reach the data, but
  // only the first planes * height entries are used.
  const int countSize = m_psb ? 4 : 2;
  const int64_t entries = int64_t(m_channels) * m_height;
  if (m_stream.Remaining() < entries * countSize)
    return Fail("truncated PSD: the row byte-count table is cut off");
  std::vector<uint8_t> table(size_t(entries * countSize));
  if (!m_stream.ReadExact(table.data(), table.size())) return Fail("read error in the PSD row table");
  std::vector<uint32_t> counts(size_t(planes) * m_height);
  uint64_t total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    const uint8_t* e = &table[i * countSize];
    counts[i] = m_psb ? IEGetBE32(e) : IEGetBE16(e);
    total += counts[i];
  }
  std::vector<uint8_t> packed;
  for (int p = 0; p < planes; ++p) {
    for (int y = 0; y < m_height; ++y) {
      // The entry for plane p, row y: plane 1, row 0 of a 100-row picture is entry 100.
      const uint32_t n = counts[size_t(p) * m_height + y];
      if (int64_t(n) > m_stream.Remaining())
        return Fail("truncated PSD data: channel " + std::to_string(p + 1) + ", rows " +
                    std::to_string(y + 1) + " to " + std::to_string(m_height) + " are missing");
      packed.resize(n);
      if (!m_stream.ReadExact(packed.data(), n)) return Fail("read error in the PSD image data");
      uint8_t* out = &m_planes[size_t(planeBytes) * p + m_rowBytes * size_t(y)];
      // A negative result means the row decoded to fewer than m_rowBytes bytes.
      if (PackBitsDecode(packed.data(), n, out, m_rowBytes) < 0)
        return Fail("corrupt PSD data: row " + std::to_string(y + 1) + " of channel " +
                    std::to_string(p + 1) + " decodes to fewer bytes than the row holds");
      // Progress runs over the rows of all planes together.
      if (!m_ctx.RowOf(int64_t(p) * m_height + y + 1, int64_t(planes) * m_height))
        return Fail("reading cancelled");
    }
  }
  return true;
}

void PsdReader::Store() {
  const bool native = m_params.IsNativePixelFormat;
  TIEPixelFormat pf = ie24RGB;
  if (m_mode == psd::kBitmap) pf = ie1g;
  else if (native && m_mode == psd::kIndexed) pf = ie8p;
  else if (native && (m_mode == psd::kGrey || m_mode == psd::kDuotone)) pf = m_depth == 16 ? ie16g : ie8g;
  std::unique_ptr<TIEBitmap> alpha;
  if (!common::AllocateWithinLimits(m_bitmap, m_width, m_height, pf, m_alpha ? &alpha : nullptr, "PSD", m_ctx))
    return;
  const size_t planeBytes = m_rowBytes * size_t(m_height);
  // Gives 1 byte per sample at depth 8 and 2 at depth 16, so sample() returns the high byte of a
  // 16-bit sample.
  const int step = m_depth / 8;  // 0 for bitmap mode
  // The high byte of a 16-bit sample comes first.
  auto sample = [&](int plane, int y, int x) -> uint8_t {
    return m_planes[planeBytes * plane + m_rowBytes * y + size_t(x) * step];
  };
  if (pf == ie8p) {
    // The palette is filled from the file's blue, green and red runs, in that order of TRGB's
    // fields.
    for (int i = 0; i < 256; ++i)
      m_bitmap.Palette()[i] = TRGB{m_palette[512 + i], m_palette[256 + i], m_palette[i]};
  }
  for (int y = 0; y < m_height; ++y) {
    uint8_t* d = m_bitmap.ScanLine(y);
    const uint8_t* s0 = &m_planes[m_rowBytes * y];
    switch (pf) {
      case ie1g:
        // The bits are inverted because in the picture a set bit is white.
        for (size_t i = 0; i < m_rowBytes; ++i) d[i] = uint8_t(~s0[i]);
        break;
      case ie8p:
        // Palette indices are copied unchanged.
        std::memcpy(d, s0, size_t(m_width));
        break;
      case ie8g:
        for (int x = 0; x < m_width; ++x) d[x] = sample(0, y, x);
        break;
      case ie16g:
        for (int x = 0; x < m_width; ++x) {
          // Swaps each big-endian sample so that the low byte comes first.
          d[x * 2] = s0[x * 2 + 1];
          d[x * 2 + 1] = s0[x * 2];
        }
        break;
      default:
        for (int x = 0; x < m_width; ++x) {
          uint8_t r, g, b;
          if (m_mode == psd::kIndexed) {
            const int i = s0[x];
            r = m_palette[i], g = m_palette[256 + i], b = m_palette[512 + i];
          } else if (m_mode == psd::kRgb) {
            r = sample(0, y, x), g = sample(1, y, x), b = sample(2, y, x);
          } else if (m_mode == psd::kCmyk) {
            // Stored inverted: 255 is no ink.
            const int k = sample(3, y, x);
            // Each colour is scaled by the inverted black: cyan 200 with black 128 gives 200 * 128
            // / 255 = 100.
            r = uint8_t(sample(0, y, x) * k / 255);
            g = uint8_t(sample(1, y, x) * k / 255);
            b = uint8_t(sample(2, y, x) * k / 255);
          } else {
            r = g = b = sample(0, y, x);
          }
          // Stored as blue, green, red in the scan line.
          d[x * 3] = b, d[x * 3 + 1] = g, d[x * 3 + 2] = r;
        }
    }
    if (alpha) {
      uint8_t* a = alpha->ScanLine(y);
      // Alpha comes from the plane after the colour planes, taking the high byte at depth 16.
      for (int x = 0; x < m_width; ++x) a[x] = sample(m_colour, y, x);
    }
  }
  // An alpha that is opaque everywhere is dropped rather than attached.
  if (alpha && !common::FullyOpaque(*alpha)) m_bitmap.SetAlphaChannel(std::move(alpha));
}

void PsdReader::Run(bool headerOnly) {
  if (!ReadHeader() || !ReadSections()) return;
  const int dpiDefault = IEGlobalSettings().DefaultDPI;
  m_params.Width = m_params.OriginalWidth = m_width;
  m_params.Height = m_params.OriginalHeight = m_height;
  m_params.BitsPerSample = m_depth;
  // CMYK also reports three samples, matching the RGB picture that Store produces.
  m_params.SamplesPerPixel = m_colour == 1 ? 1 : 3;
  // A missing or zero resolution falls back to the global default.
  m_params.SetDpiX(m_dpiX > 0 ? m_dpiX : dpiDefault);
  m_params.SetDpiY(m_dpiY > 0 ? m_dpiY : dpiDefault);
  m_params.PSD_LargeDocumentFormat = m_psb;
  m_params.PSD_HasMergedData = true;
  if (m_mode == psd::kIndexed) {
    m_params.ColorMap.resize(256);
    for (int i = 0; i < 256; ++i)
      m_params.ColorMap[i] = TRGB{m_palette[512 + i], m_palette[256 + i], m_palette[i]};
    m_params.ColorMapCount = 256;
  }
  // In header-only mode the params, the palette included, are filled but no image data are read.
  if (headerOnly) return;
  if (!DecodePlanes()) return;
  Store();
}

}  // namespace

void ReadPsd(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
             bool headerOnly) {
  PsdReader(stream, bitmap, params, ctx).Run(headerOnly);
}

}  // namespace quodra
