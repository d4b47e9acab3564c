// PDF output checked with poppler (pdfinfo, pdfimages, pdftoppm) and qpdf: every file is
// accepted, each page's image has the size, depth and filter asked for, and the rendered
// page shows the source's pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec/rle_pdf.h"
#include "formats/pdf/pdf.h"
#include "formats/pdf/pdf_builder.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::TempDir;

// Tools the rendering tests need, including Pillow for decoding the PNGs. Tests that only check
// objects, placement, run-length coding or failures run without them.
bool HavePoppler() {
  return test::HaveCommand("pdfinfo") && test::HaveCommand("pdfimages") && test::HaveCommand("pdftoppm") &&
         test::HaveCommand("qpdf") && test::HavePillow();
}

// GTEST_SKIP returns from the test body, so this must stand at the top of a TEST.
#define REQUIRE_TOOLS() \
  if (!HavePoppler()) GTEST_SKIP() << "poppler-utils, qpdf or Pillow missing"

std::string Q(const std::string& s) { return test::ShellQuote(s); }

std::string FileText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Random 1-bit rows (1 = white) with a width that does not fill the last byte.
void Bilevel(TIEBitmap& b, int w, int h, uint32_t seed = 3) {
  b.Allocate(w, h, ie1g);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < (w + 7) / 8; ++x) row[x] = y % 5 == 0 ? 0xFF : (y % 7 == 0 ? 0x00 : uint8_t(rng()));
  }
}

using test::Smooth;

// Bytes are stored blue, green, red, so only the third byte is set. The page renderings check for
// (255, 0, 0).
void SolidRed(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = 0;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = 255;
    }
  }
}

