#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/report/RapidJsonConfig.h"
// RapidJsonConfig.h first: it fixes how the library's checks fail.
#include <rapidjson/document.h>

#include "engines/equations/leq/EngLeq.h"
#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/leq/LeqPrograms.h"

namespace varkolin {
namespace {

struct Solved {
  rapidjson::Document report;
  std::vector<MessageItem> messages;
  SolveSummary summary;
};

// `cancel` is followed from the solve on, after the system was read.
Solved SolveProgram(const std::string& text, const std::atomic<bool>* cancel = nullptr) {
  EngLeq engine;
  engine.Program.LoadProgram(text);
  EXPECT_TRUE(engine.IsLinearEquaionsSet()) << text;
  engine.Cancellation().Follow(cancel);
  Solved s;
  s.report.Parse<rapidjson::kParseFullPrecisionFlag>(engine.GenerateJsonLeqReport(false).c_str());
  EXPECT_FALSE(s.report.HasParseError());
  s.messages = engine.MessageList();
  s.summary = engine.Summary();
  return s;
}

// The n x n Hilbert system whose right side is the row sums, so that its
// solution is all ones up to the rounding of the typed coefficients.
std::string HilbertProgram(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double h = 1.0 / (i + j - 1);
      sum += h;
      text += (j > 1 ? " + " : "") + InvariantNumber::ToShortest(h) + "*x" + (j < 10 ? "0" : "") +
              std::to_string(j);
    }
    text += " = " + InvariantNumber::ToShortest(sum) + "\n";
  }
  return text;
}

constexpr const char* kIllConditionedHead =
    "The system is ill-conditioned (estimated condition number ";
constexpr const char* kIllConditionedTail =
    "): fewer than 4 significant digits of the values can be trusted.";

struct HilbertCase {
  int n;
  bool warned;  // κ₁ = 2.9e7, 3.4e10, 3.5e13, 4.1e16: κ·ε below or above 1e-4
};

class HilbertSystems : public ::testing::TestWithParam<HilbertCase> {};

// A nearly singular system keeps its values but says how little of them
// holds; one that keeps four digits is silent, and those digits do hold.
TEST_P(HilbertSystems, WarnExactlyWhenFewerThanFourDigitsHold) {
  const HilbertCase& c = GetParam();
  const Solved s = SolveProgram(HilbertProgram(c.n));
  ASSERT_TRUE(s.report.HasMember("calculated_vals"));
  EXPECT_EQ(s.report["calculated_vals"].MemberCount(), static_cast<unsigned>(c.n));
  EXPECT_TRUE(s.summary.HasUsableValues);
  if (!c.warned) {
    EXPECT_TRUE(s.messages.empty()) << s.messages.front().Message;
    for (const auto& m : s.report["calculated_vals"].GetObject()) {
      EXPECT_NEAR(m.value.GetDouble(), 1.0, 1e-4) << m.name.GetString();
    }
    return;
  }
  ASSERT_EQ(s.messages.size(), 1u);
  const MessageItem& warning = s.messages.front();
  EXPECT_EQ(warning.Severity, MessageSeverity::Warning);
  EXPECT_EQ(warning.Message.rfind(kIllConditionedHead, 0), 0u) << warning.Message;
  EXPECT_TRUE(warning.Message.ends_with(kIllConditionedTail)) << warning.Message;
  EXPECT_EQ(s.report["WarningsCount"].GetInt(), 1);
  EXPECT_EQ(s.report["ErrorsCount"].GetInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Leq, HilbertSystems,
                         ::testing::Values(HilbertCase{6, false}, HilbertCase{8, false},
                                           HilbertCase{10, true}, HilbertCase{12, true}),
                         [](const auto& info) { return "N" + std::to_string(info.param.n); });

TEST(EngLeqOutcome, OverflowingSolutionSaysWhy) {
  const Solved s = SolveProgram("1e-200*x = 1e200");
  EXPECT_FALSE(s.report.HasMember("calculated_vals"));
  EXPECT_STREQ(s.report["IsSingularMatrix"].GetString(), "false");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].Severity, MessageSeverity::Error);
  EXPECT_EQ(s.messages[0].Message,
            "The linear system could not be solved: a value overflowed the range of a double "
            "(about 1.8E+308) in the elimination or in the solution. Scale the equations or the "
            "unknowns nearer to 1.");
  EXPECT_EQ(s.report["ErrorsCount"].GetInt(), 1);
  EXPECT_FALSE(s.summary.HasUsableValues);
}

