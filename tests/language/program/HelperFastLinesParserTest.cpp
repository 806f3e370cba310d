/*
 * Pins down the behaviour of the static line recognisers and text helpers of
 * HelperFastLinesParser. Recognise is the shared driver: it picks a recogniser by form name, seeds
 * every output with a sentinel, calls the recogniser, joins the outputs with "|" and returns "no
 * match" when the call fails. The parameterised suite feeds it pairs of form name and line, each
 * with its expected joined result. A second test runs the same driver over degenerate lines to
 * check that nothing throws. The remaining tests call the name scanner, the identifier check and
 * the small text helpers directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "language/program/HelperFastLinesParser.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

using P = HelperFastLinesParser;

// Formats numeric outputs with InvariantNumber::ToShortest, so expected strings such as "-0.001"
// or "2.5" compare as plain text whatever the locale.
std::string Num(double v) {
  return InvariantNumber::ToShortest(v);
}

// Each recogniser's outputs joined by "|", or "no match". A no-match must
// also leave every output cleared.
std::string Recognise(const std::string& form, const std::string& line) {
  // Every output starts as "stale", 7 or true, so a recogniser that leaves an output untouched is
  // visible. Some failing forms check below that every output was cleared back to empty, zero or
  // false.
  std::string a = "stale", b = "stale", c = "stale", d = "stale", e = "stale";
  double x = 7, y = 7;
  bool flag = true;
  int n = 7;
  bool ok = false;
  std::string out;
  // Only Derivative, Range, Integrate, HEquality and GInequality assert cleared outputs on
  // failure; the other forms only compare the joined result on success.
  if (form == "Derivative") {
    ok = P::DerivativeExpression(line, a, b, c);
    out = a + "|" + b + "|" + c;
    if (!ok) {
      EXPECT_TRUE(a.empty() && b.empty() && c.empty());
    }
  } else if (form == "Prime") {
    ok = P::PrimeExpression(line, a, b);
    out = a + "|" + b;
  } else if (form == "Explicit") {
    ok = P::ExplicitExpression(line, a, b);
    out = a + "|" + b;
  } else if (form == "Range") {
    // Range reads "name | low : high" into a name and two doubles. The cases show that "inf" and
    // an overflowing "1e999" are refused, so only finite bounds match.
    ok = P::VariableRange(line, a, x, y);
    out = a + "|" + Num(x) + "|" + Num(y);
    if (!ok) {
      // A refused range must leave the name empty and both bounds at exactly 0, not at the seeded
      // 7.
      EXPECT_TRUE(a.empty() && x == 0 && y == 0);
    }
  } else if (form == "Zero") {
    ok = P::InitialVarZeroValue(line, a, x);
    out = a + "|" + Num(x);
  } else if (form == "Bar") {
    ok = P::VariableBarValue(line, a, x);
    out = a + "|" + Num(x);
  } else if (form == "Final") {
    ok = P::FinalValue(line, a, x);
    out = a + "|" + Num(x);
  } else if (form == "Fx") {
    ok = P::FxExpression(line, a, b);
    out = a + "|" + b;
  } else if (form == "Regression") {
    ok = P::RegressionCommand(line, a, b);
    out = a + "|" + b;
  } else if (form == "Guess") {
    ok = P::NonlinearRegressionVariableGuess(line, a, b);
    out = a + "|" + b;
  } else if (form == "Integrate") {
    // Integrate fills the function, the variable, both limits and the method word. It also sets a
    // flag and a count that are set only when a point count is written. In "integrate y(x) 0 10 20
    // simpson" the count 20 comes before the method, so the flag reads "given" and n is 20. After
    // "akima 20" the count is not taken, and n stays 0.
    ok = P::IntegrateCommand(line, a, b, c, d, e, flag, n);
    out = a + "|" + b + "|" + c + "|" + d + "|" + e + "|" + (flag ? "given" : "-") + "|" +
          std::to_string(n);
    if (!ok) {
      // Only the first and last strings, the flag and the count are checked on failure.
      EXPECT_TRUE(a.empty() && e.empty() && !flag && n == 0);
    }
  } else if (form == "Objective") {
    ok = P::NlpObjective(line, a, b, c);
    out = a + "|" + b + "|" + c;
  } else if (form == "HEquality") {
    ok = P::NlpHEquality(line, a);
    out = a;
    if (!ok) {
      EXPECT_EQ(a, "");
    }
  } else if (form == "GInequality") {
    ok = P::NlpGInequality(line, a);
    out = a;
    if (!ok) {
      EXPECT_EQ(a, "");
    }
  } else if (form == "GuessBounds") {
    ok = P::NlpGuessBounds(line, a, b);
    out = a + "|" + b;
  } else if (form == "TagMin" || form == "TagMax") {
    // One recogniser serves both tags: the tag word is passed in, and the cases show it matches
    // "MAX" as well as "max". It refuses spaces inside the parentheses and a value that is no
    // number.
    ok = P::TryParseTagValue(line, form == "TagMin" ? "min" : "max", a, x);
    out = a + "|" + Num(x);
  } else if (form == "Constraint" || form == "ConstraintBar") {
    // The flag selects the "name | value" notation instead of "name(0) = value". The third output
    // is the comparison operator that follows the value, or empty when there is none.
    ok = P::TryParseConstraintNotation(line, form == "ConstraintBar", a, b, c);
    out = a + "|" + b + "|" + c;
  } else {
    ADD_FAILURE() << "unknown form " << form;
  }
  // A failed call always yields "no match", whatever text was left in the outputs, so expected
  // strings for refused lines never depend on leftovers.
  return ok ? out : "no match";
}

// One table row: the form name understood by Recognise, the input line and the expected joined
// output or "no match".
struct RecogniserCase {
  const char* form;
  const char* line;
  const char* expected;
};

class Recognisers : public ::testing::TestWithParam<RecogniserCase> {};

// Prints the form and line on failure, since many rows share one form.
TEST_P(Recognisers, MatchTheirFormOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(Recognise(c.form, c.line), c.expected) << c.form << ": " << c.line;
}

// The cases show these rules. A trailing "#" comment is dropped before matching, and a line that
// starts with "#" never matches. The letter d in derivatives may be upper case, and redundant
// parentheses around a name are stripped. Names may be made of non-ASCII bytes. The regression
// command word must be followed by a space, not a tab. A doubled "==" leaves its second "=" at the
// start of the right side.
INSTANTIATE_TEST_SUITE_P(
    Language, Recognisers,
    ::testing::Values(
        RecogniserCase{"Derivative", "dy/dt = 2", "y|t|2"},
        RecogniserCase{"Derivative", "d(y)/d(t) = -k*y  # decay", "y|t|-k*y"},
        RecogniserCase{"Derivative", "dy/dt=-k*y", "y|t|-k*y"},
        RecogniserCase{"Derivative", "D( y )/D(t) = 1", "y|t|1"},
        RecogniserCase{"Derivative", "d((y))/d(t) =", "y|t|"},
        RecogniserCase{"Derivative", "d(y)/dt(t) = 0", "no match"},
        RecogniserCase{"Derivative", "d(y)/d(t)", "no match"},
        RecogniserCase{"Derivative", "d = 4", "no match"},
        RecogniserCase{"Derivative", "d/dt = 4", "no match"},
        RecogniserCase{"Derivative", "# dy/dt = 2", "no match"},
        RecogniserCase{"Prime", "x' = -x", "x|-x"}, RecogniserCase{"Prime", "y'' = 3", "y|3"},
        RecogniserCase{"Prime", "y'(t) = 3", "y|3"}, RecogniserCase{"Prime", "'x = 1", "no match"},
        RecogniserCase{"Prime", "y = x'", "no match"},
        RecogniserCase{"Explicit", "k = 2*x", "k|2*x"},
        RecogniserCase{"Explicit", "x == 3", "x|= 3"},
        RecogniserCase{"Explicit", "\xCE\xB1_1 = 2 # alpha", "\xCE\xB1_1|2"},
        RecogniserCase{"Explicit", "k/2 = x", "no match"},
        RecogniserCase{"Explicit", "2k = x", "no match"},
        RecogniserCase{"Explicit", "= x", "no match"},
        RecogniserCase{"Range", "t | 0 : 10", "t|0|10"},
        RecogniserCase{"Range", "t|-1e-3:2.5", "t|-0.001|2.5"},
        RecogniserCase{"Range", "t | 0 : inf", "no match"},
        RecogniserCase{"Range", "t | 0 : 1e999", "no match"},
        RecogniserCase{"Range", "t | 5", "no match"},
        RecogniserCase{"Zero", "y(0) = 1 # start", "y|1"}, RecogniserCase{"Zero", "x(0)=2", "x|2"},
        RecogniserCase{"Zero", "x (0) = 2", "x|2"},
        RecogniserCase{"Zero", "x( 0 ) = 2", "no match"},
        RecogniserCase{"Zero", "x(0) = 2*3", "no match"},
        RecogniserCase{"Zero", "(0) = 2", "no match"}, RecogniserCase{"Bar", "t | 5", "t|5"},
        RecogniserCase{"Bar", "t | 0 : 10", "no match"}, RecogniserCase{"Bar", "| 5", "no match"},
        RecogniserCase{"Final", "t(f) = 10", "t|10"}, RecogniserCase{"Final", "t(F) = 10", "t|10"},
        RecogniserCase{"Final", "t(0) = 10", "no match"},
        RecogniserCase{"Fx", "f(x) = x^2 - 2", "x|x^2 - 2"},
        RecogniserCase{"Fx", "F (x) = 1", "x|1"}, RecogniserCase{"Fx", "f(x) == 0", "x|= 0"},
        RecogniserCase{"Fx", "f(x)=", "no match"}, RecogniserCase{"Fx", "f(2) = 1", "no match"},
        RecogniserCase{"Regression", "   polyfit x y 1   # linear", "polyfit|x y 1"},
        RecogniserCase{"Regression", "POLYFIT x y 1", "POLYFIT|x y 1"},
        RecogniserCase{"Regression", "integrate y(x) 0 1", "integrate|y(x) 0 1"},
        RecogniserCase{"Regression", "polyfit\tx y 1", "no match"},
        RecogniserCase{"Regression", "polyfit", "no match"},
        RecogniserCase{"Regression", "polyfitx y 1", "no match"},
        RecogniserCase{"Guess", "m(a) = 2", "a|2"},
        RecogniserCase{"Guess", "M( b ) = 1; 2", "b|1; 2"}, RecogniserCase{"Guess", "a | 2", "a|2"},
        RecogniserCase{"Guess", "m(a = 1)", "no match"},
        RecogniserCase{"Guess", "m(a) | 2", "no match"},
        RecogniserCase{"Guess", "m() = 2", "no match"},
        RecogniserCase{"Integrate", "integrate y(x) 1 9", "y|x|1|9||-|0"},
        RecogniserCase{"Integrate", "integrate y(x) 0 10 20 simpson", "y|x|0|10|simpson|given|20"},
        RecogniserCase{"Integrate", "integrate y(x) 0 10 akima", "y|x|0|10|akima|-|0"},
        RecogniserCase{"Integrate", "integrate y(x) 0 10 akima 20", "y|x|0|10|akima|-|0"},
        RecogniserCase{"Integrate", "INTEGRATE y (x) a b 5", "y|x|a|b||given|5"},
        RecogniserCase{"Integrate", "integrate y(x) 1", "no match"},
        RecogniserCase{"Integrate", "integrate(y)(x) 1 2", "no match"},
        RecogniserCase{"Integrate", "integrate y)x( 1 2", "no match"},
        RecogniserCase{"Objective", "min: f = x^2 + y^2", "min|f|x^2 + y^2"},
        RecogniserCase{"Objective", "MIN: x^2", "MIN||x^2"},
        RecogniserCase{"Objective", "fit: SSE = sum", "fit|SSE|sum"},
        RecogniserCase{"Objective", "min : x", "min||x"},
        RecogniserCase{"Objective", "min: 2*a = b", "min||2*a = b"},
        RecogniserCase{"Objective", "max: x", "no match"},
        RecogniserCase{"Objective", "minimum: x", "no match"},
        RecogniserCase{"HEquality", "x + y - 3 = 0", "x + y - 3"},
        RecogniserCase{"HEquality", "= 0", ""}, RecogniserCase{"HEquality", "x = 0", "no match"},
        RecogniserCase{"HEquality", "x + y = 3", "no match"},
        RecogniserCase{"GInequality", "x - 1 > 0", "x - 1"},
        RecogniserCase{"GInequality", "x - 1 >= 0", "no match"},
        RecogniserCase{"GInequality", "x > 1", "no match"},
        RecogniserCase{"GuessBounds", "x | 1 [0, 5]", "x|1 [0, 5]"},
        RecogniserCase{"GuessBounds", "x |", "x|"},
        RecogniserCase{"GuessBounds", "2x | 1", "no match"},
        RecogniserCase{"TagMin", "x(min) = 0", "x|0"},
        RecogniserCase{"TagMax", "x(MAX)=10", "x|10"},
        RecogniserCase{"TagMax", "x( max ) = 10", "no match"},
        RecogniserCase{"TagMax", "x(max) = ten", "no match"},
        RecogniserCase{"Constraint", "x(0) = 2", "x|2|"},
        RecogniserCase{"Constraint", "x(0) = 2 > 0", "x|2|>"},
        RecogniserCase{"Constraint", "x(0) = 1 = 2", "x|1 = 2|"},
        RecogniserCase{"Constraint", "x(0) 2", "no match"},
        RecogniserCase{"Constraint", "x(0) = ", "no match"},
        RecogniserCase{"ConstraintBar", "x | 2 >= 0", "x|2|>="},
        RecogniserCase{"ConstraintBar", "x | 2 => 0", "x|2|=>"},
        RecogniserCase{"ConstraintBar", "x | > 0", "x||>"},
        RecogniserCase{"ConstraintBar", "x | 0 : 10", "x|0 : 10|"},
        RecogniserCase{"ConstraintBar", "x | ", "no match"},
        RecogniserCase{"ConstraintBar", "x(1) | 2", "no match"}));

// Degenerate lines, including one with bytes outside ASCII, must be refused or matched without any
// exception escaping a recogniser.
TEST(HelperFastLinesParser, RecognisersNeverThrowOnOddText) {
  const std::array<std::string, 10> lines = {
      "", "#", "=", "|", "(", ")", "'", "d/", "integrate ()", std::string("f(\xFF\xC3) = \x80")};
  for (const std::string& line : lines) {
    // Each form in this list is tried on every line, and Recognise also runs its cleared-output
    // checks on each refusal.
    for (const char* form : {"Derivative", "Prime", "Explicit", "Range", "Zero", "Bar", "Final",
                             "Fx", "Regression", "Guess", "Integrate", "Objective", "GuessBounds",
                             "TagMin", "Constraint", "ConstraintBar"}) {
      EXPECT_NO_THROW(Recognise(form, line)) << form;
    }
  }
}

// The scanner returns every name in order of appearance, with repeats. Function names such as
// "sin" count as names. Number literals with exponents, such as "2.5e-3", "1e5" and "3.E+2", yield
// no name. A bare "e" after "2" becomes a name when no exponent digits follow it. A leading
// coefficient is split off, so "2x" gives "x".
TEST(HelperFastLinesParser, InnerVariableNamesSkipExponents) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(P::GetInnerVariablesNames("2.5e-3*x + sin(x1)"), (Names{"x", "sin", "x1"}));
  EXPECT_EQ(P::GetInnerVariablesNames("1e5"), Names{});
  EXPECT_EQ(P::GetInnerVariablesNames("exp(e1)"), (Names{"exp", "e1"}));
  EXPECT_EQ(P::GetInnerVariablesNames("a_b2"), (Names{"a_b2"}));
  EXPECT_EQ(P::GetInnerVariablesNames("2x"), (Names{"x"}));
  EXPECT_EQ(P::GetInnerVariablesNames("3.E+2 + 2e - x*x"), (Names{"e", "x", "x"}));
  EXPECT_EQ(P::GetInnerVariablesNames("_k + \xCE\xB1"
                                      "2"),
            (Names{"_k",
                   "\xCE\xB1"
                   "2"}));
}

// A valid identifier starts with a letter or underscore, which may be a non-ASCII letter, and goes
// on with letters, digits or underscores. Empty text, a leading digit, a space, "-", "." or a
// prime is refused.
TEST(HelperFastLinesParser, Identifiers) {
  for (const char* good : {"x", "_", "_a1", "X_2", "\xCE\xB1", "a\xD9\xA3"})
    EXPECT_TRUE(P::IsValidIdentifier(good)) << good;
  for (const char* bad : {"", "1x", "a b", "a-b", "a.b", "x'"})
    EXPECT_FALSE(P::IsValidIdentifier(bad)) << bad;
}

TEST(HelperFastLinesParser, SmallTextHelpers) {
  // CR-LF, LF and CR each become one "<br/>". "\n\r" gives two breaks because only CR followed by
  // LF is paired, and nullopt passes through as nullopt.
  EXPECT_EQ(P::NewLineToHtmlBR("a\r\nb\nc\rd"), std::optional<std::string>("a<br/>b<br/>c<br/>d"));
  EXPECT_EQ(P::NewLineToHtmlBR("\n\r"), std::optional<std::string>("<br/><br/>"));
  EXPECT_EQ(P::NewLineToHtmlBR(""), std::optional<std::string>(""));
  EXPECT_EQ(P::NewLineToHtmlBR(std::nullopt), std::nullopt);
  // Layers of parentheses are removed one at a time, trimming spaces between them. The "(a)+(b)"
  // case shows that only the first and last characters are checked, not whether they form a pair.
  EXPECT_EQ(P::StripEnclosingParens("((y))"), "y");
  EXPECT_EQ(P::StripEnclosingParens("( ( y ) )"), "y");
  EXPECT_EQ(P::StripEnclosingParens("()"), "");
  EXPECT_EQ(P::StripEnclosingParens("(a)+(b)"), "a)+(b");
  // StripComment removes the text from "#" on and trims both ends.
  EXPECT_EQ(P::StripComment("  x = 1 # c "), "x = 1");

  // Offsets are half-open, [Start, End). The text holds three words but only two ranges fit, so
  // the call fills both and returns 2: "ab" spans 2 to 4 and "c" spans 5 to 6, the tab counting as
  // whitespace.
  std::array<P::Range, 2> ranges{};
  EXPECT_EQ(P::SplitByWhitespace("  ab\tc  d ", ranges), 2);
  EXPECT_EQ(ranges[0].Start, 2u);
  EXPECT_EQ(ranges[0].End, 4u);
  EXPECT_EQ(ranges[1].Start, 5u);
  EXPECT_EQ(ranges[1].End, 6u);
  // Text made only of whitespace yields no range and returns 0.
  EXPECT_EQ(P::SplitByWhitespace(" \t ", ranges), 0);
}

}  // namespace
}  // namespace varkolin
