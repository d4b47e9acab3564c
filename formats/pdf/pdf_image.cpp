// Image XObjects of the PDF writer: colour pictures as 8-bit RGB (LZW, JPEG or plain), 1-bit
// pictures as 1-bit grey (plain, run-length, CCITT Group 4 or Group 3 2-D, LZW), alpha as a
// plain 8-bit soft mask. The coded data go straight into the spool file, row by row.

#include <string>

#include "formats/codec/ccitt.h"
#include "formats/codec/lzw_tiff.h"
#include "formats/codec/rle_pdf.h"
#include "formats/jpeg/jpeg.h"
#include "formats/pdf/pdf_internal.h"
#include "image/tioparams.h"

namespace quodra {

TIERgbRows::TIERgbRows(const TIEBitmap& bitmap, bool overWhite)
    : m_bitmap(bitmap),
      m_alpha(overWhite ? bitmap.AlphaChannel() : nullptr),
      m_decoded(size_t(bitmap.Width())),
      m_rgb(size_t(bitmap.Width()) * 3) {}

const uint8_t* TIERgbRows::Row(int32_t y) {
  const int32_t w = m_bitmap.Width();
  const uint8_t* bgr;
  if (m_bitmap.PixelFormat() == ie24RGB) {
    bgr = m_bitmap.ScanLine(y);
  } else {
    IEDecodeRowRGB(m_bitmap, y, m_decoded.data());
    bgr = reinterpret_cast<const uint8_t*>(m_decoded.data());
  }
  uint8_t* o = m_rgb.data();
  for (int32_t x = 0; x < w; ++x, bgr += 3, o += 3) {
    o[0] = bgr[2];
    o[1] = bgr[1];
    o[2] = bgr[0];
  }
  if (m_alpha) {
    const uint8_t* a = m_alpha->ScanLine(y);
    for (size_t i = 0; i < size_t(w) * 3; ++i) m_rgb[i] = IEBlendOver(m_rgb[i], 255, a[i / 3]);
  }
  return m_rgb.data();
}

namespace {

enum PdfCompression : uint8_t {
  kNone = 0,
  kRunLength = 1,
  kGroup4 = 2,
  kGroup3TwoD = 3,
  kJpeg = 4,
  kLzw = 5,
};

// Writes the coded data of one image into the spool and remembers where they are; on any
// failure the spool goes back to where the image started.
class ImageData {
 public:
  ImageData(TIESpoolFile& spool, const ProgressContext& ctx, int32_t height)
      : m_spool(spool), m_ctx(ctx), m_progress(RowProgress(ctx, height)), m_start(spool.Size()) {}

  bool Put(const void* data, size_t n) {
    if (m_spool.Append(data, n)) return true;
    m_ctx.Fail(m_spool.Error());
    return false;
  }
  bool Put(const std::vector<uint8_t>& v) { return Put(v.data(), v.size()); }
  // Reports row `y` done; false when the work must stop.
  bool Row(int32_t y) const { return m_progress.Row(int64_t(y) + 1); }
  // Attaches the data to `object`; with `ok` false the spool is rolled back instead.
  bool Finish(bool ok, TIEPDFStreamObject& object, int zeroPadding = 0) {
    if (!ok || m_ctx.IsAborting()) {
      m_spool.Truncate(m_start);
      return false;
    }
    object.SetSpoolData(&m_spool, m_start, m_spool.Size() - m_start, zeroPadding);
    return true;
  }
  int64_t Length() const { return m_spool.Size() - m_start; }

