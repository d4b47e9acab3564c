/*
 * Checks PCX reading against independent decoders and against our own writer. A Python script
 * writes Pillow's four modes plus four hand-made layouts. Each file is loaded through TImageIO
 * with and without the native pixel format and compared pixel by pixel with Pillow, or with
 * ImageMagick for layouts Pillow lacks. Files made by ImageMagick check the stored depth and
 * planes. Files from WritePcx check the header-only parameters and a lossless round trip, and
 * damaged copies of written files check each refusal message, including the global height limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::TempDir;
namespace fs = std::filesystem;

using test::Io;

// With headerOnly, the read fills the parameters but no pixels; OwnFilesAndParams shows this by
// the bitmap staying empty.
bool Read(const std::vector<uint8_t>& f, TIEBitmap& b, TIOParams& p, std::string* error,
          bool headerOnly = false) {
  return test::ReadFromBytes(PcxReadFunction, f, b, p, error, headerOnly);
}

using test::DecodeWithMagick;

void ExpectSame(const TIEBitmap& b, const DecodedImage& d, const std::string& what) {
  test::ExpectSamePixels(b, d, what, b.AlphaChannel());
}

// Pillow's files in each mode it writes, and hand-made files of the layouts other programs
// write: planar 16 colours, packed 2 and 4-bit pixels, runs that run on into the next row,
// a 256-colour palette followed by other bytes, and one without the palette.
const char kMakeFiles[] = R"PY(
import sys, struct
from PIL import Image
out = sys.argv[1]
w, h = 45, 14
im = Image.new('RGB', (w, h))
im.putdata([((x * 5) % 256, (y * 17) % 256, 90 if x < 20 else (x * y) % 256) for y in range(h) for x in range(w)])
im.save(out + '/pil_rgb.pcx')
im.convert('L').save(out + '/pil_l.pcx')
im.quantize(77).save(out + '/pil_p.pcx')
im.convert('1').save(out + '/pil_bw.pcx')

def header(bits, planes, bpl, w, h, pal=b'', version=5, dpi=(0, 0)):
    hd = bytearray(128)
    hd[0], hd[1], hd[2], hd[3] = 10, version, 1, bits
    struct.pack_into('<HHHHHH', hd, 4, 0, 0, w - 1, h - 1, dpi[0], dpi[1])
    hd[16:16 + len(pal)] = pal
    hd[65] = planes
    struct.pack_into('<HH', hd, 66, bpl, 1)
    return bytes(hd)
def rle(data):
    outb = bytearray()
    for v in data:
        outb += bytes([0xC1, v]) if v >= 0xC0 else bytes([v])
    return bytes(outb)
ega = bytes(sum([[(i * 16) % 256, (255 - i * 13) % 256, (i * 70) % 256] for i in range(16)], []))
W, H = 13, 5
idx = [[(x * 3 + y) % 16 for x in range(W)] for y in range(H)]
# Four bit planes of 1 bit: 16 colours.
bpl = 2
rows = b''
for y in range(H):
    for p in range(4):
        bits = [(idx[y][x] >> p) & 1 for x in range(W)] + [0] * (bpl * 8 - W)
        rows += bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, bpl * 8, 8))
open(out + '/hand_planar16.pcx', 'wb').write(header(1, 4, bpl, W, H, ega) + rle(rows))
# Packed 4-bit pixels, and 2-bit pixels with a 4-colour palette.
rows = b''.join(bytes((idx[y][x] << 4) | (idx[y][x + 1] if x + 1 < W else 0) for x in range(0, W, 2)) + b'\0' for y in range(H))
open(out + '/hand_packed4.pcx', 'wb').write(header(4, 1, 8, W, H, ega) + rle(rows))
rows = b''
for y in range(H):
    v = [idx[y][x] % 4 for x in range(W)] + [0] * 3
    rows += bytes((v[i] << 6) | (v[i + 1] << 4) | (v[i + 2] << 2) | v[i + 3] for i in range(0, 16, 4))
open(out + '/hand_packed2.pcx', 'wb').write(header(2, 1, 4, W, H, ega[:12]) + rle(rows))
# 8-bit indices in runs across rows, the palette behind the rows and then other bytes.
pal = bytes(sum([[i, (i * 3) % 256, 255 - i] for i in range(256)], []))
runs = bytes([0xC0 + 20, 5, 0xC0 + 30, 200, 7, 0xC0 + 14, 9])  # 5 rows of 13
open(out + '/hand_runs8.pcx', 'wb').write(header(8, 1, 13, W, H) + runs + b'\x0c' + pal + b'trailing bytes')
)PY";

TEST(PcxRead, PillowAndHandMadeFilesMatchPillow) {
  if (!test::HavePillow() || !test::HaveCommand("convert")) GTEST_SKIP() << "no Pillow or ImageMagick";
  TempDir dir;
  std::string out;
  // The script takes the output directory as its only argument and writes all eight files there;
  // its printed output is shown if it fails.
  ASSERT_EQ(test::RunPython(kMakeFiles, {dir.Path().string()}, &out), 0) << out;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    const std::string path = e.path().string(), name = e.path().filename().string();
    DecodedImage d;
    // Pillow has no packed 2 and 4-bit pixels and no runs that go on into the next row.
    const bool packed = name.find("packed") != std::string::npos || name.find("runs") != std::string::npos;
    std::string error;
    if (packed ? !DecodeWithMagick(path, d) : !test::DecodeWithPillow(path, d, &error))
      FAIL() << name << ": " << error;
    // Both settings of NativePixelFormat must reproduce the reference pixels.
    for (bool native : {false, true}) {
      TIEBitmap b;
      TImageIO io(&b);
      io.NativePixelFormat = native;
      ASSERT_TRUE(io.LoadFromFile(path)) << name << ": " << io.LastError();
      EXPECT_EQ(io.Params().FileType, ioPCX);
      ExpectSame(b, d, name + (native ? " (native)" : ""));
    }
    ++files;
  }
  // Four Pillow files plus four hand-made ones; a file the script failed to write shows up here.
  EXPECT_EQ(files, 8);
}

// ImageMagick's PCX files: colour (three planes), a palette, with alpha (four planes) and
// uncompressed, against ImageMagick's own decode (Pillow reads neither four planes nor raw
// rows).
TEST(PcxRead, ImageMagickFilesMatch) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  // A 33x21 gradient with a flat green rectangle gives both smoothly changing rows and long runs.
  const std::string src = "-size 33x21 gradient:gold-purple -fill '#20c040' -draw 'rectangle 2,2 25,5'";
  struct Case {
    const char* name;
    std::string options;
    int bits, planes;
  };
  const Case cases[] = {
      {"truecolor.pcx", "-type TrueColor", 8, 3},
      {"palette.pcx", "-colors 50 -type Palette", 8, 1},
      {"alpha.pcx", "-alpha set -channel A -fx 'i/w' +channel", 8, 4},
      {"raw.pcx", "-type TrueColor -compress None", 8, 3},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    ASSERT_EQ(test::RunCommand("convert " + src + " " + c.options + " " + test::ShellQuote(path)), 0) << c.name;
    DecodedImage d;
    ASSERT_TRUE(DecodeWithMagick(path, d)) << c.name;
    TIEBitmap b;
    TImageIO io(&b);
    ASSERT_TRUE(io.LoadFromFile(path)) << c.name << ": " << io.LastError();
    // The alpha case must come back as four 8-bit samples and the palette case as one.
    EXPECT_EQ(io.Params().BitsPerSample, c.bits) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.planes) << c.name;
    ExpectSame(b, d, c.name);
  }
}

TEST(PcxRead, OwnFilesAndParams) {
  // Two colours keep their colours; black and white arrives as a 1-bit picture.
  TIEBitmap two(9, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      reinterpret_cast<TRGB*>(two.ScanLine(y))[x] = (x + y) % 2 ? TRGB{0, 255, 255} : TRGB{0, 0, 255};
  TIEBitmap bw;
  test::MakeTestImage(bw, 19, 7, ie1g);
  for (TIEBitmap* src : {&two, &bw}) {
    TIEMemoryStream stream;
    TIOParams wp;
    // Both sources are written at 1 bit per pixel, at 96 by 0 dpi.
    wp.BitsPerSample = 1;
    wp.SamplesPerPixel = 1;
    wp.SetDpiX(96);
    wp.SetDpiY(0);
    Io io;
    WritePcx(stream, *src, wp, io.ctx);
    TIEBitmap b;
    TIOParams p;
    std::string error;
    // The header-only read must give the size and depth and leave the bitmap empty; the full read
    // that follows reuses the same params object.
    ASSERT_TRUE(Read(stream.Data(), b, p, &error, true)) << error;
    EXPECT_EQ(p.Width, src->Width());
    EXPECT_EQ(p.OriginalHeight, src->Height());
    EXPECT_EQ(p.BitsPerSample, 1);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.DpiX(), 96);
    EXPECT_EQ(p.DpiY(), 300);  // 0 in the file
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_TRUE(b.IsEmpty());
    ASSERT_TRUE(Read(stream.Data(), b, p, &error)) << error;
    // A black and white source reads back as ie1g; the two-colour one reads back as ie24RGB.
    EXPECT_EQ(b.PixelFormat(), src == &bw ? ie1g : ie24RGB);
    for (int y = 0; y < src->Height(); ++y)
      for (int x = 0; x < src->Width(); ++x) ASSERT_EQ(b.GetPixelRGB(x, y), src->GetPixelRGB(x, y));
  }
}

TEST(PcxRead, BrokenFilesFailWithAReason) {
  TIEBitmap src;
  test::MakeTestImage(src, 30, 10);
  // Writes the 30x10 test picture at the given depth and encoding and returns the file bytes;
  // every damaged copy below starts from these.
  const auto written = [&](int bits, int samples, bool compressed) {
    TIEMemoryStream stream;
    TIOParams p;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    p.PCX_Compression = compressed;
    Io io;
    WritePcx(stream, src, p, io.ctx);
    return stream.Data();
  };
  const std::vector<uint8_t> rle = written(8, 3, true);
  const std::vector<uint8_t> raw = written(8, 3, false);
  // Byte offsets follow the header layout: 0 is the maker, 2 the encoding, 4 the low byte of the
  // left edge, 65 the planes and 66 the bytes per line. Raw rows are 3 planes of 30 bytes, so a
  // cut 7 bytes into the fifth row leaves rows 5 to 10 missing. The last case keeps two data bytes
  // and turns the second into a count of 5 with no value after it.
  test::ExpectEachFails(PcxReadFunction, {
      {"header cut", test::Cut(rle, 100), "shorter than the 128-byte PCX header"},
      {"wrong maker", test::With(rle, 0, 0x0B), "the first byte is not 0x0A"},
      {"empty window", test::With(rle, 4, 50), "the window 50,0 to 29,9 is empty"},
      {"two planes of 8 bits", test::With(rle, 65, 2), "8 bits per pixel in 2 planes"},
      {"encoding 2", test::With(rle, 2, 2), "unsupported PCX encoding 2"},
      {"bytes per line too small", test::With(rle, 66, 20), "20 bytes per line cannot hold 30 pixels"},
      {"run-length rows cut", test::Cut(rle, rle.size() / 2), "truncated PCX data: rows "},
      {"raw rows cut", test::Cut(raw, 128 + 3 * 30 * 4 + 7), "truncated PCX data: rows 5 to 10 of 10 are missing"},
      {"count byte at the end", test::With(test::Cut(rle, 130), 129, 0xC5), "truncated PCX data: rows 1 to 10"},
  });

  TIEGlobalSettings& gs = IEGlobalSettings();
  const TIEGlobalSettings saved = gs;
  // The file is 10 rows tall, one over this limit. The settings are global, so they are copied
  // before and restored after.
  gs.MaxImageHeight = 9;
  TIEBitmap b;
  TIOParams p;
  std::string error;
  EXPECT_FALSE(Read(rle, b, p, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  gs = saved;
}

}  // namespace
}  // namespace quodra
