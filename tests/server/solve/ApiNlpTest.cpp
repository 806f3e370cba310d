// The optimisation branch of the dispatcher: one named engine, or the
// fallback chain AL, GR, BA whose last attempt answers when all fail.
#include <gtest/gtest.h>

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

TEST(ApiNlp, ChainOverAValidProgramTriesEveryEngine) {
  const Api::SolveAnswer answer = Api::Solve(kBounded);
  EXPECT_EQ(answer.Outcome, Outcome::Failure);
  EXPECT_EQ(answer.Type, Type::opt_nlp);
  const std::vector<std::string> rows = Rows(answer.Answer);
  const std::vector<std::string> expected = {
      "NLP BA Solver failed",
      "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
      "problem.",
      "Validated: 1 objective (line 1), 0 equality, 0 inequality, 1 bounds, 0 explicit vars, ",
      "Detected scalar objective mode.",
      "Fallback Attempt 3 failed (AL -&gt; GR -&gt; BA).",
      "All Fallback solver attempts had failed (AL -&gt; GR -&gt; BA)."};
  EXPECT_EQ(rows, expected);
}

TEST(ApiNlp, ValidHintRunsThatEngineAloneWithoutFallbackMessages) {
  struct Case {
    const char* hint;
    Type type;
    const char* title;
  };
  for (const Case& c : {Case{"gr", Type::opt_grg, "NLP GR Solver failed"},
                        Case{"AL", Type::opt_al, "NLP AL Solver failed"},
                        Case{"bA", Type::opt_nlp, "NLP BA Solver failed"}}) {
    const Api::SolveAnswer answer =
        Api::Solve(std::string("#@NlpSolver = ") + c.hint + "\n" + kBounded);
    EXPECT_EQ(answer.Outcome, Outcome::Failure) << c.hint;
    EXPECT_EQ(answer.Type, c.type) << c.hint;
    const std::vector<std::string> rows = Rows(answer.Answer);
    ASSERT_FALSE(rows.empty()) << answer.Answer;
    EXPECT_EQ(rows[0], c.title);
    EXPECT_EQ(answer.Answer.find("Fallback"), std::string::npos) << c.hint;
  }
}

TEST(ApiNlp, RepairedStartIsReportedOnThePage) {
  const Api::SolveAnswer answer = Api::Solve("#@NlpSolver = BA\nmin: x + 4/x\nx | 0");
  const std::vector<std::string> rows = Rows(answer.Answer);
  ASSERT_FALSE(rows.empty()) << answer.Answer;
  EXPECT_EQ(rows.back(),
            "Initial guess for variable &#39;x&#39; (0) caused a numerical singularity (0/0 or "
            "division by zero) and "
            "was surgically perturbed to 0.1.");
}

}  // namespace
}  // namespace varkolin
