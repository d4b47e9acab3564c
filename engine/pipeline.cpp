/*
 * Turns one source frame into the picture a run writes, and predicts its sizes. LoadSourceImage
 * reads the frame through a TImageIO and shrinks previews to 500 pixels; for frame 0 of a preview
 * it first tries LoadReducedByRows on big non-JPEG files. ProcessImage rotates, then resamples and
 * fits the canvas as ResizeStepsFor decides, then runs the tone steps and the watermark.
 * ComputeWrittenSize and ComputePreviewSize give the resulting sizes without touching pixels.
 * ApplyWriterSettings maps the settings' list entries to writer parameters, while
 * FlattenAlphaForFormat and CopyExifIfWanted handle transparency and EXIF per output type.
 */
#include "engine/pipeline.h"

#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/registry.h"
#include "formats/row_io.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "engine/watermark.h"
#include "processing/resample.h"
#include "processing/timageproc.h"

namespace quodra {

namespace {

// The list entries are numbers for JPEG, PNG and JPEG 2000; anything else falls back.
bool ParseInt(const std::string& s, int* out) {
  // The whole string must be a number: "80" gives 80, while "" or "80 dpi" give false and leave
  // *out untouched, so the caller's default stands.
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = int(v);
  return true;
}

bool ParseNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// A source above this many pixels is previewed from its rows, shrunk as they come.
constexpr int64_t kRowPreviewPixels = int64_t(16) * kPreviewSide * kPreviewSide;

// The reduced picture of a big source without holding it: the reader's rows are averaged in
// blocks of k x k pixels, k the largest factor that keeps the longer side at least twice the
// preview's side, and what remains goes through the preview's own shrink. False (the caller
// reads the whole picture) when the file has no row reader or is small enough.
bool LoadReducedByRows(const std::string& path, TIEBitmap& image, TImageIO& io, TLoadResult& result) {
  const int type = FormatFromExtension(ExtractFileExt(path));
  TIEFileStream stream(path, TIEFileStream::Mode::Read);
  if (type == ioUnknown || type == ioJPEG || !stream.IsOpen()) return false;  // JPEG shrinks as it decodes
  TIOParams& params = io.Params();
  params.ClearMetadata(0);
  params.IsNativePixelFormat = io.NativePixelFormat;
  ProgressOutcome outcome;
  std::string why;
  std::unique_ptr<TRowReader> reader = OpenRowReader(type, stream, params, outcome.Context(), &why);
  if (!reader) return false;
  const TRowLayout& layout = reader->Layout();
  const int64_t w = layout.Width, h = layout.Height;
  if (w * h <= kRowPreviewPixels) return false;
  // The preview fits its longer side into kPreviewSide.
  const int64_t k = std::max<int64_t>(1, std::max(w, h) / (2 * kPreviewSide));
  const int32_t ow = int32_t((w + k - 1) / k), oh = int32_t((h + k - 1) / k);
  if (!image.Allocate(ow, oh, ie24RGB)) return false;

  // Blocks are counted across bands by blockRows, so a band need not line up with block edges.
  const int32_t bandRows = int32_t(std::max<int64_t>(reader->NaturalBand(), k));
  TIEBitmap band;
  if (!AllocateRows(band, layout, bandRows)) return false;
  std::vector<TRGB> rgb(static_cast<size_t>(w));
  std::vector<uint32_t> sums(static_cast<size_t>(ow) * 3);
  int32_t blockRows = 0, outRow = 0;
  const auto finishBlock = [&] {
    uint8_t* out = image.ScanLine(outRow++);
    for (int32_t x = 0; x < ow; ++x) {
      // The last column block may be narrower: w = 6000 and k = 7 leave column 857 one pixel wide,
      // so n counts only the pixels really summed.
      const int64_t cols = std::min<int64_t>(k, w - int64_t(x) * k);
      const uint32_t n = uint32_t(cols * blockRows);
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = uint8_t((sums[size_t(x) * 3 + c] + n / 2) / n);
    }
    std::fill(sums.begin(), sums.end(), 0u);
    blockRows = 0;
  };
  for (int64_t y0 = 0; y0 < h; y0 += bandRows) {
    const int32_t n = int32_t(std::min<int64_t>(bandRows, h - y0));
    if (!reader->ReadRows(band.ScanLine(0), band.RowStride(), n)) {
      // Returning true keeps the caller from retrying with a full read; result.Ok stays false and
      // the error is reported.
      result.Error = outcome.error.empty() ? "unreadable" : outcome.error;
      return true;
    }
    for (int32_t r = 0; r < n; ++r) {
      IEDecodeRowRGB(band, r, rgb.data());
      for (int64_t x = 0; x < w; ++x) {
        uint32_t* sum = &sums[size_t(x / k) * 3];
        // Sums are kept in blue, green, red order, the byte order finishBlock writes into each
        // output pixel.
        sum[0] += rgb[size_t(x)].b;
        sum[1] += rgb[size_t(x)].g;
        sum[2] += rgb[size_t(x)].r;
      }
      if (++blockRows == k) finishBlock();
    }
    if (io.OnProgress) io.OnProgress(&io, int((y0 + n) * 100 / h));
  }
  // A height not divisible by k leaves a partial last block, averaged over only the rows it has.
  if (blockRows > 0) finishBlock();
  params.FileType = type;
  params.FileName = path;
  result.Ok = true;
  result.OriginalWidth = int(w);
  result.OriginalHeight = int(h);
  return true;
}

}  // namespace

TLoadResult LoadSourceImage(const std::string& path, TIEBitmap& image, TImageIO* reader,
                            bool reduced, int frameIndex) {
  std::unique_ptr<TImageIO> own;
  if (!reader) {
    own = std::make_unique<TImageIO>();
    reader = own.get();
  }
  TLoadResult result;
  reader->AttachedBitmap(&image);
  TIOParams& p = reader->Params();
  if (reduced) {
    p.Width = kPreviewSide;
    p.Height = kPreviewSide;
    p.JPEG_DCTMethod = 1;
    p.GetThumbnail = 0;
    p.JPEG_Scale = 0;
    p.JPEG_GetExifThumbnail = 0;
    p.EnableAdjustOrientation = 1;
  }
  p.SetImageIndex(frameIndex);
  try {
    const bool byRows = reduced && frameIndex == 0 && LoadReducedByRows(path, image, *reader, result);
    if (!byRows) result.Ok = reader->LoadFromFile(path, true);
    if (!result.Ok && result.Error.empty())
      result.Error = reader->LastError().empty() ? "unreadable" : reader->LastError();
    if (result.Ok && !byRows) {
      // The reader's OriginalWidth is preferred because a reduced read can hold fewer pixels than
      // the file; 0 falls back to the loaded size.
      result.OriginalWidth = p.OriginalWidth > 0 ? p.OriginalWidth : image.Width();
      result.OriginalHeight = p.OriginalHeight > 0 ? p.OriginalHeight : image.Height();
    }
    if (result.Ok) {
      const int32_t w = image.Width(), h = image.Height();
      // 1200 x 800 becomes 500 x 333 (800 x 500 / 1200 = 333.3); a square or taller picture takes
      // the second branch and gets height 500.
      if (reduced && (w > kPreviewSide || h > kPreviewSide)) {
        if (double(w) / kPreviewSide > double(h) / kPreviewSide)
          image.Resample(kPreviewSide, int32_t(IERound(double(h) * kPreviewSide / w)), rfFastLinear);
        else
          image.Resample(int32_t(IERound(double(w) * kPreviewSide / h)), kPreviewSide, rfFastLinear);
      }
    }
  } catch (...) {
    // Detached on both exits so the reader keeps no pointer to the caller's image.
    reader->AttachedBitmap(nullptr);
    throw;
  }
  reader->AttachedBitmap(nullptr);
  return result;
}

TSize ComputeOutputSize(const TConversionSettings& s, int32_t w, int32_t h) {
  if (!s.Resize) return {w, h};
  // Percentage mode scales both sides, 1920 x 1080 at 150 giving 2880 x 1620, with the product
  // taken in 64 bits; given-size mode returns the box whatever the proportions.
  if (s.ResizeMode == 0)
    return {int32_t(IERound(double(int64_t(w) * s.Percentage) / 100.0)),
            int32_t(IERound(double(int64_t(h) * s.Percentage) / 100.0))};
  return {s.ResizeWidth, s.ResizeHeight};
}

TSize ComputeWrittenSize(const TConversionSettings& s, int32_t w, int32_t h) {
  if (s.Rotate && (s.Rotation == 0 || s.Rotation == 1)) std::swap(w, h);
  const TSize target = ComputeOutputSize(s, w, h);
  if (!(s.Resize && s.ResizeMode == 1 && s.SizeMode == 2 && !s.Fill) || w <= 0 || h <= 0) return target;
  // As ProcessImage resamples in fit mode: the side that limits is given, the other follows.
  const bool coverHeight = double(target.Height) / h >= double(target.Width) / w;
  TSize out;
  IEResampleSize(w, h, coverHeight ? target.Width : -1, coverHeight ? -1 : target.Height, false, &out.Width,
                 &out.Height);
  return out;
}

TSize ComputePreviewSize(const TConversionSettings& s, int32_t w, int32_t h, double* factor) {
  const TSize out = ComputeOutputSize(s, w, h);
  double f = 1.0;
  // Only outputs above 500 shrink, by the limiting side: 2880 x 1920 gives f = 500 / 2880 and 500
  // x 333.
  if (out.Width > kPreviewSide || out.Height > kPreviewSide)
    f = double(out.Height) / kPreviewSide >= double(out.Width) / kPreviewSide ? double(kPreviewSide) / out.Height
                                                                            : double(kPreviewSide) / out.Width;
  if (factor) *factor = f;
  return {int32_t(IERound(out.Width * f)), int32_t(IERound(out.Height * f))};
}

TResizeSteps ResizeStepsFor(const TConversionSettings& s, int32_t W, int32_t H, bool preview) {
  TResizeSteps steps;
  // W and H are the sizes after any quarter turn; a preview's target is already shrunk to 500.
  steps.Target = preview ? ComputePreviewSize(s, W, H, &steps.PreviewFactor) : ComputeOutputSize(s, W, H);
  const TSize target = steps.Target;
  // Ratios in floating point, as the size box compares them.
  const bool coverHeight = double(target.Height) / H >= double(target.Width) / W;
  int32_t rw = target.Width, rh = target.Height;
  const bool sizeMode = s.Resize && s.ResizeMode == 1;
  // Stretch and crop gives the side that makes the picture cover the target and lets the other
  // follow: 1000 x 500 into 640 x 480 gives 0.96 >= 0.64, so height 480 and width 960, then the
  // canvas crops to 640 x 480.
  if (sizeMode && s.SizeMode == 1) {
    rw = coverHeight ? -1 : target.Width;
    rh = coverHeight ? target.Height : -1;
  } else if (sizeMode && s.SizeMode == 2) {
    rw = coverHeight ? target.Width : -1;
    rh = coverHeight ? -1 : target.Height;
  }
  steps.RequestWidth = rw;
  steps.RequestHeight = rh;
  steps.Canvas = sizeMode && (s.SizeMode == 1 || (s.SizeMode == 2 && s.Fill));
  return steps;
}

void ApplyToneSteps(const TConversionSettings& s, TIEBitmap& image, bool preview, const TRGB* mean,
                    bool beforeContrast) {
  TImageProc proc(&image);
  proc.Background = s.FillColor;
  // Colour 2..6 gives 16 << 0..4 colours, 2 being 16 and 6 being 256; true colour converts only
  // outside previews.
  switch (s.Color) {
    case 0: proc.ConvertToBlackWhite(); break;
    case 1: proc.ConvertToGray(); break;
    case 2: case 3: case 4: case 5: case 6: proc.ReduceColors(16 << (s.Color - 2), 0); break;
    case 7:
      if (!preview) proc.ConvertToRGB24();
      break;
    default: break;
  }
  if (s.Brightness == 0) proc.AddToChannels(s.BrightnessValue, s.BrightnessValue, s.BrightnessValue);
  if (s.Brightness == 1) proc.AddToChannels(-s.BrightnessValue, -s.BrightnessValue, -s.BrightnessValue);
  if (s.Contrast == 0 || s.Contrast == 1) {
    const double amount = s.Contrast == 0 ? s.ContrastValue : -s.ContrastValue;
    if (beforeContrast) proc.PrepareContrast(amount);
    else if (mean) proc.Contrast(amount, *mean);
    else proc.Contrast(amount);
  }
}

void ProcessImage(const TConversionSettings& s, TIEBitmap& image, TWatermark* watermark,
                  int32_t W, int32_t H, bool preview) {
  TImageProc proc(&image);
  proc.Background = s.FillColor;
  // The two quarter turns swap W and H so the resize steps see the turned picture; flips keep the
  // sides.
  if (s.Rotate) {
    switch (s.Rotation) {
      case 0: proc.Rotate(90, 1, -1); break;
      case 1: proc.Rotate(-90, 1, -1); break;
      case 2: proc.Rotate(180, 1, -1); break;
      case 3: proc.Flip(1); break;
      case 4: proc.Flip(0); break;
      default: break;
    }
    if (s.Rotation == 0 || s.Rotation == 1) std::swap(W, H);
  }
  const TResizeSteps steps = ResizeStepsFor(s, W, H, preview);
  if (steps.RequestWidth > 0 || steps.RequestHeight > 0)
    proc.Resample(steps.RequestWidth, steps.RequestHeight, preview ? rfFastLinear : kRunFilter, false);
  if (steps.Canvas) proc.ResizeCanvas(steps.Target.Width, steps.Target.Height, 1, 1, 255);
  // PreviewFactor stays 1.0 outside previews; in a preview it is the shrink ComputePreviewSize
  // used, passed on to the watermark.
  const double f = steps.PreviewFactor;

  ApplyToneSteps(s, image, preview, nullptr, false);
  if (s.Watermark && watermark && !watermark->Empty()) ApplyWatermark(image, *watermark, s, preview, f);
}

void ApplyWriterSettings(const TConversionSettings& s, TIOParams& w, const TIOParams& reader,
                         int type, bool original) {
  // A colour in the list fixes bits and samples, 8 x 1 for grey and 8 x 3 for true colour; -1
  // leaves the writer's own values.
  const bool haveColor = s.Color >= 0 && s.Color < kColorCount;
  if (haveColor) {
    const TColorChoice& c = ColorChoice(s.Color);
    w.BitsPerSample = c.BitsPerSample;
    w.SamplesPerPixel = c.SamplesPerPixel;
    if (s.Color == 1 && type == ioJPEG) w.JPEG_ColorSpace = 1;
    if (s.Color == 1 && (type == ioJP2 || type == ioJ2K)) w.J2000_ColorSpace = 0;
  }
  if (s.SetDPI) {
    w.SetDpiX(s.DPI);
    w.SetDpiY(s.DPI);
  } else {
    w.SetDpiX(reader.DpiX());
    w.SetDpiY(reader.DpiY());
  }
  const bool bw = s.Color == 0;
  const bool greyOr24 = s.Color == 1 || s.Color == 7;
  const std::string entry = s.CompressionEntry();
  switch (type) {
    case ioTIFF:
      // The original format ignores the list: 7 for grey or true colour, 5 otherwise.
      if (original) {
        w.TIFF_Compression = greyOr24 ? 7 : 5;
      } else if (entry == "TIFF_CCITT1D(B/W)") {
        w.TIFF_Compression = bw ? 1 : 5;
      } else if (entry == "TIFF_G3FAX1D(B/W)") {
        w.TIFF_Compression = bw ? 2 : 5;
      } else if (entry == "TIFF_G3FAX2D(B/W)") {
        w.TIFF_Compression = bw ? 3 : 5;
      } else if (entry == "TIFF_G4FAX(B/W)") {
        w.TIFF_Compression = bw ? 4 : 5;
      } else if (entry == "TIFF_LZW") {
        w.TIFF_Compression = 5;
      } else if (entry == "TIFF_JPEG") {
        w.TIFF_Compression = greyOr24 ? 7 : 5;
      } else if (entry == "TIFF_PACKBITS") {
        w.TIFF_Compression = 8;
      } else if (entry == "TIFF_ZIP") {
        w.TIFF_Compression = 9;
      } else if (entry == "TIFF_DEFLATE") {
        w.TIFF_Compression = 10;
      } else {
        w.TIFF_Compression = 0;
      }
      break;
    case ioJPEG: {
      int q = 80;
      // An exact quality wins over the list; a non-numeric entry, or the original format, gives
      // 80.
      if (!original && s.ExactJpegQuality > 0) q = s.ExactJpegQuality;
      else if (!original && !ParseInt(entry, &q)) q = 80;
      w.JPEG_Quality = q;
      break;
    }
    case ioBMP:
      w.BMP_Compression = (s.Color == 2 || s.Color == 6) ? 1 : 0;
      break;
    case ioPNG: {
      w.PNG_Filter = 2;
      int level = 5;
      if (!original && !ParseInt(entry, &level)) level = 5;
      w.PNG_Compression = level;
      break;
    }
    case ioJP2:
    case ioJ2K: {
      double rate = 7;
      // Entries are percentages of the uncompressed size: "7", like the original format, gives a
      // rate of 0.07.
      if (original) {
        w.J2000_Rate = 0.07;
      } else {
        if (s.ExactJp2Rate > 0) rate = s.ExactJp2Rate;
        else if (!ParseNumber(entry, &rate)) rate = 7;
        w.J2000_Rate = rate / 100.0;
      }
      break;
    }
    case ioPS:
      if (original) {
        w.PS_Compression = bw ? 1 : 3;
      } else if (!haveColor || bw) {
        w.PS_Compression = entry == "PS_G4FAX(B/W)" ? 1 : entry == "PS_G3FAX2D(B/W)" ? 2 : 0;
      } else {
        w.PS_Compression = 3;
      }
      w.SetPSPaper(TIOParams::PaperSizeByName(s.Paper, 13));
      break;
    case ioPDF:
      if (original) {
        w.PDF_Compression = bw ? 5 : 4;
      } else if (entry == "PDF_UNCOMPRESSED") {
        w.PDF_Compression = 0;
      } else if (haveColor && !bw) {
        w.PDF_Compression = 4;
      } else if (entry == "PDF_LZW") {
        w.PDF_Compression = 5;
      } else if (entry == "PDF_RLE") {
        w.PDF_Compression = 1;
      } else if (entry == "PDF_G4FAX(B/W)") {
        w.PDF_Compression = 2;
      } else if (entry == "PDF_G3FAX2D(B/W)") {
        w.PDF_Compression = 3;
      }
      if (!original) {
        w.SetPDFPaper(TIOParams::PaperSizeByName(s.Paper, 13));
        // Centimetres to points: 2 cm x 0.3937 x 72 = 56.7, rounded to 57.
        w.PDF_Margin = int(IERound(s.Margin * 0.3937007874015748 * 72));
      }
      break;
    default:
      break;
  }
}

bool ExifWanted(const TConversionSettings& s, const TIOParams& reader, int type) {
  const bool boxShown = s.OutputFormat == 0 || s.OutputFormat == 2;
  return boxShown && s.KeepExif && type == ioJPEG && reader.EXIF_HasEXIFData;
}

bool CopyExifIfWanted(const TConversionSettings& s, const TIOParams& reader, int type,
                      const std::string& path, std::string* error) {
  if (!ExifWanted(s, reader, type)) return true;
  return InsertExifIntoJpeg(path, reader, error);
}

void FlattenAlphaForFormat(TIEBitmap& image, int type) {
  // TIFF, GIF, ICO, CUR, PNG, TGA and PSD keep the alpha channel; any other type has it merged
  // over white and dropped.
  if (!image.HasAlphaChannel()) return;
  switch (type) {
    case ioTIFF:
    case ioGIF:
    case ioICO:
    case ioCUR:
    case ioPNG:
    case ioTGA:
    case ioPSD:
      return;
    default:
      image.DropAlphaChannel(true, kColorWhite);
  }
}

}  // namespace quodra