// Saves through the registry's one-page path.
void SavePdf(TIEBitmap& b, const TIOParams& params, const std::string& path) {
  TImageIO io(&b);
  io.Params().Assign(params);
  // The parameters are copied into the object's own set before the save, so the caller's set is
  // left as it was.
  io.SaveToFile(path, ioPDF);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

// A paper of the picture's own size, so that a 72 dpi rendering shows it pixel for pixel.
TIOParams OwnSize(int compression) {
  TIOParams p;
  // With a paper width of 0 the paper takes the picture's size plus the margins. Compare relies on
  // this when it expects exactly kZoom times the picture.
  p.PDF_PaperWidth = 0;
  p.PDF_PaperHeight = 0;
  p.PDF_Compression = uint8_t(compression);
  return p;
}

void ExpectValid(const std::string& path) {
  std::string out;
  // qpdf must accept the file structure. pdfinfo must succeed and print no syntax message, which
  // poppler otherwise writes to the captured stderr.
  EXPECT_EQ(test::RunCommand("qpdf --check " + Q(path) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(test::RunCommand("pdfinfo " + Q(path) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("Syntax"), std::string::npos) << out;
}

// One row of "pdfimages -list". object is the number of the image's object, used by ShowObject.
struct ListedImage {
  int page = 0;
  std::string type;
  int width = 0, height = 0;
  std::string color;
  int bpc = 0;
  int object = 0;
};

std::vector<ListedImage> ListImages(const std::string& path) {
  std::string out;
  EXPECT_EQ(test::RunCommand("pdfimages -list " + Q(path), &out), 0);
  std::istringstream in(out);
  std::string line;
  std::vector<ListedImage> images;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i < 2) continue;  // the heading and its rule
    std::istringstream f(line);
    ListedImage im;
    int num, comps, gen;
    std::string enc, interp;
    // Columns in order: page, number, type, width, height, colour, components, bits per component,
    // encoding, interpolation, object and generation. Only some are kept.
    f >> im.page >> num >> im.type >> im.width >> im.height >> im.color >> comps >> im.bpc >> enc >> interp >> im.object >> gen;
    images.push_back(im);
  }
  return images;
}

// The dictionary of an object as qpdf prints it.
std::string ShowObject(const std::string& path, int object) {
  std::string out;
  EXPECT_EQ(test::RunCommand("qpdf --show-object=" + std::to_string(object) + " " + Q(path), &out), 0);
  return out;
}

// Poppler draws an image one device pixel larger than its area and smooths it unless it is
// enlarged at least four times; at 288 dpi a page of the picture's own size shows each pixel
// as a block whose centre carries the pixel's exact value.
constexpr int kZoom = 4;

// -f and -l render just this page, and -singlefile drops the page suffix, so the file is
// prefix.png. The default 288 dpi is 72 × kZoom.
test::DecodedImage RenderPage(const std::string& path, int page, const TempDir& dir, int dpi = 72 * kZoom) {
  const std::string prefix = dir / ("render" + std::to_string(page));
  EXPECT_EQ(test::RunCommand("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile -f " + std::to_string(page) +
                             " -l " + std::to_string(page) + " " + Q(path) + " " + Q(prefix)),
            0);
  test::DecodedImage img;
  std::string error;
  EXPECT_TRUE(test::DecodeWithPillow(prefix + ".png", img, &error)) << error;
  return img;
}

// The defaults mean identical: no difference and the 99 used for infinite PSNR.
struct Difference {
  int maxDiff = 0;
  double psnr = 99;
};

// A rendering at kZoom times the picture's size against the source, composited over white
// when it has alpha.
Difference Compare(const test::DecodedImage& img, const TIEBitmap& src) {
  Difference d;
  EXPECT_EQ(img.width, src.Width() * kZoom);
  EXPECT_EQ(img.height, src.Height() * kZoom);
  // On a size mismatch the worst values come back, so both the lossless and lossy checks fail
  // instead of reading outside the image.
  if (img.width != src.Width() * kZoom || img.height != src.Height() * kZoom) return {255, 0};
  double sum = 0;
  for (int y = 0; y < src.Height(); ++y) {
    for (int x = 0; x < src.Width(); ++x) {
      const TRGB c = src.GetPixelRGB(x, y);
      const int a = src.HasAlphaChannel() ? src.AlphaChannel()->ScanLine(y)[x] : 255;
      // Source blended over white, rounded. For c = 0 and a = 128: (0 + 255·127 + 127) / 255 =
      // 32512 / 255, which gives 127.
      const int expect[3] = {(c.r * a + 255 * (255 - a) + 127) / 255, (c.g * a + 255 * (255 - a) + 127) / 255,
                             (c.b * a + 255 * (255 - a) + 127) / 255};
      // Samples the centre of each kZoom block; for x = 0 that is device pixel 2.
      const uint8_t* px = img.Pixel(kZoom * x + kZoom / 2, kZoom * y + kZoom / 2);
      for (int k = 0; k < 3; ++k) {
        const int diff = std::abs(int(px[k]) - expect[k]);
        d.maxDiff = std::max(d.maxDiff, diff);
        sum += double(diff) * diff;
      }
    }
  }
  // Mean squared error over every channel of every pixel. For example, an MSE of 65.025 gives
  // 10·log10(65025 / 65.025) = 30 dB.
  const double mse = sum / (3.0 * src.Width() * src.Height());
  d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

// ---- numbers, objects and placement ------------------------------------------------------

TEST(PdfObjects, NumbersStringsAndNames) {
  // PdfFixed2 always writes two decimals, while PdfReal drops trailing zeros down to "1".
  EXPECT_EQ(PdfFixed2(297.5), "297.50");
  EXPECT_EQ(PdfFixed2(-0.5), "-0.50");
  EXPECT_EQ(PdfFixed2(693), "693.00");
  EXPECT_EQ(PdfReal(1.0), "1");
  EXPECT_EQ(PdfReal(0.25), "0.25");
  // The decimal separator stays "." under a locale that writes ",".
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    EXPECT_EQ(PdfFixed2(297.5), "297.50");
    std::setlocale(LC_ALL, "C");
  }
  TIEMemoryStream s;
  TIEPDFOutput out(s);
  // Parentheses and the backslash are escaped, and CR, LF, tab, backspace and form feed become
  // their backslash letters.
  TIEPDFStringObject("a(b)\\c\r\n\t\b\f").Write(out);
  out.Put(" ");
  // In a name a space becomes #20 and a # becomes #23.
  TIEPDFNameObject("lm 0#").Write(out);
  out.Put(" ");
  TIEPDFDictionaryObject d;
  d.SetInteger("B", 2);
  d.SetName("A", "X");
  // Setting a key that is already present keeps its position, so B is still written before A.
  d.SetInteger("B", 3);  // replaced in place
  d.Write(out);
  EXPECT_EQ(std::string(s.Data().begin(), s.Data().end()),
            "(a\\(b\\)\\\\c\\r\\n\\t\\b\\f) /lm#200#23 << /B 3\n/A /X\n>>");
}

TEST(PdfPlacement, FitsIntoThePaperLessTheMargin) {
  // The centre is margin + w/2 across and paper height − margin − h/2 up from the bottom, so the
  // picture hangs from the top. Row 2: 842 − 28 − 135 = 679.
  struct Case {
    int iw, ih, pw, ph, margin;
    int paperW, paperH, w, h;
    double cx, cy;
  } cases[] = {
      {1000, 500, 595, 842, 0, 595, 842, 595, 298, 297.5, 693.0},  // 500 x 0.595 = 297.5 -> 298
      {100, 50, 595, 842, 28, 595, 842, 539, 270, 297.5, 679.0},  // printable 539 x 786
      {50, 1000, 595, 842, 0, 595, 842, 42, 842, 21.0, 421.0},
      {30, 20, 0, 842, 10, 50, 40, 30, 20, 25.0, 20.0},  // no paper: the picture's size
      {10, 10, 10, 10, 10, 10, 10, 1, 1, 10.5, -0.5},    // nothing left: still 1 point
  };
  for (const Case& c : cases) {
    const TIEPDFPlacement p = PdfPlacePicture(c.iw, c.ih, c.pw, c.ph, c.margin);
    EXPECT_EQ(p.PaperWidth, c.paperW) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.PaperHeight, c.paperH) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.Width, c.w) << c.iw << "x" << c.ih;
    EXPECT_EQ(p.Height, c.h) << c.iw << "x" << c.ih;
    EXPECT_DOUBLE_EQ(p.CenterX, c.cx) << c.iw << "x" << c.ih;
    EXPECT_DOUBLE_EQ(p.CenterY, c.cy) << c.iw << "x" << c.ih;
  }
}

