/*
 * Checks LogTimeFormat against fixed expectations. Format turns one instant into text under custom
 * pattern letters, in UTC or in local time, and FormatComposite places a level name into a
 * composite pattern as argument zero. Parameterized suites feed PatternCase and CompositeCase
 * rows, and the PrintTo overloads name each row by its expected text. The timestamp fixture
 * derives from LogFolderTest, so the time zone a case sets is restored after it.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "logging/LogTimeFormat.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::Utc;

// One row: the pattern, whether the instant is read in local time, and the exact text Format
// returns.
struct PatternCase {
  const char* pattern;
  bool local;
  const char* expected;
};

// Readable test names instead of raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << (c.local ? "local " : "utc ") << c.expected;
}

// LogFolderTest supplies SetTimeZone and the TearDown that puts TZ back, so the zone set in the
// body cannot leak into later tests.
class LogTimeFormatting : public logtest::LogFolderTest,
                          public ::testing::WithParamInterface<PatternCase> {};

// 2024-03-05 07:08:09.0456789 UTC, read in a zone two hours east of UTC.
TEST_P(LogTimeFormatting, WritesThePatternWithInvariantConventions) {
  // In a POSIX TZ string the offset's sign is inverted, so "ABC-2" is UTC+2: 07:08 UTC reads as
  // 09:08 and zz gives +02.
  SetTimeZone("ABC-2");
  // 45678900 ns is 0.0456789 s: fff truncates it to 045 rather than rounding to 046, and fffffff
  // shows all seven digits.
  const auto t = Utc(2024, 3, 5, 7, 8, 9) + std::chrono::nanoseconds(45678900);
  const auto& c = GetParam();
  EXPECT_EQ(LogTimeFormat::Format(t, c.pattern, c.local), c.expected) << c.pattern;
}

// Notable rows: K is Z in UTC but the offset in local time; quoted text, a backslash escape and %d
// (a lone d) are copied or formatted literally; letters with no meaning, such as [ and #, pass
// through.
INSTANTIATE_TEST_SUITE_P(
    LogPatterns, LogTimeFormatting,
    ::testing::Values(PatternCase{"yyyy-MM-dd HH:mm:ss.fff ", false, "2024-03-05 07:08:09.045 "},
                      PatternCase{"yyyy-MM-dd HH:mm:ss.fff ", true, "2024-03-05 09:08:09.045 "},
                      PatternCase{"yyyy-MM-dd HH:mm\t", true, "2024-03-05 09:08\t"},
                      PatternCase{"yyyyMMddHH", false, "2024030507"},
                      PatternCase{"fffffff|ff|FFFF", false, "0456789|04|0456"},
                      PatternCase{"d/M/yy h:m:s tt", false, "5/3/24 7:8:9 AM"},
                      PatternCase{"ddd dddd MMM MMMM", false, "Tue Tuesday Mar March"},
                      PatternCase{"zzz|zz|z|K", true, "+02:00|+02|+2|+02:00"},
                      PatternCase{"K", false, "Z"},
                      PatternCase{"'HH' \"mm\" \\s %d", false, "HH mm s 5"},
                      PatternCase{"ss.FFF", false, "09.045"},
                      PatternCase{"[abc] #", false, "[abc] #"}));

// With a zero fraction, FFF trims every digit and also drops the point before it: "09|", not
// "09.|".
TEST(LogTimeFormattingFraction, TrimmedZeroFractionDropsItsPoint) {
  EXPECT_EQ(LogTimeFormat::Format(Utc(2024, 3, 5, 7, 8, 9), "ss.FFF|", false), "09|");
}

struct CompositeCase {
  const char* pattern;
  const char* expected;
};

void PrintTo(const CompositeCase& c, std::ostream* os) {
  *os << c.expected;
}

// No fixture is needed because FormatComposite takes no instant and so never reads the time zone.
class LogLevelComposite : public ::testing::TestWithParam<CompositeCase> {};

// {0,5} right-aligns in five columns and {0,-5} left-aligns, while a format after the colon is
// ignored. {{ and }} give single braces, and an index out of range, an unclosed brace or a lone }
// stays as written.
TEST_P(LogLevelComposite, PlacesTheLevelTextAsArgumentZero) {
  EXPECT_EQ(LogTimeFormat::FormatComposite(GetParam().pattern, "WRN"), GetParam().expected)
      << GetParam().pattern;
}

// A malformed placeholder is copied as it stands instead of failing the line.
INSTANTIATE_TEST_SUITE_P(
    LogPatterns, LogLevelComposite,
    ::testing::Values(CompositeCase{"[{0}] ", "[WRN] "}, CompositeCase{"{0}{0}", "WRNWRN"},
                      CompositeCase{"{{{0}}}", "{WRN}"}, CompositeCase{"{0,5}|", "  WRN|"},
                      CompositeCase{"{0,-5}|", "WRN  |"}, CompositeCase{"{0:x}", "WRN"},
                      CompositeCase{"{1} {0", "{1} {0"}, CompositeCase{"a}b", "a}b"}));

}  // namespace
}  // namespace varkolin
