// The TIFF row forms against the whole-picture reader and writer: the same rows and params
// for every layout the reader gives, the same bytes for every layout and compression the
// writer accepts, refusals where the whole picture is needed, and failures with the whole
// read's reasons.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "formats/row_io.h"
#include "formats/stream.h"
#include "formats/tiff_test_support.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using test::Io;

// ---- files made by libtiff ----------------------------------------------------------------

struct TiffFile {
  const char* name = "";
  uint32_t width = 1, height = 1;
  uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint32_t tile = 0;          // tile side; 0: strips
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  std::vector<uint16_t> extras = {};
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool subsampled = false;  // YCbCr 2 x 2
  bool secondPage = false;
};

// Bytes that vary along rows and columns; floats stay in 0..1.
void FillSamples(const TiffFile& f, uint8_t* data, size_t size, uint32_t seed) {
  if (f.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const float v = float((i / 4 * 37 + seed * 11) % 1000) / 999.0f;
      std::memcpy(data + i, &v, 4);
    }
    return;
  }
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t((i * 7 + seed * 13 + (i / 97) * 5) ^ (i >> 6));
}

void WritePage(TIFF* tif, const TiffFile& f, uint32_t width, uint32_t height) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 75.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "rows");
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(0), uint16_t(2));
  const uint8_t icc[6] = {1, 2, 3, 4, 5, 6};
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(sizeof icc), icc);
  if (!f.extras.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(f.extras.size()), f.extras.data());
  if (f.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t(1) << f.bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i)
      r[i] = uint16_t(i * 4099), g[i] = uint16_t(65535 - i * 257), b[i] = uint16_t(i * i * 31);
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  if (f.subsampled) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
  if (f.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  const uint16_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
  if (f.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
    std::vector<uint8_t> buf(size_t(TIFFTileSize(tif)));
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < height; y += f.tile)
        for (uint32_t x = 0; x < width; x += f.tile) {
          FillSamples(f, buf.data(), buf.size(), x * 3 + y * 5 + s);
          TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, s), buf.data(), tmsize_t(buf.size()));
        }
  } else {
    const uint32_t rps = f.rowsPerStrip ? f.rowsPerStrip : height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < height; y += rps) {
        std::vector<uint8_t> buf(size_t(TIFFVStripSize(tif, std::min(rps, height - y))));
        FillSamples(f, buf.data(), buf.size(), y + s * 1000);
        TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, s), buf.data(), tmsize_t(buf.size()));
      }
  }
  TIFFWriteDirectory(tif);
}

std::vector<uint8_t> MakeTiff(const TiffFile& f) {
  test::TempDir dir;
  const std::string path = dir / "f.tif";
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  WritePage(tif, f, f.width, f.height);
  if (f.secondPage) WritePage(tif, f, f.width / 2 + 3, f.height + 5);
  TIFFClose(tif);
  return test::ReadFileBytes(path);
}

// ---- the two reads --------------------------------------------------------------------------

std::unique_ptr<TIEBitmap> ReadWhole(const std::vector<uint8_t>& bytes, bool native, int page, TIOParams& params,
                                     std::string* error) {
  auto bitmap = std::make_unique<TIEBitmap>();
  TImageIO io(bitmap.get());
  io.NativePixelFormat = native;
  io.Params().SetImageIndex(page);
  TIEMemoryStream stream(bytes.data(), bytes.size());
  const bool ok = io.LoadFromStream(stream, ioTIFF);
  params = io.Params();
  *error = io.LastError();
  return ok ? std::move(bitmap) : nullptr;
}

struct RowRead {
  explicit RowRead(const std::vector<uint8_t>& bytes, bool native = false, int page = 0)
      : stream(bytes.data(), bytes.size()) {
    params.IsNativePixelFormat = native;
    params.SetImageIndex(page);
    reader = OpenRowReader(ioTIFF, stream, params, io.ctx, &why);
  }
  TIEMemoryStream stream;
  TIOParams params;
  Io io;
  std::string why;
  std::unique_ptr<TRowReader> reader;
};

void ExpectSameParams(const TIOParams& whole, const TIOParams& rows) {
#define SAME(field) EXPECT_EQ(whole.field, rows.field) << #field
  SAME(Width);
  SAME(Height);
  SAME(OriginalWidth);
  SAME(OriginalHeight);
  SAME(DpiX());
  SAME(DpiY());
  SAME(BitsPerSample);
  SAME(SamplesPerPixel);
  SAME(ImageCount);
  SAME(ColorMapCount);
  SAME(TIFF_Compression);
  SAME(TIFF_Photometric);
  SAME(TIFF_ImageIndex);
  SAME(TIFF_ImageCount);
  SAME(TIFF_FillOrder);
  SAME(TIFF_DocumentName);
  SAME(TIFF_PageNumber);
  SAME(TIFF_PageCount);
  SAME(TIFF_NewSubfileType);
  SAME(ICC_Profile);
  SAME(XMP_Data);
#undef SAME
  EXPECT_TRUE(whole.ColorMap == rows.ColorMap);
}

