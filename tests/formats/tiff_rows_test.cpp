// The TIFF row forms against the whole-picture reader and writer: the same rows and params
// for every layout the reader gives, the same bytes for every layout and compression the
// writer accepts, refusals where the whole picture is needed, and failures with the whole
// read's reasons.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "formats/row_form_checks.h"
#include "formats/row_io.h"
#include "formats/stream.h"
#include "formats/tiff/tiff.h"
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
  // Each field feeds one or more tags in WritePage; the defaults describe a 1 x 1, 8-bit, top-left
  // RGB picture in a single uncompressed, contiguous strip.
  const char* name = "";
  uint32_t width = 1, height = 1;
  uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint32_t tile = 0;          // tile side; 0: strips
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // Kinds written to TIFFTAG_EXTRASAMPLES when the list is not empty; these samples count within
  // `samples` and are not added to it, so RGB with one extra sample has samples = 4.
  std::vector<uint16_t> extras = {};
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool subsampled = false;  // YCbCr 2 x 2
  // Adds a second directory with the same settings at width / 2 + 3 by height + 5 (see MakeTiff).
  bool secondPage = false;
};

// Bytes that vary along rows and columns; floats stay in 0..1.
void FillSamples(const TiffFile& f, uint8_t* data, size_t size, uint32_t seed) {
  // Float samples take each whole 4-byte group from (i / 4 * 37 + seed * 11) mod 1000 divided by
  // 999; for group 1 with seed 0 that is 37 / 999, about 0.037. Any trailing partial group is left
  // untouched.
  if (f.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const float v = float((i / 4 * 37 + seed * 11) % 1000) / 999.0f;
      std::memcpy(data + i, &v, 4);
    }
    return;
  }
  // Mixes position, seed and coarser runs (i / 97, i >> 6) so that neighbouring rows, strips,
  // tiles and planes differ. Bit depth is ignored, so packed 1- and 4-bit pixels are just these
  // bytes; byte 0 with seed 0 is 0.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t((i * 7 + seed * 13 + (i / 97) * 5) ^ (i >> 6));
}

// Writes one directory. It sets the tags of `f` at the given size, then writes all sample data,
// then closes the page with TIFFWriteDirectory. The tags come first because TIFFTileSize,
// TIFFVStripSize and the compute calls below size and number the pieces from them.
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
  // Both pages written by MakeTiff carry page 0 of 2, because this is the same code for each.
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(0), uint16_t(2));
  // A six-byte ICC profile and the document name above give the readers something to carry into
  // ICC_Profile and TIFF_DocumentName for comparison.
  const uint8_t icc[6] = {1, 2, 3, 4, 5, 6};
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(sizeof icc), icc);
  if (!f.extras.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(f.extras.size()), f.extras.data());
  if (f.photometric == PHOTOMETRIC_PALETTE) {
    // The colormap has 2^bits entries per channel, 16 for 4 bits. The uint16_t casts wrap larger
    // values modulo 65536; for i = 255, i * 4099 = 1045245 wraps.
    const size_t n = size_t(1) << f.bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i)
      r[i] = uint16_t(i * 4099), g[i] = uint16_t(65535 - i * 257), b[i] = uint16_t(i * i * 31);
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  if (f.subsampled) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
  // JPEG quality is set for every JPEG file. JPEGCOLORMODE_RGB lets libtiff take RGB data for a
  // YCbCr page and do the conversion itself.
  if (f.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  // Separate planes store each sample in its own strips or tiles, numbered by `s`. Contiguous data
  // is one plane that holds every sample.
  const uint16_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.samples : 1;
  if (f.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
    // One full-size buffer serves every tile, edge tiles included, since libtiff encodes whole
    // tiles even where they pass the picture's edge.
    std::vector<uint8_t> buf(size_t(TIFFTileSize(tif)));
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < height; y += f.tile)
        for (uint32_t x = 0; x < width; x += f.tile) {
          // The seed changes with tile position and plane, so no two tiles hold the same bytes.
          FillSamples(f, buf.data(), buf.size(), x * 3 + y * 5 + s);
          TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, s), buf.data(), tmsize_t(buf.size()));
        }
  } else {
    // When rowsPerStrip is 0, the whole height goes into one strip.
    const uint32_t rps = f.rowsPerStrip ? f.rowsPerStrip : height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    for (uint16_t s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < height; y += rps) {
        // The last strip may be short. For height 97 at 8 rows per strip, the strip at y = 96
        // holds min(8, 1) = 1 row, and its buffer is sized for that one row.
        std::vector<uint8_t> buf(size_t(TIFFVStripSize(tif, std::min(rps, height - y))));
        // Adding s * 1000 keeps the strips of different planes from repeating each other's bytes.
        FillSamples(f, buf.data(), buf.size(), y + s * 1000);
        TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, s), buf.data(), tmsize_t(buf.size()));
      }
  }
  TIFFWriteDirectory(tif);
}

