// WBMP writer and reader. The format has no signature and no limits of its own beyond the
// writer's 255 x 255, so the reader bounds every number it takes from the file.

#include "formats/wbmp/wbmp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/common/checked_output.h"
#include "formats/common/reader_picture.h"
#include "formats/common/writer_pixels.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {

// Writes 7-bit groups, most significant first, with 0x80 on every group but the last; five groups
// hold 35 bits, enough for 32. Example: 300 gives groups 0x2C, 0x02 and bytes 0x82 0x2C.
void WbmpPutInteger(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n-- > 0) out.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

// Keeps the aspect ratio: the longer side becomes kWbmpMaxSide and the shorter is scaled down,
// never below 1. With a maximum of 255, 1000 x 500 gives 255 x 127, since 500 * 255 / 1000 is
// 127.5; int64 keeps the product from overflowing.
void WbmpOutputSize(int width, int height, int* outWidth, int* outHeight) {
  *outWidth = width;
  *outHeight = height;
  if (width <= kWbmpMaxSide && height <= kWbmpMaxSide) return;
  if (width > height) {
    *outWidth = kWbmpMaxSide;
    *outHeight = std::max(1, int(int64_t(height) * kWbmpMaxSide / width));
  } else {
    *outWidth = std::max(1, int(int64_t(width) * kWbmpMaxSide / height));
    *outHeight = kWbmpMaxSide;
  }
}

void WriteWbmp(TIEStream& stream, TIEBitmap& bitmap, const ProgressContext& ctx) {
  if (bitmap.IsEmpty()) {
    ctx.Fail("nothing to write: the image is empty");
    return;
  }
  int w, h;
  WbmpOutputSize(bitmap.Width(), bitmap.Height(), &w, &h);
  TIEBitmap scaled, bits;
  const TIEBitmap* source = &bitmap;
  if (w != bitmap.Width() || h != bitmap.Height()) {
    // The whole picture is scaled down rather than cropped, and made black and white only
    // at its final size, so that the threshold sees the picture that is written.
    if (bitmap.PixelFormat() == ie1g) {
      scaled.Assign(bitmap);
      scaled.DropAlphaChannel(false, kColorWhite);
    } else if (common::AsRgb24(bitmap, true, scaled) == &bitmap) {
      scaled.Assign(bitmap);
    }
    scaled.Resample(w, h, rfLanczos3);
    // A failed resample shows up only as a size other than the one asked for.
    if (scaled.Width() != w || scaled.Height() != h) {
      ctx.Fail("out of memory scaling the picture to " + std::to_string(w) + " x " +
               std::to_string(h) + " pixels for WBMP");
      return;
    }
    // The copy keeps the original's black-and-white rule so the threshold acts as it would on the
    // source.
    scaled.BWConversion = bitmap.BWConversion;
    source = &scaled;
  }
  const TIEBitmap* mono = common::AsOneBitByRule(*source, bits);
  if (!mono) {
    ctx.Fail("out of memory converting the picture to black and white");
    return;
  }

  // Type 0 and a fixed header byte of 0, which has no extension headers.
  std::vector<uint8_t> head = {0, 0};
  WbmpPutInteger(head, uint32_t(w));
  WbmpPutInteger(head, uint32_t(h));
  common::CheckedOutput out(stream, ctx);
  if (!out.Put(head.data(), head.size())) return;
  // Rows are padded to whole bytes, e.g. a width of 10 takes 2 bytes.
  const size_t rowBytes = size_t(w + 7) / 8;
  for (int y = 0; y < h; ++y) {
    if (!ctx.RowOf(y, h) || !out.Put(mono->ScanLine(y), rowBytes)) return;
  }
}

namespace {

// A WAP multi-byte integer of at most 32 bits.
bool ReadInteger(TIEStream& stream, uint32_t* value) {
  // Fails on a sixth continuation byte; larger values are clamped to UINT32_MAX, which the size
  // limits then reject.
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b;
    if (!stream.ReadExact(&b, 1)) return false;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      *value = uint32_t(std::min<uint64_t>(v, UINT32_MAX));
      return true;
    }
  }
  return false;
}

