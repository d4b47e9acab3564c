// PostScript output checked with Ghostscript: every file renders, with the page count and
// the pixels of the sources, for every compression of colour and 1-bit pictures; the text
// layout (CR LF lines, header, page lines, ASCII85 line rule) checked on the file itself.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/codec/ascii85.h"
#include "formats/ps/ps.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::TempDir;

// Skips the test when Ghostscript or Pillow cannot run, since rendering and decoding the pages
// need both.
#define REQUIRE_GS() \
  if (!test::HaveCommand("gs") || !test::HavePillow()) GTEST_SKIP() << "Ghostscript or Pillow missing"

std::string FileText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void Bilevel(TIEBitmap& b, int w, int h, uint32_t seed) {
  b.Allocate(w, h, ie1g);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    // Rows are (w + 7) / 8 bytes. Rows with y divisible by 6 are all 0x00, other rows divisible by
    // 4 are all 0xFF, and the rest are random, so each coder meets long runs and noise. Row 12 is
    // a 0x00 row because the 6 test comes first.
    for (int x = 0; x < (w + 7) / 8; ++x) row[x] = y % 6 == 0 ? 0x00 : (y % 4 == 0 ? 0xFF : uint8_t(rng()));
  }
}

using test::Smooth;

// Params whose paper is the picture's size: Ghostscript at 72 dpi then shows it pixel for
// pixel.
TIOParams Paper(int w, int h, int compression) {
  TIOParams p;
  p.PS_PaperWidth = w;
  p.PS_PaperHeight = h;
  p.PS_Compression = uint8_t(compression);
  return p;
}

void SavePs(TIEBitmap& b, TIOParams& params, const std::string& path) {
  TImageIO io(&b);
  // Params go into the TImageIO and are copied back out, so the caller sees what the writer
  // changed, such as a compression it could not use.
  io.Params().Assign(params);
  io.SaveToFile(path, ioPS);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  params.Assign(io.Params());
}

// Renders every page on a medium of w x h points; returns the pages in order.
std::vector<test::DecodedImage> Render(const std::string& path, int w, int h, const TempDir& dir) {
  const std::string out = dir / "gs";
  // Emptying the output directory first keeps pages of an earlier render from being counted.
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);
  std::string log;
  EXPECT_EQ(test::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dDEVICEWIDTHPOINTS=" +
                                 std::to_string(w) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(h) +
                                 " -dFIXEDMEDIA -sOutputFile=" + test::ShellQuote(out + "/p%03d.png") + " " +
                                 test::ShellQuote(path) + " 2>&1",
                             &log),
            0)
      << log;
  // A zero exit alone is not enough: any "Error" in the log also fails the render.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  std::vector<test::DecodedImage> pages;
  // Pages are read from p001.png upward until the first missing number.
  for (int i = 1;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/p%03d.png", i);
    if (!std::filesystem::exists(out + name)) break;
    test::DecodedImage img;
    EXPECT_TRUE(test::DecodeWithPillow(out + name, img));
    pages.push_back(std::move(img));
  }
  return pages;
}

// Largest channel difference and PSNR of a page against its source.
std::pair<int, double> Compare(const test::DecodedImage& img, const TIEBitmap& src) {
  EXPECT_EQ(img.width, src.Width());
  EXPECT_EQ(img.height, src.Height());
  // On a size mismatch it returns the worst values, 255 and a PSNR of 0, without reading the
  // pixels.
  if (img.width != src.Width() || img.height != src.Height()) return {255, 0.0};
  int maxDiff = 0;
  double sum = 0;
  for (int y = 0; y < src.Height(); ++y) {
    for (int x = 0; x < src.Width(); ++x) {
      const TRGB c = src.GetPixelRGB(x, y);
      const int expect[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(img.Pixel(x, y)[k]) - expect[k]);
        maxDiff = std::max(maxDiff, d);
        sum += double(d) * d;
      }
    }
  }
  const double mse = sum / (3.0 * src.Width() * src.Height());
  // PSNR is 10 log10(255² / MSE) over all three channels. An MSE of 1 gives about 48.1 dB, and
  // identical images report 99.
  return {maxDiff, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse)};
}

// ---- ASCII85 -------------------------------------------------------------------------------

