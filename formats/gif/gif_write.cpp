// GIF writer: one frame with a global colour table of 2 to 256 entries.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/codec/lzw_gif.h"
#include "formats/gif/gif.h"
#include "formats/stream.h"
#include "image/quantize.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kMaxSide = 65535;  // GIF sizes and positions are 16-bit

// The picture turned into palette indices, one byte per pixel, top row first.
struct IndexedPicture {
  int bits = 1;
  std::vector<TRGB> palette;  // 2^bits entries, blue-green-red
  std::vector<uint8_t> indices;
  int background = 0;
  int transparent = 0;
};

// Index of the palette entry nearest to `c` (squared distance; the first of equals).
int NearestEntry(const std::vector<TRGB>& palette, int count, TRGB c) {
  int best = 0;
  int bestDist = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const int db = palette[size_t(i)].b - c.b, dg = palette[size_t(i)].g - c.g,
              dr = palette[size_t(i)].r - c.r;
    const int d = db * db + dg * dg + dr * dr;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

class GifWriter {
 public:
  GifWriter(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx)
      : m_stream(stream), m_bitmap(bitmap), m_params(params), m_ctx(ctx) {}
  void Run();

 private:
  bool Fail(const std::string& reason) {
    m_failed = true;
    m_ctx.Fail(reason);
    return false;
  }
  bool Stopped() const { return m_failed || m_ctx.IsAborting(); }
  bool Put(const void* data, size_t n) {
    if (Stopped()) return false;
    if (!m_stream.WriteExact(data, n))
      return Fail("write failed: the output took fewer bytes than written (disk full?)");
    return true;
  }
  // Progress over the preparation of the indices, which takes most of the time before the
  // coder runs: 0 to 30 %.
  bool RowDone(int32_t row) {
    if (m_ctx.Callback) m_ctx.Callback(m_ctx.Sender, int(int64_t(row) * 30 / m_height));
    return !Stopped();
  }

  bool PrepareOneBit(IndexedPicture& pic);
  bool PrepareColour(IndexedPicture& pic);
  bool WriteFile(const IndexedPicture& pic);

  TIEStream& m_stream;
  TIEBitmap& m_bitmap;
  TIOParams& m_params;
  const ProgressContext& m_ctx;
  int32_t m_width = 0;
  int32_t m_height = 0;
  bool m_failed = false;
};

// One bit: a black-and-white picture as it is; a two-colour picture becomes 0 for the darker
// colour and 1 for the other; anything else goes through the bitmap's black-and-white
// conversion. The table is black, white in every case.
bool GifWriter::PrepareOneBit(IndexedPicture& pic) {
  const int32_t w = m_width, h = m_height;
  pic.bits = 1;
  pic.palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  const TIEBitmap* bits = nullptr;
  TIEBitmap converted;
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  TRGB first{}, second{};
  bool invert = false;

  if (m_bitmap.PixelFormat() == ie1g) {
    bits = &m_bitmap;
  } else {
    TRGB found[2];
    const int colours = IEFirstColours(m_bitmap, found);
    first = found[0];
    second = found[1];
    if (colours == 2) {
      invert = IERoundedLuminance(first) > IERoundedLuminance(second);
    } else {
      if (!converted.Allocate(w, h, ie24RGB))
        return Fail("out of memory converting the image to black and white");
      for (int32_t y = 0; y < h; ++y)
        IEDecodeRowRGB(m_bitmap, y, reinterpret_cast<TRGB*>(converted.ScanLine(y)));
      converted.BWConversion = m_bitmap.BWConversion;
      converted.SetPixelFormat(ie1g);
      if (converted.PixelFormat() != ie1g)
        return Fail("could not convert the image to black and white");
      bits = &converted;
    }
  }

  for (int32_t y = 0; y < h; ++y) {
    if (!RowDone(y)) return false;
    uint8_t* out = pic.indices.data() + int64_t(y) * w;
    if (bits) {
      const uint8_t* src = bits->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) out[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
      IEDecodeRowRGB(m_bitmap, y, rgb.data());
      for (int32_t x = 0; x < w; ++x) out[x] = uint8_t((rgb[size_t(x)] != first) != invert);
    }
  }
  pic.background = NearestEntry(pic.palette, 2, m_params.GIF_Background);
  pic.transparent = NearestEntry(pic.palette, 2, m_params.GIF_TransparentColor);
  return true;
}

// Two to eight bits: the quantizer's palette; with an alpha channel the last entry is kept
// for transparent pixels (alpha below 255).
bool GifWriter::PrepareColour(IndexedPicture& pic) {
  const int32_t w = m_width, h = m_height;
  const int tableSize = 1 << pic.bits;
  const TIEBitmap* alphaPlane = m_bitmap.AlphaChannel();
  const bool alpha = alphaPlane != nullptr;
  const int n = alpha ? tableSize - 1 : tableSize;
  if (alpha) m_params.GIF_Transparent = true;

  // A paletted picture keeps its indices only when they all fit the table; a picture with
  // indices beyond it goes through the quantizer like a colour one, or those pixels would
  // point outside the table (or at the transparent entry).
  bool keepIndices = m_bitmap.PixelFormat() == ie8p;
  for (int32_t y = 0; keepIndices && y < h; ++y) {
    const uint8_t* src = m_bitmap.ScanLine(y);
    const uint8_t* a = alpha ? alphaPlane->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < w; ++x)
      if (src[x] >= n && (!a || a[x] == 255)) {
        keepIndices = false;
        break;
      }
  }
  const TIEBitmap* work = &m_bitmap;
  TIEBitmap rgbCopy;
  if (!keepIndices && m_bitmap.PixelFormat() != ie24RGB) {
    if (!rgbCopy.Allocate(w, h, ie24RGB))
      return Fail("out of memory converting the image to 24-bit colour");
    for (int32_t y = 0; y < h; ++y)
      IEDecodeRowRGB(m_bitmap, y, reinterpret_cast<TRGB*>(rgbCopy.ScanLine(y)));
    work = &rgbCopy;
  }

  // Entries the quantizer leaves unset (fewer colours than asked for) are written black.
  pic.palette.assign(size_t(tableSize), TRGB{});
  TIEQuantizer quantizer(*work, pic.palette.data(), n);
  std::vector<uint16_t> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (!RowDone(y)) return false;
    uint8_t* out = pic.indices.data() + int64_t(y) * w;
    const uint8_t* src = work->ScanLine(y);
    if (keepIndices) {
      std::memcpy(out, src, size_t(w));
    } else {
      quantizer.IndexRow(src, w, row.data());
      for (int32_t x = 0; x < w; ++x) out[x] = uint8_t(row[size_t(x)]);
    }
    if (alpha) {
      const uint8_t* a = alphaPlane->ScanLine(y);
      for (int32_t x = 0; x < w; ++x)
        if (a[x] != 255) out[x] = uint8_t(n);
    }
  }
  if (keepIndices) {
    pic.background = NearestEntry(pic.palette, n, m_params.GIF_Background);
    pic.transparent = alpha ? n : NearestEntry(pic.palette, n, m_params.GIF_TransparentColor);
  } else {
    pic.background = quantizer.Index(m_params.GIF_Background);
    pic.transparent = alpha ? n : quantizer.Index(m_params.GIF_TransparentColor);
  }
  if (alpha) pic.palette[size_t(n)] = TRGB{};
  return true;
}