// Writes `f` through libtiff to a temporary file and returns its bytes; an empty result means
// TIFFOpen failed. The null handlers silence libtiff's messages, and they stay set for the process
// after this returns.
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
  // The bytes are read only after TIFFClose, by which point libtiff has written the last
  // directory.
  return test::ReadFileBytes(path);
}

// ---- reading ------------------------------------------------------------------------------

void ExpectSameTiffParams(const TIOParams& row, const TIOParams& whole, const std::string& what) {
  // General params are compared first. The tuple below then compares the TIFF-specific fields, the
  // ICC profile and the XMP data in a single expectation.
  test::ExpectSameGeneralParams(row, whole, what);
  // std::tie gathers references to the fields, so one == compares every field in order without
  // copying any.
  const auto tiff = [](const TIOParams& p) {
    return std::tie(p.TIFF_Compression, p.TIFF_Photometric, p.TIFF_ImageIndex, p.TIFF_ImageCount, p.TIFF_FillOrder,
                    p.TIFF_DocumentName, p.TIFF_PageNumber, p.TIFF_PageCount, p.TIFF_NewSubfileType, p.ICC_Profile,
                    p.XMP_Data);
  };
  EXPECT_EQ(tiff(row), tiff(whole)) << what;
}

// naturalBand is the NaturalBand the row reader must report. In these cases it is the rows per
// strip, the tile side, the full height for a single strip, or 1 for a strip decoded a row at a
// time.
struct ReadCase {
  TiffFile file;
  int32_t naturalBand;
};

// Covers strips, tiles, planes, depths, photometrics and compressions; every case is read in bands
// and then checked row by row against the whole read.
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
      // A strip of more than 4 MB is decoded a row at a time.
      {{.name = "rgb one large strip", .width = 1100, .height = 1300, .compression = COMPRESSION_LZW}, 1},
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
  std::vector<test::Source> sources;
  for (const ReadCase& c : cases) {
    sources.push_back({c.file.name, MakeTiff(c.file)});
    // The assertion stops at the first file libtiff could not make, so later steps never see empty
    // input.
    ASSERT_FALSE(sources.back().bytes.empty()) << c.file.name;
    test::RowRead rows;
    // Reads in bands of 64 rows; rows.ok, rows.why and rows.io.error report how the read went.
    test::ReadInBands(sources.back().bytes, ioTIFF, false, 64, false, rows);
    ASSERT_TRUE(rows.ok) << c.file.name << ": " << rows.why << rows.io.error;
    EXPECT_EQ(rows.reader->NaturalBand(), c.naturalBand) << c.file.name;
    // The reader must hold some buffered bytes while open, whatever its band.
    EXPECT_GT(rows.reader->HeldBytes(), 0) << c.file.name;
  }
  // Runs the whole-picture reader on each source and compares its rows and params with the row
  // reader's, using ExpectSameTiffParams for the TIFF fields.
  test::ExpectRowsOfTheWholeRead(ioTIFF, sources, ExpectSameTiffParams);
}

