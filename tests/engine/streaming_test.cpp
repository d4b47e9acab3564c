// The streaming path against the whole-picture path: the same run over the same files with
// streaming on and off must write the same bytes, and only the pipelines that work on rows
// may stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "engine/streaming.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "processing/timageproc.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file name paired with the function that writes that picture to a given path. The suite fixture
// calls each maker once, into its shared folder.
struct SourceFile {
  const char* name;
  std::function<void(const std::string& path)> make;
};

// The save format comes from the path's extension. ASSERT_FALSE in a void helper returns only from
// this helper, so callers carry on after a failed save.
void Save(TIEBitmap& b, const std::string& path, const std::function<void(TIOParams&)>& setup = {}) {
  TImageIO io(&b);
  if (setup) setup(io.Params());
  io.SaveToFile(path, SaveFormatFromName(path));
  ASSERT_FALSE(io.Aborting) << path << ": " << io.LastError();
}

// Odd sizes, so that no row or band divides evenly.
constexpr int kW = 333, kH = 257;

// A 24-bit RGB picture of kW x kH, saved with optional parameter setup.
void Colour(const std::string& path, const std::function<void(TIOParams&)>& setup = {}) {
  TIEBitmap b;
  test::MakeTestImage(b, kW, kH, ie24RGB, 5);
  Save(b, path, setup);
}

// The picture is made in the given pixel format, and BitsPerSample and SamplesPerPixel are set to
// match. For example, ie16g with 16 and 1 gives the 16-bit grey PNG and TIFF sources.
void Format(const std::string& path, TIEPixelFormat pf, int bits, int samples) {
  TIEBitmap b;
  test::MakeTestImage(b, kW, kH, pf, 9);
  Save(b, path, [&](TIOParams& p) {
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
  });
}

// Built once on first call as a function-local static and returned by reference. Runs do not use
// this order, since SetUpTestSuite sorts the names.
const std::vector<SourceFile>& Sources() {
  static const std::vector<SourceFile> sources = {
      {"colour.jpg", [](const std::string& p) { Colour(p, [](TIOParams& q) { q.JPEG_Quality = 90; }); }},
      {"grey.jpg", [](const std::string& p) { Colour(p, [](TIOParams& q) { q.JPEG_ColorSpace = 1; }); }},
      {"cmyk.jpg", [](const std::string& p) { Colour(p, [](TIOParams& q) { q.JPEG_ColorSpace = 3; }); }},
      {"progressive.jpg", [](const std::string& p) { Colour(p, [](TIOParams& q) { q.JPEG_Progressive = true; }); }},
      {"colour.png", [](const std::string& p) { Format(p, ie24RGB, 8, 3); }},
      {"grey16.png", [](const std::string& p) { Format(p, ie16g, 16, 1); }},
      {"colour48.png", [](const std::string& p) { Format(p, ieRGB48, 16, 3); }},
      {"bw.png", [](const std::string& p) { Format(p, ie1g, 1, 1); }},
      {"colour.tif",
       [](const std::string& p) { Colour(p, [](TIOParams& q) { q.TIFF_Compression = 5; }); }},
      {"grey16.tif", [](const std::string& p) { Format(p, ie16g, 16, 1); }},
      {"colour.bmp", [](const std::string& p) { Colour(p); }},
      {"palette.bmp", [](const std::string& p) {
         TIEBitmap b;
         test::MakeFewColours(b, kW, kH, 200, 3, 9);
         // 8 bits and one sample, so the BMP writer stores indices and a palette rather than RGB.
         Save(b, p, [](TIOParams& q) {
           q.BitsPerSample = 8;
           q.SamplesPerPixel = 1;
         });
       }},
  };
  return sources;
}

struct Pipeline {
  const char* name;
  std::function<void(TConversionSettings&)> set;
};

