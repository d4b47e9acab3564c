// JPEG 2000 reader. The header is read first, so that the size is checked against the
// limits before OpenJPEG allocates the picture; strict mode makes a truncated code stream
// a failure instead of a partly decoded picture.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "formats/common/reader_picture.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "formats/jpeg2000/jpeg2000_stream.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// A sample of any precision and sign scaled to 8 bits.
uint8_t To8(const opj_image_comp_t& c, OPJ_INT32 v) {
  // Signed samples are first shifted up by 2^(prec-1) into 0 .. m, so a 12-bit signed -2048
  // becomes 0 and +2047 becomes 4095. prec is 1 to 16 here (the reader rejects anything else), so
  // both shifts fit in int64.
  int64_t u = c.sgnd ? int64_t(v) + (int64_t(1) << (c.prec - 1)) : int64_t(v);
  const int64_t m = (int64_t(1) << c.prec) - 1;
  u = std::clamp<int64_t>(u, 0, m);
  // Scales to 0..255, rounding to nearest. A 12-bit sample of 2048 gives (2048*255 + 2047) / 4095
  // = 128, and a 1-bit sample of 1 gives 255.
  return uint8_t((u * 255 + m / 2) / m);
}
// Same shift and clamp as To8, scaled to 0..65535; an 8-bit 255 gives (255*65535 + 127) / 255 =
// 65535.
uint16_t To16(const opj_image_comp_t& c, OPJ_INT32 v) {
  int64_t u = c.sgnd ? int64_t(v) + (int64_t(1) << (c.prec - 1)) : int64_t(v);
  const int64_t m = (int64_t(1) << c.prec) - 1;
  u = std::clamp<int64_t>(u, 0, m);
  return uint16_t((u * 65535 + m / 2) / m);
}

// A non-negative J2000_ReduceFactor is taken as given and only capped. With -1, levels are added
// while both halved sides still reach the target. For 4000 x 3000 with target 1000 x 750 and 6
// levels, r=1 gives 2000 x 1500, r=2 gives 1000 x 750, and r=3 (500) falls short, so the result is
// 2.
int ChooseReduction(const TIOParams& params, int width, int height, int levels) {
  int r = params.J2000_ReduceFactor;
  if (r < 0) {
    r = 0;
    const int tw = params.Width, th = params.Height;
    // Without a positive target size, there is no reduction.
    if (tw > 0 && th > 0)
      while (r + 1 < levels && (width >> (r + 1)) >= tw && (height >> (r + 1)) >= th) ++r;
  }
  // A code stream with L resolution levels can be reduced by at most L-1; zero or negative levels
  // give 0.
  return std::min(r, std::max(levels - 1, 0));
}

// A box header at `pos` within [pos, end): its type and where its contents lie.
bool NextBox(TIEStream& s, int64_t pos, int64_t end, uint32_t* type, int64_t* body, int64_t* next) {
  // Each box header is a 32-bit big-endian length followed by a 32-bit type. A length of 1 means a
  // 64-bit length follows, and 0 means the box runs to `end`.
  uint8_t h[16];
  if (end - pos < 8 || !s.Seek(pos) || !s.ReadExact(h, 8)) return false;
  uint64_t length = IEGetBE32(h);
  *type = IEGetBE32(h + 4);
  int64_t header = 8;
  if (length == 1) {
    if (end - pos < 16 || !s.ReadExact(h + 8, 8)) return false;
    length = (uint64_t(IEGetBE32(h + 8)) << 32) | IEGetBE32(h + 12);
    header = 16;
  } else if (length == 0) {
    length = uint64_t(end - pos);  // the box runs to the end
  }
  // The length is never below its own header (at least 8), so `next` is always past `pos` and a
  // scan always advances. Boxes that overrun `end` are refused.
  if (length < uint64_t(header) || length > uint64_t(end - pos)) return false;
  *body = pos + header;
  *next = pos + int64_t(length);
  return true;
}

// The first box of `type` among the boxes in [pos, end), scanning a bounded number.
bool FindBox(TIEStream& s, int64_t pos, int64_t end, uint32_t wanted, int64_t* body, int64_t* bodyEnd) {
  // The 64-box bound limits the work on files made of many tiny boxes.
  for (int i = 0; i < 64 && pos < end; ++i) {
    uint32_t type = 0;
    int64_t next = 0;
    // A malformed box ends the search instead of being skipped.
    if (!NextBox(s, pos, end, &type, body, &next)) return false;
    if (type == wanted) {
      *bodyEnd = next;
      return true;
    }
    pos = next;
  }
  return false;
}

