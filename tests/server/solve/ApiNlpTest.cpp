// The optimisation branch of the dispatcher: one named engine, or the
// fallback chain AL, GR, BA that stops at the first success and answers
// the last attempt when all fail.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/solve/Api.h"

namespace varkolin {
namespace {

using Outcome = TessamarGeneral::SolveResult;
using Type = Api::JobProgramType;

// The texts of the page's rows, in page order, without numbers and badges.
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  const std::string badge = "border-radius: 4px;\">Error</span>";
  std::size_t at = 0;
  while ((at = page.find(".&nbsp;</td><td>", at)) != std::string::npos) {
    at += 16;
    const std::size_t end = page.find("</td></tr>", at);
    std::string row = page.substr(at, end - at);
    const std::size_t b = row.find(badge);
    if (b != std::string::npos) row = row.substr(b + badge.size());
    rows.push_back(row);
    at = end;
  }
  return rows;
}

const char* const kUnbounded = "min: (x - 1)^2\nx | 0";
const char* const kBounded = "min: (x - 1)^2\nx | 0 -5 5";

TEST(ApiNlp, NamedEngineAnswersItsParserPage) {
  const Api::SolveAnswer answer = Api::Solve(std::string("#@NlpSolver = AL\n") + kUnbounded);
  EXPECT_EQ(answer.Outcome, Outcome::Failure);
  EXPECT_EQ(answer.Type, Type::opt_al);
  ASSERT_EQ(answer.Answer.rfind("<div>", 0), 0u) << answer.Answer;
  const std::vector<std::string> expected = {
      "bounds required for &#39;x&#39;. Use &#39;x|init lower upper&#39; with finite numbers. "
      "(Line: 3)",
      "NLP AL Parser failed", "Info: variable &#39;x&#39; using default bound(s) (-∞, +∞).",
      "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
      "problem."};
  EXPECT_EQ(Rows(answer.Answer), expected);
}

TEST(ApiNlp, ChainOverAnInvalidProgramAnswersTheLastParserPage) {
  for (const char* hint : {"", "#@NlpSolver = XY\n"}) {
    const Api::SolveAnswer answer =
        Api::Solve(std::string(hint) + "min: (x - 1)^2 + q\nx | 0 -5 5\nhello");
    EXPECT_EQ(answer.Outcome, Outcome::Failure) << hint;
    EXPECT_EQ(answer.Type, Type::opt_nlp) << hint;
    const std::vector<std::string> rows = Rows(answer.Answer);
    ASSERT_EQ(rows.size(), 4u) << answer.Answer;
    EXPECT_EQ(rows[0],
              "Unrecognized line: &#39;hello&#39;. Remove it or prefix with # to comment it out. "
              "(Line: " +
                  std::string(*hint ? "4" : "3") + ")");
    EXPECT_EQ(rows[1].rfind("Model variable &#39;q&#39; used in the objective function", 0), 0u)
        << rows[1];
    EXPECT_EQ(rows[2], "NLP BA Parser failed");
  }
}

// A program refused for its size was read by no engine: its page holds the
// refusal alone, neither an engine's parser title nor the notes of a solve,
// whether the chain ran or a named engine.
TEST(ApiNlp, RefusedProgramAnswersItsRefusalAlone) {
  std::string table = "[\nx y\n";
  for (int i = 0; i < 100001; ++i) table += std::to_string(i) + " 1\n";
  table += "]\nfit: y = a*x\na | 1 0 2\n";
  for (const char* hint : {"", "#@NlpSolver = AL\n", "#@NlpSolver = GR\n"}) {
    const Api::SolveAnswer answer = Api::Solve(std::string(hint) + table);
    EXPECT_EQ(answer.Outcome, Outcome::Failure) << hint;
    EXPECT_EQ(Rows(answer.Answer), std::vector<std::string>{"Problem too large: 100001 data rows; "
                                                            "at most 100000 are allowed."})
        << hint << answer.Answer;
  }
  std::string crowded = "min: v1\n";
  for (int i = 1; i <= 501; ++i) crowded += "v" + std::to_string(i) + " | 1 0 2\n";
  for (int i = 0; i < 2001; ++i) crowded += "v1 > 0\n";
  EXPECT_EQ(Rows(Api::Solve(crowded).Answer),
            (std::vector<std::string>{
                "Problem too large: 501 decision variables; at most 500 are allowed.",
                "Problem too large: 2001 constraints; at most 2000 are allowed."}));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ApiNlp, ChainStopsAtTheFirstEngineThatSucceeds) {
  // AL solves a bounded program at once: one attempt, no attempt message.
  const Api::SolveAnswer first = Api::Solve(kBounded);
  EXPECT_EQ(first.Outcome, Outcome::Success);
  EXPECT_EQ(first.Type, Type::opt_al);
  EXPECT_EQ(first.Answer.rfind("{", 0), 0u) << first.Answer;
  EXPECT_TRUE(Contains(first.Answer, "opt_al")) << first.Answer;
  EXPECT_FALSE(Contains(first.Answer, "Fallback")) << first.Answer;

  // AL and GR refuse a variable without finite bounds; BA solves it as the
  // third attempt and its report says so.
  const Api::SolveAnswer third = Api::Solve(kUnbounded);
  EXPECT_EQ(third.Outcome, Outcome::Success);
  EXPECT_EQ(third.Type, Type::opt_nlp);
  EXPECT_TRUE(Contains(third.Answer, "Fallback Attempt 3 succeeded (AL -> GR -> BA)."))
      << third.Answer;
  EXPECT_FALSE(Contains(third.Answer, "Fallback Attempt 2")) << third.Answer;
}

TEST(ApiNlp, ChainThatFailsEverywhereAnswersTheLastAttempt) {
  // Two contradictory equalities: no engine can converge.
  const Api::SolveAnswer answer = Api::Solve("min: x^2\nx - 1 = 0\nx - 2 = 0\nx | 0 -5 5");
  EXPECT_EQ(answer.Outcome, Outcome::Failure);
  EXPECT_EQ(answer.Type, Type::opt_nlp);
  EXPECT_TRUE(Contains(answer.Answer, "opt_nlp")) << answer.Answer;
  EXPECT_TRUE(Contains(answer.Answer, "Fallback Attempt 3 failed (AL -")) << answer.Answer;
  EXPECT_TRUE(Contains(answer.Answer, "All Fallback solver attempts had failed (AL -"))
      << answer.Answer;
}

TEST(ApiNlp, ValidHintRunsThatEngineAloneWithoutFallbackMessages) {
  struct Case {
    const char* hint;
    Type type;
    const char* subType;
  };
  for (const Case& c : {Case{"gr", Type::opt_grg, "opt_grg"}, Case{"AL", Type::opt_al, "opt_al"},
                        Case{"bA", Type::opt_nlp, "opt_nlp"}}) {
    const Api::SolveAnswer answer =
        Api::Solve(std::string("#@NlpSolver = ") + c.hint + "\n" + kBounded);
    EXPECT_EQ(answer.Outcome, Outcome::Success) << c.hint;
    EXPECT_EQ(answer.Type, c.type) << c.hint;
    EXPECT_TRUE(Contains(answer.Answer, c.subType)) << c.hint;
    EXPECT_FALSE(Contains(answer.Answer, "Fallback")) << c.hint;
  }
}

TEST(ApiNlp, RepairedStartIsReported) {
  const Api::SolveAnswer answer = Api::Solve("#@NlpSolver = BA\nmin: x + 4/x\nx | 0");
  EXPECT_EQ(answer.Type, Type::opt_nlp);
  EXPECT_TRUE(Contains(answer.Answer,
                       "Initial guess for variable 'x' (0) caused a numerical singularity (0/0 or "
                       "division by zero) and was surgically perturbed to 0.1."))
      << answer.Answer;
}

// A client that has gone stops the engine it waits for, and the chain does
// not go on to the next engine for nobody.
TEST(ApiNlp, CancelledSolveStopsTheChain) {
  const std::atomic<bool> cancel{true};
  const Api::SolveAnswer answer = Api::Solve(kBounded, &cancel);
  EXPECT_NE(answer.Outcome, Outcome::Success);
  EXPECT_NE(answer.Answer.find("Execution Aborted"), std::string::npos) << answer.Answer;
  EXPECT_EQ(answer.Answer.find("(AL -> GR -> BA)"), answer.Answer.rfind("(AL -> GR -> BA)"))
      << "one attempt only: " << answer.Answer;
}

}  // namespace
}  // namespace varkolin
