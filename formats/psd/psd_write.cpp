// PSD writer: one flattened picture as the document's merged image. Channel rows are
// PackBits coded one row per call, so that the byte-count table can name every row.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/codec/packbits.h"
#include "formats/psd/psd.h"
#include "formats/psd/psd_internal.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// Writes the low 16 bits big-endian and drops any higher bits, so 0x1234 becomes the bytes 0x12,
// 0x34.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
// Writes a 32-bit count of code units and then widens each byte to one 16-bit unit, with no
// terminator; "AB" gives 00 00 00 02 00 41 00 42.
void PutUnicode(std::vector<uint8_t>& out, const char* ascii) {
  const size_t n = std::strlen(ascii);
  Put32(out, uint32_t(n));
  for (size_t i = 0; i < n; ++i) Put16(out, uint8_t(ascii[i]));
}

// Each block starts on an even offset, because an odd-length block before it would otherwise leave
// the section odd. The two zero bytes after the id are the name length and its pad.
void PutResource(std::vector<uint8_t>& section, uint16_t id, const std::vector<uint8_t>& data) {
  if (section.size() & 1) section.push_back(0);
  section.insert(section.end(), psd::kResourceSignature, psd::kResourceSignature + 4);
  Put16(section, id);
  Put16(section, 0);  // empty Pascal name, padded to even length
  Put32(section, uint32_t(data.size()));
  section.insert(section.end(), data.begin(), data.end());
}

struct Layout {
  uint16_t mode = 0;
  int colourChannels = 0;  // without the alpha channel
  int depth = 8;
  bool alpha = false;
};

// Returns false for pixel formats that have no mapping here, and WritePsd reports those. A
// separate alpha channel is added only where the layout's alpha is set from HasAlphaChannel.
bool ChooseLayout(const TIEBitmap& bmp, Layout& l) {
  const bool hasAlpha = bmp.HasAlphaChannel();
  switch (bmp.PixelFormat()) {
    case ie1g: l = {psd::kBitmap, 1, 1, false}; return true;
    case ie8p: l = {psd::kIndexed, 1, 8, false}; return true;
    case ie8g: l = {psd::kGrey, 1, 8, hasAlpha}; return true;
    case ie16g: l = {psd::kGrey, 1, 16, hasAlpha}; return true;
    case ie24RGB: l = {psd::kRgb, 3, 8, hasAlpha}; return true;
    case ieRGB48: l = {psd::kRgb, 3, 16, hasAlpha}; return true;
    // The fourth byte of a 32-bit pixel is its own alpha; a separate channel is not added.
    case ie32RGB: l = {psd::kRgb, 4, 8, false}; return true;
    case ieCMYK: l = {psd::kCmyk, 4, 8, hasAlpha}; return true;
    case ieCIELab: l = {psd::kLab, 3, 8, false}; return true;
    default: return false;
  }
}

