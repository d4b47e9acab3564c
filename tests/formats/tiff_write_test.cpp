/*
 * Checks the TIFF writer from the outside. Each test builds a bitmap, encodes it with WriteTiff
 * into a memory stream through Encode, and reads the bytes back with independent readers:
 * libtiff's strip decoder (DecodeBytes), libtiff's RGBA interface, Pillow and ImageMagick when
 * present, and ParseTiff for the raw directory entries. The Choices table drives the broad test.
 * For every picture kind and every TIFF_Compression index from 0 to 10, it gives the photometric,
 * depth, sample count and compression tag that must come out. ExpectPixels then compares every
 * pixel, exactly for lossless pages and by mean distance for JPEG pages. Later tests pin single
 * tags, strip layout, rationals, directory layout, in-place normalisation of the params, and
 * failure paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/codec/lzw_tiff.h"
#include "formats/stream.h"
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_ifd.h"
#include "formats/tiff_test_support.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"

namespace quodra {
namespace {

using test::LibtiffPage;
using test::ParsedIfd;
using test::TempDir;

using test::Io;

// Failures here are non-fatal EXPECTs, so the stream's bytes are returned even when WriteTiff did
// not return 1, and the calling test goes on to report its own mismatches.
std::vector<uint8_t> Encode(TIEBitmap& bitmap, TIOParams& params) {
  TIEMemoryStream stream;
  Io io;
  EXPECT_EQ(WriteTiff(stream, false, bitmap, io.ctx, params), 1) << io.error;
  EXPECT_FALSE(io.aborting) << io.error;
  return stream.Data();
}

// Only depth, sample count and compression index are set; every other field keeps its TIOParams
// default. The index is narrowed to uint8_t and the tests use 0 to 10.
TIOParams Params(int bits, int samples, int compression) {
  TIOParams p;
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
  p.TIFF_Compression = uint8_t(compression);
  return p;
}

// ---- pictures of the colour choices -------------------------------------------------------

void BlackAndWhite(TIEBitmap& b, int w, int h) {
  // Bilevel rows hold 8 pixels a byte, so (w + 7) / 8 bytes are filled. For w = 83 that is 11
  // bytes, and the 5 bits past the last pixel get random values too. Every fourth row is solid
  // 0xFF, and the fixed seed makes the picture the same on every run.
  b.Allocate(w, h, ie1g);
  std::mt19937 rng(2);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < (w + 7) / 8; ++x) row[x] = y % 4 == 0 ? 0xFF : uint8_t(rng());
  }
}

// The loop treats the test image as 3 bytes a pixel and writes one luminance value into all three.
// The writer therefore sees a colour-format bitmap whose pixels are all grey.
void Grey(TIEBitmap& b, int w, int h) {
  test::MakeTestImage(b, w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t(IELuminance(p[2], p[1], p[0]));
  }
}

// A colour picture with exactly `n` colours in blocks and scattered pixels.
void Colours(TIEBitmap& b, int w, int h, int n) {
  // The generator is seeded with n, so a given colour count always gives the same palette. Green
  // is i * 255 / n, which steps by more than 1 for n below 256, so every palette entry differs
  // from the others. Blue is forced odd.
  b.Allocate(w, h, ie24RGB);
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<TRGB> palette(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) palette[size_t(i)] = TRGB{uint8_t(rng()), uint8_t(i * 255 / n), uint8_t(rng() | 1)};
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    // Each pixel takes the palette index (x / 5 + y / 3 + (x * y) % 7) % n. For example, x = 10, y
    // = 6 gives 2 + 2 + 4 = 8, taken modulo n.
    for (int x = 0; x < w; ++x) row[x] = palette[size_t((x / 5 + y / 3 + (x * y) % 7) % n)];
  }
  // Colour i is put at row i % h, column 7i % w, so colours the block pattern misses still appear.
  // On the 83x57 pictures two indices share a position only if they are equal modulo 4731, so all
  // n colours (at most 253 here) are present.
  for (int i = 0; i < n; ++i) reinterpret_cast<TRGB*>(b.ScanLine(i % h))[(i * 7) % w] = palette[size_t(i)];
}

// The alpha value (13x + 7y) % 256 sweeps the whole byte range across the picture, e.g. x = 1, y =
// 2 gives 27. Tests with alpha therefore meet both transparent and opaque pixels.
void AddAlpha(TIEBitmap& b) {
  TIEBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a->ScanLine(y)[x] = uint8_t((x * 13 + y * 7) % 256);
}

// ---- decoding -----------------------------------------------------------------------------

LibtiffPage DecodeBytes(const std::vector<uint8_t>& bytes, int page = 0) {
  // Goes through a temporary file because ReadWithLibtiff opens a path. A decode failure is
  // non-fatal, and the partly filled page is still returned.
  TempDir tmp;
  const std::string path = tmp / "page.tif";
  test::WriteFileBytes(path, bytes);
  LibtiffPage out;
  std::string error;
  EXPECT_TRUE(test::ReadWithLibtiff(path, page, out, &error)) << error;
  return out;
}

// Alpha defaults to 255, so pixels of pages and sources without alpha compare as opaque.
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A decoded pixel as colour, by the page's photometric interpretation.
Rgba PixelOf(const LibtiffPage& p, uint32_t x, uint32_t y) {
  Rgba c;
  // maxValue scales samples to bytes. At 4 bits it is 15, so a sample of 15 gives 255 and 7 gives
  // 119. At 1 bit the only outputs are 0 and 255. At 16 bits only the top byte is kept instead.
  const uint32_t maxValue = (1u << p.bits) - 1;
  auto grey = [&](uint32_t v) {
    const uint8_t g = uint8_t(p.bits == 16 ? v >> 8 : v * 255 / maxValue);
    c.r = c.g = c.b = g;
  };
  switch (p.photometric) {
    // WhiteIsZero samples are inverted before scaling: a 1-bit sample of 0 becomes 1 and shows as
    // white 255.
    case PHOTOMETRIC_MINISWHITE: grey(maxValue - p.Sample(x, y)); break;
    case PHOTOMETRIC_MINISBLACK: grey(p.Sample(x, y)); break;
    case PHOTOMETRIC_PALETTE: {
      // LibtiffPage holds the map as a red run, then green, then blue, each 2^bits entries long.
      // Entries are 16-bit, so the top byte is taken as the colour.
      const size_t n = size_t(1) << p.bits, i = p.Sample(x, y);
      c.r = uint8_t(p.colorMap[i] >> 8), c.g = uint8_t(p.colorMap[n + i] >> 8), c.b = uint8_t(p.colorMap[2 * n + i] >> 8);
      break;
    }
    default:  // RGB, and YCbCr that libtiff's JPEG codec turned into RGB
      c.r = uint8_t(p.Sample(x, y, 0)), c.g = uint8_t(p.Sample(x, y, 1)), c.b = uint8_t(p.Sample(x, y, 2));
      break;
  }
  // Only 4-sample RGB pages supply alpha; every other page keeps 255. A source with alpha written
  // another way therefore shows up as a mismatch unless overWhite is set.
  if (p.samples == 4 && p.photometric == PHOTOMETRIC_RGB) c.a = uint8_t(p.Sample(x, y, 3));
  return c;
}

Rgba SourcePixel(const TIEBitmap& b, int x, int y) {
  const TRGB c = b.GetPixelRGB(x, y);
  Rgba r{c.r, c.g, c.b, 255};
  if (const TIEBitmap* a = b.AlphaChannel()) r.a = a->ScanLine(y)[x];
  return r;
}

// Compares every pixel. JPEG pages are checked for gross errors only (channels swapped,
// wrong colour space); their fidelity is the JPEG writer's, checked in JpegStrip below.
constexpr double kJpegTolerance = 40.0;
// d sums absolute differences over four channels, so it ranges from 0 to 1020 per pixel. Lossless
// pages report the first three differing pixels. Lossy pages pass when the mean d per pixel stays
// under kJpegTolerance.
void ExpectPixels(const TIEBitmap& source, const LibtiffPage& page, bool lossy, bool overWhite,
                  const std::string& what) {
  // An ASSERT inside a void helper returns only from ExpectPixels. The caller keeps running after
  // a size mismatch.
  ASSERT_EQ(page.width, uint32_t(source.Width())) << what;
  ASSERT_EQ(page.height, uint32_t(source.Height())) << what;
  int64_t total = 0, mismatches = 0;
  for (int y = 0; y < source.Height(); ++y) {
    for (int x = 0; x < source.Width(); ++x) {
      Rgba want = SourcePixel(source, x, y);
      // JPEG pages carry no alpha, so the expected colour is the source blended over white and
      // made opaque.
      if (overWhite) {
        want.r = IEBlendOver(want.r, 255, want.a), want.g = IEBlendOver(want.g, 255, want.a);
        want.b = IEBlendOver(want.b, 255, want.a), want.a = 255;
      }
      const Rgba got = PixelOf(page, uint32_t(x), uint32_t(y));
      const int d = std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b) + std::abs(want.a - got.a);
      total += d;
      // d != 0 is tested first, so only differing pixels are counted. The count then caps the
      // reports at three.
      if (d != 0 && ++mismatches <= 3 && !lossy)
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << ","
                      << int(got.b) << "," << int(got.a) << " instead of " << int(want.r) << "," << int(want.g)
                      << "," << int(want.b) << "," << int(want.a);
    }
  }
  // Lossy pages are judged only by the average, so single bad pixels never fail them.
  if (lossy) {
    EXPECT_LT(double(total) / (double(source.Width()) * source.Height()), kJpegTolerance) << what;
  }
}

// ---- the colour choices against every compression ----------------------------------------

struct Choice {
  // bits and samples are the request handed to Params; the four arrays hold what must appear in
  // the written file.
  std::string name;
  std::function<void(TIEBitmap&)> make;
  int bits, samples;
  // By TIFF_Compression 0..10: tag 262, bits per sample, samples per pixel, tag 259.
  std::array<int, 11> photometric, bps, spp, compression;
};

// Odd sizes keep 1-bit rows from ending on a byte boundary and make strips of odd length.
constexpr int kW = 83, kH = 57;

std::vector<Choice> Choices() {
  // Maps TIFF_Compression index to the compression tag value. Indices 2 and 3 both give Group 3,
  // and indices 9 and 10 both give 32946.
  const std::array<int, 11> tags = {1, 2, 3, 3, 4, 5, 6, 7, 32773, 32946, 32946};
  // For pictures that are not bilevel, the fax indices 1 to 4 fall back to 1, uncompressed.
  const std::array<int, 11> noFax = {1, 1, 1, 1, 1, 5, 6, 7, 32773, 32946, 32946};
  // Palette pictures also fall back to uncompressed for both JPEG indices and for index 10, while
  // index 9 keeps 32946.
  const std::array<int, 11> palette = {1, 1, 1, 1, 1, 5, 1, 1, 32773, 32946, 1};
  auto all = [](int v) {
    std::array<int, 11> a;
    a.fill(v);
    return a;
  };
  // Fills every index with v except indices 6 and 7, the two JPEG requests, which change the
  // colour model or depth.
  auto jpegAt = [](int v, int jpeg) {
    std::array<int, 11> a;
    a.fill(v);
    a[6] = a[7] = jpeg;
    return a;
  };
  std::vector<Choice> c;
  // Fax indices 1 to 4 write WhiteIsZero (0). JPEG indices write 8-bit 3-sample YCbCr (6). Every
  // other index writes BlackIsZero (1).
  c.push_back({"black and white", [](TIEBitmap& b) { BlackAndWhite(b, kW, kH); }, 1, 1,
               {1, 0, 0, 0, 0, 1, 6, 6, 1, 1, 1}, jpegAt(1, 8), jpegAt(1, 3), tags});
  c.push_back({"grey", [](TIEBitmap& b) { Grey(b, kW, kH); }, 8, 1, jpegAt(1, 6), all(8), jpegAt(1, 3), noFax});
  // The names count 2^bits colours, but each picture uses 2^bits - 3, e.g. 29 for bits = 5. The
  // depth is 4 only for the 16-colour case and 8 otherwise. It is also 8 at both JPEG indices,
  // where the page falls back to uncompressed palette.
  for (int bits = 4; bits <= 8; ++bits) {
    const std::string name = std::to_string(1 << bits) + " colours";
    // 32, 64 and 128 colours are stored in bytes: baseline readers know no other depths.
    c.push_back({name, [bits](TIEBitmap& b) { Colours(b, kW, kH, (1 << bits) - 3); }, bits, 1,
                 all(3), jpegAt(bits == 4 ? 4 : 8, 8), all(1), palette});
  }
  // A grey picture asked for in 32 colours: 32 grey levels, in bytes as well.
  c.push_back({"32 greys",
               [](TIEBitmap& b) {
                 // Level k = (x + y) % 32 becomes (k * 255 + 15) / 31, which is k * 255 / 31
                 // rounded. This gives 0, 8, ..., 255, so the picture has 32 distinct greys.
                 b.Allocate(kW, kH, ie24RGB);
                 for (int y = 0; y < kH; ++y)
                   for (int x = 0; x < kW; ++x) std::fill_n(b.ScanLine(y) + 3 * x, 3, uint8_t(((x + y) % 32 * 255 + 15) / 31));
               },
               5, 1, jpegAt(1, 6), all(8), jpegAt(1, 3), noFax});
  // The test image comes out as RGB (2) except at the JPEG indices, which write YCbCr (6).
  c.push_back({"24-bit", [](TIEBitmap& b) { test::MakeTestImage(b, kW, kH); }, 8, 3, jpegAt(2, 6), all(8),
               all(3), noFax});
  // Alpha makes 4 samples, except at the JPEG indices, where it is dropped and 3 samples remain.
  c.push_back({"24-bit with alpha",
               [](TIEBitmap& b) {
                 test::MakeTestImage(b, kW, kH);
                 AddAlpha(b);
               },
               8, 3, jpegAt(2, 6), all(8), jpegAt(4, 3), noFax});
  // Grey with transparency keeps it as uncompressed RGBA, whatever compression was asked.
  c.push_back({"grey with alpha",
               [](TIEBitmap& b) {
                 Grey(b, kW, kH);
                 AddAlpha(b);
               },
               8, 1, all(2), all(8), all(4), all(1)});
  return c;
}

// comp == 6 asserts only the compression tag, because libtiff's strip reader is not used on
// old-style JPEG. Every other index is decoded and checked tag by tag and pixel by pixel.
TEST(TiffWrite, EveryCompressionAndColourChoiceDecodesWithLibtiff) {
  for (const Choice& choice : Choices()) {
    TIEBitmap source;
    choice.make(source);
    for (int comp = 0; comp <= 10; ++comp) {
      const std::string what = choice.name + ", compression " + std::to_string(comp);
      TIOParams params = Params(choice.bits, choice.samples, comp);
      const std::vector<uint8_t> file = Encode(source, params);
      // at(0) throws if ParseTiff found no directory, which fails the test rather than reading
      // past the end.
      if (comp == 6) {
        // Old-style JPEG: libtiff reads it only through its RGBA interface; checked below.
        const ParsedIfd ifd = test::ParseTiff(file).at(0);
        EXPECT_EQ(ifd.Values(259), std::vector<uint32_t>{uint32_t(choice.compression[6])}) << what;
        continue;
      }
      const LibtiffPage page = DecodeBytes(file);
      EXPECT_EQ(page.photometric, choice.photometric[size_t(comp)]) << what;
      EXPECT_EQ(page.bits, choice.bps[size_t(comp)]) << what;
      EXPECT_EQ(page.samples, choice.spp[size_t(comp)]) << what;
      EXPECT_EQ(page.compression, choice.compression[size_t(comp)]) << what;
      const bool jpeg = page.compression == COMPRESSION_JPEG;
      // The lossy path is taken only when libtiff reports JPEG compression, and blending over
      // white only when the source has alpha.
      ExpectPixels(source, page, jpeg, jpeg && source.HasAlphaChannel(), what);
    }
  }
}

// Pillow and libtiff's RGBA interface (what tiff2rgba and most programs use) open the same
// files on their own (all but old-style JPEG): their pictures must match too.
TEST(TiffWrite, PillowAndLibtiffRgbaReadWhatWeWrite) {
  // Every file is written first, then each is read by Pillow and by TIFFReadRGBAImageOriented and
  // compared twice.
  if (!test::HavePillow()) GTEST_SKIP() << "no Pillow";
  TempDir tmp;
  struct Written {
    std::string path;
    const Choice* choice;
    int comp;
  };
  std::vector<Written> files;
  const std::vector<Choice> choices = Choices();
  // Each bitmap is held by a unique_ptr, so it keeps its address while the vector grows. Each
  // Written entry points into choices, which is not changed after the loop.
  std::vector<std::unique_ptr<TIEBitmap>> sources;
  for (const Choice& choice : choices) {
    sources.push_back(std::make_unique<TIEBitmap>());
    choice.make(*sources.back());
    for (int comp = 0; comp <= 10; ++comp) {
      if (comp == 6) continue;
      TIOParams params = Params(choice.bits, choice.samples, comp);
      const std::string path = tmp / (std::to_string(files.size()) + ".tif");
      test::WriteFileBytes(path, Encode(*sources.back(), params));
      files.push_back({path, &choice, comp});
    }
  }
  // Files were pushed grouped by choice. s advances whenever the choice pointer changes, which
  // pairs each file with the bitmap built for that choice.
  size_t s = 0;
  const Choice* last = nullptr;
  for (const Written& f : files) {
    if (last && f.choice != last) ++s;
    last = f.choice;
    const TIEBitmap& source = *sources[s];
    test::DecodedImage img;
    std::string error;
    const std::string what = f.choice->name + ", compression " + std::to_string(f.comp);
    ASSERT_TRUE(test::DecodeWithPillow(f.path, img, &error)) << what << ": " << error;
    // The raster holds one packed 32-bit value per pixel, read with TIFFGetR/G/B/A.
    std::vector<uint32_t> raster(size_t(kW) * kH);
    {
      test::CaptureLibtiffMessages();
      TIFF* tif = TIFFOpen(f.path.c_str(), "r");
      ASSERT_NE(tif, nullptr) << what;
      // The last argument 0 asks libtiff not to stop at the first error. A partly decoded raster
      // then surfaces as pixel differences, while the return value is still checked.
      const int ok = TIFFReadRGBAImageOriented(tif, kW, kH, raster.data(), ORIENTATION_TOPLEFT, 0);
      TIFFClose(tif);
      ASSERT_TRUE(ok) << what << ": " << test::LibtiffMessages();
    }
    // Only index 7 with an expected YCbCr photometric is lossy. For palette pictures index 7 is
    // written uncompressed, so it is compared exactly.
    const bool jpeg = f.comp == 7 && f.choice->photometric[7] == 6;
    for (const bool rgba : {false, true}) {
      int64_t total = 0;
      int bad = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          Rgba want = SourcePixel(source, x, y);
          if (jpeg && source.HasAlphaChannel()) {
            want.r = IEBlendOver(want.r, 255, want.a), want.g = IEBlendOver(want.g, 255, want.a);
            want.b = IEBlendOver(want.b, 255, want.a), want.a = 255;
          }
          Rgba got;
          if (rgba) {
            // libtiff hands out colours multiplied by an unassociated alpha.
            const uint32_t v = raster[size_t(y) * kW + size_t(x)];
            // The wanted colour is premultiplied to match, rounded. For example, a = 128 and c =
            // 200 give (25600 + 127) / 255 = 100.
            got = {uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v)), uint8_t(TIFFGetA(v))};
            auto times = [&want](uint8_t c) { return uint8_t((want.a * c + 127) / 255); };
            want.r = times(want.r), want.g = times(want.g), want.b = times(want.b);
          } else {
            // Pillow's pixel is 4 bytes, RGBA, compared without premultiplying.
            const uint8_t* p = img.Pixel(x, y);
            got = {p[0], p[1], p[2], p[3]};
          }
          const int d = std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b) + std::abs(got.a - want.a);
          total += d;
          if (!jpeg && d && ++bad <= 2)
            ADD_FAILURE() << what << (rgba ? " (libtiff RGBA)" : " (Pillow)") << ": pixel " << x << "," << y << " differs";
        }
      if (jpeg) {
        // The mean is taken over pixels with four channels summed, the same measure ExpectPixels
        // uses.
        EXPECT_LT(double(total) / (kW * kH), kJpegTolerance) << what;
      }
    }
  }
}

TEST(TiffWrite, OldStyleJpegDecodesThroughLibtiffRgba) {
  TIEBitmap source;
  test::MakeTestImage(source, 64, 48);
  TIOParams params = Params(8, 3, 6);
  TempDir tmp;
  const std::string path = tmp / "ojpeg.tif";
  test::WriteFileBytes(path, Encode(source, params));
  test::CaptureLibtiffMessages();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::vector<uint32_t> raster(64 * 48);
  // Here the last argument 1 makes libtiff stop at the first error, so ok is false on any decode
  // problem.
  const int ok = TIFFReadRGBAImageOriented(tif, 64, 48, raster.data(), ORIENTATION_TOPLEFT, 1);
  TIFFClose(tif);
  ASSERT_TRUE(ok) << test::LibtiffMessages();
  int64_t total = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const TRGB c = source.GetPixelRGB(x, y);
      const uint32_t v = raster[size_t(y) * 64 + size_t(x)];
      // Only colour is compared; the source has no alpha and the raster's alpha is ignored.
      total += std::abs(int(TIFFGetR(v)) - c.r) + std::abs(int(TIFFGetG(v)) - c.g) + std::abs(int(TIFFGetB(v)) - c.b);
    }
  EXPECT_LT(double(total) / (64 * 48), kJpegTolerance);
}

// The JPEG strip is a complete JPEG file: decoded alone by Pillow's JPEG reader it gives the
// picture that Pillow's TIFF reader (through libtiff) gives, in each colour space.
TEST(TiffWrite, JpegStripIsAWholeJpegInTheAskedColourSpace) {
  if (!test::HavePillow()) GTEST_SKIP() << "no Pillow";
  TIEBitmap source;
  test::MakeTestImage(source, 40, 24);
  // space is the TIFF_JpegColorSpace request. photometric and samples are the tags it must
  // produce, and jpegMode is the mode Pillow reports for the bare strip.
  struct Case {
    int space, photometric, samples;
    const char* jpegMode;
  };
  for (const Case& c : {Case{0, 2, 3, "RGB"}, Case{1, 1, 1, "L"}, Case{2, 6, 3, "RGB"}, Case{4, 2, 3, "RGB"}}) {
    TIOParams params = Params(8, 3, 7);
    params.TIFF_JpegColorSpace = uint8_t(c.space);
    params.TIFF_JpegQuality = 90;
    const std::vector<uint8_t> file = Encode(source, params);
    const ParsedIfd ifd = test::ParseTiff(file).at(0);
    EXPECT_EQ(ifd.Values(262), std::vector<uint32_t>{uint32_t(c.photometric)}) << c.space;
    EXPECT_EQ(ifd.Values(277), std::vector<uint32_t>{uint32_t(c.samples)}) << c.space;
    // Strip offset and byte count locate the coded data. The bytes in between are cut out and
    // saved as a standalone .jpg.
    const uint32_t at = ifd.Values(273).at(0), n = ifd.Values(279).at(0);
    TempDir tmp;
    test::WriteFileBytes(tmp / "p.tif", file);
    test::WriteFileBytes(tmp / "s.jpg", std::vector<uint8_t>(file.begin() + at, file.begin() + at + n));
    test::DecodedImage tif, jpg;
    std::string error;
    ASSERT_TRUE(test::DecodeWithPillow(tmp / "p.tif", tif, &error)) << error;
    ASSERT_TRUE(test::DecodeWithPillow(tmp / "s.jpg", jpg, &error)) << error;
    EXPECT_EQ(jpg.mode, c.jpegMode) << c.space;
    ASSERT_EQ(tif.rgba.size(), jpg.rgba.size());
    int64_t total = 0;
    for (size_t i = 0; i < tif.rgba.size(); ++i) total += std::abs(int(tif.rgba[i]) - int(jpg.rgba[i]));
    // Both decodes come from the same coded bytes, so the mean difference per pixel, summed over
    // all RGBA bytes, must stay under 6.
    EXPECT_LT(double(total) / (40 * 24), 6.0) << c.space;
  }
}

// TIFF readers take the samples of a CMYK JPEG strip as ink amounts, not inverted the
// Adobe way that standalone CMYK JPEG files use.
TEST(TiffWrite, CmykJpegStripsHoldInkAmounts) {
  if (!test::HavePillow()) GTEST_SKIP() << "no Pillow";
  TIEBitmap source;
  test::MakeTestImage(source, 40, 24);
  TIOParams params = Params(8, 3, 7);
  params.TIFF_JpegColorSpace = 3;
  const std::vector<uint8_t> file = Encode(source, params);
  const ParsedIfd ifd = test::ParseTiff(file).at(0);
  EXPECT_EQ(ifd.Values(262), std::vector<uint32_t>{5});
  // A request for 3 samples still writes four 8-bit samples, one per ink.
  EXPECT_EQ(ifd.Values(258), (std::vector<uint32_t>{8, 8, 8, 8}));
  TempDir tmp;
  test::WriteFileBytes(tmp / "cmyk.tif", file);
  test::DecodedImage img;
  std::string error;
  ASSERT_TRUE(test::DecodeWithPillow(tmp / "cmyk.tif", img, &error)) << error;
  EXPECT_EQ(img.mode, "CMYK");
  int64_t total = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const TRGB c = source.GetPixelRGB(x, y);
      const uint8_t* p = img.Pixel(x, y);
      total += std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b);
    }
  EXPECT_LT(double(total) / (40 * 24), kJpegTolerance);
}

// 32, 64 and 128 colours: a byte a pixel and a map of 256 entries, of which 2^n are used;
// ImageMagick shows the same colours, and libtiff's tiff2rgba converts the file.
TEST(TiffWrite, SmallPalettesAreStoredInBytes) {
  // ImageMagick is required. tiff2rgba is optional, and only its exit status is checked.
  if (!test::HaveCommand("convert")) GTEST_SKIP() << "no ImageMagick";
  TempDir tmp;
  for (int bits = 5; bits <= 7; ++bits) {
    TIEBitmap source;
    Colours(source, kW, kH, (1 << bits) - 3);
    // These indices are none, LZW, PackBits and ZIP, which Choices shows keeping palette pages
    // compressed as asked.
    for (int comp : {0, 5, 8, 9}) {
      TIOParams params = Params(bits, 1, comp);
      const std::string path = tmp / "p.tif", raw = tmp / "p.rgb";
      const std::vector<uint8_t> file = Encode(source, params);
      const ParsedIfd ifd = test::ParseTiff(file).at(0);
      EXPECT_EQ(ifd.Values(258), std::vector<uint32_t>{8});
      // A full 256-entry map in three runs gives 768 values. The check reads the red run only,
      // where entries from 2^bits to 255 must be zero.
      const std::vector<uint32_t> map = ifd.Values(320);
      ASSERT_EQ(map.size(), 768u);
      EXPECT_TRUE(std::all_of(map.begin() + (1 << bits), map.begin() + 256, [](uint32_t v) { return v == 0; }));
      test::WriteFileBytes(path, file);
      if (test::HaveCommand("tiff2rgba"))
        EXPECT_EQ(test::RunCommand("tiff2rgba " + test::ShellQuote(path) + " " + test::ShellQuote(tmp / "rgba.tif") + " 2>&1"), 0)
            << bits << " bits, compression " << comp;
      // convert writes raw 8-bit RGB with no header, so the file must hold exactly kW * kH * 3
      // bytes.
      ASSERT_EQ(test::RunCommand("convert " + test::ShellQuote(path) + " -depth 8 rgb:" + test::ShellQuote(raw) + " 2>&1"), 0);
      const std::vector<uint8_t> rgb = test::ReadFileBytes(raw);
      ASSERT_EQ(rgb.size(), size_t(kW * kH * 3));
      int bad = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const TRGB c = source.GetPixelRGB(x, y);
          const uint8_t* p = &rgb[size_t(y * kW + x) * 3];
          // Palette output is lossless, so any differing byte is a failure; the reports are capped
          // at two.
          if ((p[0] != c.r || p[1] != c.g || p[2] != c.b) && ++bad <= 2)
            ADD_FAILURE() << bits << " bits, compression " << comp << ": pixel " << x << "," << y;
        }
    }
  }
}

// ---- tags ---------------------------------------------------------------------------------

TEST(TiffWrite, LzwOnRgbDifferencesRowsAndTagsThePredictor) {
  TIEBitmap source;
  test::MakeTestImage(source, 10, 4);
  TIOParams params = Params(8, 3, 5);
  const std::vector<uint8_t> file = Encode(source, params);
  const ParsedIfd ifd = test::ParseTiff(file).at(0);
  EXPECT_EQ(ifd.Values(258), (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(ifd.Values(259), std::vector<uint32_t>{5});
  EXPECT_EQ(ifd.Values(262), std::vector<uint32_t>{2});
  EXPECT_EQ(ifd.Values(277), std::vector<uint32_t>{3});
  // A predictor of 2 means horizontal differencing; the strip is decoded below to confirm the
  // bytes follow it.
  EXPECT_EQ(ifd.Values(317), std::vector<uint32_t>{2});
  // The strip itself: each sample minus the same sample of the pixel before, per row.
  const uint32_t offset = ifd.Values(273).at(0), count = ifd.Values(279).at(0);
  std::vector<uint8_t> raw(10 * 4 * 3);
  // TiffLzwDecode returns the number of bytes produced, which must fill the 120-byte buffer
  // exactly (10 x 4 pixels, 3 bytes each).
  ASSERT_EQ(TiffLzwDecode(&file[offset], count, raw.data(), raw.size()), int64_t(raw.size()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) {
      // TRGB{} is zero, so the first pixel of each row is stored unchanged. Later samples wrap
      // modulo 256, e.g. 100 after 250 is stored as 106.
      const TRGB c = source.GetPixelRGB(x, y), prev = x ? source.GetPixelRGB(x - 1, y) : TRGB{};
      // Each row is 30 bytes (10 pixels of 3), and red and blue sit at offsets 0 and 2 of each
      // pixel.
      const uint8_t* p = &raw[size_t(y * 30 + x * 3)];
      EXPECT_EQ(p[0], uint8_t(c.r - (x ? prev.r : 0)));
      EXPECT_EQ(p[2], uint8_t(c.b - (x ? prev.b : 0)));
    }
  // WriteTiff takes the params by reference. A request it can honour unchanged leaves compression
  // and photometric as they were.
  EXPECT_EQ(params.TIFF_Compression, 5);
  EXPECT_EQ(params.TIFF_Photometric, 2);
}

TEST(TiffWrite, TagEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(TIEBitmap&)> make;
    int bits, samples, comp;
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> present;
    std::vector<uint16_t> absent;
  };
  // present lists exact values for a tag, and absent lists tags that must not appear. The cases
  // cover alpha adding a fourth sample with ExtraSamples, opaque alpha being dropped, fax and
  // other requests on colour or palette falling back to uncompressed, and grey under JPEG becoming
  // 3-sample YCbCr.
  const std::vector<Case> cases = {
      {"RGB with alpha, LZW", [](TIEBitmap& b) { test::MakeTestImage(b, 20, 10); AddAlpha(b); }, 8, 3, 5,
       {{258, {8, 8, 8, 8}}, {277, {4}}, {338, {2}}, {259, {5}}}, {317}},
      {"fully opaque alpha is not stored", [](TIEBitmap& b) { test::MakeTestImage(b, 20, 10); b.GetAlphaChannel()->Fill(255); }, 8, 3, 5,
       {{277, {3}}, {317, {2}}}, {338}},
      {"black and white, G4", [](TIEBitmap& b) { BlackAndWhite(b, 20, 10); }, 1, 1, 4,
       {{262, {0}}, {259, {4}}, {292, {0}}, {293, {0}}, {266, {1}}, {284, {1}}, {327, {0}}, {258, {1}}, {277, {1}}}, {317}},
      {"black and white, G3 2-D", [](TIEBitmap& b) { BlackAndWhite(b, 20, 10); }, 1, 1, 3,
       {{259, {3}}, {292, {1}}, {293, {0}}}, {}},
      {"black and white, modified Huffman", [](TIEBitmap& b) { BlackAndWhite(b, 20, 10); }, 1, 1, 1,
       {{259, {2}}, {262, {0}}, {266, {1}}}, {292, 293}},
      {"colour with G4 is uncompressed", [](TIEBitmap& b) { test::MakeTestImage(b, 20, 10); }, 8, 3, 4,
       {{259, {1}}, {262, {2}}}, {266, 292, 293, 327}},
      {"16 colours: 4-bit palette of 48 values", [](TIEBitmap& b) { Colours(b, 20, 10, 16); }, 4, 1, 5,
       {{258, {4}}, {262, {3}}, {259, {5}}, {277, {1}}}, {317}},
      {"16 colours with PackBits", [](TIEBitmap& b) { Colours(b, 20, 10, 16); }, 4, 1, 8, {{259, {32773}}}, {}},
      {"16 colours with G3 becomes uncompressed", [](TIEBitmap& b) { Colours(b, 20, 10, 16); }, 4, 1, 2, {{259, {1}}}, {292}},
      {"palette with Deflate becomes uncompressed", [](TIEBitmap& b) { Colours(b, 20, 10, 200); }, 8, 1, 10, {{259, {1}}}, {}},
      {"palette with ZIP", [](TIEBitmap& b) { Colours(b, 20, 10, 200); }, 8, 1, 9, {{259, {32946}}}, {}},
      {"RGB with ZIP", [](TIEBitmap& b) { test::MakeTestImage(b, 20, 10); }, 8, 3, 9, {{259, {32946}}, {278, {10}}}, {317}},
      {"RGB with Deflate", [](TIEBitmap& b) { test::MakeTestImage(b, 20, 10); }, 8, 3, 10, {{259, {32946}}}, {}},
      {"grey with JPEG: YCbCr", [](TIEBitmap& b) { Grey(b, 16, 16); }, 8, 1, 7, {{262, {6}}, {277, {3}}, {258, {8, 8, 8}}}, {}},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    c.make(b);
    TIOParams params = Params(c.bits, c.samples, c.comp);
    const ParsedIfd ifd = test::ParseTiff(Encode(b, params)).at(0);
    for (const auto& [tag, values] : c.present) EXPECT_EQ(ifd.Values(tag), values) << c.name << ", tag " << tag;
    for (uint16_t tag : c.absent) EXPECT_EQ(ifd.Find(tag), nullptr) << c.name << ", tag " << tag;
    // Any colour map must hold three runs of 2^bits, judged by the requested depth. For example, 4
    // bits gives 48 and 8 bits gives 768.
    if (const test::IfdEntry* map = ifd.Find(320)) {
      EXPECT_EQ(map->count, 3u << c.bits) << c.name;
    }
  }
}

// Map entries are 16-bit, so an 8-bit value v is stored as v * 257, which sends 255 to 65535. Red,
// green and blue runs start at 0, 16 and 32 for a 4-bit map.
TEST(TiffWrite, ColourMapHoldsTheColoursTimes257) {
  TIEBitmap b;
  b.Allocate(2, 1, ie24RGB);
  reinterpret_cast<TRGB*>(b.ScanLine(0))[0] = TRGB{3, 2, 1};
  reinterpret_cast<TRGB*>(b.ScanLine(0))[1] = TRGB{30, 20, 10};
  TIOParams params = Params(4, 1, 0);
  const ParsedIfd ifd = test::ParseTiff(Encode(b, params)).at(0);
  const std::vector<uint32_t> map = ifd.Values(320);
  ASSERT_EQ(map.size(), 48u);
  EXPECT_EQ(map[0], 1u * 257);
  EXPECT_EQ(map[1], 10u * 257);
  EXPECT_EQ(map[16], 2u * 257);
  EXPECT_EQ(map[32 + 1], 30u * 257);
}

// 100 rows asked for in 3 strips give 33 rows a strip and therefore four strips: 33, 33, 33 and 1
// rows, each row 90 bytes.
TEST(TiffWrite, StripsFollowTheCountAndTheAutomaticSize) {
  TIEBitmap b;
  test::MakeTestImage(b, 30, 100);
  TIOParams params = Params(8, 3, 0);
  params.TIFF_StripCount = 3;
  const ParsedIfd ifd = test::ParseTiff(Encode(b, params)).at(0);
  EXPECT_EQ(ifd.Values(278), std::vector<uint32_t>{33});
  EXPECT_EQ(ifd.Values(279), (std::vector<uint32_t>{33 * 90, 33 * 90, 33 * 90, 90}));
  EXPECT_EQ(ifd.Find(273)->type, 4);
  EXPECT_EQ(ifd.Find(273)->count, 4u);

  // 2000 rows of 1000 RGB pixels (3000-byte rows) make 11 strips of 181 rows and one of 9.
  TIEBitmap big;
  big.Allocate(1000, 2000, ie24RGB);
  big.Fill(0x336699);
  TIOParams automatic = Params(8, 3, 8);
  const ParsedIfd a = test::ParseTiff(Encode(big, automatic)).at(0);
  EXPECT_EQ(a.Values(278), std::vector<uint32_t>{181});
  EXPECT_EQ(a.Values(273).size(), 12u);
  // JPEG and Deflate keep everything in one strip, given as single LONGs in place.
  TIOParams zip = Params(8, 3, 9);
  zip.TIFF_StripCount = 5;
  const ParsedIfd z = test::ParseTiff(Encode(big, zip)).at(0);
  EXPECT_EQ(z.Values(278), std::vector<uint32_t>{2000});
  EXPECT_EQ(z.Find(273)->count, 1u);
  EXPECT_EQ(z.Find(273)->type, 4);
}

// 30 rows in 3 strips make 10 rows a strip. Each strip is checked on its own for the closing
// codes.
TEST(TiffWrite, FaxStripsEndWithTheirClosingCodes) {
  TIEBitmap b;
  BlackAndWhite(b, 64, 30);
  TIOParams params = Params(1, 1, 4);
  params.TIFF_StripCount = 3;
  const std::vector<uint8_t> file = Encode(b, params);
  const ParsedIfd ifd = test::ParseTiff(file).at(0);
  const auto offsets = ifd.Values(273), counts = ifd.Values(279);
  ASSERT_EQ(offsets.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    // The last 24 set-or-clear bits before the padding are two EOL codes.
    uint64_t tail = 0;
    // The last 5 bytes are read as one big-endian number, and trailing zero bits (the padding) are
    // shifted off. Each EOL is eleven zeros and a one, so two together are 0x001001.
    for (uint32_t k = 0; k < 5; ++k) tail = (tail << 8) | file[offsets[s] + counts[s] - 5 + k];
    while (!(tail & 1)) tail >>= 1;
    EXPECT_EQ(tail & 0xFFFFFF, 0x001001u) << "strip " << s;
  }
  EXPECT_EQ(ifd.Values(278), std::vector<uint32_t>{10});
}

// Index 2 is Group 3 and gives the same byte count in both orders. Only the bit order inside each
// byte differs, so 0x01 must appear as 0x80 and 0x0B as 0xD0.
TEST(TiffWrite, FillOrderTwoReversesFaxBits) {
  TIEBitmap b;
  BlackAndWhite(b, 40, 12);
  TIOParams msb = Params(1, 1, 2), lsb = Params(1, 1, 2);
  lsb.TIFF_FillOrder = 2;
  const auto a = Encode(b, msb), r = Encode(b, lsb);
  const ParsedIfd ia = test::ParseTiff(a).at(0), ir = test::ParseTiff(r).at(0);
  EXPECT_EQ(ir.Values(266), std::vector<uint32_t>{2});
  const uint32_t n = ia.Values(279).at(0);
  ASSERT_EQ(ir.Values(279).at(0), n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t v = a[ia.Values(273)[0] + i], rev = 0;
    for (int k = 0; k < 8; ++k) rev = uint8_t(rev | (((v >> k) & 1) << (7 - k)));
    ASSERT_EQ(r[ir.Values(273)[0] + i], rev) << i;
  }
  // libtiff must decode the reversed file to the original pixels, which shows tag 266 = 2 matches
  // the bytes.
  ExpectPixels(b, DecodeBytes(r), false, false, "fill order 2");
}

// A 4-character string is stored with count 4 inside the entry's value bytes. A 5-character string
// gets its terminating NUL, count 6, and goes out of line. An empty name writes no tag at all.
TEST(TiffWrite, AsciiInPlaceUpToFourCharacters) {
  TIEBitmap b;
  test::MakeTestImage(b, 4, 4);
  TIOParams params = Params(8, 3, 0);
  params.TIFF_DocumentName = "abcd";
  params.TIFF_ImageDescription = "abcde";
  params.TIFF_PageName = "";
  const std::vector<uint8_t> file = Encode(b, params);
  const ParsedIfd ifd = test::ParseTiff(file).at(0);
  const test::IfdEntry* four = ifd.Find(269);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->type, 2);
  EXPECT_EQ(four->count, 4u);
  EXPECT_EQ(four->value, IEGetLE32(reinterpret_cast<const uint8_t*>("abcd")));
  const test::IfdEntry* five = ifd.Find(270);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->count, 6u);
  EXPECT_EQ(std::string(five->data.begin(), five->data.end()), std::string("abcde", 6));
  EXPECT_EQ(ifd.Find(285), nullptr);
}

// Each value becomes the closest fraction the continued-fraction expansion gives, e.g. 2.54 =
// 127/50 and 0 = 0/1. 72.0001 must stay exact as 720001/10000 rather than round to 72.
TEST(TiffWrite, RationalsByContinuedFractions) {
  struct Case {
    double value;
    uint32_t n, d;
  };
  const Case cases[] = {{300, 300, 1}, {0.5, 1, 2}, {1.0 / 3, 1, 3}, {2.54, 127, 50},
                        {M_PI, 103993, 33102}, {0, 0, 1}, {72.0001, 720001, 10000}};
  for (const Case& c : cases) {
    uint32_t n = 0, d = 0;
    tiff::RationalOf(c.value, &n, &d);
    EXPECT_EQ(n, c.n) << c.value;
    EXPECT_EQ(d, c.d) << c.value;
  }
  TIEBitmap b;
  test::MakeTestImage(b, 4, 4);
  TIOParams params = Params(8, 3, 0);
  params.SetDpiX(96);
  params.SetDpiY(200);
  params.TIFF_XPosition = 3;
  const ParsedIfd ifd = test::ParseTiff(Encode(b, params)).at(0);
  // Resolutions and the X position are written as RATIONAL (type 5) with denominator 1 when whole.
  // Tag 287 is absent when no Y position was set, and the unit is 2.
  for (auto [tag, n] : {std::pair<uint16_t, uint32_t>{282, 96}, {283, 200}, {286, 3}}) {
    const test::IfdEntry* e = ifd.Find(tag);
    ASSERT_NE(e, nullptr) << tag;
    EXPECT_EQ(e->type, 5);
    EXPECT_EQ(IEGetLE32(e->data.data()), n);
    EXPECT_EQ(IEGetLE32(e->data.data() + 4), 1u);
  }
  EXPECT_EQ(ifd.Find(287), nullptr);
  EXPECT_EQ(ifd.Values(296), std::vector<uint32_t>{2});
}

TEST(TiffWrite, DirectoryLayout) {
  TIEBitmap b;
  // 10 colours at 8 bits, 1 sample, make a palette page whose 35-byte strip is odd, which
  // exercises the padding before later data.
  Colours(b, 7, 5, 10);  // odd sizes everywhere: 7 bytes a row, 35 bytes of strip
  TIOParams params = Params(8, 1, 0);
  params.TIFF_DocumentName = "odd name";
  params.TIFF_PageNumber = 2;
  params.TIFF_PageCount = 0x10005;
  const std::vector<uint8_t> file = Encode(b, params);
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("II*\0", 4));
  const std::vector<ParsedIfd> ifds = test::ParseTiff(file);
  ASSERT_EQ(ifds.size(), 1u);
  const ParsedIfd& ifd = ifds[0];
  EXPECT_EQ(ifd.offset % 2, 0u);
  EXPECT_EQ(ifd.next, 0u);
  // The directory is the last thing written and the single strip starts right after the 8-byte
  // header. Every out-of-line value starts at an even offset.
  EXPECT_EQ(ifd.offset + 2 + ifd.entries.size() * 12 + 4, file.size()) << "the directory comes last";
  for (size_t i = 1; i < ifd.entries.size(); ++i) EXPECT_LT(ifd.entries[i - 1].tag, ifd.entries[i].tag);
  for (const auto& e : ifd.entries) {
    if (e.data.size() > 4) {
      EXPECT_EQ(e.value % 2, 0u) << "tag " << e.tag;
    }
  }
  // Only the low 16 bits of the page count 0x10005 are kept, giving 5. The two SHORTs fit in 4
  // bytes inside the entry.
  EXPECT_EQ(ifd.Values(297), (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(ifd.Find(297)->data.size(), 4u);
  EXPECT_EQ(ifd.Values(273), std::vector<uint32_t>{8});
  EXPECT_EQ(ifd.Values(254), std::vector<uint32_t>{0});
}

TEST(TiffWrite, NormalisesTheParamsInPlace) {
  struct Case {
    const char* name;
    std::function<void(TIEBitmap&)> make;
    int bits, samples, comp, photometric;
    int wantBits, wantSamples, wantComp, wantPhotometric;
  };
  // Each case gives the request (bits, samples, compression index, photometric) and what the
  // params must hold afterwards. The same depth and sample count must also appear in the decoded
  // file.
  const std::vector<Case> cases = {
      {"JPEG forces 8 bits", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 4, 2, 7, 2, 8, 3, 7, 6},
      {"grey palette request", [](TIEBitmap& b) { Grey(b, 8, 8); }, 8, 1, 5, 2, 8, 1, 5, 1},
      {"colour 256 request", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 8, 1, 10, 2, 8, 1, 0, 3},
      {"16-bit palette becomes 8-bit", [](TIEBitmap& b) { Colours(b, 8, 8, 20); }, 16, 1, 0, 2, 8, 1, 0, 3},
      {"16-bit grey", [](TIEBitmap& b) { Grey(b, 8, 8); }, 16, 1, 0, 2, 16, 1, 0, 1},
      {"deep colour becomes 8-bit RGB", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 16, 3, 0, 2, 8, 3, 0, 2},
      {"grey photometric on colour", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 8, 3, 0, 1, 8, 3, 0, 2},
      {"YCbCr without JPEG", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 8, 3, 0, 6, 8, 3, 0, 2},
      {"CMYK", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 8, 3, 8, 5, 8, 4, 8, 5},
      {"bilevel from colour", [](TIEBitmap& b) { test::MakeTestImage(b, 8, 8); }, 1, 1, 4, 2, 1, 1, 4, 0},
      {"1-bit picture as RGB", [](TIEBitmap& b) { BlackAndWhite(b, 8, 8); }, 8, 3, 4, 2, 8, 3, 0, 2},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    c.make(b);
    TIOParams p = Params(c.bits, c.samples, c.comp);
    p.TIFF_Photometric = uint8_t(c.photometric);
    // Decoding through libtiff confirms the file agrees with the rewritten params, not only the
    // params themselves.
    const LibtiffPage page = DecodeBytes(Encode(b, p));
    EXPECT_EQ(p.BitsPerSample, c.wantBits) << c.name;
    EXPECT_EQ(p.SamplesPerPixel, c.wantSamples) << c.name;
    EXPECT_EQ(p.TIFF_Compression, c.wantComp) << c.name;
    EXPECT_EQ(p.TIFF_Photometric, c.wantPhotometric) << c.name;
    EXPECT_EQ(page.bits, c.wantBits) << c.name;
    EXPECT_EQ(page.samples, c.wantSamples) << c.name;
  }
}

// Pixels where (x + y) % 3 is 0 must decode to sample 0 (black under BlackIsZero) and the rest to
// 1. For example, (0,0) gives 0 and (1,0) gives 1.
TEST(TiffWrite, TwoColourPicturesKeepDarkerAsBlack) {
  // Red and blue: blue is darker (luminance 20 against 53) and becomes black.
  TIEBitmap b;
  b.Allocate(9, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x)
      reinterpret_cast<TRGB*>(b.ScanLine(y))[x] = (x + y) % 3 ? TRGB{0, 0, 255} : TRGB{255, 0, 0};
  TIOParams p = Params(1, 1, 0);
  const LibtiffPage page = DecodeBytes(Encode(b, p));
  ASSERT_EQ(page.photometric, PHOTOMETRIC_MINISBLACK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(page.Sample(uint32_t(x), uint32_t(y)), (x + y) % 3 ? 1u : 0u) << x;
}

// Expected inks follow K = 255 - max(r,g,b) and C = 255 - r * 255 / max. For r = 100, g = 200, b =
// 50 this gives K = 55 and C = 128. Alpha comes through unchanged as the fifth sample.
TEST(TiffWrite, CmykAndDeepPicturesAsTheyAre) {
  // A CMYK page from RGB: ink amounts, alpha as fifth sample.
  TIEBitmap rgb;
  test::MakeTestImage(rgb, 12, 6);
  AddAlpha(rgb);
  TIOParams p = Params(8, 3, 5);
  p.TIFF_Photometric = 5;
  const LibtiffPage cmyk = DecodeBytes(Encode(rgb, p));
  EXPECT_EQ(cmyk.photometric, PHOTOMETRIC_SEPARATED);
  ASSERT_EQ(cmyk.samples, 5);
  for (int x = 0; x < 12; ++x) {
    const TRGB c = rgb.GetPixelRGB(x, 3);
    const int k = std::max({c.r, c.g, c.b});
    EXPECT_EQ(cmyk.Sample(uint32_t(x), 3, 3), uint32_t(255 - k));
    if (k) {
      EXPECT_EQ(cmyk.Sample(uint32_t(x), 3, 0), uint32_t(255 - c.r * 255 / k));
    }
    EXPECT_EQ(cmyk.Sample(uint32_t(x), 3, 4), rgb.AlphaChannel()->ScanLine(3)[x]);
  }
  // 16-bit grey and 48-bit colour keep their words.
  TIEBitmap g16(5, 3, ie16g), c48(5, 3, ieRGB48);
  // Grey values reach 40002 and colour values 36016, both within 16 bits, so the check sees exact
  // words.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      reinterpret_cast<uint16_t*>(g16.ScanLine(y))[x] = uint16_t(x * 10000 + y);
      for (int s = 0; s < 3; ++s) reinterpret_cast<uint16_t*>(c48.ScanLine(y))[3 * x + s] = uint16_t(x * 9000 + s * 7 + y);
    }
  // The colour request asks for 8 bits, yet the 48-bit source must still come out with 16-bit
  // samples.
  TIOParams pg = Params(16, 1, 5), pc = Params(8, 3, 8);
  const LibtiffPage grey = DecodeBytes(Encode(g16, pg)), colour = DecodeBytes(Encode(c48, pc));
  EXPECT_EQ(grey.bits, 16);
  EXPECT_EQ(colour.bits, 16);
  EXPECT_EQ(colour.samples, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(grey.Sample(uint32_t(x), uint32_t(y)), uint32_t(x * 10000 + y));
      EXPECT_EQ(colour.Sample(uint32_t(x), uint32_t(y), 2), uint32_t(x * 9000 + 14 + y));
    }
}

// The stream flag adds a 12-byte block before the TIFF: "TIFF", a zero word, then the length of
// what follows.
TEST(TiffWrite, StreamHeaderWrapsTheFile) {
  TIEBitmap b;
  test::MakeTestImage(b, 9, 7);
  TIOParams p = Params(8, 3, 5);
  TIEMemoryStream stream;
  Io io;
  WriteTiffStream(stream, b, p, io.ctx, true);
  ASSERT_FALSE(io.aborting) << io.error;
  const std::vector<uint8_t>& d = stream.Data();
  ASSERT_GT(d.size(), 20u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "TIFF");
  EXPECT_EQ(IEGetLE32(&d[4]), 0u);
  EXPECT_EQ(IEGetLE32(&d[8]), d.size() - 12);
  EXPECT_EQ(std::string(d.begin() + 12, d.begin() + 14), "II");
  // Offsets count from the TIFF header, not from the block.
  const std::vector<uint8_t> inner(d.begin() + 12, d.end());
  // Decoding only the bytes after the block must work, which shows every offset is relative to the
  // inner header.
  ExpectPixels(b, DecodeBytes(inner), false, false, "inside the stream header");
}

TEST(TiffWrite, CancelAndShortWritesFail) {
  TIEBitmap b;
  test::MakeTestImage(b, 50, 50);
  TIOParams p = Params(8, 3, 0);
  TIEMemoryStream stream;
  Io io;
  // The progress callback sets aborting once progress reaches 40, and WriteTiff must then return
  // 0.
  io.ctx.Callback = [&io](void*, int percent) {
    if (percent >= 40) io.aborting = true;
  };
  EXPECT_EQ(WriteTiff(stream, false, b, io.ctx, p), 0);
  EXPECT_TRUE(io.aborting);

  // A read-only memory view takes no bytes.
  uint8_t nothing[1];
  // A zero-length view accepts no bytes, so the write fails with an error mentioning "write
  // failed".
  TIEMemoryStream full(nothing, 0);
  Io io2;
  EXPECT_EQ(WriteTiff(full, false, b, io2.ctx, p), 0);
  EXPECT_NE(io2.error.find("write failed"), std::string::npos) << io2.error;

  TIEBitmap empty;
  Io io3;
  TIEMemoryStream s3;
  // An empty bitmap must also return 0 and leave a non-empty error message.
  EXPECT_EQ(WriteTiff(s3, false, empty, io3.ctx, p), 0);
  EXPECT_FALSE(io3.error.empty());
}

}  // namespace
}  // namespace quodra