std::string Encode(const std::vector<uint8_t>& data) {
  Ascii85Encoder enc;
  enc.Add(data.data(), data.size());
  // FinishBlock flushes the last partial group and appends the ~> marker and a CR LF, as the
  // expected strings show.
  enc.FinishBlock();
  return enc.Output();
}

TEST(Ascii85, ZeroGroupsShortEndsAndBlocks) {
  EXPECT_EQ(Encode(std::vector<uint8_t>(8, 0)), "zz~>\r\n");
  // Four zero bytes become z. Three zero bytes are a short group and take four characters (n + 1
  // for n bytes), never z.
  EXPECT_EQ(Encode({0, 0, 0}), "!!!!~>\r\n");
  EXPECT_EQ(Encode({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
  Ascii85Encoder enc;
  const uint8_t one[] = {0, 0, 0, 0, 1};
  enc.Add(one, 5);
  enc.FinishBlock();
  enc.Add(one, 4);
  enc.FinishBlock();
  // Each FinishBlock ends its own block and the next starts a fresh group. Five bytes give z then
  // the short group !<, and four bytes give z.
  EXPECT_EQ(enc.Output(), "z!<~>\r\nz~>\r\n");
  EXPECT_EQ(enc.CharCount(), 4) << "line breaks and markers are not counted";
}

TEST(Ascii85, MatchesPythonAndBreaksLongLines) {
  if (!test::HavePillow()) GTEST_SKIP();
  TempDir dir;
  std::mt19937 rng(11);
  std::vector<uint8_t> data(4099);
  // Each 300 bytes begin with 40 zeros, so z groups fall at changing offsets among the random
  // bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 300 < 40 ? 0 : uint8_t(rng());
  test::WriteFileBytes(dir / "in.bin", data);
  std::string expected;
  ASSERT_EQ(test::RunPython("import base64,sys\n"
                            "sys.stdout.write(base64.a85encode(open(sys.argv[1],'rb').read()).decode())\n",
                            {dir / "in.bin"}, &expected),
            0);
  // Fed in uneven pieces, as rows and coder output arrive.
  Ascii85Encoder enc;
  for (size_t i = 0; i < data.size();) {
    // Pieces of 1 to 37 bytes cross group boundaries. Partial groups must carry over between Add
    // calls.
    const size_t n = std::min<size_t>(1 + rng() % 37, data.size() - i);
    enc.Add(data.data() + i, n);
    i += n;
  }
  enc.FinishBlock();
  const std::string text = enc.Output();
  std::string joined;
  size_t start = 0;
  int longLines = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    // Lines stay within 79 characters. More than 50 lines of 75 or more show that lines are filled
    // rather than broken early.
    EXPECT_LE(line.size(), 79u);
    if (line.size() >= 75) ++longLines;
    joined += line;
    start = end + 2;
  }
  EXPECT_GT(longLines, 50);
  ASSERT_GE(joined.size(), 2u);
  EXPECT_EQ(joined.substr(joined.size() - 2), "~>");
  // Without line breaks and the ~> marker, the text must equal Python's base64.a85encode, which
  // also folds zero groups to z.
  EXPECT_EQ(joined.substr(0, joined.size() - 2), expected);
  EXPECT_EQ(enc.CharCount(), int64_t(expected.size()));
}

// ---- pages per compression ---------------------------------------------------------------

TEST(PsWriter, EveryCompressionRendersTheSourcePixels) {
  REQUIRE_GS();
  TempDir dir;
  TIEBitmap colour, smooth, bilevel;
  test::MakeTestImage(colour, 45, 31);
  Smooth(smooth, 45, 31);
  Bilevel(bilevel, 45, 31, 4);
  struct Case {
    bool bw;
    int compression;
    const char* source;  // the data source line
    int storedCompression;
  } cases[] = {
      {false, 0, "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}", 0},
      {false, 1, "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}", 1},
      {false, 2, "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}", 2},
      {false, 3, "currentfile /ASCII85Decode filter << >> /DCTDecode filter\r\nfalse 3\r\n", 3},
      {true, 0, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData:", 0},
      {true, 1, "<< /K -1 /BlackIs1 true /Columns 45 /Rows 31 /EndOfLine false /Uncompressed true "
                "/EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter\r\n", 1},
      {true, 2, "<< /K 1 /BlackIs1 true /Columns 45 /Rows 31 ", 2},
      {true, 3, "<< /K 1 /BlackIs1 true /Columns 45 /Rows 31 ", 2},  // no JPEG for 1-bit pictures
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bw ? "1-bit" : "colour") + " compression " + std::to_string(c.compression));
    // Colour with compression 3 is JPEG (DCTDecode), so it uses a smooth picture and is judged by
    // PSNR. Every other case must match exactly.
    const bool lossy = !c.bw && c.compression == 3;
    TIEBitmap& src = c.bw ? bilevel : (lossy ? smooth : colour);
    TIOParams p = Paper(45, 31, c.compression);
    p.BitsPerSample = 4;  // a 16-colour request still writes 8-bit colour
    p.SamplesPerPixel = 1;
    const std::string path = dir / ("p" + std::to_string(c.bw) + std::to_string(c.compression) + ".ps");
    SavePs(src, p, path);
    // A 1-bit picture asked for compression 3 is stored as 2. The 4-bit, one-sample request
    // becomes 8-bit three-sample colour, or 1-bit grey for the bilevel source.
    EXPECT_EQ(p.PS_Compression, c.storedCompression);
    EXPECT_EQ(p.BitsPerSample, c.bw ? 1 : 8);
    EXPECT_EQ(p.SamplesPerPixel, c.bw ? 1 : 3);
    const std::string text = FileText(path);
    EXPECT_NE(text.find(c.source), std::string::npos);
    // Width, height and bits per component, then the image matrix, each on a CR LF line of its
    // own.
    EXPECT_NE(text.find(std::string("\r\n45 31 ") + (c.bw ? "1" : "8") + "\r\n[ 45 0 0 31 0 0 ]\r\n"), std::string::npos);
    EXPECT_NE(text.find(c.bw ? "\r\nimage\r\n" : "\r\ncolorimage\r\n"), std::string::npos);

    const auto pages = Render(path, 45, 31, dir);
    ASSERT_EQ(pages.size(), 1u);
    const auto [maxDiff, psnr] = Compare(pages[0], src);
    if (lossy) {
      EXPECT_GE(psnr, 30.0);
    } else {
      EXPECT_EQ(maxDiff, 0);
    }
  }
}

TEST(PsWriter, LayoutOfAOnePageFile) {
  TempDir dir;
  TIEBitmap b;
  test::MakeTestImage(b, 1000, 500);
  TIOParams p;  // A4, JPEG
  p.PS_Compression = 3;
  p.PS_Title = "Holiday";
  const std::string path = dir / "a4.ps";
  SavePs(b, p, path);
  const std::string text = FileText(path);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // Every LF must follow a CR.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a line without CR at " << i;
    }
  }
  const std::string head = "%!PS-Adobe-3.0\r\n%%Creator: Quodra\r\n%%Title: Holiday\r\n%%CreationDate: ";
  EXPECT_EQ(text.compare(0, head.size(), head), 0);
  // A4 is 595 x 842 points. The 1000 x 500 picture scaled to width 595 is 297.5 high, written as
  // 298. The negative scale after translating to 842 puts the first row at the top. The bounding
  // box is the paper size less one, as 40 x 30 gives 0 0 39 29 below.
  EXPECT_NE(text.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 1     \r\n"
                      "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n"
                      "595 -298 scale\r\n1000 500 8\r\n[ 1000 0 0 500 0 0 ]\r\n"),
            std::string::npos);
  // The count of characters before the data matches the data.
  const size_t begin = text.find("%%BeginData:      ");
  ASSERT_NE(begin, std::string::npos);
  // The %%BeginData: marker and its padding take 18 characters, so the count starts right after
  // them.
  const long declared = std::strtol(text.c_str() + begin + 18, nullptr, 10);
  const size_t data = text.find("colorimage\r\n", begin) + 12;
  const std::string tail = "~>\r\n%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
  const size_t end = text.find(tail, data);
  ASSERT_NE(end, std::string::npos);
  long chars = 0;
  // Only data characters count, not CR or LF. The ~> marker belongs to the tail, matching what
  // CharCount counts.
  for (size_t i = data; i < end; ++i) chars += text[i] != '\r' && text[i] != '\n';
  EXPECT_EQ(declared, chars);
  // Nothing may follow the trailer.
  EXPECT_EQ(end + tail.size(), text.size());
}