// Channel `c` of logical row `y`, as the document stores it.
void ChannelRow(const TIEBitmap& bmp, const Layout& l, int c, int y, std::vector<uint8_t>& row) {
  const int w = bmp.Width();
  const uint8_t* p = bmp.ScanLine(y);
  // `row` must already hold rowBytes. At depth 16 each 8-bit alpha byte is doubled into both
  // bytes, so 0xAB becomes 0xABAB, and 0xFF stays at full scale.
  if (c >= l.colourChannels) {  // the alpha channel, at the picture's depth
    const uint8_t* a = bmp.AlphaChannel()->ScanLine(y);
    if (l.depth == 16) {
      for (int x = 0; x < w; ++x) row[size_t(x) * 2] = row[size_t(x) * 2 + 1] = a[x];
    } else {
      std::memcpy(row.data(), a, size_t(w));
    }
    return;
  }
  switch (bmp.PixelFormat()) {
    case ie1g:
      // Bitmap mode uses 1 for black, the picture 1 for white.
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(~p[i]);
      // This clears the pad bits that the inversion set in the last byte. For w=10, w&7 is 2 and
      // 0xFF00>>2 is 0x3FC0, whose low byte 0xC0 keeps only the two used bits.
      if (w & 7) row.back() &= uint8_t(0xFF00 >> (w & 7));
      break;
    case ie8p:
    case ie8g:
      std::memcpy(row.data(), p, size_t(w));
      break;
    case ie16g:  // stored little-endian in memory
      for (int x = 0; x < w; ++x) {
        row[size_t(x) * 2] = p[x * 2 + 1];
        row[size_t(x) * 2 + 1] = p[x * 2];
      }
      break;
    case ie24RGB:  // blue, green, red in memory
      // Byte 2-c picks red at c=0 from the third byte of each pixel, green at c=1 and blue at c=2.
      for (int x = 0; x < w; ++x) row[size_t(x)] = p[x * 3 + 2 - c];
      break;
    case ie32RGB: {
      // The table maps document channels 0..3 to the in-memory bytes of red, green, blue and the
      // fourth byte.
      static const int kOrder[4] = {2, 1, 0, 3};
      for (int x = 0; x < w; ++x) row[size_t(x)] = p[x * 4 + kOrder[c]];
      break;
    }
    case ieRGB48:  // red, green, blue, each little-endian
      for (int x = 0; x < w; ++x) {
        row[size_t(x) * 2] = p[x * 6 + c * 2 + 1];
        row[size_t(x) * 2 + 1] = p[x * 6 + c * 2];
      }
      break;
    case ieCMYK:  // already stored as the document wants it (255 = no ink)
      for (int x = 0; x < w; ++x) row[size_t(x)] = p[x * 4 + c];
      break;
    case ieCIELab:  // a and b are signed in memory, offset by 128 in the document
      // XOR with 0x80 shifts signed a and b into 0..255; -1 (0xFF) becomes 0x7F. L at c=0 is
      // copied unchanged.
      for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t(p[x * 3 + c] ^ (c > 0 ? 0x80 : 0));
      break;
    default:
      break;
  }
}

bool EndsWithPsb(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".psb";
}

}  // namespace

