#pragma once
// Helpers of the TIFF tests: libtiff as the independent decoder of what we write, a plain
// directory parser for the tag tests, and a wrapper that puts coded strips into a TIFF made
// by libtiff itself, so that our coders are checked against libtiff's decoders.

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/stream.h"
#include "test_support.h"

namespace quodra::test {

// libtiff's complaints while a test reads, joined.
inline std::string& LibtiffMessages() {
  static std::string text;
  return text;
}

inline void CaptureLibtiffMessages() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  TIFFSetErrorHandler([](const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    LibtiffMessages() += std::string(module ? module : "") + ": " + buf + "\n";
  });
  TIFFSetWarningHandler(nullptr);
}

/// One page as libtiff decodes it: its tags and its decoded rows (contiguous samples,
/// TIFFScanlineSize bytes a row, 16-bit samples in host order).
struct LibtiffPage {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, predictor = 1;
  uint16_t fillOrder = 1, planar = 1;
  uint32_t rowsPerStrip = 0, strips = 0;
  uint32_t t4Options = 0;
  std::vector<uint16_t> extraSamples;
  std::vector<uint16_t> colorMap;  // red, green, blue runs
  int64_t scanline = 0;
  std::vector<uint8_t> rows;
  float xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 0;

  const uint8_t* Row(uint32_t y) const { return rows.data() + size_t(y) * size_t(scanline); }
  /// Sample `s` of pixel `x` in row `y` (any depth up to 16 bits).
  uint32_t Sample(uint32_t x, uint32_t y, int s = 0) const {
    const uint64_t index = uint64_t(x) * samples + uint64_t(s);
    const uint8_t* row = Row(y);
    if (bits == 8) return row[index];
    if (bits == 16) return reinterpret_cast<const uint16_t*>(row)[index];
    uint32_t v = 0;
    uint64_t bit = index * bits;
    for (int k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  }
};

/// Decodes page `page` of `path` with libtiff; false with a reason in `error`.
inline bool ReadWithLibtiff(const std::string& path, int page, LibtiffPage& out, std::string* error) {
  CaptureLibtiffMessages();
  LibtiffMessages().clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why + " " + LibtiffMessages();
    return false;
  };
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return fail("TIFFOpen failed");
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{tif};
  if (!TIFFSetDirectory(tif, tdir_t(page))) return fail("no page " + std::to_string(page));
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
  if (out.compression == COMPRESSION_LZW || out.compression == COMPRESSION_ADOBE_DEFLATE ||
      out.compression == COMPRESSION_DEFLATE)
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &out.predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &out.fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &out.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &out.rowsPerStrip);
  TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &out.t4Options);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out.xResolution);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &out.yResolution);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &out.resolutionUnit);
  out.strips = TIFFNumberOfStrips(tif);
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) out.extraSamples.assign(extra, extra + extraCount);
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (out.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
    const size_t n = size_t(1) << out.bits;
    out.colorMap.insert(out.colorMap.end(), r, r + n);
    out.colorMap.insert(out.colorMap.end(), g, g + n);
    out.colorMap.insert(out.colorMap.end(), b, b + n);
  }
  if (out.compression == COMPRESSION_JPEG && out.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  out.scanline = TIFFScanlineSize64(tif);
  out.rows.assign(size_t(out.scanline) * out.height, 0);
  const uint32_t rps = std::min(out.rowsPerStrip, out.height);
  for (uint32_t s = 0; s < out.strips; ++s) {
    const uint32_t first = s * rps;
    if (first >= out.height) break;
    const uint32_t n = std::min(rps, out.height - first);
    const tmsize_t want = tmsize_t(out.scanline) * n;
    if (TIFFReadEncodedStrip(tif, s, out.rows.data() + size_t(first) * size_t(out.scanline), want) != want)
      return fail("strip " + std::to_string(s) + " did not decode");
  }
  if (!LibtiffMessages().empty()) return fail("libtiff complained:");
  return true;
}

inline int LibtiffPageCount(const std::string& path) {
  CaptureLibtiffMessages();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return 0;
  const int n = TIFFNumberOfDirectories(tif);
  TIFFClose(tif);
  return n;
}

/// Puts `coded` as the only strip of a one-page TIFF written by libtiff (raw strip write),
/// reads it back with libtiff's decoder and returns the decoded rows.
struct RawStrip {
  uint16_t compression = COMPRESSION_NONE;
  uint32_t width = 0, height = 0;
  uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  uint32_t t4Options = 0;
};
inline bool DecodeRawStrip(const RawStrip& s, const std::vector<uint8_t>& coded, std::vector<uint8_t>& rows,
                           std::string* error) {
  TempDir tmp;
  const std::string path = tmp / "strip.tif";
  CaptureLibtiffMessages();
  LibtiffMessages().clear();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillOrder);
  if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, s.t4Options);
  TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(coded.data()), tmsize_t(coded.size()));
  TIFFClose(tif);
  LibtiffPage page;
  if (!ReadWithLibtiff(path, 0, page, error)) return false;
  rows = page.rows;
  return true;
}

/// The entries of one directory of a little-endian TIFF, as written.
struct IfdEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the 4 value bytes as a little-endian word
  std::vector<uint8_t> data;  // the value bytes, in place or out of line
};
struct ParsedIfd {
  uint32_t offset = 0;
  std::vector<IfdEntry> entries;  // file order
  uint32_t next = 0;
  const IfdEntry* Find(uint16_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  /// Values of a SHORT or LONG entry.
  std::vector<uint32_t> Values(uint16_t tag) const {
    std::vector<uint32_t> v;
    const IfdEntry* e = Find(tag);
    if (!e) return v;
    for (uint32_t i = 0; i < e->count; ++i)
      v.push_back(e->type == 3 ? IEGetLE16(&e->data[2 * i]) : IEGetLE32(&e->data[4 * i]));
    return v;
  }
};
inline std::vector<ParsedIfd> ParseTiff(const std::vector<uint8_t>& f) {
  std::vector<ParsedIfd> out;
  if (f.size() < 8 || f[0] != 'I' || f[1] != 'I') return out;
  uint32_t at = IEGetLE32(&f[4]);
  static const int kSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  while (at != 0 && at + 2 <= f.size() && out.size() < 1000) {
    ParsedIfd ifd;
    ifd.offset = at;
    const uint16_t n = IEGetLE16(&f[at]);
    if (at + 2 + n * 12u + 4 > f.size()) break;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* p = &f[at + 2 + i * 12u];
      IfdEntry e;
      e.tag = IEGetLE16(p);
      e.type = IEGetLE16(p + 2);
      e.count = IEGetLE32(p + 4);
      e.value = IEGetLE32(p + 8);
      const size_t bytes = size_t(e.count) * (e.type < 13 ? kSize[e.type] : 1);
      if (bytes <= 4)
        e.data.assign(p + 8, p + 8 + bytes);
      else if (e.value + bytes <= f.size())
        e.data.assign(f.begin() + e.value, f.begin() + e.value + long(bytes));
      ifd.entries.push_back(std::move(e));
    }
    ifd.next = IEGetLE32(&f[at + 2 + n * 12u]);
    at = ifd.next;
    out.push_back(std::move(ifd));
  }
  return out;
}

}  // namespace quodra::test
