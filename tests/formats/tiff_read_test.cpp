/*
 * Tests the TIFF reader. Pillow, tiffcp and ImageMagick build a set of files once, the first time
 * Made is called, and all tests share them. Ours, ByPillow and ByImageMagick turn a page into
 * row-major RGBA, so our result can be compared byte by byte with a reference decoder. Other tests
 * cover header-only reads, page selection, resolution, native pixel formats and round trips of our
 * own writer. Damaged files must fail with a reason, and so must camera raw layouts, oversized
 * pictures and fixture files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "formats/timageio.h"
#include "formats/tiff_test_support.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using test::TempDir;

using test::Io;

// Files made by Pillow, tiffcp and ImageMagick from one picture, once for all tests.
const char* const kMakeFiles = R"(
import sys
from PIL import Image
d = sys.argv[1]
w, h = 61, 37
rgb = Image.new('RGB', (w, h))
rgb.putdata([((x * 4) % 256, (y * 7) % 256, ((x ^ y) * 9) % 256) for y in range(h) for x in range(w)])
rgba = rgb.copy()
rgba.putalpha(Image.frombytes('L', (w, h), bytes(((x * 5 + y * 3) % 256) for y in range(h) for x in range(w))))
rgb.save(d + '/pil_rgb.tif')
rgb.save(d + '/pil_rgb_lzw.tif', compression='tiff_lzw')
rgb.save(d + '/pil_rgb_deflate.tif', compression='tiff_adobe_deflate', dpi=(72, 96))
rgb.save(d + '/pil_rgb_jpeg.tif', compression='jpeg', quality=90)
rgba.save(d + '/pil_rgba_packbits.tif', compression='packbits')
grey = rgb.convert('L')
grey.save(d + '/pil_grey.tif', compression='tiff_lzw')
grey.convert('1').save(d + '/pil_bw_g4.tif', compression='group4')
grey.convert('1').save(d + '/pil_bw.tif')
rgb.convert('P', palette=Image.ADAPTIVE, colors=200).save(d + '/pil_palette.tif')
la = grey.copy()
la.putalpha(rgba.getchannel('A'))
la.save(d + '/pil_grey_alpha.tif')
Image.frombytes('I;16', (w, h), bytes(b for y in range(h) for x in range(w) for b in ((x * 1000 + y) % 65536).to_bytes(2, 'little'))).save(d + '/pil_grey16.tif')
Image.frombytes('CMYK', (w, h), bytes(((x + c * 40 + y) * 3) % 256 for y in range(h) for x in range(w) for c in range(4))).save(d + '/pil_cmyk.tif')
frames = [rgb, grey.resize((20, 10)), rgba.resize((30, 12))]
frames[0].save(d + '/pil_pages.tif', save_all=True, append_images=frames[1:], compression='tiff_lzw')
rgb.save(d + '/pil_rgb_cm.tif', resolution_unit=3, resolution=118.11)
)";

// Holds the generated files. ok becomes true only when every generating step succeeded, and log
// collects tool output for the skip message.
struct Files {
  TempDir dir;
  bool ok = false;
  std::string log;
  std::string operator/(const std::string& n) const { return dir / n; }
};

// The function-local static runs the lambda once; later calls return the same Files. On the first
// failing step it returns with ok still false, and the tests that use it skip.
const Files& Made() {
  static const std::unique_ptr<Files> files = [] {
    auto f = std::make_unique<Files>();
    if (!test::HavePillow() || !test::HaveCommand("tiffcp") || !test::HaveCommand("convert")) return f;
    const std::string d = f->dir.Path().string();
    if (test::RunPython(kMakeFiles, {d}, &f->log) != 0) return f;
    // Quotes a file name inside the directory for the shell.
    auto q = [&](const std::string& n) { return test::ShellQuote(d + "/" + n); };
    const std::vector<std::string> commands = {
        "tiffcp -t -w 16 -l 16 -c zip " + q("pil_rgb.tif") + " " + q("cp_tiled.tif"),
        "tiffcp -B -c lzw:2 " + q("pil_rgb.tif") + " " + q("cp_bigendian_predictor.tif"),
        "tiffcp -p separate " + q("pil_rgb.tif") + " " + q("cp_separate.tif"),
        "tiffcp -c packbits -r 3 " + q("pil_rgba_packbits.tif") + " " + q("cp_rgba_strips.tif"),
        "tiffcp -c g3:2d:fill -f lsb2msb " + q("pil_bw.tif") + " " + q("cp_bw_g3.tif"),
        "tiffcp -c g4 -B -t -w 32 -l 16 " + q("pil_bw.tif") + " " + q("cp_bw_g4_tiles.tif"),
        "tiffcp -c jpeg:90 -r 16 " + q("pil_rgb.tif") + " " + q("cp_ycbcr_jpeg.tif"),
        "convert " + q("pil_rgb.tif") + " -depth 16 " + q("im_rgb16.tif"),
        "convert " + q("pil_rgba_packbits.tif") + " -define tiff:alpha=associated " + q("im_assoc.tif"),
        "convert " + q("pil_rgb.tif") + " -colors 16 -depth 4 -type palette " + q("im_palette4.tif"),
        "convert " + q("pil_grey.tif") + " -depth 2 " + q("im_grey2.tif"),
    };
    // stderr is merged into the log so a failed command explains itself in the skip message.
    for (const std::string& c : commands)
      if (test::RunCommand(c + " 2>&1", &f->log) != 0) return f;
    f->ok = true;
    return f;
  }();
  return *files;
}

// rgba holds 4 bytes per pixel, rows top first; an empty rgba marks a failed decode.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Our reader's picture as RGBA.
Picture Ours(const std::string& path, int page, TIOParams* paramsOut = nullptr, TIEPixelFormat* pf = nullptr,
             std::string* error = nullptr) {
  TIEBitmap b;
  TImageIO io(&b);
  io.Params().SetImageIndex(page);
  Picture p;
  // On failure the error goes to the caller and the picture stays empty with size 0.
  if (!io.LoadFromFile(path)) {
    if (error) *error = io.LastError();
    return p;
  }
  p.width = b.Width();
  p.height = b.Height();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      // Pages without an alpha channel get alpha 255, so they compare equal to the references'
      // opaque RGBA.
      p.rgba.insert(p.rgba.end(), {c.r, c.g, c.b, b.HasAlphaChannel() ? b.AlphaChannel()->ScanLine(y)[x] : uint8_t(255)});
    }
  if (paramsOut) *paramsOut = io.Params();
  if (pf) *pf = b.PixelFormat();
  return p;
}

// The script converts the page to RGBA, writes the raw bytes and prints the size. If the script
// fails, the picture comes back empty with size 0.
Picture ByPillow(const std::string& path, int page) {
  TempDir tmp;
  std::string out;
  const std::string raw = tmp / "p.rgba";
  Picture p;
  if (test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.seek(int(sys.argv[2]))\n"
                      "open(sys.argv[3], 'wb').write(im.convert('RGBA').tobytes()); print(im.size[0], im.size[1])\n",
                      {path, std::to_string(page), raw}, &out) != 0)
    return p;
  std::sscanf(out.c_str(), "%d %d", &p.width, &p.height);
  p.rgba = test::ReadFileBytes(raw);
  return p;
}

// The page is selected with the [n] suffix. convert writes 8-bit raw RGBA and identify then prints
// the size of the same page.
Picture ByImageMagick(const std::string& path, int page) {
  TempDir tmp;
  std::string out;
  Picture p;
  const std::string src = test::ShellQuote(path + "[" + std::to_string(page) + "]");
  if (test::RunCommand("convert " + src + " -depth 8 rgba:" + test::ShellQuote(tmp / "p.rgba") + " && identify -format '%w %h' " + src, &out) != 0)
    return p;
  std::sscanf(out.c_str(), "%d %d", &p.width, &p.height);
  p.rgba = test::ReadFileBytes(tmp / "p.rgba");
  return p;
}

// tolerance allows JPEG-coded pages 3 per channel and 16-bit, CMYK and associated-alpha pages 1.
// bits and samples are the values the reader reports for the file, and bilevel pages keep ie1g
// while every other page is expanded to ie24RGB.
TEST(TiffRead, FilesOfOtherWritersMatchTheirDecoders) {
  const Files& f = Made();
  if (!f.ok) GTEST_SKIP() << "needs Pillow, tiffcp and ImageMagick: " << f.log;
  enum Ref { Pillow, Magick };
  struct Case {
    const char* file;
    int page;
    Ref ref;
    int tolerance;  // per channel; 0 = exact
    int bits, samples;
    TIEPixelFormat pf;
    bool alpha;
  };
  const std::vector<Case> cases = {
      {"pil_rgb.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"pil_rgb_lzw.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"pil_rgb_deflate.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"pil_rgb_jpeg.tif", 0, Pillow, 3, 8, 3, ie24RGB, false},
      {"pil_rgba_packbits.tif", 0, Pillow, 0, 8, 4, ie24RGB, true},
      {"pil_grey.tif", 0, Pillow, 0, 8, 1, ie24RGB, false},
      {"pil_bw_g4.tif", 0, Pillow, 0, 1, 1, ie1g, false},
      {"pil_bw.tif", 0, Pillow, 0, 1, 1, ie1g, false},
      {"pil_palette.tif", 0, Pillow, 0, 8, 1, ie24RGB, false},
      {"pil_grey_alpha.tif", 0, Pillow, 0, 8, 2, ie24RGB, true},
      {"pil_grey16.tif", 0, Magick, 1, 16, 1, ie24RGB, false},
      {"pil_cmyk.tif", 0, Magick, 1, 8, 4, ie24RGB, false},
      {"pil_pages.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"pil_pages.tif", 1, Pillow, 0, 8, 1, ie24RGB, false},
      {"pil_pages.tif", 2, Pillow, 0, 8, 4, ie24RGB, true},
      {"cp_tiled.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"cp_bigendian_predictor.tif", 0, Pillow, 0, 8, 3, ie24RGB, false},
      {"cp_separate.tif", 0, Magick, 0, 8, 3, ie24RGB, false},
      {"cp_rgba_strips.tif", 0, Pillow, 0, 8, 4, ie24RGB, true},
      {"cp_bw_g3.tif", 0, Pillow, 0, 1, 1, ie1g, false},
      {"cp_bw_g4_tiles.tif", 0, Magick, 0, 1, 1, ie1g, false},
      {"cp_ycbcr_jpeg.tif", 0, Pillow, 3, 8, 3, ie24RGB, false},
      {"im_rgb16.tif", 0, Magick, 1, 16, 3, ie24RGB, false},
      {"im_assoc.tif", 0, Magick, 1, 8, 4, ie24RGB, true},
      {"im_palette4.tif", 0, Magick, 0, 4, 1, ie24RGB, false},
      {"im_grey2.tif", 0, Magick, 0, 2, 1, ie24RGB, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + " page " + std::to_string(c.page);
    const std::string path = f / c.file;
    TIOParams params;
    TIEPixelFormat pf = ieNull;
    std::string error;
    const Picture ours = Ours(path, c.page, &params, &pf, &error);
    ASSERT_FALSE(ours.rgba.empty()) << what << ": " << error;
    // Pillow and ImageMagick must agree with our reader on the size before any bytes are compared.
    const Picture ref = c.ref == Pillow ? ByPillow(path, c.page) : ByImageMagick(path, c.page);
    ASSERT_EQ(ref.width, ours.width) << what;
    ASSERT_EQ(ref.height, ours.height) << what;
    ASSERT_EQ(ref.rgba.size(), ours.rgba.size()) << what;
    EXPECT_EQ(params.BitsPerSample, c.bits) << what;
    EXPECT_EQ(params.SamplesPerPixel, c.samples) << what;
    EXPECT_EQ(params.Width, ours.width) << what;
    EXPECT_EQ(params.OriginalHeight, ours.height) << what;
    EXPECT_EQ(pf, c.pf) << what;
    EXPECT_EQ(params.FileType, ioTIFF) << what;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < ours.rgba.size(); ++i) {
      // Colour under a fully transparent pixel means nothing.
      if (c.alpha && i % 4 != 3 && ref.rgba[i - i % 4 + 3] == 0) continue;
      const int d = std::abs(int(ours.rgba[i]) - int(ref.rgba[i]));
      // Only a strictly larger difference replaces the worst one, so the report points at its
      // first position.
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, c.tolerance) << what << ": byte " << at << " (pixel " << at / 4 << ") is "
                                  << int(ours.rgba[at]) << ", the reference says " << int(ref.rgba[at]);
  }
}

// A header-only read fills the params without allocating pixels. It reports the count of 3 pages
// and page 0's size and compression; compression 5 is the LZW the file was saved with.
TEST(TiffRead, PagesResolutionAndHeaderOnlyReads) {
  const Files& f = Made();
  if (!f.ok) GTEST_SKIP() << f.log;
  TIEBitmap b;
  TImageIO io(&b);
  ASSERT_TRUE(io.ReadParamsFromFile(f / "pil_pages.tif", true)) << io.LastError();
  EXPECT_TRUE(b.IsEmpty()) << "a header-only read allocates nothing";
  EXPECT_EQ(io.Params().ImageCount, 3);
  EXPECT_EQ(io.Params().TIFF_ImageCount, 3);
  EXPECT_EQ(io.Params().Width, 61);
  EXPECT_EQ(io.Params().Height, 37);
  EXPECT_EQ(io.Params().TIFF_Compression, 5);

  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.ReadParamsFromFile(f / "pil_pages.tif", true));
  EXPECT_EQ(io.Params().Width, 30);
  EXPECT_EQ(io.Params().TIFF_ImageIndex, 2);

  // Index 3 is past the last of 3 pages; the message counts pages from 1, so it asks for page 4.
  io.Params().SetImageIndex(3);
  EXPECT_FALSE(io.LoadFromFile(f / "pil_pages.tif"));
  EXPECT_NE(io.LastError().find("page 4 asked for, but the file holds 3 pages"), std::string::npos) << io.LastError();

  struct Dpi {
    const char* file;
    int x, y;
  };
  // pil_rgb_cm.tif stores 118.11 pixels per centimetre, which is 300 per inch. SetDpi(1) before
  // each read makes sure the values come from the file, not from the previous read.
  for (const Dpi& d : {Dpi{"pil_rgb_deflate.tif", 72, 96}, Dpi{"pil_rgb_cm.tif", 300, 300}, Dpi{"cp_tiled.tif", 300, 300}}) {
    io.Params().SetImageIndex(0);
    io.Params().SetDpi(1);
    ASSERT_TRUE(io.ReadParamsFromFile(f / d.file, true)) << d.file;
    EXPECT_EQ(io.Params().DpiX(), d.x) << d.file;
    EXPECT_EQ(io.Params().DpiY(), d.y) << d.file;
  }
}

TEST(TiffRead, NativePixelFormatsKeepTheValues) {
  const Files& f = Made();
  if (!f.ok) GTEST_SKIP() << f.log;
  auto load = [&](const std::string& name, TIEBitmap& b) {
    TImageIO io(&b);
    io.NativePixelFormat = true;
    EXPECT_TRUE(io.LoadFromFile(f / name)) << name << ": " << io.LastError();
    return io.Params();
  };
  TIEBitmap grey16, cmyk, palette, rgb16;
  load("pil_grey16.tif", grey16);
  ASSERT_EQ(grey16.PixelFormat(), ie16g);
  // The file stores (x*1000 + y) % 65536 per pixel; on row 5, x=60 must read 60005.
  for (int x : {0, 7, 60}) {
    uint16_t v;
    std::memcpy(&v, grey16.ScanLine(5) + 2 * x, 2);
    EXPECT_EQ(v, (x * 1000 + 5) % 65536);
  }
  load("pil_cmyk.tif", cmyk);
  ASSERT_EQ(cmyk.PixelFormat(), ieCMYK);
  // Stored as the inverse of the ink amounts.
  EXPECT_EQ(cmyk.ScanLine(2)[4 * 3 + 1], uint8_t(255 - ((3 + 40 + 2) * 3) % 256));
  const TIOParams pp = load("pil_palette.tif", palette);
  ASSERT_EQ(palette.PixelFormat(), ie8p);
  EXPECT_EQ(pp.ColorMapCount, 256);
  const Picture ref = ByPillow(f / "pil_palette.tif", 0);
  const TRGB c = palette.GetPixelRGB(10, 10);
  // Pixel (10,10) of the 61-wide reference starts at byte (10*61 + 10) * 4 = 2480.
  const uint8_t* r = &ref.rgba[size_t(10 * 61 + 10) * 4];
  EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{r[0], r[1], r[2]}));
  load("im_rgb16.tif", rgb16);
  EXPECT_EQ(rgb16.PixelFormat(), ieRGB48);
}

// Round trips: every page our writer makes reads back as written.
TEST(TiffRead, ReadsBackWhatWeWrite) {
  TIEBitmap rgba;
  test::MakeTestImage(rgba, 45, 33);
  TIEBitmap* a = rgba.GetAlphaChannel();
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 45; ++x) a->ScanLine(y)[x] = uint8_t(x * 5 + y);
  TIEBitmap f32(9, 4, ie32f);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) reinterpret_cast<float*>(f32.ScanLine(y))[x] = float(x) / 8.0f;
  struct Case {
    TIEBitmap* picture;
    int bits, samples, comp;
  };
  // The RGBA picture is written with compressions 5, 8 and 10 and the float picture with 5. Each
  // is read back in its native format and compared row by row.
  for (const Case& c : {Case{&rgba, 8, 3, 5}, Case{&rgba, 8, 3, 8}, Case{&rgba, 8, 3, 10}, Case{&f32, 32, 1, 5}}) {
    TIOParams wp;
    wp.BitsPerSample = c.bits;
    wp.SamplesPerPixel = c.samples;
    wp.TIFF_Compression = uint8_t(c.comp);
    TIEMemoryStream s;
    Io io;
    ASSERT_EQ(WriteTiff(s, false, *c.picture, io.ctx, wp), 1) << io.error;
    s.Seek(0);
    TIEBitmap back;
    TIOParams rp;
    rp.IsNativePixelFormat = true;
    ReadTiff(s, back, rp, false, io.ctx);
    ASSERT_FALSE(io.aborting) << io.error;
    ASSERT_EQ(back.PixelFormat(), c.picture->PixelFormat()) << c.comp;
    ASSERT_EQ(back.HasAlphaChannel(), c.picture->HasAlphaChannel());
    for (int y = 0; y < back.Height(); ++y) {
      // A row holds 3 bytes per pixel for 24-bit colour and 4 for the 32-bit float samples; alpha
      // rows are compared with the 45 bytes that were written.
      ASSERT_EQ(std::memcmp(back.ScanLine(y), c.picture->ScanLine(y), size_t(c.picture->Width()) * (c.bits == 32 ? 4 : 3)), 0) << y;
      if (back.HasAlphaChannel()) {
        ASSERT_EQ(std::memcmp(back.AlphaChannel()->ScanLine(y), a->ScanLine(y), 45), 0) << y;
      }
    }
  }
}

TEST(TiffRead, StreamHeaderBlockIsSkipped) {
  TIEBitmap b;
  test::MakeTestImage(b, 12, 9);
  TIOParams wp;
  TIEMemoryStream s;
  Io io;
  const uint8_t before[3] = {1, 2, 3};
  s.Write(before, 3);  // the block need not start the stream
  // The true argument writes the stream header block. Reading from offset 3, where the block
  // starts, must give back the picture, and row 8 must match in all 12*3 = 36 bytes.
  WriteTiffStream(s, b, wp, io.ctx, true);
  ASSERT_FALSE(io.aborting) << io.error;
  s.Seek(3);
  TIEBitmap back;
  TIOParams rp;
  ReadTiff(s, back, rp, false, io.ctx);
  ASSERT_FALSE(io.aborting) << io.error;
  EXPECT_EQ(back.Width(), 12);
  EXPECT_EQ(std::memcmp(back.ScanLine(8), b.ScanLine(8), 36), 0);
}

// ---- hostile files ------------------------------------------------------------------------

std::vector<uint8_t> Written(TIEBitmap& b, int comp, int bits = 8, int samples = 3) {
  TIOParams p;
  p.TIFF_Compression = uint8_t(comp);
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  TIEMemoryStream s;
  Io io;
  // The write result is not checked; the bytes are whatever the stream holds afterwards.
  WriteTiff(s, false, b, io.ctx, p);
  return s.Data();
}

// An empty result means the read succeeded. An abort without a message is turned into a marker
// text, so that case cannot pass as a success.
std::string ReadError(const std::vector<uint8_t>& bytes, bool native = false) {
  TIEMemoryStream s(bytes.data(), bytes.size());
  TIEBitmap b;
  TIOParams p;
  p.IsNativePixelFormat = native;
  Io io;
  ReadTiff(s, b, p, false, io.ctx);
  if (io.aborting && io.error.empty()) return "(aborted without a reason)";
  return io.error;
}

// Moves the strips to the end of the file and cuts it inside them, so that the directory
// stays readable and only pixel data are missing. With `shortenCount` the byte count of a
// single strip is cut too, so that the file is consistent and only the coded data end early.
std::vector<uint8_t> CutInsideStrips(const std::vector<uint8_t>& file, double keep, bool shortenCount = false) {
  const test::ParsedIfd ifd = test::ParseTiff(file).at(0);
  std::vector<uint8_t> out(file);
  // Tags 273 and 279 are the strip offsets and strip byte counts.
  const uint32_t stripStart = ifd.Values(273).at(0);
  const auto counts = ifd.Values(279);
  uint64_t total = 0;
  for (uint32_t n : counts) total += n;
  // Strips are written first, right after the header: append a copy of them at the end and
  // point the offsets there, then cut.
  const uint32_t newStart = uint32_t(out.size());
  out.insert(out.end(), file.begin() + stripStart, file.begin() + stripStart + long(total));
  const test::IfdEntry* offsets = ifd.Find(273);
  std::vector<uint32_t> newOffsets;
  for (uint32_t o : ifd.Values(273)) newOffsets.push_back(o - stripStart + newStart);
  // A single offset is stored in the entry's own value field, 8 bytes into the 12-byte entry;
  // several offsets sit in an array that the entry points to.
  if (offsets->count == 1) {
    const size_t at = ifd.offset + 2;
    for (size_t i = 0; i < ifd.entries.size(); ++i)
      if (ifd.entries[i].tag == 273) IEPutLE32(&out[at + i * 12 + 8], newOffsets[0]);
  } else {
    for (size_t i = 0; i < newOffsets.size(); ++i) IEPutLE32(&out[offsets->value + 4 * i], newOffsets[i]);
  }
  // keep is a fraction of all strip bytes: with 72000 bytes and keep 0.6, 43200 bytes remain after
  // newStart.
  out.resize(newStart + size_t(double(total) * keep));
  if (shortenCount) {
    for (size_t i = 0; i < ifd.entries.size(); ++i)
      if (ifd.entries[i].tag == 279) IEPutLE32(&out[ifd.offset + 2 + i * 12 + 8], uint32_t(out.size() - newStart));
  }
  return out;
}

// The plausibility check of the coded size adds up every tile: a page whose first tile is
// flat (a few bytes) is not taken for a damaged file.
TEST(TiffRead, TiledPageIsMeasuredByAllItsTiles) {
  // The noise picture is 1600x1200 with a black 128x128 square in the corner. That square is the
  // first tile after tiffcp's 128x128 zip tiling, so the first tile codes to very few bytes.
  if (!test::HavePillow() || !test::HaveCommand("tiffcp")) GTEST_SKIP() << "needs Pillow and tiffcp";
  TempDir d;
  ASSERT_EQ(test::RunPython("import sys\n"
                            "from PIL import Image\n"
                            "im = Image.effect_noise((1600, 1200), 50).convert('RGB')\n"
                            "im.paste((0, 0, 0), (0, 0, 128, 128))\n"
                            "im.save(sys.argv[1])\n",
                            {d / "strips.tif"}),
            0);
  ASSERT_EQ(test::RunCommand("tiffcp -t -w 128 -l 128 -c zip " + test::ShellQuote(d / "strips.tif") + " " +
                             test::ShellQuote(d / "tiles.tif")),
            0);
  std::string error;
  const Picture tiles = Ours(d / "tiles.tif", 0, nullptr, nullptr, &error);
  ASSERT_EQ(tiles.width, 1600) << error;
  const Picture strips = Ours(d / "strips.tif", 0);
  // The tiled page must decode to the same pixels as the strip original.
  EXPECT_TRUE(tiles.rgba == strips.rgba);
}

TEST(TiffRead, TruncatedDataFailsWithTheMissingRows) {
  TIEBitmap rgb, bw;
  test::MakeTestImage(rgb, 200, 120);
  bw.Allocate(200, 120, ie1g);
  // A 1-bit row of 200 pixels is 25 bytes.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 25; ++x) bw.ScanLine(y)[x] = uint8_t(x * 37 + y * 11);
  struct Case {
    const char* name;
    TIEBitmap* picture;
    int comp, bits, samples;
    int strips;
  };
  const std::vector<Case> cases = {
      {"uncompressed", &rgb, 0, 8, 3, 4}, {"LZW", &rgb, 5, 8, 3, 4}, {"PackBits", &rgb, 8, 8, 3, 1},
      {"Deflate", &rgb, 9, 8, 3, 1},      {"JPEG", &rgb, 7, 8, 3, 1}, {"G4", &bw, 4, 1, 1, 2},
      {"G3 2-D", &bw, 3, 1, 1, 1},        {"modified Huffman", &bw, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.TIFF_Compression = uint8_t(c.comp);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    // TIFF_StripCount sets how many strips each page is written in. The multi-strip cases must
    // name the missing rows, and the single-strip cases are also cut with a matching byte count.
    p.TIFF_StripCount = c.strips;
    TIEMemoryStream s;
    Io io;
    ASSERT_EQ(WriteTiff(s, false, *c.picture, io.ctx, p), 1) << io.error;
    // Keeping 60 percent of the strip data leaves the directory whole, so the reader gets to the
    // pixel data before it fails.
    const std::string error = ReadError(CutInsideStrips(s.Data(), 0.6));
    EXPECT_NE(error.find("truncated or damaged data"), std::string::npos) << c.name << ": " << error;
    if (c.strips == 1) {
      const std::string early = ReadError(CutInsideStrips(s.Data(), 0.6, true));
      EXPECT_NE(early.find("truncated or damaged data"), std::string::npos) << c.name << ": " << early;
    }
    if (c.strips > 1) {
      EXPECT_NE(error.find(" to 120 missing"), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(TiffRead, HostileHeadersFailWithAReason) {
  TIEBitmap b;
  test::MakeTestImage(b, 20, 10);
  const std::vector<uint8_t> good = Written(b, 9);
  const test::ParsedIfd ifd = test::ParseTiff(good).at(0);
  // Overwrites the 4-byte value field of the entry with this tag, which holds the value itself for
  // one-value entries such as width, height and a single strip offset.
  auto patched = [&](uint16_t tag, uint32_t value) {
    std::vector<uint8_t> out = good;
    for (size_t i = 0; i < ifd.entries.size(); ++i)
      if (ifd.entries[i].tag == tag) IEPutLE32(&out[ifd.offset + 2 + i * 12 + 8], value);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> garbage(64, 'Z');
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 8);
  // Tags 257, 256 and 273 are image height, image width and strip offset. The empty reason of the
  // zero-height case matches any message, so only the presence of an error is checked.
  const std::vector<Case> cases = {
      {"garbage", garbage, "not a"},
      {"header without directory", headerOnly, "not a"},
      {"huge picture from a few bytes", patched(257, 50000), "cannot hold"},
      {"beyond the limits", patched(256, 3000000), "too large"},
      {"strip beyond the end", patched(273, 1u << 30), "truncated or damaged"},
      {"zero height", patched(257, 0), ""},
  };
  for (const Case& c : cases) {
    const std::string error = ReadError(c.bytes);
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

// Camera raw layouts are refused, so that loading goes on by content to the raw reader
// (as detection does), instead of giving back a preview page. Files from the DNG generator,
// with the DNGVersion tag renamed to show each other sign on its own.
TEST(TiffRead, CameraRawLayoutsAreLeftToTheRawReader) {
  TempDir tmp;
  auto dng = [&tmp](const std::string& name, const std::string& options) {
    const std::string path = tmp / name;
    EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::ShellQuote(test::FixturePath("raw/make_dng.py")) + " " +
                               test::ShellQuote(path) + " " + options),
              0);
    return test::ReadFileBytes(path);
  };
  // Overwrites the tag number in the first two bytes of the matching entry. The structure stays
  // the same, but the reader sees a different tag.
  auto renamed = [](std::vector<uint8_t> bytes, uint16_t from, uint16_t to) {
    const test::ParsedIfd ifd = test::ParseTiff(bytes).at(0);
    for (size_t i = 0; i < ifd.entries.size(); ++i)
      if (ifd.entries[i].tag == from) IEPutLE16(&bytes[ifd.offset + 2 + i * 12], to);
    return bytes;
  };
  const std::vector<uint8_t> preview = dng("preview.dng", "--width 128 --height 96 --preview 32x24");
  const std::vector<uint8_t> cfa = dng("cfa.dng", "--width 64 --height 48");
  const std::vector<uint8_t> mono = dng("mono.dng", "--width 64 --height 48 --mono");
  constexpr uint16_t kDngVersion = 50706, kTiffEpStandardId = 37398, kPrivate = 50000;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  // Only the last case, with sub-directories but no raw sign, must read without an error.
  const Case cases[] = {
      {"DNG with its preview first", preview, true},
      {"colour filter array", renamed(cfa, kDngVersion, kPrivate), true},
      {"linear raw", renamed(mono, kDngVersion, kPrivate), true},
      {"TIFF/EP thumbnail over raw sub-directories", renamed(preview, kDngVersion, kTiffEpStandardId), true},
      {"small page with sub-directories, no raw sign", renamed(preview, kDngVersion, kPrivate), false},
  };
  for (const Case& c : cases) {
    const std::string error = ReadError(c.bytes);
    if (c.refused)
      EXPECT_NE(error.find("camera raw"), std::string::npos) << c.name << ": " << error;
    else
      EXPECT_EQ(error, "") << c.name;
  }
}

TEST(TiffRead, LimitsAreCheckedBeforeAllocating) {
  TIEBitmap b;
  b.Allocate(300, 200, ie24RGB);
  b.Fill(0x808080);
  // 300*200 pixels at 3 bytes is 180000 bytes, over the 100000 limit, and a height of 200 is over
  // the 199 limit. Either must stop the read with "too large".
  const std::vector<uint8_t> file = Written(b, 0);
  TIEGlobalSettings& gs = IEGlobalSettings();
  // The global settings are restored after each change, so later tests see the defaults and the
  // final read succeeds.
  const TIEGlobalSettings saved = gs;
  gs.MaxPixelBytes = 100000;
  EXPECT_NE(ReadError(file).find("too large"), std::string::npos);
  gs = saved;
  gs.MaxImageHeight = 199;
  EXPECT_NE(ReadError(file).find("too large"), std::string::npos);
  gs = saved;
  EXPECT_EQ(ReadError(file), "");
}

}  // namespace
}  // namespace quodra

namespace quodra {
namespace {

TEST(TiffRead, FixturesLoadOrFailWithAReason) {
  const std::string dir = test::FixturePath("tiff");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".tif") continue;
    // Every other .tif in the fixture folder must load as a 24x16 picture; the two named files
    // must fail with a non-empty error.
    const bool damaged = name == "truncated.tif" || name == "bomb.tif";
    TIEBitmap b;
    TImageIO io(&b);
    const bool ok = io.LoadFromFile(entry.path().string());
    EXPECT_EQ(ok, !damaged) << name << ": " << io.LastError();
    if (ok) {
      EXPECT_EQ(b.Width(), 24) << name;
      EXPECT_EQ(b.Height(), 16) << name;
    } else {
      EXPECT_FALSE(io.LastError().empty()) << name;
    }
  }
  // A chain that points back at itself still gives its first page, once.
  TImageIO io;
  ASSERT_TRUE(io.ReadParamsFromFile(dir + "/loop.tif", true)) << io.LastError();
  EXPECT_EQ(io.Params().ImageCount, 1);
}

}  // namespace
}  // namespace quodra

namespace quodra {
namespace {

TEST(TiffRead, CieLabPagesReadLikeImageMagickReadsThem) {
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TIEBitmap source;
  test::MakeTestImage(source, 40, 30);
  TIOParams p;
  // The photometric value 7 asked for in the params is written as 8 in tag 262, which the check
  // below requires.
  p.TIFF_Photometric = 7;
  p.TIFF_Compression = 5;
  TIEMemoryStream s;
  Io io;
  ASSERT_EQ(WriteTiff(s, false, source, io.ctx, p), 1) << io.error;
  TempDir tmp;
  test::WriteFileBytes(tmp / "lab.tif", s.Data());
  const test::ParsedIfd ifd = test::ParseTiff(s.Data()).at(0);
  EXPECT_EQ(ifd.Values(262), std::vector<uint32_t>{8});
  const Picture ours = Ours(tmp / "lab.tif", 0), ref = ByImageMagick(tmp / "lab.tif", 0);
  ASSERT_EQ(ours.rgba.size(), ref.rgba.size());
  int64_t total = 0;
  for (size_t i = 0; i < ours.rgba.size(); ++i) total += std::abs(int(ours.rgba[i]) - int(ref.rgba[i]));
  // The absolute differences of all RGBA bytes are summed and divided by the 40*30 = 1200 pixels,
  // so the mean difference per pixel, over its four bytes, must stay under 6.
  EXPECT_LT(double(total) / (40 * 30), 6.0);
}

}  // namespace
}  // namespace quodra