// Reads every row in bands of `band` rows into a bottom-up bitmap (a negative stride) and
// compares them with the whole read's rows.
void ExpectSameRows(RowRead& r, const TIEBitmap& whole, int band) {
  const TRowLayout& layout = r.reader->Layout();
  ASSERT_EQ(layout.Width, whole.Width());
  ASSERT_EQ(layout.Height, whole.Height());
  ASSERT_EQ(layout.PixelFormat, whole.PixelFormat());
  if (layout.PixelFormat == ie8p) {
    EXPECT_TRUE(std::equal(layout.Palette.begin(), layout.Palette.end(), whole.Palette()));
  }
  TIEBitmap rows;
  ASSERT_TRUE(rows.Allocate(layout.Width, layout.Height, layout.PixelFormat));
  const ptrdiff_t stride = rows.Height() > 1 ? rows.ScanLine(1) - rows.ScanLine(0) : 0;
  for (int32_t y = 0; y < layout.Height; y += band) {
    const int32_t n = std::min(band, layout.Height - y);
    ASSERT_TRUE(r.reader->ReadRows(rows.ScanLine(y), stride, n)) << r.io.error;
  }
  EXPECT_FALSE(r.io.aborting);
  for (int32_t y = 0; y < layout.Height; ++y)
    ASSERT_EQ(std::memcmp(rows.ScanLine(y), whole.ScanLine(y), layout.RowBytes()), 0) << "row " << y;
}

// ---- reading ------------------------------------------------------------------------------

struct ReadCase {
  TiffFile file;
  int32_t naturalBand;
};

TEST(TiffRows, ReadsTheWholeReadsRowsAndParams) {
  const std::vector<ReadCase> cases = {
      {{.name = "rgb8", .width = 333, .height = 97, .rowsPerStrip = 8}, 8},
      {{.name = "rgb8 lzw one column", .width = 1, .height = 70, .compression = COMPRESSION_LZW, .rowsPerStrip = 64},
       64},
      {{.name = "rgb16 deflate",
        .width = 7,
        .height = 50,
        .bits = 16,
        .compression = COMPRESSION_ADOBE_DEFLATE,
        .rowsPerStrip = 16},
       16},
      {{.name = "grey8 packbits",
        .width = 61,
        .height = 33,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .compression = COMPRESSION_PACKBITS,
        .rowsPerStrip = 1},
       1},
      {{.name = "grey16",
        .width = 33,
        .height = 21,
        .bits = 16,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .rowsPerStrip = 5},
       5},
      {{.name = "grey4 white is zero",
        .width = 13,
        .height = 9,
        .bits = 4,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISWHITE},
       9},
      {{.name = "bilevel",
        .width = 333,
        .height = 40,
        .bits = 1,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .rowsPerStrip = 7},
       7},
      {{.name = "bilevel g4",
        .width = 77,
        .height = 41,
        .bits = 1,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISWHITE,
        .compression = COMPRESSION_CCITTFAX4},
       41},
      {{.name = "palette8",
        .width = 129,
        .height = 31,
        .samples = 1,
        .photometric = PHOTOMETRIC_PALETTE,
        .compression = COMPRESSION_LZW,
        .rowsPerStrip = 10},
       10},
      {{.name = "palette4", .width = 7, .height = 9, .bits = 4, .samples = 1, .photometric = PHOTOMETRIC_PALETTE}, 9},
      {{.name = "cmyk",
        .width = 21,
        .height = 19,
        .samples = 4,
        .photometric = PHOTOMETRIC_SEPARATED,
        .rowsPerStrip = 4},
       4},
      {{.name = "float grey",
        .width = 9,
        .height = 12,
        .bits = 32,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .sampleFormat = SAMPLEFORMAT_IEEEFP},
       12},
      {{.name = "rgb tiles", .width = 61, .height = 37, .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16}, 16},
      {{.name = "grey16 tiles",
        .width = 70,
        .height = 33,
        .bits = 16,
        .samples = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .tile = 32},
       32},
      {{.name = "jpeg ycbcr",
        .width = 64,
        .height = 40,
        .photometric = PHOTOMETRIC_YCBCR,
        .compression = COMPRESSION_JPEG,
        .rowsPerStrip = 16},
       16},
      {{.name = "rgb with an extra sample",
        .width = 11,
        .height = 8,
        .samples = 4,
        .extras = {EXTRASAMPLE_UNSPECIFIED}},
       8},
      // Read through libtiff's RGBA interface, in bands of at least 64 rows.
      {{.name = "ycbcr subsampled", .width = 30, .height = 70, .photometric = PHOTOMETRIC_YCBCR, .subsampled = true},
       70},
      {{.name = "planar separate", .width = 17, .height = 131, .rowsPerStrip = 100, .planar = PLANARCONFIG_SEPARATE},
       100},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.file.name);
    const std::vector<uint8_t> bytes = MakeTiff(c.file);
    ASSERT_FALSE(bytes.empty());
    for (const bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "24-bit");
      TIOParams wholeParams;
      std::string error;
      const std::unique_ptr<TIEBitmap> whole = ReadWhole(bytes, native, 0, wholeParams, &error);
      ASSERT_TRUE(whole) << error;
      for (const int band : {1, 3, 64}) {
        RowRead r(bytes, native);
        ASSERT_TRUE(r.reader) << r.why << r.io.error;
        EXPECT_EQ(r.reader->NaturalBand(), c.naturalBand);
        EXPECT_GT(r.reader->HeldBytes(), 0);
        ExpectSameParams(wholeParams, r.params);
        ExpectSameRows(r, *whole, band);
      }
    }
  }
}