// Each entry changes only the fields it names, on top of default settings. Percentage scales both
// sides, so a tenth of 333 x 257 is about 33 x 26.
const std::vector<Pipeline>& Pipelines() {
  static const std::vector<Pipeline> pipelines = {
      {"as it is", [](TConversionSettings&) {}},
      {"a tenth",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.Percentage = 10;
       }},
      {"enlarged",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.Percentage = 170;
       }},
      {"given size, fit",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.ResizeMode = 1;
         s.SizeMode = 2;
         s.ResizeWidth = 101;
         s.ResizeHeight = 300;
       }},
      {"stretched, grey, brighter",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.ResizeMode = 1;
         s.ResizeWidth = 77;
         s.ResizeHeight = 190;
         s.Color = 1;
         s.Brightness = 0;
         s.BrightnessValue = 30;
       }},
      {"black and white, DPI",
       [](TConversionSettings& s) {
         s.Color = 0;
         s.SetDPI = true;
         s.DPI = 150;
       }},
      {"cropped to a size",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.ResizeMode = 1;
         s.SizeMode = 1;
         s.ResizeWidth = 121;
         s.ResizeHeight = 90;
       }},
      {"fitted and filled, taller",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.ResizeMode = 1;
         s.SizeMode = 2;
         s.Fill = true;
         s.FillColor = 0x3366CC;
         s.ResizeWidth = 151;
         s.ResizeHeight = 203;
       }},
      {"fitted and filled, wider, black and white",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.ResizeMode = 1;
         s.SizeMode = 2;
         s.Fill = true;
         s.FillColor = 0xFFFFFF;
         s.ResizeWidth = 700;
         s.ResizeHeight = 130;
         s.Color = 0;
       }},
      {"EXIF kept, three quarters",
       [](TConversionSettings& s) {
         s.KeepExif = true;
         s.Resize = true;
         s.Percentage = 75;
       }},
      {"darker, more contrast",
       [](TConversionSettings& s) {
         s.Brightness = 1;
         s.BrightnessValue = 12;
         s.Contrast = 0;
         s.ContrastValue = 35;
       }},
      {"half, less contrast",
       [](TConversionSettings& s) {
         s.Resize = true;
         s.Percentage = 50;
         s.Contrast = 1;
         s.ContrastValue = 60;
       }},
  };
  return pipelines;
}

struct Output {
  const char* caption;
  const char* compression;  // nullptr: the format has none
};

// TIFF appears four times so that each compression is covered. With the 12 pipelines this gives 84
// pairs, each converted twice.
const Output kOutputs[] = {
    {"JPEG (*.jpg)", "90"},          {"PNG (*.png)", "6"},
    {"TIFF (*.tif)", "TIFF_LZW"},    {"TIFF (*.tif)", "TIFF_UNCOMPRESSED"},
    {"TIFF (*.tif)", "TIFF_DEFLATE"}, {"TIFF (*.tif)", "TIFF_PACKBITS"},
    {"BMP (*.bmp)", nullptr},
};

// names and bytes run in parallel, sorted by file name. failures holds "file: reason". streamed
// holds the source names the report says took the streaming path, in report order.
struct RunResult {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::string> failures;
  std::vector<std::string> streamed;
};

RunResult Convert(const TConversionSettings& base, const fs::path& from, const std::vector<std::string>& files,
                  bool streaming, const TStreamTuning& tuning = {}, int jobs = 1) {
  // Each call writes into a fresh TempDir, so two runs never see each other's output.
  TempDir dst;
  TConversionSettings s = base;
  s.Destination = dst.Path().string();
  std::vector<TSourceFileInfo> rows;
  for (const std::string& f : files) {
    TSourceFileInfo r;
    r.Folder = from.string() + "/";
    r.Name = f;
    rows.push_back(r);
  }
  test::QuietRunHost host;
  // Streaming, tuning and job count are all set before RunConversion starts.
  TConversionRun run(host, s, rows);
  run.SetStreaming(streaming);
  run.SetStreamTuning(tuning);
  run.SetJobs(jobs);
  run.RunConversion();
  RunResult out;
  std::vector<fs::path> written;
  for (const auto& e : fs::directory_iterator(dst.Path())) written.push_back(e.path());
  // directory_iterator gives no fixed order. Sorting makes names and bytes of two runs line up
  // index by index.
  std::sort(written.begin(), written.end());
  for (const fs::path& p : written) {
    out.names.push_back(p.filename().string());
    out.bytes.push_back(test::ReadFileBytes(p.string()));
  }
  // Only the file name of a failing path is kept, so runs into different destination folders
  // compare equal.
  for (const TRunFailure& f : run.Report().Failures) out.failures.push_back(fs::path(f.Path).filename().string() + ": " + f.Reason);
  for (const std::string& p : run.Report().Streamed) out.streamed.push_back(fs::path(p).filename().string());
  return out;
}

