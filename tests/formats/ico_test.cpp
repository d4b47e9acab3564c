/*
 * Checks the icon and cursor reader against files written by Pillow and ImageMagick, and against
 * damaged copies of a Pillow file. Every file is read from memory through Read. Each one is read
 * once as an icon and once after AsCursor has patched it into a cursor. The largest image's alpha
 * and colours must then match Pillow's own decoding. Each damaged copy must abort with an error
 * that names the cause.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/ico/ico.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::Io;
using test::TempDir;

// Wraps the bytes in a memory stream and passes the cursor and header-only flags straight to
// ReadIco. Success means the context was not set aborting, and the error text is copied out either
// way.
bool Read(const std::vector<uint8_t>& d, bool cursor, TIEBitmap& b, TIOParams& p, std::string* error,
          bool headerOnly = false) {
  TIEMemoryStream s(d.data(), d.size());
  Io io;
  ReadIco(s, b, p, cursor, io.ctx, headerOnly);
  *error = io.error;
  return !io.aborting;
}

// An icon made a cursor: directory type 2, hot spot in the planes and bit-count fields.
std::vector<uint8_t> AsCursor(std::vector<uint8_t> d) {
  d[2] = 2;
  // Only the low byte of the image count and of each field is touched. Entries are 16 bytes long
  // from offset 6, so the first entry's planes field is byte 10 and its bit count byte 12.
  for (int i = 0; i < d[4]; ++i) {
    d[6 + i * 16 + 4] = 3;
    d[6 + i * 16 + 6] = 5;
  }
  return d;
}

TEST(IcoRead, LargestImageOfPillowAndImageMagickFilesWithTransparency) {
  TempDir dir;
  const std::string src = dir / "src.png", pal = dir / "pal.png";
  ASSERT_EQ(0, test::RunPython(
                   "import sys\nfrom PIL import Image\n"
                   "im = Image.new('RGBA', (48, 48))\n"
                   "im.putdata([((x*5)%256, (y*5)%256, 90, 0 if (x-24)**2+(y-24)**2 > 400 else (255 if x < 30 else 128)) for y in range(48) for x in range(48)])\n"
                   "im.save(sys.argv[1])\n"
                   "im.save(sys.argv[1] + '.png.ico', sizes=[(16, 16), (48, 48), (32, 32)])\n"
                   "im.save(sys.argv[1] + '.bmp.ico', sizes=[(16, 16), (48, 48)], bitmap_format='bmp')\n"
                   "p = im.copy(); p.putdata([(r, g, b, 0 if a == 0 else 255) for r, g, b, a in im.getdata()])\n"
                   "p.save(sys.argv[2])\n",
                   {src, pal}));
  // ImageMagick writes paletted pictures below 256 pixels as bitmaps with an AND mask.
  ASSERT_EQ(0, test::RunCommand("convert " + pal + " -colors 16 -define icon:auto-resize=48,16 " + pal + ".ico"));
  struct Case {
    std::string path;
    bool cursor;
  } const cases[] = {{src + ".png.ico", false}, {src + ".bmp.ico", false}, {pal + ".ico", false}};
  // Every file is tried both as an icon and as a cursor, and the 48-pixel image must win over the
  // smaller sizes in each directory.
  for (const auto& c : cases)
    for (bool cursor : {false, true}) {
      SCOPED_TRACE(c.path + (cursor ? " as cursor" : ""));
      test::DecodedImage ref;
      std::string err;
      ASSERT_TRUE(test::DecodeWithPillow(c.path, ref, &err)) << err;
      ASSERT_EQ(48, ref.width);
      std::vector<uint8_t> d = test::ReadFileBytes(c.path);
      if (cursor) d = AsCursor(d);
      TIEBitmap b;
      TIOParams p;
      ASSERT_TRUE(Read(d, cursor, b, p, &err)) << err;
      EXPECT_EQ(48, p.OriginalWidth);
      EXPECT_EQ(48, p.Height);
      EXPECT_GT(p.DpiX(), 0);  // 96 from the bitmap header of Pillow's files, else 300
      ASSERT_TRUE(b.HasAlphaChannel());
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
          const uint8_t* q = ref.Pixel(x, y);
          const uint8_t a = b.AlphaChannel()->ScanLine(y)[x];
          ASSERT_EQ(q[3], a) << x << "," << y;
          // Fully transparent pixels carry no defined colour, so only alpha is compared there.
          if (a == 0) continue;
          const TRGB e = b.GetPixelRGB(x, y);
          ASSERT_EQ(q[0], e.r) << x << "," << y;
          ASSERT_EQ(q[1], e.g);
          ASSERT_EQ(q[2], e.b);
        }
    }
}

TEST(IcoRead, DamagedFilesFailWithAReason) {
  TempDir dir;
  const std::string src = dir / "a.ico";
  ASSERT_EQ(0, test::RunPython("import sys\nfrom PIL import Image\n"
                               "Image.new('RGB', (32, 32), (9, 8, 7)).save(sys.argv[1], sizes=[(32, 32)], bitmap_format='bmp')\n",
                               {src}));
  const std::vector<uint8_t> good = test::ReadFileBytes(src);
  {
    TIEBitmap b;
    TIOParams p;
    std::string err;
    // A header-only read must report the size yet leave the bitmap empty.
    ASSERT_TRUE(Read(good, false, b, p, &err, true)) << err;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(32, p.Width);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool cursor;
    const char* reason;
  };
  std::vector<uint8_t> outside = good;
  outside[6 + 12] = 0xF0;  // offset beyond the file
  std::vector<uint8_t> noMask(good.begin(), good.end() - 64);
  // The entry's little-endian size field at bytes 14 and 15 drops by 64 to match the shortened
  // file, borrowing from the high byte when the low byte is under 64. For example, 0x28 becomes
  // 0xE8 and the high byte falls by one.
  noMask[6 + 8] = uint8_t(noMask[6 + 8] - 64);
  noMask[6 + 9] = uint8_t(noMask[6 + 9] - (good[6 + 8] < 64 ? 1 : 0));
  // "icon read as cursor" keeps directory type 1 while the cursor flag is set. "directory cut"
  // keeps the 6-byte header and only half of the first entry. "image cut" drops 1000 bytes but
  // leaves the directory unchanged.
  const Case cases[] = {
      {"icon read as cursor", good, true, "cursor directory"},
      {"directory cut", std::vector<uint8_t>(good.begin(), good.begin() + 12), false, "directory"},
      {"image outside", outside, false, "no image lies inside"},
      {"image cut", std::vector<uint8_t>(good.begin(), good.end() - 1000), false, "no image lies inside"},
      {"mask missing", noMask, false, "mask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParams p;
    std::string err;
    EXPECT_FALSE(Read(c.data, c.cursor, b, p, &err));
    // The message must contain the case's keyword; being non-empty is not enough.
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  }
}

}  // namespace
}  // namespace quodra
