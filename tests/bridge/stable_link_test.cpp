/*
 * Checks StableLink, which makes a path a symlink to a target while it lives and removes that link
 * when destroyed. A leftover symlink at the path is replaced. A regular file there makes the
 * constructor throw runtime_error and stays as it was. On destruction, a link that now points
 * elsewhere is left in place.
 */
#include "app/bridge/stable_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/machine_folder.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(StableLinkTest, PointsAtTheTargetAndGoesAwayWithTheBridge) {
  TemporaryFolder folder;
  const fs::path link = folder.path() / "com";
  fs::create_symlink("/dev/null", link);  // left by an earlier run
  {
    StableLink stable(link, "/dev/pts/7");
    EXPECT_EQ(fs::read_symlink(link), "/dev/pts/7");
  }
  // symlink_status looks at the link itself, whereas exists(link) would follow the link to
  // /dev/pts/7.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(StableLinkTest, NeverReplacesAFileAndLeavesALinkThatIsNoLongerItsOwn) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "notes.txt";
  std::ofstream(file) << "keep me";
  // A temporary StableLink is built inside EXPECT_THROW and is never named.
  EXPECT_THROW(StableLink(file, "/dev/pts/7"), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(file));

  const fs::path link = folder.path() / "com";
  {
    StableLink stable(link, "/dev/pts/7");
    fs::remove(link);
    fs::create_symlink("/dev/pts/9", link);  // another bridge took the name meanwhile
  }
  EXPECT_EQ(fs::read_symlink(link), "/dev/pts/9");
}

}  // namespace
}  // namespace app
