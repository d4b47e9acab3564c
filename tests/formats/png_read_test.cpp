/*
 * Checks the PNG reader three ways: against Pillow's decodes of files made by a Python script,
 * against hand-built and damaged byte streams, and against the writer's own output. The suite's
 * setup runs the generator once into a temporary directory. Each fixture test reads a .png from
 * there and compares it pixel by pixel with the matching .rgba dump. Read and Written run ReadPng
 * and WritePng over memory streams and a ProgressContext, so success shows as an aborting flag
 * that stayed false and failure as text in the error string. Global limits that a test lowers are
 * put back by LimitsGuard.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/png/png.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::TempDir;

// ok mirrors the aborting flag after the read, and error holds whatever reason the reader wrote
// through the context.
struct ReadResult {
  bool ok = false;
  std::string error;
};

// Reads bytes into b and p through a memory stream. The reader signals failure only through the
// aborting flag, so ok is its negation. When onProgress is given, it receives that same flag by
// reference, so a callback can cancel the read partway, as ProgressAndCancel does at 40 percent.
ReadResult Read(const std::vector<uint8_t>& bytes, TIEBitmap& b, TIOParams& p, bool headerOnly = false,
                std::function<void(bool& aborting, int percent)> onProgress = nullptr) {
  TIEMemoryStream s(bytes.data(), bytes.size());
  bool aborting = false;
  ReadResult r;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  ctx.Error = &r.error;
  if (onProgress) ctx.Callback = [&](void*, int percent) { onProgress(aborting, percent); };
  ReadPng(s, b, p, headerOnly, ctx);
  r.ok = !aborting;
  return r;
}

// What the writer makes of a picture.
std::vector<uint8_t> Written(TIEBitmap& b, TIOParams& p) {
  // Writes into a growing memory stream. A failed write is a non-fatal expectation carrying the
  // writer's reason, and whatever the stream holds is still returned.
  TIEMemoryStream s;
  bool aborting = false;
  std::string error;
  ProgressContext ctx;
  ctx.Aborting = &aborting;
  ctx.Error = &error;
  WritePng(s, b, p, ctx);
  EXPECT_FALSE(aborting) << error;
  return s.Data();
}

// Files of every kind, written by Pillow, ImageMagick and (for the depths those do not
// write) a few lines of Python, each with Pillow's decode beside it as <name>.rgba.
const char* const kGenerator = R"PY(
import struct, subprocess, zlib, random
from PIL import Image, PngImagePlugin
W, H = 37, 23
rnd = random.Random(5)
def p(n): return d + '/' + n
def rgb(x, y): return ((x * 7 + y * 3) % 256, (y * 11) % 256, (x * y) % 256)
colour = Image.frombytes('RGB', (W, H), bytes(v for y in range(H) for x in range(W) for v in rgb(x, y)))
colour.save(p('rgb8.png'))
colour.save(p('rgb_trns.png'), transparency=rgb(4, 4))
Image.frombytes('RGBA', (W, H), bytes(v for y in range(H) for x in range(W)
                                      for v in rgb(x, y) + ((x * 13 + y * 5) % 256,))).save(p('rgba8.png'))
grey = Image.frombytes('L', (W, H), bytes((x * 7 + y * 5) % 256 for y in range(H) for x in range(W)))
grey.save(p('grey8.png'), dpi=(72, 72))
grey.save(p('grey8_trns.png'), transparency=grey.getpixel((3, 3)))
grey.convert('1').save(p('grey1.png'))
Image.merge('LA', (grey, grey.point(lambda v: 255 - v))).save(p('la8.png'))
def pal(bits, trns):
    n = 1 << bits
    im = Image.frombytes('P', (W, H), bytes((x + y * 3) % n for y in range(H) for x in range(W)))
    im.putpalette([c for i in range(n) for c in (i * 40 % 256, 255 - i * 9 % 256, i * 77 % 256)])
    kw = {'bits': bits} if bits < 8 else {}
    if trns: kw['transparency'] = bytes((i * 50) % 256 for i in range(min(n, 12)))
    im.save(p('pal%d%s.png' % (bits, '_trns' if trns else '')), **kw)
for bits, trns in ((1, False), (2, False), (4, False), (4, True), (8, False), (8, True)): pal(bits, trns)
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'First')
info.add_text('Comment', 'zipped ' * 20, zip=True)
info.add_itxt('Note', 'international', lang='en', tkey='Note')
grey.save(p('text.png'), pnginfo=info)
for src in ('rgb8', 'rgba8', 'pal8_trns', 'grey1', 'la8', 'pal2'):
    subprocess.run(['convert', p(src + '.png'), '-interlace', 'PNG', p(src + '_i.png')], check=True)

# Raw files: 2- and 4-bit grey, 16-bit kinds, a 1-bit palette, interlacing by hand.
def chunk(t, data): return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
def pack(depth, samples):
    if depth == 16: return struct.pack('>%dH' % len(samples), *samples)
    if depth == 8: return bytes(samples)
    out, v, n = bytearray(), 0, 0
    for s in samples:
        v, n = (v << depth) | s, n + depth
        if n == 8: out.append(v); v, n = 0, 0
    if n: out.append(v << (8 - n))
    return bytes(out)
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
def raw_png(name, depth, ctype, px, interlace=False, extra=b''):
    rows = []
    for x0, y0, dx, dy in (ADAM7 if interlace else ((0, 0, 1, 1),)):
        for y in range(y0, H, dy):
            sel = [s for x in range(x0, W, dx) for s in px[y][x]]
            if sel: rows.append(b'\0' + pack(depth, sel))
    ihdr = struct.pack('>IIBBBBB', W, H, depth, ctype, 0, 0, 1 if interlace else 0)
    open(p(name), 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra +
                              chunk(b'IDAT', zlib.compress(b''.join(rows))) + chunk(b'IEND', b''))
def noise(spp): return [[tuple(rnd.randrange(65536) for _ in range(spp)) for x in range(W)] for y in range(H)]
g16 = noise(1)
raw_png('grey16.png', 16, 0, g16)
open(p('grey16.raw'), 'wb').write(b''.join(pack(16, [s for px in r for s in px]) for r in g16))
raw_png('rgb16.png', 16, 2, noise(3))
raw_png('rgb16_i.png', 16, 2, noise(3), interlace=True)
raw_png('rgba16.png', 16, 6, noise(4))
raw_png('la16.png', 16, 4, noise(2))
for bits in (2, 4):
    raw_png('grey%d.png' % bits, bits, 0, [[((x + y) % (1 << bits),) for x in range(W)] for y in range(H)])
plte2 = chunk(b'PLTE', bytes((200, 10, 30, 5, 90, 250)))
raw_png('pal1_i.png', 1, 3, [[((x * y + x) % 2,) for x in range(W)] for y in range(H)], True, plte2)
raw_png('grey4_bkgd.png', 4, 0, [[((x + y) % 16,) for x in range(W)] for y in range(H)], False,
        chunk(b'bKGD', struct.pack('>H', 5)))
raw_png('rgb8_bkgd.png', 8, 2, [[rgb(x, y) for x in range(W)] for y in range(H)], False,
        chunk(b'bKGD', struct.pack('>HHH', 10, 20, 30)) + chunk(b'pHYs', struct.pack('>IIB', 3780, 5000, 1)))

import glob, os
for f in glob.glob(p('*.png')):
    open(f[:-4] + '.rgba', 'wb').write(Image.open(f).convert('RGBA').tobytes())
)PY";

// Fixture shared by every TEST_F. The generated files live in one temporary directory for the
// whole suite, created in SetUpTestSuite and removed in TearDownTestSuite.
class PngRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without Pillow or the convert command, s_dir stays null and SetUp then skips every test
    // instead of failing it.
    if (!test::HavePillow() || !test::HaveCommand("convert")) return;
    s_dir = std::make_unique<TempDir>();
    std::string out;
    // The script expects a variable d naming the output directory, so d is defined on a line
    // placed before the generator text.
    const int rc = test::RunPython("d = '" + s_dir->Path().string() + "'\n" + kGenerator, &out);
    // A failing script is reported once, and clearing s_dir makes the tests skip rather than each
    // fail on missing files.
    if (rc != 0) {
      ADD_FAILURE() << out;
      s_dir.reset();
    }
  }
  static void TearDownTestSuite() { s_dir.reset(); }
  void SetUp() override {
    if (!s_dir) GTEST_SKIP() << "Pillow or ImageMagick not available";
  }
  static std::vector<uint8_t> File(const std::string& name) { return test::ReadFileBytes(*s_dir / name); }

  // Null when the files could not be made. File dereferences it, so File may only be called once
  // SetUp has passed.
  static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<TempDir> PngRead::s_dir;

// Depth and colour type as written in IHDR, and whether the file has any tRNS chunk.
struct FileHeader {
  int depth = 0, colorType = 0;
  bool trns = false;
};

// Depth and colour type sit at fixed offsets: 8 signature bytes, a 4-byte length, a 4-byte type,
// then 4 bytes each of width and height, which puts depth at 24 and colour type at 25. The loop
// steps from chunk to chunk by the big-endian data length plus 12 bytes of length, type and CRC.
// It stops once fewer than 8 bytes remain for a chunk's length and type.
FileHeader HeaderOf(const std::vector<uint8_t>& png) {
  FileHeader h;
  h.depth = png.at(24);
  h.colorType = png.at(25);
  for (size_t at = 8; at + 8 <= png.size(); at += 12 + IEGetBE32(&png[at]))
    if (std::memcmp(&png[at + 4], "tRNS", 4) == 0) h.trns = true;
  return h;
}

// The picture against Pillow's decode: colour always, alpha when `withAlpha`.
void ExpectMatchesPillow(const TIEBitmap& b, const std::vector<uint8_t>& rgba, bool withAlpha) {
  // Pillow's dump holds 4 bytes per pixel, so a 37 x 23 picture gives 3404 bytes.
  ASSERT_EQ(rgba.size(), size_t(b.Width()) * b.Height() * 4);
  TIEBitmap* alpha = b.AlphaChannel();
  // The alpha channel must exist exactly when alpha is expected, so a reader that adds a needless
  // channel fails here too.
  ASSERT_EQ(alpha != nullptr, withAlpha);
  int bad = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = &rgba[(size_t(y) * b.Width() + x) * 4];
      const TRGB c = b.GetPixelRGB(x, y);
      const int a = alpha ? alpha->ScanLine(y)[x] : 255;
      // Only the first five mismatches are described, but bad keeps counting every one for the
      // final check.
      if ((c.r != p[0] || c.g != p[1] || c.b != p[2] || (withAlpha && a != p[3])) && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": read " << int(c.r) << "," << int(c.g) << ","
                      << int(c.b) << "," << a << " Pillow " << int(p[0]) << "," << int(p[1]) << ","
                      << int(p[2]) << "," << int(p[3]);
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(PngRead, EveryKindMatchesPillow) {
  const char* kinds[] = {"grey1", "grey2", "grey4", "grey8", "grey8_trns", "la8", "la16",
                         "pal1", "pal2", "pal4", "pal4_trns", "pal8", "pal8_trns", "rgb8",
                         "rgb_trns", "rgba8", "rgb16", "rgba16", "rgb8_i", "rgba8_i", "pal8_trns_i",
                         "grey1_i", "la8_i", "pal2_i", "pal1_i", "rgb16_i", "text"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const auto png = File(std::string(kind) + ".png");
    const FileHeader h = HeaderOf(png);
    TIEBitmap b;
    b.Allocate(5, 5, ie8g);
    b.GetAlphaChannel();  // an alpha channel of the previous picture must not survive
    TIOParams p;
    const ReadResult r = Read(png, b, p);
    ASSERT_TRUE(r.ok) << r.error;
    // Without native layout, only 1-bit grey keeps its own format. Every other kind, palettes and
    // 16-bit files included, becomes 24-bit RGB.
    EXPECT_EQ(b.PixelFormat(), h.depth == 1 && h.colorType == 0 ? ie1g : ie24RGB);
    // Palette files report 8 bits per sample whatever their index depth, so pal4 gives 8. Other
    // kinds report the IHDR depth, so rgb16 gives 16.
    EXPECT_EQ(p.BitsPerSample, h.colorType == 3 ? 8 : h.depth);
    // Indexed by PNG colour type: 0 grey, 2 RGB, 3 palette index, 4 grey with alpha, 6 RGBA. Types
    // 1 and 5 are not PNG colour types and hold 0.
    const int spp[] = {1, 0, 3, 1, 2, 0, 4};
    EXPECT_EQ(p.SamplesPerPixel, spp[h.colorType]);
    EXPECT_EQ(p.Width, 37);
    EXPECT_EQ(p.OriginalHeight, 23);
    // The kinds ending in _i are the interlaced ones, made by convert or by raw_png's Adam7 path.
    EXPECT_EQ(p.PNG_Interlaced, std::string(kind).ends_with("_i"));
    // Alpha is expected for the two alpha colour types or whenever a tRNS chunk is present, but
    // never at depth 1, so grey1 and pal1 are expected without a channel.
    const bool alpha = h.depth > 1 && (h.colorType == 4 || h.colorType == 6 || h.trns);
    ExpectMatchesPillow(b, File(std::string(kind) + ".rgba"), alpha);
    if (alpha) {
      EXPECT_FALSE(b.AlphaChannel()->Full);
    }
  }
}

// Reads the same 16-bit grey file twice. Converted to RGB, each sample keeps only its high byte;
// in native layout it keeps the whole value.
TEST_F(PngRead, SixteenBitGreyKeepsItsHighByteOrEverything) {
  const auto png = File("grey16.png");
  const auto raw = File("grey16.raw");  // big-endian samples
  for (bool native : {false, true}) {
    TIEBitmap b;
    TIOParams p;
    p.IsNativePixelFormat = native;
    ASSERT_TRUE(Read(png, b, p).ok);
    EXPECT_EQ(p.BitsPerSample, 16);
    ASSERT_EQ(b.PixelFormat(), native ? ie16g : ie24RGB);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const size_t at = (size_t(y) * 37 + x) * 2;
        if (native) {
          uint16_t v;
          std::memcpy(&v, b.ScanLine(y) + 2 * x, 2);
          // Samples sit in the scanline as host-order 16-bit values, so the raw dump's big-endian
          // pair is joined before comparing: bytes 0x12 0x34 must read back as 0x1234.
          ASSERT_EQ(v, (raw[at] << 8) | raw[at + 1]) << x << "," << y;
        } else {
          // Converted, every channel is the sample's high byte, so 0x1234 becomes grey 0x12.
          ASSERT_EQ(b.GetPixelRGB(x, y), (TRGB{raw[at], raw[at], raw[at]})) << x << "," << y;
        }
      }
  }
}

// With native layout, 8-bit palettes stay ie8p and carry tRNS as an alpha channel, and grey8 stays
// ie8g with its tRNS dropped. pal4 still becomes RGB, and RGB stays RGB.
TEST_F(PngRead, NativeLayoutKeepsPalettesAndGrey) {
  struct Case {
    const char* kind;
    TIEPixelFormat pf;
    bool alpha;
  } cases[] = {{"pal8", ie8p, false},  {"pal8_trns", ie8p, true}, {"pal8_trns_i", ie8p, true},
               {"grey8", ie8g, false}, {"grey8_trns", ie8g, false}, {"pal4", ie24RGB, false},
               {"grey1", ie1g, false}, {"rgb8", ie24RGB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TIEBitmap b;
    TIOParams p;
    p.IsNativePixelFormat = true;
    const auto png = File(std::string(c.kind) + ".png");
    ASSERT_TRUE(Read(png, b, p).ok);
    EXPECT_EQ(b.PixelFormat(), c.pf);
    ExpectMatchesPillow(b, File(std::string(c.kind) + ".rgba"), c.alpha);
    if (c.pf == ie8p) {
      // The palette the bitmap carries must equal the one reported in the params, entry for entry.
      EXPECT_EQ(p.ColorMapCount, int(p.ColorMap.size()));
      for (int i = 0; i < p.ColorMapCount; ++i) EXPECT_EQ(b.Palette()[i], p.ColorMap[size_t(i)]);
    }
  }
}

TEST_F(PngRead, ParamsFromAncillaryChunks) {
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(File("grey8.png"), b, p).ok);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 72);
  EXPECT_TRUE(p.PNG_TextKeys.empty());

  // Setting 50 first shows that, for a file without pHYs, the reader replaces the caller's DPI
  // with 300 rather than keeping it.
  p.SetDpi(50);
  ASSERT_TRUE(Read(File("rgb8.png"), b, p).ok);
  EXPECT_EQ(p.DpiX(), 300);  // no pHYs
  EXPECT_EQ(p.ColorMapCount, 0);

  // pHYs gives pixels per metre: 3780 x 0.0254 = 96.01 and 5000 x 0.0254 = 127, rounded to whole
  // DPI.
  ASSERT_TRUE(Read(File("rgb8_bkgd.png"), b, p).ok);
  EXPECT_EQ(p.DpiX(), 96);   // 3780 pixels per metre
  EXPECT_EQ(p.DpiY(), 127);  // 5000
  // The bKGD chunk holds red 10, green 20, blue 30. The braces list blue first, the same order
  // used for ColorMap[3] below.
  EXPECT_EQ(p.PNG_Background, (TRGB{30, 20, 10}));

  // A 4-bit grey background is scaled to 8 bits: 5 x 255 / 15 = 85 on every channel.
  ASSERT_TRUE(Read(File("grey4_bkgd.png"), b, p).ok);
  EXPECT_EQ(p.PNG_Background, (TRGB{85, 85, 85}));  // level 5 of 15

  ASSERT_TRUE(Read(File("pal4.png"), b, p).ok);
  ASSERT_EQ(p.ColorMapCount, 16);
  // The generator makes palette entry i as (i*40, 255 - i*9, i*77) mod 256, so entry 3 is red 120,
  // green 228, blue 231, listed here blue first.
  EXPECT_EQ(p.ColorMap[3], (TRGB{uint8_t(3 * 77), uint8_t(255 - 27), 120}));

  ASSERT_TRUE(Read(File("text.png"), b, p).ok);
  // Keys come back in file order, from a plain tEXt, a compressed zTXt and an iTXt, and the
  // compressed value comes back inflated.
  EXPECT_EQ(p.PNG_TextKeys, (std::vector<std::string>{"Title", "Comment", "Note"}));
  std::string zipped;
  for (int i = 0; i < 20; ++i) zipped += "zipped ";
  EXPECT_EQ(p.PNG_TextValues, (std::vector<std::string>{"First", zipped, "international"}));
}

TEST_F(PngRead, HeaderOnlyFillsParamsAndLeavesThePicture) {
  // A 3 x 2 grey picture filled with 7 shows whether a header-only read touches the bitmap:
  // afterwards it must still be 3 wide and ie8g.
  TIEBitmap b(3, 2, ie8g);
  b.Fill(7);
  TIOParams p;
  ASSERT_TRUE(Read(File("pal4_trns.png"), b, p, true).ok);
  EXPECT_EQ(p.Width, 37);
  EXPECT_EQ(p.Height, 23);
  EXPECT_EQ(p.OriginalWidth, 37);
  // pal4_trns reports what a palette file reports: 8 bits, one sample, and its 16 palette entries.
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMapCount, 16);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.PixelFormat(), ie8g);

  // Only the header is needed: a file cut in its image data still answers.
  auto cut = File("rgb16.png");
  // Dropping the last 500 bytes removes IEND and the tail of the image data, which a header-only
  // read must never need.
  cut.resize(cut.size() - 500);
  ASSERT_TRUE(Read(cut, b, p, true).ok);
  EXPECT_EQ(p.BitsPerSample, 16);
  EXPECT_EQ(p.SamplesPerPixel, 3);
}

// Goes through TImageIO, which picks the reader from the file itself. A full load and a
// params-only read must both report the same FileType.
TEST_F(PngRead, ThroughTheRegistry) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(*s_dir / "rgba8_i.png")) << io.LastError();
  EXPECT_EQ(io.Params().FileType, 8);
  EXPECT_TRUE(io.AttachedBitmap()->HasAlphaChannel());
  TImageIO header;
  ASSERT_TRUE(header.ReadParamsFromFile(*s_dir / "pal2.png", false)) << header.LastError();
  EXPECT_EQ(header.Params().FileType, 8);
  EXPECT_EQ(header.Params().ColorMapCount, 4);
}

// ---- Hand-made and damaged files. ----

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  // Chunk layout is a 4-byte big-endian length of the data alone, then the type, the data, and a
  // CRC-32 over type and data only. That is why the CRC starts at start, just past the length.
  const uint32_t n = uint32_t(data.size());
  const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  png.insert(png.end(), len, len + 4);
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(crc32(0, &png[start], uInt(png.size() - start)));
  const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  png.insert(png.end(), c, c + 4);
}

// An 8-bit RGB PNG of noise; the header may claim another size than the data holds.
std::vector<uint8_t> MakeRgbPng(uint32_t w, uint32_t h, uint32_t dataW, uint32_t dataH,
                                const std::vector<uint8_t>& extraBeforeData = {}) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // After width and height come depth 8 and colour type 2 (RGB), then compression, filter and
  // interlace methods all 0.
  std::vector<uint8_t> ihdr = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                               uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                               8, 2, 0, 0, 0};
  AppendChunk(png, "IHDR", ihdr);
  // Extra chunks go between IHDR and IDAT, which is where ancillary chunks such as tEXt may sit.
  png.insert(png.end(), extraBeforeData.begin(), extraBeforeData.end());
  std::vector<uint8_t> raw;
  uint32_t seed = 12345;
  // Each of the dataH rows is a filter byte 0 (none) followed by dataW x 3 samples from a linear
  // congruential sequence with a fixed seed, so every call makes the same bytes.
  for (uint32_t y = 0; y < dataH; ++y) {
    raw.push_back(0);
    for (uint32_t i = 0; i < dataW * 3; ++i) {
      seed = seed * 1103515245 + 12345;
      raw.push_back(uint8_t(seed >> 16));
    }
  }
  // compressBound sizes the buffer for the worst case. zn returns the size actually used, and the
  // buffer is cut to it.
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  uLongf zn = uLongf(z.size());
  compress(z.data(), &zn, raw.data(), uLong(raw.size()));
  z.resize(zn);
  AppendChunk(png, "IDAT", z);
  AppendChunk(png, "IEND", {});
  return png;
}

// Returns the offset of the chunk's length field, or 0 when there is no such chunk. Offset 0 lies
// in the signature, so it never names a real chunk.
size_t ChunkAt(const std::vector<uint8_t>& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size(); at += 12 + IEGetBE32(&png[at]))
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  return 0;
}

// Restores the global limits a test lowers.
struct LimitsGuard {
  // Copied on construction and written back on destruction, so lowered limits return even when an
  // ASSERT ends the test early.
  TIEGlobalSettings saved = IEGlobalSettings();
  ~LimitsGuard() { IEGlobalSettings() = saved; }
};

TEST(PngReadDamaged, FailuresCarryReasons) {
  const auto good = MakeRgbPng(64, 48, 64, 48);
  {
    TIEBitmap b;
    TIOParams p;
    ASSERT_TRUE(Read(good, b, p).ok);
  }
  std::vector<uint8_t> text;
  AppendChunk(text, "tEXt", {'K', 0, 'v'});
  const auto withText = MakeRgbPng(64, 48, 64, 48, text);
  // Offsets of IDAT and IEND in the undamaged file, reused below to cut and patch copies of it.
  const size_t idat = ChunkAt(good, "IDAT");
  const size_t iend = ChunkAt(good, "IEND");

  std::vector<uint8_t> interlaced;
  {
    TIEBitmap src;
    test::MakeTestImage(src, 64, 48);
    TIOParams p;
    p.PNG_Interlaced = true;
    interlaced = Written(src, p);
    // Keeping two thirds of the writer's interlaced output stops the data partway through the
    // Adam7 passes.
    interlaced.resize(interlaced.size() * 2 / 3);
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // good cut at 20 bytes keeps the signature, IHDR's length and type, and the first 4 bytes of the
  // width. Cutting at iend leaves the complete IDAT but no end chunk.
  std::vector<Case> cases = {
      {"empty", {}, "not a PNG file"},
      {"not a PNG", std::vector<uint8_t>(100, 'x'), "not a PNG file"},
      {"ends in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), "ends before the image data"},
      {"ends in the image data", std::vector<uint8_t>(good.begin(), good.begin() + long(idat + 5000)),
       "truncated PNG data: rows "},
      {"interlaced, ends in the image data", interlaced, "the interlaced image stops in pass"},
      {"no end chunk", std::vector<uint8_t>(good.begin(), good.begin() + long(iend)), "before its end chunk"},
  };
  {
    auto crc = good;
    crc[iend - 1] ^= 0x55;  // the IDAT CRC itself: the data inflates fine
    cases.push_back({"CRC error in the image data", crc, "CRC error"});
    auto textCrc = withText;
    // Flips one byte inside the tEXt data while its stored CRC stays as it was.
    textCrc[ChunkAt(withText, "tEXt") + 9] ^= 1;  // the value byte
    cases.push_back({"CRC error in a text chunk", textCrc, "CRC error"});
    // Damaged compressed data under a correct CRC.
    std::vector<uint8_t> z(good.begin() + long(idat + 8), good.begin() + long(iend - 4));
    // Every 97th byte is flipped starting at index 2, past the 2-byte zlib header, so the stream
    // opens normally and breaks inside the deflate data.
    for (size_t i = 2; i < z.size(); i += 97) z[i] ^= 0xA5;
    std::vector<uint8_t> bad(good.begin(), good.begin() + long(idat));
    // AppendChunk computes a fresh CRC, so the chunk checks out and only inflation can fail.
    AppendChunk(bad, "IDAT", z);
    AppendChunk(bad, "IEND", {});
    cases.push_back({"damaged deflate data", bad, "damaged PNG image data at row "});
    // The header claims far more than the data could ever inflate to.
    cases.push_back({"huge header, little data", MakeRgbPng(60000, 60000, 4, 4), "cannot hold"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParams p;
    const ReadResult r = Read(c.bytes, b, p);
    // Every case must fail, and its message must contain the expected phrase.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
}

TEST(PngReadDamaged, GlobalLimitsApplyBeforeAllocation) {
  LimitsGuard guard;
  const auto png = MakeRgbPng(300, 200, 300, 200);
  TIEBitmap b;
  TIOParams p;
  // One pixel narrower than the file, so the read must refuse before allocating and the bitmap
  // stays 0 wide.
  IEGlobalSettings().MaxImageWidth = 299;
  ReadResult r = Read(png, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("limit"), std::string::npos) << r.error;
  EXPECT_EQ(b.Width(), 0);

  // Restores every limit first, so that only the byte limit applies to the second read.
  IEGlobalSettings() = guard.saved;
  // 300 x 200 x 3 = 180000 bytes of 24-bit pixels, one more than this limit allows.
  IEGlobalSettings().MaxPixelBytes = 300 * 200 * 3 - 1;
  r = Read(png, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("more than the limit"), std::string::npos) << r.error;
  EXPECT_EQ(b.Width(), 0);
}

TEST(PngReadDamaged, ProgressAndCancel) {
  // 50 rows of 20 pixels, so each decoded row moves progress on by 2 percent.
  const auto png = MakeRgbPng(20, 50, 20, 50);
  TIEBitmap b;
  TIOParams p;
  std::vector<int> seen;
  ASSERT_TRUE(Read(png, b, p, false, [&](bool&, int percent) { seen.push_back(percent); }).ok);
  ASSERT_EQ(seen.size(), 50u);  // 2 percent a row: every report is a change
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 100);

  // Cancels once 40 percent is reported. The read then fails with a reason that mentions
  // cancellation.
  const ReadResult r = Read(png, b, p, false, [](bool& aborting, int percent) {
    if (percent >= 40) aborting = true;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cancelled"), std::string::npos) << r.error;
}

// Writes pictures with a chosen depth, interlacing, DPI and text, then reads them back and expects
// the same pixels, alpha and params.
TEST(PngRoundTrip, WrittenFilesReadBackExactly) {
  TIEBitmap photo;
  test::MakeTestImage(photo, 41, 27);
  TIEBitmap withAlpha;
  withAlpha.Assign(photo);
  TIEBitmap* a = withAlpha.GetAlphaChannel();
  for (int y = 0; y < 27; ++y)
    for (int x = 0; x < 41; ++x) a->ScanLine(y)[x] = uint8_t(x * 6 + y);
  a->Full = false;
  TIEBitmap bw;
  test::MakeTestImage(bw, 41, 27, ie1g);
  TIEBitmap grey;
  test::MakeTestImage(grey, 41, 27, ie8g);

  // readAs is the format the read must produce. The rgba case asks for 3 samples, yet its alpha
  // channel must still come back, as checked below.
  struct Case {
    const char* name;
    TIEBitmap* bitmap;
    int bits, spp;
    bool interlaced, native;
    TIEPixelFormat readAs;
  } cases[] = {{"rgb", &photo, 8, 3, false, false, ie24RGB},
               {"rgb interlaced", &photo, 8, 3, true, false, ie24RGB},
               {"rgba interlaced", &withAlpha, 8, 3, true, false, ie24RGB},
               {"1-bit", &bw, 1, 1, true, false, ie1g},
               {"grey native", &grey, 8, 1, false, true, ie8g}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams w;
    w.BitsPerSample = c.bits;
    w.SamplesPerPixel = c.spp;
    w.PNG_Interlaced = c.interlaced;
    w.SetDpiX(72);
    w.SetDpiY(96);
    w.PNG_TextKeys = {"Software", "Author"};
    w.PNG_TextValues = {"Quodra", "me"};
    const auto png = Written(*c.bitmap, w);

    TIEBitmap b;
    TIOParams r;
    // Native layout is asked only in the grey case, where the read must keep ie8g.
    r.IsNativePixelFormat = c.native;
    ASSERT_TRUE(Read(png, b, r).ok);
    ASSERT_EQ(b.PixelFormat(), c.readAs);
    EXPECT_EQ(r.DpiX(), 72);
    EXPECT_EQ(r.DpiY(), 96);
    EXPECT_EQ(r.PNG_TextKeys, w.PNG_TextKeys);
    EXPECT_EQ(r.PNG_TextValues, w.PNG_TextValues);
    EXPECT_EQ(r.PNG_Interlaced, c.interlaced);
    for (int y = 0; y < 27; ++y)
      for (int x = 0; x < 41; ++x) {
        ASSERT_EQ(b.GetPixelRGB(x, y), c.bitmap->GetPixelRGB(x, y)) << x << "," << y;
        if (c.bitmap == &withAlpha) {
          ASSERT_EQ(b.AlphaChannel()->ScanLine(y)[x], a->ScanLine(y)[x]);
        }
      }
    // Only the case that had alpha may come back with an alpha channel.
    EXPECT_EQ(b.HasAlphaChannel(), c.bitmap == &withAlpha);
  }

  // A palette output's background comes back as the palette colour it names.
  TIEBitmap few(12, 6, ie24RGB);
  // Red x*20, green y*40 and blue 99 over 12 x 6 pixels give 72 distinct colours. With one sample
  // per pixel the writer makes a palette file, as the 256-entry colour map read back shows.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      uint8_t* px = few.ScanLine(y) + 3 * x;
      px[0] = uint8_t(x * 20);
      px[1] = uint8_t(y * 40);
      px[2] = 99;
    }
  TIOParams w;
  w.SamplesPerPixel = 1;
  // The background is pixel (5, 2): red 100, green 80, blue 99, one of the palette's colours.
  w.PNG_Background = few.GetPixelRGB(5, 2);
  TIEBitmap b;
  TIOParams r;
  ASSERT_TRUE(Read(Written(few, w), b, r).ok);
  EXPECT_EQ(r.PNG_Background, w.PNG_Background);
  EXPECT_EQ(r.ColorMapCount, 256);
}

}  // namespace
}  // namespace quodra