TEST(TiffRows, ImageIndexSelectsThePage) {
  const std::vector<uint8_t> bytes = MakeTiff({.name = "two pages",
                                               .width = 40,
                                               .height = 20,
                                               .samples = 1,
                                               .photometric = PHOTOMETRIC_MINISBLACK,
                                               .secondPage = true});
  TIOParams wholeParams;
  std::string error;
  const std::unique_ptr<TIEBitmap> whole = ReadWhole(bytes, true, 1, wholeParams, &error);
  ASSERT_TRUE(whole) << error;
  RowRead r(bytes, true, 1);
  ASSERT_TRUE(r.reader) << r.why << r.io.error;
  EXPECT_EQ(r.params.TIFF_ImageCount, 2);
  ExpectSameParams(wholeParams, r.params);
  ExpectSameRows(r, *whole, 5);

  RowRead beyond(bytes, true, 2);
  EXPECT_FALSE(beyond.reader);
  EXPECT_NE(beyond.io.error.find("page 3 asked for"), std::string::npos) << beyond.io.error;
}

TEST(TiffRows, RefusesWhatTheWholeReadTurnsOrCompletesAsAWhole) {
  struct Refused {
    TiffFile file;
    const char* why;
  };
  const std::vector<Refused> cases = {
      {{.name = "unassociated alpha", .width = 9, .height = 5, .samples = 4, .extras = {EXTRASAMPLE_UNASSALPHA}},
       "alpha channel"},
      {{.name = "grey and alpha",
        .width = 9,
        .height = 5,
        .samples = 2,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .extras = {EXTRASAMPLE_ASSOCALPHA}},
       "alpha channel"},
      {{.name = "undeclared fourth sample", .width = 9, .height = 5, .samples = 4}, "alpha channel"},
      {{.name = "bottom-up", .width = 9, .height = 5, .orientation = ORIENTATION_BOTLEFT}, "orientation 4"},
      {{.name = "columns as rows", .width = 9, .height = 5, .orientation = ORIENTATION_LEFTTOP}, "orientation 5"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.file.name);
    RowRead r(MakeTiff(c.file));
    EXPECT_FALSE(r.reader);
    EXPECT_FALSE(r.io.aborting) << r.io.error;
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
  }
}