// Failures are an EXPECT so a difference is reported while names are still checked. Names are an
// ASSERT because bytes are compared by index, and a length mismatch would read past the end.
void ExpectSameFiles(const RunResult& streamed, const RunResult& whole) {
  EXPECT_EQ(streamed.failures, whole.failures);
  ASSERT_EQ(streamed.names, whole.names);
  for (size_t i = 0; i < whole.names.size(); ++i)
    EXPECT_TRUE(streamed.bytes[i] == whole.bytes[i]) << whole.names[i] << " differs";
}

// The source folder is built once per suite. folder and names are static, so every TEST_F reads
// the same files and must not change them.
class StreamingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir;
    for (const SourceFile& f : Sources()) {
      f.make(*folder / f.name);
      names.push_back(f.name);
    }
    // Tiles, read a row of tiles at a time.
    if (test::HaveCommand("tiffcp")) {
      // -t with -w 64 and -l 48 makes zip-compressed tiles. 333 x 257 needs 6 columns (333 / 64 ≈
      // 5.2) and 6 rows (257 / 48 ≈ 5.35), so the edge tiles are partial.
      ASSERT_EQ(test::RunCommand("tiffcp -t -w 64 -l 48 -c zip " + test::ShellQuote(*folder / "colour.tif") + " " +
                                 test::ShellQuote(*folder / "tiled.tif")),
                0);
      names.push_back("tiled.tif");
    }
    // A camera file whose EXIF block goes along when it is kept.
    if (test::HaveCommand("exiftool")) {
      // Added only when exiftool exists, so the set of names depends on the machine, like
      // tiled.tif.
      const std::string camera = *folder / "camera.jpg";
      Colour(camera);
      ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -Make=Quodra -Model=Tester "
                                 "-XResolution=240 -YResolution=240 -ResolutionUnit=inches " +
                                 test::ShellQuote(camera)),
                0);
      names.push_back("camera.jpg");
    }
    // Sorted so the order is fixed whatever tools were found. Convert passes files in this order,
    // which the checks of streamed against names rely on.
    std::sort(names.begin(), names.end());
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
    // Cleared so a repeated run of the suite in the same process starts without duplicate names.
    names.clear();
  }
  static TempDir* folder;
  static std::vector<std::string> names;
};
TempDir* StreamingTest::folder = nullptr;
std::vector<std::string> StreamingTest::names;

TEST_F(StreamingTest, EveryPipelineThatStreamsWritesTheWholePicturesBytes) {
  // k counts the pairs so the tuning rotates across them.
  int k = 0;
  for (const Pipeline& p : Pipelines())
    for (const Output& o : kOutputs) {
      SCOPED_TRACE(testing::Message() << p.name << " -> " << o.caption << " " << (o.compression ? o.compression : ""));
      TConversionSettings s;
      s.OutputFormat = OutputFormatIndexByCaption(o.caption);
      if (o.compression) {
        ASSERT_TRUE(s.SelectCompression(o.compression));
      }
      p.set(s);
      // Bands of a row or two, of a few rows, and of the default size: band edges fall
      // inside every resampling window.
      TStreamTuning tuning;
      // k % 3 picks BandBytes: 1 when it is 0, 4000 when it is 1, and the default when it is 2.
      // Odd k also sets HoldOutputBytes to 0. So k = 4 gives 4000 with the held picture, and k = 5
      // gives the default bands with no held output.
      tuning.BandBytes = (k % 3 == 0) ? 1 : (k % 3 == 1) ? 4000 : tuning.BandBytes;
      // The mean of contrast from a first pass as well as from the held picture.
      if (k % 2) tuning.HoldOutputBytes = 0;
      ++k;
      // The whole-picture run uses default tuning and one job.
      const RunResult whole = Convert(s, folder->Path(), names, false);
      const RunResult streamed = Convert(s, folder->Path(), names, true, tuning);
      EXPECT_TRUE(whole.streamed.empty());
      // Every source must stream, in the sorted order of names.
      EXPECT_EQ(streamed.streamed, names);
      ExpectSameFiles(streamed, whole);
    }
}

