#include "platform/app_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace quodra {
namespace {

namespace fs = std::filesystem;

TEST(AppFolders, PortableInstalledAndReadOnlyCopies) {
  test::TempDir root;
  const std::string home = root / "home";
  fs::create_directories(home);

  // A portable copy (or the build tree): everything beside the program.
  fs::create_directories(root / "portable");
  auto f = platform::ResolveAppFolders(root / "portable", "", home);
  EXPECT_EQ(f.Config, root / "portable/");
  EXPECT_EQ(f.Data, root / "portable/");

  // An installed copy: settings in the XDG folder (made when missing), data from ../share.
  fs::create_directories(root / "usr/bin");
  fs::create_directories(root / "usr/share/quodra");
  f = platform::ResolveAppFolders(root / "usr/bin/", root / "xdg", home);
  EXPECT_EQ(f.Config, root / "xdg/quodra/");
  EXPECT_TRUE(fs::is_directory(root / "xdg/quodra"));
  EXPECT_EQ(f.Data, root / "usr/bin/../share/quodra/");
  // Without XDG_CONFIG_HOME (or with a relative one, which does not count): ~/.config.
  f = platform::ResolveAppFolders(root / "usr/bin/", "relative/path", home);
  EXPECT_EQ(f.Config, home + "/.config/quodra/");

  // A read-only folder without data beside it: settings in the user's folder.
  fs::create_directories(root / "ro");
  ::chmod((root / "ro").c_str(), 0555);
  if (::access((root / "ro").c_str(), W_OK) != 0) {  // root may write anywhere
    f = platform::ResolveAppFolders(root / "ro", "", home);
    EXPECT_EQ(f.Config, home + "/.config/quodra/");
    EXPECT_EQ(f.Data, root / "ro/");
  }
  ::chmod((root / "ro").c_str(), 0755);
}

}  // namespace
}  // namespace quodra
