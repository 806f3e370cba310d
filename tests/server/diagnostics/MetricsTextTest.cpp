/*
 * Checks the metric text helpers: float text must read back through ParseFloat to the same bits,
 * N2 groups thousands with two decimals, TimeSpan shows the two largest units, Saturate16 clamps
 * and ParseInt16 refuses what does not fit, and MonthFile fills the YYYYMM pattern from the UTC
 * date, optionally some months back. BoundedQueue keeps only its newest items up to its capacity
 * and answers them oldest first.
 */
#include "server/diagnostics/MetricsText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "server/diagnostics/BoundedQueue.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

struct FloatCase {
  float value;
  const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, IsTheShortestThatReadsBack) {
  const FloatCase& c = GetParam();
  const std::string text = MetricsText::Float(c.value);
  EXPECT_EQ(text, c.text);
  const std::optional<float> back = MetricsText::ParseFloat(text);
  ASSERT_TRUE(back.has_value()) << text;
  // Comparing bytes rather than with == makes the round trip exact to the bit, so a sign of zero
  // or a last-bit difference would fail.
  EXPECT_EQ(std::memcmp(&*back, &c.value, sizeof(float)), 0) << text;
}

// The cases show both forms. 1e-5 and 1.5e9 come out with an exponent, a sign and two digits,
// while 1e-4, 16777216 and 123456.7 are written plainly.
INSTANTIATE_TEST_SUITE_P(Metrics, FloatText,
                         ::testing::Values(FloatCase{12.5f, "12.5"}, FloatCase{0.0034f, "0.0034"},
                                           FloatCase{1e-5f, "1E-05"}, FloatCase{1e-4f, "0.0001"},
                                           FloatCase{0.1f, "0.1"}, FloatCase{980.25f, "980.25"},
                                           FloatCase{0.0f, "0"}, FloatCase{-2.5f, "-2.5"},
                                           FloatCase{16777216.0f, "16777216"},
                                           FloatCase{1.5e9f, "1.5E+09"},
                                           FloatCase{123456.7f, "123456.7"}));

TEST(MetricsText, N2GroupsThousandsWithTwoDecimals) {
  EXPECT_EQ(MetricsText::N2(0.25), "0.25");
  // Half is padded to two decimals, not shortened.
  EXPECT_EQ(MetricsText::N2(0.5), "0.50");
  EXPECT_EQ(MetricsText::N2(1234.5), "1,234.50");
  EXPECT_EQ(MetricsText::N2(1234567.0), "1,234,567.00");
  // The grouping commas N2 writes are accepted back.
  EXPECT_EQ(MetricsText::ParseFloat("1,234.50"), std::optional<float>(1234.5f));
}

struct SpanCase {
  std::chrono::seconds span;
  const char* text;
};

class TimeSpanText : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TimeSpanText, ShowsTheTwoLargestUnits) {
  // Ticks turns the seconds into the count that TimeSpan takes.
  EXPECT_EQ(MetricsText::TimeSpan(MetricsText::Ticks(GetParam().span)), GetParam().text);
}

// 3600s gives "1h0m", so the second unit is shown even at zero. 30 days and 5 hours stays "30d5h",
// because days are the largest unit.
INSTANTIATE_TEST_SUITE_P(Metrics, TimeSpanText,
                         ::testing::Values(SpanCase{0s, "0s"}, SpanCase{59s, "59s"},
                                           SpanCase{61s, "1m1s"}, SpanCase{3600s, "1h0m"},
                                           SpanCase{25h, "1d1h"}, SpanCase{3599s, "59m59s"},
                                           SpanCase{24h * 30 + 5h, "30d5h"}));

TEST(MetricsText, SixteenBitFiguresStopAtTheEndsOfTheRange) {
  EXPECT_EQ(MetricsText::Saturate16(32767), 32767);
  EXPECT_EQ(MetricsText::Saturate16(32768), 32767);
  // 46000LL * 600 = 27,600,000 is computed in long long, so the product does not overflow int
  // before it is clamped to 32767.
  EXPECT_EQ(MetricsText::Saturate16(46000LL * 600), 32767);
  EXPECT_EQ(MetricsText::Saturate16(-40000), -32768);
  EXPECT_EQ(MetricsText::ParseInt16(" -12 "), std::optional<std::int16_t>(-12));
  EXPECT_EQ(MetricsText::ParseInt16("+7"), std::optional<std::int16_t>(7));
  EXPECT_EQ(MetricsText::ParseInt16("40000"), std::nullopt);
  // Empty and fractional text give no value rather than 0 or a truncated 1.
  EXPECT_EQ(MetricsText::ParseInt16(""), std::nullopt);
  EXPECT_EQ(MetricsText::ParseInt16("1.5"), std::nullopt);
}

TEST(MetricsText, MonthFilesAreNamedByTheUtcDate) {
  const auto at = std::chrono::system_clock::from_time_t(1772323200);  // 2026-03-01 00:00:00 UTC
  EXPECT_EQ(MetricsText::MonthFile("/l/mtr/mtr-YYYYMM.log", at), "/l/mtr/mtr-202603.log");
  // The third argument counts months back from the date.
  EXPECT_EQ(MetricsText::MonthFile("/l/mtr/mtr-YYYYMM.log", at, 1), "/l/mtr/mtr-202602.log");
  // One second before 1 March UTC is still February.
  EXPECT_EQ(MetricsText::MonthFile("/l/mtr/mtr-YYYYMM.log", at - 1s, 0), "/l/mtr/mtr-202602.log");
  const auto january =
      std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01 00:00:00 UTC
  // Going one month back from January wraps to December of the year before.
  EXPECT_EQ(MetricsText::MonthFile("mtr-YYYYMM.log", january, 1), "mtr-202512.log");
}

struct Letter {
  char value = 0;
  bool operator==(const Letter&) const = default;
};

std::string Letters(const std::vector<Letter>& letters) {
  std::string text;
  for (const Letter& l : letters) text += l.value;
  return text;
}

TEST(BoundedQueue, KeepsTheNewestAndAnswersThemOldestFirst) {
  BoundedQueue<Letter> queue(3);
  EXPECT_EQ(Letters(queue.ToArray()), "");
  // Six letters go into a queue of three, so A, B and C are dropped.
  for (const char c : std::string("ABCDEF")) queue.Enqueue(Letter{c});
  EXPECT_EQ(queue.Count(), 3);
  EXPECT_EQ(Letters(queue.ToArray()), "DEF");
  EXPECT_EQ(Letters(queue.ToArray(2)), "EF");
  EXPECT_EQ(Letters(queue.ToArray(10)), "DEF");
  EXPECT_EQ(Letters(queue.ToArray(0)), "");
  // A count of zero or below answers nothing, and a count above Count answers everything.
  EXPECT_EQ(Letters(queue.ToArray(-1)), "");
  BoundedQueue<Letter> partial(3);
  partial.Enqueue(Letter{'A'});
  partial.Enqueue(Letter{'B'});
  // A count below Count takes the newest, even in a queue that is not full.
  EXPECT_EQ(Letters(partial.ToArray(1)), "B");
  EXPECT_EQ(Letters(partial.ToArray()), "AB");
}

TEST(BoundedQueue, RefusesACapacityBelowOne) {
  for (const int capacity : {0, -1}) {
    try {
      BoundedQueue<Letter> queue(capacity);
      ADD_FAILURE() << capacity;
    } catch (const std::out_of_range& e) {
      // The exact message is checked, not only the exception type.
      EXPECT_STREQ(e.what(), "Capacity must be greater than zero.");
    }
  }
}

}  // namespace
}  // namespace varkolin::testing
