// The model evaluator of the augmented-Lagrangian and GRG engines: its
// slot layout, the per-row recomputation of explicit definitions, its build
// and runtime texts.
#include "engines/optimisation/model/NlpParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "tests/engines/optimisation/OptimisationTestSupport.h"

namespace varkolin {
namespace {

using opttest::CompilerMessage;
using opttest::Table;

// Hock-Schittkowski problem 71: f = x1 x4 (x1 + x2 + x3) + x3 with
// x1^2 + x2^2 + x3^2 + x4^2 = 40, x1 x2 x3 x4 >= 25 and 1 <= xi <= 5.
const std::vector<std::string> kHs071Names = {"x1", "x2", "x3", "x4"};
const char* const kHs071Objective = "x1*x4*(x1 + x2 + x3) + x3";
const char* const kHs071Equality = "x1^2 + x2^2 + x3^2 + x4^2 - 40";
const char* const kHs071Inequality = "x1*x2*x3*x4 - 25";

NlpParser Hs071() {
  return NlpParser(kHs071Names, kHs071Objective, {kHs071Equality},
                   {std::string("-(") + kHs071Inequality + ")"}, {}, std::nullopt, 0, false, "");
}

TEST(NlpParserHs071, EvaluatesAtTheStandardStart) {
  NlpParser model = Hs071();
  ASSERT_TRUE(model.IsReady) << model.Error;
  const std::vector<double> x0 = {1, 5, 5, 1};
  EXPECT_EQ(model.SolveObjective(x0), 16);
  EXPECT_EQ(model.SolveH(x0), std::vector<double>{12});
  EXPECT_EQ(model.SolveG(x0), std::vector<double>{0});
  // Away from the active constraint the solver's sign shows: c = -(expr).
  const std::vector<double> x = {1, 5, 5, 2};
  EXPECT_EQ(model.SolveObjective(x), 27);
  EXPECT_EQ(model.SolveH(x), std::vector<double>{15});
  EXPECT_EQ(model.SolveG(x), std::vector<double>{-25});
}

TEST(NlpParserHs071, PublishedOptimumIsFeasibleWithItsObjective) {
  // x* = (1, 4.742999, 3.821151, 1.379408), f* = 17.0140173; seven digits
  // of x* leave the constraints and f within about 1e-5.
  NlpParser model = Hs071();
  const std::vector<double> x = {1.0, 4.742999, 3.821151, 1.379408};
  EXPECT_NEAR(model.SolveObjective(x), 17.0140173, 1e-5);
  EXPECT_NEAR(model.SolveH(x)[0], 0.0, 1e-5);
  EXPECT_NEAR(model.SolveG(x)[0], 0.0, 1e-5);
}

TEST(NlpParserLayout, ExplicitDefinitionsInDependencyOrderRecomputedPerCall) {
  NlpParser model({"x"}, "c + x", {"c - 4"}, {"-(b)"}, {{"c", "b*2"}, {"b", "x + 1"}}, std::nullopt,
                  0, false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  ASSERT_EQ(model.ExplicitDefinitions.size(), 2u);
  EXPECT_EQ(model.ExplicitDefinitions[0].first, "b");
  EXPECT_EQ(model.ExplicitDefinitions[1].first, "c");
  EXPECT_EQ(model.Parser.VariableNames(), (std::vector<std::string>{"x", "b", "c"}));
  EXPECT_EQ(model.Parser.Source(1, true), "x + 1");
  EXPECT_EQ(model.Parser.Source(3, true), "c - 4");
  EXPECT_EQ(model.Parser.Source(4, true), "-(b)");

  EXPECT_EQ(model.SolveObjective({1}), 5);
  const OrderedMap<double> values = model.GetExplicitVariables();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.At(0).first, "b");
  EXPECT_EQ(values.At(0).second, 2);
  EXPECT_EQ(values.At(1).second, 4);
  // The constraint operations compute the definitions again at their own x.
  EXPECT_EQ(model.SolveH({3}), std::vector<double>{4});
  EXPECT_EQ(model.SolveG({3}), std::vector<double>{-4});
}

TEST(NlpParserFit, ResidualsPerRowWithAnExplicitObservedVariable) {
  // yc = y/2 is computed from each row before the residual yc - (a*x).
  NlpParser model({"a"}, "yc-(a*x)", {}, {}, {{"yc", "y/2"}},
                  Table({{"x", {1, 2, 3}}, {"y", {2, 4.5, 5.5}}}), 3, true, "yc");
  ASSERT_TRUE(model.IsReady) << model.Error;
  EXPECT_EQ(model.Parser.VariableNames(), (std::vector<std::string>{"a", "yc", "x", "y"}));
  EXPECT_EQ(model.TargetIndex, 1);
  EXPECT_EQ(model.SolveResiduals({1}), (std::vector<double>{0, 0.25, -0.25}));
  const auto [residuals, observed] = model.SolveResidualsAndYobs({1});
  EXPECT_EQ(residuals, (std::vector<double>{0, 0.25, -0.25}));
  EXPECT_EQ(observed, (std::vector<double>{1, 2.25, 2.75}));
  EXPECT_EQ(model.SolveObjective({1}), 0.125);
  EXPECT_EQ(model.GetExplicitVariables().At(0).second, 2.75) << "the last row's value";
}

TEST(NlpParserCurvature, PairsThroughDefinitionsConstraintsAndFits) {
  // b = x*y feeds the objective b + z^2; the equality couples y and z; the
  // inequality is linear.
  using Pairs = std::vector<std::pair<int, int>>;
  NlpParser model({"x", "y", "z"}, "b + z^2", {"y*z - 1"}, {"-(x + y)"}, {{"b", "x*y"}},
                  std::nullopt, 0, false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  EXPECT_EQ(model.CurvaturePairs(), (Pairs{{0, 1}, {1, 2}, {2, 2}}));
  // A fit's objective is the sum of its squared residuals: a linear residual
  // still couples its parameters, while the data couple nothing.
  NlpParser fit({"a", "b", "c"}, "y-(a*x+b)", {"c - 1"}, {}, {},
                Table({{"x", {1, 2}}, {"y", {1, 2}}}), 2, true, "y");
  ASSERT_TRUE(fit.IsReady) << fit.Error;
  EXPECT_EQ(fit.CurvaturePairs(), (Pairs{{0, 0}, {0, 1}, {1, 1}}));
}

struct BuildCase {
  const char* name;
  std::vector<std::string> names;
  std::string objective;
  std::vector<std::string> equalities;
  std::vector<std::string> inequalities;
  NlpParser::ExplicitPairs explicitPairs;
  bool fit;
  std::string target;
  std::string expected;
};
void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << c.name;
}

class NlpParserBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(NlpParserBuild, FirstFailingStepGivesItsText) {
  const BuildCase& c = GetParam();
  std::optional<DataTableColumns> table;
  if (c.fit) table = Table({{"x", {1, 2}}, {"y", {2, 4}}});
  NlpParser model(c.names, c.objective, c.equalities, c.inequalities, c.explicitPairs, table,
                  c.fit ? 2 : 0, c.fit, c.target);
  EXPECT_FALSE(model.IsReady);
  EXPECT_EQ(model.Error, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Optimisation, NlpParserBuild,
    ::testing::Values(
        BuildCase{"ObjectiveSyntax",
                  {"x"},
                  "x +",
                  {},
                  {},
                  {},
                  false,
                  "",
                  "Error parsing the objective function 'x +' " + CompilerMessage("x +")},
        BuildCase{"ObjectiveUnknownVariable",
                  {"x"},
                  "x + z",
                  {},
                  {},
                  {},
                  false,
                  "",
                  "Objective function 'x + z' references unknown variable 'z'"},
        BuildCase{"ExplicitSyntax",
                  {"x"},
                  "x",
                  {},
                  {},
                  {{"a", "2*(x"}},
                  false,
                  "",
                  "Error parsing the explicit expression 'a = 2*(x' " + CompilerMessage("2*(x")},
        BuildCase{
            "ExplicitUnknownVariable",
            {"x"},
            "x",
            {},
            {},
            {{"a", "x + w"}},
            false,
            "",
            "Error in explicit expression 'a = x + w': Unknown variable name or symbol 'w'. "
            "Explicit variables "
            "may reference only model variables, other explicit variables, or table columns."},
        BuildCase{"ExplicitUsesItself",
                  {"x"},
                  "x + a",
                  {},
                  {},
                  {{"a", "a + 1"}},
                  false,
                  "",
                  "Explicit variables dependency error: Circular dependency detected involving: a"},
        BuildCase{
            "ExplicitsUseEachOther",
            {"x"},
            "x",
            {},
            {},
            {{"a", "b + x"}, {"b", "2*a"}},
            false,
            "",
            "Explicit variables dependency error: Circular dependency detected involving: a, b"},
        BuildCase{"FitTargetMissing",
                  {"a"},
                  "w-(a*x)",
                  {},
                  {},
                  {{"w", "y"}},
                  true,
                  "v",
                  "LSQ target variable 'v' was no found in the set of variables in the parser. "
                  "List of variables: a, "
                  "w, x, y"},
        BuildCase{"FitInequalityOnAColumn",
                  {"a"},
                  "y-(a*x)",
                  {},
                  {"-(x - 1)"},
                  {},
                  true,
                  "y",
                  "Error in inequality constraint #1: '-(x - 1)' inequality constraint references "
                  "table column 'x'; "
                  "constraints must only use the model variables."},
        BuildCase{"FitEqualityOnAColumn",
                  {"a"},
                  "y-(a*x)",
                  {"a - y"},
                  {"-(x - 1)"},
                  {},
                  true,
                  "y",
                  "Error in equality constraint #1: 'a - y' equality constraint references table "
                  "column 'y'; "
                  "constraints must only use the model variables."}));

TEST(NlpParserBuild, MisspeltConstraintFailsWhereItIsCompiled) {
  NlpParser model({"x"}, "x + d", {"xx - 1"}, {}, {{"d", "2*x"}}, std::nullopt, 0, false, "");
  MathParser reference;
  reference.Initialize(std::vector<std::string>{"x", "d"});
  const std::string message = reference.AddExpression(0, "xx - 1").message;
  EXPECT_FALSE(model.IsReady);
  EXPECT_EQ(model.Error, "Error setting/parsing expression 2: 'xx - 1' " + message);
  EXPECT_EQ(model.ErrorMessage(), model.Error);
}

// ---- Evaluation failures ----------------------------------------------------

struct RuntimeCase {
  const char* name;
  std::vector<double> x;
  std::string expectedStart;  // followed by the parser's own message
};
void PrintTo(const RuntimeCase& c, std::ostream* os) {
  *os << c.name;
}

class NlpParserRuntime : public ::testing::TestWithParam<RuntimeCase> {};

// x = (a, b): ln(a) fails for a <= 0 in the second definition, sqrt(b)
// in the objective, 1/(b - 2) in the second equality and ln(b + 5) in the
// inequality.
TEST_P(NlpParserRuntime, NamesTheFailingExpressionAndRecovers) {
  const RuntimeCase& c = GetParam();
  NlpParser model({"a", "b"}, "sqrt(b) + q", {"a - 1", "1/(b - 2) - 1"}, {"-(ln(b + 5))"},
                  {{"p", "a + 1"}, {"q", "ln(a)"}}, std::nullopt, 0, false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  try {
    const std::string which = c.name;
    if (which.rfind("Equality", 0) == 0) {
      model.SolveH(c.x);
    } else if (which.rfind("Inequality", 0) == 0) {
      model.SolveG(c.x);
    } else {
      model.SolveObjective(c.x);
    }
    FAIL() << "no exception";
  } catch (const NlpEvalException& e) {
    EXPECT_EQ(std::string(e.what()), c.expectedStart + model.Parser.ErrorMessage());
    EXPECT_FALSE(model.Parser.ErrorMessage().empty());
  }
  // A failure at one point never carries over to the next call.
  EXPECT_EQ(model.SolveObjective({1, 4}), 2);
  EXPECT_EQ(model.SolveH({1, 3}), (std::vector<double>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Optimisation, NlpParserRuntime,
    ::testing::Values(
        RuntimeCase{"ObjectiveExplicit",
                    {-1, 4},
                    "Runtime error while evaluating explicit variable 'q' (expr slot 3): "},
        RuntimeCase{
            "ObjectiveItself", {1, -4}, "Runtime error while evaluating objective function: "},
        RuntimeCase{"EqualityTwo", {1, 2}, "Runtime error while evaluating equality #2: "},
        RuntimeCase{"InequalityOne", {1, -6}, "Runtime error while evaluating inequality #1: "}));

TEST(NlpParserRuntime, ResidualRowIsNamed) {
  NlpParser model({"a"}, "y-(a*ln(x))", {}, {}, {}, Table({{"x", {1, -2}}, {"y", {2, 4}}}), 2, true,
                  "y");
  ASSERT_TRUE(model.IsReady) << model.Error;
  try {
    model.SolveResiduals({1});
    FAIL() << "no exception";
  } catch (const NlpEvalException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Runtime error while evaluating objective residual at row 2: " +
                  model.Parser.ErrorMessage());
  }
}

TEST(NlpParserRuntime, ShortPointIsAnErrorNotAnOverread) {
  NlpParser model = Hs071();
  try {
    model.SolveObjective({1, 5});
    FAIL() << "no exception";
  } catch (const NlpEvalException& e) {
    EXPECT_EQ(std::string(e.what()), "The point has 2 values; the model has 4 decision variables.");
  }
}

TEST(NlpParserRuntime, ShortTableColumnIsAnErrorNotAnOverread) {
  // Rows claimed beyond the table's length.
  NlpParser model({"a"}, "y-(a*x)", {}, {}, {}, Table({{"x", {1}}, {"y", {2}}}), 3, true, "y");
  ASSERT_TRUE(model.IsReady) << model.Error;
  try {
    model.SolveResiduals({1});
    FAIL() << "no exception";
  } catch (const NlpEvalException& e) {
    EXPECT_EQ(std::string(e.what()), "The data table column 'x' has no value at row 2.");
  }
}

TEST(NlpParserErrors, ErrorMessageJoinsConstructionAndParserErrors) {
  NlpParser model({"x"}, "x", {}, {}, {}, std::nullopt, 0, false, "");
  EXPECT_EQ(model.ErrorMessage(), "");
  model.Parser.SetError("parser says no", false);
  EXPECT_EQ(model.ErrorMessage(), "parser says no");
  model.IsReady = false;
  model.Error = "built badly";
  EXPECT_EQ(model.ErrorMessage(), "built badly parser says no");
  model.Parser.ClearError();
  EXPECT_EQ(model.ErrorMessage(), "built badly");
}

TEST(NlpParserErrors, ExprReferencesAnyFindsTheFirstOfTheArray) {
  const std::unordered_set<std::string> set = {"y", "x"};
  const std::vector<std::string> names = {"a", "x", "y"};
  EXPECT_EQ(NlpParser::ExprReferencesAny(&set, &names), std::make_pair(true, std::string("x")));
  const std::unordered_set<std::string> empty;
  EXPECT_EQ(NlpParser::ExprReferencesAny(&empty, &names), std::make_pair(false, std::string()));
  EXPECT_EQ(NlpParser::ExprReferencesAny(&set, nullptr), std::make_pair(false, std::string()));
}

// A row the model reads as affine has its coefficients for a gradient,
// exact to rounding however large its constant; every row that is not
// affine, or reads something the reading does not see into, has none and
// is differenced by the solver.
TEST(NlpParserLinearRows, AffineRowsGetTheirCoefficientsOthersNone) {
  struct Row {
    const char* text;
    std::vector<double> gradient;  // of the text as written; empty: none
  };
  const double root2 = std::sqrt(2.0);
  const std::vector<Row> rows = {
      {"3*x1 - 2*x2 + 5", {3, -2, 0}},
      {"x1/4 - sqrt(2)*x2 + x3", {0.25, -root2, 1}},
      {"1e12 - (0.672076*x1 - 2.164544*x2 + 1e-3*x3)", {-0.672076, 2.164544, -1e-3}},
      {"-(x1 - x2)*7 + 2^3*x3", {-7, 7, 8}},
      {"4", {0, 0, 0}},
      {"x1*x2 - 1", {}},
      {"x1^2 + x2", {}},
      {"abs(x1) + x2", {}},
      {"exp(x3) - 1", {}},
      {"x1/x2", {}},
      {"2^x1", {}},
      {"b + x1", {}},  // an explicit definition
  };
  std::vector<std::string> equalities, inequalities;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    equalities.push_back(rows[k].text);
    inequalities.push_back(std::string("-(") + rows[k].text + ")");
  }
  NlpParser model({"x1", "x2", "x3"}, "x1 + x2", equalities, inequalities, {{"b", "x1*x3"}},
                  std::nullopt, 0, false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  const LinearRows linear = model.LinearRowGradients();
  ASSERT_EQ(linear.Equalities.size(), rows.size());
  ASSERT_EQ(linear.Inequalities.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::vector<double>& want = rows[k].gradient;
    for (const bool inequality : {false, true}) {
      const std::vector<double>* got = linear.Of(inequality, k);
      if (want.empty()) {
        EXPECT_EQ(got, nullptr) << rows[k].text;
        continue;
      }
      ASSERT_NE(got, nullptr) << rows[k].text;
      ASSERT_EQ(got->size(), want.size()) << rows[k].text;
      for (std::size_t j = 0; j < want.size(); ++j) {
        // The inequalities are in the solver's form -(expr).
        const double expected = inequality ? -want[j] : want[j];
        EXPECT_NEAR((*got)[j], expected, 1e-15 * std::max(1.0, std::fabs(expected)))
            << rows[k].text << " d/dx" << j + 1;
      }
    }
  }
  EXPECT_FALSE(linear.Cover(rows.size(), rows.size()));
  EXPECT_TRUE(linear.Any());
  // From then on an affine row is computed from its gradient: the same
  // value to rounding, the other rows as before.
  const std::vector<double> x = {0.3, -1.7, 2.9};
  const std::vector<double> h = model.SolveH(x);
  const std::vector<double> c = model.SolveG(x);
  const std::vector<double> expected = {3 * 0.3 + 2 * 1.7 + 5,
                                        0.3 / 4 + root2 * 1.7 + 2.9,
                                        1e12 - (0.672076 * 0.3 + 2.164544 * 1.7 + 1e-3 * 2.9),
                                        -(0.3 + 1.7) * 7 + 8 * 2.9,
                                        4,
                                        0.3 * -1.7 - 1,
                                        0.09 - 1.7};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const double tolerance = 1e-15 * std::max(1.0, std::fabs(expected[k]));
    EXPECT_NEAR(h[k], expected[k], tolerance) << rows[k].text;
    EXPECT_NEAR(c[k], -expected[k], tolerance) << rows[k].text;
  }
  EXPECT_EQ(model.SolveH({1, 2, 3})[0], 4);
}

// A constant far beyond the coefficients: x + y - 1e150 has the slopes 1
// and 1 however large its constant, and its value at (1e155, 1) is
// 1e155 - 1e150 + 1 to rounding.
TEST(NlpParserLinearRows, ALargeConstantKeepsTheRowsSlopes) {
  NlpParser model({"x", "y"}, "x + y", {"x + y - 1e150"}, {"-(x + y - 1e150)"}, {}, std::nullopt, 0,
                  false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  const LinearRows linear = model.LinearRowGradients();
  for (const bool inequality : {false, true}) {
    const std::vector<double>* got = linear.Of(inequality, 0);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), 2u);
    const double sign = inequality ? -1 : 1;
    EXPECT_DOUBLE_EQ((*got)[0], sign);
    EXPECT_DOUBLE_EQ((*got)[1], sign);
  }
  const double expected = 1e155 - 1e150 + 1;
  EXPECT_NEAR(model.SolveH({1e155, 1})[0], expected, 1e-15 * expected);
  EXPECT_NEAR(model.SolveG({1e155, 1})[0], -expected, 1e-15 * expected);
}

// Each row's slopes are read over a step of its own: 1e10*x - 1e10*y + 5e9
// keeps (1e10, -1e10) and 1e290*x - y + 1 keeps (1e290, -1) beside
// 1e300 - x - y, whose constant would take either past the largest double.
// Every row is computed from its gradient.
TEST(NlpParserLinearRows, EachRowKeepsItsSlopesWhateverTheOthersHold) {
  struct Row {
    const char* text;
    std::vector<double> slopes;
  };
  const std::vector<Row> table = {
      {"1e300 - x - y", {-1, -1}},
      {"1e10*x - 1e10*y + 5e9", {1e10, -1e10}},
      {"1e290*x - y + 1", {1e290, -1}},
  };
  std::vector<std::string> rows, inequalities;
  for (const Row& row : table) {
    rows.push_back(row.text);
    inequalities.push_back(std::string("-(") + row.text + ")");
  }
  NlpParser model({"x", "y"}, "(x-1)^2 + (y-2)^2", rows, inequalities, {}, std::nullopt, 0, false,
                  "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  const LinearRows linear = model.LinearRowGradients();
  for (std::size_t k = 0; k < table.size(); ++k) {
    for (const bool inequality : {false, true}) {
      const std::vector<double>* got = linear.Of(inequality, k);
      ASSERT_NE(got, nullptr) << table[k].text;
      ASSERT_EQ(got->size(), 2u);
      const double sign = inequality ? -1 : 1;
      for (std::size_t j = 0; j < 2; ++j) {
        // A coefficient read over a step of its constant's size keeps at
        // most the constant's rounding over that step: a few units in its
        // last place.
        const double expected = sign * table[k].slopes[j];
        EXPECT_NEAR((*got)[j], expected, 1e-14 * std::fabs(expected)) << table[k].text;
      }
    }
  }
  EXPECT_TRUE(linear.Cover(rows.size(), rows.size()));
  const double value = 1e10 * 1.25 - 1e10 * 1.75 + 5e9;  // 0: the row's binding point
  EXPECT_EQ(model.SolveH({1.25, 1.75})[1], value);
  EXPECT_EQ(model.SolveG({1.25, 1.75})[1], -value);
}

// rand takes a fresh draw in [0, 1) at every evaluation, whatever its
// argument: a row or objective holding one is no function of the variables,
// so nothing may be read off it once and kept. Each evaluation of
// x1 - 0.5*rand(1) must be a draw of its own in (x1 - 0.5, x1].
TEST(NlpParserLinearRows, ARandomDrawIsNeitherAffineNorQuadratic) {
  const std::vector<std::string> rows = {"x1 - 0.5*rand(1)", "x2 + rand(x1)", "3*x1 + 2"};
  std::vector<std::string> inequalities;
  for (const std::string& row : rows) inequalities.push_back("-(" + row + ")");
  NlpParser model({"x1", "x2"}, "(x1 - 1)^2 + x2^2 + 0.1*rand(1)", rows, inequalities, {},
                  std::nullopt, 0, false, "");
  ASSERT_TRUE(model.IsReady) << model.Error;
  const LinearRows linear = model.LinearRowGradients();
  EXPECT_FALSE(linear.QuadraticObjective);
  for (const bool inequality : {false, true}) {
    EXPECT_EQ(linear.Of(inequality, 0), nullptr);
    EXPECT_EQ(linear.Of(inequality, 1), nullptr);
    EXPECT_NE(linear.Of(inequality, 2), nullptr);  // the plain row is still affine
  }
  const std::vector<double> x = {0.3, -1.7};
  std::set<double> draws;
  for (int k = 0; k < 20; ++k) {
    const double h = model.SolveH(x)[0];
    const double c = model.SolveG(x)[0];
    for (const double value : {h, -c}) {
      EXPECT_GT(value, 0.3 - 0.5);
      EXPECT_LE(value, 0.3);
      draws.insert(value);
    }
  }
  EXPECT_GT(draws.size(), 30u) << "the row's value is frozen, not drawn again";

  // The same objective without its draw is the separable quadratic it looks like.
  NlpParser plain({"x1", "x2"}, "(x1 - 1)^2 + x2^2 + 0.1", {}, {}, {}, std::nullopt, 0, false, "");
  ASSERT_TRUE(plain.IsReady) << plain.Error;
  EXPECT_TRUE(plain.LinearRowGradients().QuadraticObjective);
  NlpParser inside({"x1", "x2"}, "(x1 - rand(2))^2 + x2^2", {}, {}, {}, std::nullopt, 0, false, "");
  ASSERT_TRUE(inside.IsReady) << inside.Error;
  EXPECT_FALSE(inside.LinearRowGradients().QuadraticObjective);
}

}  // namespace
}  // namespace varkolin