TEST_F(StreamingTest, EachFilesOwnFormatGivesTheSameBytes) {
  TConversionSettings s;
  s.OutputFormat = 0;
  s.Resize = true;
  s.Percentage = 30;
  const RunResult streamed = Convert(s, folder->Path(), names, true);
  // TIFF keeps its colour pictures as JPEG-compressed strips then, which the row writer
  // leaves to the whole picture.
  std::vector<std::string> expected;
  // Every source except the .tif ones must stream, so colour.tif, grey16.tif and tiled.tif are
  // left out.
  for (const std::string& n : names)
    if (fs::path(n).extension() != ".tif") expected.push_back(n);
  EXPECT_EQ(streamed.streamed, expected);
  ExpectSameFiles(streamed, Convert(s, folder->Path(), names, false));
}

TEST_F(StreamingTest, PipelinesThatNeedTheWholePictureDoNotStream) {
  // Each lambda uses the comma operator, so both assignments run.
  const std::vector<Pipeline> whole = {
      {"turned", [](TConversionSettings& s) { s.Rotate = true, s.Rotation = 0; }},
      {"flipped", [](TConversionSettings& s) { s.Rotate = true, s.Rotation = 4; }},
      {"palette", [](TConversionSettings& s) { s.Color = 4; }},
      {"merged", [](TConversionSettings& s) { s.OutputFormat = 5, s.MergeOutput = true; }},
  };
  for (const Pipeline& p : whole) {
    SCOPED_TRACE(p.name);
    TConversionSettings s;
    // Set before p.set, so "merged" can replace it with 5.
    s.OutputFormat = 3;  // PNG
    p.set(s);
    const RunResult r = Convert(s, folder->Path(), names, true);
    EXPECT_TRUE(r.streamed.empty());
    // Falling back to the whole picture must not be reported as a failure.
    EXPECT_TRUE(r.failures.empty());
  }
}

TEST(Streaming, SourcesWithoutARowFormGoTheWholeWay) {
  TempDir src;
  TIEBitmap b;
  test::MakeTestImage(b, 61, 40, ie24RGB, 2);
  Save(b, src / "interlaced.png", [](TIOParams& p) { p.PNG_Interlaced = true; });
  Save(b, src / "picture.gif");
  Save(b, src / "picture.pcx");
  // interlaced.png, picture.gif and picture.pcx are already saved, so only alpha.png carries this
  // alpha.
  b.FillAlpha(100);
  Save(b, src / "alpha.png");
  TIEBitmap few;
  test::MakeFewColours(few, 61, 40, 16, 4, 12);
  Save(few, src / "rle.bmp", [](TIOParams& p) {
    p.BitsPerSample = 4;
    p.SamplesPerPixel = 1;
    p.BMP_Compression = 1;
  });
  const std::vector<std::string> files = {"interlaced.png", "picture.gif", "picture.pcx", "alpha.png", "rle.bmp"};
  TConversionSettings s;
  s.OutputFormat = 3;
  s.Resize = true;
  s.Percentage = 50;
  const RunResult streamed = Convert(s, src.Path(), files, true);
  EXPECT_TRUE(streamed.streamed.empty());
  ExpectSameFiles(streamed, Convert(s, src.Path(), files, false));
}

