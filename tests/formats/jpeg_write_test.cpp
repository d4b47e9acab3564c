/*
 * Writes JPEGs with WriteJpeg and checks them from outside. Pillow, run through a Python script,
 * decodes them for a PSNR against the source and reports mode, JFIF and Adobe markers, density,
 * progressive coding and sampling. A small segment walker checks marker order and ICC chunking.
 * The InsertExif tests take metadata that the whole reader got from a fixture and insert it into
 * freshly written files or byte buffers. They check with exiftool and the walker where the segment
 * lands, that an old Exif segment is replaced, and that failures leave the file untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;

using test::Io;

std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params) {
  return test::WriteToBytes(WriteJpeg, bitmap, params);
}

// The path is built with TempDir's / operator, so the file lives in the test's temporary directory
// and the returned path is what the checks open.
std::string WriteFile(const TempDir& dir, const std::string& name, TIEBitmap& bitmap,
                      TIOParams& params) {
  const std::string path = dir / name;
  test::WriteFileBytes(path, Write(bitmap, params));
  return path;
}


// What Pillow reports about a JPEG file, in one line.
std::string Describe(const std::string& path) {
  std::string out;
  // The script prints one line. adobe is '-' when Pillow reports no Adobe transform, dpi is (0, 0)
  // when absent, and sampling uses Pillow's numbers. The exit status must be 0.
  EXPECT_EQ(test::RunPython("import sys\n"
                   "from PIL import Image, JpegImagePlugin\n"
                   "im = Image.open(sys.argv[1])\n"
                   "i = im.info\n"
                   "print('mode=%s layers=%d jfif=%d adobe=%s dpi=%s progressive=%d sampling=%d' % ("
                   "im.mode, im.layers, 'jfif' in i, i.get('adobe_transform', '-'), "
                   "tuple(int(v) for v in i.get('dpi', (0, 0))), "
                   "int(i.get('progressive', 0)), JpegImagePlugin.get_sampling(im)))\n",
                   {path}, &out),
            0)
      << out;
  // Only the first line is kept; with no newline, substr(0, npos) returns the whole output.
  return out.substr(0, out.find('\n'));
}

// A smooth picture with a few hard edges, like a small photo.
void MakePhoto(TIEBitmap& b, int w, int h) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const double r = 128 + 90 * std::sin(x / 23.0) * std::cos(y / 31.0);
      const double g = 120 + 100 * std::sin((x + y) / 40.0);
      const double bl = 60 + 150.0 * y / h;
      // Every value stays in byte range, so the casts never wrap: r spans 38 to 218, g 20 to 220
      // and bl 60 to under 210. The patch, for x between w/2 and 3w/4 and y between h/3 and 2h/3,
      // is flat.
      const bool patch = x > w / 2 && x < w * 3 / 4 && y > h / 3 && y < h * 2 / 3;
      // The three bytes of each pixel are stored blue, green, red, so the patch is blue 30, green
      // 200, red 40.
      row[3 * x] = uint8_t(patch ? 30 : bl);
      row[3 * x + 1] = uint8_t(patch ? 200 : g);
      row[3 * x + 2] = uint8_t(patch ? 40 : r);
    }
  }
}

// Peak signal-to-noise ratio over red, green and blue, with the decoded Pixel read as R, G, B. An
// mse of 0 returns 99 instead of dividing by zero. 30 dB means an mse of about 65, an RMS error
// near 8 levels, since 10 log10(65025 / 65.025) = 30.
double Psnr(const TIEBitmap& source, const DecodedImage& decoded) {
  double sum = 0;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = source.GetPixelRGB(x, y);
      const uint8_t* p = decoded.Pixel(x, y);
      const double d[] = {double(c.r) - p[0], double(c.g) - p[1], double(c.b) - p[2]};
      for (double v : d) sum += v * v;
    }
  const double mse = sum / (3.0 * source.Width() * source.Height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Marker segments of a JPEG from the start of image to the first scan (code 0xDA last).
struct Segment {
  uint8_t code;
  std::vector<uint8_t> data;
};
// Walking starts at 2, past the start-of-image marker. Each segment is FF, code, then a big-endian
// length that counts its own two bytes, so the data runs from i + 4 to i + 2 + len. For example, a
// JFIF APP0 of length 16 gives 14 data bytes and moves i on by 18. The walk stops after the scan
// header, at a byte other than 0xFF, or when fewer than four bytes remain.
std::vector<Segment> Segments(const std::vector<uint8_t>& jpeg) {
  std::vector<Segment> out;
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t code = jpeg[i + 1];
    const size_t len = IEGetBE16(&jpeg[i + 2]);
    out.push_back({code, std::vector<uint8_t>(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len)});
    if (code == 0xDA) break;
    i += 2 + len;
  }
  return out;
}
bool StartsWith(const std::vector<uint8_t>& d, const char* text) {
  return d.size() >= std::strlen(text) && std::memcmp(d.data(), text, std::strlen(text)) == 0;
}

TEST(JpegWrite, PhotoAtQuality90DecodesCloseToTheSource) {
  TIEBitmap b;
  MakePhoto(b, 320, 240);
  TIOParams p;
  p.JPEG_Quality = 90;
  TempDir dir;
  const std::string file = WriteFile(dir, "photo.jpg", b, p);
  DecodedImage d;
  ASSERT_TRUE(test::DecodeWithPillow(file, d));
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  EXPECT_GE(Psnr(b, d), 30.0);
}

TEST(JpegWrite, ColourSpacesFollowTheJfifAndAdobeRules) {
  TIEBitmap b;
  MakePhoto(b, 64, 48);
  const struct {
    int cs;
    const char* description;
  } cases[] = {
      {0, "mode=RGB layers=3 jfif=0 adobe=0"},   // RGB without conversion, Adobe marker
      {1, "mode=L layers=1 jfif=1 adobe=-"},     // grey: one component
      {2, "mode=RGB layers=3 jfif=1 adobe=-"},   // YCbCr
      {3, "mode=CMYK layers=4 jfif=1 adobe=0"},  // CMYK with the JFIF header switched on
      {4, "mode=CMYK layers=4 jfif=0 adobe=2"},  // YCCK
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs);
    TIOParams p;
    p.JPEG_ColorSpace = uint8_t(c.cs);
    const std::string file = WriteFile(dir, "cs" + std::to_string(c.cs) + ".jpg", b, p);
    // starts_with is used because the described line goes on with dpi, progressive and sampling
    // after these fields.
    EXPECT_TRUE(Describe(file).starts_with(c.description)) << Describe(file);
    // Grey is skipped here: a one-component file holds no colour to match against the colour
    // source.
    if (c.cs == 1) continue;
    // Our reader turns every colour layout back into the picture.
    TIEBitmap back;
    TIOParams rp;
    Io io;
    TIEFileStream in(file, TIEFileStream::Mode::Read);
    ReadJpeg(in, back, {}, io.ctx, rp);
    ASSERT_FALSE(io.aborting) << io.error;
    // The read picture is packed as RGBA like Pillow's output, so Psnr reaches it through the same
    // Pixel accessor.
    DecodedImage asDecoded{64, 48, "RGB", {}};
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB px = back.GetPixelRGB(x, y);
        asDecoded.rgba.insert(asDecoded.rgba.end(), {px.r, px.g, px.b, 255});
      }
    EXPECT_GE(Psnr(b, asDecoded), 30.0);
  }
}

TEST(JpegWrite, OptionsReachTheFile) {
  TIEBitmap b;
  MakePhoto(b, 64, 48);
  TempDir dir;
  // Each call writes o.jpg afresh with default params plus one change and returns Pillow's
  // description of it.
  const auto described = [&](auto&& set) {
    TIOParams p;
    set(p);
    return Describe(WriteFile(dir, "o.jpg", b, p));
  };
  // Pillow's sampling numbers: 0 = 4:4:4, 1 = 4:2:2, 2 = 4:2:0.
  EXPECT_NE(described([](TIOParams& p) { p.JPEG_ChromaSampling = 0; }).find("sampling=1"), std::string::npos);
  EXPECT_NE(described([](TIOParams& p) { p.JPEG_ChromaSampling = 1; }).find("sampling=2"), std::string::npos);
  EXPECT_NE(described([](TIOParams& p) { p.JPEG_ChromaSampling = 2; }).find("sampling=0"), std::string::npos);
  EXPECT_NE(described([](TIOParams& p) { p.JPEG_Progressive = true; }).find("progressive=1"), std::string::npos);
  EXPECT_NE(described([](TIOParams&) {}).find("progressive=0"), std::string::npos);
  // Density is in dots per inch, 0 standing for 300.
  EXPECT_NE(described([](TIOParams& p) { p.SetDpi(0); }).find("dpi=(300, 300)"), std::string::npos);
  EXPECT_NE(described([](TIOParams& p) {
              p.SetDpiX(72);
              p.SetDpiY(150);
            }).find("dpi=(72, 150)"),
            std::string::npos);

  // The rest changes the coding but not what the file shows.
  TIOParams plain;
  const std::vector<uint8_t> reference = Write(b, plain);
  // The unary + turns each captureless lambda into a plain function pointer, so the braced list
  // deduces a single element type.
  const auto variants = {
      +[](TIOParams& p) { p.JPEG_OptimalHuffman = true; },
      +[](TIOParams& p) { p.JPEG_Smooth = 50; },
      +[](TIOParams& p) { p.JPEG_DCTMethod = 1; },
      +[](TIOParams& p) { p.JPEG_DCTMethod = 2; },
      +[](TIOParams& p) { p.JPEG_Quality = 10; },
  };
  for (auto set : variants) {
    TIOParams p;
    set(p);
    const std::string file = dir / "v.jpg";
    test::WriteFileBytes(file, Write(b, p));
    EXPECT_NE(test::ReadFileBytes(file), reference);
    DecodedImage d;
    ASSERT_TRUE(test::DecodeWithPillow(file, d));
    // Quality 10 is held only to 24 dB; every other variant keeps the 30 dB mark.
    EXPECT_GE(Psnr(b, d), p.JPEG_Quality < 50 ? 24.0 : 30.0);
  }
}

TEST(JpegWrite, AlphaIsCompositedOverWhiteAndKept) {
  TIEBitmap b(32, 16, ie24RGB);
  b.Fill(0x0000FF);  // red
  TIEBitmap* alpha = b.GetAlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) alpha->ScanLine(y)[x] = x < 16 ? 0 : 255;
  TIOParams p;
  // Chroma code 2 is 4:4:4 (Pillow's sampling 0 above), so chroma is not subsampled across the
  // edge at x = 16.
  p.JPEG_ChromaSampling = 2;
  TempDir dir;
  const std::string file = WriteFile(dir, "alpha.jpg", b, p);
  DecodedImage d;
  ASSERT_TRUE(test::DecodeWithPillow(file, d));
  EXPECT_GE(d.Pixel(4, 8)[1], 245);   // transparent: white
  EXPECT_LE(d.Pixel(28, 8)[1], 10);   // opaque: red
  EXPECT_GE(d.Pixel(28, 8)[0], 240);
  // The source still has its alpha and its red pixel, so the compositing is not applied to the
  // caller's bitmap.
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->ScanLine(3)[2], 0);
  EXPECT_EQ(b.GetPixelRGB(2, 3), (TRGB{0, 0, 255}));
}

TEST(JpegWrite, EveryPixelFormatIsWrittenFromACopy) {
  TempDir dir;
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ieCMYK, ieRGB48, ie32RGB}) {
    SCOPED_TRACE(IEPixelFormatName(pf));
    TIEBitmap b;
    test::MakeTestImage(b, 48, 32, pf);
    ASSERT_EQ(b.PixelFormat(), pf);
    TIOParams p;
    // Quality 100 and 4:4:4 must reach 35 dB; the 1-bit picture is held only to 25.
    p.JPEG_Quality = 100;
    p.JPEG_ChromaSampling = 2;
    const std::string file = WriteFile(dir, "pf.jpg", b, p);
    EXPECT_EQ(b.PixelFormat(), pf);
    DecodedImage d;
    ASSERT_TRUE(test::DecodeWithPillow(file, d));
    EXPECT_GE(Psnr(b, d), pf == ie1g ? 25.0 : 35.0);
  }
}

TEST(JpegWrite, MarkersAreSortedWithExifAsTheFirstApp1) {
  TIEBitmap b;
  MakePhoto(b, 16, 16);
  TIOParams p;
  // The bytes are taken up to strlen, so "Exif\0\0MM" gives only the four bytes "Exif", and the
  // prefix test below still finds it.
  const auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
  p.JPEG_Markers = {
      {0xFE, bytes("comment")},     {0xED, bytes("Photoshop 3.0")},
      {0xE2, bytes("FPXR")},        {0xE1, bytes("other app1")},
      {0xE1, bytes("Exif\0\0MM")},  {0xEE, bytes("Adobe")},
      {0xE1, bytes("second other")},
  };
  p.XMP_Data = "<x:xmpmeta/>";
  const std::vector<Segment> s = Segments(Write(b, p));
  std::vector<std::string> got;
  for (const Segment& seg : s) {
    std::string name = std::to_string(seg.code);
    // APP1 segments are labelled exif, xmp (by the XMP namespace prefix) or by their own text;
    // other codes keep just the number.
    if (seg.code == 0xE1) name += StartsWith(seg.data, "Exif") ? " exif" : StartsWith(seg.data, "http://ns.adobe.com/xap/1.0/") ? " xmp" : " " + std::string(seg.data.begin(), seg.data.end());
    // Only codes from 0xE0 up are kept. This drops the tables and the frame and scan headers but
    // keeps the 0xFE comment as 254.
    if (seg.code >= 0xE0) got.push_back(name);
  }
  // Expected order: the writer's APP0 (224), then Exif first among the APP1s, the other APP1s in
  // the order given, XMP last, then rising codes. The 0xEE entry from JPEG_Markers does not
  // appear.
  const std::vector<std::string> want = {"224", "225 exif", "225 other app1", "225 second other",
                                         "225 xmp", "226", "237", "254"};
  EXPECT_EQ(got, want);
}

TEST(JpegWrite, IccProfileIsSplitInto32000ByteSegments) {
  TIEBitmap b;
  MakePhoto(b, 16, 16);
  TIOParams p;
  // 70000 profile bytes split as 32000 + 32000 + 6000. Offset 36 is where an ICC profile carries
  // its "acsp" signature. The ICC APP2 entry already in JPEG_Markers must not survive as an extra
  // chunk.
  p.ICC_Profile.resize(70000);
  for (size_t i = 0; i < p.ICC_Profile.size(); ++i) p.ICC_Profile[i] = uint8_t(i * 13);
  std::memcpy(&p.ICC_Profile[36], "acsp", 4);
  p.JPEG_Markers = {{0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 9}}};
  TempDir dir;
  const std::string file = dir / "icc.jpg";
  test::WriteFileBytes(file, Write(b, p));
  std::vector<size_t> sizes;
  for (const Segment& s : Segments(test::ReadFileBytes(file)))
    if (s.code == 0xE2) {
      ASSERT_TRUE(StartsWith(s.data, "ICC_PROFILE"));
      // Each chunk's data starts with the 12 bytes "ICC_PROFILE\0", then its 1-based sequence
      // number and the chunk count, 3. The payload is the data size minus 14.
      EXPECT_EQ(s.data[12], sizes.size() + 1);
      EXPECT_EQ(s.data[13], 3);
      sizes.push_back(s.data.size() - 14);
    }
  EXPECT_EQ(sizes, (std::vector<size_t>{32000, 32000, 6000}));
  std::string out;
  // Pillow joins the chunks, and the joined profile must equal the written one byte for byte.
  ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\n"
                   "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).info['icc_profile'])\n",
                   {file, dir / "icc.bin"}, &out),
            0)
      << out;
  EXPECT_EQ(test::ReadFileBytes(dir / "icc.bin"), p.ICC_Profile);
}

using test::FullDisk;

TEST(JpegWrite, FailuresCarryTheReason) {
  // Runs WriteJpeg with default params and returns the error text, which must come with the
  // aborting flag set.
  const auto failure = [](TIEBitmap& b, TIEStream& s) {
    TIOParams p;
    Io io;
    WriteJpeg(s, b, p, io.ctx);
    EXPECT_TRUE(io.aborting);
    return io.error;
  };
  TIEMemoryStream m;
  TIEBitmap empty;
  EXPECT_NE(failure(empty, m).find("empty"), std::string::npos);
  // The library's own limit, with its message.
  TIEBitmap wide(70000, 1, ie24RGB);
  // 70000 columns exceed the 65500 limit.
  EXPECT_NE(failure(wide, m).find("65500"), std::string::npos);
  TIEBitmap photo;
  MakePhoto(photo, 512, 512);
  FullDisk full(10000);
  EXPECT_NE(failure(photo, full).find("cannot write"), std::string::npos);
}

TEST(JpegWrite, SaveAndLoadThroughTheRegistry) {
  TempDir dir;
  TIEBitmap b;
  MakePhoto(b, 40, 30);
  TImageIO writer(&b);
  writer.Params().SetDpi(200);
  // Saving by file name through TImageIO sets FileType to ioJPEG, and the 200 dpi comes back in
  // the reader's params.
  writer.SaveToFile(dir / "r.jpg");
  ASSERT_FALSE(writer.Aborting) << writer.LastError();
  EXPECT_EQ(writer.Params().FileType, ioJPEG);
  TIEBitmap back;
  TImageIO reader(&back);
  ASSERT_TRUE(reader.LoadFromFile(dir / "r.jpg")) << reader.LastError();
  EXPECT_EQ(back.Width(), 40);
  EXPECT_EQ(reader.Params().DpiX(), 200);
}

// InsertExifIntoJpeg.

TIOParams ExifSource() {
  TIEBitmap b;
  TIOParams p;
  Io io;
  TIEFileStream in(test::FixturePath("jpeg/exif_thumb.jpg"), TIEFileStream::Mode::Read);
  // The params the whole reader fills for this fixture, EXIF tags included, are the metadata the
  // InsertExif tests insert.
  ReadJpeg(in, b, {}, io.ctx, p);
  EXPECT_FALSE(io.aborting) << io.error;
  return p;
}

std::string ExifTool(const std::string& file) {
  std::string out;
  // -s -s -s prints bare values and -f prints '-' for each missing tag, so the output has one line
  // per tag, in this order.
  test::RunCommand("exiftool -s -s -s -f -Make -Model -DateTimeOriginal -IFD0:XResolution "
                   "-IFD0:ResolutionUnit -ExifByteOrder " + test::ShellQuote(file),
                   &out);
  return out;
}

TEST(InsertExif, GoesAfterTheJfifHeaderAndKeepsCameraTags) {
  if (!test::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool missing";
  const TIOParams source = ExifSource();
  TempDir dir;
  TIEBitmap b;
  MakePhoto(b, 64, 48);
  TIOParams p;  // a writer's params: no source metadata
  const std::string file = WriteFile(dir, "out.jpg", b, p);
  // A fresh write carries none of the six tags.
  EXPECT_EQ(ExifTool(file), "-\n-\n-\n-\n-\n-\n");
  ::chmod(file.c_str(), 0640);

  // The mode set with chmod just above must survive the rewrite; it is checked at the end.
  std::string error;
  ASSERT_TRUE(InsertExifIntoJpeg(file, source, &error)) << error;
  EXPECT_EQ(ExifTool(file), "Quodra Optics\nQX-1\n2021:06:05 14:30:00\n180\ninches\nLittle-endian (Intel, II)\n");
  const std::vector<Segment> s = Segments(test::ReadFileBytes(file));
  ASSERT_GE(s.size(), 3u);
  // The Exif APP1 must sit right after the JFIF APP0.
  EXPECT_EQ(s[0].code, 0xE0);
  EXPECT_EQ(s[1].code, 0xE1);
  EXPECT_TRUE(StartsWith(s[1].data, "Exif"));
  // The tags without fields of their own come along too, and the structure is sound.
  std::string all;
  test::RunCommand("exiftool -s -s -s -LensModel -GPSLatitude -InteropIndex -UserComment "
                   "-ThumbnailLength " + test::ShellQuote(file),
                   &all);
  EXPECT_EQ(all, "Prime 35\n48 deg 30' 0.00\" N\nR98 - DCF basic file (sRGB)\nhello\n1016\n");
  std::string ours, theirs;
  const std::string validate = "exiftool -s -s -s -validate -warning -a ";
  test::RunCommand(validate + test::ShellQuote(file), &ours);
  test::RunCommand(validate + test::ShellQuote(test::FixturePath("jpeg/exif_thumb.jpg")), &theirs);
  EXPECT_EQ(ours, theirs) << "exiftool finds nothing wrong that it did not find in the source";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only out.jpg may remain in the directory, so the insert leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no leftovers";
}

TEST(InsertExif, ReplacesAnOldExifSegmentInPlace) {
  TIOParams source = ExifSource();
  TIEBitmap b;
  MakePhoto(b, 16, 16);
  TIOParams p;
  p.JPEG_ColorSpace = 0;  // RGB: an Adobe marker and no JFIF header
  const std::vector<uint8_t> old = {'E', 'x', 'i', 'f', 0, 0, 'o', 'l', 'd'};
  p.JPEG_Markers = {{0xE1, old}, {0xFE, {'c'}}};
  p.XMP_Data = "<x/>";
  const std::vector<uint8_t> in = Write(b, p);
  std::vector<uint8_t> out;
  std::string error;
  const std::vector<uint8_t> block = BuildExifBlock(source);
  // block is the Exif segment data built from the fixture's params.
  ASSERT_TRUE(InsertExifIntoJpegData(in, block, true, out, &error)) << error;
  std::vector<uint8_t> codes;
  for (const Segment& s : Segments(out)) codes.push_back(s.code);
  codes.resize(5);
  // The new block takes the old Exif segment's place after the Adobe segment, ahead of the XMP
  // APP1 and the comment. The first quantization table (0xDB) follows.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xEE, 0xE1, 0xE1, 0xFE, 0xDB}));
  EXPECT_EQ(Segments(out)[1].data, block);
  EXPECT_TRUE(StartsWith(Segments(out)[2].data, "http://ns.adobe.com/xap/1.0/"));
  // Everything else is copied byte for byte.
  EXPECT_EQ(out.size(), in.size() - old.size() + block.size());
  // Only the Exif data changes: its 9 old bytes give way to the block. The last 200 bytes, scan
  // data and end marker, are identical.
  EXPECT_TRUE(std::equal(in.end() - 200, in.end(), out.end() - 200));

  // Too big a block is not inserted, but the old one still goes.
  std::vector<uint8_t> huge(kMaxExifSegmentData + 1, 0);
  ASSERT_TRUE(InsertExifIntoJpegData(in, huge, true, out, &error)) << error;
  // Dropping the old segment removes its 9 data bytes plus 4 for the marker and length.
  EXPECT_EQ(out.size(), in.size() - old.size() - 4);
  for (const Segment& s : Segments(out)) EXPECT_FALSE(s.code == 0xE1 && StartsWith(s.data, "Exif"));
}

TEST(InsertExif, FailureLeavesTheFileAsItWas) {
  const TIOParams source = ExifSource();
  TempDir dir;
  TIEBitmap b;
  MakePhoto(b, 16, 16);
  const std::vector<uint8_t> good = [&] {
    TIOParams p;
    return Write(b, p);
  }();
  std::vector<uint8_t> adobeOnly, badMarker = good, cutSegment(good.begin(), good.begin() + 30);
  {
    TIOParams p;
    p.JPEG_ColorSpace = 4;  // YCCK: only an Adobe segment
    adobeOnly = Write(b, p);
  }
  badMarker[good.size() - 1] = 0x02;  // "FF 02" instead of the end of image
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* reason;
  } cases[] = {
      {"adobe", adobeOnly, "no APP0 or APP1"},
      {"marker", badMarker, "invalid JPEG structure"},
      {"cut", cutSegment, "truncated"},
  };
  // Each case must fail with its reason and leave the file's bytes exactly as written; the cut
  // case keeps only the first 30 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / (std::string(c.name) + ".jpg");
    test::WriteFileBytes(file, c.bytes);
    std::string error;
    EXPECT_FALSE(InsertExifIntoJpeg(file, source, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(test::ReadFileBytes(file), c.bytes);
  }
  // Only the three case files remain, so a failed insert leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3) << "no leftovers";
  std::string error;
  // A file that does not exist fails with an error naming its path.
  EXPECT_FALSE(InsertExifIntoJpeg(dir / "missing.jpg", source, &error));
  EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;
}

}  // namespace
}  // namespace quodra
