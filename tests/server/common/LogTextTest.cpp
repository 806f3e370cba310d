#include "server/common/LogText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace varkolin {
namespace {

struct FieldCase {
  std::string input;
  std::size_t cap;
  std::string expected;
};
void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.input);
}

class LogTextField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(LogTextField, StaysOnOneLineAndWithinItsLength) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(LogText::Field(c.input, c.cap), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, LogTextField,
    ::testing::Values(FieldCase{"/api/solve", 512, "/api/solve"},
                      // A forged line, a carriage return that would hide it on a terminal,
                      // a terminal escape, TAB and NUL.
                      FieldCase{"/x\n2030-01-01 00:00:00 [ERR] FORGED", 512,
                                "/x\\u000A2030-01-01 00:00:00 [ERR] FORGED"},
                      FieldCase{std::string("a\rb\x1b[2Jc\td\0e\x7f", 13), 512,
                                "a\\u000Db\\u001B[2Jc\\u0009d\\u0000e\\u007F"},
                      // Well-formed text other than ASCII stays; C1 controls and bytes
                      // outside UTF-8 do not.
                      FieldCase{"\xC3\xA9\xE2\x82\xAC", 512, "\xC3\xA9\xE2\x82\xAC"},
                      FieldCase{"\xC2\x9B"
                                "31m\xC2\x85",
                                512, "\\u009B31m\\u0085"},
                      FieldCase{"a\xFF\xC3(", 512, "a\\xFF\\xC3("},
                      // The cap counts bytes of the original and never cuts a character.
                      FieldCase{std::string(600, 'a'), 512,
                                std::string(512, 'a') + "... [88 more bytes]"},
                      FieldCase{"ab\xC3\xA9", 3, "ab... [2 more bytes]"},
                      FieldCase{"\n\n\n\n", 2, "\\u000A\\u000A... [2 more bytes]"}));

using Clock = LogRateLimit::Clock;

// Offers `count` lines at `at` and answers every line to be written.
std::vector<std::string> OfferMany(LogRateLimit& limit, int count, Clock::time_point at) {
  std::vector<std::string> written;
  for (int i = 0; i < count; ++i) {
    for (std::string& line : limit.Offer("refused " + std::to_string(i), at))
      written.push_back(line);
  }
  return written;
}

TEST(LogRateLimit, AFloodIsCutToTheLimitWithOneNoticeAndOneCountAfter) {
  LogRateLimit limit(3, std::chrono::minutes(1));
  const Clock::time_point start{};
  EXPECT_EQ(OfferMany(limit, 1000, start),
            (std::vector<std::string>{
                "refused 0", "refused 1", "refused 2",
                "More than 3 requests were refused within 60 s: further refusals are not logged "
                "until then."}));
  // Still within the window: nothing more.
  EXPECT_TRUE(OfferMany(limit, 5, start + std::chrono::seconds(59)).empty());
  // The next window says how many went unlogged, then logs again.
  EXPECT_EQ(OfferMany(limit, 1, start + std::chrono::seconds(60)),
            (std::vector<std::string>{"1002 refused requests were not logged.", "refused 0"}));
}

TEST(LogRateLimit, AFloodThatEndsWithTheServerIsCountedAtTheEnd) {
  LogRateLimit limit(3, std::chrono::minutes(1));
  EXPECT_TRUE(limit.Flush().empty());
  OfferMany(limit, 10, Clock::time_point{});
  EXPECT_EQ(limit.Flush(), std::vector<std::string>{"7 refused requests were not logged."});
  // Told once: neither a second flush nor the next window counts them again.
  EXPECT_TRUE(limit.Flush().empty());
  EXPECT_EQ(OfferMany(limit, 1, Clock::time_point{} + std::chrono::minutes(1)),
            std::vector<std::string>{"refused 0"});
}

TEST(LogRateLimit, BelowTheLimitEveryLineIsWrittenAndNothingElse) {
  LogRateLimit limit(3, std::chrono::minutes(1));
  Clock::time_point at{};
  for (int window = 0; window < 4; ++window, at += std::chrono::minutes(1)) {
    EXPECT_EQ(OfferMany(limit, 3, at).size(), 3u) << window;
  }
}

}  // namespace
}  // namespace varkolin