TEST(Streaming, ASourceCutShortFailsWithItsReasonAndLeavesNoFile) {
  TempDir src;
  TIEBitmap b;
  test::MakeTestImage(b, 400, 300, ie24RGB, 3);
  std::vector<std::string> files;
  for (const char* name : {"cut.jpg", "cut.png", "cut.bmp"}) {
    Save(b, src / name);
    files.push_back(name);
  }
  // Our TIFF writer puts the directory last; Pillow puts it first, so that the cut falls
  // into the strips.
  if (test::HavePillow()) {
    ASSERT_EQ(test::RunPython("from PIL import Image\n"
                              "import sys\n"
                              "Image.radial_gradient('L').resize((400, 300)).convert('RGB')"
                              ".save(sys.argv[1], compression='tiff_lzw')\n",
                              {src / "cut.tif"}),
              0);
    files.push_back("cut.tif");
  }
  for (const std::string& name : files) {
    std::vector<uint8_t> bytes = test::ReadFileBytes(src / name);
    // The size is multiplied before dividing, so a 1001-byte file keeps 600 bytes (3003 / 5).
    bytes.resize(bytes.size() * 3 / 5);
    test::WriteFileBytes(src / name, bytes);
  }
  TConversionSettings s;
  s.OutputFormat = 3;
  s.Resize = true;
  s.Percentage = 30;
  TStreamTuning tuning;
  // The smallest band setting, as also used in the pipeline test.
  tuning.BandBytes = 1;
  const RunResult r = Convert(s, src.Path(), files, true, tuning);
  // The message is evaluated only when the expectation fails, that is when names is not empty, so
  // front() is valid there.
  EXPECT_TRUE(r.names.empty()) << r.names.front();
  // ASSERT, so the reason comparison runs only when each file failed exactly once.
  ASSERT_EQ(r.failures.size(), files.size());
  // The same reasons as when the pictures are read whole.
  EXPECT_EQ(r.failures, Convert(s, src.Path(), files, false).failures);
}

TEST_F(StreamingTest, ParallelJobsShareTheBudgetAndGiveTheSameBytes) {
  TConversionSettings s;
  s.OutputFormat = 2;
  s.Resize = true;
  s.Percentage = 40;
  const RunResult one = Convert(s, folder->Path(), names, true);
  // {} is the default tuning; the only change from the first run is two jobs.
  const RunResult two = Convert(s, folder->Path(), names, true, {}, 2);
  EXPECT_EQ(two.streamed, names);
  ExpectSameFiles(two, one);
}

TEST(Streaming, TheMemoryLimitCountsWhatIsHeld) {
  TempDir src;
  TIEBitmap b;
  // 900 x 700 x 3 = 1,890,000 bytes against a limit of 1 << 20 = 1,048,576. The bands are 64 << 10
  // = 65,536 bytes.
  test::MakeTestImage(b, 900, 700, ie24RGB, 4);
  Save(b, src / "big.jpg");
  const TIEGlobalSettings saved = IEGlobalSettings();
  // Less than the picture (1.9 MB), more than the bands a tenth of it needs.
  IEGlobalSettings().MaxPixelBytes = 1 << 20;
  TConversionSettings s;
  s.OutputFormat = 2;
  s.Resize = true;
  s.Percentage = 10;
  TStreamTuning tuning;
  tuning.BandBytes = 64 << 10;
  const RunResult streamed = Convert(s, src.Path(), {"big.jpg"}, true, tuning);
  s.Rotate = true;
  s.Rotation = 2;
  const RunResult turned = Convert(s, src.Path(), {"big.jpg"}, true, tuning);
  // Restored before the expectations, since the ASSERT below could return early with the lowered
  // limit still in force.
  IEGlobalSettings() = saved;
  EXPECT_EQ(streamed.streamed, std::vector<std::string>{"big.jpg"});
  EXPECT_TRUE(streamed.failures.empty());
  // Turning needs the whole picture, which does not fit.
  ASSERT_EQ(turned.failures.size(), 1u);
  // find instead of equality, so only the words "too large" are required of the reason.
  EXPECT_NE(turned.failures[0].find("too large"), std::string::npos) << turned.failures[0];
}

TEST(StreamBudget, WaitsForRoomButNeverForItself) {
  // Trace: 60 is held, so a second 60 would make 120 of 100 and must wait. After the main thread
  // releases its 60, the other thread gets in.
  TStreamBudget budget(100);
  budget.Acquire(60);
  // Atomic, because the thread writes it while the main thread reads it.
  std::atomic<bool> second{false};
  std::thread t([&] {
    budget.Acquire(60);
    second = true;
    budget.Release(60);
  });
  // The 30 ms wait only shows that the second Acquire had not returned in that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(second);
  budget.Release(60);
  t.join();
  EXPECT_TRUE(second);
  // Alone, a share bigger than the budget runs.
  budget.Acquire(500);
  budget.Release(500);
  EXPECT_EQ(budget.Peak(), 500);
}

}  // namespace
}  // namespace quodra
