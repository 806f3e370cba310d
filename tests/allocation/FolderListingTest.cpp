// A listing of a log folder that runs out of memory part-way: it fails as
// the allocation did, and leaves no folder open behind it. Several routes
// list the log folder at every request, so a descriptor lost each time
// would use up the process's descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "logging/FolderHandle.h"
#include "tests/allocation/FailedAllocations.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(FolderListing, ClosesItsFolderWhenANameCannotBeKept) {
  std::string pattern = (fs::temp_directory_path() / "varkolin-listing-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder(pattern);
  // Longer than a string keeps inside itself, so keeping it allocates.
  const std::string longName(200, 'n');
  std::ofstream(folder / longName) << "x";
  std::string failed;
  const FolderHandle held = FolderHandle::Reach(folder, folder, false, failed);
  ASSERT_TRUE(held.IsOpen()) << failed;

  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    const FailedAllocations refuse(longName.size());
    EXPECT_THROW((void)held.List(), std::bad_alloc);
    EXPECT_TRUE(refuse.Refused());
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(held.List().size(), 1u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace varkolin::testing
