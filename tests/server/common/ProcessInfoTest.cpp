#include "server/common/ProcessInfo.h"

#include <gtest/gtest.h>

namespace varkolin::testing {
namespace {

struct OsCase {
  const char* osRelease;
  const char* kernel;
  const char* expected;
};

class OsName : public ::testing::TestWithParam<OsCase> {};

// The admin page shows Windows commands for any "win" in the text, so the
// name falls back to plainer forms rather than carry one.
TEST_P(OsName, IsTheDistributionAndKernelWithoutWin) {
  const OsCase& c = GetParam();
  EXPECT_EQ(ProcessInfo::OsName(c.osRelease, c.kernel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, OsName,
    ::testing::Values(
        OsCase{"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
               "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
        OsCase{"PRETTY_NAME=Alpine\n", "6.6.1", "Alpine 6.6.1"}, OsCase{"", "6.6.1", "Linux 6.6.1"},
        OsCase{"PRETTY_NAME=\"Ubuntu 24.04 LTS (Noble Wingtail)\"\n", "6.8.0", "Linux 6.8.0"},
        OsCase{"PRETTY_NAME=\"Fedora 40\"\n", "6.8.0-winter", "Linux"}));

}  // namespace
}  // namespace varkolin::testing