 private:
  TIESpoolFile& m_spool;
  const ProgressContext& m_ctx;
  ProgressContext m_progress;
  int64_t m_start;
};

// Feeds every row to a coder of byte runs (LZW, run-length) and the coded bytes on into the
// spool as they come.
template <class Coder, class RowSource>
bool CodeRows(ImageData& data, int32_t height, size_t rowBytes, RowSource&& row, Coder& coder) {
  for (int32_t y = 0; y < height; ++y) {
    coder.Add(row(y), rowBytes);
    if (!data.Put(coder.TakeOutput()) || !data.Row(y)) return false;
  }
  coder.Finish();
  return data.Put(coder.Output());
}

std::unique_ptr<TIEPDFStreamObject> NewImage(int32_t w, int32_t h, const char* colorSpace, int bits) {
  auto img = std::make_unique<TIEPDFStreamObject>();
  TIEPDFDictionaryObject& d = img->Dictionary;
  d.SetName("Type", "XObject");
  d.SetName("Subtype", "Image");
  d.SetInteger("Width", w);
  d.SetInteger("Height", h);
  d.SetName("ColorSpace", colorSpace);
  d.SetInteger("BitsPerComponent", bits);
  return img;
}

bool EncodeMask(const TIEBitmap& alpha, TIESpoolFile& spool, const ProgressContext& ctx,
                TIEPDFImageParts& parts) {
  const int32_t w = alpha.Width(), h = alpha.Height();
  parts.Mask = NewImage(w, h, "DeviceGray", 8);
  ImageData data(spool, ctx, h);
  bool ok = true;
  for (int32_t y = 0; ok && y < h; ++y) ok = data.Put(alpha.ScanLine(y), size_t(w));
  return data.Finish(ok, *parts.Mask);
}

bool EncodeColour(TIEBitmap& bitmap, TIOParams& params, TIESpoolFile& spool,
                  const ProgressContext& ctx, TIEPDFImageParts& parts) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  ImageData data(spool, ctx, h);
  bool ok = true;
  if (params.PDF_Compression == kJpeg) {
    // The data source of DCTDecode is a colour or a grey JPEG; CMYK and YCCK data would not
    // match either colour space, so they are coded as YCbCr here.
    const uint8_t requested = params.JPEG_ColorSpace;
    const bool grey = requested == 1;
    if (requested > 2) params.JPEG_ColorSpace = 2;
    TIESinkStream sink([&data](const uint8_t* p, size_t n) { return data.Put(p, n); });
    // The soft mask carries the alpha channel; the JPEG writer would otherwise draw the
    // colours over white first and the page would show them blended twice.
    std::unique_ptr<TIEBitmap> alpha = bitmap.DetachAlphaChannel();
    WriteJpeg(sink, bitmap, params, ctx);
    if (alpha) bitmap.SetAlphaChannel(std::move(alpha));
    params.JPEG_ColorSpace = requested;
    parts.Image = NewImage(w, h, grey ? "DeviceGray" : "DeviceRGB", 8);
    parts.Image->Dictionary.SetName("Filter", "DCTDecode");
    return data.Finish(!sink.Failed(), *parts.Image);
  }
  parts.Image = NewImage(w, h, "DeviceRGB", 8);
  TIERgbRows rows(bitmap);
  const size_t rowBytes = size_t(w) * 3;
  if (params.PDF_Compression == kLzw) {
    parts.Image->Dictionary.SetName("Filter", "LZWDecode");
    TiffLzwEncoder lzw;
    ok = CodeRows(data, h, rowBytes, [&rows](int32_t y) { return rows.Row(y); }, lzw);
  } else {
    // Run-length and fax coding are for 1-bit pictures; colour goes uncompressed.
    for (int32_t y = 0; ok && y < h; ++y) ok = data.Put(rows.Row(y), rowBytes) && data.Row(y);
  }
  return data.Finish(ok, *parts.Image);
}

bool EncodeBilevel(TIEBitmap& bitmap, TIOParams& params, TIESpoolFile& spool,
                   const ProgressContext& ctx, TIEPDFImageParts& parts) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const size_t rowBytes = BilevelRowBytes(w);
  if (params.PDF_Compression == kJpeg) params.PDF_Compression = kGroup3TwoD;
  parts.Image = NewImage(w, h, "DeviceGray", 1);
  TIEPDFDictionaryObject& dict = parts.Image->Dictionary;
  ImageData data(spool, ctx, h);
  const auto stored = [&bitmap](int32_t y) { return bitmap.ScanLine(y); };
  bool ok = true;
  int padding = 0;
  switch (params.PDF_Compression) {
    case kRunLength: {
      auto filters = std::make_unique<TIEPDFArrayObject>();
      filters->Add(std::make_unique<TIEPDFNameObject>("RunLengthDecode"));
      dict.Set("Filter", std::move(filters));
      PdfRunLengthEncoder rle;
      ok = CodeRows(data, h, rowBytes, stored, rle);
      break;
    }
    case kGroup4:
    case kGroup3TwoD: {
      const bool g4 = params.PDF_Compression == kGroup4;
      dict.SetName("Filter", "CCITTFaxDecode");
      auto parms = std::make_unique<TIEPDFDictionaryObject>();
      parms->SetInteger("K", g4 ? -1 : 1);
      parms->SetBoolean("BlackIs1", true);
      parms->SetInteger("Columns", w);
      parms->SetInteger("Rows", h);
      parms->SetBoolean("EndOfLine", false);
      parms->SetBoolean("Uncompressed", true);
      parms->SetBoolean("EncodedByteAlign", false);
      parms->SetBoolean("EndOfBlock", false);
      dict.Set("DecodeParms", std::move(parms));
      // Stored rows keep 1 for white and are coded with 0 bits as white runs; BlackIs1
      // turns the decoded bits back into exactly the stored ones, which DeviceGray shows
      // with 1 as white.
      CcittOptions options;
      options.Scheme = g4 ? CcittScheme::Group4 : CcittScheme::Group3TwoD;
      CcittEncoder fax(w, options);
      for (int32_t y = 0; ok && y < h; ++y) {
        fax.EncodeRow(bitmap.ScanLine(y));
        ok = data.Put(fax.TakeOutput()) && data.Row(y);
      }
      if (ok) {
        fax.FinishBlock();
        ok = data.Put(fax.Output());
        padding = int((4 - data.Length() % 4) % 4);
      }
      break;
    }
    case kLzw: {
      dict.SetName("Filter", "LZWDecode");
      TiffLzwEncoder lzw;
      ok = CodeRows(data, h, rowBytes, stored, lzw);
      break;
    }
    default:
      for (int32_t y = 0; ok && y < h; ++y) ok = data.Put(bitmap.ScanLine(y), rowBytes) && data.Row(y);
      break;
  }
  return data.Finish(ok, *parts.Image, padding);
}

}  // namespace

bool PdfEncodeImage(TIEBitmap& bitmap, TIOParams& params, TIESpoolFile& spool,
                    const ProgressContext& ctx, TIEPDFImageParts& parts) {
  const int64_t start = spool.Size();
  if (bitmap.PixelFormat() == ie1g) return EncodeBilevel(bitmap, params, spool, ctx, parts);
  if (const TIEBitmap* alpha = bitmap.AlphaChannel()) {
    if (!EncodeMask(*alpha, spool, ctx, parts)) return false;
  }
  if (!EncodeColour(bitmap, params, spool, ctx, parts)) {
    spool.Truncate(start);
    return false;
  }
  return true;
}

}  // namespace quodra
