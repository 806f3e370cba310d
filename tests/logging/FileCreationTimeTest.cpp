/*
 * Checks which time FileCreationTime takes from a statx record. It takes the birth time when the
 * mask says one is present, and otherwise the modification time. With neither in the mask it gives
 * nothing, even when the change time is there. The overload taking a path gives nothing for a file
 * that cannot be examined.
 */
#include <sys/stat.h>

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "logging/FileCreationTime.h"

namespace varkolin {
namespace {

struct CreationCase {
  unsigned int mask;
  std::optional<long long> expectedSeconds;
};

void PrintTo(const CreationCase& c, std::ostream* out) {
  *out << "mask " << c.mask;
}

class FileCreationTimeChoice : public ::testing::TestWithParam<CreationCase> {};

// Birth, modification and change times all differ, so the answer shows
// which one was taken.
TEST_P(FileCreationTimeChoice, TakesTheBirthTimeAndOtherwiseTheModificationTime) {
  const auto& c = GetParam();
  // Value-initialised, so every field the test does not set reads as zero.
  struct statx info {};
  info.stx_mask = c.mask;
  info.stx_btime.tv_sec = 100;
  info.stx_btime.tv_nsec = 1;
  info.stx_mtime.tv_sec = 200;
  info.stx_mtime.tv_nsec = 2;
  // A distinct change time would show up if it were ever taken in place of the other two.
  info.stx_ctime.tv_sec = 300;
  const auto created = FileCreationTime(info);
  ASSERT_EQ(created.has_value(), c.expectedSeconds.has_value()) << c.mask;
  if (!created) return;
  EXPECT_EQ(created->tv_sec, *c.expectedSeconds);
  // The nanoseconds must come from the same field as the seconds: 1 goes with the birth time and 2
  // with the modification time.
  EXPECT_EQ(created->tv_nsec, *c.expectedSeconds == 100 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    LogRetention, FileCreationTimeChoice,
    ::testing::Values(CreationCase{STATX_BASIC_STATS | STATX_BTIME, 100},
                      CreationCase{STATX_BTIME, 100},
                      // No birth time: what glibc answers on a kernel without statx.
                      CreationCase{STATX_BASIC_STATS, 200}, CreationCase{STATX_MTIME, 200},
                      CreationCase{STATX_CTIME | STATX_SIZE, std::nullopt},
                      CreationCase{0, std::nullopt}));

TEST(FileCreationTimeOfPath, MissingFileCannotBeExamined) {
  // No file under a folder that does not exist can be examined, so nothing comes back.
  EXPECT_FALSE(FileCreationTime("/nonexistent-varkolin-folder/srv-20240101.log").has_value());
}

}  // namespace
}  // namespace varkolin