// The second page differs in size (23 x 25 against 40 x 20), so reading the wrong page would show
// in rows and params.
TEST(TiffRows, ImageIndexSelectsThePage) {
  const std::vector<uint8_t> bytes = MakeTiff({.name = "two pages",
                                               .width = 40,
                                               .height = 20,
                                               .samples = 1,
                                               .photometric = PHOTOMETRIC_MINISBLACK,
                                               .secondPage = true});
  test::WholeRead whole;
  // The image index counts from zero, so 1 selects the second page, which the messages call page
  // 2.
  whole.io.Params().SetImageIndex(1);
  test::ReadWhole(bytes, ioTIFF, true, whole);
  ASSERT_TRUE(whole.ok) << whole.io.LastError();
  test::RowRead rows;
  rows.params.SetImageIndex(1);
  test::ReadInBands(bytes, ioTIFF, true, 5, true, rows);
  ASSERT_TRUE(rows.ok) << rows.why << rows.io.error;
  // The count of pages is filled in even when a later page is read.
  EXPECT_EQ(rows.params.TIFF_ImageCount, 2);
  ExpectSameTiffParams(rows.params, whole.io.Params(), "page 2");
  test::ExpectSameRows(rows, whole.bitmap, "page 2");

  // Index 2 is past the last page. Opening must fail with a message that numbers pages from one,
  // hence "page 3".
  test::RowRead beyond;
  beyond.params.SetImageIndex(2);
  test::ReadInBands(bytes, ioTIFF, true, 5, true, beyond);
  EXPECT_FALSE(beyond.reader);
  EXPECT_NE(beyond.io.error.find("page 3 asked for"), std::string::npos) << beyond.io.error;
}

TEST(TiffRows, ReadingStopsWhenTheCallerAborts) {
  const std::vector<uint8_t> bytes = MakeTiff({.name = "rgb", .width = 20, .height = 40, .rowsPerStrip = 8});
  TIEMemoryStream stream(bytes.data(), bytes.size());
  TIOParams params;
  Io io;
  // Once progress reaches 50 percent, the flag stays set. With 40 rows the test expects 20 rows to
  // succeed, then the next ReadRows to fail and leave "cancelled" in io.error.
  io.ctx.Callback = [&io](void*, int percent) { io.aborting = io.aborting || percent >= 50; };
  std::string why;
  std::unique_ptr<TRowReader> reader = OpenRowReader(ioTIFF, stream, params, io.ctx, &why);
  ASSERT_TRUE(reader) << why << io.error;
  // The buffer holds one row of the reader's layout; each ReadRows call below asks for one row.
  std::vector<uint8_t> row(reader->Layout().RowBytes());
  int32_t y = 0;
  while (y < 40 && reader->ReadRows(row.data(), 0, 1)) ++y;
  EXPECT_EQ(y, 20);
  EXPECT_EQ(io.error, "cancelled");
}

// The BMP row reader's too, which fails with the same words.
TEST(TiffRows, ReadingPastTheLastRowFails) {
  // The same check runs on a TIFF and a BMP of the same 3 x 2 picture, so both row readers must
  // use the same words.
  for (const int fileType : {ioTIFF, ioBMP}) {
    TIEBitmap b;
    test::MakeTestImage(b, 3, 2);
    TIOParams written;
    // Each format's registered whole-picture writer makes the bytes.
    const std::vector<uint8_t> bytes = test::WriteToBytes(IEFileFormatInfo(fileType)->WriteFunction, b, written);
    test::RowRead rows;
    test::ReadInBands(bytes, fileType, false, 2, false, rows);
    ASSERT_TRUE(rows.ok) << rows.why << rows.io.error;
    std::vector<uint8_t> row(rows.reader->Layout().RowBytes());
    // The band read has already taken both rows. Asking for zero more still succeeds, while asking
    // for one more must fail with the end-of-picture message.
    EXPECT_TRUE(rows.reader->ReadRows(row.data(), 0, 0));
    EXPECT_FALSE(rows.reader->ReadRows(row.data(), 0, 1));
    EXPECT_NE(rows.io.error.find("beyond the end of the picture"), std::string::npos) << rows.io.error;
  }
}