// ---- run-length coding ---------------------------------------------------------------------

TEST(PdfRunLength, CodesRunsLiteralsAndTheEndByte) {
  const std::vector<uint8_t> in = {'A', 'B', 'C', 'C', 'C', 'D'};
  std::vector<uint8_t> out;
  // PDF run-length coding: a length byte n below 128 is followed by n + 1 literal bytes, 129 to
  // 255 repeat the next byte 257 − n times, and 128 ends the data.
  PdfRunLengthEncode(in.data(), in.size(), out);
  // A literal group stops before a byte equal to the one before it.
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 'A', 'B', 'C', 255, 'C', 0, 'D', 128}));
  std::vector<uint8_t> big(300, 7);
  out.clear();
  PdfRunLengthEncode(big.data(), big.size(), out);
  // 129 gives 257 − 129 = 128 copies and 213 gives 44.
  EXPECT_EQ(out, (std::vector<uint8_t>{129, 7, 129, 7, 213, 7, 128}));  // 128 + 128 + 44
}

TEST(PdfRunLength, SplittingTheInputChangesNothing) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(5000);
  // 97-byte blocks alternate between random bytes and values 0 to 2, mixing literals with many
  // short runs.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i / 97) % 2 ? uint8_t(rng() % 3) : uint8_t(rng());
  std::vector<uint8_t> whole;
  PdfRunLengthEncode(data.data(), data.size(), whole);
  PdfRunLengthEncoder enc;
  std::vector<uint8_t> pieces;
  // Pieces of 0 to 699 bytes, including empty ones. TakeOutput hands over what is ready so far,
  // and the joined pieces must equal the one-shot coding.
  for (size_t i = 0; i < data.size();) {
    const size_t n = std::min<size_t>(rng() % 700, data.size() - i);
    enc.Add(data.data() + i, n);
    const auto part = enc.TakeOutput();
    pieces.insert(pieces.end(), part.begin(), part.end());
    i += n;
  }
  // Finish writes out the held bytes and the end byte, which Output then holds.
  enc.Finish();
  pieces.insert(pieces.end(), enc.Output().begin(), enc.Output().end());
  EXPECT_EQ(pieces, whole);
  std::vector<uint8_t> back;
  // Decoding the one-shot coding must give back the input exactly.
  ASSERT_TRUE(PdfRunLengthDecode(whole.data(), whole.size(), back));
  EXPECT_EQ(back, data);
}

