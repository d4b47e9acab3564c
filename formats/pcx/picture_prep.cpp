/*
 * Turns any bitmap into the 24-bit or 1-bit form a fixed-layout writer stores, and gathers small
 * helpers: row progress, a stream writer whose first short write fails the work once, size checks
 * before allocation, an opacity test and the message for truncated rows. Each conversion reads a
 * const source and, when the source cannot serve as it is, builds its result in the caller's
 * scratch bitmap. It returns a pointer to the source or to the scratch, or nullptr on failure.
 */
#include "formats/pcx/picture_prep.h"

#include <algorithm>
#include <cstring>

#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"

namespace quodra::prep {

const TIEBitmap* Rgb24(const TIEBitmap& src, bool flatten, TIEBitmap& scratch) {
  const TIEBitmap* alpha = flatten ? src.AlphaChannel() : nullptr;
  if (src.PixelFormat() == ie24RGB && !alpha) return &src;
  const int32_t w = src.Width(), h = src.Height();
  scratch.BWConversion = src.BWConversion;
  if (!scratch.Allocate(w, h, ie24RGB)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(scratch.ScanLine(y));
    IEDecodeRowRGB(src, y, row);
    if (!alpha) continue;
    const uint8_t* a = alpha->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // Each channel is blended with 255 by that pixel's alpha value, compositing it over white.
      row[x].b = IEBlendOver(row[x].b, 255, a[x]);
      row[x].g = IEBlendOver(row[x].g, 255, a[x]);
      row[x].r = IEBlendOver(row[x].r, 255, a[x]);
    }
  }
  return &scratch;
}

const TIEBitmap* GeneralOneBit(const TIEBitmap& src, TIEBitmap& scratch) {
  if (src.PixelFormat() == ie1g) return &src;
  const TIEBitmap* rgb = Rgb24(src, true, scratch);
  if (!rgb) return nullptr;
  // Rgb24 handed back the caller's bitmap, so the conversion below works on a copy in scratch
  // instead.
  if (rgb == &src) scratch.Assign(src);
  scratch.BWConversion = src.BWConversion;
  scratch.SetPixelFormat(ie1g);
  return scratch.PixelFormat() == ie1g && !scratch.IsEmpty() ? &scratch : nullptr;
}

const TIEBitmap* OneBit(const TIEBitmap& src, TIEBitmap& scratch, TRGB palette[2]) {
  palette[0] = TRGB{0, 0, 0};
  palette[1] = TRGB{255, 255, 255};
  if (src.PixelFormat() == ie1g) return &src;

  TIEBitmap copy;
  const TIEBitmap* rgb = Rgb24(src, true, copy);
  if (!rgb) return nullptr;
  const int32_t w = rgb->Width(), h = rgb->Height();

  // Up to three distinct colours decide the case.
  TRGB first{}, second{};
  int colours = 0;
  for (int32_t y = 0; y < h && colours < 3; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
    for (int32_t x = 0; x < w && colours < 3; ++x) {
      const TRGB c = row[x];
      if (colours == 0) {
        first = c;
        colours = 1;
      } else if (c != first && (colours == 1 || c != second)) {
        if (colours == 1) second = c;
        ++colours;
      }
    }
  }
  // One colour, or three and more, take the general conversion; when Rgb24 made a copy, that copy
  // is converted and moved into scratch rather than copied again.
  if (colours != 2) {
    if (rgb == &copy) {
      copy.BWConversion = src.BWConversion;
      copy.SetPixelFormat(ie1g);
      scratch.TakeOver(copy);
      return scratch.PixelFormat() == ie1g && !scratch.IsEmpty() ? &scratch : nullptr;
    }
    return GeneralOneBit(*rgb, scratch);
  }

  // On equal luminance swap stays false and the first colour met is the dark one, index 0.
  const bool swap = IELuminance(second) < IELuminance(first);
  const TRGB dark = swap ? second : first;
  const TRGB light = swap ? first : second;
  palette[0] = dark;
  palette[1] = light;
  if (!scratch.Allocate(w, h, ie1g)) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb->ScanLine(y));
    uint8_t* bits = scratch.ScanLine(y);
    // Bits are only ever set below, so each row is cleared first.
    std::memset(bits, 0, size_t(scratch.RowLen()));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] == light) bits[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return &scratch;
}

bool RowProgress(const ProgressContext& ctx, int64_t row, int64_t rows) {
  // Row 37 of 200 reports 18; a row count of zero or less divides by one.
  if (ctx.Callback) ctx.Callback(ctx.Sender, int(row * 100 / (rows > 0 ? rows : 1)));
  return !ctx.IsAborting();
}

bool Output::Put(const void* data, size_t n) {
  // Once a write has failed, later calls write nothing and report false, so the reason is given
  // only once.
  if (m_failed) return false;
  if (!m_stream.WriteExact(data, n)) {
    m_failed = true;
    m_ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  }
  return !m_failed;
}

bool AllocatePicture(TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat pf,
                     std::unique_ptr<TIEBitmap>* alpha, const char* format,
                     const ProgressContext& ctx) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  const std::string what = std::string(format) + " image of " + size + " pixels";
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (width > gs.MaxImageWidth || height > gs.MaxImageHeight) {
    ctx.Fail(what + " exceeds the limit of " + std::to_string(gs.MaxImageWidth) + " x " +
             std::to_string(gs.MaxImageHeight));
    return false;
  }
  // The picture and its alpha plane are checked together against the byte limit; a count of zero
  // or less is refused too.
  int64_t bytes = TIEBitmap::StorageBytes(width, height, pf);
  if (alpha) bytes += TIEBitmap::StorageBytes(width, height, ie8g);
  if (bytes <= 0 || bytes > gs.MaxPixelBytes) {
    ctx.Fail(what + " needs " + std::to_string(bytes) + " bytes, more than the limit of " +
             std::to_string(gs.MaxPixelBytes));
    return false;
  }
  if (!bitmap.Allocate(int32_t(width), int32_t(height), pf)) {
    ctx.Fail("out of memory for a " + what);
    return false;
  }
  if (alpha) {
    *alpha = std::make_unique<TIEBitmap>();
    if (!(*alpha)->Allocate(int32_t(width), int32_t(height), ie8g)) {
      ctx.Fail("out of memory for the alpha channel of a " + what);
      return false;
    }
  }
  return true;
}

// An empty plane counts as opaque.
bool FullyOpaque(const TIEBitmap& alpha) {
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* a = alpha.ScanLine(y);
    if (!std::all_of(a, a + alpha.Width(), [](uint8_t v) { return v == 255; })) return false;
  }
  return true;
}

// first is zero-based: "PCX", 37 and 200 give "truncated PCX data: rows 38 to 200 of 200 are
// missing".
std::string MissingRows(const char* format, int64_t first, int64_t rows) {
  return "truncated " + std::string(format) + " data: rows " + std::to_string(first + 1) + " to " +
         std::to_string(rows) + " of " + std::to_string(rows) + " are missing";
}

}  // namespace quodra::prep
