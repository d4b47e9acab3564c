// Keeping the folder structure of added folders: where each output goes, what is refused,
// and a run over a tree whose folders hold files of the same names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "engine/conversion_run.h"
#include "formats/timageio.h"
#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TSourceFileInfo Row(const std::string& folder, const std::string& name, const std::string& base) {
  TSourceFileInfo r;
  r.Folder = folder;
  r.Name = name;
  r.Base = base;
  return r;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(KeepFolders, WhereEachOutputGoesAndWhatIsRefused) {
  TempDir dst, outside;
  const std::string dest = dst.Path().string() + "/";
  std::string why;
  // Off, or a file added on its own: the destination itself.
  EXPECT_EQ(OutputFolderFor(dest, Row("/p/Photos/2023/", "a.jpg", "/p/"), false, &why), dest);
  EXPECT_EQ(OutputFolderFor(dest, Row("/p/", "a.jpg", ""), true, &why), dest);
  // On: the added folder's name and the path below it, made as needed.
  EXPECT_EQ(OutputFolderFor(dest, Row("/p/Photos/2023/", "a.jpg", "/p/"), true, &why), dest + "Photos/2023/");
  EXPECT_TRUE(fs::is_directory(dest + "Photos/2023"));
  EXPECT_EQ(OutputFolderFor(dest, Row("/p/Photos/2023/", "b.jpg", "/p/"), true, &why), dest + "Photos/2023/")
      << "a folder that is already there";
  // Paths that would lead out are refused with a reason.
  struct Refused {
    TSourceFileInfo row;
    const char* reason;
  } refused[] = {
      {Row("/p/Photos/../../etc/", "a.jpg", "/p/"), "leads out"},
      {Row("/elsewhere/", "a.jpg", "/p/"), "not inside its added folder"},
  };
  for (const auto& c : refused) {
    why.clear();
    EXPECT_EQ(OutputFolderFor(dest, c.row, true, &why), "") << c.row.Folder;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // A link standing in the destination that points elsewhere is not followed out.
  fs::create_directory_symlink(outside.Path(), dst.Path() / "Album");
  why.clear();
  EXPECT_EQ(OutputFolderFor(dest, Row("/p/Album/x/", "a.jpg", "/p/"), true, &why), "");
  EXPECT_NE(why.find("leads out of the destination"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST(KeepFolders, RunOverATreeWithRepeatedNames) {
  TempDir src;
  for (const char* f : {"Photos/a.bmp", "Photos/2023/a.bmp", "Photos/2023/june/a.bmp", "Photos/2024/a.bmp"}) {
    fs::create_directories((src.Path() / f).parent_path());
    TIEBitmap b;
    test::MakeTestImage(b, 6, 4);
    TImageIO io(&b);
    io.SaveToFile((src.Path() / f).string(), ioBMP);
  }
  test::WriteFileBytes(src / "single.bmp", test::ReadFileBytes(src / "Photos/a.bmp"));
  // What adding the folder Photos and the file single.bmp beside it gives.
  std::vector<TSourceFileInfo> rows;
  const std::string base = src.Path().string() + "/";
  for (const std::string& path : PicturesBelow(src / "Photos")) {
    TSourceFileInfo r;
    r.Folder = path.substr(0, path.rfind('/') + 1);
    r.Name = path.substr(path.rfind('/') + 1);
    r.Base = base;
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 4u);
  rows.push_back(Row(base, "single.bmp", ""));

  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TempDir dst;
    TConversionSettings s;
    s.Destination = dst.Path().string();
    s.OutputFormat = 3;  // PNG
    s.KeepFolders = keep;
    test::QuietRunHost host;
    TConversionRun run(host, s, rows);
    run.SetJobs(2);
    run.RunConversion();
    EXPECT_TRUE(run.Report().Failures.empty());
    const std::set<std::string> expected =
        keep ? std::set<std::string>{"Photos/2023/a.png", "Photos/2023/june/a.png", "Photos/2024/a.png",
                                     "Photos/a.png", "single.png"}
             : std::set<std::string>{"a.png", "a_1.png", "a_2.png", "a_3.png", "single.png"};
    EXPECT_EQ(Tree(dst.Path()), expected);
  }
}

}  // namespace
}  // namespace quodra
