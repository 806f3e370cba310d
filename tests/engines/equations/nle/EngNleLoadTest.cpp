/*
 * Tests how the nonlinear-equation engine loads a program. Program text goes through
 * ProgramMetaData::LoadProgram and then EngNle::PopulateData, and the tests check what the engine
 * is left holding: its messages, flags, rows, guesses, ranges, chosen method and compiled parser.
 * One parameterised table requires each faulty program to give exactly its listed Error messages,
 * in order, and to leave ProgramOk false. A second table checks the static line classifier
 * EquationType. Other tests call Fx, EvaluateExplicitValues or StoreValuesAtInitialGuess, so they
 * rely on PopulateData having run first; SkipOne, GetFilteredReferencedVariables and
 * StoreVariableLines are static and are tested without loading anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {
namespace {

// Loads the text as the dispatcher does and hands the program to a fresh
// engine. The loader's own verdict is not required: the engine must cope
// with every program the loader leaves lines for.
std::unique_ptr<EngNle> Load(const std::string& text) {
  // The ProgramMetaData is destroyed when Load returns, so every later check on the returned
  // engine, including reads of engine->Program, depends on the engine keeping what it needs
  // itself.
  ProgramMetaData program;
  program.LoadProgram(text);
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  return engine;
}

// Only Error severity is kept, in MessageList order, so Info rows and warnings never change a
// comparison against a table of expected errors.
std::vector<MessageItem> Errors(const EngNle& engine) {
  std::vector<MessageItem> errors;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == MessageSeverity::Error) errors.push_back(m);
  }
  return errors;
}

// The name serves as the gtest case suffix and as the printed form of the case; the program is the
// raw text handed to Load.
struct ValidationCase {
  const char* name;
  const char* program;
  std::vector<MessageItem> errors;  // every Error message, in order
};

// Without this, gtest would print a failing parameter as raw bytes instead of by its case name.
std::ostream& operator<<(std::ostream& os, const ValidationCase& c) {
  return os << c.name;
}

class NleValidation : public ::testing::TestWithParam<ValidationCase> {};

// Comparing whole vectors with MessageItem's equality checks the count, order and every field at
// once. A case that adds or drops even one message fails.
TEST_P(NleValidation, GivesTheErrorMessagesInTableOrder) {
  const ValidationCase& c = GetParam();
  const auto engine = Load(c.program);
  EXPECT_EQ(Errors(*engine), c.errors);
  EXPECT_FALSE(engine->ProgramOk);
}

// Line -1 is used for messages that belong to the program as a whole rather than to one line.
MessageItem Err(const std::string& text, int line = -1) {
  return MessageItem(MessageSeverity::Error, text, line);
}

// Several cases expect more than one error, which shows that the checks go on after the first
// fault. For example, SameRootTwice still reports the missing guess for x after the duplicate.
// EmptyRange, with min equal to max, yields no midpoint guess but a missing-guess error.
// GuessTooLargeForANumber uses 3e400 and -1e309, which overflow a double, and covers both the x(0)
// form and the bar form of a guess line.
INSTANTIATE_TEST_SUITE_P(
    EngNle, NleValidation,
    ::testing::Values(
        ValidationCase{"OnlyComments",
                       "# nothing here\n\n#@NLE_max_iter = 5",
                       {Err("No equations entered. ")}},
        ValidationCase{"SameNameTwice",
                       "a = 1\na = 2",
                       {Err("Variable defined more than once: a "),
                        Err("1 Duplicate explicit variables exist."),
                        Err("More equations than variables exist.")}},
        ValidationCase{"SeveralNamesTwice",
                       "a = 1\nb = a*a\nb = 3\na = b*b",
                       {Err("Variables defined more than once: b, a "),
                        Err("2 Duplicate explicit variables exist."),
                        Err("More equations than variables exist.")}},
        ValidationCase{"ImplicitAndExplicitShareAName",
                       "f(x) = x^2 - 2\nx = 3\nx(min) = 0\nx(max) = 2",
                       {Err("Variable defined more than once: x "),
                        Err("More equations than variables exist.")}},
        ValidationCase{"SameRootTwice",
                       "f(x) = x - y\nf(x) = x + y\nf(y) = x*y\nx(0) = 1\ny(0) = 1",
                       {Err("Variable defined more than once: x "),
                        Err("1 Duplicate implicit variables exist."),
                        Err("More equations than variables exist."),
                        Err("Initial guess value has to be set for x.  Example:  x(0) = 12")}},
        ValidationCase{"EmptyRange",
                       "f(x) = x^2 - 4\nx(min) = 3\nx(max) = 3",
                       {Err("Initial guess value has to be set for x.  Example:  x(0) = 12")}},
        ValidationCase{"MissingGuessInSystem",
                       "f(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1",
                       {Err("Initial guess value has to be set for y.  Example:  y(0) = 12")}},
        ValidationCase{
            "ConstrainedMethodForOneEquation",
            "#@NLE_SOLUTION_METHOD_INDEX = 3\nf(x) = x^2 - 4\nx(min) = 0\nx(max) = 5",
            {Err("The Constraint solution method is not allowed for less than 2 NLE equations")}},
        ValidationCase{
            "ConstraintWithOtherMethod",
            "#@NLE_SOLUTION_METHOD_INDEX = 1\nf(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1 > "
            "0\ny(0) = 1",
            {Err("The NLE program includes constraints, but the requested solution method does not "
                 "support them. Either add the hint line '#@NLE_SOLUTION_METHOD_INDEX = 3' to "
                 "specify a "
                 "compatible method, or remove the constraint section starting with > after the "
                 "variable assignment on line 4.",
                 4)}},
        ValidationCase{
            "GuessTooLargeForANumber",
            "f(x) = x^2 + y^2 - 25\nf(y) = x - y - 1\nx(0) = 3e400\ny | -1e309",
            {Err("Error in Line #3, the initial guess '3e400' for x is too large to be a number.",
                 3),
             Err("Error in Line #4, the initial guess '-1e309' for y is too large to be a number.",
                 4)}},
        ValidationCase{"GuessesTwice",
                       "f(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1\ny(0) = 1\nx(0) = 2",
                       {Err("One or more initial values have been defined more than once. ")}},
        ValidationCase{"NoRangeForOneEquation",
                       "f(x) = x^2 - 4\nx(0) = 1",
                       {Err("Minimum estimated value has to be defined for the nonlinear variable. "
                            " For example:  "
                            "x(min) = 2"),
                        Err("Maximum estimated value has to be defined for the nonlinear variable. "
                            " For example:  "
                            "x(max) = 3")}},
        ValidationCase{"UndefinedVariable",
                       "f(x) = x - b\nx(min) = 0\nx(max) = 10",
                       {Err("Undefined variable 'b' found on line 1", 1),
                        Err("1 Undefined variable exists; b")}},
        ValidationCase{"UndefinedVariablesOnSeveralLines",
                       "c = a*k + 1\nd = k*m\ne = c*d",
                       {Err("Undefined variable 'a' found on line 1", 1),
                        Err("Undefined variable 'k' found on line 1", 1),
                        Err("Undefined variable 'k' found on line 2", 2),
                        Err("Undefined variable 'm' found on line 2", 2),
                        Err("3 Undefined variables exist; a, k, m")}},
        ValidationCase{"AnonymousLineWithEquation",
                       "f(x) = x - 1\nx(min) = 0\nx(max) = 2\n2*3",
                       {Err("Anonymous expressions are not allowed when solving nonlinear "
                            "equations. Please correct "
                            "line #4",
                            4)}},
        ValidationCase{
            "ExplicitSyntax",
            "r = 2\na = r*r +",
            {Err("Error in Line #2, extra operator at the end of the expression; +", 2)}},
        ValidationCase{
            "ExplicitNameNotAscii",
            "\xC3\xA9 = 2\nb = 3*3",
            {Err("Error in Line #1, Invalid name '\xC3\xA9'. Must start with a letter and use only "
                 "letters, digits, or _.",
                 1)}},
        ValidationCase{"ImplicitSyntax",
                       "f(x) = (x - 1\nx(min) = 0\nx(max) = 2",
                       {Err("Error in Line #1, unequal number of parentheses. Too many '('", 1)}},
        ValidationCase{
            "AnonymousUnknownName",
            "a = 2\nb = a*a\nb + q",
            {Err("Error in Line #3, Variable 'q' is used in the expression but not provided in the "
                 "variables dictionary.",
                 3)}},
        ValidationCase{"LineChecksInterleaveInLineOrder",
                       "a = 2 +\nf(x) = x*\nb = *3\nx(min) = 0\nx(max) = 1",
                       {Err("Error in Line #1, extra operator at the end of the expression; +", 1),
                        Err("Error in Line #2, extra operator at the end of the expression; *", 2),
                        Err("Error in Line #3, cannot begin with an operator", 3)}},
        ValidationCase{
            "CircularDefinitions",
            "a = b + 1\nb = a + 1\nc = a*b",
            {Err("Error setting the NLE program. \r\nCircular dependency detected: some variables "
                 "ultimately depend on themselves. \r\nPlease update your variables assignments to "
                 "remove "
                 "self\u2011references. \r\nCircular dependency detected involving: a, b, c")}}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, and each must be
      // unique, so every name in the table has to follow those rules.
      return std::string(info.param.name);
    });

// The whole MessageList is compared, so a load with no errors must give just these three Info
// rows: roots first, then definitions, then all names in that same order.
TEST(EngNle, InfoRowsNameTheVariables) {
  const auto engine = Load("f(x) = x + y - k\nf(y) = x - y - 1\nk = 3\nx(0) = 1\ny(0) = 1");
  ASSERT_TRUE(engine->ProgramOk);
  const std::vector<MessageItem> expected = {
      MessageItem(MessageSeverity::Info, "Implicit variables (2) x, y", -1),
      MessageItem(MessageSeverity::Info, "Explicit variables (1) k", -1),
      MessageItem(MessageSeverity::Info, "All variables (3) x, y, k", -1)};
  EXPECT_EQ(engine->MessageList(), expected);
}

// The guess is the midpoint, (0 + 10) / 2 = 5. InitialGuesses and GuessGiven are indexed from 1
// for the first root.
TEST(EngNle, RangeGivesTheSingleEquationItsEstimate) {
  const auto engine = Load("f(x) = x^2 - 4\nx(min) = 0\nx(max) = 10");
  EXPECT_TRUE(engine->ProgramOk);
  EXPECT_EQ(engine->RangeMin, 0);
  EXPECT_EQ(engine->RangeMax, 10);
  EXPECT_EQ(engine->InitialGuesses[1], 5);
  EXPECT_TRUE(engine->GuessGiven[1]);
}

TEST(EngNle, RangeLinesOfAnotherNameStillCount) {
  const auto engine = Load("f(x) = x - 1\ny(min) = 0\ny(max) = 5");
  EXPECT_TRUE(engine->ProgramOk) << (Errors(*engine).empty() ? "" : Errors(*engine)[0].Message);
  EXPECT_EQ(engine->RangeMin, 0);
  EXPECT_EQ(engine->RangeMax, 5);
  EXPECT_EQ(engine->InitialGuesses[1], 2.5);
}

// The bar range sets -4 to 4, then x(max) raises the upper bound to 8. The final bar guess
// replaces the midpoint, which would have been (-4 + 8) / 2 = 2.
TEST(EngNle, BarRangeAndLaterLinesOverwrite) {
  const auto engine = Load("f(x) = x - 1\nx | -4 : 4\nx(max) = 8\nx | 0.5");
  EXPECT_TRUE(engine->ProgramOk);
  EXPECT_EQ(engine->RangeMin, -4);
  EXPECT_EQ(engine->RangeMax, 8);
  EXPECT_EQ(engine->InitialGuesses[1], 0.5);  // a guess line wins over the midpoint
}

TEST(EngNle, GuessLineParts) {
  const auto engine =
      Load("f(x) = x*y - 1\nf(y) = x - y\nx(0) = 0.35 >= 0 # first estimate\ny | 2kg");
  // There is one ProgramRow per input line, so index 2 is the third line. Its LineNumber counts
  // from 1, and its Statement stops before the '#' comment.
  ASSERT_EQ(engine->ProgramRows.size(), 4u);
  const NleProgramRow& row = engine->ProgramRows[2];
  EXPECT_EQ(row.RowType, EngNle::NleRowType::UDTInitialGuess);
  EXPECT_EQ(row.Name, "x");
  EXPECT_EQ(row.GuessText, "0.35");
  EXPECT_EQ(row.SignText, ">=");
  EXPECT_EQ(row.Comment, "first estimate");
  EXPECT_EQ(row.Statement, "x(0) = 0.35 >= 0");
  EXPECT_EQ(row.LineNumber, 3);
  EXPECT_EQ(engine->InitialGuesses[1], 0.35);
  EXPECT_EQ(engine->InitialGuesses[2], 2);  // longest numeric prefix of "2kg"
}

// No method hint is given; the '>' on x's guess line alone switches the engine to the constrained
// method and writes index 3 back into the engine's Program. '>' maps to absolutely_constrained and
// '=>' to physically_constrained. The per-root vector has an unused slot 0, then 2 for x and 1 for
// y.
TEST(EngNle, SignConstraintSelectsTheConstrainedMethod) {
  const auto engine = Load("f(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1 > 0\ny | 1 => 0");
  EXPECT_TRUE(engine->ProgramOk);
  EXPECT_EQ(engine->SolutionMethod, EngNle::NleSolutionMethod::constrained);
  EXPECT_EQ(engine->SolutionMethodIndex(), 3);
  EXPECT_EQ(engine->SolutionMethodString(), "constrained");
  EXPECT_EQ(engine->Program->SolutionMethodIndex, 3);
  const auto x = engine->Constraints.at("x");
  EXPECT_EQ(x.first, 3);
  EXPECT_EQ(x.second, EngNle::ConstrainedType::absolutely_constrained);
  EXPECT_EQ(engine->Constraints.at("y").second, EngNle::ConstrainedType::physically_constrained);
  EXPECT_EQ(engine->get_nles_roots_constraints(), (std::vector<int>{0, 2, 1}));
}

// With no sign on any guess line, the hint alone picks the method, and every root's entry in the
// constraint vector is 0.
TEST(EngNle, MethodHintIsTakenWithoutConstraints) {
  const auto engine = Load(
      "#@NLE_SOLUTION_METHOD_INDEX = 2\nf(x) = x + y - 3\nf(y) = x - y - 1\nx(0) = 1\ny(0) = 1");
  EXPECT_TRUE(engine->ProgramOk);
  EXPECT_EQ(engine->SolutionMethodString(), "safebroydn");
  EXPECT_EQ(engine->get_nles_roots_constraints(), (std::vector<int>{0, 0, 0}));
}

// The definitions are written with c first, but they are loaded so that each follows its inputs,
// behind an empty slot 0. Evaluation then gives 1, 2 and 1 + 2 = 3, and fills both the
// out-parameter and ExplicitValues.
TEST(EngNle, ExplicitDefinitionsAreLoadedInDependencyOrder) {
  auto engine = Load("c = a + b\na = 1\nb = 2");
  ASSERT_TRUE(engine->ProgramOk);
  EXPECT_EQ(engine->ExplicitVariables, (std::vector<std::string>{"", "a", "b", "c"}));
  EXPECT_EQ(engine->ExplicitExpressions, (std::vector<std::string>{"", "1", "2", "a + b"}));
  std::vector<double> values;
  engine->EvaluateExplicitValues(values);
  EXPECT_FALSE(engine->HasLoadError);
  EXPECT_EQ(values, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(engine->ExplicitValues, values);
}

TEST(EngNle, ParserHoldsRootsThenDefinitions) {
  auto engine = Load("f(x) = x^2 - k\nk = m + 1\nm = 3\nx(min) = 0\nx(max) = 4");
  ASSERT_TRUE(engine->ProgramOk);
  // Roots come first in the parser, then definitions in dependency order: m before k, because k =
  // m + 1.
  EXPECT_EQ(engine->Parser.VariableNames(), (std::vector<std::string>{"x", "m", "k"}));
  // f(x) = x^2 - (3 + 1): 5^2 - 4 = 21, and the vector form agrees.
  EXPECT_DOUBLE_EQ(engine->Fx(5.0), 21.0);
  // The vector form takes a leading unused slot, so x = 2 sits at index 1, and the residual 2^2 -
  // 4 = 0 comes back at f[1].
  std::vector<double> f;
  engine->Fx(std::vector<double>{0, 2.0}, f);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_DOUBLE_EQ(f[1], 0.0);
  EXPECT_FALSE(engine->HasLoadError);
}

TEST(EngNle, SystemResidualsAndInitialSummary) {
  auto engine = Load("f(x) = x*y - k\nf(y) = x + y - 3\nk = 2\nx(0) = 0.5\ny(0) = 1");
  ASSERT_TRUE(engine->ProgramOk);
  std::vector<double> f;
  engine->Fx(std::vector<double>{0, 1.0, 2.0}, f);  // the root (1, 2)
  // Slot 0 is returned as 0 alongside the two zero residuals.
  EXPECT_EQ(f, (std::vector<double>{0, 0, 0}));

  std::vector<double> explicitValues;
  // StoreValuesAtInitialGuess adds one SummaryRow per root and per definition, keyed by name. At
  // the guesses, x's residual is 0.5·1 - 2 = -1.5 and y's is 0.5 + 1 - 3 = -1.5. A definition's
  // InitialFx is 0.
  engine->StoreValuesAtInitialGuess(engine->InitialGuesses, explicitValues);
  ASSERT_EQ(engine->SummaryRows.size(), 3u);
  const auto& x = engine->SummaryRows.at("x");
  EXPECT_TRUE(x.IsRoot);
  EXPECT_EQ(x.InitialValue, 0.5);
  EXPECT_EQ(x.InitialFx, 0.5 * 1 - 2);
  const auto& y = engine->SummaryRows.at("y");
  EXPECT_EQ(y.InitialFx, 0.5 + 1 - 3);
  const auto& k = engine->SummaryRows.at("k");
  EXPECT_FALSE(k.IsRoot);
  EXPECT_EQ(k.InitialValue, 2);
  EXPECT_EQ(k.InitialFx, 0);
  // Rows come in ordinal order of the names.
  EXPECT_EQ(engine->SummaryRows.begin()->first, "k");
}

TEST(EngNle, EvaluationErrorSetsTheLoadErrorAndGoesOn) {
  auto engine = Load("f(x) = 1/x - k\nk = 2\nx(min) = 0\nx(max) = 4");
  ASSERT_TRUE(engine->ProgramOk);
  // Evaluating 1/x at x = 0 returns NaN rather than throwing. The parser's error text is copied
  // into LoadErrorText and HasLoadError is set.
  EXPECT_TRUE(std::isnan(engine->Fx(0.0)));
  EXPECT_TRUE(engine->HasLoadError);
  EXPECT_EQ(engine->LoadErrorText, engine->Parser.ErrorMessage());
  EXPECT_NE(engine->LoadErrorText.find("Division by zero is not allowed"), std::string::npos);
  // CleanErrorFlags clears both the engine's flags and the parser's, which lets the next
  // evaluation succeed: 1/0.5 - 2 = 0.
  engine->CleanErrorFlags();
  EXPECT_FALSE(engine->HasLoadError);
  EXPECT_EQ(engine->LoadErrorText, "");
  EXPECT_FALSE(engine->Parser.ErrorFlag());
  EXPECT_DOUBLE_EQ(engine->Fx(0.5), 0.0);
}

TEST(EngNle, PopulateDataAgainStartsClean) {
  ProgramMetaData bad;
  bad.LoadProgram("a = 2 +\nb = a*a");
  ProgramMetaData good;
  good.LoadProgram("r = 2\na = 3.14159*r*r");
  EngNle engine;
  engine.PopulateData(bad);
  EXPECT_FALSE(engine.ProgramOk);
  // A second PopulateData must drop every message and row of the failed first load; only the two
  // rows of the good program remain.
  engine.PopulateData(good);
  EXPECT_TRUE(engine.ProgramOk);
  EXPECT_TRUE(Errors(engine).empty());
  EXPECT_EQ(engine.ProgramRows.size(), 2u);
  // Reloading from the engine's own copy is safe.
  engine.PopulateData(*engine.Program);
  EXPECT_TRUE(engine.ProgramOk);
  EXPECT_EQ(engine.ExplicitCount, 2);
}

TEST(EngNle, AbsentProgram) {
  EngNle engine;
  // A null program yields exactly these two errors, in this order.
  engine.PopulateData(nullptr);
  EXPECT_EQ(Errors(engine),
            (std::vector<MessageItem>{Err("No equations entered. "),
                                      Err("NLE Program not initialized properly. ")}));
}

// A solve whose client has gone stops while its program is still being
// checked and compiled, and says so; the same engine loads the program in
// full once nothing asks it to stop.
TEST(EngNle, LoadStopsWhenTheSolveIsAskedToStop) {
  ProgramMetaData program;
  program.LoadProgram("a = 2\nb = a + 1\nc = b * a");
  std::atomic<bool> clientGone{true};
  EngNle engine;
  // The engine reads the atomic through this pointer, and clientGone stays in scope across both
  // loads.
  engine.Cancellation.Follow(&clientGone);
  engine.PopulateData(program);
  EXPECT_EQ(Errors(engine), (std::vector<MessageItem>{Err("NLE Execution Aborted")}));
  EXPECT_FALSE(engine.ProgramOk);
  // An aborted load compiles nothing, so the parser holds zero expressions.
  EXPECT_EQ(engine.Parser.ExpressionCount(), 0);

  // Clearing the flag is enough for the same engine to load the program in full, compiling all
  // three expressions with no errors.
  clientGone = false;
  engine.PopulateData(program);
  EXPECT_TRUE(Errors(engine).empty());
  EXPECT_TRUE(engine.ProgramOk);
  EXPECT_EQ(engine.Parser.ExpressionCount(), 3);
}

TEST(EngNle, AnonymousExpressionRecords) {
  auto engine = Load("a = 2\n2 * 3 # six\na + 1");
  ASSERT_TRUE(engine->ProgramOk);
  // Each record keeps the expression without its comment and the line it came from. HasValue stays
  // false until values are evaluated.
  ASSERT_EQ(engine->AnonymousExpressions.size(), 2u);
  EXPECT_EQ(engine->AnonymousExpressions[0].Expression, "2 * 3");
  EXPECT_EQ(engine->AnonymousExpressions[0].LineNumber, 2);
  EXPECT_FALSE(engine->AnonymousExpressions[0].HasValue);

  // Index 2 is past the two records, so an empty record comes back instead of an out-of-range
  // access.
  const AnonymousExpression past = engine->GetAnonymousExpressionValue(2);
  EXPECT_EQ(past.Expression, "");
  EXPECT_FALSE(past.HasValue);
  EXPECT_EQ(past.Value, 0);
  engine->SetAnonymousExpressionValue(5, 1.0);   // ignored
  engine->SetAnonymousExpressionValue(-1, 1.0);  // ignored

  // Evaluation fills in the anonymous values, 2·3 = 6 and a + 1 = 3. The two out-of-range sets
  // left both records as they were.
  engine->EvaluateExplicitValues(engine->ExplicitValues);
  EXPECT_EQ(engine->GetAnonymousExpressionValue(0).Value, 6);
  EXPECT_TRUE(engine->GetAnonymousExpressionValue(1).HasValue);
  EXPECT_EQ(engine->GetAnonymousExpressionValue(1).Value, 3);
}

struct LineKindCase {
  const char* line;
  // The kind is compared as an int, because EquationType returns int.
  NleRowType kind;
  const char* name;
};

std::ostream& operator<<(std::ostream& os, const LineKindCase& c) {
  return os << "'" << c.line << "'";
}

class NleLineKinds : public ::testing::TestWithParam<LineKindCase> {};

TEST_P(NleLineKinds, ClassifiesInRecogniserOrder) {
  const LineKindCase& c = GetParam();
  // Starting from "stale" shows that EquationType always overwrites the name, even with an empty
  // string for kinds that carry no name.
  std::string name = "stale";
  EXPECT_EQ(EngNle::EquationType(c.line, name), static_cast<int>(c.kind)) << c.line;
  EXPECT_EQ(name, c.name) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    EngNle, NleLineKinds,
    ::testing::Values(LineKindCase{"", NleRowType::UDTEmpty, ""},
                      LineKindCase{"   # note", NleRowType::UDTRemark, ""},
                      LineKindCase{"x(min) = -2", NleRowType::UDTInitialGuessLowerLimit, "x"},
                      LineKindCase{"x(MAX)=10", NleRowType::UDTInitialGuessUpperLimit, "x"},
                      LineKindCase{"x | 0 : 10", NleRowType::UDTInitialGuessLowerUpperLimit, "x"},
                      LineKindCase{"x(0) = 2", NleRowType::UDTInitialGuess, "x"},
                      LineKindCase{"x | 2 >= 0", NleRowType::UDTInitialGuess, "x"},
                      LineKindCase{"F(t) = t^2 - 1 # root", NleRowType::UDTImplicit, "t"},
                      LineKindCase{"area = 3*r", NleRowType::UDTExplicit, "area"},
                      LineKindCase{"2 * 3", NleRowType::UDTAnonymousExpression, ""},
                      LineKindCase{"k/2 = x", NleRowType::UDTAnonymousExpression, ""}),
    [](const ::testing::TestParamInfo<LineKindCase>& info) {
      // Names are looked up by info.index, so this list must keep the same order and count
      // (eleven) as the Values list above.
      return static_cast<std::string>(std::vector<const char*>{
          "Empty", "Remark", "Min", "Max", "Range", "ParenGuess", "BarGuess", "Implicit",
          "Explicit", "Anonymous", "NotAName"}[info.index]);
    });

TEST(EngNle, SkipOne) {
  // The first element is dropped only when it is blank (empty or spaces) and something follows it.
  // A lone blank, or a non-blank first element, is kept.
  EXPECT_EQ(EngNle::SkipOne({"", "x"}), (std::vector<std::string>{"x"}));
  EXPECT_EQ(EngNle::SkipOne({"  ", "x", "y"}), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(EngNle::SkipOne({"x"}), (std::vector<std::string>{"x"}));
  EXPECT_EQ(EngNle::SkipOne({""}), (std::vector<std::string>{""}));
  EXPECT_EQ(EngNle::SkipOne({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(EngNle, FilteredReferencedVariables) {
  // Only variable names remain, in order of first appearance and without duplicates. The
  // if/then/else and and/OR words, the function names SIN and max, and the number 2.5e-3 are
  // dropped. Case matters, so A and a are both kept.
  EXPECT_EQ(
      EngNle::GetFilteredReferencedVariables("y = if x > 0 then SIN(x) else max(x, k) + 2.5e-3*x"),
      (std::vector<std::string>{"y", "x", "k"}));
  EXPECT_EQ(EngNle::GetFilteredReferencedVariables("A + a and b OR a"),
            (std::vector<std::string>{"A", "a", "b"}));
  std::map<std::string, std::set<int>> lines;
  EngNle::StoreVariableLines("u = v*w # z", lines, 4);
  EngNle::StoreVariableLines("v = 1", lines, 2);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.at("v"), (std::set<int>{2, 4}));
  EXPECT_FALSE(lines.contains("z"));
}

}  // namespace
}  // namespace varkolin
