#include "language/report/ElapsedTimeText.h"

#include <gtest/gtest.h>

namespace varkolin {
namespace {

struct ElapsedCase {
  double milliseconds;
  const char* adaptive;
  const char* seconds2;
};

class ElapsedTimes : public ::testing::TestWithParam<ElapsedCase> {};

// The unit changes at one second exactly; both forms keep a fixed number of
// decimals so that columns of reports line up.
TEST_P(ElapsedTimes, WrittenInTheirUnit) {
  const ElapsedCase& c = GetParam();
  EXPECT_EQ(ElapsedTimeText::MillisecondsOrSeconds(c.milliseconds), c.adaptive);
  EXPECT_EQ(ElapsedTimeText::Seconds(c.milliseconds, 2), c.seconds2);
}

INSTANTIATE_TEST_SUITE_P(Report, ElapsedTimes,
                         ::testing::Values(ElapsedCase{0.0, "0.000 ms", "0.00 sec"},
                                           ElapsedCase{12.3456, "12.346 ms", "0.01 sec"},
                                           ElapsedCase{999.999, "999.999 ms", "1.00 sec"},
                                           ElapsedCase{1000.0, "1.000 sec", "1.00 sec"},
                                           ElapsedCase{61234.6, "61.235 sec", "61.23 sec"}));

}  // namespace
}  // namespace varkolin
