/*
 * Tests the camera raw reader against dcraw_emu and Pillow, using DNG files that a Python script
 * generates once per process. ReadFile and ReadStream wrap ReadCameraRaw, turning its context into
 * a success flag and an error string. ExpectSamePicture compares a result pixel by pixel with a
 * reference picture. Other cases cover identification, header-only reads with their EXIF data,
 * reduced reads, damaged or oversized input, concurrent readers, and a replaceable decoder program
 * whose replies are built with Record. Global settings a case changes are restored after each
 * read, and descriptor and child-process checks show that failures clean up.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/jpeg/exif.h"
#include "formats/raw/raw.h"
#include "formats/raw/raw_protocol.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::Io;

// The DNGs of the generator and the pictures dcraw_emu makes of them, made once.
struct Files {
  // Declared first because members are initialised in declaration order, and the paths below are
  // built from it.
  test::TempDir dir;
  std::string plain = dir / "plain.dng", rotated = dir / "rot6.dng",
              preview = dir / "rot6_preview.jpg", frames = dir / "frames.dng",
              mono = dir / "mono.dng";
  // Stays true only if every command succeeds; error then holds the first failing command and its
  // output.
  bool ok = true;
  std::string error;

  // Commands run in order and stop at the first failure, since the dcraw_emu lines read the DNGs
  // that the earlier lines make. -h asks dcraw_emu for half size and -s 1 for the second frame.
  Files() {
    const std::string py = "/usr/bin/python3 " + test::FixturePath("raw/make_dng.py") + " ";
    const std::string commands[] = {
        py + plain,
        py + rotated + " --orientation 6 --preview 24x18 --preview-out " + preview,
        py + frames + " --frames 2",
        py + mono + " --mono",
        "dcraw_emu -w -Z " + plain + ".ppm " + plain,
        "dcraw_emu -w -Z " + rotated + ".ppm " + rotated,
        "dcraw_emu -w -h -Z " + rotated + ".half.ppm " + rotated,
        "dcraw_emu -w -s 1 -Z " + frames + ".1.ppm " + frames,
        "dcraw_emu -w -Z " + mono + ".ppm " + mono,
    };
    for (const std::string& c : commands) {
      std::string out;
      if (test::RunCommand(c + " 2>&1", &out) != 0) {
        ok = false;
        error = c + ": " + out;
        return;
      }
    }
  }
};

// A function-local static, so the fixtures are built on first use, once per test process, and only
// by tests that need them.
const Files& Fixtures() {
  static const Files files;
  return files;
}

// Fails the calling test with the recorded command output when building the fixtures failed.
#define REQUIRE_FIXTURES() ASSERT_TRUE(Fixtures().ok) << Fixtures().error

// Only the callback of progress is copied into the context. The error text is copied out in every
// case, and success means the reader did not set aborting.
bool ReadStream(TIEStream& s, TIEBitmap& b, TIOParams& p, std::string* error,
                bool headerOnly = false, const ProgressContext* progress = nullptr) {
  Io io;
  if (progress) io.ctx.Callback = progress->Callback;
  ReadCameraRaw(s, b, p, io.ctx, headerOnly);
  *error = io.error;
  return !io.aborting;
}

bool ReadFile(const std::string& path, TIEBitmap& b, TIOParams& p, std::string* error,
              bool headerOnly = false) {
  // A file that fails to open is reported but still handed to the reader, so the reader's own
  // error shows as well.
  TIEFileStream s(path, TIEFileStream::Mode::Read);
  EXPECT_TRUE(s.IsOpen()) << path;
  return ReadStream(s, b, p, error, headerOnly);
}

// Pixel-for-pixel comparison with a picture decoded by Pillow: dcraw_emu's PPM, or a JPEG
// changed by `transform`, Python statements on `im`, within `tolerance`.
void ExpectSamePicture(const TIEBitmap& b, const std::string& path, int tolerance = 0,
                       const std::string& transform = "") {
  std::string file = path;
  // tmp lives until the function returns, so the converted PNG still exists while it is decoded.
  test::TempDir tmp;
  // The transform runs as Python between opening the file and saving it as RGB, for example to
  // turn the JPEG preview to match the upright picture.
  if (!transform.empty()) {
    file = tmp / "changed.png";
    ASSERT_EQ(0,
              test::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" +
                                  transform + "\nim.convert('RGB').save(sys.argv[2])\n",
                              {path, file}));
  }
  test::DecodedImage ref;
  std::string err;
  ASSERT_TRUE(test::DecodeWithPillow(file, ref, &err)) << err;
  // Sizes must match before pixels are compared; the default tolerance of 0 demands identical RGB
  // values.
  ASSERT_EQ(ref.width, b.Width());
  ASSERT_EQ(ref.height, b.Height());
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* q = ref.Pixel(x, y);
      const TRGB e = b.GetPixelRGB(x, y);
      ASSERT_NEAR(q[0], e.r, tolerance) << x << "," << y;
      ASSERT_NEAR(q[1], e.g, tolerance) << x << "," << y;
      ASSERT_NEAR(q[2], e.b, tolerance) << x << "," << y;
    }
}

// The dispatch names the format, for a full and for a header-only read.
TEST(RawRead, ThroughTheFileObjectNamesCameraRaw) {
  REQUIRE_FIXTURES();
  TIEBitmap b;
  TImageIO io(&b);
  ASSERT_TRUE(io.LoadFromFileAs(Fixtures().plain, ioRAW)) << io.LastError();
  EXPECT_EQ(ioRAW, io.Params().FileType);
  TImageIO header(&b);
  ASSERT_TRUE(header.ReadParamsFromFile(Fixtures().plain, true)) << header.LastError();
  EXPECT_EQ(ioRAW, header.Params().FileType);
}

TEST(RawRead, FullReadEqualsDcrawEmu) {
  REQUIRE_FIXTURES();
  const Files& f = Fixtures();
  struct Case {
    const char* name;
    std::string dng, ppm;
    int index;
    bool native;
    int width, height, count;
    TIEPixelFormat format;
  } const cases[] = {
      {"plain", f.plain, f.plain + ".ppm", 0, false, 64, 48, 1, ie24RGB},
      {"orientation 6, with a preview", f.rotated, f.rotated + ".ppm", 0, false, 48, 64, 1,
       ie24RGB},
      {"second of two frames", f.frames, f.frames + ".1.ppm", 1, false, 64, 48, 2, ie24RGB},
      {"grey", f.mono, f.mono + ".ppm", 0, false, 64, 48, 1, ie24RGB},
      {"grey, native", f.mono, f.mono + ".ppm", 0, true, 64, 48, 1, ie8g},
  };
  // In each case the requested frame is read with or without the native format, and its size,
  // frame count, pixel format and pixels are checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParams p;
    p.SetImageIndex(c.index);
    p.IsNativePixelFormat = c.native;
    p.Width = p.Height = 16;  // not a target without JPEG_Scale 0
    std::string err;
    ASSERT_TRUE(ReadFile(c.dng, b, p, &err)) << err;
    // Non-native grey is expanded to 24-bit RGB; only the native read keeps one 8-bit channel.
    EXPECT_EQ(c.format, b.PixelFormat());
    // Both size fields are overwritten with the picture's size; orientation 6 turns the 64 x 48
    // sensor into an upright 48 x 64.
    EXPECT_EQ(c.width, p.Width);
    EXPECT_EQ(c.height, p.Height);
    EXPECT_EQ(c.width, p.OriginalWidth);
    EXPECT_EQ(c.height, p.OriginalHeight);
    // ImageCount counts the frames in the file, so it is 2 for frames.dng whichever frame is read.
    EXPECT_EQ(c.count, p.ImageCount);
    // For these files the reader reports the global default resolution on both axes.
    EXPECT_EQ(IEGlobalSettings().DefaultDPI, p.DpiX());
    EXPECT_EQ(IEGlobalSettings().DefaultDPI, p.DpiY());
    ExpectSamePicture(b, c.ppm);
  }
}

TEST(RawRead, ReadsFromTheStreamPositionWithProgress) {
  REQUIRE_FIXTURES();
  // A raw file inside a larger stream: its offsets count from where it starts.
  std::vector<uint8_t> data(333, 0x5A);
  const std::vector<uint8_t> dng = test::ReadFileBytes(Fixtures().plain);
  data.insert(data.end(), dng.begin(), dng.end());
  TIEMemoryStream s(data.data(), data.size());
  // The stream is left at the start of the DNG, after 333 bytes of filler, so the reader must
  // neither rewind to 0 nor treat the filler as part of the file.
  ASSERT_TRUE(s.Seek(333));
  std::vector<int> percents;
  ProgressContext progress;
  // Records every reported percentage; at least three are required, in non-decreasing order, and
  // the last must be 100.
  progress.Callback = [&](void*, int percent) { percents.push_back(percent); };
  TIEBitmap b;
  TIOParams p;
  std::string err;
  ASSERT_TRUE(ReadStream(s, b, p, &err, false, &progress)) << err;
  ExpectSamePicture(b, Fixtures().plain + ".ppm");
  ASSERT_GE(percents.size(), 3u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(100, percents.back());
}

TEST(RawRead, HeaderOnlyGivesTheUprightSizeAndTheCameraData) {
  REQUIRE_FIXTURES();
  TIEBitmap b;
  TIOParams p;
  std::string err;
  // rot6.dng has a 64 x 48 sensor with orientation 6, so the header alone already gives the
  // upright 48 x 64 size, 8-bit samples and three samples per pixel.
  ASSERT_TRUE(ReadFile(Fixtures().rotated, b, p, &err, true)) << err;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(48, p.Width);
  EXPECT_EQ(64, p.Height);
  EXPECT_EQ(48, p.OriginalWidth);
  EXPECT_EQ(64, p.OriginalHeight);
  EXPECT_EQ(8, p.BitsPerSample);
  EXPECT_EQ(3, p.SamplesPerPixel);
  EXPECT_EQ(1, p.ImageCount);

  // The camera data survive the EXIF block a JPEG output is given.
  const std::vector<uint8_t> block = BuildExifBlock(p);
  // The block begins with the EXIF signature. The parser gets only what follows it, and its fields
  // must come back equal to those read from the DNG.
  ASSERT_GT(block.size(), sizeof kExifSignature);
  TIOParams back;
  std::string exifError;
  ASSERT_TRUE(ParseExifBlock(block.data() + sizeof kExifSignature,
                             block.size() - sizeof kExifSignature, back, &exifError))
      << exifError;
  for (const TIOParams* q : {&p, &back}) {
    SCOPED_TRACE(q == &p ? "as read" : "from the EXIF block");
    EXPECT_TRUE(q->EXIF_HasEXIFData);
    EXPECT_EQ("Quodra", q->EXIF_Make);
    EXPECT_EQ("Test Camera", q->EXIF_Model);
    EXPECT_EQ("Quodra Tests", q->EXIF_Artist);
    EXPECT_EQ("raw reader fixture", q->EXIF_ImageDescription);
    EXPECT_EQ(400, q->EXIF_ISOSpeedRatings);
    // 1/125 s, f/2.8 and 50 mm are compared within a tolerance, since EXIF stores them as
    // fractions.
    EXPECT_NEAR(1.0 / 125, q->EXIF_ExposureTime, 1e-6);
    EXPECT_NEAR(2.8, q->EXIF_FNumber, 1e-4);
    EXPECT_NEAR(50.0, q->EXIF_FocalLength, 1e-4);
    EXPECT_EQ("2023:05:17 14:03:21", q->EXIF_DateTimeOriginal);
    EXPECT_EQ(1, q->EXIF_Orientation);  // delivered upright
  }
}

TEST(RawRead, ReducedReadTakesThePreviewTheHalfSizeOrTheWholePicture) {
  REQUIRE_FIXTURES();
  const Files& f = Fixtures();
  // rot6.dng: 64 x 48 sensor, orientation 6 (48 x 64 upright), 24 x 18 JPEG preview.
  struct Case {
    const char* name;
    int target;
    int scale;
    std::string reference;
    int tolerance;
    std::string transform;
  } const cases[] = {
      // Turned a quarter clockwise, as orientation 6 asks.
      {"preview covers the target", 16, 0, f.preview, 1,
       "im = im.transpose(Image.Transpose.ROTATE_270)"},
      {"half the preview does", 8, 0, f.preview, 1,
       "im.draft('RGB', (12, 9))\nim = im.transpose(Image.Transpose.ROTATE_270)"},
      {"half size covers it", 20, 0, f.rotated + ".half.ppm", 0, ""},
      {"only the whole picture does", 30, 0, f.rotated + ".ppm", 0, ""},
      {"no target without automatic scale", 16, 1, f.rotated + ".ppm", 0, ""},
  };
  // With JPEG_Scale 0 the reader takes the smallest source whose upright width and height both
  // reach the target. The preview is 18 x 24 upright, so target 16 takes it. Target 8 takes half
  // of it, 9 x 12, which matches Pillow's draft at 12 x 9 before turning. The half-size picture is
  // 24 x 32, so target 20 takes it. Target 30 exceeds 24 and gets the whole 48 x 64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParams p;
    p.Width = p.Height = c.target;
    p.JPEG_Scale = c.scale;
    std::string err;
    ASSERT_TRUE(ReadFile(f.rotated, b, p, &err)) << err;
    // The original sizes stay those of the whole upright picture, while Width and Height report
    // the bitmap actually delivered.
    EXPECT_EQ(48, p.OriginalWidth);
    EXPECT_EQ(64, p.OriginalHeight);
    EXPECT_EQ(b.Width(), p.Width);
    EXPECT_EQ(b.Height(), p.Height);
    EXPECT_EQ("Quodra", p.EXIF_Make);
    // The preview references allow one unit of difference, since the JPEG preview is decoded on
    // each side separately; the dcraw_emu pictures must match exactly.
    ExpectSamePicture(b, c.reference, c.tolerance, c.transform);
  }
}

TEST(RawRead, DamagedForeignOrOversizedInputFailsWithAReason) {
  REQUIRE_FIXTURES();
  const std::vector<uint8_t> dng = test::ReadFileBytes(Fixtures().plain);
  test::TempDir dir;
  const std::string png = dir / "a.png", tiff = dir / "a.tif";
  ASSERT_EQ(0, test::RunPython("import sys\nfrom PIL import Image\n"
                               "im = Image.new('RGB', (64, 48), (10, 20, 30))\n"
                               "im.save(sys.argv[1]); im.save(sys.argv[2])\n",
                               {png, tiff}));
  // Each case gives the input, a frame index, limits to set (0 leaves a setting alone), whether to
  // cancel, the expected error text, and whether identification accepts the input.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int index;
    int64_t maxWidth, maxPixelBytes;
    bool cancel;
    const char* reason;
    bool isRaw;
  } const cases[] = {
      {"cut inside the raw data", std::vector<uint8_t>(dng.begin(), dng.end() - 2000), 0, 0, 0,
       false, "truncated raw data", true},
      {"cut inside the metadata", std::vector<uint8_t>(dng.begin(), dng.begin() + 100), 0, 0, 0,
       false, "its metadata", false},
      {"empty", {}, 0, 0, 0, false, "not a camera raw file", false},
      {"PNG", test::ReadFileBytes(png), 0, 0, 0, false, "not a camera raw file LibRaw can read",
       false},
      {"plain TIFF", test::ReadFileBytes(tiff), 0, 0, 0, false,
       "not a camera raw file LibRaw can read", false},
      {"no such frame", dng, 1, 0, 0, false, "picture 1 does not exist", true},
      {"wider than the limit", dng, 0, 63, 0, false, "picture too large: 64 x 48", true},
      {"more memory than the limit", dng, 0, 0, 64 * 48 * 8, false, "picture too large", true},
      {"cancelled", dng, 0, 0, 0, true, "cancelled", true},
  };
  // Settings are saved once and restored right after each read, before the expectations, so a
  // limit set by one case does not carry into the next case.
  const TIEGlobalSettings saved = IEGlobalSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEGlobalSettings& g = IEGlobalSettings();
    if (c.maxWidth) g.MaxImageWidth = c.maxWidth;
    // 64 * 48 * 8 bytes is less than the reader needs for this 64 x 48 picture, and the width
    // limit of 63 is one below its width.
    if (c.maxPixelBytes) g.MaxPixelBytes = c.maxPixelBytes;
    TIEMemoryStream s(c.data.data(), c.data.size());
    // Identification accepts a file cut inside its raw data or asked for a missing frame, but not
    // one cut inside its metadata, an empty stream, a PNG or a plain TIFF.
    EXPECT_EQ(c.isRaw, IsCameraRawStream(s));
    // Rewinds, because the reader starts at the current stream position.
    ASSERT_TRUE(s.Seek(0));
    TIEBitmap b;
    TIOParams p;
    p.SetImageIndex(c.index);
    Io io;
    // Cancels by setting aborting once progress reaches 50 percent.
    if (c.cancel) io.ctx.Callback = [&io](void*, int percent) { io.aborting |= percent >= 50; };
    ReadCameraRaw(s, b, p, io.ctx, false);
    IEGlobalSettings() = saved;
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(std::string::npos, io.error.find(c.reason)) << io.error;
    // Every failure must leave the bitmap empty.
    EXPECT_TRUE(b.IsEmpty());
  }
}

TEST(RawRead, ReadersOnSeveralThreadsAgree) {
  REQUIRE_FIXTURES();
  const Files& f = Fixtures();
  TIEBitmap reference;
  TIOParams rp;
  std::string err;
  ASSERT_TRUE(ReadFile(f.rotated, reference, rp, &err)) << err;
  // Each thread writes only its own slot, so the threads need no lock; an empty slot means all
  // three rounds matched the reference.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        TIEBitmap b;
        TIOParams p;
        // Each round opens its own stream, bitmap and params; only the file on disk and the
        // reference are shared.
        TIEFileStream s(f.rotated, TIEFileStream::Mode::Read);
        Io io;
        ReadCameraRaw(s, b, p, io.ctx, false);
        if (io.aborting) {
          failures[t] = io.error;
        } else if (b.Width() != reference.Width() || b.Height() != reference.Height()) {
          failures[t] = "size differs";
        } else {
          // Rows are compared as 24-bit RGB, 3 bytes per pixel.
          for (int y = 0; y < b.Height(); ++y)
            if (std::memcmp(b.ScanLine(y), reference.ScanLine(y), size_t(b.Width()) * 3) != 0)
              failures[t] = "row " + std::to_string(y) + " differs";
        }
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& failure : failures) EXPECT_EQ("", failure);
}

// Descriptors this process has open: the reader must close every one it makes.
size_t OpenDescriptors() {
  size_t n = 0;
  // Counts the entries of /proc/self/fd, which is Linux-specific. The iterator's own descriptor is
  // counted in every call, so two counts taken this way can be compared.
  for ([[maybe_unused]] const auto& e : test::fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A reply record of the decoder process.
std::vector<uint8_t> Record(uint8_t kind, const std::vector<uint8_t>& payload) {
  // The kind goes in byte 0, the payload size is written by IEPutLE32 from byte 1, and the payload
  // follows raw::kRecordHeader bytes in.
  std::vector<uint8_t> r(raw::kRecordHeader + payload.size());
  r[0] = kind;
  IEPutLE32(r.data() + 1, uint32_t(payload.size()));
  std::copy(payload.begin(), payload.end(), r.begin() + raw::kRecordHeader);
  return r;
}

TEST(RawRead, AFileThatCrashesLibRawFailsAlone) {
  // Debian's LibRaw 0.20.2 overflows a name buffer (and aborts) on a Hasselblad with a long
  // model name.
  const std::vector<uint8_t> bytes =
      test::ReadFileBytes(test::FixturePath("raw/libraw_abort_hasselblad.bin"));
  ASSERT_FALSE(bytes.empty());
  // Taken before any read, so the final check shows that the failed reads left no descriptor open.
  const size_t descriptors = OpenDescriptors();
  const char kCrashed[] = "the camera raw decoder crashed on this file";
  TIEMemoryStream memory(bytes.data(), bytes.size());
  // The file is not identified as camera raw, yet a direct read still reports the decoder's crash
  // as an error while this test process carries on.
  EXPECT_FALSE(IsCameraRawStream(memory));
  for (const bool headerOnly : {true, false}) {
    SCOPED_TRACE(headerOnly ? "header only" : "picture");
    ASSERT_TRUE(memory.Seek(0));
    TIEBitmap b;
    TIOParams p;
    Io io;
    ReadCameraRaw(memory, b, p, io.ctx, headerOnly);
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(std::string::npos, io.error.find(kCrashed)) << io.error;
    EXPECT_TRUE(b.IsEmpty());
  }
  test::TempDir dir;
  const std::string file = dir / "long_model.3fr";
  // The same bytes under a .3fr name go through the file-level loader, which must pass the same
  // message on.
  test::WriteFileBytes(file, bytes);
  TIEBitmap b;
  TImageIO io(&b);
  EXPECT_FALSE(io.LoadFromFile(file));
  EXPECT_NE(std::string::npos, io.LastError().find(kCrashed)) << io.LastError();
  EXPECT_EQ(descriptors, OpenDescriptors());
}

TEST(RawRead, AMisbehavingDecoderFailsTheReadAndIsWaitedFor) {
  REQUIRE_FIXTURES();
  test::TempDir dir;
  // Builds a params record announcing a picture of the given width by 48, with the other fields
  // the same in every case.
  const auto params = [](int32_t width) {
    raw::ParamsRecord p{width, 48, width, 48, 8, 3, 300, 300, 1, {}, {}};
    return Record(raw::kParams, raw::EncodeParams(p));
  };
  // huge announces a width of INT_MAX, which the reader must refuse with its limit message.
  std::vector<uint8_t> huge = params(INT_MAX);
  for (const uint8_t b : Record(raw::kPixels, {0xFF, 0xFF, 0xFF, 0x7F, 48, 0, 0, 0, ie24RGB}))
    huge.push_back(b);
  // cutShort announces a 64 x 48 picture but sends only 1000 bytes of pixels, far below the 64 *
  // 48 * 3 = 9216 a 24-bit picture needs, and then exits normally.
  std::vector<uint8_t> cutShort = params(64);
  for (const auto& part : {Record(raw::kPixels, {64, 0, 0, 0, 48, 0, 0, 0, ie24RGB}),
                           std::vector<uint8_t>(1000, 0x80)})
    cutShort.insert(cutShort.end(), part.begin(), part.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;  // sent first
    const char* then;            // shell commands after that
    const char* reason;
    bool cancelFromThread, cancelAtProgress;
  } const cases[] = {
      {"silent, cancelled from another thread", {}, "exec sleep 60", "cancelled", true, false},
      {"cancelled at its first progress", Record(raw::kProgress, {7}), "exec sleep 60",
       "cancelled", false, true},
      {"crashes", {}, "kill -SEGV $$", "crashed on this file (signal SIGSEGV)", false, false},
      {"exits without a word", {}, "exit 3", "stopped without a result (exit status 3)", false,
       false},
      {"sends garbage", {'Z', 1, 2, 3, 4}, "exec sleep 60", "damaged reply", false, false},
      {"sends a picture beyond the limits", huge, "exec sleep 60",
       "camera raw image of 2147483647 x 48 pixels exceeds the limit", false, false},
      {"breaks off inside the rows", cutShort, "exit 0", "stopped without a result", false, false},
  };
  const std::vector<uint8_t> dng = test::ReadFileBytes(Fixtures().plain);
  const TIEGlobalSettings saved = IEGlobalSettings();
  const size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the reply and a shell script that prints it and then runs the case's
    // commands; the global RawDecoder setting makes that script the decoder.
    const std::string reply = dir / "reply", decoder = dir / "decoder";
    test::WriteFileBytes(reply, c.reply);
    {
      std::ofstream script(decoder);
      script << "#!/bin/sh\ncat " << test::ShellQuote(reply) << "\n" << c.then << "\n";
    }
    test::fs::permissions(decoder, test::fs::perms::owner_all);
    IEGlobalSettings().RawDecoder = decoder;
    TIEMemoryStream s(dng.data(), dng.size());
    TIEBitmap b;
    TIOParams p;
    Io io;
    // Cancels at the first progress callback, which the decoder's progress record triggers.
    if (c.cancelAtProgress) io.ctx.Callback = [&io](void*, int) { io.aborting = true; };
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller;
    // The silent decoder never replies, so only cancellation from outside can end the read; the
    // reader must notice aborting while it waits.
    if (c.cancelFromThread)
      canceller = std::thread([&io] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // An atomic store, because the reading thread checks the flag at the same time.
        __atomic_store_n(&io.aborting, true, __ATOMIC_RELAXED);
      });
    ReadCameraRaw(s, b, p, io.ctx, false);
    if (canceller.joinable()) canceller.join();
    IEGlobalSettings() = saved;
    EXPECT_TRUE(io.aborting);
    EXPECT_NE(std::string::npos, io.error.find(c.reason)) << io.error;
    EXPECT_TRUE(b.IsEmpty());
    // Stopped, not waited out, and reaped: no child of this process is left, not even a zombie.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    errno = 0;
    // waitpid on any child, without blocking, returns -1 with ECHILD only when no child is left,
    // zombies included.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    EXPECT_EQ(descriptors, OpenDescriptors());
  }
}

TEST(RawRead, AMissingDecoderIsNamed) {
  REQUIRE_FIXTURES();
  const std::string missing = "/nonexistent/quodra-raw";
  const TIEGlobalSettings saved = IEGlobalSettings();
  // Identification depends on the decoder as well: with the decoder missing, even the valid DNG is
  // not identified.
  IEGlobalSettings().RawDecoder = missing;
  TIEFileStream s(Fixtures().plain, TIEFileStream::Mode::Read);
  const bool identified = IsCameraRawStream(s);
  TIEBitmap b;
  TIOParams p;
  Io io;
  ReadCameraRaw(s, b, p, io.ctx, false);
  IEGlobalSettings() = saved;
  EXPECT_FALSE(identified);
  // The error must be exactly this text, naming the path that was tried.
  EXPECT_EQ("camera raw decoder not found: " + missing, io.error);
}

}  // namespace
}  // namespace quodra
