/*
 * Checks the static text helpers of TesEnv that read program source: line splitting and line
 * lookup, comment and hint detection, field tokens, HTML stripping, lenient number parsing and
 * decimal-comma conversion. Each test calls one helper directly with literal inputs, so no state
 * is shared between tests. Two suites run over case tables, and one compares Val against a
 * brute-force prefix search over random short strings. Absent text is passed as std::nullopt
 * throughout to pin down the result each helper gives for it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "language/program/TesEnv.h"

namespace varkolin {
namespace {

using Lines = std::vector<std::string>;

TEST(TesEnv, SplitToLinesCutsAtEveryLineEnd) {
  // CR LF counts as one end, and a final line end leaves an empty last line, so three ends yield
  // four entries.
  EXPECT_EQ(TesEnv::SplitToLines("a\r\nb\rc\n"), (Lines{"a", "b", "c", ""}));
  EXPECT_EQ(TesEnv::SplitToLines("\n"), (Lines{"", ""}));
  // LF followed by CR LF makes two separate ends, giving one empty line between a and b.
  EXPECT_EQ(TesEnv::SplitToLines("a\n\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(TesEnv::SplitToLines("a\vb"), (Lines{"a\vb"})) << "VT is no line end for programs";
  // Empty text still yields one empty line, while nullopt yields no lines at all, so blank text
  // and absent text stay distinguishable.
  EXPECT_EQ(TesEnv::SplitToLines(""), (Lines{""}));
  EXPECT_TRUE(TesEnv::SplitToLines(std::nullopt).empty());
}

TEST(TesEnv, TrimAndStripComment) {
  // The comment is cut at the first # before trimming, so the spaces in front of the # go as well.
  EXPECT_EQ(TesEnv::TrimAndStripComment("  x = 1  # one"), "x = 1");
  EXPECT_EQ(TesEnv::TrimAndStripComment("# only"), "");
  EXPECT_EQ(TesEnv::TrimAndStripComment(" \t "), "");
  EXPECT_EQ(TesEnv::TrimAndStripComment(std::nullopt), "");
}

TEST(TesEnv, FixTruncatesTowardZeroAndSaturates) {
  // Truncation is toward zero: -2.7 becomes -2, where floor would give -3.
  EXPECT_EQ(TesEnv::Fix(-2.7), -2);
  EXPECT_EQ(TesEnv::Fix(2.7), 2);
  EXPECT_EQ(TesEnv::Fix(1e20), 2147483647);
  // Negative saturation stops at -2147483647, not at the int minimum, so the two bounds are
  // symmetric.
  EXPECT_EQ(TesEnv::Fix(-1e20), -2147483647);
  // NaN maps to 0 rather than to either bound.
  EXPECT_EQ(TesEnv::Fix(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(TesEnv::Fix(std::numeric_limits<double>::infinity()), 2147483647);
}

TEST(TesEnv, LineNumberOfPositionCountsLineEndsLikeSplitToLines) {
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("a\nb\nc", 4), 3);
  // A position past the end clamps to the last line.
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("a\nb", 100), 2);
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("a\nb", 0), 1);
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("", 5), 1);
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition(std::nullopt, 5), 1);
  // A CR-only program must not read as one long line, and CR LF is one end.
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("a\rb\rc", 4), 3);
  EXPECT_EQ(TesEnv::GetLineNumberFromCharPosition("a\r\nb\r\nc", 6), 3);
  const std::string mixed = "a\r\nb\rc\nd";
  const auto lines = TesEnv::SplitToLines(mixed);
  // Ties the two helpers together: the line number of d minus one must index SplitToLines' result
  // at d, in a text mixing all three kinds of line end.
  EXPECT_EQ(lines[static_cast<std::size_t>(
                      TesEnv::GetLineNumberFromCharPosition(mixed, mixed.find('d'))) -
                  1],
            "d");
}

TEST(TesEnv, EmptyCommentAndHintLines) {
  EXPECT_TRUE(TesEnv::IsEmptyOrCommentOrHintLine(""));
  EXPECT_TRUE(TesEnv::IsEmptyOrCommentOrHintLine(" \t"));
  EXPECT_TRUE(TesEnv::IsEmptyOrCommentOrHintLine("  # note"));
  // A #@ hint line is also skipped, like a comment.
  EXPECT_TRUE(TesEnv::IsEmptyOrCommentOrHintLine("#@NLE_max_iter = 5"));
  // Only # starts a comment; // is ordinary text.
  EXPECT_FALSE(TesEnv::IsEmptyOrCommentOrHintLine("// note"));
  // A trailing comment after code does not make the line a comment line.
  EXPECT_FALSE(TesEnv::IsEmptyOrCommentOrHintLine("x = 1 # c"));
}

TEST(TesEnv, GetTokenReadsFieldsBetweenSeparators) {
  // Fields are 1-based and adjacent separators give an empty field, so field 3 of a,b,,c is empty
  // and field 4 is c.
  EXPECT_EQ(TesEnv::GetToken("a,b,,c", 3, ","), "");
  EXPECT_EQ(TesEnv::GetToken("a,b,,c", 4, ","), "c");
  EXPECT_EQ(TesEnv::GetToken("a,b,,c", 1, ","), "a");
  // An index past the last field, index 0, an empty separator or nullopt all give an empty token
  // instead of an error.
  EXPECT_EQ(TesEnv::GetToken("a,b,,c", 5, ","), "");
  // A multi-character separator is matched as a whole.
  EXPECT_EQ(TesEnv::GetToken("a::b::c", 2, "::"), "b");
  EXPECT_EQ(TesEnv::GetToken("a,b", 0, ","), "");
  EXPECT_EQ(TesEnv::GetToken("a,b", 1, ""), "");
  EXPECT_EQ(TesEnv::GetToken(std::nullopt, 1, ","), "");
}

TEST(TesEnv, StripHtmlToPlainText) {
  // Tags are dropped, entities decoded, and surrounding whitespace including the trailing newline
  // trimmed.
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("<p>Error:&nbsp;x &lt; 0</p>\n"), "Error: x < 0");
  // Whitespace runs left after removing tags collapse to one space.
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("  <b> A </b>  B  "), "A B");
  // A br tag becomes a space rather than vanishing, so the words stay apart.
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("a<br/>b"), "a b");
  // Entity names match in any letter case, as &AMP; and &Quot; show; two of the numeric references
  // are dropped while &#39; becomes an apostrophe.
  EXPECT_EQ(
      TesEnv::StripHtmlToPlainText("&#9940;Stop&#10071; &AMP; &Quot;go&quot; &#39;x&#39; &GT;"),
      "Stop & \"go\" 'x' >");
  // An ampersand that starts no known entity stays as written, and &NBSP; becomes a space that
  // merges with the one before it.
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("R&D &NBSP;&foo;"), "R&D &foo;");
  // An unclosed tag swallows the rest of the text, and the space before it is then trimmed.
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("x <unclosed tag"), "x");
  EXPECT_EQ(TesEnv::StripHtmlToPlainText("   "), "");
  EXPECT_EQ(TesEnv::StripHtmlToPlainText(std::nullopt), "");
}

// One row of the number table: input text, whether TryParseNumber accepts it, and the value
// expected when it does.
struct NumberCase {
  const char* text;
  bool ok;
  double value;
};

class LenientNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LenientNumbers, ReadAsSpecified) {
  const auto& c = GetParam();
  // v starts at a sentinel and is compared only for accepted cases, so what a refused parse leaves
  // in it is not tested.
  double v = -999;
  EXPECT_EQ(TesEnv::TryParseNumber(c.text, v), c.ok) << c.text;
  if (c.ok) {
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

// Thousands commas are accepted only in full groups of three left of the point, also before an
// exponent; overflow to infinity, NaN, Infinity and empty text are refused.
INSTANTIATE_TEST_SUITE_P(
    Language, LenientNumbers,
    ::testing::Values(NumberCase{" 1.5 ", true, 1.5}, NumberCase{"-2e3", true, -2000},
                      NumberCase{"1,000.5", true, 1000.5},
                      NumberCase{"-12,345,678", true, -12345678},
                      NumberCase{"999,999e1", true, 9999990},
                      // A comma outside groups of three is a typo or a decimal comma: refused.
                      NumberCase{"1,5", false, 0}, NumberCase{"1234,567", false, 0},
                      NumberCase{",100", false, 0}, NumberCase{"1,00", false, 0},
                      NumberCase{"1,000,", false, 0}, NumberCase{"1.5,000", false, 0},
                      NumberCase{"1e999", false, 0}, NumberCase{"NaN", false, 0},
                      NumberCase{"Infinity", false, 0}, NumberCase{"", false, 0}));

TEST(TesEnv, TryParseInt32) {
  int v = 0;
  EXPECT_TRUE(TesEnv::TryParseInt32(" -12 ", v));
  EXPECT_EQ(v, -12);
  EXPECT_TRUE(TesEnv::TryParseInt32("+7", v));
  EXPECT_EQ(v, 7);
  // The int minimum is accepted; it is written as -2147483647 - 1 because 2147483648 alone does
  // not fit an int.
  EXPECT_TRUE(TesEnv::TryParseInt32("-2147483648", v));
  EXPECT_EQ(v, -2147483647 - 1);
  // Refused: values past the int range, decimals, exponents, trailing comments, a lone sign and
  // inner spaces.
  for (const char* bad : {"3000000000", "2147483648", "10.0", "1e3", "5 # five", "", "-", "1 2"}) {
    EXPECT_FALSE(TesEnv::TryParseInt32(bad, v)) << bad;
  }
}

TEST(TesEnv, ValReadsTheLongestNumberPrefix) {
  // Val reads as much leading number as it can and ignores the rest; no number at all gives 0.
  EXPECT_DOUBLE_EQ(TesEnv::Val("12.5kg"), 12.5);
  EXPECT_DOUBLE_EQ(TesEnv::Val("  -3e2x"), -300);
  EXPECT_DOUBLE_EQ(TesEnv::Val("abc"), 0);
  EXPECT_DOUBLE_EQ(TesEnv::Val("1,000 apples"), 1000);
  // 1,5 is not a valid thousands group, so the prefix stops before the comma and reads 1.
  EXPECT_DOUBLE_EQ(TesEnv::Val("1,5"), 1) << "the comma is not a separator here";
  EXPECT_DOUBLE_EQ(TesEnv::Val(""), 0);
  EXPECT_DOUBLE_EQ(TesEnv::Val(std::nullopt), 0);
}

TEST(TesEnv, ValRefusesANumberTooLargeRatherThanShorteningIt) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // An overflowing exponent yields infinity rather than falling back to a shorter prefix that
  // would still parse.
  EXPECT_EQ(TesEnv::Val("3e400"), inf) << "not 3e40";
  EXPECT_EQ(TesEnv::Val("1e309"), inf) << "not 1e30";
  EXPECT_EQ(TesEnv::Val(" -2e999 kg"), -inf);
  // Four hundred nines overflow a double, so the result is infinity.
  EXPECT_EQ(TesEnv::Val(std::string(400, '9')), inf);
  // Underflow gives zero rather than a refusal.
  EXPECT_EQ(TesEnv::Val("1e-400"), 0) << "an underflow is a zero, as tables read it";
  // The largest finite double still reads exactly.
  EXPECT_DOUBLE_EQ(TesEnv::Val("1.7976931348623157e308"), 1.7976931348623157e308);
  // 160,000 digits and a unit: one pass, whatever the length.
  EXPECT_EQ(TesEnv::Val(std::string(160000, '7') + "x"), inf);
  // A tiny value after very many zeros underflows to 0 and is not refused.
  EXPECT_DOUBLE_EQ(TesEnv::Val("0." + std::string(160000, '0') + "1x"), 0);
}

// The longest prefix, the way the reader first read it: every length from
// the full text down, each tried on its own.
double ValByEveryPrefix(std::string_view text) {
  double value = 0;
  // Lengths are tried from longest to shortest, so the first success is the longest readable
  // prefix; each try reparses from the start, which is quadratic in the length.
  for (std::size_t len = text.size(); len >= 1; --len) {
    if (TesEnv::TryParseNumber(text.substr(0, len), value)) return value;
  }
  // No prefix reads, matching Val's 0 for text without a number.
  return 0;
}

TEST(TesEnv, ValAgreesWithTryingEveryPrefix) {
  // Short texts of number characters: whatever the one pass finds must be
  // the longest prefix that reads. Exponents of three digits may overflow,
  // where the one pass refuses instead; those are left out.
  const std::string alphabet = "0123456789,.eE+- x";
  // A fixed seed makes the 200000 cases the same on every run.
  std::mt19937 random(20261214);
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    // Lengths run from 1 to 9 characters.
    const int length = 1 + static_cast<int>(random() % 9);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    const double value = TesEnv::Val(text);
    // Overflowing texts differ from the reference on purpose, so they are skipped.
    if (std::isinf(value)) continue;
    const double reference = ValByEveryPrefix(text);
    // NaN never equals itself, so two NaN results count as agreement.
    ASSERT_TRUE(value == reference || (std::isnan(value) && std::isnan(reference)))
        << "'" << text << "': " << value << " against " << reference;
  }
}

TEST(TesEnv, SortStringsByAscendingDoubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN sorts first, before 1 and 3; d has no matching value and keeps its place at the end.
  EXPECT_EQ(TesEnv::SortStringsByAscendingDoubles({3, nan, 1}, {"a", "b", "c", "d"}),
            (Lines{"b", "c", "a", "d"}));
  // Values beyond the last item are ignored.
  EXPECT_EQ(TesEnv::SortStringsByAscendingDoubles({2, 1, 0}, {"a", "b"}), (Lines{"b", "a"}));
  // With one value only a is ordered, and b keeps its place after it.
  EXPECT_EQ(TesEnv::SortStringsByAscendingDoubles({5}, {"a", "b"}), (Lines{"a", "b"}));
  const std::vector<double> values{2, 1};
  const Lines items{"x", "y"};
  TesEnv::SortStringsByAscendingDoubles(values, items);
  EXPECT_EQ(values, (std::vector<double>{2, 1})) << "inputs are not changed";
}

TEST(TesEnv, CopyArrayIsIndependent) {
  std::vector<double> a{1, 2};
  // The copy must not share storage with its source: writing b leaves a unchanged.
  auto b = TesEnv::CopyArray(a);
  b[0] = 9;
  EXPECT_EQ(a[0], 1);
}

struct SeparatorCase {
  const char* text;
  const char* expected;
};

class DecimalComma : public ::testing::TestWithParam<SeparatorCase> {};

// Only a comma with a digit on each side inside a number is replaced; commas at an edge, after a
// name or followed by a space stay.
TEST_P(DecimalComma, ConvertsOnlyCommasInsideNumbers) {
  const auto& c = GetParam();
  EXPECT_EQ(TesEnv::ReplaceSeparatorInNumbers(c.text, ',', '.'),
            std::optional<std::string>(c.expected))
      << c.text;
}

// f(1,2) shows the rule is lexical: a comma between two digit runs is taken as decimal even in an
// argument list, while digits after the non-ASCII bytes count as part of a name and keep their
// comma.
INSTANTIATE_TEST_SUITE_P(Language, DecimalComma,
                         ::testing::Values(SeparatorCase{"k = 1,5", "k = 1.5"},
                                           SeparatorCase{"f(1,2)", "f(1.2)"},
                                           SeparatorCase{"max(a, 2)", "max(a, 2)"},
                                           // An argument comma after a name must survive, whether
                                           // or not the name ends in digits.
                                           SeparatorCase{"max(a,2)", "max(a,2)"},
                                           SeparatorCase{"max(x1,y)", "max(x1,y)"},
                                           SeparatorCase{"max(x1,2)", "max(x1,2)"},
                                           SeparatorCase{"min(x_12,3)", "min(x_12,3)"},
                                           SeparatorCase{"y = 2,5*x + 10,25", "y = 2.5*x + 10.25"},
                                           SeparatorCase{"1, 2", "1, 2"},
                                           SeparatorCase{"1,5 2,5\n3,0 4,0", "1.5 2.5\n3.0 4.0"},
                                           SeparatorCase{"\xCE\xB1"
                                                         "1,5",
                                                         "\xCE\xB1"
                                                         "1,5"},
                                           SeparatorCase{",5", ",5"}, SeparatorCase{"5,", "5,"},
                                           SeparatorCase{"", ""}));

TEST(TesEnv, DecimalCommaOfNullIsNull) {
  // Absent text stays absent rather than becoming an empty string.
  EXPECT_EQ(TesEnv::ReplaceSeparatorInNumbers(std::nullopt, ',', '.'), std::nullopt);
}

}  // namespace
}  // namespace varkolin