// Extension headers behind a fixed header with its high bit set: either a bit field of
// bytes with continuation bits (type 0) or parameter/value pairs (type 3).
bool SkipExtensions(TIEStream& stream, uint8_t fixed, std::string* why) {
  // Type sits in bits 5 and 6. For type 3 each byte's bits 4-6 and 0-3 are added to give the bytes
  // to skip (0x23 skips 2 + 3 = 5); bit 7 continues the loop.
  const int type = (fixed >> 5) & 3;
  uint8_t b = 0x80;
  while (b & 0x80) {
    if (!stream.ReadExact(&b, 1)) {
      *why = "truncated WBMP: an extension header is cut off";
      return false;
    }
    if (type == 3) {
      const int64_t skip = ((b >> 4) & 7) + (b & 15);
      if (stream.Remaining() < skip || !stream.Seek(stream.Position() + skip)) {
        *why = "truncated WBMP: an extension header is cut off";
        return false;
      }
    } else if (type != 0) {
      *why = "unsupported WBMP extension header type " + std::to_string(type);
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadWbmp(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx,
              bool headerOnly) {
  uint32_t type = 0, width = 0, height = 0;
  uint8_t fixed = 0;
  if (!ReadInteger(stream, &type) || !stream.ReadExact(&fixed, 1))
    return ctx.Fail("not a WBMP file: shorter than a WBMP header");
  if (type != 0) return ctx.Fail("unsupported WBMP type " + std::to_string(type) + " (only type 0 exists)");
  std::string why;
  if ((fixed & 0x80) && !SkipExtensions(stream, fixed, &why)) return ctx.Fail(why);
  if (!ReadInteger(stream, &width) || !ReadInteger(stream, &height))
    return ctx.Fail("truncated WBMP: the picture size is cut off");
  if (width == 0 || height == 0)
    return ctx.Fail("WBMP declares an empty image of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
  // Checked before the params take the size, so that a header-only read never reports
  // sizes beyond what a picture may have.
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (width > gs.MaxImageWidth || height > gs.MaxImageHeight)
    return ctx.Fail("WBMP image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels exceeds the limit of " + std::to_string(gs.MaxImageWidth) + " x " +
                    std::to_string(gs.MaxImageHeight));
  params.Width = params.OriginalWidth = int32_t(width);
  params.Height = params.OriginalHeight = int32_t(height);
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.SetDpi(gs.DefaultDPI);  // WBMP has no resolution
  params.ImageCount = 1;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  if (headerOnly) return;

  // All the pixel data is checked against the stream before allocating, so a truncated file never
  // allocates the full picture.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  const int64_t available = stream.Remaining();
  if (available < rowBytes * height)
    return ctx.Fail(common::MissingRowsMessage("WBMP", available / rowBytes, height));
  bitmap.DropAlphaChannel(false, kColorWhite);
  if (!common::AllocateWithinLimits(bitmap, width, height, ie1g, nullptr, "WBMP", ctx)) return;
  // Clears the padding bits of each row's last byte: width 10 gives 0xFF00 >> 2, which is 0xC0
  // once narrowed to a byte, keeping 2 bits; a multiple of 8 gives 0xFF.
  const uint8_t lastMask = uint8_t(0xFF00 >> (width % 8 == 0 ? 8 : width % 8));
  for (uint32_t y = 0; y < height; ++y) {
    if (!ctx.RowOf(y, height)) return ctx.Fail("reading cancelled");
    uint8_t* row = bitmap.ScanLine(int32_t(y));
    if (!stream.ReadExact(row, size_t(rowBytes)))
      return ctx.Fail("read error in the WBMP data at row " + std::to_string(y + 1));
    row[rowBytes - 1] &= lastMask;
  }
}

void WbmpWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                       const ProgressContext& ctx) {
  WriteWbmp(stream, bitmap, ctx);
  // FileType is set only when the write was not aborted.
  if (!ctx.IsAborting()) params.FileType = ioWBMP;
}

}  // namespace quodra
