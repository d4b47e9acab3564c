/*
 * Tests the PNM reader on bytes held in memory. Pillow and ImageMagick files are compared pixel by
 * pixel with Pillow's decode of the PNG they came from. Hand-written headers cover comments,
 * maximum values and the native 16-bit format. Damaged files must fail with an error naming the
 * fault. Read passes the bytes to ReadPnm through the shared test helper, optionally reading only
 * the header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pnm/pnm.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::Io;
using test::TempDir;

bool Read(const std::vector<uint8_t>& d, TIEBitmap& b, TIOParams& p, std::string* error = nullptr,
          bool headerOnly = false) {
  // With headerOnly the params are filled while the bitmap is left unallocated, as the huge header
  // case below shows.
  return test::ReadFromBytes(ReadPnm, d, b, p, error, headerOnly);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Files of Pillow (raw forms, 16-bit grey) and ImageMagick (plain forms, 16-bit colour),
// compared with Pillow's decoding of the PNG they were made from.
TEST(PnmRead, FilesOfPillowAndImageMagick) {
  TempDir dir;
  const std::string rgb = dir / "rgb.png", grey = dir / "grey.png", bw = dir / "bw.png";
  ASSERT_EQ(0, test::RunPython(
                   "import sys\nfrom PIL import Image\n"
                   "im = Image.new('RGB', (27, 13))\n"
                   "im.putdata([((x*9)%256, (y*19)%256, (x*y*3)%256) for y in range(13) for x in range(27)])\n"
                   "im.save(sys.argv[1]); g = im.convert('L'); g.save(sys.argv[2]); b = im.convert('1'); b.save(sys.argv[3])\n"
                   "im.save(sys.argv[1] + '.ppm'); g.save(sys.argv[2] + '.pgm'); b.save(sys.argv[3] + '.pbm')\n"
                   "g.convert('I').point(lambda v: v * 257).save(sys.argv[2] + '.16.pgm')\n",
                   {rgb, grey, bw}));
  // ImageMagick's convert writes the plain ASCII forms with -compress none and a 16-bit PPM with
  // -depth 16.
  ASSERT_EQ(0, test::RunCommand("convert " + rgb + " -compress none " + rgb + ".plain.ppm && convert " + grey +
                                " -compress none " + grey + ".plain.pgm && convert " + bw + " -compress none " +
                                bw + ".plain.pbm && convert " + rgb + " -depth 16 " + rgb + ".16.ppm"));
  struct Case {
    std::string path, reference;
    int bits, samples;
  } const cases[] = {
      {rgb + ".ppm", rgb, 8, 3},          {grey + ".pgm", grey, 8, 1},       {bw + ".pbm", bw, 1, 1},
      {grey + ".16.pgm", grey, 16, 1},    {rgb + ".plain.ppm", rgb, 8, 3},   {grey + ".plain.pgm", grey, 8, 1},
      {bw + ".plain.pbm", bw, 1, 1},      {rgb + ".16.ppm", rgb, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::DecodedImage ref;
    ASSERT_TRUE(test::DecodeWithPillow(c.reference, ref));
    TIEBitmap b;
    TIOParams p;
    std::string err;
    ASSERT_TRUE(Read(test::ReadFileBytes(c.path), b, p, &err)) << err;
    EXPECT_EQ(27, p.OriginalWidth);
    EXPECT_EQ(13, p.Height);
    EXPECT_EQ(c.bits, p.BitsPerSample);
    EXPECT_EQ(c.samples, p.SamplesPerPixel);
    // The reader is expected to report 300 dpi for every file.
    EXPECT_EQ(300, p.DpiX());
    if (c.bits == 1) {
      EXPECT_EQ(ie1g, b.PixelFormat());
    }
    // 16-bit files must reduce to the same 8-bit levels as the PNG. The 16-bit PGM was made with v
    // * 257, so its high byte is v.
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 27; ++x) {
        const TRGB e = b.GetPixelRGB(x, y);
        const uint8_t* q = ref.Pixel(x, y);
        ASSERT_EQ(q[0], e.r) << x << "," << y;
        ASSERT_EQ(q[1], e.g);
        ASSERT_EQ(q[2], e.b);
      }
  }
}

TEST(PnmRead, CommentsMaximumValuesAndNativeFormats) {
  TIEBitmap b;
  TIOParams p;
  // Comments run from # to the end of the line, even right after the width. With maximum 4,
  // samples 0, 2 and 4 scale to 0, 127 and 255, since 2 * 255 / 4 = 127.5 gives 127.
  ASSERT_TRUE(Read(Bytes("P2\n# a comment\n3 # width\n1\n4\n0 2 4\n"), b, p));
  EXPECT_EQ(0, b.GetPixelRGB(0, 0).r);
  EXPECT_EQ(127, b.GetPixelRGB(1, 0).r);
  EXPECT_EQ(255, b.GetPixelRGB(2, 0).r);
  // P1 digits need no separators. In PBM, 0 is white and 1 is black.
  ASSERT_TRUE(Read(Bytes("P1 4 1 0101"), b, p));
  EXPECT_EQ(255, b.GetPixelRGB(0, 0).r);
  EXPECT_EQ(0, b.GetPixelRGB(1, 0).r);
  TIOParams native;
  native.IsNativePixelFormat = true;
  std::vector<uint8_t> d = Bytes("P5 2 1 1000\n");
  d.insert(d.end(), {0x03, 0xE8, 0x01, 0xF4});
  // With IsNativePixelFormat the big-endian samples stay 16-bit, rescaled from maximum 1000 to
  // 65535 and stored low byte first: 1000 gives 65535 and 500 gives 32767.
  ASSERT_TRUE(Read(d, b, native));
  ASSERT_EQ(ie16g, b.PixelFormat());
  EXPECT_EQ(0xFFFF, b.ScanLine(0)[0] | b.ScanLine(0)[1] << 8);
  EXPECT_EQ(500 * 65535 / 1000, b.ScanLine(0)[2] | b.ScanLine(0)[3] << 8);
  TIEBitmap none;
  // A header-only read of a 70000 x 50000 picture must allocate nothing yet still report the size.
  ASSERT_TRUE(Read(Bytes("P6 70000 50000 255\n"), none, p, nullptr, true));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(70000, p.Width);
}

TEST(PnmRead, DamagedFilesFailWithAReason) {
  struct Case {
    const char* name;
    std::string data;
    const char* reason;
  } const cases[] = {
      {"no signature", "P7 1 1 255\n", "signature"},
      {"raw rows missing", "P5 4 4 255\n" + std::string(9, 'x'), "rows 3 to 4"},
      {"plain rows missing", "P2 2 2 9\n1 2 3", "truncated"},
      {"sample above maximum", "P2 1 1 9\n10", "above the maximum"},
      {"zero maximum", "P5 1 1 0\n", "maximum value"},
      {"header cut", "P6 12", "truncated"},
      {"empty", "P4 0 5\n", "empty"},
      {"huge", "P6 999999999 999999999 255\n", "limits"}, {"too many digits", "P6 9999999999 1 255\n", "too large"},
  };
  // In "raw rows missing", 4 x 4 one-byte samples need 16 bytes. The 9 given hold two whole rows,
  // so the error names rows 3 to 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParams p;
    std::string err;
    EXPECT_FALSE(Read(Bytes(c.data), b, p, &err));
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  }
}

}  // namespace
}  // namespace quodra