TEST(PsWriter, DocumentCountsItsPagesInPlace) {
  REQUIRE_GS();
  TempDir dir;
  TIEBitmap a, b, c;
  test::MakeTestImage(a, 40, 30, ie24RGB, 1);
  Bilevel(b, 40, 30, 9);
  test::MakeTestImage(c, 40, 30, ie24RGB, 2);
  std::unique_ptr<TIEDocumentWriter> doc = PsDocumentFunction();
  test::Io io;
  TIOParams p = Paper(40, 30, 0);
  // Pages use compressions 0, 1 and 2; the middle page is 1-bit. Each page must render exactly.
  doc->AddPage(a, p, io.ctx);
  p.PS_Compression = 1;
  doc->AddPage(b, p, io.ctx);
  p.PS_Compression = 2;
  doc->AddPage(c, p, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  EXPECT_EQ(doc->PageCount(), 3);
  const std::string path = dir / "three.ps";
  {
    TIEFileStream out(path, TIEFileStream::Mode::Create);
    doc->Write(out, p, io.ctx);
    ASSERT_FALSE(io.aborting) << io.error;
    ASSERT_TRUE(out.Close());
  }
  const std::string text = FileText(path);
  // The count field keeps its 6 characters, so nothing after it moved.
  const size_t pages = text.find("%%Pages: 3     \r\n%%BoundingBox: 0 0 39 29\r\n");
  ASSERT_NE(pages, std::string::npos);
  TIEBitmap single;
  test::MakeTestImage(single, 40, 30, ie24RGB, 1);
  TIOParams sp = Paper(40, 30, 0);
  SavePs(single, sp, dir / "one.ps");
  // The single-page file puts its count line at the same offset, so the header before it is the
  // same length whatever count is patched in.
  EXPECT_EQ(FileText(dir / "one.ps").find("%%Pages: 1     \r\n"), pages);
  EXPECT_NE(text.find("%%Page: 2 2\r\n"), std::string::npos);
  EXPECT_NE(text.find("%%Page: 3 3\r\n"), std::string::npos);

  const auto rendered = Render(path, 40, 30, dir);
  ASSERT_EQ(rendered.size(), 3u);
  EXPECT_EQ(Compare(rendered[0], a).first, 0);
  EXPECT_EQ(Compare(rendered[1], b).first, 0);
  EXPECT_EQ(Compare(rendered[2], c).first, 0);
}

// Accepts at most room bytes in total, then reports short writes. Reads, seeks, positions and
// sizes give 0 or fail.
class FullStream final : public TIEStream {
 public:
  explicit FullStream(size_t room) : m_room(room) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t n) override {
    const size_t k = std::min(n, m_room);
    m_room -= k;
    return k;
  }
  bool Seek(int64_t) override { return false; }
  int64_t Position() const override { return 0; }
  int64_t Size() const override { return 0; }

 private:
  size_t m_room;
};

TEST(PsWriter, FailedWritesAndEmptyPicturesAreReported) {
  TIEBitmap b;
  test::MakeTestImage(b, 64, 64);
  // Room of 0, 300 and 3000 bytes cuts the output at different points. Each write must abort with
  // "cannot write".
  for (size_t room : {size_t(0), size_t(300), size_t(3000)}) {
    TIOParams p;
    FullStream full(room);
    test::Io io;
    PsWriteFunction(full, b, p, io.ctx);
    EXPECT_TRUE(io.aborting) << room;
    EXPECT_NE(io.error.find("cannot write"), std::string::npos) << io.error;
  }
  TIEBitmap empty;
  TIOParams p;
  test::Io io;
  std::unique_ptr<TIEDocumentWriter> doc = PsDocumentFunction();
  // An empty picture must abort AddPage and leave the page count at 0.
  doc->AddPage(empty, p, io.ctx);
  EXPECT_TRUE(io.aborting);
  EXPECT_EQ(doc->PageCount(), 0);
}

}  // namespace
}  // namespace quodra
