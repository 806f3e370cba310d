/*
 * Checks InvariantNumber's text conversions. TryParse reads only plain decimal text and leaves its
 * output alone when it refuses. TryParseAllowingNonFinite also reads back the non-finite words
 * ToShortest writes. ToShortest writes the shortest digits that read back to the same double.
 * FormatG, FormatF, FormatE and FormatN round on the exact binary value to a given precision, ties
 * away from zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

struct ParseCase {
  const char* text;
  bool ok;
  double expected;
};

class InvariantParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InvariantParse, ReadsOnlyTheInvariantForm) {
  const auto& c = GetParam();
  // A sentinel that no accepted case yields shows whether a refused text wrote to the output.
  double v = -12345;
  ASSERT_EQ(InvariantNumber::TryParse(c.text, v), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(v, c.expected) << c.text;
  } else {
    EXPECT_EQ(v, -12345) << "a refused text must leave the output alone: " << c.text;
  }
}

// Underflow is accepted as zero while overflow to infinity is refused. An exponent too large for
// any integer type is handled the same way by direction: 1e-99999999999999999999 gives 0, and
// -1e99999999999999999999 is refused.
INSTANTIATE_TEST_SUITE_P(
    Numbers, InvariantParse,
    ::testing::Values(
        ParseCase{"0", true, 0.0}, ParseCase{"+2.5", true, 2.5}, ParseCase{"-2.5", true, -2.5},
        ParseCase{"5.", true, 5.0}, ParseCase{".3", true, 0.3}, ParseCase{"1e5", true, 1e5},
        ParseCase{"1E+5", true, 1e5}, ParseCase{"2.5e-3", true, 2.5e-3},
        ParseCase{"1e-400", true, 0.0}, ParseCase{"0.000e999999", true, 0.0},
        ParseCase{"4.9e-324", true, 4.9e-324},
        ParseCase{"1.7976931348623157e308", true, 1.7976931348623157e308},
        ParseCase{"1e400", false, 0}, ParseCase{"-1e99999999999999999999", false, 0},
        ParseCase{"1e-99999999999999999999", true, 0.0}, ParseCase{"nan", false, 0},
        ParseCase{"NaN", false, 0}, ParseCase{"inf", false, 0}, ParseCase{"Infinity", false, 0},
        ParseCase{"0x10", false, 0}, ParseCase{".", false, 0}, ParseCase{"", false, 0},
        ParseCase{"+", false, 0}, ParseCase{"1e", false, 0}, ParseCase{"1e+", false, 0},
        ParseCase{" 1", false, 0}, ParseCase{"1 ", false, 0}, ParseCase{"1,5", false, 0},
        ParseCase{"2.5.3", false, 0}, ParseCase{"--1", false, 0}, ParseCase{"1_000", false, 0}));

TEST(InvariantParse, UnderflowKeepsTheSign) {
  double v = 1;
  ASSERT_TRUE(InvariantNumber::TryParse("-1e-400", v));
  // Equality alone cannot see the sign because -0.0 == 0.0, so signbit checks it.
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(std::signbit(v));
}

// The words ToShortest writes for non-finite values read back; nothing
// else that TryParse refuses does.
TEST(InvariantParse, NonFiniteWordsReadBackWhereAllowed) {
  double v = 0;
  ASSERT_TRUE(InvariantNumber::TryParseAllowingNonFinite("Infinity", v));
  EXPECT_EQ(v, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(InvariantNumber::TryParseAllowingNonFinite("-Infinity", v));
  EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(InvariantNumber::TryParseAllowingNonFinite("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(InvariantNumber::TryParseAllowingNonFinite("-2.5E-3", v));
  EXPECT_EQ(v, -2.5e-3);
  // Only the exact words are read: lowercase forms, a signed NaN and leading space are refused,
  // and finite overflow is still refused.
  for (const char* refused :
       {"inf", "infinity", "nan", "+NaN", " Infinity", "0x10", "1e400", "1,5", ""}) {
    v = 7;
    EXPECT_FALSE(InvariantNumber::TryParseAllowingNonFinite(refused, v)) << refused;
    EXPECT_EQ(v, 7) << refused;
  }
}

struct FormatCase {
  double value;
  const char* expected;
};

class ShortestForm : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ShortestForm, WritesTheReportForm) {
  EXPECT_EQ(InvariantNumber::ToShortest(GetParam().value), GetParam().expected);
}

// Fixed form holds down to 0.0001 and up to 1e14 (15 digits); past that the exponent form uses at
// least two exponent digits. -0.0 keeps its sign, and the smallest subnormal's shortest form is
// "5E-324".
INSTANTIATE_TEST_SUITE_P(
    Numbers, ShortestForm,
    ::testing::Values(FormatCase{0.0, "0"}, FormatCase{-0.0, "-0"}, FormatCase{1.0, "1"},
                      FormatCase{-2.0, "-2"}, FormatCase{0.5, "0.5"}, FormatCase{0.1, "0.1"},
                      FormatCase{0.0001, "0.0001"}, FormatCase{0.00001, "1E-05"},
                      FormatCase{0.000015, "1.5E-05"}, FormatCase{1e14, "100000000000000"},
                      FormatCase{1e15, "1E+15"}, FormatCase{1e21, "1E+21"},
                      FormatCase{123456789012345680.0, "1.2345678901234568E+17"},
                      FormatCase{-100000.0, "-100000"}, FormatCase{1.0 / 3.0, "0.3333333333333333"},
                      FormatCase{1e-300, "1E-300"}, FormatCase{4.9e-324, "5E-324"},
                      FormatCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      FormatCase{std::numeric_limits<double>::infinity(), "Infinity"},
                      FormatCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(ShortestForm, RoundTripsEveryKindOfValue) {
  // The largest double and the smallest normal double are among the values round-tripped.
  for (double v : {0.1, 2.0 / 3.0, 1e-7, 6.02214076e23, 1.7976931348623157e308,
                   2.2250738585072014e-308, 123.456, -9.87654321e-10}) {
    double back = 0;
    ASSERT_TRUE(InvariantNumber::TryParse(InvariantNumber::ToShortest(v), back)) << v;
    EXPECT_EQ(back, v);
  }
}

// Random bit patterns over the whole range: the text reads back to the same
// double, carries exactly the digits of the shortest round-trip form, and
// switches to the exponent form outside the decimal exponents -4..14.
TEST(ShortestForm, MatchesTheShortestDigitsOfEveryDouble) {
  // A fixed seed makes any failing value come back on a rerun.
  std::mt19937_64 random(20208);
  for (int trial = 0; trial < 20000; ++trial) {
    // Raw bits reach every exponent, subnormals included. Infinities and NaNs are skipped.
    double v = std::bit_cast<double>(random());
    if (!std::isfinite(v)) continue;
    int binaryExponent = 0;
    // Half the trials near 1, where the fixed form and its switch lie.
    if (trial % 2 == 0)
      v = std::ldexp(std::frexp(v, &binaryExponent), static_cast<int>(random() % 120) - 60);
    const std::string text = InvariantNumber::ToShortest(v);
    double back = 0;
    ASSERT_TRUE(InvariantNumber::TryParse(text, back)) << text;
    ASSERT_EQ(back, v) << text;

    char reference[64];
    // to_chars in scientific form without a precision gives the shortest round-trip digits, for
    // example 1.5e-05 for 0.000015.
    const auto end = std::to_chars(reference, reference + sizeof reference, std::fabs(v),
                                   std::chars_format::scientific)
                         .ptr;
    const std::string sci(reference, end);
    const int exponent = std::stoi(sci.substr(sci.find('e') + 1));
    std::string digits = sci.substr(0, sci.find('e'));
    // For "1.5e-05" this leaves "15". Trailing zeros go but one digit always stays.
    std::erase(digits, '.');
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string written = text.substr(0, text.find('E'));
    std::erase(written, '-');
    std::erase(written, '.');
    // Leading zeros of a fixed form such as "0.0001" go. For an all-zero text find_first_not_of
    // returns npos, so the min keeps a single "0".
    written.erase(0, std::min(written.find_first_not_of('0'), written.size() - 1));
    while (written.size() > digits.size() && written.back() == '0') written.pop_back();
    EXPECT_EQ(written, digits) << text;
    // The exponent form must appear exactly when the value is nonzero and its decimal exponent
    // lies outside -4..14. Zero is always written plainly.
    EXPECT_EQ(text.find('E') != std::string::npos, v != 0 && (exponent < -4 || exponent > 14))
        << text;
  }
}

struct PrecisionCase {
  double value;
  int precision;
  const char* expected;
};

class GeneralFormat : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(GeneralFormat, RoundsToSignificantDigits) {
  const auto& c = GetParam();
  EXPECT_EQ(InvariantNumber::FormatG(c.value, c.precision), c.expected);
}

// 999999.5 rounds at six digits to 1000000, which needs seven, so it switches to "1E+06". 2.5 at
// one digit is a tie and goes away from zero to 3.
INSTANTIATE_TEST_SUITE_P(
    Numbers, GeneralFormat,
    ::testing::Values(PrecisionCase{1234567.0, 6, "1.23457E+06"},
                      PrecisionCase{123456.0, 6, "123456"}, PrecisionCase{0.1, 6, "0.1"},
                      PrecisionCase{1.0 / 3.0, 6, "0.333333"}, PrecisionCase{-2.0, 6, "-2"},
                      PrecisionCase{0.0001, 6, "0.0001"},
                      PrecisionCase{0.00001234567, 6, "1.23457E-05"},
                      PrecisionCase{999999.5, 6, "1E+06"}, PrecisionCase{2.5, 1, "3"},
                      PrecisionCase{0.125, 2, "0.13"}, PrecisionCase{3.14159, 3, "3.14"},
                      PrecisionCase{1e300, 6, "1E+300"}, PrecisionCase{0.0, 6, "0"},
                      PrecisionCase{std::numeric_limits<double>::quiet_NaN(), 6, "NaN"}));

class FixedAndScientific : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(FixedAndScientific, FormatF) {
  const auto& c = GetParam();
  EXPECT_EQ(InvariantNumber::FormatF(c.value, c.precision), c.expected);
}

// 1.005 is stored just below 1.005, so it rounds down to "1.00". 9.96 carries into a new digit,
// giving "10.0".
INSTANTIATE_TEST_SUITE_P(
    Numbers, FixedAndScientific,
    ::testing::Values(PrecisionCase{2.5, 0, "3"}, PrecisionCase{0.6, 0, "1"},
                      PrecisionCase{0.004, 2, "0.00"}, PrecisionCase{1.005, 2, "1.00"},
                      PrecisionCase{12.3456, 2, "12.35"}, PrecisionCase{-1.5, 1, "-1.5"},
                      PrecisionCase{1e20, 1, "100000000000000000000.0"},
                      PrecisionCase{99.995, 3, "99.995"}, PrecisionCase{9.96, 1, "10.0"}));

// Rounding reads the exact expansion as deep as the value has digits: 2^-1074
// has 751 significant digits ending in "25", 2^-30 has 21 ending in "5" (a
// tie, away from zero), and the largest double is an integer of 309 digits.
TEST(FixedAndScientific, RoundsOnTheWholeExactExpansion) {
  const double smallest = std::ldexp(1.0, -1074);
  EXPECT_EQ(InvariantNumber::FormatE(smallest, 25), "4.9406564584124654417656879E-324");
  const std::string deepest = InvariantNumber::FormatE(smallest, 749);
  // Here 750 digits are kept, a leading one plus 749, and the dropped 751st digit 5 is a tie, so
  // the final 2 becomes 3. The length is 1 + 1 + 749 + 5 for "E-324", which is 756.
  ASSERT_EQ(deepest.size(), 756u);
  EXPECT_EQ(deepest.substr(deepest.size() - 16), "53344726563E-324");
  // 2^-30 = 9.31322574615478515625E-10; cut to 20 digits, the dropped 5 lifts the final 2 to 3.
  EXPECT_EQ(InvariantNumber::FormatG(std::ldexp(1.0, -30), 20), "9.3132257461547851563E-10");
  // Thirty places hold every digit of 2^-30, so nothing is rounded.
  EXPECT_EQ(InvariantNumber::FormatF(std::ldexp(1.0, -30), 30), "0.000000000931322574615478515625");
  const std::string largest = InvariantNumber::FormatF(std::numeric_limits<double>::max(), 0);
  ASSERT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 20), "17976931348623157081");
  EXPECT_EQ(largest.substr(289), "50404026184124858368");
}

TEST(FixedAndScientific, FormatEAndN) {
  // FormatE writes at least three exponent digits. 1234.5 is exact in binary, so 1.2345 ties and
  // rounds up to 1.235.
  EXPECT_EQ(InvariantNumber::FormatE(1234.5, 3), "1.235E+003");
  EXPECT_EQ(InvariantNumber::FormatE(0.000123, 0), "1E-004");
  // -9.9996 rounds to -10.000, so the mantissa carries to 1.000 and the exponent rises to 001.
  EXPECT_EQ(InvariantNumber::FormatE(-9.9996, 3), "-1.000E+001");
  // FormatN puts a comma between each group of three integer digits, and -123 has no group to
  // separate.
  EXPECT_EQ(InvariantNumber::FormatN(1234567.891, 2), "1,234,567.89");
  EXPECT_EQ(InvariantNumber::FormatN(-123.0, 2), "-123.00");
  EXPECT_EQ(InvariantNumber::FormatN(-1234.0, 0), "-1,234");
}

}  // namespace
}  // namespace varkolin
