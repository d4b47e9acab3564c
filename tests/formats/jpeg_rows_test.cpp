/*
 * Checks the JPEG row forms against the whole-image path. Sources() builds pictures encoded here
 * with WriteJpeg over each colour space, sampling and coding, plus fixture files. Each is read in
 * bands and compared with the whole read, rows and params alike. Written bands must give exactly
 * WriteJpeg's bytes. Further tests cover held-memory counts for kept coefficient buffers, refusal
 * of scaled decoding, size limits, failure reasons on damaged data, and the writer's checks for an
 * empty picture and too few rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/registry.h"
#include "formats/row_io.h"
#include "formats/row_form_checks.h"
#include "formats/stream.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {


std::string Fixture(const std::string& name) { return test::FixturePath("jpeg/" + name); }

// General params go through the shared helper. The JPEG-only fields, metadata blocks included, are
// then compared in one EXPECT, so a mismatch prints both tuples with the label.
void ExpectSameParams(const TIOParams& row, const TIOParams& whole, const std::string& what) {
  test::ExpectSameGeneralParams(row, whole, what);
  const auto jpeg = [](const TIOParams& p) {
    // std::tie yields tuples of references, so nothing is copied and == compares field by field in
    // this order.
    return std::tie(p.JPEG_ColorSpace, p.JPEG_Progressive, p.JPEG_ScaleUsed, p.JPEG_Markers, p.ICC_Profile,
                    p.XMP_Data, p.IPTC_Data, p.EXIF_HasEXIFData, p.EXIF_Data, p.EXIF_Tags, p.EXIF_XResolution,
                    p.EXIF_Make);
  };
  EXPECT_EQ(jpeg(row), jpeg(whole)) << what;
}

// The whole writer's bytes (WriteJpeg leaves the params alone).
std::vector<uint8_t> Encode(TIEBitmap& bitmap, TIOParams params) {
  return test::WriteToBytes(WriteJpeg, bitmap, params);
}

// Files of every colour layout and coding, at sizes no band height divides.
std::vector<test::Source> Sources() {
  std::vector<test::Source> out;
  struct Made {
    const char* name;
    int w, h, colorSpace, chroma;
    bool progressive, optimal;
  };
  // colorSpace is a JPEG_ColorSpace code: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK. chroma is a
  // JPEG_ChromaSampling code where, as the labels read, 0 is 4:2:2, 1 is 4:2:0 and 2 is 4:4:4.
  const Made made[] = {
      {"1x1 YCbCr", 1, 1, 2, 1, false, false},       {"7x5 YCbCr 4:4:4", 7, 5, 2, 2, false, false},
      {"333x19 YCbCr 4:2:0", 333, 19, 2, 1, false, true}, {"333x19 4:2:2 progressive", 333, 19, 2, 0, true, false},
      {"7x70 grey", 7, 70, 1, 1, false, false},       {"333x19 grey progressive", 333, 19, 1, 1, true, true},
      {"17x23 RGB", 17, 23, 0, 1, false, false},      {"17x23 CMYK", 17, 23, 3, 1, false, false},
      {"17x23 YCCK progressive", 17, 23, 4, 1, true, false},
  };
  for (const Made& m : made) {
    TIEBitmap b;
    test::MakeTestImage(b, m.w, m.h, ie24RGB, 7);
    TIOParams p;
    p.JPEG_ColorSpace = uint8_t(m.colorSpace);
    p.JPEG_ChromaSampling = uint8_t(m.chroma);
    p.JPEG_Progressive = m.progressive;
    p.JPEG_OptimalHuffman = m.optimal;
    // A set density and two extra segments, a 0xFE comment and an 0xE1 APP1, give the params
    // comparison something to check besides the pixels.
    p.SetDpi(150);
    p.JPEG_Markers = {{0xFE, {'r', 'o', 'w', 's'}}, {0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'}}};
    out.push_back({m.name, Encode(b, p)});
  }
  // Fixture files join as raw bytes, labelled by file name, and go through the same comparison.
  for (const char* f : {"arithmetic.jpg", "restart.jpg", "cmyk_pillow.jpg", "ycck_magick.jpg", "exif_thumb.jpg",
                        "exif_72dpi_nojfif.jpg", "density_118dpcm.jpg", "garbage_100.jpg"})
    out.push_back({f, test::ReadFileBytes(Fixture(f))});
  return out;
}

TEST(JpegRows, RowsAndParamsEqualTheWholeRead) {
  test::ExpectRowsOfTheWholeRead(ioJPEG, Sources(), ExpectSameParams);
}

// Multi-scan files and progressive or optimised writes keep every coefficient in the
// library until the end: the row forms count it in their held memory.
TEST(JpegRows, WholeCoefficientBuffersAreCounted) {
  TIEBitmap b;
  test::MakeTestImage(b, 333, 190);
  // Luma blocks alone take 42 x 24 blocks of 128 bytes.
  const int64_t luma = 42 * 24 * 128;
  TIOParams p;
  const std::vector<uint8_t> baseline = Encode(b, p);
  p.JPEG_Progressive = true;
  const std::vector<uint8_t> progressive = Encode(b, p);
  test::RowRead a, c;
  test::ReadInBands(baseline, ioJPEG, false, 64, false, a);
  test::ReadInBands(progressive, ioJPEG, false, 64, false, c);
  ASSERT_TRUE(a.ok && c.ok);
  // 42 is 333/8 rounded up and 24 is 190/8 rounded up. 128 bytes is 64 coefficients of two bytes
  // each. So the progressive reader must report at least 129,024 bytes more than the baseline one.
  EXPECT_GE(c.reader->HeldBytes(), a.reader->HeldBytes() + luma);

  TIEMemoryStream s1, s2;
  test::Io io;
  TIOParams sequential, optimised;
  optimised.JPEG_OptimalHuffman = true;
  const auto w1 = BeginRowWriter(ioJPEG, s1, test::LayoutOf(b), sequential, io.ctx);
  const auto w2 = BeginRowWriter(ioJPEG, s2, test::LayoutOf(b), optimised, io.ctx);
  ASSERT_TRUE(w1 && w2) << io.error;
  // HeldBytes is read straight after BeginRowWriter, before any row is written, so the optimal
  // Huffman writer must count its coefficient store from the start.
  EXPECT_GE(w2->HeldBytes(), w1->HeldBytes() + luma);
}

TEST(JpegRows, ReducedDecodingIsLeftToTheWholeRead) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(Fixture("baseline_420.jpg"));
  TIEMemoryStream s(bytes.data(), bytes.size());
  TIOParams p;
  p.JPEG_Scale = 2;
  test::Io io;
  std::string why;
  // JPEG_Scale 2 asks for reduced decoding. The row reader refuses with a reason naming scaling,
  // and io never enters the aborting state, so the refusal is not treated as a read error.
  EXPECT_EQ(OpenRowReader(ioJPEG, s, p, io.ctx, &why), nullptr);
  EXPECT_NE(why.find("scaled"), std::string::npos) << why;
  EXPECT_FALSE(io.aborting) << io.error;
}

TEST(JpegRows, SizeLimitsApplyButNotTheMemoryLimit) {
  test::ExpectSizeLimitsOnly(ioJPEG, test::ReadFileBytes(Fixture("baseline_420.jpg")));
}

// Damaged files fail as the whole read fails: a broken header when the reader opens, data
// that ends or breaks among the rows in ReadRows.
TEST(JpegRows, DamagedFilesFailWithTheWholeReadsReason) {
  TIEBitmap b;
  test::Smooth(b, 400, 300);
  TIOParams p;
  const std::vector<uint8_t> baseline = Encode(b, p);
  p.JPEG_Progressive = true;
  const std::vector<uint8_t> progressive = Encode(b, p);
  // The third field is true where the failure must come when the reader opens, and false where it
  // must come from ReadRows. 300 bytes of 0x41 carry no start-of-image marker.
  test::ExpectFailuresOfTheWholeRead(ioJPEG, {
      {"no start of image", std::vector<uint8_t>(300, 0x41), true},
      {"cut in the header", test::Cut(baseline, 100), true},
      {"cut among the rows", test::Cut(baseline, baseline.size() * 3 / 5), false},
      {"progressive cut before its last scan", test::Cut(progressive, progressive.size() * 3 / 4), false},
      {"arithmetic cut among the rows", test::ReadFileBytes(Fixture("truncated_arithmetic.jpg")), false},
      {"corrupt frame header", test::ReadFileBytes(Fixture("corrupt_sof.jpg")), true},
  });
}

// Bitmaps of every layout the pipeline hands over, with the whole writer's params.
struct WriteCase {
  const char* name;
  TIOParams params;
};

std::vector<WriteCase> WriteCases() {
  // out[0] keeps every default; each of the others changes only the fields set below.
  std::vector<WriteCase> out(6);
  out[0].name = "YCbCr quality 80";
  out[1].name = "grey quality 40";
  out[1].params.JPEG_ColorSpace = 1;
  out[1].params.JPEG_Quality = 40;
  out[2].name = "RGB 4:4:4 optimal Huffman";
  out[2].params.JPEG_ColorSpace = 0;
  out[2].params.JPEG_OptimalHuffman = true;
  out[3].name = "CMYK";
  out[3].params.JPEG_ColorSpace = 3;
  out[4].name = "YCCK progressive";
  out[4].params.JPEG_ColorSpace = 4;
  out[4].params.JPEG_Progressive = true;
  out[5].name = "4:2:2 progressive, markers, smoothing, float DCT, 96 dpi";
  out[5].params.JPEG_ChromaSampling = 0;
  out[5].params.JPEG_Progressive = true;
  out[5].params.JPEG_OptimalHuffman = true;
  out[5].params.JPEG_Smooth = 10;
  out[5].params.JPEG_DCTMethod = 2;
  out[5].params.JPEG_Quality = 95;
  out[5].params.SetDpi(96);
  out[5].params.JPEG_Markers = {{0xFE, {'c', 'o', 'm'}}, {0xE2, {'x'}}};
  return out;
}

TEST(JpegRows, WrittenInBandsGivesTheWholeWritersBytes) {
  const TIEPixelFormat formats[] = {ie24RGB, ie8g, ie1g, ie16g, ieRGB48, ie8p, ieCMYK};
  const int sizes[][2] = {{1, 1}, {7, 3}, {333, 70}};
  int turn = 0;
  for (const TIEPixelFormat pf : formats) {
    for (const auto& size : sizes) {
      TIEBitmap b;
      test::MakeTestImage(b, size[0], size[1], pf, 3);
      ASSERT_EQ(b.PixelFormat(), pf);
      const TRowLayout layout = test::LayoutOf(b);
      for (const WriteCase& c : WriteCases()) {
        // WriteCases has six entries, a multiple of three, so each case always meets the same band
        // height: cases 0 and 3 get bands of 1, cases 1 and 4 bands of 3, and cases 2 and 5 bands
        // of 64.
        const int band = std::array{1, 3, 64}[size_t(turn++ % 3)];
        const std::string what = std::string(c.name) + ", format " + std::to_string(int(pf)) + ", " +
                                 std::to_string(size[0]) + " x " + std::to_string(size[1]) + ", bands of " +
                                 std::to_string(band);
        std::string why;
        ASSERT_TRUE(RowWriterAccepts(ioJPEG, layout, c.params, &why)) << what << ": " << why;
        // A copy goes to WriteInBands, so the reference encode below still gets c.params exactly
        // as the case set them.
        TIOParams params = c.params;
        const std::vector<uint8_t> bytes = test::WriteInBands(ioJPEG, b, params, band, &why);
        ASSERT_FALSE(bytes.empty()) << what << ": " << why;
        EXPECT_TRUE(bytes == Encode(b, c.params)) << what;
      }
    }
  }
}

TEST(JpegRows, WriterRefusesAnEmptyPictureAndCountsItsRows) {
  TIOParams p;
  std::string why;
  // A layout of width 0 and height 5 is refused before any writer exists, with a reason containing
  // "empty".
  EXPECT_FALSE(RowWriterAccepts(ioJPEG, TRowLayout{0, 5, ie24RGB, {}}, p, &why));
  EXPECT_NE(why.find("empty"), std::string::npos) << why;

  const TRowLayout layout{4, 3, ie24RGB, {}};
  const std::vector<uint8_t> row(12, 0x80);
  TIEMemoryStream s;
  test::Io io;
  std::unique_ptr<TRowWriter> w = BeginRowWriter(ioJPEG, s, layout, p, io.ctx);
  ASSERT_TRUE(w);
  // 12 bytes is one row of this 4-pixel, 3-byte layout. The picture has three rows, and Finish
  // comes before all are written, so it must fail with an error that mentions missing data.
  EXPECT_TRUE(w->WriteRows(row.data(), 0, 2));
  EXPECT_FALSE(w->Finish());
  EXPECT_NE(io.error.find("missing"), std::string::npos) << io.error;
}

}  // namespace
}  // namespace quodra
