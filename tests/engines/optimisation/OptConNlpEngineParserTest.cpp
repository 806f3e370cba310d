// The multiplier engine's own evaluator: program inequalities kept as
// g(x) = expr >= 0, all constraints in one call, its own texts and slot
// numbers, and residuals that start clean on every row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "language/expression/MathCompiler.h"
#include "tests/engines/optimisation/OptimisationTestSupport.h"

namespace varkolin {
namespace {

using opttest::CompilerMessage;
using opttest::Table;

using Evaluator = OptConNlpEngine::NlpParser;
using EvalError = OptConNlpEngine::NlpEvalException;

// Collects each entry's first member in the table's own iteration order; the fit tests pass this
// list as the declared columns beside the table itself.
std::vector<std::string> Columns(const DataTableColumns& table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.push_back(entry.first);
  return names;
}

// Each value checks by hand. At (1, 5, 5, 1) the objective is 1*1*(1 + 5 + 5) + 5 = 16, the
// equality is 1 + 25 + 25 + 1 - 40 = 12 and the inequality is 25 - 25 = 0. Raising x4 to 2 gives
// 15 and 50 - 25 = 25, so g comes back with the program's sign and is not negated.
TEST(BaEvaluatorHs071, InequalityKeepsTheProgramsSign) {
  Evaluator model;
  // No table, a zero count and the fit flag false make this a plain program rather than a fit.
  const auto [text, ok] = model.Setup({"x1", "x2", "x3", "x4"}, "x1*x4*(x1 + x2 + x3) + x3",
                                      {"x1^2 + x2^2 + x3^2 + x4^2 - 40"}, {"x1*x2*x3*x4 - 25"}, {},
                                      {}, std::nullopt, 0, false, "");
  ASSERT_TRUE(ok) << text;
  EXPECT_TRUE(model.IsReady);
  std::vector<double> h, g;
  // Exact equality is sound here because every term is a small integer, so no rounding enters.
  EXPECT_EQ(model.SolveObjective({1, 5, 5, 1}), 16);
  model.SolveConstraints({1, 5, 5, 1}, h, g);
  EXPECT_EQ(h, std::vector<double>{12});
  EXPECT_EQ(g, std::vector<double>{0});
  model.SolveConstraints({1, 5, 5, 2}, h, g);
  EXPECT_EQ(h, std::vector<double>{15});
  EXPECT_EQ(g, std::vector<double>{25}) << "feasible side is g >= 0";
}

// One input that Setup must refuse. The expected field holds the whole returned text, and
// setsError says whether model.Error must hold that same text or stay empty.
struct SetupCase {
  const char* name;
  std::vector<std::string> names;
  std::string objective;
  std::vector<std::string> equalities;
  std::vector<std::string> inequalities;
  Evaluator::ExplicitPairs explicitPairs;
  std::string expected;
  bool setsError;  // answered through SetError
};
void PrintTo(const SetupCase& c, std::ostream* os) {
  *os << c.name;
}

class BaEvaluatorSetup : public ::testing::TestWithParam<SetupCase> {};

// Each case must fail, leave IsReady false, and report only the first failure found in the order
// the cases exercise.
TEST_P(BaEvaluatorSetup, AnswersTheFirstFailure) {
  const SetupCase& c = GetParam();
  Evaluator model;
  const auto [text, ok] = model.Setup(c.names, c.objective, c.equalities, c.inequalities,
                                      c.explicitPairs, {}, std::nullopt, 0, false, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, c.expected);
  EXPECT_FALSE(model.IsReady);
  EXPECT_EQ(model.Error, c.setsError ? c.expected : "");
}

// Constraint numbers in the texts count from 1 within their own kind, so the second inequality is
// #2 even when an equality comes before it.
INSTANTIATE_TEST_SUITE_P(
    Optimisation, BaEvaluatorSetup,
    ::testing::Values(
        SetupCase{"ObjectiveSyntax",
                  {"x"},
                  "x +",
                  {},
                  {},
                  {},
                  "Error parsing the objective function 'x +' " + CompilerMessage("x +"),
                  true},
        SetupCase{"ObjectiveUnknown",
                  {"x"},
                  "x*k",
                  {},
                  {},
                  {},
                  "Objective function 'x*k' references unknown variable 'k'",
                  true},
        SetupCase{"ExplicitCycle",
                  {"x"},
                  "x",
                  {},
                  {},
                  {{"a", "a + 1"}},
                  "Explicit variables dependency error: Circular dependency detected involving: a",
                  true},
        // Checked before anything is compiled, wherever the name stands.
        SetupCase{"InequalityUnknownVariable",
                  {"x"},
                  "x",
                  {},
                  {"zz - 1"},
                  {},
                  "Inequality constraint #1: 'zz - 1' references unknown variable 'zz'",
                  true},
        SetupCase{"InequalityUnknownVariableLater",
                  {"x"},
                  "x",
                  {"x - 1"},
                  {"x + 2", "1 + x*zz"},
                  {},
                  "Inequality constraint #2: '1 + x*zz' references unknown variable 'zz'",
                  true},
        SetupCase{"EqualitySyntax",
                  {"x"},
                  "x",
                  {"x - 1", "(x"},
                  {},
                  {},
                  "Error parsing the equality constraint #2: '(x' " + CompilerMessage("(x"),
                  true},
        SetupCase{"InequalitySyntax",
                  {"x"},
                  "x",
                  {},
                  {"x >"},
                  {},
                  "Error parsing the inequality constraint #1: 'x >' " + CompilerMessage("x >"),
                  true}));

// Duplicate names make the variable table fail. The expected text embeds a reference parser's own
// message, so the test never fixes that parser's wording.
TEST(BaEvaluatorSetup, VariableTableFailureAnswersDirectly) {
  MathParser reference;
  reference.Initialize(std::vector<std::string>{"x", "x"});
  const std::string message = reference.ErrorMessage();
  // Without this guard an empty message would let the comparison below pass on a table that never
  // failed.
  ASSERT_FALSE(message.empty());

  Evaluator model;
  const auto [text, ok] = model.Setup({"x", "x"}, "x", {}, {}, {}, {}, std::nullopt, 0, false, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Error setting the parser variables. " + message + " \r\nVariables: 'x, x' ");
  EXPECT_FALSE(model.IsReady);
  EXPECT_EQ(model.Error, "") << "this failure answers without SetError";
}

// A fit whose objective reaches the table only through explicit
// definitions is still evaluated row by row, with the columns declared.
TEST(BaEvaluatorFit, EveryFitWithRowsIsInFitMode) {
  // The objective names only the explicit variables yc and xs, so ObjectiveColumns stays empty.
  // The parser still lists the decision variables, then the explicit names in their given order,
  // then the columns.
  const DataTableColumns table = Table({{"x", {1, 2, 3}}, {"y", {3, 5, 7}}});
  Evaluator model;
  const auto [text, ok] =
      model.Setup({"a", "b"}, "yc-(a*xs + b)", {}, {}, {{"yc", "y/2"}, {"xs", "2*x"}},
                  Columns(table), table, 3, true, "yc");
  ASSERT_TRUE(ok) << text;
  EXPECT_TRUE(model.IsFit);
  EXPECT_TRUE(model.ObjectiveColumns.empty());
  EXPECT_EQ(model.Parser.VariableNames(),
            (std::vector<std::string>{"a", "b", "yc", "xs", "x", "y"}));
  // yc = y/2 = x + 0.5 exactly: a = 0.5, b = 0.5 fits every row.
  EXPECT_EQ(model.SolveResiduals({0.5, 0.5}), (std::vector<double>{0, 0, 0}));
  // With b = 0 each row gives y/2 - x = 0.5. The objective 0.75 is 3 * 0.5^2, the sum of squared
  // residuals. The observed values are the target yc = y/2 on each row.
  EXPECT_EQ(model.SolveResiduals({0.5, 0}), (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(model.SolveObjective({0.5, 0}), 0.75);
  const auto [residuals, observed] = model.SolveResidualsAndYobs({0.5, 0});
  EXPECT_EQ(observed, (std::vector<double>{1.5, 2.5, 3.5}));
}

// The columns are listed in the order the objective text first names them: y, x, w.
TEST(BaEvaluatorFit, ObjectiveColumnsInTheObjectivesOrder) {
  const DataTableColumns table = Table({{"x", {1, 2}}, {"y", {2, 4}}, {"w", {1, 1}}});
  Evaluator model;
  const auto [text, ok] =
      model.Setup({"a"}, "y-(a*x*w)", {}, {}, {}, Columns(table), table, 2, true, "y");
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(model.ObjectiveColumns, (std::vector<std::string>{"y", "x", "w"}));
  EXPECT_EQ(model.TargetIndex, 2);
}

// In a fit, a constraint that names a table column is refused at setup, and the message gives the
// constraint's number and that column.
TEST(BaEvaluatorFit, ConstraintOnAColumnIsRefused) {
  const DataTableColumns table = Table({{"x", {1, 2}}, {"y", {2, 4}}});
  Evaluator model;
  const auto [text, ok] =
      model.Setup({"a"}, "y-(a*x)", {}, {"x - 1"}, {}, Columns(table), table, 2, true, "y");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text,
            "Error in inequality constraint #1: 'x - 1' inequality constraint references table "
            "column 'x'; constraints "
            "must only use the model variables.");
}

// ---- Evaluation texts ------------------------------------------------------

// The exception's text, and the parser's message as the failure left it.
struct Failure {
  // Holds what() from the caught exception.
  std::string Text;
  // Read straight after the catch, before any later call can clear or replace it.
  std::string ParserMessage;
};

// Runs the call and catches only EvalError; any other exception propagates. When nothing is thrown
// it returns a marker text with an empty parser message, which makes ExpectFailure's emptiness
// check fail.
Failure Caught(Evaluator& model, const std::function<void()>& call) {
  try {
    call();
  } catch (const EvalError& e) {
    return {e.what(), model.Parser.ErrorMessage()};
  }
  return {"no exception", ""};
}

// The thrown text must be exactly the given prefix followed by the parser's message.
void ExpectFailure(Evaluator& model, const std::function<void()>& call, const std::string& start) {
  const Failure f = Caught(model, call);
  EXPECT_FALSE(f.ParserMessage.empty());
  EXPECT_EQ(f.Text, start + f.ParserMessage);
}

TEST(BaEvaluatorRuntime, SlotNumbersCountFromOne) {
  // Two explicit definitions take slots 1 and 2, the equalities 3 to 5, the
  // inequality 6; the texts count slots from 1.
  Evaluator model;
  const auto [text, ok] =
      model.Setup({"a", "b"}, "sqrt(b) + q", {"a - 1", "p - 2", "1/(b - 2)"}, {"ln(b + 5)"},
                  {{"p", "a + 1"}, {"q", "ln(a)"}}, {}, std::nullopt, 0, false, "");
  ASSERT_TRUE(ok) << text;
  std::vector<double> h, g;
  ExpectFailure(
      model,
      [&] {
        // At a = 1, b = 2 the first two equalities are 0 (p = 2), and the third, 1/(b - 2),
        // divides by zero.
        model.SolveConstraints({1, 2}, h, g);
      },
      "Runtime error while evaluating equality #3 (expr slot 6): ");
  ExpectFailure(
      model,
      [&] {
        // At b = -6 every equality evaluates, since the third is 1/(-8), and ln(b + 5) = ln(-1)
        // fails in the inequality.
        model.SolveConstraints({1, -6}, h, g);
      },
      "Runtime error while evaluating inequality #1 (expr slot 7): ");
  ExpectFailure(
      model,
      [&] {
        // Here q = ln(1) evaluates, so the failure is sqrt(-1) in the objective itself.
        model.SolveObjective({1, -1});
      },
      "Runtime error while evaluating objective (expr slot 1): ");
  ExpectFailure(
      model,
      [&] {
        // At a = -1, q = ln(-1) fails. It is reported against q's own slot rather than the
        // objective that uses it.
        model.SolveObjective({-1, 1});
      },
      "Runtime error while evaluating explicit variable 'q' (expr slot 3): ");
  // Both start clean whatever the last call left.
  model.SolveConstraints({1, 3}, h, g);
  // At (1, 3): a - 1 = 0, p - 2 = 0 and 1/(3 - 2) = 1. Next, sqrt(4) + ln(1) = 2.
  EXPECT_EQ(h, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(model.SolveObjective({1, 4}), 2);
}

// A failed trial point must not poison a later evaluation at a good one:
// the statistics of a solution evaluate residuals after the solver's trials.
TEST(BaEvaluatorRuntime, ResidualsStartCleanOnEveryCall) {
  // With a = 1, ln(a) = 0, so each residual equals y and is 2 and 4. With a = -1 the logarithm
  // fails on the first row.
  const DataTableColumns table = Table({{"x", {1, 2}}, {"y", {2, 4}}});
  Evaluator model;
  const auto [text, ok] =
      model.Setup({"a"}, "y-(ln(a)*x)", {}, {}, {}, Columns(table), table, 2, true, "y");
  ASSERT_TRUE(ok) << text;
  // Each call below first fails and is then followed by a good call at a = 1, which must not fail.
  ExpectFailure(
      model, [&] { model.SolveResiduals({-1}); },
      "Runtime error while evaluating objective residual (expr slot 1): ");
  EXPECT_EQ(model.SolveResiduals({1}), (std::vector<double>{2, 4}));

  // This call names the failing row, counting from 1, instead of the slot.
  ExpectFailure(
      model, [&] { model.SolveResidualsAndYobs({-1}); },
      "Runtime error while evaluating objective residual at row 1: ");
  const auto [residuals, observed] = model.SolveResidualsAndYobs({1});
  EXPECT_EQ(residuals, (std::vector<double>{2, 4}));
  EXPECT_EQ(observed, (std::vector<double>{2, 4}));

  // An error left in the parser by anyone else does not count either.
  model.Parser.SetError("left over", false);
  // A parser error set without any failed evaluation must not make a good evaluation throw.
  EXPECT_EQ(model.SolveResiduals({1}), (std::vector<double>{2, 4}));
}

// A point shorter than the variable list is refused with both counts instead of being read past
// its end.
TEST(BaEvaluatorRuntime, ShortPointIsAnError) {
  Evaluator model;
  // The bool half of Setup's answer is the success flag.
  ASSERT_TRUE(model.Setup({"a", "b"}, "a + b", {}, {}, {}, {}, std::nullopt, 0, false, "").second);
  EXPECT_EQ(Caught(model, [&] { model.SolveObjective({1}); }).Text,
            "The point has 1 values; the model has 2 decision variables.");
}

}  // namespace
}  // namespace varkolin