// Files the whole read would turn over or complete as a whole picture (alpha, bottom-up,
// transposed) must be refused before any row is read.
TEST(TiffRows, RefusesWhatTheWholeReadTurnsOrCompletesAsAWhole) {
  struct Refused {
    TiffFile file;
    const char* why;
  };
  // A fourth sample with no extra-sample tag counts as alpha, just like a declared one.
  // Orientations are refused by their number.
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
    test::RowRead rows;
    test::ReadInBands(MakeTiff(c.file), ioTIFF, false, 1, false, rows);
    EXPECT_FALSE(rows.reader) << c.file.name;
    // A refusal is a reason in rows.why and not an abort, so io.aborting must stay false.
    EXPECT_FALSE(rows.io.aborting) << c.file.name << ": " << rows.io.error;
    EXPECT_NE(rows.why.find(c.why), std::string::npos) << c.file.name << ": " << rows.why;
  }
}

TEST(TiffRows, LimitsAndDamageFailAsTheWholeReadFails) {
  const std::vector<uint8_t> bytes =
      MakeTiff({.name = "rgb", .width = 200, .height = 120, .compression = COMPRESSION_LZW, .rowsPerStrip = 10});
  // The size limits must stop the row read just where they stop the whole read.
  test::ExpectSizeLimitsOnly(ioTIFF, bytes);

  // libtiff writes the directory last, so a file is cut in the middle of its rows by moving
  // the second half of its strips past the end, or by halving the count of a strip decoded
  // a row at a time.
  std::vector<uint8_t> cut = bytes;
  // Only the first directory is used; at() throws if ParseTiff found none.
  const test::ParsedIfd ifd = test::ParseTiff(bytes).at(0);
  const test::IfdEntry* offsets = ifd.Find(TIFFTAG_STRIPOFFSETS);
  // 120 rows at 10 rows per strip give 12 strips. With more than one value, the entry's value is
  // the file offset of the offset array.
  ASSERT_TRUE(offsets && offsets->count == 12);
  // Strips 6 to 11 are pointed 100 bytes past the end of the file, so the first half of the rows
  // decodes and the read then fails.
  for (uint32_t i = 6; i < 12; ++i) IEPutLE32(&cut[offsets->value + 4 * i], uint32_t(bytes.size() + 100));
  std::vector<uint8_t> large =
      MakeTiff({.name = "one large strip", .width = 1100, .height = 1300, .compression = COMPRESSION_LZW});
  const test::ParsedIfd largeIfd = test::ParseTiff(large).at(0);
  // A directory entry is 12 bytes after the 2-byte entry count, and its value field starts 8 bytes
  // in. The single strip's byte count fits there and is halved, so the row-at-a-time decoder runs
  // out of data partway through.
  for (size_t i = 0; i < largeIfd.entries.size(); ++i)
    if (largeIfd.entries[i].tag == TIFFTAG_STRIPBYTECOUNTS)
      IEPutLE32(&large[largeIfd.offset + 2 + 12 * i + 8], largeIfd.entries[i].value / 2);
  // Each entry names a damaged file whose row read must fail as the whole read does.
  test::ExpectFailuresOfTheWholeRead(ioTIFF, {{"broken header", test::With(bytes, 2, 0), true},
                                              {"strips past the end", cut, false},
                                              {"large strip cut short", large, false}});
}

// ---- writing ------------------------------------------------------------------------------

// The test picture in `pf`; for ie8p with the palette of its colours or of its grey form.
void MakePicture(TIEBitmap& b, int w, int h, TIEPixelFormat pf, bool greyPalette = false) {
  // For ie8p with greyPalette, a grey picture is converted, so its palette holds only greys;
  // otherwise the colour picture's colours are used.
  test::MakeTestImage(b, w, h, pf == ie8p && greyPalette ? ie8g : pf);
  if (pf == ie8p) b.SetPixelFormat(ie8p);
}