TEST(TiffRows, LimitsAndDamageFailAsTheWholeReadFails) {
  const std::vector<uint8_t> bytes =
      MakeTiff({.name = "rgb", .width = 200, .height = 120, .compression = COMPRESSION_LZW, .rowsPerStrip = 10});
  TIEGlobalSettings& gs = IEGlobalSettings();
  const TIEGlobalSettings saved = gs;

  // The picture is never held: only its sides are checked.
  gs.MaxPixelBytes = 1000;
  {
    TIOParams p;
    std::string error;
    EXPECT_FALSE(ReadWhole(bytes, false, 0, p, &error));
    RowRead r(bytes);
    EXPECT_TRUE(r.reader) << r.io.error;
  }
  gs = saved;
  gs.MaxImageWidth = 199;
  {
    TIOParams p;
    std::string whole;
    EXPECT_FALSE(ReadWhole(bytes, false, 0, p, &whole));
    RowRead r(bytes);
    EXPECT_FALSE(r.reader);
    EXPECT_EQ(r.io.error, whole);
  }
  gs = saved;

  // A broken header fails when opened, a file cut in the middle of its strips when the
  // missing rows are read, each with the whole read's reason. libtiff writes the directory
  // last, so the cut is made by moving the second half of the strips past the end.
  std::vector<uint8_t> broken = bytes;
  broken[2] = 0;
  std::vector<uint8_t> cut = bytes;
  const std::vector<test::ParsedIfd> ifds = test::ParseTiff(bytes);
  ASSERT_EQ(ifds.size(), 1u);
  const test::IfdEntry* offsets = ifds[0].Find(TIFFTAG_STRIPOFFSETS);
  ASSERT_TRUE(offsets && offsets->count == 12);
  for (uint32_t i = 6; i < 12; ++i) IEPutLE32(&cut[offsets->value + 4 * i], uint32_t(bytes.size() + 100));
  for (const auto& [file, opens] : {std::pair{&broken, false}, std::pair{&cut, true}}) {
    TIOParams p;
    std::string whole;
    EXPECT_FALSE(ReadWhole(*file, false, 0, p, &whole));
    ASSERT_FALSE(whole.empty());
    RowRead r(*file);
    ASSERT_EQ(bool(r.reader), opens) << r.io.error;
    if (r.reader) {
      std::vector<uint8_t> rows(r.reader->Layout().RowBytes() * 120);
      EXPECT_FALSE(r.reader->ReadRows(rows.data(), ptrdiff_t(r.reader->Layout().RowBytes()), 120));
    }
    EXPECT_TRUE(r.io.aborting);
    EXPECT_EQ(r.io.error, whole);
  }
}

// ---- writing ------------------------------------------------------------------------------