// Dots per inch of the JP2 header's capture resolution box (else its display resolution
// box): numerator, denominator and a power of ten per axis, in grid points per metre.
bool ReadResolution(TIEStream& s, int64_t start, int32_t* dpiX, int32_t* dpiY) {
  // Big-endian type codes of the JP2 header superbox, the resolution superbox inside it, and the
  // capture and display resolution boxes inside that.
  constexpr uint32_t kJp2h = 0x6A703268, kRes = 0x72657320, kResc = 0x72657363, kResd = 0x72657364;
  int64_t hb, he, rb, re, b, e;
  // The header box is searched over the whole rest of the stream; the resolution box is searched
  // only within the header's body.
  if (!FindBox(s, start, s.Size(), kJp2h, &hb, &he) || !FindBox(s, hb, he, kRes, &rb, &re)) return false;
  if (!FindBox(s, rb, re, kResc, &b, &e) && !FindBox(s, rb, re, kResd, &b, &e)) return false;
  uint8_t r[10];
  // The 10-byte body holds the vertical numerator and denominator, then the horizontal ones (16
  // bits each), then the vertical and horizontal exponents as signed bytes.
  if (e - b < 10 || !s.Seek(b) || !s.ReadExact(r, 10)) return false;
  const auto dpi = [](uint16_t num, uint16_t den, int8_t exp) {
    if (num == 0 || den == 0 || exp < -10 || exp > 10) return int32_t(0);
    // Points per metre times 0.0254 gives points per inch. Numerator 11811, denominator 1 and
    // exponent 0 give 299.9994, which rounds to 300.
    const double d = double(num) / den * std::pow(10.0, exp) * 0.0254;
    // Values under 1 dpi, or too large for int32, become 0 (unknown).
    return d >= 1 && d < 2147483647.0 ? int32_t(std::lround(d)) : int32_t(0);
  };
  *dpiY = dpi(IEGetBE16(r), IEGetBE16(r + 2), int8_t(r[8]));
  *dpiX = dpi(IEGetBE16(r + 4), IEGetBE16(r + 6), int8_t(r[9]));
  // Both axes must be known; otherwise the caller falls back to the default DPI.
  return *dpiX > 0 && *dpiY > 0;
}

}  // namespace

