/*
 * Runs the built quodra-cli through the shell and checks its exit status, its standard output and
 * error output, and the files it leaves behind. Cli and CliWithInput are the only ways in, and
 * both paste their argument string straight into a shell command, so every path goes through
 * ShellQuote first. The tests hold the tool to a few rules. Status 2 means a usage error with
 * nothing written, 1 means some sources failed, and 0 means all went well. Each written file is
 * reported as one stdout line, and a taken output name gets a _1, _2 suffix. Results are read back
 * through BMP header bytes and the library's own loader, and through identify, exiftool and GNU
 * parallel where they are installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/timageio.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

// Outcome of one run. status is whatever test::RunCommand returns for the whole shell command, out
// is the captured standard output, and err holds the bytes the tool wrote to its error stream.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// args are appended unquoted after the binary path, so callers must quote paths themselves. stderr
// goes to a file in a fresh TempDir and is read back once the command has ended, which keeps it
// apart from stdout; RunCommand captures stdout into r.out.
Result Cli(const std::string& args) {
  TempDir tmp;
  Result r;
  r.status = test::RunCommand(std::string(QUODRA_CLI) + " " + args + " 2>" + ShellQuote(tmp / "err"), &r.out);
  const auto e = test::ReadFileBytes(tmp / "err");
  r.err.assign(e.begin(), e.end());
  return r;
}

// A 12 x 8 picture; other seeds change a few of its pixels.
void MakeBmp(const std::string& path, int seed = 1) {
  TIEBitmap b;
  test::MakeTestImage(b, 12, 8, ie24RGB, uint32_t(seed));
  TImageIO io(&b);
  io.SaveToFile(path, ioBMP);
  // ASSERT_FALSE returns only from MakeBmp, which is why MakeBmp returns void. A test that calls
  // it carries on after a failed save.
  ASSERT_FALSE(io.Aborting);
}

TEST(QuodraCli, UsageErrorsWriteNothing) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");
  const std::string a = ShellQuote(src / "a.bmp"), o = ShellQuote(dst.Path().string());
  // Each entry is a runnable command with one thing wrong: an unknown option, no source, no
  // destination, an output folder that does not exist, an unknown format, --color 7, a word for
  // --dpi, a negative frame, or -o with no value after it.
  const std::string cases[] = {
      "--bogus -o " + o + " " + a,
      "-o " + o,                                   // no source
      a,                                           // no destination
      "-o " + ShellQuote(dst / "missing") + " " + a,
      "-f xyz -o " + o + " " + a,
      "--color 7 -o " + o + " " + a,
      "--dpi abc -o " + o + " " + a,
      "--frame -1 -o " + o + " " + a,
      "-o",
  };
  for (const auto& args : cases) {
    const Result r = Cli(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("quodra-cli:"), std::string::npos) << args;
    // The folder must stay empty even though a readable a.bmp follows on most of these command
    // lines.
    EXPECT_TRUE(fs::is_empty(dst.Path())) << args;
  }
}

// Every ranged option at both ends is used as given; one past either end, a fraction, a word
// or nothing is a usage error that names the option, the value and the range and writes
// nothing, although a good source follows.
TEST(QuodraCli, OptionRangesAreKeptOrRefused) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");  // 12 x 8
  const std::string tail = " -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "a.bmp");
  // One row of the range table. lo and hi are the accepted ends, and refused holds values one past
  // an end, fractions, words and the empty string.
  struct Option {
    std::string name, before;  // `before`: other options the value needs
    std::string lo, hi;        // accepted
    std::vector<std::string> refused;
    std::string range;         // as the message names it
  };
  // The second --resize row checks the WxH form, where each side has the same range. --wm-margin
  // takes a pair, so a single number such as 5 is refused.
  std::vector<Option> options = {
      {"--quality", "-f jpg", "1", "100", {"0", "101", "x", "", "50.5"}, "from 1 to 100"},
      {"--compression", "-f png", "0", "9", {"-1", "10", "fast", ""}, "from 0 to 9"},
      {"--dpi", "-f bmp", "10", "500", {"9", "501", "abc", "", "72dpi"}, "from 10 to 500"},
      {"--margin", "-f bmp", "0", "5", {"-1", "6", "2.5", ""}, "from 0 to 5"},
      {"--resize", "-f bmp", "5%", "10000%", {"4%", "10001%", "x%", "%", "2.5%"}, "from 5 to 10000"},
      {"--resize", "-f bmp", "5x5", "10000x5", {"4x5", "5x10001", "5x", "ax5"}, "from 5 to 10000"},
      {"--brightness", "-f bmp", "-100", "100", {"-101", "101", "+x", ""}, "from -100 to 100"},
      {"--contrast", "-f bmp", "-100", "100", {"-101", "101", "1e2", ""}, "from -100 to 100"},
      {"--wm-pos", "-f bmp", "1", "9", {"0", "10", "centre", ""}, "from 1 to 9"},
      {"--wm-opacity", "-f bmp", "0", "255", {"-1", "256", "half", ""}, "from 0 to 255"},
      {"--wm-scale", "-f bmp", "10", "1000", {"9", "1001", "x", ""}, "from 10 to 1000"},
      {"--wm-margin", "-f bmp", "0,0", "500,500", {"-1,0", "0,501", "5", "a,b", ""}, "from 0 to 500"},
      {"--jobs", "-f bmp", "1", "64", {"0", "65", "many", ""}, "from 1 to 64"},
  };
  // JPEG 2000 rows are added only when the library has a writer for that format. There
  // --compression runs from 1 to 100, not PNG's 0 to 9.
  if (IEFileFormatInfo(ioJP2)->WriteFunction)
    options.push_back({"--compression", "-f jp2", "1", "100", {"0", "101", "x"}, "from 1 to 100"});
  for (const Option& opt : options) {
    for (const std::string& v : {opt.lo, opt.hi}) {
      const std::string args = opt.before + " -q " + opt.name + " " + ShellQuote(v) + tail;
      // Emptying dst before each accepted run makes the one file counted below this run's own.
      // Without it, the previous output would remain and the count would read 2.
      fs::remove_all(dst.Path());
      fs::create_directory(dst.Path());
      const Result r = Cli(args);
      EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
      EXPECT_EQ(std::distance(fs::directory_iterator(dst.Path()), fs::directory_iterator()), 1) << args;
    }
    // dst is emptied once before the refused values, so the is_empty check sees only what those
    // runs might write.
    fs::remove_all(dst.Path());
    fs::create_directory(dst.Path());
    for (const std::string& v : opt.refused) {
      const std::string args = opt.before + " " + opt.name + " " + ShellQuote(v) + tail;
      const Result r = Cli(args);
      EXPECT_EQ(r.status, 2) << args;
      // The option and its quoted value must come right after the prefix. "quodra-cli: " is 12
      // characters, so for --dpi with abc the text --dpi 'abc' must start exactly 12 characters
      // after where the prefix starts.
      EXPECT_EQ(r.err.find(opt.name + " '" + v + "'"), r.err.find("quodra-cli: ") + 12) << args << "\n" << r.err;
      EXPECT_NE(r.err.find(opt.range), std::string::npos) << args << "\n" << r.err;
      // Exactly two newline characters: one line for the reason and one for the hint.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "the reason and the hint: " << r.err;
      EXPECT_TRUE(fs::is_empty(dst.Path())) << args;
    }
  }
  // Values between the window's list entries are used as typed, never rounded to a neighbour:
  // ImageMagick reads the quality back from the tables, and a JPEG 2000 rate of 15 lies
  // between the sizes of 10 and 20.
  if (test::HaveCommand("identify")) {
    // identify -format %Q prints the quality ImageMagick estimates from the JPEG's quantisation
    // tables. Each typed value, 1 included, must come back as the same digits.
    for (const std::string q : {"33", "1", "97"}) {
      fs::remove_all(dst.Path());
      fs::create_directory(dst.Path());
      ASSERT_EQ(Cli("-q -f jpg --quality " + q + tail).status, 0) << q;
      std::string read;
      ASSERT_EQ(test::RunCommand("identify -format %Q " + ShellQuote(dst / "a.jpg"), &read), 0);
      EXPECT_EQ(read, q);
    }
  }
  // The 160 x 120 source is big enough for the three JPEG 2000 rates to give different sizes. If
  // 15 were replaced by 10 or 20, its size would equal that neighbour's and one EXPECT_LT would
  // fail.
  if (IEFileFormatInfo(ioJP2)->WriteFunction) {
    TempDir big;
    TIEBitmap b;
    test::MakeTestImage(b, 160, 120, ie24RGB, 7);
    TImageIO io(&b);
    io.SaveToFile(big / "b.bmp", ioBMP);
    std::map<int, uintmax_t> sizes;
    for (int rate : {10, 15, 20}) {
      fs::remove_all(dst.Path());
      fs::create_directory(dst.Path());
      const std::string args = "-q -f jp2 --compression " + std::to_string(rate);
      ASSERT_EQ(Cli(args + " -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(big / "b.bmp")).status, 0);
      // dst is emptied on every pass, so the output keeps the plain name b.jp2.
      sizes[rate] = fs::file_size(dst / "b.jp2");
    }
    EXPECT_LT(sizes[10], sizes[15]);
    EXPECT_LT(sizes[15], sizes[20]);
  }
  // Both ends are used as given.
  struct Used {
    std::string args;
    size_t offset;
    int value;
  };
  // In the BMP info header, bytes 18 and 19 are the low half of the width, and bytes 38 and 39 the
  // low half of the horizontal resolution in pixels per metre. 10 dpi is 10 / 0.0254 = 393.7,
  // written as 394, and 500 dpi is 19685. The 12-pixel width at 5% is 0.6 and must come out as 1;
  // at 10000% it must be 1200.
  for (const Used& u : {Used{"--dpi 10", 38, 394}, Used{"--dpi 500", 38, 19685}, Used{"--resize 5%", 18, 1},
                        Used{"--resize 10000%", 18, 1200}}) {
    fs::remove_all(dst.Path());
    fs::create_directory(dst.Path());
    ASSERT_EQ(Cli("-q -f bmp " + u.args + tail).status, 0) << u.args;
    const auto bytes = test::ReadFileBytes(dst / "a.bmp");
    ASSERT_GT(bytes.size(), 40u);
    // Only 16 bits are compared, which is enough for every expected value here.
    EXPECT_EQ(bytes[u.offset] | (bytes[u.offset + 1] << 8), u.value) << u.args;
  }
}

TEST(QuodraCli, ConvertsListsOutputsAndReportsFailures) {
  TempDir src, dst;
  MakeBmp(src / "one.bmp");
  MakeBmp(src / "two.bmp");
  // Four bytes with the BMP signature and nothing more: a source that starts like a BMP but cannot
  // be read.
  test::WriteFileBytes(src / "broken.bmp", {'B', 'M', 0, 0});
  const Result r = Cli("-f bmp --color 256 --dpi 500 -o " + ShellQuote(dst.Path().string()) + " " +
                       ShellQuote(src / "one.bmp") + " " + ShellQuote(src / "broken.bmp") + " " +
                       ShellQuote(src / "two.bmp"));
  // Status is 1, not 2, because an unreadable source is not a usage error, and the good sources on
  // either side of it are still written.
  EXPECT_EQ(r.status, 1);
  // One stdout line per written file, in source order, with no line for the broken source.
  EXPECT_EQ(r.out, dst / "one.bmp" + "\n" + dst / "two.bmp" + "\n");
  EXPECT_NE(r.err.find(src / "broken.bmp" + ": "), std::string::npos) << r.err;
  const auto bytes = test::ReadFileBytes(dst / "one.bmp");
  ASSERT_GT(bytes.size(), 40u);
  // Byte 28 is the BMP bit count; --color 256 must give 8 bits a pixel.
  EXPECT_EQ(bytes[28], 8);
  EXPECT_EQ(bytes[38] | (bytes[39] << 8), 19685) << "500 dpi are 19685 px/m";

  // A second run into the same folder finds one.bmp taken and writes one_1.bmp. stderr stays empty
  // when nothing fails.
  const Result again = Cli("-q -f bmp -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "one.bmp"));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, dst / "one_1.bmp" + "\n");
  EXPECT_TRUE(again.err.empty()) << again.err;
}

TEST(QuodraCli, ProcessingOptions) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");  // 12 x 8
  const std::string o = " -q -f bmp -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "a.bmp");
  // Expected sizes from the 12 x 8 source. 50% gives 6 x 4, and cw90 swaps the sides to 8 x 12.
  // fit scales by the smaller ratio, min(30/12, 30/8) = 2.5, to 30 x 20. With --fill, and with
  // crop, the result is the whole 30 x 30 box. WxH and percentages at the range ends are taken as
  // given, aspect and all.
  struct Case {
    std::string args;
    int width, height;
  } cases[] = {
      {"--resize 50%", 6, 4},
      {"--rotate cw90", 8, 12},
      {"--rotate fliph --resize 30x30 --size-mode fit", 30, 20},
      {"--resize 30x30 --size-mode fit --fill '#FF0000'", 30, 30},
      {"--resize 30x30 --size-mode crop", 30, 30},
      {"--resize 10000x5", 10000, 5},
      {"--resize 10000%", 1200, 800},
  };
  for (const auto& c : cases) {
    // Only the previous a.bmp is removed, so each run writes a.bmp again rather than a_1.bmp.
    std::filesystem::remove_all(dst.Path() / "a.bmp");
    const Result r = Cli(c.args + o);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    TIEBitmap b;
    TImageIO io(&b);
    // The output is read back through the library's own loader, not through header bytes.
    ASSERT_TRUE(io.LoadFromFile(dst / "a.bmp")) << c.args;
    EXPECT_EQ(b.Width(), c.width) << c.args;
    EXPECT_EQ(b.Height(), c.height) << c.args;
  }
}

TEST(QuodraCli, SettingsFileAndWatermark) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");
  test::WriteFileBytes(src / "Convert.ini", {});
  {
    std::string ini = "[CONVERT]\nType=1\nColor=0\nResize=1\nUseScale=1\nScale=200\n";
    test::WriteFileBytes(src / "Convert.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  }
  const std::string o = " -q -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "a.bmp");
  Result r = Cli("--settings " + ShellQuote(src / "Convert.ini") + o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto bytes = test::ReadFileBytes(dst / "a.bmp");
  ASSERT_GT(bytes.size(), 30u);
  // A width of 24 is twice the 12-pixel source; byte 28 then shows the bit count that Color=0
  // gave.
  EXPECT_EQ(bytes[18], 24) << "Scale=200 from the file";
  EXPECT_EQ(bytes[28], 1) << "Color=0 from the file";
  // The same file plus --color 24. a.bmp now exists, so the output is a_1.bmp, and its bit count
  // of 24 shows the command-line option wins over the file's Color.
  r = Cli("--settings " + ShellQuote(src / "Convert.ini") + " --color 24" + o);
  ASSERT_EQ(r.status, 0) << r.err;
  bytes = test::ReadFileBytes(dst / "a_1.bmp");
  EXPECT_EQ(bytes[28], 24) << "options override the file";

  // Three bytes no reader accepts. Used as a watermark they make a usage error, status 2, whose
  // message mentions the watermark.
  test::WriteFileBytes(src / "junk.bmp", {1, 2, 3});
  r = Cli("--watermark " + ShellQuote(src / "junk.bmp") + o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("watermark"), std::string::npos);
  r = Cli("--watermark " + ShellQuote(src / "a.bmp") + " --wm-pos 1 --wm-opacity 128" + o);
  EXPECT_EQ(r.status, 0) << r.err;
  {
    // The window's file keeps the window's rule: a resolution beyond its box is brought in.
    std::string ini = "[CONVERT]\nType=1\nDPI=1\nDPIvalue=1000\n";
    test::WriteFileBytes(src / "Convert.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  }
  r = Cli("--settings " + ShellQuote(src / "Convert.ini") + o);
  ASSERT_EQ(r.status, 0) << r.err;
  // a.bmp, a_1.bmp and a_2.bmp belong to the runs above. The refused watermark run wrote nothing,
  // so this run's file is a_3.bmp.
  bytes = test::ReadFileBytes(dst / "a_3.bmp");
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[38] | (bytes[39] << 8), 19685) << "DPIvalue=1000 from the file becomes 500";
  // Malformed values the range table does not cover: a bare number for --resize, a word for
  // --brightness, one number for --wm-margin, a word for --compression, and an option joined to
  // its value by '='. Each must exit 2.
  for (const char* bad : {"--resize 50", "--brightness x", "--wm-margin 5", "--compression lzw", "--fill=red"}) {
    r = Cli(std::string(bad) + o);
    EXPECT_EQ(r.status, 2) << bad;
  }
}

TEST(QuodraCli, KeepExifCarriesTheCameraTags) {
  if (!test::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool missing";
  TempDir src, dst;
  // Pillow writes a plain JPEG, then exiftool adds camera and resolution tags to it in place.
  ASSERT_EQ(test::RunPython("from PIL import Image\n"
                            "Image.new('RGB', (64, 48), (200, 30, 30)).save('" + src / "cam.jpg" + "', quality=95)\n"),
            0);
  ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -Make=Quodra -Model=Tester "
                             "'-DateTimeOriginal=2024:05:06 07:08:09' -XResolution=240 -YResolution=240 "
                             "-ResolutionUnit=inches " + ShellQuote(src / "cam.jpg")),
            0);
  const std::string o = " -q -f jpg -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "cam.jpg");
  ASSERT_EQ(Cli("--keep-exif" + o).status, 0);
  // The second run, without --keep-exif, writes to the same folder, so its output is cam_1.jpg.
  ASSERT_EQ(Cli(o).status, 0);
  std::string with, without;
  test::RunCommand("exiftool -s -Make -Model -DateTimeOriginal -XResolution " + ShellQuote(dst / "cam.jpg"), &with);
  test::RunCommand("exiftool -s -Make -Model " + ShellQuote(dst / "cam_1.jpg"), &without);
  EXPECT_NE(with.find("Quodra"), std::string::npos) << with;
  EXPECT_NE(with.find("Tester"), std::string::npos) << with;
  EXPECT_NE(with.find("2024:05:06 07:08:09"), std::string::npos) << with;
  // 240 is the XResolution written above.
  EXPECT_NE(with.find("240"), std::string::npos) << with;
  // On the plain output only Make is checked for absence.
  EXPECT_EQ(without.find("Quodra"), std::string::npos) << without;
}

TEST(QuodraCli, HelpAndVersion) {
  EXPECT_EQ(Cli("--help").status, 0);
  const Result v = Cli("--version");
  EXPECT_EQ(v.status, 0);
  // --version prints the tool's name on stdout.
  EXPECT_NE(v.out.find("quodra-cli"), std::string::npos);
}

// quodra-cli with `input` on its standard input.
Result CliWithInput(const std::string& args, const std::string& input) {
  TempDir tmp;
  test::WriteFileBytes(tmp / "in", std::vector<uint8_t>(input.begin(), input.end()));
  // The input goes into a file first and reaches the tool through '<', so NUL bytes and newlines
  // inside names arrive unchanged.
  return Cli(args + " <" + ShellQuote(tmp / "in"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline splits on '\n'. A final newline adds no empty entry, and blank lines in the middle
  // stay as empty strings. A name that holds a newline is split in two, so the -0 check below
  // compares raw stdout instead.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Path below the folder to contents, of every file in it and its subfolders (hidden ones
// included).
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) files[fs::relative(e.path(), folder).string()] = test::ReadFileBytes(e.path());
  return files;
}

std::multiset<std::vector<uint8_t>> Bodies(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::multiset<std::vector<uint8_t>> bodies;
  // Names are dropped and duplicate bodies kept, for comparing runs whose outputs may carry
  // different names.
  for (const auto& [name, bytes] : files) bodies.insert(bytes);
  return bodies;
}

TEST(QuodraCli, FileListsFollowTheCommandLineAndShardsSplitTheWholeList) {
  TempDir src, dst;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
  // Seeds 0 to 6 make the seven pictures differ.
  for (int i = 0; i < 7; ++i) MakeBmp(src / (std::string(names[i]) + ".bmp"), i);
  const std::string o = " -q -f png -o " + ShellQuote(dst.Path().string());
  auto path = [&src](const char* n) { return src / (std::string(n) + ".bmp"); };
  auto out = [&dst](const char* n) { return dst / (std::string(n) + ".png"); };
  // The lists name a blank line and a missing file too: the blank is no path, the missing
  // file fails alone.
  {
    const std::string text = path("c") + "\n\n" + path("d") + "\n" + src / "missing.bmp" + "\n";
    test::WriteFileBytes(src / "lines.txt", std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Sources come from three places: a list file, standard input (e and f, the last without a final
  // newline) and two positional paths. The expected stdout puts the positional a and b first, then
  // the list file, then stdin.
  Result r = CliWithInput(o + " --files-from " + ShellQuote(src / "lines.txt") + " --files-from - " +
                              ShellQuote(path("a")) + " " + ShellQuote(path("b")),
                          path("e") + "\n" + path("f"));
  // Status is 1 because missing.bmp fails; every other source is still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{out("a"), out("b"), out("c"), out("d"), out("e"), out("f")}));
  EXPECT_NE(r.err.find(src / "missing.bmp" + ": "), std::string::npos) << r.err;
  // NUL-separated, as find -print0 writes: a newline is part of a name there.
  fs::remove_all(dst.Path());
  fs::create_directory(dst.Path());
  // A copy of g whose name contains a newline. Standard input gives it and e, each ended by NUL.
  fs::copy_file(path("g"), src / "new\nline.bmp");
  r = CliWithInput(o + " -0 --files-from - " + ShellQuote(path("a")), src / "new\nline.bmp" + '\0' + path("e") + '\0');
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as raw text because one output name itself contains a newline.
  EXPECT_EQ(r.out, out("a") + "\n" + dst / "new\nline.png" + "\n" + out("e") + "\n");

  // Shards of the same list (7 sources) split it: 0/3 takes 0, 3, 6; 1/3 takes 1, 4; 2/3 takes 2, 5.
  const std::string list = path("a") + "\n" + path("b") + "\n" + path("c") + "\n" + path("d") + "\n" + path("e") + "\n" +
                           path("f") + "\n" + path("g") + "\n";
  // Source i goes to shard i mod 3, so shard 0 gets indices 0, 3 and 6, which are a, d and g.
  const std::vector<std::vector<const char*>> expected = {{"a", "d", "g"}, {"b", "e"}, {"c", "f"}};
  for (int k = 0; k < 3; ++k) {
    fs::remove_all(dst.Path());
    fs::create_directory(dst.Path());
    r = CliWithInput(o + " --shard " + std::to_string(k) + "/3 --files-from -", list);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const char* n : expected[size_t(k)]) want.push_back(out(n));
    EXPECT_EQ(Lines(r.out), want) << "shard " << k;
  }
  // A shard with nothing to do has done it.
  fs::remove_all(dst.Path());
  fs::create_directory(dst.Path());
  // With two sources, indices 0 and 1 go to shards 0 and 1, and shard 5 of 6 gets none. It must
  // still exit 0 and leave the folder empty.
  r = Cli(o + " --shard 5/6 " + ShellQuote(path("a")) + " " + ShellQuote(path("b")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dst.Path()));

  // Usage errors write nothing.
  for (const std::string& bad :
       {std::string("--shard 3/3"), std::string("--shard 1/0"), std::string("--shard -1/2"), std::string("--shard 1"),
        std::string("--shard 0/2 --merge -f pdf"), std::string("--shard 1/2 --merge -f tif"),
        std::string("--files-from ") + ShellQuote(src / "nothing.txt"), std::string("--files-from - --files-from -")}) {
    // The bad options are an index equal to the count, a count of zero, a negative index, no count
    // at all, --shard together with --merge, a list file that does not exist, and stdin named
    // twice. Each must end with status 2 before anything is written, even though a.bmp and the
    // stdin list are readable.
    r = CliWithInput(o + " " + bad + " " + ShellQuote(path("a")), list);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("quodra-cli: "), std::string::npos) << bad;
    EXPECT_TRUE(fs::is_empty(dst.Path())) << bad;
  }
}

// Many sources named alike, from different folders, split over four shards that run at once
// into one folder: the same files as one run, each written once, and nothing else left.
TEST(QuodraCli, ConcurrentShardsInOneFolderWriteWhatOneRunWrites) {
  if (!test::HaveCommand("parallel")) GTEST_SKIP() << "GNU parallel missing";
  TempDir src, one, four;
  std::string list;
  for (int i = 0; i < 32; ++i) {
    const fs::path folder = src.Path() / ("folder" + std::to_string(i));
    fs::create_directory(folder);
    // Every fourth folder holds other.bmp and the rest photo.bmp. That makes 24 sources with one
    // name and 8 with another, so processes sharing one output folder must pick distinct names.
    const std::string name = i % 4 == 3 ? "other.bmp" : "photo.bmp";
    MakeBmp((folder / name).string(), i);
    // Each entry ends with NUL to match the -0 option.
    list += (folder / name).string() + '\0';
  }
  test::WriteFileBytes(src / "list", std::vector<uint8_t>(list.begin(), list.end()));
  const std::string common = std::string(QUODRA_CLI) + " -q -j 1 -f png -0 --files-from " + ShellQuote(src / "list");
  std::string single;
  // One plain run over the whole list gives the reference folder.
  ASSERT_EQ(test::RunCommand(common + " -o " + ShellQuote(one.Path().string()), &single), 0);

  std::string sharded;
  // GNU parallel starts four copies at once, putting 0, 1, 2 and 3 in place of {}; all four write
  // into the same folder.
  ASSERT_EQ(test::RunCommand("parallel -j 4 " + ShellQuote(common) + " --shard {}/4 -o " +
                                 ShellQuote(four.Path().string()) + " ::: 0 1 2 3",
                             &sharded),
            0);
  const auto a = Contents(one.Path()), b = Contents(four.Path());
  EXPECT_EQ(a.size(), 32u);
  // Exactly 32 files means no temporary file was left behind and no output overwrote another.
  EXPECT_EQ(b.size(), 32u) << "no temporary file and no missing output";
  // Which process gets which numbered name depends on timing, so the two runs are compared by
  // their file bodies alone.
  EXPECT_EQ(Bodies(a), Bodies(b));
  std::set<std::string> names;
  for (const auto& [name, bytes] : b) names.insert(four / name);
  std::vector<std::string> reported = Lines(sharded);
  std::sort(reported.begin(), reported.end());
  // Every file left must appear in the combined stdout. The next check adds that the sorted lines
  // are no more numerous than the set, so no path was printed twice.
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), names);
  EXPECT_EQ(reported.size(), names.size()) << "each output reported once";
  EXPECT_EQ(Lines(single).size(), 32u);
}

// Folder sources with -r, the tree kept with --keep-folders, lists placed by --base, and
// four shards at once building the same tree as one run.
TEST(QuodraCli, KeepsTheFolderStructure) {
  TempDir src, flat, tree, fromList, sharded;
  for (const char* f : {"Photos/a.bmp", "Photos/2023/a.bmp", "Photos/2023/june/a.bmp", "Photos/2024/b.bmp"}) {
    fs::create_directories((src.Path() / f).parent_path());
    // The length of each relative path is the seed, so pictures in different folders differ.
    MakeBmp((src.Path() / f).string(), int(std::string(f).size()));
  }
  const std::string photos = ShellQuote(src / "Photos");
  Result r = Cli("-q -f png -o " + ShellQuote(flat.Path().string()) + " " + photos);
  // A folder source without -r is a usage error, and its message mentions -r.
  EXPECT_EQ(r.status, 2) << "a folder without -r";
  EXPECT_NE(r.err.find("-r"), std::string::npos) << r.err;

  r = Cli("-q -r -f png -o " + ShellQuote(flat.Path().string()) + " " + photos);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Contents(flat.Path()).size(), 4u);
  // Three sources are named a.bmp, so the flat folder holds a.png, a_1.png and a_2.png.
  EXPECT_TRUE(fs::exists(flat / "a_2.png")) << "without --keep-folders the names are made unique in one folder";

  // With --keep-folders the output repeats the source tree from the Photos folder down.
  r = Cli("-q -r --keep-folders -f png -o " + ShellQuote(tree.Path().string()) + " " + photos);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"Photos/a.png", "Photos/2023/a.png", "Photos/2023/june/a.png", "Photos/2024/b.png"})
    EXPECT_TRUE(fs::exists(tree.Path() / f)) << f;

  // A list placed relative to --base; a path outside it is a usage error naming it.
  test::WriteFileBytes(src / "list", {});
  const std::string list = (src / "Photos/2023/a.bmp") + "\n" + (src / "Photos/2024/b.bmp") + "\n";
  test::WriteFileBytes(src / "list", std::vector<uint8_t>(list.begin(), list.end()));
  // --base Photos is stripped from each listed path, so the files land at 2023/a.png and
  // 2024/b.png.
  r = Cli("-q --keep-folders --base " + ShellQuote(src / "Photos") + " --files-from " + ShellQuote(src / "list") +
          " -f png -o " + ShellQuote(fromList.Path().string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(fromList.Path() / "2023/a.png"));
  EXPECT_TRUE(fs::exists(fromList.Path() / "2024/b.png"));
  // With the base at Photos/2023, the second listed file lies outside it. The run exits 2, names
  // that file, and writes not even the file that does fit.
  r = Cli("-q --keep-folders --base " + ShellQuote(src / "Photos/2023") + " --files-from " + ShellQuote(src / "list") +
          " -f png -o " + ShellQuote(sharded.Path().string()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("2024/b.bmp"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(sharded.Path()));

  // The skip comes after the checks above, and their results still count.
  if (!test::HaveCommand("parallel")) GTEST_SKIP() << "GNU parallel missing";
  std::string out;
  ASSERT_EQ(test::RunCommand("parallel -j 4 " + ShellQuote(std::string(QUODRA_CLI)) + " -q -r --keep-folders -f png" +
                                 " --shard {}/4 -o " + ShellQuote(sharded.Path().string()) + " " + photos +
                                 " ::: 0 1 2 3",
                             &out),
            0);
  // Within any one folder of the tree no two names collide, so the sharded result must match the
  // single run in names as well as bytes.
  EXPECT_EQ(Contents(sharded.Path()), Contents(tree.Path()));
}

}  // namespace
}  // namespace quodra