// ---- images per compression --------------------------------------------------------------

TEST(PdfWriter, EveryCompressionGivesTheImageAskedForAndItsPixels) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap colour, smooth, bilevel;
  test::MakeTestImage(colour, 61, 47);
  Smooth(smooth, 61, 47);
  Bilevel(bilevel, 53, 41);
  struct Case {
    bool bw;
    int compression;
    const char* filter;      // as qpdf shows it in the image dictionary, "" for none
    const char* k;           // CCITT K
    int storedCompression;   // PDF_Compression after the write
  } cases[] = {
      {false, 0, "", "", 0},
      {false, 1, "", "", 1},  // run-length and fax are for 1-bit pictures
      {false, 2, "", "", 2},
      {false, 4, "/DCTDecode", "", 4},
      {false, 5, "/LZWDecode", "", 5},
      {true, 0, "", "", 0},
      {true, 1, "[ /RunLengthDecode ]", "", 1},
      {true, 2, "/CCITTFaxDecode", "-1", 2},
      {true, 3, "/CCITTFaxDecode", "1", 3},
      {true, 4, "/CCITTFaxDecode", "1", 3},  // JPEG on 1-bit becomes Group 3 2-D
      {true, 5, "/LZWDecode", "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bw ? "1-bit" : "colour") + " compression " + std::to_string(c.compression));
    // JPEG is lossy only on colour, and the smooth picture is used so it can reach 30 dB. On 1-bit
    // pictures JPEG turns into fax coding, as the table shows.
    const bool lossy = c.compression == 4 && !c.bw;
    TIEBitmap& src = c.bw ? bilevel : (lossy ? smooth : colour);
    // For example, c14.pdf for 1-bit with run-length coding.
    const std::string path = dir / ("c" + std::to_string(c.bw) + std::to_string(c.compression) + ".pdf");
    TImageIO io(&src);
    io.Params().Assign(OwnSize(c.compression));
    io.SaveToFile(path, ioPDF);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    // The parameters record the coding really used, so 4 on a 1-bit picture comes back as 3.
    EXPECT_EQ(io.Params().PDF_Compression, c.storedCompression);
    EXPECT_EQ(src.PixelFormat(), c.bw ? ie1g : ie24RGB) << "the caller's picture is left as it was";
    ExpectValid(path);

    const auto images = ListImages(path);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, src.Width());
    EXPECT_EQ(images[0].height, src.Height());
    EXPECT_EQ(images[0].bpc, c.bw ? 1 : 8);
    EXPECT_EQ(images[0].color, c.bw ? "gray" : "rgb");
    const std::string dict = ShowObject(path, images[0].object);
    // An empty filter means the dictionary has no /Filter key at all. qpdf shows the run-length
    // filter as an array.
    if (*c.filter) {
      EXPECT_NE(dict.find("/Filter " + std::string(c.filter)), std::string::npos) << dict;
    } else {
      EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
    }
    if (*c.k) {
      // In the PDF fax filter, K −1 is pure two-dimensional coding and K 1 is mixed Group 3
      // coding. Both cases must also carry /BlackIs1 true.
      EXPECT_NE(dict.find("/K " + std::string(c.k) + " "), std::string::npos) << dict;
      EXPECT_NE(dict.find("/BlackIs1 true"), std::string::npos) << dict;
    }

    // Lossless codings must render the exact pixels; JPEG must reach 30 dB PSNR.
    const Difference d = Compare(RenderPage(path, 1, dir), src);
    if (lossy) {
      EXPECT_GE(d.psnr, 30.0);
    } else {
      EXPECT_EQ(d.maxDiff, 0);
    }
  }
}

TEST(PdfWriter, OtherPixelFormatsAreWrittenAsColour) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap grey;
  test::MakeTestImage(grey, 33, 21, ie8g);
  const std::string path = dir / "grey.pdf";
  // An 8-bit grey picture saved with LZW comes out as an RGB image with exact pixels, and the
  // bitmap keeps its format.
  SavePdf(grey, OwnSize(5), path);
  const auto images = ListImages(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].color, "rgb");
  EXPECT_EQ(Compare(RenderPage(path, 1, dir), grey).maxDiff, 0);
  EXPECT_EQ(grey.PixelFormat(), ie8g);
}