void ReadJpeg2000(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool codeStream,
                  const ProgressContext& ctx, bool headerOnly) {
  const char* kind = codeStream ? "JPEG 2000 code stream" : "JP2";
  j2k::Messages messages;
  auto failWith = [&](const std::string& what) {
    ctx.Fail(what + (messages.error.empty() ? "" : ": " + messages.error));
  };
  int32_t dpiX = 0, dpiY = 0;
  if (!codeStream) {
    // ReadResolution moves the stream, so the position is restored: CreateStream treats the
    // current position as the library's offset 0. A missing resolution box is not an error.
    const int64_t start = stream.Position();
    ReadResolution(stream, start, &dpiX, &dpiY);
    if (!stream.Seek(start)) return ctx.Fail("read error in the JP2 file");
  }
  j2k::CodecPtr codec(opj_create_decompress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return ctx.Fail("cannot start the JPEG 2000 decoder");
  j2k::InstallHandlers(codec.get(), &messages);
  opj_dparameters_t dparams;
  opj_set_default_decoder_parameters(&dparams);
  j2k::StreamData data{&stream, 0};
  j2k::StreamPtr in(j2k::CreateStream(data, true));
  if (!in || !opj_setup_decoder(codec.get(), &dparams)) return failWith("cannot start the JPEG 2000 decoder");
  // Strict mode makes a truncated code stream fail in opj_decode instead of returning a partly
  // decoded picture.
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
  opj_image_t* raw = nullptr;
  // The image is not yet owned by ImagePtr here, so it is destroyed explicitly.
  if (!opj_read_header(in.get(), codec.get(), &raw)) {
    opj_image_destroy(raw);
    return failWith(std::string("not a readable ") + kind + " file");
  }
  j2k::ImagePtr image(raw);
  // The subtraction is done in int64, so x1 < x0 gives a negative size, which the next check
  // rejects instead of letting it wrap.
  const int64_t width = int64_t(image->x1) - image->x0, height = int64_t(image->y1) - image->y0;
  const int comps = int(image->numcomps);
  if (width <= 0 || height <= 0 || comps < 1) return ctx.Fail(std::string("invalid ") + kind + ": empty image");
  for (int c = 0; c < comps; ++c) {
    const opj_image_comp_t& k = image->comps[c];
    // Components must not be subsampled: the pixel loop indexes every component with the same row
    // * w + x.
    if (k.dx != 1 || k.dy != 1) return ctx.Fail(std::string("unsupported ") + kind + ": subsampled components");
    if (k.prec < 1 || k.prec > 16) return ctx.Fail(std::string("unsupported ") + kind + ": " + std::to_string(k.prec) + "-bit samples");
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // The limits are checked before decoding. OpenJPEG stores each sample as a 4-byte OPJ_INT32, so
  // 10000 x 10000 x 3 components needs 1.2e9 bytes.
  if (width > gs.MaxImageWidth || height > gs.MaxImageHeight ||
      width * height * comps * 4 > gs.MaxPixelBytes)
    return ctx.Fail(std::string(kind) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels exceeds the size or memory limits");
  // One or two components are grey, and two means grey plus alpha. Three are RGB, and four or more
  // are RGB plus alpha, with components past the fourth ignored.
  const bool grey = comps < 3;
  const bool alpha = comps == 2 || comps >= 4;
  const int prec = int(image->comps[0].prec);

  int levels = 1;
  // Resolution levels come from the default tile's first component. They stay 1 (no reduction)
  // when the library gives no info.
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
    if (info->m_default_tile_info.tccp_info) levels = int(info->m_default_tile_info.tccp_info[0].numresolutions);
    opj_destroy_cstr_info(&info);
  }
  const int reduce = ChooseReduction(params, int(width), int(height), levels);
  params.OriginalWidth = int(width);
  params.OriginalHeight = int(height);
  // Decoded size at the reduction: each level halves, rounding up.
  params.Width = int((width + (int64_t(1) << reduce) - 1) >> reduce);
  params.Height = int((height + (int64_t(1) << reduce) - 1) >> reduce);
  params.BitsPerSample = prec;
  params.SamplesPerPixel = grey ? 1 : 3;
  // The colour space code is 0 for grey, 2 for sYCC and 1 for any other colour.
  params.J2000_ColorSpace = grey ? 0 : image->color_space == OPJ_CLRSPC_SYCC ? 2 : 1;
  // OpenJPEG does not give the resolution boxes; they were read above.
  params.SetDpiX(dpiX > 0 ? dpiX : IEGlobalSettings().DefaultDPI);
  params.SetDpiY(dpiY > 0 ? dpiY : IEGlobalSettings().DefaultDPI);
  // A header-only read stops here, with Width/Height as the predicted reduced size.
  if (headerOnly) return;

  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduce)))
    return failWith("cannot decode JPEG 2000 at a reduced size");
  if (!opj_decode(codec.get(), in.get(), image.get()) || !opj_end_decompress(codec.get(), in.get()))
    return failWith(std::string("damaged or truncated ") + kind + " data");
  // The sizes actually decoded replace the prediction. Every component must match component 0,
  // because one index i serves them all.
  const int w = int(image->comps[0].w), h = int(image->comps[0].h);
  for (int c = 0; c < comps; ++c)
    if (!image->comps[c].data || int(image->comps[c].w) != w || int(image->comps[c].h) != h)
      return ctx.Fail(std::string("unsupported ") + kind + ": components of different sizes");
  params.Width = w;
  params.Height = h;
  // 16-bit grey is produced only for native pixel format with more than 8 bits; every other case
  // is scaled to 8 bits.
  const TIEPixelFormat pf = grey ? (params.IsNativePixelFormat && prec > 8 ? ie16g : ie8g) : ie24RGB;
  std::unique_ptr<TIEBitmap> alphaPlane;
  if (!common::AllocateWithinLimits(bitmap, w, h, pf, alpha ? &alphaPlane : nullptr, kind, ctx)) return;
  const opj_image_comp_t* k = image->comps;
  const bool ycc = image->color_space == OPJ_CLRSPC_SYCC;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = bitmap.ScanLine(y);
    const size_t row = size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      const size_t i = row + x;
      // ie16g samples are stored little-endian, low byte first.
      if (pf == ie16g) {
        const uint16_t v = To16(k[0], k[0].data[i]);
        d[x * 2] = uint8_t(v);
        d[x * 2 + 1] = uint8_t(v >> 8);
      } else if (pf == ie8g) {
        d[x] = To8(k[0], k[0].data[i]);
      } else if (ycc) {
        const double Y = To8(k[0], k[0].data[i]), cb = To8(k[1], k[1].data[i]) - 128.0,
                     cr = To8(k[2], k[2].data[i]) - 128.0;
        // Adding 0.5 and then truncating rounds to nearest, and the clamp keeps out-of-gamut
        // results inside 0..255.
        const auto clamp = [](double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
        d[x * 3 + 2] = clamp(Y + 1.402 * cr);
        d[x * 3 + 1] = clamp(Y - 0.344136 * cb - 0.714136 * cr);
        d[x * 3] = clamp(Y + 1.772 * cb);
      } else {
        // ie24RGB bytes are stored blue, green, red.
        d[x * 3 + 2] = To8(k[0], k[0].data[i]);
        d[x * 3 + 1] = To8(k[1], k[1].data[i]);
        d[x * 3] = To8(k[2], k[2].data[i]);
      }
    }
    if (alphaPlane) {
      // Alpha is component 1 for grey and component 3 for colour.
      const opj_image_comp_t& a = k[grey ? 1 : 3];
      uint8_t* ad = alphaPlane->ScanLine(y);
      for (int x = 0; x < w; ++x) ad[x] = To8(a, a.data[row + x]);
    }
    // Progress is reported after each row; a false return cancels the read.
    if (!ctx.RowOf(y + 1, h)) return ctx.Fail("reading cancelled");
  }
  // An alpha plane that is fully opaque is dropped instead of being attached.
  if (alphaPlane && !common::FullyOpaque(*alphaPlane)) bitmap.SetAlphaChannel(std::move(alphaPlane));
}

}  // namespace quodra
