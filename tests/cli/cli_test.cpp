#include <gtest/gtest.h>

#include <filesystem>

#include "formats/timageio.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::ShellQuote;
using test::TempDir;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Cli(const std::string& args) {
  TempDir tmp;
  Result r;
  r.status = test::RunCommand(std::string(QUODRA_CLI) + " " + args + " 2>" + ShellQuote(tmp / "err"), &r.out);
  const auto e = test::ReadFileBytes(tmp / "err");
  r.err.assign(e.begin(), e.end());
  return r;
}

void MakeBmp(const std::string& path) {
  TIEBitmap b;
  test::MakeTestImage(b, 12, 8);
  TImageIO io(&b);
  io.SaveToFile(path, ioBMP);
  ASSERT_FALSE(io.Aborting);
}

TEST(QuodraCli, UsageErrorsWriteNothing) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");
  const std::string a = ShellQuote(src / "a.bmp"), o = ShellQuote(dst.Path().string());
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
    EXPECT_TRUE(fs::is_empty(dst.Path())) << args;
  }
}

TEST(QuodraCli, ConvertsListsOutputsAndReportsFailures) {
  TempDir src, dst;
  MakeBmp(src / "one.bmp");
  MakeBmp(src / "two.bmp");
  test::WriteFileBytes(src / "broken.bmp", {'B', 'M', 0, 0});
  const Result r = Cli("-f bmp --color 256 --dpi 1000 -o " + ShellQuote(dst.Path().string()) + " " +
                       ShellQuote(src / "one.bmp") + " " + ShellQuote(src / "broken.bmp") + " " +
                       ShellQuote(src / "two.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dst / "one.bmp" + "\n" + dst / "two.bmp" + "\n");
  EXPECT_NE(r.err.find(src / "broken.bmp" + ": "), std::string::npos) << r.err;
  const auto bytes = test::ReadFileBytes(dst / "one.bmp");
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[28], 8);
  EXPECT_EQ(bytes[38] | (bytes[39] << 8), 19685) << "--dpi is clamped to 500 (19685 px/m)";

  const Result again = Cli("-q -f bmp -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "one.bmp"));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, dst / "one_1.bmp" + "\n");
  EXPECT_TRUE(again.err.empty()) << again.err;
}

TEST(QuodraCli, RefusesFormatsWithoutWriter) {
  std::string missing;
  for (const auto& [name, id] : {std::pair{"pdf", ioPDF}, {"ps", ioPS}, {"jp2", ioJP2}, {"j2k", ioJ2K}, {"psd", ioPSD}})
    if (missing.empty() && !IEFileFormatInfo(id)->WriteFunction) missing = name;
  if (missing.empty()) GTEST_SKIP() << "every output format has its writer";
  TempDir src, dst;
  MakeBmp(src / "a.bmp");
  const Result r = Cli("-f " + missing + " -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "a.bmp"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not available"), std::string::npos) << r.err;
}

TEST(QuodraCli, ProcessingOptions) {
  TempDir src, dst;
  MakeBmp(src / "a.bmp");  // 12 x 8
  const std::string o = " -q -f bmp -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "a.bmp");
  struct Case {
    std::string args;
    int width, height;
  } cases[] = {
      {"--resize 50%", 6, 4},
      {"--rotate cw90", 8, 12},
      {"--rotate fliph --resize 30x30 --size-mode fit", 30, 20},
      {"--resize 30x30 --size-mode fit --fill '#FF0000'", 30, 30},
      {"--resize 30x30 --size-mode crop", 30, 30},
      {"--resize 3x20000", 5, 10000},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dst.Path() / "a.bmp");
    const Result r = Cli(c.args + o);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    TIEBitmap b;
    TImageIO io(&b);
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
  EXPECT_EQ(bytes[18], 24) << "Scale=200 from the file";
  EXPECT_EQ(bytes[28], 1) << "Color=0 from the file";
  r = Cli("--settings " + ShellQuote(src / "Convert.ini") + " --color 24" + o);
  ASSERT_EQ(r.status, 0) << r.err;
  bytes = test::ReadFileBytes(dst / "a_1.bmp");
  EXPECT_EQ(bytes[28], 24) << "options override the file";

  test::WriteFileBytes(src / "junk.bmp", {1, 2, 3});
  r = Cli("--watermark " + ShellQuote(src / "junk.bmp") + o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("watermark"), std::string::npos);
  r = Cli("--watermark " + ShellQuote(src / "a.bmp") + " --wm-pos 1 --wm-opacity 300" + o);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* bad : {"--resize 50", "--brightness x", "--wm-margin 5", "--compression lzw", "--fill=red"}) {
    r = Cli(std::string(bad) + o);
    EXPECT_EQ(r.status, 2) << bad;
  }
}

TEST(QuodraCli, KeepExifCarriesTheCameraTags) {
  if (!test::HaveCommand("exiftool")) GTEST_SKIP() << "exiftool missing";
  TempDir src, dst;
  ASSERT_EQ(test::RunPython("from PIL import Image\n"
                            "Image.new('RGB', (64, 48), (200, 30, 30)).save('" + src / "cam.jpg" + "', quality=95)\n"),
            0);
  ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -Make=Quodra -Model=Tester "
                             "'-DateTimeOriginal=2024:05:06 07:08:09' -XResolution=240 -YResolution=240 "
                             "-ResolutionUnit=inches " + ShellQuote(src / "cam.jpg")),
            0);
  const std::string o = " -q -f jpg -o " + ShellQuote(dst.Path().string()) + " " + ShellQuote(src / "cam.jpg");
  ASSERT_EQ(Cli("--keep-exif" + o).status, 0);
  ASSERT_EQ(Cli(o).status, 0);
  std::string with, without;
  test::RunCommand("exiftool -s -Make -Model -DateTimeOriginal -XResolution " + ShellQuote(dst / "cam.jpg"), &with);
  test::RunCommand("exiftool -s -Make -Model " + ShellQuote(dst / "cam_1.jpg"), &without);
  EXPECT_NE(with.find("Quodra"), std::string::npos) << with;
  EXPECT_NE(with.find("Tester"), std::string::npos) << with;
  EXPECT_NE(with.find("2024:05:06 07:08:09"), std::string::npos) << with;
  EXPECT_NE(with.find("240"), std::string::npos) << with;
  EXPECT_EQ(without.find("Quodra"), std::string::npos) << without;
}

TEST(QuodraCli, HelpAndVersion) {
  EXPECT_EQ(Cli("--help").status, 0);
  const Result v = Cli("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("quodra-cli"), std::string::npos);
}

}  // namespace
}  // namespace quodra
