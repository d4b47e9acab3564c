// JPEG 2000 writer. The rate keeps its meaning of a fraction of the uncompressed size:
// OpenJPEG asks for the inverse, a compression ratio, of the same uncompressed size (the
// components' precision times the pixel count).

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/jpeg2000/jpeg2000.h"
#include "formats/jpeg2000/jpeg2000_stream.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

// OpenJPEG refuses more resolution levels than the smaller side can be halved into.
int Resolutions(int width, int height) {
  // Counts the halvings of the smaller side, capped at 6 levels. 100 x 40 runs 40, 20, 10, 5, 2
  // and reaches the cap of 6; 3 x 3 gives 2, and 1 x 1 gives 1.
  int levels = 1;
  for (int side = std::min(width, height); side >= 2 && levels < 6; side /= 2) ++levels;
  return levels;
}

}  // namespace

void WriteJpeg2000(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, bool codeStream,
                   const ProgressContext& ctx) {
  if (bitmap.IsEmpty()) return ctx.Fail("nothing to write: the image is empty");
  // 48-bit colour is reduced to 24 bits before the format conversion, as the header describes.
  if (bitmap.PixelFormat() == ieRGB48) bitmap.SetPixelFormat(ie24RGB);
  if (!bitmap.ConvertToAllowed({ie1g, ie8g, ie16g, ie24RGB, ieRGB48}, true))
    return ctx.Fail("the picture cannot be converted for JPEG 2000");
  const TIEPixelFormat pf = bitmap.PixelFormat();
  // Colour pictures take their depth from BitsPerSample, and J2000_ColorSpace 0 makes them one
  // grey component.
  int precision = params.BitsPerSample;
  bool grey = params.J2000_ColorSpace == 0;
  // Grey pixel formats always keep their own depth and grey colour space, and write both back to
  // params.
  if (pf == ie1g || pf == ie8g || pf == ie16g) {
    precision = pf == ie1g ? 1 : pf == ie8g ? 8 : 16;
    params.BitsPerSample = precision;
    params.J2000_ColorSpace = 0;
    grey = true;
  }
  // For example, BitsPerSample 24 on a colour picture is refused here.
  if (precision < 1 || precision > 16) return ctx.Fail("JPEG 2000 cannot store " + std::to_string(precision) + "-bit samples");
  const int w = bitmap.Width(), h = bitmap.Height();
  const int comps = grey ? 1 : 3;

  opj_image_cmptparm_t cp[3] = {};
  for (int c = 0; c < comps; ++c) {
    cp[c].dx = cp[c].dy = 1;
    cp[c].w = OPJ_UINT32(w);
    cp[c].h = OPJ_UINT32(h);
    cp[c].prec = OPJ_UINT32(precision);
    cp[c].sgnd = 0;
  }
  j2k::ImagePtr image(opj_image_create(OPJ_UINT32(comps), cp, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image) return ctx.Fail("out of memory for the JPEG 2000 image");
  image->x0 = image->y0 = 0;
  image->x1 = OPJ_UINT32(w);
  image->y1 = OPJ_UINT32(h);

  // m is the largest sample value at this precision, and f scales 8-bit values up to it. At 12
  // bits, f is about 16.06: red 255 becomes 4095 and red 128 becomes trunc(2055.5) = 2055.
  const long double m = (1 << precision) - 1;
  const double f = double(m) / 255.0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    OPJ_INT32* d0 = image->comps[0].data + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      switch (pf) {
        // 1-bit rows are packed most significant bit first.
        case ie1g: d0[x] = (p[x >> 3] >> (7 - (x & 7))) & 1; break;
        case ie8g: d0[x] = p[x]; break;
        // 16-bit samples are read as little-endian byte pairs.
        case ie16g: d0[x] = p[x * 2] | (p[x * 2 + 1] << 8); break;
        default: {
          const int b = p[x * 3], g = p[x * 3 + 1], r = p[x * 3 + 2];
          if (grey) {
            // The weighted sum is divided by 100 in integers (truncating) and then scaled. White
            // gives 100*255/100 = 255, which maps to m.
            d0[x] = OPJ_INT32(std::trunc(((21 * r + 71 * g + 8 * b) / 100) / 255.0L * m));
          } else {
            d0[x] = OPJ_INT32(std::trunc(f * r));
            image->comps[1].data[size_t(y) * w + x] = OPJ_INT32(std::trunc(f * g));
            image->comps[2].data[size_t(y) * w + x] = OPJ_INT32(std::trunc(f * b));
          }
        }
      }
    }
    // On abort, the function returns before any byte is encoded.
    ctx.Percent(int(int64_t(y) * 100 / h));
    if (ctx.IsAborting()) return;
  }

  opj_cparameters_t cparams;
  opj_set_default_encoder_parameters(&cparams);
  // One quality layer is used; with distortion allocation on, tcp_rates[0] is read as a
  // compression ratio.
  cparams.tcp_numlayers = 1;
  cparams.cp_disto_alloc = 1;
  cparams.numresolution = Resolutions(w, h);
  // Rates of 1 or more, or 0 or less, select lossless coding with the reversible 5/3 wavelet. A
  // rate of 0.1 becomes ratio 10 with the irreversible 9/7 wavelet.
  if (params.J2000_Rate >= 1.0 || params.J2000_Rate <= 0.0) {
    cparams.irreversible = 0;
    cparams.tcp_rates[0] = 0;  // lossless
  } else {
    cparams.irreversible = 1;
    cparams.tcp_rates[0] = float(1.0 / params.J2000_Rate);
  }
  // Other progression order values keep the library's default.
  if (params.J2000_ProgressionOrder == 0) cparams.prog_order = OPJ_LRCP;
  if (params.J2000_ProgressionOrder == 1) cparams.prog_order = OPJ_RLCP;

  j2k::Messages messages;
  j2k::CodecPtr codec(opj_create_compress(codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return ctx.Fail("cannot start the JPEG 2000 encoder");
  j2k::InstallHandlers(codec.get(), &messages);
  j2k::StreamData data{&stream, 0};
  j2k::StreamPtr out(j2k::CreateStream(data, false));
  // Setup, start, encode and end must run in this order; the first failure stops the chain and its
  // message is added to the reason.
  if (!out || !opj_setup_encoder(codec.get(), &cparams, image.get()) ||
      !opj_start_compress(codec.get(), image.get(), out.get()) || !opj_encode(codec.get(), out.get()) ||
      !opj_end_compress(codec.get(), out.get()))
    return ctx.Fail("JPEG 2000 encoding failed" + (messages.error.empty() ? "" : ": " + messages.error));
}

void Jp2WriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteJpeg2000(stream, bitmap, params, false, ctx);
  // The file type is recorded only when the write was not aborted.
  if (!ctx.IsAborting()) params.FileType = ioJP2;
}

void J2kWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteJpeg2000(stream, bitmap, params, true, ctx);
  if (!ctx.IsAborting()) params.FileType = ioJ2K;
}

}  // namespace quodra
