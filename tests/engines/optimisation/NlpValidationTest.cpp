// The optimisation language as the validator reads it: the exact texts of
// its errors and infos, their lines and their order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/optimisation/model/NlpParser.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

using Errors = std::vector<NlpParser::LineError>;
using Infos = std::vector<std::string>;

// An unbounded side: TryParseLineBounds fills a missing lower bound with -kInf and a missing upper
// bound with kInf.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The info a program without any equality or inequality line gets, also alongside errors. A
// refused program gets no infos at all.
const char* const kNoConstraints =
    "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
    "problem.";

struct Validated {
  bool valid = false;
  NlpParser::ValidationOutputs out;
};

// requireFiniteBounds decides whether a missing bound side is an error or only an info; compare
// the MissingBoundRequired and MissingBoundAllowed cases.
Validated Validate(const std::string& text, bool requireFiniteBounds) {
  ProgramMetaData program;
  program.LoadProgram(text);
  Validated v;
  v.valid = NlpParser::ValidateNlpSourceLines(program, v.out, requireFiniteBounds);
  return v;
}

// Prints errors one per line as "[line] text", so a failed comparison shows what the validator
// actually produced.
std::string Show(const Errors& errors) {
  std::string s;
  for (const auto& e : errors) s += "  [" + std::to_string(e.Line) + "] " + e.Text + "\n";
  return s;
}

// ---- TryParseLineBounds -----------------------------------------------------

struct BoundsCase {
  // init, lower and upper are checked only when ok is true. error is "" for the cases that
  // succeed.
  const char* line;
  bool ok;
  double init, lower, upper;
  const char* error;
};
// gtest prints a parameter through PrintTo; showing the raw line names each case in failure
// output.
void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.line;
}

class LineBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(LineBounds, ReadsInitLowerUpperOrSaysWhy) {
  const BoundsCase& c = GetParam();
  // Outputs start at -7 and the error at "stale": a success must overwrite all three values and
  // clear the error.
  double init = -7, lower = -7, upper = -7;
  std::string error = "stale";
  EXPECT_EQ(NlpParser::TryParseLineBounds(std::string_view(c.line), init, lower, upper, error),
            c.ok);
  EXPECT_EQ(error, c.error);
  if (c.ok) {
    EXPECT_EQ(init, c.init);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

// Whitespace includes tabs, and "#" starts a comment. One value leaves both bounds infinite; two
// leave the upper bound infinite. "Infinity" is read but "inf", hex and a trailing comma are not.
// Equal bounds fail, so lower must be strictly below upper. Numbers are echoed in the parser's own
// form (1e-8 becomes 1E-08), and the first failing check decides the message.
INSTANTIATE_TEST_SUITE_P(
    Optimisation, LineBounds,
    ::testing::Values(
        BoundsCase{"x | 1", true, 1, -kInf, kInf, ""},
        BoundsCase{"x|1.5 0 10", true, 1.5, 0, 10, ""}, BoundsCase{"x | 1 0", true, 1, 0, kInf, ""},
        BoundsCase{"x | -2.5e-1 -1E+1 +3", true, -0.25, -10, 3, ""},
        BoundsCase{"x |\t1   0\t 10 # note 20", true, 1, 0, 10, ""},
        BoundsCase{"x | 0.5 -Infinity Infinity", true, 0.5, -kInf, kInf, ""},
        BoundsCase{"   ", false, 0, 0, 0, "Line is empty."},
        BoundsCase{"x 1 0 10", false, 0, 0, 0, "Format error: Missing '|' separator."},
        BoundsCase{"x |   # nothing", false, 0, 0, 0,
                   "Expected values after '|': init [lower upper]"},
        BoundsCase{"x | 1, 0, 10", false, 0, 0, 0, "Invalid initial guess '1,'"},
        BoundsCase{"x | 0x10", false, 0, 0, 0, "Invalid initial guess '0x10'"},
        BoundsCase{"x | 1 a", false, 0, 0, 0, "Invalid lower bound 'a'"},
        BoundsCase{"x | 1 0 inf", false, 0, 0, 0, "Invalid upper bound 'inf'"},
        BoundsCase{"x | 1 0 10 20", false, 0, 0, 0,
                   "Too many values after '|'. Comments must start with '#'."},
        BoundsCase{"x | 1 2 2", false, 0, 0, 0, "Lower bound 2 must be less than upper bound 2."},
        BoundsCase{"x | 1 1E-07 NaN", false, 0, 0, 0,
                   "Lower bound 1E-07 must be less than upper bound NaN."},
        BoundsCase{"x | 1 0.5 0.25", false, 0, 0, 0,
                   "Lower bound 0.5 must be less than upper bound 0.25."},
        BoundsCase{"x | NaN", false, 0, 0, 0, "Initial guess NaN must be finite."},
        BoundsCase{"x | -Infinity", false, 0, 0, 0, "Initial guess -Infinity must be finite."},
        BoundsCase{"x | 1e-8 1e-7 1", false, 0, 0, 0,
                   "Initial guess 1E-08 must be greater than or equal to lower bound 1E-07."},
        BoundsCase{"x | 5 0 1", false, 0, 0, 0,
                   "Initial guess 5 must be less than or equal to upper bound 1."}));

// An absent line gets the same message as a blank one.
TEST(LineBounds, NullLineIsEmpty) {
  double init = 0, lower = 0, upper = 0;
  std::string error;
  EXPECT_FALSE(NlpParser::TryParseLineBounds(std::nullopt, init, lower, upper, error));
  EXPECT_EQ(error, "Line is empty.");
}

// ---- The validator's texts ------------------------------------------------

struct ValidationCase {
  const char* name;
  const char* program;
  bool requireFiniteBounds;
  // Each error is (text, line). Line numbers are one-based in the source, and -1 marks a
  // program-wide error.
  Errors errors;
  Infos infos;
};
void PrintTo(const ValidationCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidatorTexts : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidatorTexts, ReportsExactTextsLinesAndOrder) {
  const ValidationCase& c = GetParam();
  const Validated v = Validate(c.program, c.requireFiniteBounds);
  // Validity means exactly "no errors"; infos never make a program invalid.
  EXPECT_EQ(v.valid, c.errors.empty());
  EXPECT_EQ(v.out.errors, c.errors) << "got:\n" << Show(v.out.errors);
  EXPECT_EQ(v.out.infos, c.infos);
}

// A rejected bounds line leaves its name undeclared, so the objective then reports it. With two
// objectives the objective checks are skipped, so 'q' goes unreported. The summary info ends with
// "explicit vars, " and gains "tableBlock data rows N" when there is a table. A fit adds the
// objective-line info for every unbounded variable, even when bounds are not required. The
// expected texts are copied character for character, including their spacing.
INSTANTIATE_TEST_SUITE_P(
    Optimisation, ValidatorTexts,
    ::testing::Values(
        ValidationCase{"BoundsOnlyMinimisation",
                       "min: (x - 2)^2 + (y - 3)^2\nx| 1.5 0 10\ny| 2.5 0 10",
                       true,
                       {},
                       {kNoConstraints,
                        "Validated: 1 objective (line 1), 0 equality, 0 inequality, 2 bounds, 0 "
                        "explicit vars, "}},
        ValidationCase{"CountsConstraintsAndExplicitVars",
                       "# constrained\nMIN: x^2 + y^2 + d\nx | 1 0 5\ny | 1 0 5\nx + y - 1 = 0\nx "
                       "- 0.5 > 0\nd = x*y",
                       true,
                       {},
                       {"Validated: 1 objective (line 2), 1 equality, 1 inequality, 2 bounds, 1 "
                        "explicit vars, "}},
        ValidationCase{
            "RejectedVariableLineLeavesTheNameUndeclared",
            "min: x\nx | 1 2 2",
            true,
            {{"invalid GuessBounds for 'x': Lower bound 2 must be less than upper bound 2.", 2},
             {"Model variable 'x' used in the objective function has no guess/bounds line. Add a "
              "line: "
              "x|initial lower upper",
              1}},
            {kNoConstraints}},
        ValidationCase{"ObjectiveThatDoesNotParse",
                       "min: x +\nx | 1 0 5",
                       true,
                       {{"Error parsing the objective expression 'x +': extra operator at the end "
                         "of the expression; +",
                         1}},
                       {kNoConstraints}},
        ValidationCase{
            "MissingBoundRequired",
            "min: x\nx | 1",
            true,
            {{"bounds required for 'x'. Use 'x|init lower upper' with finite numbers.", 2}},
            {"Info: variable 'x' using default bound(s) (-∞, +∞).", kNoConstraints}},
        ValidationCase{
            "MissingBoundAllowed",
            "min: x^2\nx | 1",
            false,
            {},
            {"Info: variable 'x' using default bound(s) (-∞, +∞).", kNoConstraints,
             "Info: Objective variable 'x' has no explicit bounds in line 2; will be treated as "
             "unbounded [-∞, +∞].",
             "Validated: 1 objective (line 1), 0 equality, 0 inequality, 1 bounds, 0 explicit "
             "vars, "}},
        ValidationCase{"OneSidedBounds",
                       "min: x + y\nx | 1 0\ny | 0.5 -Infinity 1",
                       false,
                       {},
                       {"Info: variable 'x' using default bound(s) (0, +∞).",
                        "Info: variable 'y' using default bound(s) (-∞, 1).", kNoConstraints,
                        "Validated: 1 objective (line 1), 0 equality, 0 inequality, 2 bounds, 0 "
                        "explicit vars, "}},
        ValidationCase{
            "Duplicates",
            "min: x + a\nx | 1 0 2\na = 2*x\nx | 5 0 9\na = 3",
            true,
            {{"duplicate GuessBounds for variable 'x' (previous at line 2).", 4},
             {"duplicate explicit variable definition for 'a' (previous at line 3).", 5}},
            {kNoConstraints}},
        ValidationCase{
            "UnrecognisedLinesAndTheirHints",
            "min: x\nx | 1 0 2\nx + y > 5\nx < 3\nx + y = 5\nhello",
            true,
            {{"Unrecognized line: 'x + y > 5'. Inequality constraints must be written in the form "
              "'expr > 0'. Please rewrite the expression accordingly.",
              3},
             {"Unrecognized line: 'x < 3'. Inequality constraints must be written in the form "
              "'expr > "
              "0'. Please rewrite the expression accordingly.",
              4},
             {"Unrecognized line: 'x + y = 5'. Equality constraints must be written in the form "
              "'expr = "
              "0'. Please rewrite the expression accordingly.",
              5},
             {"Unrecognized line: 'hello'. Remove it or prefix with # to comment it out.", 6}},
            {kNoConstraints}},
        ValidationCase{"TwoObjectivesSkipTheObjectiveChecks",
                       "x | 1 0 2\nmin: x + q\ny | 1 0 2\n# second\nmin: y",
                       true,
                       {{"Line(s): 2, 5 — Objective must appear exactly once; found 2.", -1}},
                       {kNoConstraints}},
        ValidationCase{
            "NoObjective",
            "x | 1 0 2\nx - 1 > 0",
            true,
            {{"Line(s): n/a — Objective definition 'min: ...' or 'fit: ...' is missing.", -1}},
            {}},
        ValidationCase{"UndeclaredModelVariablesOncePerVariable",
                       "min: a*x + b*x\nx | 1 0 2",
                       true,
                       {{"Model variable 'a' used in the objective function has no guess/bounds "
                         "line. Add a line: "
                         "a|initial lower upper",
                         1},
                        {"Model variable 'b' used in the objective function has no guess/bounds "
                         "line. Add a line: "
                         "b|initial lower upper",
                         1}},
                       {kNoConstraints}},
        ValidationCase{
            "ExplicitWithBounds",
            "min: a + x\na = x*2\na | 1 0 2\nx | 1 0 2",
            true,
            {{"variable 'a' is explicit but also listed as a model variable with initial guess "
              "(objective at line 1).",
              2},
             {"GuessBounds provided for explicit variable 'a' (explicit at line 2); explicit vars "
              "must not "
              "have bounds.",
              3}},
            {kNoConstraints}},
        ValidationCase{"FitWithTable",
                       "[\nx y\n1 2\n2 4\n3 6\n]\nfit: y = a*x + b\na | 1 0 5\nb | 0 -1 1",
                       true,
                       {},
                       {kNoConstraints,
                        "Validated: 1 objective (line 7), 0 equality, 0 inequality, 2 bounds, 0 "
                        "explicit vars, tableBlock data rows 3"}},
        ValidationCase{"FitWithoutTarget",
                       "[\nx y\n1 2\n]\nfit: a*x + b\na | 1 0 5\nb | 0 -1 1",
                       true,
                       {{"Invalid syntax for 'fit:'. Expected format is 'fit: variable = "
                         "expression'. For example: "
                         "fit: y = a*x + b",
                         5},
                        {"The target variable name  in the LSQ optimization fit model must be an "
                         "explicit variable "
                         "or know data table column.",
                         -1}},
                       {kNoConstraints}},
        ValidationCase{
            "FitTargetOnTheRightHandSide",
            "[\nx y\n1 2\n]\nfit: y = a*x + y\na | 1 0 5",
            true,
            {{"The LSQ target variable 'y' must not appear as a model (decision) variable on the "
              "right-hand side of 'y = a*x + y'. It should be a data table column or an explicit "
              "variable "
              "derived from the data table.",
              5}},
            {kNoConstraints}},
        ValidationCase{"FitTargetWithBounds",
                       "[\nx y\n1 2\n]\nfit: z = a*x\na | 1 0 5\nz | 1 0 5",
                       true,
                       {{"The LSQ target variable 'z' must not be a model (decision) variable with "
                         "guess/bounds. It "
                         "should be a data table column or explicit variable.",
                         7},
                        {"The target variable name z in the LSQ optimization fit model must be an "
                         "explicit variable "
                         "or know data table column.",
                         -1}},
                       {kNoConstraints}},
        ValidationCase{
            "FitWithoutTable",
            "fit: y = a*x\na | 1 0 5",
            true,
            {{"Model variable 'x' used in the objective function has no guess/bounds line. Add a "
              "line: "
              "x|initial lower upper",
              1},
             {"Missing data table while trying to fit an LSQ optimization fit model.", -1},
             {"The target variable name y in the LSQ optimization fit model must be an explicit "
              "variable "
              "or know data table column.",
              -1}},
            {kNoConstraints}},
        ValidationCase{
            "FitLineAboveMakesBoundsRequired",
            "[\nx y\n1 2\n]\nb | 0\nfit: y = a*x + b\na | 1",
            false,
            {{"bounds required for 'a'. Use 'a|init lower upper' with finite numbers.", 7}},
            {"Info: variable 'b' using default bound(s) (-∞, +∞).",
             "Info: variable 'a' using default bound(s) (-∞, +∞).", kNoConstraints,
             "Info: Objective variable 'b' has no explicit bounds in line 5; will be treated as "
             "unbounded "
             "[-∞, +∞].",
             "Info: Objective variable 'a' has no explicit bounds in line 7; will be treated as "
             "unbounded "
             "[-∞, +∞]."}},
        ValidationCase{"TableColumnWithBounds",
                       "[\nx y\n1 2\n]\nfit: y = a*x\na | 1 0 5\nx | 1 0 5",
                       true,
                       {{"GuessBounds were provided for a discrete variable 'x' in the data table; "
                         "discrete variables "
                         "must not have bounds.",
                         7}},
                       {kNoConstraints}},
        ValidationCase{"ExplicitNamedLikeAColumn",
                       "[\nx y\n1 2\n]\nfit: y = a*x\na | 1 0 5\nx = 2",
                       true,
                       {{"The table starting at line 1; defines the variable x which is also "
                         "defined as an explicit "
                         "variable.",
                         1},
                        {"explicit variable 'x' conflicts with one of the data table column names; "
                         "rename one of "
                         "them.",
                         7}},
                       {kNoConstraints}},
        ValidationCase{"UnreadableTable",
                       "[\nx y\n1 2\n3 q\n]\nfit: y = a*x\na | 1 0 5",
                       true,
                       {{"Invalid number 'q' in row 4", 4}},
                       {kNoConstraints}},
        ValidationCase{"MinimisationWithTable",
                       "[\nx y\n1 2\n]\nmin: a^2\na | 1 0 5",
                       true,
                       {{"Error: Data table provided but objective is not an LSQ fit. Consider "
                         "replacing 'min:' with "
                         "'fit:'. ",
                         -1}},
                       {kNoConstraints}}));

// Every line is read before the whole-program checks, and those run in a
// fixed order: table, objective count, objective, column conflicts, target.
TEST(ValidatorOrder, LinePassFirstThenTheProgramChecks) {
  const Validated v = Validate("[\nx y\n1 2\n2 4\n]\nfit: y = a*x + q\nhello\na | 1\nx = 3", true);
  EXPECT_FALSE(v.valid);
  const Errors expected = {
      {"Unrecognized line: 'hello'. Remove it or prefix with # to comment it out.", 7},
      {"bounds required for 'a'. Use 'a|init lower upper' with finite numbers.", 8},
      {"The table starting at line 1; defines the variable x which is also defined as an explicit "
       "variable.",
       1},
      {"Model variable 'q' used in the objective function has no guess/bounds line. Add a line: "
       "q|initial lower "
       "upper",
       6},
      {"explicit variable 'x' conflicts with one of the data table column names; rename one of "
       "them.",
       9},
  };
  EXPECT_EQ(v.out.errors, expected) << Show(v.out.errors);
  // Once errors are found the table outputs stay empty, even though the table itself was read
  // without fault.
  EXPECT_TRUE(v.out.tableData.empty());
  EXPECT_TRUE(v.out.tableColumns.empty());
}

// ">=", "<=" and "=>" are not the language's comparisons: read by the
// constraint recognisers such a line would lose a character and change its
// meaning ("x - 2 >= 0" as the equality "x - 2 >").
TEST(ValidatorOrder, TwoCharacterComparisonsAreUnrecognisedLines) {
  const char* const hint =
      "Inequality constraints must be written in the form 'expr > 0'. Please rewrite the "
      "expression accordingly.";
  const Validated v =
      Validate("min: x\nx | 1 0 5\nx - 2 >= 0\nx - 2 <= 0\nx - 2 => 0\nx - 1 > 0 # x >= 1", true);
  const Errors expected = {{std::string("Unrecognized line: 'x - 2 >= 0'. ") + hint, 3},
                           {std::string("Unrecognized line: 'x - 2 <= 0'. ") + hint, 4},
                           {std::string("Unrecognized line: 'x - 2 => 0'. ") + hint, 5}};
  EXPECT_EQ(v.out.errors, expected) << Show(v.out.errors);
  EXPECT_TRUE(v.out.equalities.empty());
  ASSERT_EQ(v.out.inequalities.size(), 1u) << "a comparison inside a comment does not count";
  // The stored expression is the left-hand side without its "> 0".
  EXPECT_EQ(v.out.inequalities[0].Expression, "x - 1");
}

TEST(ValidatorOutputs, FitPiecesAsTheModelNeedsThem) {
  const Validated v = Validate(
      "[\nx y\n1 2\n2 4.5\n]\nyc = y/2\nFIT: yc = a*x + b  # line\na | 1 0 5\nb | 0 -1 1\na - b = "
      "0\na + b > 0",
      true);
  ASSERT_TRUE(v.valid) << Show(v.out.errors);
  EXPECT_TRUE(v.out.isFit);
  EXPECT_EQ(v.out.objectiveLine, 6);
  EXPECT_EQ(v.out.objectiveName, "yc");
  // A fit becomes the residual "target-(expression)", with the trailing comment removed.
  EXPECT_EQ(v.out.objectiveExpression, "yc-(a*x + b)");
  ASSERT_EQ(v.out.guessBounds.size(), 2u);
  // guessBounds and explicitDefinitions keep source order, and At(i) gives a (name, record) pair.
  EXPECT_EQ(v.out.guessBounds.At(0).first, "a");
  EXPECT_EQ(v.out.guessBounds.At(1).second.Lower, -1);
  EXPECT_EQ(v.out.guessBounds.At(1).second.Line, 8);
  ASSERT_EQ(v.out.explicitDefinitions.size(), 1u);
  EXPECT_EQ(v.out.explicitDefinitions.At(0).second.Expression, "y/2");
  ASSERT_EQ(v.out.equalities.size(), 1u);
  EXPECT_EQ(v.out.equalities[0].Expression, "a - b");
  EXPECT_EQ(v.out.equalities[0].Line, 9);
  ASSERT_EQ(v.out.inequalities.size(), 1u);
  EXPECT_EQ(v.out.inequalities[0].Expression, "a + b");
  EXPECT_EQ(v.out.tableColumns, (std::vector<std::string>{"x", "y"}));
  ASSERT_NE(v.out.tableData.Find("y"), nullptr);
  EXPECT_EQ(*v.out.tableData.Find("y"), (std::vector<double>{0, 2, 4.5}))
      << "placeholder first, then the rows";
}

TEST(ValidatorOutputs, ObjectiveKeywordInAnyCase) {
  // The objective keyword is matched in any case.
  EXPECT_TRUE(Validate("[\nx y\n1 2\n]\nFIT: y = a*x\na | 1 0 2", true).out.isFit);
  const Validated min = Validate("MIN: x^2\nx | 1 0 2", true);
  EXPECT_TRUE(min.valid);
  EXPECT_FALSE(min.out.isFit);
  EXPECT_EQ(min.out.objectiveExpression, "x^2");
  // "name = expression" after min: is split into objectiveName and objectiveExpression.
  const Validated named = Validate("min: cost = x + 1\nx | 1 0 2", true);
  EXPECT_EQ(named.out.objectiveName, "cost");
  EXPECT_EQ(named.out.objectiveExpression, "x + 1");
}

TEST(ValidatorOutputs, ProgramWithoutLines) {
  // A ProgramMetaData that never loads any text yields a single program-wide error.
  ProgramMetaData never;
  NlpParser::ValidationOutputs out;
  EXPECT_FALSE(NlpParser::ValidateNlpSourceLines(never, out, true));
  EXPECT_EQ(out.errors, (Errors{{"No source provided.", -1}}));
}

// ---- Size limits ------------------------------------------------------------

std::string ManyVariables(int count) {
  // v1 is the objective, and each vi has one bounds line, so count is the number of decision
  // variables.
  std::string text = "min: v1\n";
  for (int i = 1; i <= count; ++i) text += "v" + std::to_string(i) + " | 1 0 2\n";
  return text;
}

TEST(ValidatorLimits, DecisionVariables) {
  // 500 is still accepted; 501 is refused with the size error alone.
  EXPECT_TRUE(Validate(ManyVariables(500), true).valid);
  const Validated v = Validate(ManyVariables(501), true);
  EXPECT_EQ(v.out.errors,
            (Errors{{"Problem too large: 501 decision variables; at most 500 are allowed.", -1}}));
}

TEST(ValidatorLimits, ConstraintsCountEqualitiesAndInequalities) {
  std::string text = "min: x\nx | 1 0 2\n";
  // Equalities and inequalities share one limit: 1000 + 1000 = 2000 passes and one more inequality
  // fails.
  for (int i = 0; i < 1000; ++i) text += "x - 1 = 0\n";
  for (int i = 0; i < 1000; ++i) text += "x > 0\n";
  EXPECT_TRUE(Validate(text, true).valid);
  text += "x + 1 > 0\n";
  const Validated v = Validate(text, true);
  EXPECT_EQ(v.out.errors,
            (Errors{{"Problem too large: 2001 constraints; at most 2000 are allowed.", -1}}));
}

TEST(ValidatorLimits, DataRowsOfAFit) {
  std::string table = "[\nx y\n";
  // 100001 rows is one more than the limit.
  for (int i = 0; i < 100001; ++i) table += "1 2\n";
  table += "]\n";
  const Validated fit = Validate(table + "fit: y = a*x\na | 1 0 2", true);
  EXPECT_EQ(fit.out.errors,
            (Errors{{"Problem too large: 100001 data rows; at most 100000 are allowed.", -1}}));
}

// Nothing of a refused program runs, so it is told its refusal alone: not
// the notes of a solve ("solving as an unconstrained problem") nor the
// findings of other checks.
TEST(ValidatorLimits, RefusalStandsAlone) {
  std::string table = "[\nx y\n";
  for (int i = 0; i < 100001; ++i) table += "1 2\n";
  table += "]\n";
  // The program also has an undeclared 'q' and an unrecognised line. Both are suppressed because
  // the refusal is the only finding reported.
  const Validated fit = Validate(table + "fit: y = a*x + q\na | 1\nhello", false);
  EXPECT_FALSE(fit.valid);
  EXPECT_TRUE(fit.out.refused);
  EXPECT_EQ(fit.out.errors,
            (Errors{{"Problem too large: 100001 data rows; at most 100000 are allowed.", -1}}));
  EXPECT_EQ(fit.out.infos, Infos{});

  // Two limits passed at once: both refusals, in the order of the checks.
  std::string text = ManyVariables(501);
  // 501 variables and 2001 inequalities: the variable limit is reported first, then the constraint
  // limit.
  for (int i = 0; i < 2001; ++i) text += "v1 > 0\n";
  const Validated both = Validate(text, true);
  EXPECT_TRUE(both.out.refused);
  EXPECT_EQ(both.out.errors,
            (Errors{{"Problem too large: 501 decision variables; at most 500 are allowed.", -1},
                    {"Problem too large: 2001 constraints; at most 2000 are allowed.", -1}}));

  // Within the limits an invalid program is not refused, and keeps its notes.
  const Validated small = Validate("min: x + q\nx | 1", false);
  EXPECT_FALSE(small.valid);
  EXPECT_FALSE(small.out.refused);
  EXPECT_FALSE(small.out.infos.empty());
}

}  // namespace
}  // namespace varkolin