// The BitsPerSample and SamplesPerPixel asked of the writer; the writer may adjust them, and the
// test compares the results afterwards.
struct Depth {
  int bits, samples;
};

TEST(TiffRows, WritesTheWholeWritersBytesOrRefuses) {
  // Values given to TIFF_Compression as they stand; each is tried with every picture, depth and
  // photometric.
  const std::vector<int> compressions = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  const std::vector<Depth> depths = {{1, 1}, {4, 1}, {5, 1}, {8, 1}, {16, 1}, {8, 3}, {16, 3}, {8, 4}};
  struct Picture {
    TIEPixelFormat pf;
    bool greyPalette;
  };
  const std::vector<Picture> pictures = {{ie24RGB, false}, {ie8g, false},    {ie1g, false},
                                         {ie16g, false},   {ieRGB48, false}, {ie8p, true},
                                         {ie8p, false},    {ieCMYK, false},  {ie32f, false}};
  // Names one combination for messages and as the key of `refused`. key(ie24RGB, false, {8, 3}, 5,
  // 2) gives the pixel-format number, then "8/3 compression 5 photometric 2".
  auto key = [](TIEPixelFormat pf, bool grey, Depth d, int comp, int photometric) {
    return std::to_string(pf) + (grey ? " grey" : "") + " " + std::to_string(d.bits) + "/" + std::to_string(d.samples) +
           " compression " + std::to_string(comp) + " photometric " + std::to_string(photometric);
  };
  std::map<std::string, std::string> refused;
  int accepted = 0;
  for (const Picture& pic : pictures) {
    TIEBitmap b;
    MakePicture(b, 37, 29, pic.pf, pic.greyPalette);
    for (const Depth& d : depths)
      for (const int comp : compressions)
        for (const int photometric : {2, 5}) {
          const std::string what = key(pic.pf, pic.greyPalette, d, comp, photometric);
          TIOParams params;
          params.BitsPerSample = d.bits;
          params.SamplesPerPixel = d.samples;
          params.TIFF_Compression = uint8_t(comp);
          params.TIFF_Photometric = uint8_t(photometric);
          // comp % 3 + 2 gives 2 to 4 strips. Because 29 is prime, none of these counts divides
          // the height, so strips of unequal size are always tested.
          params.TIFF_StripCount = comp % 3 + 2;  // strips of rows that do not divide the height
          params.SetDpi(300);
          std::string why;
          // Every refusal must give a reason. It is kept under the combination's key so the checks
          // after the loop can read it.
          if (!RowWriterAccepts(ioTIFF, test::LayoutOf(b), params, &why)) {
            EXPECT_FALSE(why.empty()) << what;
            refused[what] = why;
            continue;
          }
          ++accepted;
          // The whole writer gets its own copy because writing may change the params; those
          // changes are compared with the row writer's below.
          TIOParams wholeParams = params;
          const std::vector<uint8_t> whole = test::WriteToBytes(TiffWriteFunction, b, wholeParams);
          // A band of 1 row, one of 3 that leaves a short last band, and one of 64 that is taller
          // than the 29-row picture and so writes it all at once.
          for (const int band : {1, 3, 64}) {
            TIOParams rowParams = params;
            std::string error;
            EXPECT_TRUE(test::WriteInBands(ioTIFF, b, rowParams, band, &error) == whole)
                << what << ", band " << band << ": " << error;
            EXPECT_EQ(rowParams.BitsPerSample, wholeParams.BitsPerSample) << what;
            EXPECT_EQ(rowParams.SamplesPerPixel, wholeParams.SamplesPerPixel) << what;
            EXPECT_EQ(rowParams.TIFF_Compression, wholeParams.TIFF_Compression) << what;
            EXPECT_EQ(rowParams.TIFF_Photometric, wholeParams.TIFF_Photometric) << what;
          }
        }
  }
  // Out of 9 * 8 * 10 * 2 = 1440 combinations, more than 200 must be accepted.
  EXPECT_GT(accepted, 200);

  // The batch run's colour choices are taken wherever the rows need nothing else.
  for (const std::string& taken :
       {key(ie24RGB, false, {8, 3}, 5, 2), key(ie24RGB, false, {8, 3}, 9, 2), key(ie8g, false, {8, 1}, 10, 2),
        key(ie1g, false, {1, 1}, 4, 2), key(ie1g, false, {1, 1}, 2, 2), key(ie16g, false, {16, 1}, 8, 2),
        key(ieRGB48, false, {16, 3}, 0, 2), key(ie8p, true, {8, 1}, 5, 2), key(ie24RGB, false, {8, 3}, 5, 5)})
    EXPECT_EQ(refused.count(taken), 0u) << taken << ": " << refused[taken];
  // Each pair names a refused combination and a phrase its reason must contain.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {key(ie24RGB, false, {8, 3}, 7, 2), "JPEG"},
      {key(ie24RGB, false, {8, 1}, 5, 2), "palette is chosen"},
      {key(ie8p, false, {4, 1}, 5, 2), "palette is chosen"},
      {key(ie24RGB, false, {1, 1}, 4, 2), "black and white"},
  };
  // refused[what] inserts an empty reason for a combination that was accepted, so find fails and
  // the expectation reports it.
  for (const auto& [what, why] : refusals) EXPECT_NE(refused[what].find(why), std::string::npos) << what;
}

