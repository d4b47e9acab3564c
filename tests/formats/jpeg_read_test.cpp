/*
 * Checks the JPEG reader against Pillow and fixed fixture files. It covers pixels, colour spaces,
 * resolution sources, kept markers, joined ICC profiles, scaling, size limits, progress and
 * cancelling, and the reasons given for damaged files. Most tests go through Read, which opens a
 * fixture and also insists that an abort always carries a message. PillowRaw and MaxDifference
 * supply Pillow's raw bytes and the largest channel gap against Pillow's RGB decoding. Other tests
 * call ReadJpeg or SelectJpegScale directly, or load through TImageIO.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::DecodedImage;
using test::FixturePath;

std::string Fixture(const std::string& name) { return FixturePath("jpeg/" + name); }

using test::Io;

// Reads a file with the given options; false (reason in `error`) on failure.
bool Read(const std::string& path, TIEBitmap& bitmap, TIOParams& params,
          const TJpegReadOptions& options = {}, std::string* error = nullptr) {
  // params serve both as input, with target size and scale, and as output, with what the header
  // held.
  TIEFileStream stream(path, TIEFileStream::Mode::Read);
  Io io;
  ReadJpeg(stream, bitmap, options, io.ctx, params);
  if (error) *error = io.error;
  // An abort without a message, or a message on success, fails the calling test.
  EXPECT_EQ(io.aborting, !io.error.empty()) << "a failure must carry a reason";
  return !io.aborting;
}


// Raw samples as Pillow stores them in the file's own mode (L, RGB or CMYK).
std::vector<uint8_t> PillowRaw(const std::string& path, std::string* mode) {
  // The script writes im.tobytes() to a temporary file and prints the mode; the first line of its
  // output is taken as the mode.
  std::string out;
  test::TempDir tmp;
  const std::string raw = tmp / "raw";
  EXPECT_EQ(test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                   "open(sys.argv[2], 'wb').write(im.tobytes())\nprint(im.mode)\n",
                   {path, raw}, &out),
            0) << out;
  *mode = out.substr(0, out.find('\n'));
  return test::ReadFileBytes(raw);
}

int MaxDifference(const TIEBitmap& b, const DecodedImage& ref) {
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      const uint8_t* p = ref.Pixel(x, y);
      // Takes the largest absolute difference over every channel of every pixel, reading ref as R,
      // G, B.
      worst = std::max({worst, std::abs(c.r - p[0]), std::abs(c.g - p[1]), std::abs(c.b - p[2])});
    }
  return worst;
}

struct Kind {
  const char* file;
  // The JPEG_ColorSpace value expected: 1 for the grey fixture, 2 for the colour ones here.
  int colorSpace;
  bool progressive;
  const char* reference = nullptr;  // what Pillow decodes instead, when it cannot open `file`
};

TEST(JpegRead, EveryKindMatchesPillow) {
  ASSERT_TRUE(test::HavePillow());
  const Kind kinds[] = {
      {"baseline_444.jpg", 2, false}, {"baseline_422.jpg", 2, false},
      {"baseline_420.jpg", 2, false}, {"progressive.jpg", 2, true},
      {"restart.jpg", 2, false},      {"grey.jpg", 1, false},
      {"arithmetic.jpg", 2, false},
      {"exif_thumb.jpg", 2, false},   {"exif_motorola.jpg", 2, false},
      {"garbage_100.jpg", 2, false, "baseline_420.jpg"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    TIEBitmap b;
    TIOParams p;
    std::string error;
    ASSERT_TRUE(Read(Fixture(k.file), b, p, {}, &error)) << error;
    DecodedImage ref;
    ASSERT_TRUE(test::DecodeWithPillow(Fixture(k.reference ? k.reference : k.file), ref));
    ASSERT_EQ(b.Width(), ref.width);
    ASSERT_EQ(b.Height(), ref.height);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    // Up to one level per channel of difference is allowed between the two decoders.
    EXPECT_LE(MaxDifference(b, ref), 1);
    EXPECT_EQ(p.JPEG_ColorSpace, k.colorSpace);
    // A grey file reports one sample per pixel even though the default bitmap is ie24RGB.
    EXPECT_EQ(p.SamplesPerPixel, k.colorSpace == 1 ? 1 : 3);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.JPEG_Progressive, k.progressive);
    EXPECT_EQ(p.Width, 64);
    EXPECT_EQ(p.OriginalWidth, 64);
    EXPECT_EQ(p.OriginalHeight, 48);
  }
}

TEST(JpegRead, NativeGreyKeepsOneChannel) {
  TIEBitmap b;
  TIOParams p;
  TJpegReadOptions o;
  // With NativePixelFormat a grey file stays ie8g, and each 64-byte row must equal Pillow's L
  // bytes.
  o.NativePixelFormat = true;
  ASSERT_TRUE(Read(Fixture("grey.jpg"), b, p, o));
  EXPECT_EQ(b.PixelFormat(), ie8g);
  std::string mode;
  const std::vector<uint8_t> ref = PillowRaw(Fixture("grey.jpg"), &mode);
  ASSERT_EQ(mode, "L");
  ASSERT_EQ(ref.size(), size_t(64 * 48));
  for (int y = 0; y < 48; ++y)
    ASSERT_EQ(0, std::memcmp(b.ScanLine(y), ref.data() + y * 64, 64)) << "row " << y;
}

// Adobe files store inverted CMYK; Pillow undoes the inversion, ieCMYK keeps the stored form.
TEST(JpegRead, CmykAndYcckFollowTheColourTable) {
  for (const char* file : {"cmyk_pillow.jpg", "ycck_magick.jpg"}) {
    SCOPED_TRACE(file);
    const bool ycck = std::string(file).starts_with("ycck");
    std::string mode;
    const std::vector<uint8_t> ink = PillowRaw(Fixture(file), &mode);
    ASSERT_EQ(mode, "CMYK");
    ASSERT_EQ(ink.size(), size_t(64 * 48 * 4));

    TIEBitmap native;
    TIOParams p;
    TJpegReadOptions o;
    o.NativePixelFormat = true;
    ASSERT_TRUE(Read(Fixture(file), native, p, o));
    EXPECT_EQ(p.JPEG_ColorSpace, ycck ? 4 : 3);
    EXPECT_EQ(p.SamplesPerPixel, 4);
    // YCCK files come out as ie24RGB even in native mode, so the stored-ink check below applies
    // only to plain CMYK.
    EXPECT_EQ(native.PixelFormat(), ycck ? ie24RGB : ieCMYK);

    TIEBitmap rgb;
    TIOParams q;
    ASSERT_TRUE(Read(Fixture(file), rgb, q));
    EXPECT_EQ(rgb.PixelFormat(), ie24RGB);
    // The RGB read still reports the file's four samples per pixel.
    EXPECT_EQ(q.SamplesPerPixel, 4);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint8_t* s = &ink[(size_t(y) * 64 + x) * 4];
        if (!ycck) {
          const uint8_t* n = native.ScanLine(y) + x * 4;
          // Native CMYK keeps the stored inverted ink, so each byte is 255 minus Pillow's value.
          for (int c = 0; c < 4; ++c) ASSERT_EQ(n[c], 255 - s[c]);
        }
        // RGB is computed in integers as (255 − ink) × (255 − black) / 255. For example, ink (0,
        // 128, 255) with black 64 gives k = 191 and RGB (191, 95, 0).
        const int k = 255 - s[3];
        const TRGB got = rgb.GetPixelRGB(x, y);
        ASSERT_EQ(got.r, (255 - s[0]) * k / 255);
        ASSERT_EQ(got.g, (255 - s[1]) * k / 255);
        ASSERT_EQ(got.b, (255 - s[2]) * k / 255);
      }
  }
}

TEST(JpegRead, ResolutionFromJfifAndExif) {
  const struct {
    const char* file;
    int dpi;
  } cases[] = {
      {"density_300dpi.jpg", 300},
      {"density_118dpcm.jpg", 299},    // Trunc(118 x 2.54)
      {"exif_72dpi_nojfif.jpg", 72},   // no JFIF header: the EXIF resolution
      {"ratio_exif_cm.jpg", 72},      // JFIF aspect 1 x 1, EXIF 28.35 per cm
      {"exif_thumb.jpg", 180},         // JFIF aspect 1 x 1, EXIF 180 per inch
      {"ratio_1x1.jpg", 1},           // a bare aspect ratio stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TIEBitmap b;
    TIOParams p;
    TJpegReadOptions o;
    // A header read is enough to fill the resolution, and both axes must agree.
    o.HeaderOnly = true;
    ASSERT_TRUE(Read(Fixture(c.file), b, p, o));
    EXPECT_EQ(p.DpiX(), c.dpi);
    EXPECT_EQ(p.DpiY(), c.dpi);
  }
  // The EXIF resolution itself stays as the block says, for writing it back.
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(Fixture("ratio_exif_cm.jpg"), b, p));
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 28.35);
  EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
}

TEST(JpegRead, HeaderOnlyFillsParamsWithoutPixels) {
  TIEBitmap b;
  TIOParams p;
  p.Width = 500;
  p.Height = 500;
  p.JPEG_Scale = 0;  // a target size does not change what a header read reports
  TJpegReadOptions o;
  o.HeaderOnly = true;
  // The 500×500 target must not shrink what a header read reports, which stays 64×48.
  ASSERT_TRUE(Read(Fixture("exif_thumb.jpg"), b, p, o));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.Width, 64);
  EXPECT_EQ(p.Height, 48);
  EXPECT_EQ(p.JPEG_ColorSpace, 2);
  EXPECT_EQ(p.DpiX(), 180);
  EXPECT_TRUE(p.EXIF_HasEXIFData);
  EXPECT_EQ(p.EXIF_Make, "Quodra Optics");
  // A header is all a header-only read needs.
  TIEBitmap h;
  TIOParams q;
  // The same file appears among the damaged ones, where a full read fails as truncated.
  ASSERT_TRUE(Read(Fixture("header_only.jpg"), h, q, o));
  EXPECT_EQ(q.Width, 64);
}

TEST(JpegRead, KeepsMarkersExceptTheJfifHeader) {
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(Fixture("exif_thumb.jpg"), b, p));
  std::vector<int> codes;
  for (const TIEMarker& m : p.JPEG_Markers) codes.push_back(m.Code);
  // The JFIF APP0 header is consumed, while the single APP1 and the COM marker are kept. Since
  // exactly one 0xFE is asserted, the find below cannot return end().
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xE0), 0);
  ASSERT_EQ(std::count(codes.begin(), codes.end(), 0xE1), 1);
  ASSERT_EQ(std::count(codes.begin(), codes.end(), 0xFE), 1);
  const auto com = std::find_if(p.JPEG_Markers.begin(), p.JPEG_Markers.end(),
                                [](const TIEMarker& m) { return m.Code == 0xFE; });
  EXPECT_EQ(std::string(com->Data.begin(), com->Data.end()), "kept comment");
}

TEST(JpegRead, IccProfileSplitOverSegmentsIsJoined) {
  ASSERT_TRUE(test::HavePillow());
  test::TempDir tmp;
  const std::string file = tmp / "icc.jpg";
  // A profile larger than one segment: Pillow splits it into 65519-byte pieces.
  ASSERT_EQ(test::RunPython("import sys\nfrom PIL import Image\n"
                   "icc = bytearray(150000)\nicc[0:4] = len(icc).to_bytes(4, 'big')\n"
                   "icc[36:40] = b'acsp'\nfor i in range(128, len(icc)): icc[i] = (i * 7) & 255\n"
                   "open(sys.argv[2], 'wb').write(icc)\n"
                   "Image.new('RGB', (16, 16), (10, 20, 30)).save(sys.argv[1], icc_profile=bytes(icc))\n",
                   {file, tmp / "icc.bin"}),
            0);
  TIEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Read(file, b, p));
  // A 150000-byte profile needs three segments (65519 × 2 = 131038). The reader must join them in
  // order back to the exact bytes written.
  EXPECT_EQ(p.ICC_Profile, test::ReadFileBytes(tmp / "icc.bin"));
}

TEST(JpegRead, StartOfImageIsSearchedInTheFirst150Bytes) {
  TIEBitmap b;
  TIOParams p;
  EXPECT_TRUE(Read(Fixture("garbage_100.jpg"), b, p));
  std::string error;
  TIEBitmap c;
  EXPECT_FALSE(Read(Fixture("garbage_200.jpg"), c, p, {}, &error));
  EXPECT_NE(error.find("start-of-image"), std::string::npos) << error;
}

TEST(JpegRead, DamagedFilesFailWithAReason) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"truncated.jpg", "truncated"},
      {"truncated_progressive.jpg", "truncated"},
      {"truncated_arithmetic.jpg", "truncated"},
      {"header_only.jpg", "truncated"},
      {"corrupt_sof.jpg", "invalid JPEG data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TIEBitmap b;
    TIOParams p;
    std::string error;
    EXPECT_FALSE(Read(Fixture(c.file), b, p, {}, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The same through the I/O object: the load fails and says why.
  TImageIO io;
  EXPECT_FALSE(io.LoadFromFile(Fixture("truncated.jpg")));
  EXPECT_NE(io.LastError().find("truncated"), std::string::npos) << io.LastError();
}

TEST(JpegRead, ScaleFollowsTheTargetSize) {
  // SelectJpegScale takes the scale, the image size and the target size, and returns the divisor.
  // With scale 0 it picks the largest divisor that keeps both sides at least the target. For
  // 4000×3000 and a 500×500 target that is 4, giving 1000×750, since 8 would give a height of 375.
  // A 499×375 target allows 8. For 600×600 the result is 1, since halving would give 300. With no
  // target the result is 1.
  EXPECT_EQ(SelectJpegScale(0, 4000, 3000, 500, 500), 4);
  EXPECT_EQ(SelectJpegScale(0, 4000, 3000, 0, 0), 1);
  EXPECT_EQ(SelectJpegScale(0, 4000, 3000, 499, 375), 8);
  EXPECT_EQ(SelectJpegScale(0, 600, 600, 500, 500), 1);
  // Explicit scales ignore the target: 1, 2, 3 and 4 give divisors 1, 2, 4 and 8, and 7 falls back
  // to 1.
  EXPECT_EQ(SelectJpegScale(1, 4000, 3000, 500, 500), 1);
  EXPECT_EQ(SelectJpegScale(3, 4000, 3000, 0, 0), 4);
  EXPECT_EQ(SelectJpegScale(7, 4000, 3000, 0, 0), 1);

  TIEBitmap big(4000, 3000, ie24RGB);
  big.Fill(0x336699);
  TIEMemoryStream encoded;
  TIOParams wp;
  Io wio;
  WriteJpeg(encoded, big, wp, wio.ctx);
  ASSERT_FALSE(wio.aborting) << wio.error;
  const struct {
    int scale, targetW, targetH, w, h;
  } cases[] = {{0, 500, 500, 1000, 750}, {0, 0, 0, 4000, 3000}, {2, 0, 0, 2000, 1500},
               {4, 0, 0, 500, 375}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    TIEMemoryStream in(encoded.Data().data(), encoded.Data().size());
    TIEBitmap b;
    TIOParams p;
    p.JPEG_Scale = c.scale;
    p.Width = c.targetW;
    p.Height = c.targetH;
    Io io;
    ReadJpeg(in, b, {}, io.ctx, p);
    ASSERT_FALSE(io.aborting) << io.error;
    EXPECT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.Height(), c.h);
    EXPECT_EQ(p.Width, c.w);
    EXPECT_EQ(p.OriginalWidth, 4000);
    EXPECT_EQ(p.OriginalHeight, 3000);
    // JPEG_ScaleUsed records the divisor, for example 4000 / 1000 = 4.
    EXPECT_EQ(p.JPEG_ScaleUsed, 4000 / c.w);
  }
}

TEST(JpegRead, LimitsAreCheckedBeforeAllocating) {
  TIEGlobalSettings& g = IEGlobalSettings();
  // The global limits are copied and restored so later tests see the defaults; 32 is below the
  // fixture's width of 64.
  const TIEGlobalSettings saved = g;
  g.MaxImageWidth = 32;
  TIEBitmap b;
  TIOParams p;
  std::string error;
  EXPECT_FALSE(Read(Fixture("baseline_420.jpg"), b, p, {}, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  // The limit is checked from the header, so the bitmap is never allocated.
  EXPECT_TRUE(b.IsEmpty());
  g = saved;
}

TEST(JpegRead, ProgressRunsToTheEndAndACancelStops) {
  std::vector<int> seen;
  Io io;
  io.ctx.Callback = [&](void*, int percent) { seen.push_back(percent); };
  TIEFileStream s(Fixture("baseline_420.jpg"), TIEFileStream::Mode::Read);
  TIEBitmap b;
  TIOParams p;
  // ReadJpeg returns the number of rows read, here all 48 of the fixture's rows.
  EXPECT_EQ(ReadJpeg(s, b, {}, io.ctx, p), 48);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Reported percentages must rise strictly: sorted, with no two neighbours equal.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "only changes are reported";

  Io cancel;
  cancel.ctx.Callback = [&](void*, int percent) {
    // Setting the shared aborting flag at 50% stops the read after half the rows, 24 of 48.
    if (percent >= 50) *cancel.ctx.Aborting = true;
  };
  TIEFileStream s2(Fixture("baseline_420.jpg"), TIEFileStream::Mode::Read);
  EXPECT_EQ(ReadJpeg(s2, b, {}, cancel.ctx, p), 24);
  EXPECT_TRUE(cancel.aborting);
}

TEST(JpegRead, RegistryLoadClearsOldMetadataAndAlpha) {
  TIEBitmap b;
  // The bitmap starts with an alpha channel and stale EXIF fields, and a load through TImageIO
  // must drop both. FileType must then record the format that was found.
  b.Allocate(4, 4, ie24RGB);
  b.GetAlphaChannel();
  TImageIO io(&b);
  io.Params().EXIF_Make = "stale";
  io.Params().EXIF_HasEXIFData = true;
  ASSERT_TRUE(io.LoadFromFile(Fixture("baseline_420.jpg"))) << io.LastError();
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
  EXPECT_EQ(io.Params().EXIF_Make, "");
  EXPECT_EQ(io.Params().FileType, ioJPEG);
}

}  // namespace
}  // namespace quodra
