// The three engines' loading step: validation with or without required
// bounds, the model built from it, the problem record and the messages the
// driver shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

using Messages = std::vector<MessageItem>;
// Expected lower bound for a variable given without bounds, where the engine falls back to (-∞,
// +∞).
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kHs071 =
    "# Hock-Schittkowski 71\n"
    "min: x1*x4*(x1 + x2 + x3) + x3\n"
    "x1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n"
    "x1*x2*x3*x4 - 25 > 0\n"
    "x1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5";

// The validation summary ends in ", " as shown. Both AL and BA must produce exactly this text.
const char* const kHs071Validated =
    "Validated: 1 objective (line 2), 1 equality, 1 inequality, 4 bounds, 0 explicit vars, ";

// The validity flag is read from the program after PopulateData, so each engine in a test gets its
// own freshly loaded program.
ProgramMetaData Load(const std::string& text) {
  ProgramMetaData program;
  program.LoadProgram(text);
  return program;
}

// AL, GRG and BA share this model. They differ only in the sign of the inequality, which the
// caller passes as expectedInequality.
template <class Engine>
void ExpectHs071Model(Engine& engine, double expectedInequality) {
  ASSERT_TRUE(engine.Problem.has_value());
  const NlpOptInputs& p = *engine.Problem;
  EXPECT_EQ(p.VarNames, (std::vector<std::string>{"x1", "x2", "x3", "x4"}));
  EXPECT_EQ(p.X0, (std::vector<double>{1, 5, 5, 1}));
  EXPECT_EQ(p.Lower, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(p.Upper, (std::vector<double>{5, 5, 5, 5}));
  EXPECT_EQ(p.NEq, 1);
  EXPECT_EQ(p.NIneq, 1);
  EXPECT_FALSE(p.IsLsq);
  EXPECT_EQ(p.NObs, 0);
  EXPECT_FALSE(p.DataColumns.has_value());
  // At (1, 5, 5, 1) the objective is 1*1*(1+5+5) + 5 = 16 and the equality is 1+25+25+1-40 = 12.
  EXPECT_EQ(p.ObjectiveFunc({1, 5, 5, 1}), 16);
  EXPECT_EQ(p.EqualitiesFunc({1, 5, 5, 1}), std::vector<double>{12});
  // 1*5*5*1 - 25 = 0 at the start. Raising x4 to 2 gives 50 - 25 = 25 as written, or -25 when the
  // engine negates it.
  EXPECT_EQ(p.InequalitiesFunc({1, 5, 5, 1}), std::vector<double>{0});
  EXPECT_EQ(p.InequalitiesFunc({1, 5, 5, 2}), std::vector<double>{expectedInequality});
}

// AL stores each '> 0' inequality negated as '-(expr)', so the x4 = 2 probe yields -25.
TEST(AlEngineLoad, Hs071BuildsTheNegatedInequalityModel) {
  ProgramMetaData program = Load(kHs071);
  OptConAlEngine engine;
  engine.PopulateData(program);
  EXPECT_TRUE(program.IsValid);
  EXPECT_EQ(engine.MessageList,
            (Messages{{MessageSeverity::Info, kHs071Validated, -1},
                      {MessageSeverity::Info, "Detected scalar objective mode.", -1}}));
  ExpectHs071Model(engine, -25);
  EXPECT_EQ(engine.Problem->InequalityExprs, std::vector<std::string>{"-(x1*x2*x3*x4 - 25)"});
  EXPECT_EQ(engine.Problem->ObjectiveExpr, "x1*x4*(x1 + x2 + x3) + x3");
  EXPECT_EQ(engine.Strategy, "legacy");
  // Four variables, each with a finite lower and upper bound, give 8 sides. The explicit
  // constraints make the problem more than bounds-only.
  EXPECT_EQ(engine.FiniteBoundSides, 8);
  EXPECT_TRUE(engine.HasFiniteBounds);
  EXPECT_FALSE(engine.IsBoundsOnly);
}

TEST(GrgEngineLoad, Hs071BuildsTheNegatedInequalityModel) {
  ProgramMetaData program = Load(kHs071);
  OptConGrgEngine engine;
  engine.PopulateData(program);
  EXPECT_TRUE(program.IsValid);
  // For GRG only the final mode message is checked, not the whole list.
  EXPECT_EQ(engine.MessageList.back().Message, "Detected scalar objective mode.");
  ExpectHs071Model(engine, -25);
}

// BA keeps the inequality in the program's sign. A scalar objective gets no generated bound rows,
// so the one row is explicit.
TEST(BaEngineLoad, Hs071KeepsTheProgramsInequality) {
  ProgramMetaData program = Load(kHs071);
  OptConNlpEngine engine;
  engine.PopulateData(program);
  EXPECT_TRUE(program.IsValid);
  EXPECT_EQ(engine.MessageList,
            (Messages{{MessageSeverity::Info, kHs071Validated, -1},
                      {MessageSeverity::Info, "Detected scalar objective mode.", -1}}));
  ExpectHs071Model(engine, 25);
  EXPECT_EQ(engine.Problem->InequalityExprs, std::vector<std::string>{"x1*x2*x3*x4 - 25"});
  EXPECT_EQ(engine.ExplicitInequalityCount, 1);
  EXPECT_EQ(engine.GeneratedBoundInequalityCount, 0);
}

// Errors first with their lines, infos after them at line -1.
TEST(EngineLoad, FiniteBoundsRequiredByAlAndGrgNotByBa) {
  const std::string text = "min: (x - 1)^2\nx | 0";
  const Messages alExpected = {
      {MessageSeverity::Error,
       "bounds required for 'x'. Use 'x|init lower upper' with finite numbers.", 2},
      {MessageSeverity::Info, "Info: variable 'x' using default bound(s) (-∞, +∞).", -1},
      {MessageSeverity::Info,
       "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
       "problem.",
       -1}};

  ProgramMetaData forAl = Load(text);
  OptConAlEngine al;
  al.PopulateData(forAl);
  EXPECT_FALSE(forAl.IsValid);
  EXPECT_EQ(al.MessageList, alExpected);
  EXPECT_FALSE(al.Problem.has_value());
  // An invalid program makes Solve return no report and false without adding any message.
  EXPECT_EQ(al.Solve(true, false, 0), std::make_pair(std::optional<std::string>(), false));
  EXPECT_EQ(al.MessageList, alExpected) << "an invalid program runs nothing";

  ProgramMetaData forGrg = Load(text);
  OptConGrgEngine grg;
  grg.PopulateData(forGrg);
  EXPECT_FALSE(forGrg.IsValid);
  EXPECT_EQ(grg.MessageList, alExpected);

  ProgramMetaData forBa = Load(text);
  OptConNlpEngine ba;
  ba.PopulateData(forBa);
  EXPECT_TRUE(forBa.IsValid);
  EXPECT_EQ(ba.MessageList.back().Message, "Detected scalar objective mode.");
  EXPECT_FALSE(ba.HasFiniteBounds);
  EXPECT_EQ(ba.Problem->Lower, std::vector<double>{-kInf});
}

TEST(EngineLoad, ModelErrorsAreReportedAfterValidation) {
  // The validator does not look into constraints; the model does.
  const std::string text = "min: x\nx | 1 0 2\nzz - 1 > 0";
  ProgramMetaData forAl = Load(text);
  OptConAlEngine al;
  al.PopulateData(forAl);
  EXPECT_FALSE(forAl.IsValid);
  ASSERT_FALSE(al.MessageList.empty());
  EXPECT_EQ(al.MessageList[0].Severity, MessageSeverity::Error);
  // AL reports the negated form it tried to parse, '-(zz - 1)'.
  EXPECT_EQ(al.MessageList[0].Message,
            "Error reading the program. Error setting/parsing expression 1: '-(zz - 1)' Error: "
            "Math expression "
            "references an unknown variable: 'zz'.");
  // Model errors belong to no single program line, so they carry -1.
  EXPECT_EQ(al.MessageList[0].LineNumber, -1);

  ProgramMetaData forBa = Load(text);
  OptConNlpEngine ba;
  ba.PopulateData(forBa);
  EXPECT_FALSE(forBa.IsValid);
  EXPECT_EQ(ba.MessageList[0], MessageItem(MessageSeverity::Error,
                                           "Error reading the program. Inequality constraint #1: "
                                           "'zz - 1' references unknown variable 'zz'",
                                           -1));
  // The model error is placed before the validation summary, and the mode message is never added.
  EXPECT_EQ(ba.MessageList.back().Message,
            "Validated: 1 objective (line 1), 0 equality, 1 inequality, 1 bounds, 0 "
            "explicit vars, ")
      << "no mode info after a model error";
}

// The bracketed block is a data table with header 'x y' and three rows. The fit line refers to its
// columns.
const char* const kLinearFit =
    "[\nx y\n1 2.5\n2 4.5\n3 6.5\n]\n"
    "fit: y = a*x + b\n"
    "a | 1 0.5 10\nb | 0 -1E-05 1";

TEST(BaEngineLoad, FitGetsGeneratedBoundRows) {
  ProgramMetaData program = Load(kLinearFit);
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  EXPECT_EQ(engine.MessageList.back().Message,
            "Detected LSQ mode: objective references data table columns; minimizing sum of squared "
            "residuals.");
  const NlpOptInputs& p = *engine.Problem;
  // In fit mode each finite bound becomes a row: 'var - (lower)' for the lower side and '(upper) -
  // var' for the upper one. Two variables give 4 rows.
  EXPECT_EQ(p.InequalityExprs,
            (std::vector<std::string>{"a - (0.5)", "(10) - a", "b - (-1E-05)", "(1) - b"}));
  EXPECT_EQ(p.NIneq, 4);
  EXPECT_EQ(engine.ExplicitInequalityCount, 0);
  EXPECT_EQ(engine.GeneratedBoundInequalityCount, 4);
  // Generated rows do not count as constraints, so the fit is still bounds-only.
  EXPECT_TRUE(engine.IsBoundsOnly);
  EXPECT_TRUE(p.IsLsq);
  EXPECT_EQ(p.NObs, 3);
  EXPECT_EQ(p.ObjectiveName, "y");
  // The objective is stored as the residual 'observed - (model)'.
  EXPECT_EQ(p.ObjectiveExpr, "y-(a*x + b)");
  EXPECT_EQ(p.DataColumns, (std::vector<std::string>{"x", "y"}));
  // y = 2x + 0.5 exactly.
  EXPECT_EQ(p.ResidualsFunc({2, 0.5}), (std::vector<double>{0, 0, 0}));
  // With a = 2, b = 0 the predictions 2, 4, 6 miss 2.5, 4.5, 6.5 by 0.5 each, so the sum of
  // squares is 3 * 0.25 = 0.75.
  EXPECT_EQ(p.ObjectiveFunc({2, 0}), 0.75);
  // At a = 2, b = 0: 2 - 0.5 = 1.5, 10 - 2 = 8, 0 + 1E-05 and 1 - 0 = 1.
  EXPECT_EQ(p.InequalitiesFunc({2, 0}), (std::vector<double>{1.5, 8, 1E-05, 1}));
}

// The bound on k is finite, yet a scalar objective generates no rows. With no constraints the
// problem is bounds-only.
TEST(BaEngineLoad, ScalarProgramGetsNoBoundRows) {
  ProgramMetaData program = Load("min: (k - 3)^2\nk | 1 0 10");
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  EXPECT_TRUE(engine.Problem->InequalityExprs.empty());
  EXPECT_EQ(engine.GeneratedBoundInequalityCount, 0);
  EXPECT_TRUE(engine.IsBoundsOnly);
}

// "yc = y/2", "xs = 2*x", "fit: yc = a*xs + b" reaches the table only
// through explicit definitions and is evaluated row by row.
TEST(BaEngineLoad, FitThroughExplicitDefinitionsIsModelled) {
  // yc is 1.5, 2.5, 3.5 and xs is 2, 4, 6, so a = b = 0.5 fits exactly.
  ProgramMetaData program = Load(
      "[\nx y\n1 3\n2 5\n3 7\n]\nyc = y/2\nxs = 2*x\nfit: yc = a*xs + b\na | 1 0 5\nb | 0 -5 5");
  OptConNlpEngine engine;
  engine.PopulateData(program);
  // On failure the first message, usually the error, is shown.
  ASSERT_TRUE(program.IsValid) << (engine.MessageList.empty() ? "" : engine.MessageList[0].Message);
  EXPECT_EQ(engine.Problem->ResidualsFunc({0.5, 0.5}), (std::vector<double>{0, 0, 0}));
  const auto [residuals, observed] = engine.Problem->ResidualsAndYObsFunc({0.5, 0});
  // With b = 0 the predictions 1, 2, 3 leave 0.5 in every row. The observed values are yc, not the
  // table's y.
  EXPECT_EQ(residuals, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(observed, (std::vector<double>{1.5, 2.5, 3.5}));
}

TEST(BaEngineLoad, FailedTrialDoesNotFailTheNextEvaluation) {
  // The data satisfy y = 2x, so a = 1, where ln(a) = 0, fits exactly.
  ProgramMetaData program = Load("[\nx y\n1 2\n2 4\n]\nfit: y = ln(a)*x + 2*x\na | 1 0 5");
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  // ln(-1) cannot be evaluated, and the residual function throws instead of returning values.
  EXPECT_THROW(engine.Problem->ResidualsFunc({-1}), OptConNlpEngine::NlpEvalException);
  // Statistics at the solution, as after a solver's rejected trial.
  const auto [residuals, observed] = engine.Problem->ResidualsAndYObsFunc({1});
  EXPECT_EQ(residuals, (std::vector<double>{0, 0}));
  EXPECT_EQ(engine.Problem->ResidualsFunc({1}), (std::vector<double>{0, 0}));
}

// Matches severity, text and line number exactly.
bool HasMessage(const Messages& messages, const MessageItem& wanted) {
  for (const MessageItem& m : messages) {
    if (m == wanted) return true;
  }
  return false;
}

// Any message whose text contains "Fallback" counts.
bool MentionsFallback(const Messages& messages) {
  for (const MessageItem& m : messages) {
    if (m.Message.find("Fallback") != std::string::npos) return true;
  }
  return false;
}

TEST(EngineSolve, SanitisesTheStartAndRecordsTheAttempt) {
  // The lower bound 0 of x + 4/x cannot be evaluated: the repair moves it
  // to 0 + 0.1·min(max(0, 1), 0.1·10) = 0.1 before the solver starts. As the
  // chain's last attempt the engine then records its outcome.
  ProgramMetaData program = Load("min: x + 4/x\nx | 1 0 10");
  OptConAlEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  // With these arguments the engine reports itself as attempt 3 of the AL -> GR -> BA chain.
  const auto [report, converged] = engine.Solve(true, true, 2);
  (void)report;
  EXPECT_TRUE(HasMessage(engine.MessageList,
                         MessageItem(MessageSeverity::Warning,
                                     "Lower bound for variable 'x' (0) caused a numerical "
                                     "singularity (0/0 or division by zero) and was surgically "
                                     "perturbed to 0.1.",
                                     -1)));
  EXPECT_EQ(engine.Problem->Lower, std::vector<double>{0.1});
  const std::string outcome = converged ? "succeeded" : "failed";
  // The outcome word follows the returned flag, so the check holds whether or not the solver
  // converges.
  EXPECT_TRUE(HasMessage(engine.MessageList,
                         MessageItem(MessageSeverity::Info,
                                     "Fallback Attempt 3 " + outcome + " (AL -> GR -> BA).", -1)));
  // The warning that every attempt failed must appear exactly when this run did not converge.
  EXPECT_EQ(
      HasMessage(engine.MessageList,
                 MessageItem(MessageSeverity::Warning,
                             "All Fallback solver attempts had failed (AL -> GR -> BA).", -1)),
      !converged);
}

TEST(EngineSolve, SingleEngineAddsNoFallbackMessages) {
  ProgramMetaData program = Load(kHs071);
  OptConGrgEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  // Called as a lone engine, with the solve's own result ignored, so only the message list is
  // checked.
  engine.Solve(false, false, 0);
  EXPECT_FALSE(MentionsFallback(engine.MessageList));
}

}  // namespace
}  // namespace varkolin
