/*
 * Checks the JPEG 2000 writer and reader in both forms, the bare code stream and the JP2 file,
 * against OpenJPEG's command-line tools and Pillow. Lossless colour layouts are written through
 * Write, decoded by opj_decompress into PGM or PPM, and compared sample by sample. Lossy rates are
 * checked for file size and for PSNR after Pillow decodes them. The reading tests cover files from
 * both tools, resolution reduction, header-only reads, truncation, and a capture resolution box
 * spliced in by WithResolutionBox.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg2000/jpeg2000.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::Io;
using test::TempDir;

// Picks the code-stream writer or the JP2 file writer and returns the bytes it produced.
std::vector<uint8_t> Write(TIEBitmap& bitmap, TIOParams& params, bool codeStream) {
  return test::WriteToBytes(codeStream ? J2kWriteFunction : Jp2WriteFunction, bitmap, params);
}

// opj_decompress's PGM or PPM output: the component values as stored, with their maximum.
struct Samples {
  // maxval is the stated maximum, 2^precision − 1, which is how the tests read back the precision
  // that was written.
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<int> v;
};
// Runs opj_decompress into a PGM for one component or a PPM for three, then parses the netpbm
// header. After the two-byte magic come three decimal fields, with whitespace and '#' comments
// skipped. Samples are big-endian 16-bit when maxval exceeds 255, else one byte each. Returns
// false when the tool fails or too few bytes follow.
bool DecodeWithOpenJpegTool(const std::string& path, bool grey, Samples& s) {
  const std::string out = path + (grey ? ".pgm" : ".ppm");
  if (test::RunCommand("opj_decompress -quiet -i " + test::ShellQuote(path) + " -o " + test::ShellQuote(out) +
                       " >/dev/null 2>&1") != 0)
    return false;
  const std::vector<uint8_t> d = test::ReadFileBytes(out);
  size_t pos = 2;
  int fields[3];
  for (int& f : fields) {
    while (pos < d.size() && (std::isspace(d[pos]) || d[pos] == '#'))
      if (d[pos++] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
    f = 0;
    while (pos < d.size() && std::isdigit(d[pos])) f = f * 10 + (d[pos++] - '0');
  }
  // Exactly one whitespace byte separates the maximum from the samples, so stepping one byte lands
  // on the first sample even when that sample looks like whitespace.
  ++pos;
  s.width = fields[0], s.height = fields[1], s.maxval = fields[2], s.channels = grey ? 1 : 3;
  const size_t n = size_t(s.width) * s.height * s.channels, bytes = s.maxval > 255 ? 2 : 1;
  if (d.size() < pos + n * bytes) return false;
  s.v.resize(n);
  for (size_t i = 0; i < n; ++i)
    s.v[i] = bytes == 2 ? d[pos + i * 2] << 8 | d[pos + i * 2 + 1] : d[pos + i];
  return true;
}

struct ColourCase {
  const char* name;
  TIEPixelFormat pf;
  int bits;        // BitsPerSample asked for
  int colourSpace; // J2000_ColorSpace asked for
  int components;  // expected
  int precision;   // expected
};

// The colour choices of a conversion, written losslessly and compared sample by sample.
TEST(Jpeg2000Write, LosslessLayoutsMatchOpenJpegDecoder) {
  if (!test::HaveCommand("opj_decompress")) GTEST_SKIP() << "opj_decompress missing";
  // The 1-bit and grey bitmaps keep their own depth whatever BitsPerSample asks, while RGB takes
  // the requested bits. Colour space 0 turns RGB into one component. The paletted case asks for
  // colour space 2 and 5 bits and expects three components at 5 bits.
  const ColourCase cases[] = {
      {"bw", ie1g, 8, 1, 1, 1},         {"grey", ie8g, 8, 1, 1, 8},
      {"grey16", ie16g, 8, 1, 1, 16},   {"rgb", ie24RGB, 8, 1, 3, 8},
      {"16 colours", ie24RGB, 4, 1, 3, 4}, {"grey request", ie24RGB, 8, 0, 1, 8},
      {"palette", ie8p, 5, 2, 3, 5},
  };
  TempDir dir;
  for (bool codeStream : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (codeStream ? " j2k" : " jp2"));
      TIEBitmap b;
      test::MakeTestImage(b, 33, 21, c.pf, 4);
      TIEBitmap original;
      // Comparisons use a copy taken before writing, so they do not depend on what the writer
      // leaves in b.
      original.Assign(b);
      TIOParams p;
      p.BitsPerSample = c.bits;
      p.J2000_ColorSpace = uint8_t(c.colourSpace);
      p.J2000_Rate = 1.0;
      const std::string path = dir / (std::string("x") + (codeStream ? ".j2k" : ".jp2"));
      test::WriteFileBytes(path, Write(b, p, codeStream));
      Samples s;
      ASSERT_TRUE(DecodeWithOpenJpegTool(path, c.components == 1, s));
      ASSERT_EQ(33, s.width);
      ASSERT_EQ(21, s.height);
      ASSERT_EQ((1 << c.precision) - 1, s.maxval);
      const long double m = (1 << c.precision) - 1;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) {
          const size_t i = (size_t(y) * 33 + x) * s.channels;
          const TRGB e = original.GetPixelRGB(x, y);
          if (c.pf == ie1g) {
            // A 1-bit pixel is stored as 0 or 1 at precision 1.
            ASSERT_EQ(e.r ? 1 : 0, s.v[i]);
          } else if (c.pf == ie16g) {
            const uint8_t* q = original.ScanLine(y) + x * 2;
            // A 16-bit grey row holds its samples low byte first.
            ASSERT_EQ(q[0] | q[1] << 8, s.v[i]);
          } else if (c.pf == ie8g) {
            ASSERT_EQ(original.ScanLine(y)[x], s.v[i]);
          } else if (c.components == 1) {
            // Grey from RGB is the integer luma (21r + 71g + 8b) / 100, scaled by m/255 and
            // truncated. For example, r = g = b = 100 gives 100 at 8 bits.
            ASSERT_EQ(int(std::trunc(((21 * e.r + 71 * e.g + 8 * e.b) / 100) / 255.0L * m)), s.v[i]);
          } else {
            // Each channel is scaled to the precision and truncated. At 4 bits m = 15, so 200
            // becomes trunc(200 × 15 / 255) = 11.
            const double f = double(m) / 255.0;
            ASSERT_EQ(int(std::trunc(f * e.r)), s.v[i]) << x << "," << y;
            ASSERT_EQ(int(std::trunc(f * e.g)), s.v[i + 1]);
            ASSERT_EQ(int(std::trunc(f * e.b)), s.v[i + 2]);
          }
        }
    }
}

// Squared error summed over the three channels of every pixel, averaged, and expressed in decibels
// against a 255 peak. An MSE of 1 gives about 48.1 dB, and identical images give 99 instead of an
// infinite value.
double Psnr(const TIEBitmap& a, const TIEBitmap& b) {
  double se = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.GetPixelRGB(x, y), q = b.GetPixelRGB(x, y);
      se += std::pow(p.r - q.r, 2) + std::pow(p.g - q.g, 2) + std::pow(p.b - q.b, 2);
    }
  const double mse = se / (3.0 * a.Width() * a.Height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(Jpeg2000Write, RateBoundsTheSizeAndPillowDecodesIt) {
  TIEBitmap b;
  test::MakeTestImage(b, 128, 96, ie24RGB, 7);
  TempDir dir;
  for (double rate : {0.05, 0.2}) {
    for (int order : {0, 1}) {
      SCOPED_TRACE(std::to_string(rate) + " order " + std::to_string(order));
      TIOParams p;
      p.J2000_Rate = rate;
      p.J2000_ProgressionOrder = uint8_t(order);
      TIEBitmap copy;
      copy.Assign(b);
      const std::vector<uint8_t> d = Write(copy, p, false);
      // The output may exceed rate × raw size by 5% plus 200 bytes. At rate 0.05, the 36864 raw
      // bytes allow about 2135 bytes.
      EXPECT_LE(double(d.size()), rate * 128 * 96 * 3 * 1.05 + 200);
      const std::string path = dir / "r.jp2";
      test::WriteFileBytes(path, d);
      test::DecodedImage dec;
      std::string err;
      ASSERT_TRUE(test::DecodeWithPillow(path, dec, &err)) << err;
      TIEBitmap back(128, 96, ie24RGB);
      for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
          const uint8_t* q = dec.Pixel(x, y);
          // Pillow's pixels come as R, G, B, while an ie24RGB row stores blue first.
          back.ScanLine(y)[x * 3] = q[2], back.ScanLine(y)[x * 3 + 1] = q[1], back.ScanLine(y)[x * 3 + 2] = q[0];
        }
      // The lower rate gets the lower quality floor, 22 dB against 28.
      EXPECT_GT(Psnr(b, back), rate < 0.1 ? 22 : 28);
      // The progression order is recorded in the COD marker (after SIZ).
      const uint8_t cod[2] = {0xFF, 0x52};
      auto it = std::search(d.begin(), d.end(), cod, cod + 2);
      ASSERT_NE(d.end(), it);
      // After the FF 52 marker come two length bytes and the Scod byte, so byte 5 holds the
      // progression order.
      EXPECT_EQ(order, it[5]);
    }
  }
}

TEST(Jpeg2000Write, Jp2IsTheCodeStreamInBoxes) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 30, ie24RGB, 2);
  TIOParams p;
  p.J2000_Rate = 1.0;  // lossy budgets count the JP2 boxes, so only lossless streams match
  TIEBitmap copy;
  copy.Assign(b);
  // The JP2 writer gets a copy and the code-stream writer gets b itself, so both start from the
  // same pixels.
  const std::vector<uint8_t> jp2 = Write(copy, p, false), j2k = Write(b, p, true);
  ASSERT_GT(j2k.size(), 20u);
  // A code stream must open with the FF 4F start-of-codestream marker.
  EXPECT_EQ(0xFF, j2k[0]);
  EXPECT_EQ(0x4F, j2k[1]);
  // The file must open with the 12-byte JP2 signature box.
  const uint8_t sig[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  ASSERT_EQ(0, std::memcmp(jp2.data(), sig, 12));
  const char box[] = "jp2c";
  auto it = std::search(jp2.begin(), jp2.end(), box, box + 4);
  ASSERT_NE(jp2.end(), it);
  // Everything after the jp2c type is taken as the code stream, so that box must be the file's
  // last.
  const std::vector<uint8_t> inner(it + 4, jp2.end());
  EXPECT_EQ(j2k.size(), inner.size());
  for (size_t i = 0; i < std::min(j2k.size(), inner.size()); ++i)
    ASSERT_EQ(j2k[i], inner[i]) << "first difference at " << i;
}

TEST(Jpeg2000Read, FilesOfOpenJpegAndPillow) {
  TempDir dir;
  const std::string png = dir / "src.png", pnga = dir / "srca.png", grey = dir / "grey.png";
  ASSERT_EQ(0, test::RunPython(
                   "import sys\nfrom PIL import Image\n"
                   "im = Image.new('RGB', (45, 31))\n"
                   "im.putdata([((x*7)%256, (y*9)%256, (x*y)%256) for y in range(31) for x in range(45)])\n"
                   "im.save(sys.argv[1]); im.convert('L').save(sys.argv[3])\n"
                   "a = im.copy(); a.putalpha(Image.linear_gradient('L').resize((45, 31))); a.save(sys.argv[2])\n"
                   "im.save(sys.argv[1] + '.pil.jp2', irreversible=False)\n"
                   "a.save(sys.argv[2] + '.pil.j2k', irreversible=False)\n"
                   "im.convert('L').save(sys.argv[3] + '.pil.jp2', irreversible=False)\n",
                   {png, pnga, grey}));
  // opj_compress writes losslessly by default, and -n 4 asks for four resolution levels.
  ASSERT_EQ(0, test::RunCommand("opj_compress -i " + png + " -o " + png + ".opj.j2k -n 4 >/dev/null 2>&1"));
  ASSERT_EQ(0, test::RunCommand("opj_compress -i " + grey + " -o " + grey + ".opj.jp2 -n 4 >/dev/null 2>&1"));
  // With irreversible=False Pillow also writes losslessly, so every case must match its PNG
  // reference exactly.
  struct Case {
    std::string path, reference;
    bool codeStream, alpha, grey;
  } const cases[] = {
      {png + ".pil.jp2", png, false, false, false},  {pnga + ".pil.j2k", pnga, true, true, false},
      {grey + ".pil.jp2", grey, false, false, true}, {png + ".opj.j2k", png, true, false, false},
      {grey + ".opj.jp2", grey, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::DecodedImage ref;
    ASSERT_TRUE(test::DecodeWithPillow(c.reference, ref));
    const std::vector<uint8_t> bytes = test::ReadFileBytes(c.path);
    TIEMemoryStream s(bytes.data(), bytes.size());
    TIEBitmap b;
    TIOParams p;
    Io io;
    ReadJpeg2000(s, b, p, c.codeStream, io.ctx, false);
    ASSERT_FALSE(io.aborting) << io.error;
    EXPECT_EQ(45, p.OriginalWidth);
    EXPECT_EQ(31, p.Height);
    // Grey files report colour space 0, and colour files report 1.
    EXPECT_EQ(c.grey ? 0 : 1, p.J2000_ColorSpace);
    EXPECT_EQ(c.grey ? ie8g : ie24RGB, b.PixelFormat());
    ASSERT_EQ(c.alpha, b.HasAlphaChannel());
    for (int y = 0; y < 31; ++y)
      for (int x = 0; x < 45; ++x) {
        const TRGB e = b.GetPixelRGB(x, y);
        const uint8_t* q = ref.Pixel(x, y);
        ASSERT_EQ(q[0], e.r) << x << "," << y;
        ASSERT_EQ(q[1], e.g);
        ASSERT_EQ(q[2], e.b);
        if (c.alpha) {
          ASSERT_EQ(q[3], b.AlphaChannel()->ScanLine(y)[x]);
        }
      }
  }
}

TEST(Jpeg2000Read, ReductionHeaderOnlyAndDamage) {
  TIEBitmap b;
  test::MakeTestImage(b, 200, 120, ie24RGB, 9);
  TIOParams wp;
  wp.J2000_Rate = 1.0;
  const std::vector<uint8_t> d = Write(b, wp, false);
  struct Reduce {
    int factor, targetW, targetH, width, height;
  } const reductions[] = {{1, 0, 0, 100, 60}, {-1, 50, 30, 50, 30}, {-1, 60, 40, 100, 60}, {0, 0, 0, 200, 120}};
  for (const auto& r : reductions) {
    SCOPED_TRACE(r.factor);
    TIEMemoryStream s(d.data(), d.size());
    TIEBitmap out;
    TIOParams p;
    p.J2000_ReduceFactor = r.factor;
    p.Width = r.targetW;
    p.Height = r.targetH;
    Io io;
    ReadJpeg2000(s, out, p, false, io.ctx, false);
    ASSERT_FALSE(io.aborting) << io.error;
    EXPECT_EQ(r.width, out.Width());
    EXPECT_EQ(r.height, out.Height());
    // p.Width reports the decoded width, while the full size stays in OriginalWidth and
    // OriginalHeight.
    EXPECT_EQ(r.width, p.Width);
    EXPECT_EQ(200, p.OriginalWidth);
    EXPECT_EQ(120, p.OriginalHeight);
  }
  {
    TIEMemoryStream s(d.data(), d.size());
    TIEBitmap out;
    TIOParams p;
    Io io;
    ReadJpeg2000(s, out, p, false, io.ctx, true);
    ASSERT_FALSE(io.aborting) << io.error;
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(200, p.Width);
    EXPECT_EQ(8, p.BitsPerSample);
    EXPECT_EQ(3, p.SamplesPerPixel);
    // Without a resolution box the reader reports 300 dpi.
    EXPECT_EQ(300, p.DpiX());
  }
  // Cuts inside the header, mid-stream and just before the end must all abort with a reason.
  for (size_t keep : {size_t(30), d.size() / 2, d.size() - 10}) {
    SCOPED_TRACE(keep);
    TIEMemoryStream s(d.data(), keep);
    TIEBitmap out;
    TIOParams p;
    Io io;
    ReadJpeg2000(s, out, p, false, io.ctx, false);
    EXPECT_TRUE(io.aborting);
    EXPECT_FALSE(io.error.empty());
  }
}

// A capture resolution box as a scanner writes it, inside the JP2 header box: 11811 points
// per metre across (300 dpi) and 5906 down (150 dpi).
std::vector<uint8_t> WithResolutionBox(std::vector<uint8_t> jp2) {
  // Steps from box to box by each big-endian length until the jp2h type is found; end is where
  // that box stops.
  size_t pos = 0;
  while (pos + 8 <= jp2.size() && IEGetBE32(&jp2[pos + 4]) != 0x6A703268) pos += IEGetBE32(&jp2[pos]);
  EXPECT_LT(pos + 8, jp2.size()) << "no jp2h box";
  const size_t end = pos + IEGetBE32(&jp2[pos]);
  const uint8_t box[] = {0, 0, 0, 26, 'r', 'e', 's', ' ', 0, 0, 0, 18, 'r', 'e', 's', 'c',
                         0x17, 0x12, 0, 1, 0x2E, 0x23, 0, 1, 0, 0};  // V 5906/1, H 11811/1, 10^0
  // Inserting at the end of jp2h makes the res box its last child, ahead of the next top-level
  // box.
  jp2.insert(jp2.begin() + long(end), std::begin(box), std::end(box));
  // The jp2h length grows by the 26 inserted bytes and is rewritten big-endian in place.
  const uint32_t length = IEGetBE32(&jp2[pos]) + uint32_t(sizeof box);
  for (int i = 0; i < 4; ++i) jp2[pos + size_t(i)] = uint8_t(length >> (24 - 8 * i));
  return jp2;
}

TEST(Jpeg2000Read, ResolutionBoxGivesTheDpi) {
  TIEBitmap b;
  test::MakeTestImage(b, 40, 30, ie24RGB, 3);
  TIOParams wp;
  wp.J2000_Rate = 1.0;
  const std::vector<uint8_t> d = WithResolutionBox(Write(b, wp, false));
  test::TempDir dir;
  test::WriteFileBytes(dir / "res.jp2", d);
  if (test::HaveCommand("exiftool")) {
    std::string out;
    test::RunCommand("exiftool -s -s -s -CaptureXResolution -CaptureYResolution " +
                         test::ShellQuote(dir / "res.jp2"),
                     &out);
    // exiftool reports the raw points per metre, not dpi.
    EXPECT_EQ(out, "11811\n5906\n") << "the box as an independent reader sees it";
  }
  TIEMemoryStream s(d.data(), d.size());
  TIEBitmap out;
  TIOParams p;
  Io io;
  ReadJpeg2000(s, out, p, false, io.ctx, false);
  ASSERT_FALSE(io.aborting) << io.error;
  // 11811 × 0.0254 = 299.9994 points per inch, yet 300 is expected; 5906 gives 150.0124, hence
  // 150.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 150);
  EXPECT_EQ(out.Width(), 40);
}

}  // namespace
}  // namespace quodra