TEST(EngLeqOutcome, StopRequestEndsTheSolveWithoutValues) {
  const std::atomic<bool> cancel{true};
  const Solved s = SolveProgram(leqtest::Chain(300), &cancel);
  EXPECT_EQ(s.summary.Kind, Termination::Aborted);
  EXPECT_FALSE(s.report.HasMember("calculated_vals"));
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].Severity, MessageSeverity::Error);
  EXPECT_EQ(s.messages[0].Message, "LEQ Execution Aborted");

  const std::atomic<bool> goOn{false};
  const Solved solved = SolveProgram(leqtest::Chain(300), &goOn);
  EXPECT_TRUE(solved.summary.Converged());
  EXPECT_DOUBLE_EQ(solved.report["calculated_vals"]["x300"].GetDouble(), 300.0);
}

// Reading and laying out a large system takes seconds of its own: a stop
// asked before or while it is read ends it there, as aborted and not as a
// fault of the program, small (matrix filled while reading) or large (terms
// listed first).
TEST(EngLeqOutcome, StopRequestEndsTheReadingAsAborted) {
  for (const int n : {3, 300}) {
    const std::atomic<bool> cancel{true};
    EngLeq engine;
    engine.Program.LoadProgram(leqtest::Chain(n));
    engine.Cancellation().Follow(&cancel);
    EXPECT_FALSE(engine.IsLinearEquaionsSet()) << n;
    EXPECT_EQ(engine.Summary().Kind, Termination::Aborted) << n;
    EXPECT_TRUE(engine.Matrix.empty()) << n;
    ASSERT_EQ(engine.MessageList().size(), 1u) << n;
    EXPECT_EQ(engine.MessageList()[0].Severity, MessageSeverity::Error);
    EXPECT_EQ(engine.MessageList()[0].Message, "LEQ Execution Aborted");

    const std::atomic<bool> goOn{false};
    EngLeq kept;
    kept.Program.LoadProgram(leqtest::Chain(n));
    kept.Cancellation().Follow(&goOn);
    EXPECT_TRUE(kept.IsLinearEquaionsSet()) << n;
    EXPECT_EQ(kept.VariableCount, n);
  }
}

// One line of a hundred thousand terms in the plain shape the quick reader
// takes: a stop asked before it is read ends it inside the line, with the
// lexer's own message; without the stop the same line reads whole.
TEST(EngLeqOutcome, StopRequestEndsTheReadingInsideALongLine) {
  constexpr int kTerms = 100000;
  std::string line = "x";
  for (int k = 1; k < kTerms; ++k) line += " + x";
  line += " = 1";
  std::unordered_map<std::string, double> coefficients;
  double constant = 0.0;
  std::string error;
  {
    const std::atomic<bool> stop{true};
    const CancellationState::ThreadScope scope(&stop);
    EXPECT_FALSE(EngLeq::IsLinearEquationLine(line, coefficients, constant, error));
    EXPECT_EQ(error, "Execution Aborted.");
  }
  ASSERT_TRUE(EngLeq::IsLinearEquationLine(line, coefficients, constant, error)) << error;
  EXPECT_EQ(coefficients.at("x"), kTerms);
  EXPECT_EQ(constant, 1.0);
}

}  // namespace
}  // namespace varkolin