TEST(PdfWriter, GreyJpegIsDeviceGray) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap b;
  Smooth(b, 48, 40);
  for (int y = 0; y < 40; ++y) {
    uint8_t* p = b.ScanLine(y);
    // Sets all three bytes to the luminance of the pixel, passing red, green, blue from bytes 2,
    // 1, 0.
    for (int x = 0; x < 48; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t(IELuminance(p[2], p[1], p[0]));
  }
  TIOParams p = OwnSize(4);
  // With this colour space setting the JPEG image is expected to be written as one-channel grey.
  p.JPEG_ColorSpace = 1;
  const std::string path = dir / "grey.pdf";
  SavePdf(b, p, path);
  const auto images = ListImages(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].color, "gray");
  EXPECT_EQ(images[0].bpc, 8);
  EXPECT_NE(ShowObject(path, images[0].object).find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_GE(Compare(RenderPage(path, 1, dir), b).psnr, 30.0);
}

TEST(PdfWriter, AlphaBecomesASoftMaskJustBeforeItsImage) {
  REQUIRE_TOOLS();
  TempDir dir;
  for (int compression : {5, 4}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    TIEBitmap b;
    if (compression == 4)
      Smooth(b, 40, 30);
    else
      test::MakeTestImage(b, 40, 30);
    TIEBitmap* alpha = b.GetAlphaChannel();
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) alpha->ScanLine(y)[x] = uint8_t((x * 255 / 39 + y * 3) % 256);
    const std::string path = dir / ("alpha" + std::to_string(compression) + ".pdf");
    SavePdf(b, OwnSize(compression), path);
    ExpectValid(path);
    const auto images = ListImages(path);
    // pdfimages lists the image first and then its soft mask, which must be 8-bit grey.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].type, "image");
    EXPECT_EQ(images[1].type, "smask");
    EXPECT_EQ(images[1].bpc, 8);
    EXPECT_EQ(images[1].color, "gray");
    // The soft mask is the object just before its image.
    const int image = images[0].object;
    // The image's /SMask points at object image − 1, so the mask is written just before it.
    EXPECT_NE(ShowObject(path, image).find("/SMask " + std::to_string(image - 1) + " 0 R"), std::string::npos);
    EXPECT_NE(ShowObject(path, image - 1).find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_TRUE(b.HasAlphaChannel());
    // Drawn once over the white page.
    const Difference d = Compare(RenderPage(path, 1, dir), b);
    if (compression == 4) {
      EXPECT_GE(d.psnr, 30.0);
    } else {
      // The LZW case allows at most 2 levels per channel against the blend computed in Compare.
      EXPECT_LE(d.maxDiff, 2);
    }
  }
}

// ---- pages and the document ----------------------------------------------------------------

TEST(PdfWriter, PicturePlacedOnA4AsInTheExample) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap red;
  SolidRed(red, 1000, 500);
  // Default paper and margin: the file must show an A4 box of 595 × 842 points, and the picture
  // fills the width as in the first placement case.
  TIOParams p;
  p.PDF_Compression = 0;
  const std::string path = dir / "a4.pdf";
  SavePdf(red, p, path);
  ExpectValid(path);
  const std::string text = FileText(path);
  EXPECT_NE(text.find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  // Moves to the centre (297.50, 693.00), scales the unit square to 595 × 298, shifts it by half a
  // unit so it is centred, applies graphics state /GSF255 and draws /lm0.
  EXPECT_NE(text.find("\nq\n1. 0. 0. 1. 297.50 693.00 cm\n595.00 0. 0. 298.00 0. 0. cm\n"
                      "1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ"),
            std::string::npos);
  std::string info;
  test::RunCommand("pdfinfo " + Q(path), &info);
  EXPECT_NE(info.find("595 x 842 pts"), std::string::npos) << info;
  // Rows 0 to 297 carry the picture, from the top of the page.
  const test::DecodedImage page = RenderPage(path, 1, dir, 72);
  ASSERT_EQ(page.width, 595);
  ASSERT_EQ(page.height, 842);
  for (int y : {0, 150, 297, 298, 299, 841}) {
    const uint8_t* px = page.Pixel(300, y);
    // Row 298 is not checked, because poppler may cover one extra device pixel there.
    if (y <= 297) {
      EXPECT_TRUE(px[0] == 255 && px[1] == 0 && px[2] == 0) << "row " << y;
    } else if (y >= 299) {
      EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << "row " << y;
    }
  }
}

