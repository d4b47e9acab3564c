// Lists of sources and shards of them: --files-from (lines, NUL-separated, standard input)
// after the command line's sources, --shard K/N splitting the whole list without overlap,
// and several shards writing into one folder at once as one run would.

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

struct CliRun {
  int status;
  std::string out, err;
};

// `input` goes to standard input.
CliRun Cli(const std::string& args, const std::string& input = "") {
  TempDir tmp;
  test::WriteFileBytes(tmp / "in", std::vector<uint8_t>(input.begin(), input.end()));
  CliRun r;
  r.status = test::RunCommand(std::string(QUODRA_CLI) + " " + args + " <" + ShellQuote(tmp / "in") + " 2>" +
                                  ShellQuote(tmp / "err"),
                              &r.out);
  const auto e = test::ReadFileBytes(tmp / "err");
  r.err.assign(e.begin(), e.end());
  return r;
}

// A small BMP whose pixels depend on `seed`, so that every source converts to other bytes.
void MakeBmp(const std::string& path, int seed) {
  TIEBitmap b;
  test::MakeTestImage(b, 9 + seed % 5, 7, ie24RGB, uint32_t(seed));
  b.ScanLine(0)[0] = uint8_t(seed);
  TImageIO io(&b);
  io.SaveToFile(path, ioBMP);
  ASSERT_FALSE(io.Aborting);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// File name to contents, of every entry in the folder (hidden ones included).
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = test::ReadFileBytes(e.path());
  return files;
}

std::multiset<std::vector<uint8_t>> Bodies(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::multiset<std::vector<uint8_t>> bodies;
  for (const auto& [name, bytes] : files) bodies.insert(bytes);
  return bodies;
}

TEST(ScaleOut, ListsFollowTheCommandLineAndShardsSplitTheWholeList) {
  TempDir src, dst;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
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
  CliRun r = Cli(o + " --files-from " + ShellQuote(src / "lines.txt") + " --files-from - " + ShellQuote(path("a")) +
                     " " + ShellQuote(path("b")),
                 path("e") + "\n" + path("f"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{out("a"), out("b"), out("c"), out("d"), out("e"), out("f")}));
  EXPECT_NE(r.err.find(src / "missing.bmp" + ": "), std::string::npos) << r.err;
  // NUL-separated, as find -print0 writes: a newline is part of a name there.
  fs::remove_all(dst.Path());
  fs::create_directory(dst.Path());
  fs::copy_file(path("g"), src / "new\nline.bmp");
  r = Cli(o + " -0 --files-from - " + ShellQuote(path("a")), src / "new\nline.bmp" + '\0' + path("e") + '\0');
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out("a") + "\n" + dst / "new\nline.png" + "\n" + out("e") + "\n");

  // Shards of the same list (7 sources) split it: 0/3 takes 0, 3, 6; 1/3 takes 1, 4; 2/3 takes 2, 5.
  const std::string list = path("a") + "\n" + path("b") + "\n" + path("c") + "\n" + path("d") + "\n" + path("e") + "\n" +
                           path("f") + "\n" + path("g") + "\n";
  const std::vector<std::vector<const char*>> expected = {{"a", "d", "g"}, {"b", "e"}, {"c", "f"}};
  for (int k = 0; k < 3; ++k) {
    fs::remove_all(dst.Path());
    fs::create_directory(dst.Path());
    r = Cli(o + " --shard " + std::to_string(k) + "/3 --files-from -", list);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const char* n : expected[size_t(k)]) want.push_back(out(n));
    EXPECT_EQ(Lines(r.out), want) << "shard " << k;
  }
  // A shard with nothing to do has done it.
  fs::remove_all(dst.Path());
  fs::create_directory(dst.Path());
  r = Cli(o + " --shard 5/6 " + ShellQuote(path("a")) + " " + ShellQuote(path("b")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dst.Path()));

  // Usage errors write nothing.
  for (const std::string& bad :
       {std::string("--shard 3/3"), std::string("--shard 1/0"), std::string("--shard -1/2"), std::string("--shard 1"),
        std::string("--shard 0/2 --merge -f pdf"), std::string("--shard 1/2 --merge -f tif"),
        std::string("--files-from ") + ShellQuote(src / "nothing.txt"), std::string("--files-from - --files-from -")}) {
    r = Cli(o + " " + bad + " " + ShellQuote(path("a")), list);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("quodra-cli: "), std::string::npos) << bad;
    EXPECT_TRUE(fs::is_empty(dst.Path())) << bad;
  }
}

// Many sources named alike, from different folders, split over four shards that run at once
// into one folder: the same files as one run, each written once, and nothing else left.
TEST(ScaleOut, ConcurrentShardsWriteWhatOneRunWrites) {
  if (!test::HaveCommand("parallel")) GTEST_SKIP() << "GNU parallel missing";
  TempDir src, one, four;
  std::string list;
  for (int i = 0; i < 32; ++i) {
    const fs::path folder = src.Path() / ("folder" + std::to_string(i));
    fs::create_directory(folder);
    const std::string name = i % 4 == 3 ? "other.bmp" : "photo.bmp";
    MakeBmp((folder / name).string(), i);
    list += (folder / name).string() + '\0';
  }
  test::WriteFileBytes(src / "list", std::vector<uint8_t>(list.begin(), list.end()));
  const std::string common = std::string(QUODRA_CLI) + " -q -j 1 -f png -0 --files-from " + ShellQuote(src / "list");
  std::string single;
  ASSERT_EQ(test::RunCommand(common + " -o " + ShellQuote(one.Path().string()), &single), 0);

  std::string sharded;
  ASSERT_EQ(test::RunCommand("parallel -j 4 " + ShellQuote(common) + " --shard {}/4 -o " +
                                 ShellQuote(four.Path().string()) + " ::: 0 1 2 3",
                             &sharded),
            0);
  const auto a = Contents(one.Path()), b = Contents(four.Path());
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(b.size(), 32u) << "no temporary file and no missing output";
  EXPECT_EQ(Bodies(a), Bodies(b));
  std::set<std::string> names;
  for (const auto& [name, bytes] : b) names.insert(four / name);
  std::vector<std::string> reported = Lines(sharded);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), names);
  EXPECT_EQ(reported.size(), names.size()) << "each output reported once";
  EXPECT_EQ(Lines(single).size(), 32u);
}

}  // namespace
}  // namespace quodra