// The picture in `pf`: the test picture, grey for the grey formats, with a grey or a colour
// palette for ie8p.
void MakePicture(TIEBitmap& b, int w, int h, TIEPixelFormat pf, bool greyPalette = false) {
  test::MakeTestImage(b, w, h, pf == ie8p ? ie24RGB : pf);
  if (pf != ie8p) return;
  TIEBitmap source;
  test::MakeTestImage(source, w, h);
  b.Allocate(w, h, ie8p);
  for (int i = 0; i < 256; ++i)
    b.Palette()[i] =
        greyPalette ? TRGB{uint8_t(i), uint8_t(i), uint8_t(i)} : TRGB{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.ScanLine(y)[x] = source.ScanLine(y)[3 * x + 1];
}

TRowLayout LayoutOf(const TIEBitmap& b) {
  TRowLayout layout;
  layout.Width = b.Width();
  layout.Height = b.Height();
  layout.PixelFormat = b.PixelFormat();
  if (b.PixelFormat() == ie8p) layout.Palette.assign(b.Palette(), b.Palette() + 256);
  return layout;
}

// The bytes of the row writer, given the bitmap's rows in bands of `band`; empty when it
// failed.
std::vector<uint8_t> WriteInBands(int fileType, const TIEBitmap& b, TIOParams& params, int band) {
  TIEMemoryStream stream;
  Io io;
  const TRowLayout layout = LayoutOf(b);
  std::unique_ptr<TRowWriter> writer = BeginRowWriter(fileType, stream, layout, params, io.ctx);
  EXPECT_TRUE(writer) << io.error;
  if (!writer) return {};
  const ptrdiff_t stride = b.Height() > 1 ? b.ScanLine(1) - b.ScanLine(0) : 0;
  for (int32_t y = 0; y < b.Height(); y += band)
    if (!writer->WriteRows(b.ScanLine(y), stride, std::min(band, b.Height() - y))) break;
  const bool ok = !io.aborting && writer->Finish();
  EXPECT_TRUE(ok) << io.error;
  return ok ? stream.TakeData() : std::vector<uint8_t>{};
}

std::vector<uint8_t> WriteWhole(int fileType, TIEBitmap& b, TIOParams& params) {
  TIEMemoryStream stream;
  TImageIO io(&b);
  io.Params() = params;
  io.SaveToStream(stream, fileType);
  EXPECT_TRUE(io.LastError().empty()) << io.LastError();
  params = io.Params();
  return stream.TakeData();
}

struct Depth {
  int bits, samples;
};

TEST(TiffRows, WritesTheWholeWritersBytesOrRefuses) {
  const std::vector<int> compressions = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  const std::vector<Depth> depths = {{1, 1}, {4, 1}, {5, 1}, {8, 1}, {16, 1}, {8, 3}, {16, 3}, {8, 4}};
  struct Picture {
    TIEPixelFormat pf;
    bool greyPalette;
  };
  const std::vector<Picture> pictures = {{ie24RGB, false}, {ie8g, false},    {ie1g, false},
                                         {ie16g, false},   {ieRGB48, false}, {ie8p, true},
                                         {ie8p, false},    {ieCMYK, false},  {ie32f, false}};
  int accepted = 0;
  for (const Picture& pic : pictures) {
    TIEBitmap b;
    MakePicture(b, 37, 29, pic.pf, pic.greyPalette);
    for (const Depth& d : depths)
      for (const int comp : compressions)
        for (const int photometric : {2, 5}) {
          SCOPED_TRACE(std::to_string(pic.pf) + (pic.greyPalette ? " grey" : "") + " " + std::to_string(d.bits) + "/" +
                       std::to_string(d.samples) + " compression " + std::to_string(comp) + " photometric " +
                       std::to_string(photometric));
          TIOParams params;
          params.BitsPerSample = d.bits;
          params.SamplesPerPixel = d.samples;
          params.TIFF_Compression = uint8_t(comp);
          params.TIFF_Photometric = uint8_t(photometric);
          params.TIFF_StripCount = comp % 3 + 2;  // strips of rows that do not divide the height
          params.SetDpi(300);
          std::string why;
          if (!RowWriterAccepts(ioTIFF, LayoutOf(b), params, &why)) {
            EXPECT_FALSE(why.empty());
            continue;
          }
          ++accepted;
          TIOParams wholeParams = params;
          const std::vector<uint8_t> whole = WriteWhole(ioTIFF, b, wholeParams);
          for (const int band : {1, 3, 64}) {
            TIOParams rowParams = params;
            EXPECT_TRUE(WriteInBands(ioTIFF, b, rowParams, band) == whole) << "band " << band;
            EXPECT_EQ(rowParams.BitsPerSample, wholeParams.BitsPerSample);
            EXPECT_EQ(rowParams.SamplesPerPixel, wholeParams.SamplesPerPixel);
            EXPECT_EQ(rowParams.TIFF_Compression, wholeParams.TIFF_Compression);
            EXPECT_EQ(rowParams.TIFF_Photometric, wholeParams.TIFF_Photometric);
          }
        }
  }
  EXPECT_GT(accepted, 200);
}

TEST(TiffRows, WriterAcceptsTheColourChoicesThatAreRowLocal) {
  struct Choice {
    TIEPixelFormat pf;
    Depth depth;
    int compression;
    bool accepted;
    const char* why;
  };
  const std::vector<Choice> choices = {
      {ie24RGB, {8, 3}, 5, true, ""},
      {ie24RGB, {8, 3}, 9, true, ""},
      {ie8g, {8, 1}, 10, true, ""},
      {ie1g, {1, 1}, 4, true, ""},
      {ie1g, {1, 1}, 2, true, ""},
      {ie16g, {16, 1}, 8, true, ""},
      {ieRGB48, {16, 3}, 0, true, ""},
      {ie24RGB, {8, 3}, 7, false, "JPEG"},
      {ie24RGB, {8, 1}, 5, false, "palette is chosen"},
      {ie8p, {4, 1}, 5, false, "palette is chosen"},
      {ie24RGB, {1, 1}, 4, false, "black and white"},
  };
  for (const Choice& c : choices) {
    TIEBitmap b;
    MakePicture(b, 5, 4, c.pf);
    TIOParams params;
    params.BitsPerSample = c.depth.bits;
    params.SamplesPerPixel = c.depth.samples;
    params.TIFF_Compression = uint8_t(c.compression);
    std::string why;
    EXPECT_EQ(RowWriterAccepts(ioTIFF, LayoutOf(b), params, &why), c.accepted) << c.pf << " " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(TiffRows, WriterChecksTheRowCount) {
  TIEBitmap b;
  MakePicture(b, 9, 6, ie24RGB);
  TIOParams params;
  TIEMemoryStream stream;
  Io io;
  std::unique_ptr<TRowWriter> writer = BeginRowWriter(ioTIFF, stream, LayoutOf(b), params, io.ctx);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->WriteRows(b.ScanLine(0), b.ScanLine(1) - b.ScanLine(0), 5));
  EXPECT_FALSE(writer->Finish());
  EXPECT_NE(io.error.find("last rows"), std::string::npos) << io.error;
}

}  // namespace
}  // namespace quodra
