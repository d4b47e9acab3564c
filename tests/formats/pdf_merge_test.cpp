// Merged PDF and PostScript runs through the conversion engine: one document whose pages
// follow the list order, without the sources that failed; closed with the pages so far
// when the run is cancelled; no document at all when no page was written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "formats/timageio.h"
#include "image/tiebitmap.h"
#include "test_support.h"

namespace quodra {
namespace {

using test::TempDir;

using QuietHost = test::QuietRunHost;

constexpr int kPdfFormat = 13;  // "PDF (*.pdf)"
constexpr int kPsFormat = 14;   // "PS (*.ps)"

// Fixture for one merged run: source and destination folders, settings with merging switched on,
// one row per name and the report that Run fills in. The constructor writes every source, so Run
// can be called straight after it.
struct MergedRun {
  TempDir src, dst;
  TConversionSettings settings;
  std::vector<TSourceFileInfo> rows;
  QuietHost host;
  TRunReport report;

  // Sources 30, 35, 40 ... pixels wide in list order; "broken.bmp" is not a picture.
  MergedRun(int outputFormat, const std::vector<std::string>& names) {
    // Only readable pictures take a width and move it on by 5, so "broken.bmp" uses none. For
    // first, broken, second, third the widths are 30, 35 and 40.
    int width = 30;
    for (const std::string& name : names) {
      if (name == "broken.bmp") {
        // Five bytes that start like a bitmap header but hold no picture, so the engine must list
        // this row among the failures.
        test::WriteFileBytes(src / name, {'B', 'M', 1, 2, 3});
      } else {
        TIEBitmap b;
        test::MakeTestImage(b, width, 20);
        width += 5;
        TImageIO io(&b);
        io.SaveToFile(src / name, ioBMP);
        // A failed save is reported here, but the constructor goes on building the rows.
        EXPECT_FALSE(io.Aborting) << io.LastError();
      }
      TSourceFileInfo r;
      // The folder keeps its trailing slash and the name stays separate, as a list row holds them.
      r.Folder = src.Path().string() + "/";
      r.Name = name;
      rows.push_back(r);
    }
    settings.Destination = dst.Path().string();
    settings.OutputFormat = outputFormat;
    // With merging on, the tests expect one document named after the first source that was
    // written, carrying the format's extension.
    settings.MergeOutput = true;
  }
  void Run() {
    // Each call builds a new engine run. The report is copied out so the tests can read it after
    // the run object is gone.
    TConversionRun run(host, settings, rows);
    run.RunConversion();
    report = run.Report();
  }
  std::vector<std::string> Outputs() const {
    std::vector<std::string> names;
    // The directory order is unspecified, so the names are sorted before they are compared.
    for (const auto& e : std::filesystem::directory_iterator(dst.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Widths of the page images as pdfimages lists them, in page order.
std::vector<int> PdfPageWidths(const std::string& path) {
  std::string out;
  // Output lines of "pdfimages -list" give page, image number, type and width as their first four
  // columns.
  EXPECT_EQ(test::RunCommand("pdfimages -list " + test::ShellQuote(path), &out), 0);
  std::istringstream in(out);
  std::string line;
  std::vector<int> widths;
  for (int i = 0; std::getline(in, line); ++i) {
    // The first two lines are the heading and its rule.
    if (i < 2) continue;
    std::istringstream f(line);
    int page, num, width;
    std::string type;
    f >> page >> num >> type >> width;
    // Each image must sit on the page after the last one, so this fails unless there is one image
    // per page in page order.
    EXPECT_EQ(page, int(widths.size()) + 1);
    widths.push_back(width);
  }
  return widths;
}

// Widths from the image line of each page, and the number of pages Ghostscript renders.
std::vector<int> PsPageWidths(const std::string& path, int* rendered) {
  const auto bytes = test::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<int> widths;
  // Matches a page marker, two lines, then the image line "width 20 8", where 20 is the source
  // height. Lines must end in CR LF.
  const std::regex page(R"(%%Page: \d+ \d+\r\n[^\r]*\r\n[^\r]*\r\n(\d+) 20 8\r\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), page); it != std::sregex_iterator(); ++it)
    widths.push_back(std::stoi((*it)[1]));
  TempDir out;
  // Ghostscript renders every page to its own PNG at 10 dpi in a temporary folder. The number of
  // files gives the page count.
  EXPECT_EQ(test::RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r10 -sOutputFile=" +
                             test::ShellQuote(out / "p%03d.png") + " " + test::ShellQuote(path) + " 2>&1"),
            0);
  *rendered = int(std::distance(std::filesystem::directory_iterator(out.Path()), std::filesystem::directory_iterator()));
  return widths;
}

TEST(PdfMergedRun, OneFailedSourceLeavesTheOthersInListOrder) {
  if (!test::HaveCommand("pdfimages") || !test::HaveCommand("qpdf")) GTEST_SKIP() << "poppler-utils or qpdf missing";
  MergedRun run(kPdfFormat, {"first.bmp", "broken.bmp", "second.bmp", "third.bmp"});
  run.Run();
  // One file only, named after the first source.
  ASSERT_EQ(run.Outputs(), std::vector<std::string>{"first.pdf"});
  const std::string path = run.dst / "first.pdf";
  EXPECT_EQ(test::RunCommand("qpdf --check " + test::ShellQuote(path) + " >/dev/null 2>&1"), 0);
  // Widths 30, 35 and 40 show that the broken row was left out and the list order kept.
  EXPECT_EQ(PdfPageWidths(path), (std::vector<int>{30, 35, 40}));
  ASSERT_EQ(run.report.Failures.size(), 1u);
  EXPECT_EQ(run.report.Failures[0].Path, run.src / "broken.bmp");
  EXPECT_EQ(run.report.Written, std::vector<std::string>{path});
}

TEST(PdfMergedRun, CancelClosesTheDocumentAndNoPageLeavesNoFile) {
  if (!test::HaveCommand("pdfimages")) GTEST_SKIP() << "poppler-utils missing";
  MergedRun cancelled(kPdfFormat, {"a.bmp", "b.bmp", "c.bmp"});
  // The host cancels while b.bmp is handled, so a and b are written and c is never read.
  cancelled.host.cancelDuring = "b.bmp";  // seen before c.bmp is read
  cancelled.Run();
  EXPECT_EQ(cancelled.report.Outcome, TRunOutcome::Cancelled);
  // The cancelled run still closes a readable document with the two pages it had.
  ASSERT_EQ(cancelled.Outputs(), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(PdfPageWidths(cancelled.dst / "a.pdf"), (std::vector<int>{30, 35}));

  // When the only source fails, no file is created and nothing is reported as written.
  MergedRun nothing(kPdfFormat, {"broken.bmp"});
  nothing.Run();
  EXPECT_TRUE(nothing.Outputs().empty());
  EXPECT_TRUE(nothing.report.Written.empty());
}

TEST(PsMergedRun, OneFailedSourceLeavesTheOthersInListOrder) {
  if (!test::HaveCommand("gs")) GTEST_SKIP() << "Ghostscript missing";
  MergedRun run(kPsFormat, {"one.bmp", "two.bmp", "broken.bmp", "three.bmp"});
  run.Run();
  ASSERT_EQ(run.Outputs(), std::vector<std::string>{"one.ps"});
  int rendered = 0;
  EXPECT_EQ(PsPageWidths(run.dst / "one.ps", &rendered), (std::vector<int>{30, 35, 40}));
  // Three rendered pages show that Ghostscript accepts the whole document, not just the lines the
  // regex finds.
  EXPECT_EQ(rendered, 3);
  ASSERT_EQ(run.report.Failures.size(), 1u);
  EXPECT_EQ(run.report.Failures[0].Path, run.src / "broken.bmp");

  MergedRun nothing(kPsFormat, {"broken.bmp"});
  nothing.Run();
  EXPECT_TRUE(nothing.Outputs().empty());
}

}  // namespace
}  // namespace quodra