TEST(PdfWriter, MarginFromTheTopLeftCorner) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap red;
  SolidRed(red, 100, 50);
  TIOParams p;
  p.PDF_Compression = 5;
  p.PDF_PaperWidth = 200;
  p.PDF_PaperHeight = 100;
  // 100 × 50 in 180 × 80 is limited by the height: a scale of 1.6 gives 160 × 80.
  p.PDF_Margin = 10;  // fitted into 180 x 80: drawn 160 x 80 from (10, 10)
  const std::string path = dir / "margin.pdf";
  SavePdf(red, p, path);
  const test::DecodedImage page = RenderPage(path, 1, dir);
  ASSERT_EQ(page.width, 200 * kZoom);
  auto red_at = [&](int x, int y) {
    const uint8_t* px = page.Pixel(x, y);
    return px[0] == 255 && px[1] == 0 && px[2] == 0;
  };
  // At 288 dpi each point is 4 pixels, so red spans x 40 to 679 and y 40 to 359.
  const int left = 10 * kZoom, right = 170 * kZoom, top = 10 * kZoom, bottom = 90 * kZoom;
  EXPECT_TRUE(red_at(left, top));
  EXPECT_TRUE(red_at(right - 1, bottom - 1));
  EXPECT_FALSE(red_at(left - 1, 200));
  EXPECT_FALSE(red_at(300, top - 1));
  // Poppler covers one device pixel more on the right and at the bottom.
  EXPECT_FALSE(red_at(right + 1, 200));
  EXPECT_FALSE(red_at(300, bottom + 1));
}

TEST(PdfWriter, DocumentOfPagesSharingItsResources) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap a, b;
  test::MakeTestImage(a, 30, 20, ie24RGB, 1);
  Bilevel(b, 45, 25);
  // The document writer collects pages through AddPage and writes them all in Write. The second
  // page is coded with fax coding because the compression was changed between the calls.
  std::unique_ptr<TIEDocumentWriter> doc = PdfDocumentFunction();
  test::Io io;
  TIOParams p = OwnSize(5);
  doc->AddPage(a, p, io.ctx);
  p.PDF_Compression = 2;
  doc->AddPage(b, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  EXPECT_EQ(doc->PageCount(), 2);
  TIEFileStream out(dir / "two.pdf", TIEFileStream::Mode::Create);
  doc->Write(out, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  ASSERT_TRUE(out.Close());
  const std::string path = dir / "two.pdf";
  ExpectValid(path);
  const auto images = ListImages(path);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].page, 1);
  EXPECT_EQ(images[0].width, 30);
  EXPECT_EQ(images[1].page, 2);
  EXPECT_EQ(images[1].width, 45);
  EXPECT_EQ(Compare(RenderPage(path, 2, dir), b).maxDiff, 0);
  // Object 2 holds the resources of both pages; the information dictionary of a
  // conversion holds only the creation date.
  const std::string resources = ShowObject(path, 2);
  EXPECT_NE(resources.find("/lm0 " + std::to_string(images[0].object) + " 0 R"), std::string::npos) << resources;
  EXPECT_NE(resources.find("/lm1 " + std::to_string(images[1].object) + " 0 R"), std::string::npos) << resources;
  const std::string info = ShowObject(path, 3);
  // The creation date has exactly 14 digits after "D:" and nothing else follows in the dictionary.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(^<< /CreationDate \(D:\d{14}\) >>)"))) << info;
}

