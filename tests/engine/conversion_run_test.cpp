/*
 * Tests TConversionRun and the naming and writer helpers it uses, driven through RecordingHost,
 * which records every message, question, progress call and written path instead of showing
 * anything. Fixture pairs a source and destination folder with settings that target BMP and a list
 * of rows. Its Start builds a new TConversionRun on each call, so a second Start sees the files
 * the first one wrote. Some tests call RunConversion directly instead of Start, and SetJobs is
 * used to compare a parallel run with a sequential one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/conversion_run.h"
#include "engine/pipeline.h"
#include "formats/registry.h"
#include "formats/timageio.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class RecordingHost final : public IRunHost {
 public:
  // shown collects ShowMessage calls and asked collects Ask calls, in call order; tests read
  // back() for the latest one.
  std::vector<TRunMessage> shown, asked;
  std::vector<std::string> written;
  // Returned by Ask for every question, whatever it is.
  bool answer = true;
  bool cancel = false;
  // Presses "cancel" while the row with this name is read.
  std::string cancelDuring;
  // total stays -1 until ShowRunState is called, so a test can tell that no progress panel was
  // opened.
  int64_t total = -1, lastParts = 0;
  bool hidden = false;
  std::string remembered;

  void ShowMessage(const TRunMessage& m) override { shown.push_back(m); }
  bool Ask(const TRunMessage& m) override {
    asked.push_back(m);
    return answer;
  }
  void ShowRunState(int64_t t) override { total = t; }
  // Each update must keep parts within 0..total; cancel turns on when the progress text equals
  // cancelDuring, which the tests set to a row's file name.
  void UpdateRunProgress(const std::string& text, int64_t parts) override {
    EXPECT_GE(parts, 0);
    EXPECT_LE(parts, total);
    lastParts = parts;
    if (!cancelDuring.empty() && text == cancelDuring) cancel = true;
  }
  void HideRunState() override { hidden = true; }
  void ProcessPendingEvents() override {}
  bool CancelRequested() const override { return cancel; }
  void SetCancelRequested(bool v) override { cancel = v; }
  void RememberDestination(const std::string& f) override { remembered = f; }
  void OutputWritten(const std::string& p) override { written.push_back(p); }
  // Composes the latest shown message through the Messages() table, so tests can compare the final
  // user-visible text.
  std::string LastText() const { return ComposeMessage(shown.back(), Messages()); }
};

void MakeBmp(const std::string& path, int w = 6, int h = 4) {
  TIEBitmap b;
  test::MakeTestImage(b, w, h);
  TImageIO io(&b);
  io.SaveToFile(path, ioBMP);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

// The folder ends in "/" so that Folder followed by Name is the full path.
TSourceFileInfo Row(const TempDir& d, const std::string& name, bool checked = true) {
  TSourceFileInfo r;
  r.Folder = d.Path().string() + "/";
  r.Name = name;
  r.Checked = checked;
  return r;
}

struct Fixture {
  TempDir src, dst;
  TConversionSettings settings;
  std::vector<TSourceFileInfo> rows;
  RecordingHost host;
  Fixture() {
    settings.Destination = dst.Path().string();
    settings.OutputFormat = 1;  // BMP
  }
  // A new TConversionRun on each call, with the same host, so records from earlier runs remain in
  // host.
  bool Start() {
    TConversionRun run(host, settings, rows);
    return run.Start();
  }
};

// OutputExtension takes the extension from the filter text; StripExtension cuts only at a dot
// inside the last path part, so ".hidden" becomes empty; WithTrailingBackslash adds "/" only when
// it is missing and leaves "" as it is.
TEST(NamingHelpers, Table) {
  EXPECT_EQ(OutputExtension("BMP (*.bmp)"), ".bmp");
  EXPECT_EQ(OutputExtension("WBMP (*.wbmp)"), ".wbmp");
  EXPECT_EQ(StripExtension("a.b.jpg"), "a.b");
  EXPECT_EQ(StripExtension("noext"), "noext");
  EXPECT_EQ(StripExtension("dir.d/file"), "dir.d/file");
  EXPECT_EQ(StripExtension(".hidden"), "");
  EXPECT_EQ(WithTrailingBackslash("/tmp"), "/tmp/");
  EXPECT_EQ(WithTrailingBackslash("/tmp/"), "/tmp/");
  EXPECT_EQ(WithTrailingBackslash(""), "");
}

// The first free name wins: with photo.jpg and photo_1.jpg taken, the next is photo_2.jpg.
TEST(NamingHelpers, MakeOutputNameCountsUp) {
  TempDir d;
  const std::string folder = d.Path().string() + "/";
  EXPECT_EQ(MakeOutputName(folder, "photo", ".jpg"), folder + "photo.jpg");
  test::WriteFileBytes(folder + "photo.jpg", {1});
  test::WriteFileBytes(folder + "photo_1.jpg", {1});
  EXPECT_EQ(MakeOutputName(folder, "photo", ".jpg"), folder + "photo_2.jpg");
}

// Start checks in order: no rows, then no checked row, then a missing destination, then the
// confirmation question; each refusal returns false.
TEST(ConversionRun, StartChecks) {
  Fixture f;
  EXPECT_FALSE(f.Start());
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_AddSource);
  f.rows = {Row(f.src, "a.bmp", false)};
  EXPECT_FALSE(f.Start());
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_SelSource);
  EXPECT_EQ(f.host.total, -1) << "no panel for a refused start";
  f.rows[0].Checked = true;
  f.settings.Destination = f.dst.Path().string() + "/nowhere";
  EXPECT_FALSE(f.Start());
  EXPECT_EQ(f.host.LastText(), "\"" + f.settings.Destination + "\"不存在！");
  f.settings.Destination = f.dst.Path().string();
  f.host.answer = false;
  EXPECT_FALSE(f.Start());
  EXPECT_EQ(f.host.asked.back().Text, TMsgKey::MS_Convert);
  // A declined confirmation writes nothing.
  EXPECT_TRUE(fs::is_empty(f.dst.Path()));
}

// a.bmp and a.dib share the stem "a", so the second gets a_1.bmp, and the unchecked row is
// skipped.
TEST(ConversionRun, ConvertsCheckedRowsAndNamesWithoutOverwriting) {
  Fixture f;
  MakeBmp(f.src / "a.bmp");
  MakeBmp(f.src / "a.dib");
  MakeBmp(f.src / "skip.bmp");
  f.rows = {Row(f.src, "a.bmp"), Row(f.src, "skip.bmp", false), Row(f.src, "a.dib")};
  ASSERT_TRUE(f.Start());
  EXPECT_EQ(f.host.written, (std::vector<std::string>{f.dst / "a.bmp", f.dst / "a_1.bmp"}));
  EXPECT_FALSE(fs::exists(f.dst / "skip.bmp"));
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Succeed);
  EXPECT_EQ(f.host.total, 400);
  EXPECT_TRUE(f.host.hidden);
  EXPECT_EQ(f.host.remembered, f.settings.Destination);
  // A second run never touches the first run's files.
  const auto before = test::ReadFileBytes(f.dst / "a.bmp");
  // The existing a.bmp and a_1.bmp push this run's outputs to a_2 and a_3.
  ASSERT_TRUE(f.Start());
  EXPECT_TRUE(fs::exists(f.dst / "a_2.bmp"));
  EXPECT_TRUE(fs::exists(f.dst / "a_3.bmp"));
  EXPECT_EQ(test::ReadFileBytes(f.dst / "a.bmp"), before);
}

// A header cut after five bytes, a missing file and plain text each fail alone, in row order,
// while good.bmp is still written.
TEST(ConversionRun, FailuresAreCollectedAndTheRunGoesOn) {
  Fixture f;
  MakeBmp(f.src / "good.bmp");
  test::WriteFileBytes(f.src / "bad.bmp", {'B', 'M', 1, 2, 3});
  test::WriteFileBytes(f.src / "text.bmp", std::vector<uint8_t>(100, 'x'));
  f.rows = {Row(f.src, "bad.bmp"), Row(f.src, "gone.bmp"), Row(f.src, "text.bmp"),
            Row(f.src, "good.bmp")};
  ASSERT_TRUE(f.Start());
  const TRunMessage& m = f.host.shown.back();
  EXPECT_EQ(m.Type, TRunMessage::Kind::Error);
  EXPECT_EQ(m.Caption, TMsgKey::MS_Error);
  ASSERT_EQ(m.Failures.size(), 3u);
  EXPECT_EQ(m.Failures[0].Path, f.src / "bad.bmp");
  EXPECT_EQ(m.Failures[1].Reason, "file not found");
  for (const auto& fl : m.Failures) EXPECT_FALSE(fl.Reason.empty()) << fl.Path;
  // The composed error lists the failed paths one per line, in row order.
  EXPECT_EQ(f.host.LastText(), "文件转换错误:\n" + f.src / "bad.bmp" + "\n" + f.src / "gone.bmp" +
                                   "\n" + f.src / "text.bmp");
  EXPECT_EQ(f.host.written, (std::vector<std::string>{f.dst / "good.bmp"}));
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(f.dst.Path())) ++files;
  // Exactly one file, so no failed row leaves anything behind.
  EXPECT_EQ(files, 1u);
}

TEST(ConversionRun, FailedWriteIsReportedAndTheRunGoesOn) {
  // A folder that exists but takes no files, whoever asks: every write fails.
  Fixture f;
  MakeBmp(f.src / "a.bmp");
  MakeBmp(f.src / "b.bmp");
  // /proc/self exists but no file can be created in it, which makes both writes fail without a
  // full disk.
  f.settings.Destination = "/proc/self";
  f.rows = {Row(f.src, "a.bmp"), Row(f.src, "b.bmp")};
  ASSERT_TRUE(f.Start());
  const auto& failures = f.host.shown.back().Failures;
  ASSERT_EQ(failures.size(), 2u) << "a failed write is reported like a failed read";
  EXPECT_EQ(failures[0].Path, f.src / "a.bmp");
  EXPECT_NE(failures[0].Reason.find("cannot create"), std::string::npos) << failures[0].Reason;
  EXPECT_TRUE(f.host.written.empty());
}

TEST(ConversionRun, CancelAsksAndStopsOnYes) {
  for (bool yes : {true, false}) {
    Fixture f;
    for (const char* n : {"1.bmp", "2.bmp", "3.bmp"}) MakeBmp(f.src / n);
    f.rows = {Row(f.src, "1.bmp"), Row(f.src, "2.bmp"), Row(f.src, "3.bmp")};
    // Cancel is requested while the first row's progress is shown, so the stop question comes
    // before the second row.
    f.host.cancelDuring = "1.bmp";
    f.host.answer = true;
    TConversionRun run(f.host, f.settings, f.rows);
    f.host.answer = yes;
    // RunConversion is called directly rather than Start.
    run.RunConversion();
    ASSERT_FALSE(f.host.asked.empty());
    EXPECT_EQ(f.host.asked.back().Text, TMsgKey::MS_StopConvert);
    if (yes) {
      // On yes, the row being read when cancel was pressed still finishes, and no later row is
      // started.
      EXPECT_EQ(f.host.written.size(), 1u) << "the row in progress is finished";
      EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Canceled);
    } else {
      EXPECT_EQ(f.host.written.size(), 3u);
      EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Succeed);
    }
  }
}

TEST(ConversionRun, NoFormatSelectedEndsAsSuccess) {
  Fixture f;
  MakeBmp(f.src / "a.bmp");
  f.rows = {Row(f.src, "a.bmp")};
  // With -1 no output format is chosen; the run ends as a success and writes no file.
  f.settings.OutputFormat = -1;
  TConversionRun run(f.host, f.settings, f.rows);
  run.RunConversion();
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Succeed);
  EXPECT_TRUE(fs::is_empty(f.dst.Path()));
}

TEST(ConversionRun, OriginalFormatMapping) {
  Fixture f;
  // Format 0 keeps the source's own format where it is in the output list.
  f.settings.OutputFormat = 0;
  MakeBmp(f.src / "keep.BMP");
  MakeBmp(f.src / "noext");
  MakeBmp(f.src / "camera.nef");  // BMP data under a raw name: read by content
  f.rows = {Row(f.src, "keep.BMP"), Row(f.src, "noext"), Row(f.src, "camera.nef")};
  ASSERT_TRUE(f.Start());
  EXPECT_TRUE(fs::exists(f.dst / "keep.BMP")) << "the source's extension keeps its case";
  // Formats outside the output list, and names without extension, become JPEG.
  EXPECT_TRUE(fs::exists(f.dst / "noext.jpg"));
  EXPECT_TRUE(fs::exists(f.dst / "camera.jpg"));
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Succeed);
}

TEST(ConversionRun, ColourChoiceSetsTheWrittenDepth) {
  struct Case {
    int color;
    int bits;
  } cases[] = {{0, 1}, {1, 8}, {2, 4}, {3, 8}, {6, 8}, {7, 24}};
  for (const auto& c : cases) {
    Fixture f;
    MakeBmp(f.src / "a.bmp", 40, 30);
    f.rows = {Row(f.src, "a.bmp")};
    f.settings.Color = c.color;
    ASSERT_TRUE(f.Start());
    ASSERT_EQ(f.host.written.size(), 1u);
    const auto bytes = test::ReadFileBytes(f.host.written[0]);
    ASSERT_GT(bytes.size(), 30u);
    // Byte 28 of a BMP file is the info header's bits-per-pixel field: 14 bytes of file header
    // plus 14 into the header.
    EXPECT_EQ(bytes[28], c.bits) << "colour entry " << c.color;
  }
}

TEST(WriterSettings, FormatOptionsTable) {
  TIOParams reader;
  reader.SetDpiX(300);
  reader.SetDpiY(150);
  TConversionSettings s;
  TIOParams w;
  ApplyWriterSettings(s, w, reader, ioBMP, false);
  EXPECT_EQ(w.DpiX(), 300);
  EXPECT_EQ(w.DpiY(), 150) << "without the DPI box the source's resolution is kept";
  s.SetDPI = true;
  s.DPI = 96;
  ApplyWriterSettings(s, w, reader, ioBMP, false);
  EXPECT_EQ(w.DpiY(), 96);

  // Sets the output format and selects a compression entry by its text; a text missing from that
  // format's list fails the test.
  auto entry = [&s](int format, const std::string& text) {
    s.OutputFormat = format;
    ASSERT_TRUE(s.SelectCompression(text)) << text;
  };
  s.Color = 0;
  entry(5, "TIFF_JPEG");
  ApplyWriterSettings(s, w, reader, ioTIFF, false);
  EXPECT_EQ(w.TIFF_Compression, 5) << "B/W with TIFF_JPEG uses LZW";
  s.Color = 7;
  entry(5, "TIFF_G4FAX(B/W)");
  ApplyWriterSettings(s, w, reader, ioTIFF, false);
  EXPECT_EQ(w.TIFF_Compression, 5);
  entry(14, "PS_RLE");
  ApplyWriterSettings(s, w, reader, ioPS, false);
  EXPECT_EQ(w.PS_Compression, 3);
  s.Color = 0;
  ApplyWriterSettings(s, w, reader, ioPS, false);
  EXPECT_EQ(w.PS_Compression, 0);
  entry(13, "PDF_JPEG");
  // A fresh TIOParams, so the check sees the default and not a value left by earlier calls.
  TIOParams fresh;
  ApplyWriterSettings(s, fresh, reader, ioPDF, false);
  EXPECT_EQ(fresh.PDF_Compression, 2) << "PDF_JPEG with B/W leaves the default";
  // The margin entry decides PDF_Margin, 1 giving 28 and 5 giving 142.
  s.Margin = 1;
  ApplyWriterSettings(s, fresh, reader, ioPDF, false);
  EXPECT_EQ(fresh.PDF_Margin, 28);
  s.Margin = 5;
  ApplyWriterSettings(s, fresh, reader, ioPDF, false);
  EXPECT_EQ(fresh.PDF_Margin, 142);
  s.Color = 2;
  ApplyWriterSettings(s, w, reader, ioBMP, true);
  EXPECT_EQ(w.BMP_Compression, 1);
  EXPECT_EQ(w.BitsPerSample, 4);
  s.OutputFormat = 2;
  s.JpegQualityIndex = 99;  // no entry selected
  ApplyWriterSettings(s, w, reader, ioJPEG, false);
  EXPECT_EQ(w.JPEG_Quality, 80);
  entry(2, "35");
  ApplyWriterSettings(s, w, reader, ioJPEG, false);
  EXPECT_EQ(w.JPEG_Quality, 35);
  entry(9, "9");
  ApplyWriterSettings(s, w, reader, ioJP2, false);
  EXPECT_DOUBLE_EQ(w.J2000_Rate, 0.09);
  ApplyWriterSettings(s, w, reader, ioJ2K, true);
  EXPECT_DOUBLE_EQ(w.J2000_Rate, 0.07);
}

TEST(WriterSettings, FlattenOnlyWhereTransparencyCannotStay) {
  // The alpha channel stays for TIFF, GIF, PNG, TGA and PSD; the other formats are flattened and
  // lose it.
  for (int type : {ioTIFF, ioGIF, ioPNG, ioTGA, ioPSD, ioJPEG, ioBMP, ioPCX, ioPDF}) {
    TIEBitmap b(2, 2, ie24RGB);
    b.Fill(0);
    b.SetAlpha(0, 0, 0);
    FlattenAlphaForFormat(b, type);
    const bool keeps = type == ioTIFF || type == ioGIF || type == ioPNG || type == ioTGA || type == ioPSD;
    EXPECT_EQ(b.HasAlphaChannel(), keeps) << type;
    if (!keeps) {
      // Pixel (0,0) was black with alpha 0, so flattening it gives white.
      EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    }
  }
}

}  // namespace
}  // namespace quodra

namespace quodra {
namespace {

// The same rows run once with one job and once with three; names, failures and output bytes must
// all match.
TEST(ConversionRun, ParallelJobsGiveTheSequentialResult) {
  std::vector<std::vector<std::string>> written;
  std::vector<std::vector<std::string>> failed;
  std::vector<std::vector<std::vector<uint8_t>>> contents;
  for (int jobs : {1, 3}) {
    Fixture f;
    f.settings.Color = 4;
    for (int i = 0; i < 7; ++i) MakeBmp(f.src / ("p" + std::to_string(i) + ".bmp"), 30 + i, 20);
    test::WriteFileBytes(f.src / "broken.bmp", {'B', 'M', 0});
    // Same base name twice: naming must follow list order whatever finishes first.
    MakeBmp(f.src / "p0.dib", 90, 90);
    for (const char* n : {"p0.bmp", "p1.bmp", "broken.bmp", "p2.bmp", "p0.dib", "p3.bmp", "p4.bmp",
                          "missing.bmp", "p5.bmp", "p6.bmp"})
      f.rows.push_back(Row(f.src, n));
    TConversionRun run(f.host, f.settings, f.rows);
    run.SetJobs(jobs);
    run.RunConversion();
    std::vector<std::string> names, fails;
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& w : f.host.written) {
      names.push_back(fs::path(w).filename().string());
      bytes.push_back(test::ReadFileBytes(w));
    }
    // Failures are read from run.Report() rather than from the shown message.
    for (const auto& fl : run.Report().Failures) fails.push_back(fs::path(fl.Path).filename().string());
    written.push_back(names);
    failed.push_back(fails);
    contents.push_back(bytes);
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(failed[0], failed[1]);
  EXPECT_EQ(contents[0], contents[1]);
  // Written order is p0, p1, p2 and then p0.dib (broken.bmp is a failure, not a write), so the
  // fourth name is p0_1.bmp.
  EXPECT_EQ(written[0][3], "p0_1.bmp");
  EXPECT_EQ(failed[0], (std::vector<std::string>{"broken.bmp", "missing.bmp"}));
}

// With three jobs, later rows may already be in work when cancel is pressed during c1; only c0 and
// c1 may end up written.
TEST(ConversionRun, ParallelCancelStopsInOrder) {
  Fixture f;
  for (int i = 0; i < 6; ++i) {
    MakeBmp(f.src / ("c" + std::to_string(i) + ".bmp"));
    f.rows.push_back(Row(f.src, "c" + std::to_string(i) + ".bmp"));
  }
  f.host.cancelDuring = "c1.bmp";
  TConversionRun run(f.host, f.settings, f.rows);
  run.SetJobs(3);
  run.RunConversion();
  EXPECT_EQ(f.host.written.size(), 2u);
  EXPECT_EQ(f.host.shown.back().Text, TMsgKey::MS_Canceled);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(f.dst.Path())) ++files;
  // Rows read ahead of the cancel must leave no file in the destination.
  EXPECT_EQ(files, 2u) << "work done ahead of a cancel leaves nothing behind";
}

}  // namespace
}  // namespace quodra
