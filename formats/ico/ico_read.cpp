// ICO and CUR reader. The directory is hostile: every entry's offset and size are checked
// against the file. The chosen image is copied into memory (it is bounded by the file) and
// handed to the BMP or PNG reader; a bitmap image's header counts the AND mask in its
// height, so the copy gets the real height before the BMP reader sees it.

#include "formats/ico/ico.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/png/png.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
  int width = 0, height = 0, bits = 0;
  uint32_t size = 0, offset = 0;
};

// Alpha from the AND mask (1 = transparent), rows bottom-up, 32-bit aligned.
std::unique_ptr<TIEBitmap> MaskAlpha(const uint8_t* mask, int width, int height) {
  auto alpha = std::make_unique<TIEBitmap>();
  if (!alpha->Allocate(width, height, ie8g)) return nullptr;
  const size_t stride = size_t((width + 31) / 32) * 4;
  bool any = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* m = mask + stride * size_t(height - 1 - y);
    uint8_t* a = alpha->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const bool transparent = (m[x >> 3] >> (7 - (x & 7))) & 1;
      a[x] = transparent ? 0 : 255;
      any |= transparent;
    }
  }
  return any ? std::move(alpha) : nullptr;
}

}  // namespace

void ReadIco(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool cursor,
             const ProgressContext& ctx, bool headerOnly) {
  const char* kind = cursor ? "CUR" : "ICO";
  const int64_t start = stream.Position();
  const int64_t fileSize = stream.Size() - start;
  uint8_t dir[kDirectorySize];
  if (!stream.ReadExact(dir, sizeof dir) || IEGetLE16(dir) != 0 || IEGetLE16(dir + 2) != (cursor ? 2 : 1))
    return ctx.Fail(std::string("not an ") + kind + " file: no " + (cursor ? "cursor" : "icon") + " directory");
  const int count = IEGetLE16(dir + 4);
  if (count == 0) return ctx.Fail(std::string(kind) + " file without images");
  std::vector<uint8_t> entries(size_t(count) * kEntrySize);
  if (!stream.ReadExact(entries.data(), entries.size()))
    return ctx.Fail(std::string("truncated ") + kind + ": the directory of " + std::to_string(count) + " images is cut off");
  Entry best;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = &entries[size_t(i) * kEntrySize];
    Entry en;
    en.width = e[0] ? e[0] : 256;
    en.height = e[1] ? e[1] : 256;
    en.bits = cursor ? 0 : IEGetLE16(e + 6);
    en.size = IEGetLE32(e + 8);
    en.offset = IEGetLE32(e + 12);
    if (en.size < 8 || int64_t(en.offset) + en.size > fileSize || en.offset < kDirectorySize) continue;
    const int64_t area = int64_t(en.width) * en.height, bestArea = int64_t(best.width) * best.height;
    if (!found || area > bestArea || (area == bestArea && en.bits > best.bits)) best = en, found = true;
  }
  if (!found) return ctx.Fail(std::string("truncated or damaged ") + kind + ": no image lies inside the file");

  std::vector<uint8_t> data(best.size);
  if (!stream.Seek(start + best.offset) || !stream.ReadExact(data.data(), data.size()))
    return ctx.Fail(std::string("read error in the ") + kind + " image");

  if (std::memcmp(data.data(), kPngSignature, 8) == 0) {
    TIEMemoryStream png(data.data(), data.size());
    ReadPng(png, bitmap, params, headerOnly, ctx);
    return;
  }
  if (data.size() < 40 || IEGetLE32(data.data()) < 40)
    return ctx.Fail(std::string("unsupported ") + kind + " image: neither a bitmap nor PNG");
  const int32_t width = int32_t(IEGetLE32(&data[4]));
  const int32_t doubled = int32_t(IEGetLE32(&data[8]));
  const int bits = IEGetLE16(&data[14]);
  if (width <= 0 || doubled <= 1 || doubled > 2 * 65536 || width > 65536)
    return ctx.Fail(std::string("invalid ") + kind + " image of " + std::to_string(width) + " x " +
                    std::to_string(doubled / 2) + " pixels");
  const int32_t height = doubled / 2;
  IEPutLE32(&data[8], uint32_t(height));
  // A palette of 2^bits entries unless the header names fewer.
  const uint32_t used = IEGetLE32(&data[32]);
  const int64_t paletteBytes = bits <= 8 ? int64_t(used > 0 && used <= 256 ? used : (1u << bits)) * 4 : 0;
  const int64_t xorBytes = int64_t((int64_t(width) * bits + 31) / 32) * 4 * height;
  const int64_t maskOffset = int64_t(IEGetLE32(data.data())) + paletteBytes + xorBytes;
  const int64_t maskBytes = int64_t((width + 31) / 32) * 4 * height;

  TIEMemoryStream dib(data.data(), data.size());
  std::unique_ptr<TIEBitmap> alpha;
  bitmap.DetachAlphaChannel();
  ReadBmp(dib, bitmap, int64_t(data.size()), false, &alpha, true, headerOnly, ctx, params);
  if (ctx.IsAborting() || headerOnly) return;
  // 32-bit images carry alpha and often no mask; with an empty alpha plane the mask rules.
  if (!alpha) {
    if (maskOffset + maskBytes <= int64_t(data.size()))
      alpha = MaskAlpha(&data[size_t(maskOffset)], width, height);
    else if (bits != 32)
      return ctx.Fail(std::string("truncated ") + kind + ": the transparency mask is missing");
  }
  if (alpha) bitmap.SetAlphaChannel(std::move(alpha));
}

}  // namespace quodra