// The order of output is: header, colour mode data, resources, an empty layer section, the
// compression id, a zeroed row-count table, then the rows. Finally the stream seeks back to fill
// in the table, so it must be seekable.
void WritePsd(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  if (bitmap.IsEmpty()) return ctx.Fail("nothing to write: the image is empty");
  // This is set before the version resource is built, so that resource's merged-data byte is 1.
  params.PSD_HasMergedData = true;  // no layers are ever written
  Layout l;
  if (!ChooseLayout(bitmap, l))
    return ctx.Fail(std::string("PSD cannot store pictures of pixel format ") +
                    IEPixelFormatName(bitmap.PixelFormat()));
  const bool psb = params.PSD_LargeDocumentFormat;
  const int64_t maxSide = psb ? psd::kMaxSidePsb : psd::kMaxSidePsd;
  const int w = bitmap.Width(), h = bitmap.Height();
  if (w > maxSide || h > maxSide)
    return ctx.Fail("a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels is larger than " + (psb ? "PSB" : "PSD") + " allows (" +
                    std::to_string(maxSide) + " pixels a side)");
  const int channels = l.colourChannels + (l.alpha ? 1 : 0);
  // For example, w=10 gives 2 bytes at depth 1 and 20 bytes at depth 16.
  const size_t rowBytes = l.depth == 1 ? size_t(w + 7) / 8 : size_t(w) * size_t(l.depth / 8);

  std::vector<uint8_t> head;
  head.insert(head.end(), psd::kSignature, psd::kSignature + 4);
  // Version 1 marks PSD and 2 marks PSB; the six zero bytes after it are reserved.
  Put16(head, psb ? 2 : 1);
  head.insert(head.end(), 6, 0);
  Put16(head, uint32_t(channels));
  Put32(head, uint32_t(h));
  Put32(head, uint32_t(w));
  Put16(head, uint32_t(l.depth));
  Put16(head, l.mode);

  if (l.mode == psd::kIndexed) {
    // The colour mode data is 768 bytes: 256 reds, then 256 greens, then 256 blues. All 256
    // palette entries are read.
    Put32(head, 768);
    const TRGB* pal = bitmap.Palette();
    for (int i = 0; i < 256; ++i) head.push_back(pal[i].r);
    for (int i = 0; i < 256; ++i) head.push_back(pal[i].g);
    for (int i = 0; i < 256; ++i) head.push_back(pal[i].b);
  } else {
    Put32(head, 0);
  }

  std::vector<uint8_t> resources, data;
  for (int dpi : {params.DpiX(), params.DpiY()}) {
    // For example, 300 dpi becomes 300<<16 = 0x012C0000, and a negative dpi is written as 0. The
    // loop writes the horizontal entry, then the vertical one.
    Put32(data, uint32_t(std::max(dpi, 0)) << 16);  // 16.16 fixed point
    Put16(data, 1);  // pixels per inch
    Put16(data, 1);  // shown in inches
  }
  PutResource(resources, psd::kResolutionInfo, data);
  if (l.mode == psd::kIndexed) {
    data.clear();
    Put16(data, 255);
    PutResource(resources, psd::kTransparencyIndex, data);
  }
  data.clear();
  // The fields are version 1, the merged-data byte, a writer name, a reader name and file version
  // 1.
  Put32(data, 1);
  data.push_back(params.PSD_HasMergedData ? 1 : 0);
  PutUnicode(data, "Quodra 5.1.2.2");
  PutUnicode(data, "Quodra 5.1.2.2");
  Put32(data, 1);
  PutResource(resources, psd::kVersionInfo, data);
  // The whole section is padded to an even length before its length is written.
  if (resources.size() & 1) resources.push_back(0);
  Put32(head, uint32_t(resources.size()));
  head.insert(head.end(), resources.begin(), resources.end());

  head.insert(head.end(), psb ? 8 : 4, 0);  // empty layer and mask section
  Put16(head, 1);                            // PackBits
  if (!stream.WriteExact(head.data(), head.size())) return ctx.Fail("cannot write the PSD header");

  const int countSize = psb ? 4 : 2;
  // PSD row counts are 16 bits, so the worst-case PackBits size of a row must fit in 0xFFFF. When
  // it does not, the header has already been written.
  if (!psb && PackBitsMaxEncodedSize(rowBytes) > 0xFFFF)
    return ctx.Fail("rows of " + std::to_string(w) + " pixels are too long for PSD row counts");
  // The table is channel-major: all rows of channel 0 come first. Entry (c*h+y)*countSize is
  // filled as each row is packed.
  const int64_t tablePos = stream.Position();
  std::vector<uint8_t> table(size_t(channels) * size_t(h) * size_t(countSize), 0);
  if (!stream.WriteExact(table.data(), table.size())) return ctx.Fail("cannot write the PSD row table");

  std::vector<uint8_t> row(rowBytes), packed;
  packed.reserve(PackBitsMaxEncodedSize(rowBytes));
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < h; ++y) {
      ChannelRow(bitmap, l, c, y, row);
      packed.clear();
      PackBitsEncode(row.data(), row.size(), packed);
      if (!stream.WriteExact(packed.data(), packed.size())) return ctx.Fail("cannot write PSD rows");
      uint8_t* e = &table[(size_t(c) * size_t(h) + size_t(y)) * size_t(countSize)];
      const uint32_t n = uint32_t(packed.size());
      // A PSB count is 4 bytes; its high half is written first, then `e` moves on to the low half
      // shared with PSD.
      if (psb) {
        e[0] = uint8_t(n >> 24);
        e[1] = uint8_t(n >> 16);
        e += 2;
      }
      e[0] = uint8_t(n >> 8);
      e[1] = uint8_t(n);
    }
    // The percentage is reported after each channel, so 3 channels report 0, 33 and 66. An abort
    // returns before the table is rewritten, which leaves its counts at zero.
    ctx.Percent(int(int64_t(c) * 100 / channels));
    if (ctx.IsAborting()) return;
  }
  const int64_t end = stream.Position();
  // This seeks back, writes the filled table over the placeholder, and returns to the end of the
  // rows.
  if (!stream.Seek(tablePos) || !stream.WriteExact(table.data(), table.size()) || !stream.Seek(end))
    return ctx.Fail("cannot write the PSD row table");
}

void PsdWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  // The large format is chosen only from a ".psb" name ending, in any letter case, and it
  // overrides what the params held.
  params.PSD_LargeDocumentFormat = EndsWithPsb(params.FileName);
  WritePsd(stream, bitmap, params, ctx);
  // FileType is recorded only when the context is not aborting.
  if (!ctx.IsAborting()) params.FileType = ioPSD;
}

}  // namespace quodra