bool GifWriter::WriteFile(const IndexedPicture& pic) {
  m_ctx.Percent(30);
  if (Stopped()) return false;
  const int bits = pic.bits;
  // A signature that is not a GIF one would make the file unreadable: keep the usual one.
  std::string version = m_params.GIF_Version;
  if (version.size() != 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
  if (!Put(version.data(), 6)) return false;

  uint8_t screen[7];
  IEPutLE16(screen, uint16_t(m_width));
  IEPutLE16(screen + 2, uint16_t(m_height));
  screen[4] = uint8_t(0x80 + (bits - 1) * 16 + (bits - 1));
  screen[5] = uint8_t(pic.background);
  screen[6] = 0;
  if (!Put(screen, sizeof screen)) return false;

  std::vector<uint8_t> table(pic.palette.size() * 3);
  for (size_t i = 0; i < pic.palette.size(); ++i) {
    table[i * 3] = pic.palette[i].r;
    table[i * 3 + 1] = pic.palette[i].g;
    table[i * 3 + 2] = pic.palette[i].b;
  }
  if (!Put(table.data(), table.size())) return false;

  uint8_t control[8] = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  control[3] = uint8_t(((m_params.GIF_Disposal & 7) << 2) | (m_params.GIF_Transparent ? 1 : 0));
  IEPutLE16(control + 4, uint16_t(m_params.GIF_DelayTime));
  control[6] = uint8_t(pic.transparent);
  if (!Put(control, sizeof control)) return false;

  uint8_t descriptor[10];
  descriptor[0] = 0x2C;
  IEPutLE16(descriptor + 1, uint16_t(m_params.GIF_XPosition));
  IEPutLE16(descriptor + 3, uint16_t(m_params.GIF_YPosition));
  IEPutLE16(descriptor + 5, uint16_t(m_width));
  IEPutLE16(descriptor + 7, uint16_t(m_height));
  descriptor[9] = m_params.GIF_Interlaced ? 0x40 : 0;
  if (!Put(descriptor, sizeof descriptor)) return false;

  m_ctx.Percent(70);
  if (Stopped()) return false;

  TIEGifLzwCompressFunction coder = m_params.GIF_LzwCompressor;
  if (!coder) coder = IEGifLzwCoders().Compress;
  if (!coder) return Fail("no GIF LZW coder is installed");
  if (!coder(m_stream, m_height, m_width, bits, pic.indices.data(), m_params.GIF_Interlaced))
    return Fail("write failed: the output took fewer bytes than written (disk full?)");

  // Every comment is one sub-block whose length byte holds the length modulo 256. A length
  // byte of 0 would end the extension early and turn the following bytes into garbage
  // blocks, so such comments (empty, or a multiple of 256 long) are left out. An extension
  // without any sub-block is not written at all: giflib refuses a file that has one.
  std::vector<uint8_t> tail = {0x21, 0xFE};
  for (const std::string& text : m_params.GIF_Comments) {
    const size_t len = text.size() % 256;
    if (len == 0) continue;
    tail.push_back(uint8_t(len));
    tail.insert(tail.end(), text.begin(), text.begin() + std::ptrdiff_t(len));
  }
  if (tail.size() == 2)
    tail.clear();
  else
    tail.push_back(0);
  tail.push_back(0x3B);
  if (!Put(tail.data(), tail.size())) return false;
  m_ctx.Percent(100);
  return true;
}

void GifWriter::Run() {
  if (m_ctx.IsAborting()) return;
  m_ctx.Percent(0);
  m_width = m_bitmap.Width();
  m_height = m_bitmap.Height();
  if (m_bitmap.IsEmpty()) {
    Fail("there is no picture to write");
    return;
  }
  if (m_width > kMaxSide || m_height > kMaxSide) {
    Fail("GIF pictures are limited to 65535 x 65535 pixels; this one is " +
         std::to_string(m_width) + " x " + std::to_string(m_height));
    return;
  }
  IndexedPicture pic;
  pic.bits = std::clamp<int>(m_params.BitsPerSample, 1, 8);
  pic.indices.assign(size_t(int64_t(m_width) * m_height), 0);
  const bool ok = pic.bits == 1 ? PrepareOneBit(pic) : PrepareColour(pic);
  if (!ok || Stopped()) return;
  WriteFile(pic);
}

}  // namespace

void WriteGif(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  GifWriter(stream, bitmap, params, ctx).Run();
}

}  // namespace quodra
