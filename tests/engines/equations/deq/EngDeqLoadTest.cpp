/*
 * Checks how EngDeq reads a program text: the form each line takes (differential, explicit,
 * initial value, final value, range, comment or unknown), the interval, names and initial values
 * set from them, and the exact error and info messages with their line numbers. Each test loads a
 * fresh engine through the Load helper and then inspects public fields, the parser's variable
 * layout or the message list, which Messages filters by severity. Parameterized suites fix the
 * validation texts in order and the row form ParseProgramRow picks for single lines. Derivative
 * tests call Derivative_deq after a good load and check the slopes, the values left in the parser
 * and the texts of the exceptions raised.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::Load;
using Kind = EngDeq::DeqRowKind;

// Collects (text, line) pairs of one severity in the order MessageList holds them, so comparisons
// check order as well as content; messages not tied to a source line carry -1 in the expectations
// below.
std::vector<std::pair<std::string, int>> Messages(const EngDeq& engine, MessageSeverity severity) {
  std::vector<std::pair<std::string, int>> out;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == severity) out.emplace_back(m.Message, m.LineNumber);
  }
  return out;
}

// Index 0 of InitialValues is a leading slot before y's value 1, matching the empty first entry of
// DiffNames in the next test, so variables are numbered from 1.
TEST(EngDeqLoad, ValidProgramSetsIntervalAndInfos) {
  EngDeq engine;
  Load(engine, "d(y)/d(x) = -y\ny(0) = 1\nx(0) = 0\nx(f) = 2\n");
  EXPECT_TRUE(engine.IsProgramOkToRun());
  EXPECT_EQ(Messages(engine, MessageSeverity::Info),
            (std::vector<std::pair<std::string, int>>{{"Differential variables (1) ; y", -1},
                                                      {"Independent variable = x", -1}}));
  EXPECT_EQ(engine.IndependentVar, "x");
  EXPECT_EQ(engine.X0, 0);
  EXPECT_EQ(engine.Xf, 2);
  EXPECT_EQ(engine.InitialValues, (std::vector<double>{0, 1}));
  // Parser layout: independent, explicit, differential.
  EXPECT_EQ(engine.Parser.VariableNames(), (std::vector<std::string>{"x", "y"}));
  // Only the derivative line adds an expression; initial-value and interval lines add none.
  EXPECT_EQ(engine.Parser.ExpressionCount(), 1);
}

// Uses the alternative forms: y' with no named independent variable, 'z | 3' as an initial value,
// and 't | 0 : 5' giving both ends, from which the independent name t is taken.
TEST(EngDeqLoad, IntervalFromRangeLineAndPrimeForm) {
  EngDeq engine;
  Load(engine, "y' = -y\nz' = y\ny(0) = 1\nz | 3\nt | 0 : 5\n");
  EXPECT_TRUE(engine.IsProgramOkToRun());
  EXPECT_EQ(engine.IndependentVar, "t");
  EXPECT_EQ(engine.X0, 0);
  EXPECT_EQ(engine.Xf, 5);
  // The empty placeholder at index 0 puts y and z at 1 and 2, in program order.
  EXPECT_EQ(engine.DiffNames, (std::vector<std::string>{"", "y", "z"}));
  EXPECT_EQ(engine.InitialValues, (std::vector<double>{0, 1, 3}));
}

// b refers to a before a is defined; loading reorders the explicits so each comes after the names
// it uses, giving a then b in both the explicit lists and the parser layout.
TEST(EngDeqLoad, ExplicitDefinitionsLoadInDependencyOrder) {
  EngDeq engine;
  Load(engine, "b = a + 1\na = 2*t\nd(y)/d(t) = b\ny(0) = 1\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  EXPECT_EQ(engine.ExplicitNames, (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(engine.ExplicitExpressions, (std::vector<std::string>{"", "2*t", "a + 1"}));
  EXPECT_EQ(engine.Parser.VariableNames(), (std::vector<std::string>{"t", "a", "b", "y"}));
  // The program-order listing stays in the info message.
  EXPECT_EQ(Messages(engine, MessageSeverity::Info)[1].first, "Explicit variables (2) ; b, a");
}

// a refers to b and b to a, so loading yields a single error naming both and leaves the engine not
// runnable.
TEST(EngDeqLoad, CircularDefinitionsAreRefusedWhenLoading) {
  EngDeq engine;
  Load(engine, "a = b\nb = a\nd(y)/d(t) = a\ny(0) = 0\nt(0) = 0\nt(f) = 1\n");
  EXPECT_FALSE(engine.IsProgramOkToRun());
  EXPECT_EQ(Messages(engine, MessageSeverity::Error),
            (std::vector<std::pair<std::string, int>>{
                {"Error setting the DEQ model Circular dependency detected: some explicit variable "
                 "definitions refer back to themselves. Please adjust your definitions so that no "
                 "variable depends (directly or indirectly) on itself. \r\nCircular dependency "
                 "detected involving: a, b",
                 -1}}));
}

// One faulty program and the full list of (text, line) errors it must yield.
struct ValidationCase {
  const char* name;
  const char* program;
  std::vector<std::pair<std::string, int>> errors;  // in order
};

class EngDeqValidation : public ::testing::TestWithParam<ValidationCase> {};

// Comparing the whole list means an extra, missing or reordered message fails the case; every case
// must also leave the engine not runnable.
TEST_P(EngDeqValidation, ReportsExactTextsInOrder) {
  const ValidationCase& c = GetParam();
  EngDeq engine;
  Load(engine, c.program);
  EXPECT_EQ(Messages(engine, MessageSeverity::Error), c.errors) << c.name;
  EXPECT_FALSE(engine.IsProgramOkToRun()) << c.name;
}

// Undefined names are reported once per line where they occur, grouped by name, then summed; a
// duplicate explicit yields three messages; an unnamed range line leaves the initial-value name
// empty, which clashes with x on the x(f) line; no interval lines at all yields four messages.
INSTANTIATE_TEST_SUITE_P(
    Engines, EngDeqValidation,
    ::testing::Values(
        ValidationCase{"missing initial value",
                       "d(y)/d(t) = -0.5*y\nt(0) = 0\nt(f) = 2\n",
                       {{"Initial values have to be set for y.  For example:  y(0) = 12.3", -1}}},
        ValidationCase{"undefined name",
                       "d(y)/d(t) = -k*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n",
                       {{"Undefined variable 'k' found on line 1", 1},
                        {"1 Undefined variable exists; k", -1}}},
        ValidationCase{"names are case-sensitive",
                       "d(y)/d(t) = -0.5*Y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n",
                       {{"Undefined variable 'Y' found on line 1", 1},
                        {"1 Undefined variable exists; Y", -1}}},
        ValidationCase{"undefined names on several lines",
                       "a = 2*c + d\nd(y)/d(t) = c*y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n",
                       {{"Undefined variable 'c' found on line 1", 1},
                        {"Undefined variable 'c' found on line 2", 2},
                        {"Undefined variable 'd' found on line 1", 1},
                        {"2 Undefined variables exist; c, d", -1}}},
        ValidationCase{"explicit defined twice",
                       "a = 1\na = 2\nd(y)/d(t) = a\ny(0) = 0\nt(0) = 0\nt(f) = 1\n",
                       {{"Variable defined more than once: a ", -1},
                        {"1 Multiply defined variable/s exist. ", -1},
                        {"1 Duplicate explicit variable/s exist/s. ", -1}}},
        ValidationCase{"unknown line",
                       "d(y)/d(t) = -y\ny + 1\ny(0) = 1\nt(0) = 0\nt(f) = 1\n",
                       {{"Error on Line #2, Syntax Error. Unknown line type. ", 2}}},
        ValidationCase{"derivative in another independent variable",
                       "d(y)/d(t) = 1\ny(0) = 0\nx(0) = 0\nx(f) = 1\n",
                       {{"Error on Line #1, The independent differential variable has to be set "
                         "to 'x' for all ODE's.",
                         1},
                        {"Independent differential variables not set to 'x' in the following "
                         "differential equation: line 1 having independent variable 't'",
                         1}}},
        ValidationCase{"start after end",
                       "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 6\nt(f) = 5\n",
                       {{"Final value of the integration variable must be greater than the "
                         "initial value. ",
                         -1}}},
        ValidationCase{"initial value twice",
                       "d(y)/d(t) = -y\ny(0) = 1\ny(0) = 1\nt(0) = 0\nt(f) = 1\n",
                       {{"Initial values defined for undefined differential variables or initial "
                         "values defined more than once. ",
                         -1}}},
        ValidationCase{"final value and range",
                       "d(y)/d(x) = -y\ny(0) = 1\nx | 0 : 5\nx(f) = 5\n",
                       {{"Inconsistent independent variable name based on the initial and final "
                         "values of the independent variable. Independent variable name set to '' "
                         "on initial value line, and set to 'x' on final value line. ",
                         -1},
                        {"Final value has been defined more than once. ", -1}}},
        ValidationCase{
            "no interval lines",
            "d(y)/d(t) = -y\ny(0) = 1\n",
            {{"Initial value of the independent differential variable not set.  "
              "Example: t(0) = 1",
              -1},
             {"Final value of the independent differential variable not set.  "
              "Example: t(f) = 3",
              -1},
             {"Initial integration data variable is empty or is not defined properly. ", -1},
             {"Final integration data variable is empty or is not defined properly. ", -1}}},
        ValidationCase{
            "no independent variable at all",
            "y' = -y\ny(0) = 1\n",
            {{"Number of undefined variables is different than counted. ", -1},
             {"No independent variable name was indicated. ", -1},
             {"Initial integration data variable is empty or is not defined properly. ", -1},
             {"Final integration data variable is empty or is not defined properly. ", -1}}},
        ValidationCase{"no equations", "t(0) = 0\nt(f) = 1\n", {{"No equations entered. ", -1}}},
        ValidationCase{"explicit name outside ASCII",
                       "\xC3\xA9 = 2\nd(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n",
                       {{"Error on Line #1, Variable format for '\xC3\xA9' not valid.\rAll "
                         "variables must start with a string character and may contain the chars "
                         "A..Z, a..z, 0..9, or underscore",
                         1}}}),
    [](const auto& info) {
      // Builds a valid test name by replacing every character that is not a letter or digit,
      // spaces and hyphens included, with an underscore; the cast to unsigned char keeps isalnum
      // defined for bytes above 127.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Expected fields of the row parsed from one line; fields a form does not use are empty or 0.
struct RowCase {
  const char* line;
  Kind kind;
  const char* name;
  const char* independent;
  const char* expression;
  std::vector<std::string> referenced;
  double value;
  double value2;
};

class EngDeqRows : public ::testing::TestWithParam<RowCase> {};

// ParseProgramRow takes the line number as given, so 7 must come back unchanged whatever the form;
// text after '#' is dropped before the form is chosen, as the decay case shows.
TEST_P(EngDeqRows, AreReadByTheFirstMatchingForm) {
  const RowCase& c = GetParam();
  const EngDeq::DeqProgramRow row = EngDeq::ParseProgramRow(7, c.line);
  EXPECT_EQ(row.LineNumber, 7);
  EXPECT_EQ(row.Kind, c.kind) << c.line;
  EXPECT_EQ(row.Name, c.name) << c.line;
  EXPECT_EQ(row.IndependentName, c.independent) << c.line;
  EXPECT_EQ(row.Expression, c.expression) << c.line;
  EXPECT_EQ(row.ReferencedNames, c.referenced) << c.line;
  EXPECT_EQ(row.Value, c.value) << c.line;
  EXPECT_EQ(row.Value2, c.value2) << c.line;
}

// A bare '#' is Empty while '#@' makes a Comment row; d(y)/d(x) and dy/dx give the independent
// name, y' leaves it empty; referenced names appear once each in order of first use, without
// function names such as sin or max and without 'and'; the range puts its end 5 in Value2.
INSTANTIATE_TEST_SUITE_P(
    Engines, EngDeqRows,
    ::testing::Values(
        RowCase{"", Kind::Empty, "", "", "", {}, 0, 0},
        RowCase{"#", Kind::Empty, "", "", "", {}, 0, 0},
        RowCase{"#@DEQ_EPS = 1e-6", Kind::Comment, "", "", "", {}, 0, 0},
        RowCase{"d(y)/d(x) = -y # decay", Kind::Differential, "y", "x", "-y", {"y"}, 0, 0},
        RowCase{"dy/dx = x*sin(y)", Kind::Differential, "y", "x", "x*sin(y)", {"x", "y"}, 0, 0},
        RowCase{"y' = max(t, k) and z",
                Kind::Differential,
                "y",
                "",
                "max(t, k) and z",
                {"t", "k", "z"},
                0,
                0},
        RowCase{"k = 2*k0 + k0", Kind::Explicit, "k", "", "2*k0 + k0", {"k0"}, 0, 0},
        RowCase{"x | 0 : 5", Kind::Range, "x", "", "", {}, 0, 5},
        RowCase{"y(0) = 1.5", Kind::InitialValue, "y", "", "", {}, 1.5, 0},
        RowCase{"y | 2", Kind::InitialValue, "y", "", "", {}, 2, 0},
        RowCase{"x(f) = 3", Kind::FinalValue, "x", "", "", {}, 3, 0},
        RowCase{"y + 1", Kind::Unknown, "", "", "", {}, 0, 0}));

// Splits at the first '#', trims the spaces around it and keeps later '#' characters in the
// comment; without '#' the comment is empty.
TEST(EngDeqLoad, SplitsCodeFromComment) {
  EXPECT_EQ(EngDeq::SplitCodeAndComment("a = 1  #  note # more"),
            (std::pair<std::string, std::string>{"a = 1", "note # more"}));
  EXPECT_EQ(EngDeq::SplitCodeAndComment("a = 1"),
            (std::pair<std::string, std::string>{"a = 1", ""}));
  EXPECT_EQ(EngDeq::SplitCodeAndComment(""), (std::pair<std::string, std::string>{"", ""}));
}

// ---- Derivative evaluation ---------------------------------------------------

TEST(EngDeqDerivative, EvaluatesExplicitsFirstAndLeavesThePointInTheParser) {
  // At t = 1.5, a = 2*t = 3 and b = a + 1 = 4, so y' = b*y = 4*3 = 12 and z' = -5, which needs the
  // explicits evaluated before the derivatives.
  EngDeq engine;
  Load(engine,
       "b = a + 1\na = 2*t\nd(y)/d(t) = b*y\nd(z)/d(t) = -z\ny(0) = 1\nz(0) = 1\n"
       "t(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  std::vector<double> dydx(3, 0.0);
  engine.Derivative_deq({0, 3, 5}, dydx, 3, 1.5);
  EXPECT_EQ(dydx, (std::vector<double>{0, 12, -5}));  // b = 4
  // The parser keeps the last point in layout order: t = 1.5, a = 3, b = 4, y = 3, z = 5.
  EXPECT_EQ(engine.Parser.VariableValues(), (std::vector<double>{1.5, 3, 4, 3, 5}));
  // A shorter length fills fewer derivatives.
  std::vector<double> one(3, 7.0);
  // The length counts the placeholder slot, so 2 fills only dydx[1] and leaves the other entries
  // at 7.
  engine.Derivative_deq({0, 3, 5}, one, 2, 1.5);
  EXPECT_EQ(one, (std::vector<double>{7, 12, 7}));
}

// The texts a failing evaluation raises, whole.
std::string DerivativeError(EngDeq& engine, const std::vector<double>& y, double x) {
  // Passes the whole vector length, placeholder included, and returns the runtime_error text; any
  // other exception type propagates.
  std::vector<double> dydx(y.size(), 0.0);
  try {
    engine.Derivative_deq(y, dydx, static_cast<int>(y.size()), x);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

TEST(EngDeqDerivative, InfiniteDerivativeNamesTheVariable) {
  EngDeq engine;
  // 1e308*10 overflows to infinity, which the message shows as y' = Infinity.
  Load(engine, "d(y)/d(t) = y*1e308*10\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  EXPECT_EQ(DerivativeError(engine, {0, 1}, 0), "Error solving the derivative of y. y' = Infinity");
}

TEST(EngDeqDerivative, DomainErrorInDerivativeCarriesTheEvaluatorMessage) {
  EngDeq engine;
  // 1/x at x = 0 raises the parser's domain flag; its message is placed in parentheses and the
  // slope shown as NaN.
  Load(engine, "d(y)/d(x) = 1/x\ny(0) = 0\nx(0) = 0\nx(f) = 1\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  const std::string text = DerivativeError(engine, {0, 0}, 0);
  ASSERT_TRUE(engine.Parser.ErrorFlag());
  EXPECT_TRUE(engine.Parser.DomainErrorFlag());
  EXPECT_FALSE(engine.Parser.ErrorMessage().empty());
  EXPECT_EQ(text,
            "Error solving the derivative of y (" + engine.Parser.ErrorMessage() + "). y' = NaN");
}

// When an explicit turns non-finite, the message lists every inner variable in layout order and
// marks the failing one #Invalid#.
TEST(EngDeqDerivative, NonFiniteExplicitListsEveryVariable) {
  EngDeq engine;
  Load(engine,
       "a = y*1e308*10\nb = 2\nd(y)/d(t) = a\nd(z)/d(t) = b\ny(0) = 1\nz(0) = 4\n"
       "t(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  // b has not been evaluated yet when a fails, so it still holds 0.
  EXPECT_EQ(DerivativeError(engine, {0, 1, 4}, 0),
            "Runtime error evaluating a. Invalid numeric result a = Infinity \r\n\r\nAll "
            "inner variables: \r\na= #Invalid# Infinity\r\nb= 0  \r\ny= 1  \r\nz= 4");
}

TEST(EngDeqDerivative, DomainErrorInExplicitCarriesTheEvaluatorMessage) {
  EngDeq engine;
  // ln(-1) is NaN; the parser's own message sits on its own line between the result and the
  // variable list.
  Load(engine, "a = ln(y)\nd(y)/d(t) = a\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(engine.IsProgramOkToRun());
  const std::string text = DerivativeError(engine, {0, -1}, 0);
  ASSERT_TRUE(engine.Parser.ErrorFlag());
  EXPECT_EQ(text, "Runtime error evaluating a. Invalid numeric result a = NaN \r\n" +
                      engine.Parser.ErrorMessage() +
                      "\r\n\r\nAll inner variables: \r\na= #Invalid# NaN\r\ny= -1");
}

// An error already set on the parser before evaluation is reported against the first thing
// evaluated: the explicit a when there is one, otherwise the derivative of y.
TEST(EngDeqDerivative, AnEarlierErrorStaysRecorded) {
  EngDeq withExplicit;
  Load(withExplicit, "a = 2\nd(y)/d(t) = a\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(withExplicit.IsProgramOkToRun());
  withExplicit.Parser.SetError("earlier failure", false);
  EXPECT_EQ(DerivativeError(withExplicit, {0, 1}, 0),
            "Error solving the variable a earlier failure");

  EngDeq derivativeOnly;
  Load(derivativeOnly, "d(y)/d(t) = 2\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(derivativeOnly.IsProgramOkToRun());
  derivativeOnly.Parser.SetError("earlier failure", false);
  EXPECT_EQ(DerivativeError(derivativeOnly, {0, 1}, 0),
            "Error solving the derivative of y. earlier failure");
}

}  // namespace
}  // namespace varkolin