TEST(PdfWriter, InformationTextsAndAFreshIdentifier) {
  REQUIRE_TOOLS();
  TempDir dir;
  TIEBitmap b;
  test::MakeTestImage(b, 8, 8);
  TIOParams p = OwnSize(0);
  // The parentheses and backslash must be escaped in the file so that pdfinfo shows them
  // unchanged.
  p.PDF_Title = "A (b) \\ c";
  p.PDF_Author = "Ann";
  p.PDF_Keywords = "k1, k2";
  SavePdf(b, p, dir / "one.pdf");
  SavePdf(b, p, dir / "two.pdf");
  std::string info;
  test::RunCommand("pdfinfo " + Q(dir / "one.pdf"), &info);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Title: +A \(b\) \\ c\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Author: +Ann\n)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Keywords: +k1, k2\n)"))) << info;
  // An unset subject writes no Subject entry.
  EXPECT_EQ(info.find("Subject:"), std::string::npos) << info;
  // Both halves of /ID are 32 hex digits. They match within one file and differ between two saves
  // of the same picture and parameters.
  const std::regex id(R"(/ID \[<([0-9a-f]{32})> <([0-9a-f]{32})>\])");
  std::smatch m1, m2;
  const std::string t1 = FileText(dir / "one.pdf"), t2 = FileText(dir / "two.pdf");
  ASSERT_TRUE(std::regex_search(t1, m1, id));
  ASSERT_TRUE(std::regex_search(t2, m2, id));
  EXPECT_EQ(m1[1], m1[2]);
  EXPECT_NE(m1[1], m2[1]);
  // 15 bytes: the 9-byte version line, then a comment line of "%", four bytes and a newline.
  EXPECT_EQ(t1.compare(0, 15, "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"), 0);
}

// A stream that takes `room` bytes and refuses the rest, as a full disk does.
class FullStream final : public TIEStream {
 public:
  explicit FullStream(size_t room) : m_room(room) {}
  size_t Read(void*, size_t) override { return 0; }
  // Accepts at most the room left and reports the shorter count, as a full disk does.
  size_t Write(const void*, size_t n) override {
    const size_t k = std::min(n, m_room);
    m_room -= k;
    m_pos += int64_t(k);
    return k;
  }
  // Seeking works only to the current position, so a writer that goes back fails.
  bool Seek(int64_t p) override { return p == m_pos; }
  int64_t Position() const override { return m_pos; }
  int64_t Size() const override { return m_pos; }

 private:
  size_t m_room;
  int64_t m_pos = 0;
};

TEST(PdfWriter, FailedWritesAndEmptyPicturesAreReported) {
  TIEBitmap b;
  test::MakeTestImage(b, 64, 64);
  // Each room is below the 64 × 64 × 3 = 12288 bytes of uncoded pixels, so every write runs out of
  // space and must report "cannot write".
  for (size_t room : {size_t(0), size_t(100), size_t(5000)}) {
    TIOParams p = OwnSize(0);
    FullStream full(room);
    test::Io io;
    PdfWriteFunction(full, b, p, io.ctx);
    EXPECT_TRUE(io.aborting) << room;
    EXPECT_NE(io.error.find("cannot write"), std::string::npos) << io.error;
  }
  TIEBitmap empty;
  TIOParams p;
  test::Io io;
  std::unique_ptr<TIEDocumentWriter> doc = PdfDocumentFunction();
  // An empty picture sets the abort flag and adds no page.
  doc->AddPage(empty, p, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_EQ(doc->PageCount(), 0);
}

TEST(PdfWriter, PageDataWaitInAFileThatHasNoName) {
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // TMPDIR points at an empty folder, so any named file the writer makes for its temporary data
  // would show up there.
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  {
    TIEBitmap b;
    test::MakeTestImage(b, 300, 200);
    std::unique_ptr<TIEDocumentWriter> doc = PdfDocumentFunction();
    test::Io io;
    TIOParams p = OwnSize(0);
    for (int i = 0; i < 3; ++i) doc->AddPage(b, p, io.ctx);
    ASSERT_FALSE(io.aborting) << io.error;
    // After three pages of 180000 bytes each the folder is still empty, so the data is held in no
    // named file there.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    TIEMemoryStream out;
    doc->Write(out, p, io.ctx);
    ASSERT_FALSE(io.aborting) << io.error;
    // The output exceeds three pages of uncoded 300 × 200 × 3 bytes, so every page's data reached
    // the document.
    EXPECT_GT(out.Data().size(), size_t(3 * 300 * 200 * 3));
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
  // Restores TMPDIR, or removes it if it was not set before.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quodra