// Without a strip count the strips hold about half a megabyte of the picture the rows come
// from, which for grey and palette pictures is their 24-bit form.
TEST(TiffRows, AutomaticStripsAsTheWholeWriterMakesThem) {
  // No strip count is set, so both writers choose the strips themselves from the picture.
  for (const TIEPixelFormat pf : {ie24RGB, ie8g, ie1g, ie16g}) {
    TIEBitmap b;
    // At 701 x 900, the 24-bit form is several times half a megabyte, so the whole writer must
    // split it into strips.
    MakePicture(b, 701, 900, pf);
    TIOParams params;
    params.BitsPerSample = pf == ie1g ? 1 : pf == ie16g ? 16 : 8;
    params.SamplesPerPixel = pf == ie24RGB ? 3 : 1;
    params.TIFF_Compression = pf == ie1g ? 4 : 5;
    TIOParams wholeParams = params;
    const std::vector<uint8_t> whole = test::WriteToBytes(TiffWriteFunction, b, wholeParams);
    std::string error;
    EXPECT_TRUE(test::WriteInBands(ioTIFF, b, params, 64, &error) == whole) << pf << ": " << error;
    // Apart from bilevel, the whole file must have more than one strip, so the row writer is shown
    // to match a real split; for bilevel, any strips at all are enough.
    EXPECT_GT(test::ParseTiff(whole).at(0).Values(TIFFTAG_STRIPOFFSETS).size(), pf == ie1g ? 0u : 1u) << pf;
  }
}

TEST(TiffRows, WriterCountsItsRows) {
  // A 4 x 3 grey layout; each row is four bytes of 0x80.
  const TRowLayout layout{4, 3, ie8g, {}};
  const std::vector<uint8_t> row(4, 0x80);
  TIOParams p;
  // Two rows leave one of the three missing at Finish. Four rows run past the height, so WriteRows
  // itself must fail.
  for (const int32_t given : {2, 4}) {
    TIEMemoryStream s;
    Io io;
    std::unique_ptr<TRowWriter> w = BeginRowWriter(ioTIFF, s, layout, p, io.ctx);
    ASSERT_TRUE(w) << io.error;
    // && skips Finish when WriteRows has already failed, so each case fails at the step its
    // message names.
    EXPECT_FALSE(w->WriteRows(row.data(), 0, given) && w->Finish());
    EXPECT_NE(io.error.find(given == 2 ? "rows missing: 2 of 3" : "beyond the end"), std::string::npos) << io.error;
  }
}

}  // namespace
}  // namespace quodra
