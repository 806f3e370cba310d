// The folder handle every reader and writer of the logs goes through: no
// link is followed on the way from the log folder down, however the link
// got there and wherever it points, and files are taken only as they are
// when opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FolderHandle.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::LogFolderTest;
namespace fs = std::filesystem;

class FolderHandleTest : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    fs::create_directories(Path("log/sub"));
    fs::create_directories(Path("outside/deep"));
    Touch(Path("outside/secret.txt"), "secret\n");
  }
};

struct ReachCase {
  const char* name;
  const char* link;      // planted before the reach, relative to the test folder
  const char* linkedTo;  // relative to the test folder
  const char* root;      // the log folder
  const char* folder;    // what is reached from it
  const char* failed;    // the part named as not reachable
};
void PrintTo(const ReachCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkOnTheWay : public FolderHandleTest, public ::testing::WithParamInterface<ReachCase> {};

// Neither reading nor making: the reach stops at the link, names it, and
// makes nothing wherever it points.
TEST_P(LinkOnTheWay, StopsTheReachAndIsNamed) {
  const ReachCase& c = GetParam();
  fs::create_directory_symlink(Path(c.linkedTo), Path(c.link));
  for (const bool create : {false, true}) {
    std::string failed;
    const FolderHandle folder = FolderHandle::Reach(Path(c.root), Path(c.folder), create, failed);
    const int error = errno;
    EXPECT_FALSE(folder.IsOpen()) << create;
    EXPECT_EQ(error, ENOTDIR) << create;
    EXPECT_EQ(failed, Path(c.failed)) << create;
  }
  EXPECT_FALSE(fs::exists(Path("outside/deep/more")));
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

INSTANTIATE_TEST_SUITE_P(
    Logging, LinkOnTheWay,
    ::testing::Values(
        ReachCase{"TheFolderItself", "log/job", "outside", "log", "log/job", "log/job"},
        ReachCase{"AFolderAbove", "log/job", "outside", "log", "log/job/deep/more", "log/job"},
        ReachCase{"ALinkToNothing", "log/job", "nowhere", "log", "log/job", "log/job"},
        ReachCase{"ALinkLeadingBackInside", "log/job", "log/sub", "log", "log/job", "log/job"},
        ReachCase{"TheLogFolder", "linkedlog", "log", "linkedlog", "linkedlog/sub", "linkedlog"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderHandleTest, MakesWhatIsMissingInsideForTheOwnerOnly) {
  std::string failed = "not cleared";
  const FolderHandle folder = FolderHandle::Reach(Path("log"), Path("log/a/b/"), true, failed);
  ASSERT_TRUE(folder.IsOpen());
  EXPECT_EQ(failed, "");
  struct stat info {};
  ASSERT_EQ(::fstat(folder.Fd(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
  EXPECT_TRUE(fs::is_directory(Path("log/a/b")));
  // A folder outside the log folder is opened by its own path.
  EXPECT_TRUE(FolderHandle::Reach(Path("log"), Path("outside/deep"), false, failed).IsOpen());
  EXPECT_FALSE(FolderHandle::Reach(Path("log"), Path("log/c"), false, failed).IsOpen());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(Path("log/c")));
}

// A name that is a link when it is opened is not followed, even one that
// leads back inside; a name of several parts would walk other folders on
// its own and is refused.
TEST_F(FolderHandleTest, OpensOnlyTheNameItselfAndNeverThroughALink) {
  fs::create_symlink(Path("outside/secret.txt"), Path("log/out.log"));
  Touch(Path("log/sub/in.log"), "in\n");
  fs::create_symlink(Path("log/sub/in.log"), Path("log/alias.log"));
  std::string failed;
  const FolderHandle folder = FolderHandle::Reach(Path("log"), Path("log"), false, failed);
  ASSERT_TRUE(folder.IsOpen());
  for (const char* name : {"out.log", "alias.log"}) {
    EXPECT_EQ(folder.OpenFile(name, O_RDONLY), -1) << name;
    EXPECT_EQ(errno, ELOOP) << name;
    EXPECT_TRUE(folder.IsLink(name)) << name;
  }
  for (const char* name : {"sub/in.log", "../outside/secret.txt", "..", ""}) {
    EXPECT_EQ(folder.OpenFile(name, O_RDONLY), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  const int fd = folder.OpenFile("made.log", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::is_regular_file(Path("log/made.log")));
}

// The listing gives each entry's own status, and may be taken again.
TEST_F(FolderHandleTest, ListsEachEntryAsItIsNotAsWhatItNames) {
  fs::create_symlink(Path("outside/secret.txt"), Path("log/out.log"));
  fs::create_directory_symlink(Path("outside"), Path("log/outdir"));
  Touch(Path("log/plain.log"));
  std::string failed;
  const FolderHandle folder = FolderHandle::Reach(Path("log"), Path("log"), false, failed);
  ASSERT_TRUE(folder.IsOpen());
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> kinds;
    for (const FolderHandle::Entry& entry : folder.List()) {
      const char* kind = S_ISLNK(entry.Info.st_mode)   ? "link"
                         : S_ISDIR(entry.Info.st_mode) ? "folder"
                         : S_ISREG(entry.Info.st_mode) ? "file"
                                                       : "other";
      kinds.push_back(entry.Name + " " + kind);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"out.log link", "outdir link", "plain.log file",
                                               "sub folder"}))
        << pass;
  }
}

}  // namespace
}  // namespace varkolin
