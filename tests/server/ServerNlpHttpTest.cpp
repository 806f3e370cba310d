// Optimisation programs over HTTP against the real program: the parser page
// of the engine tried, its rows in order with the title last among the
// errors, and the job record of the failure with that engine's type.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// Each test gets a newly started server from ServingTest::SetUp; TearDown stops it only if the
// test left it running.
class ServerNlp : public ServingTest {};

// The message cells of the page, in order, badges removed.
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  // Group 1 is the second cell of a row whose first cell is a number. Because `.` stops at a line
  // end, the greedy `.*` cannot run past the closing tags into a later row, but a row split over
  // several lines is not matched at all.
  const std::regex row(
      R"re(<tr><td style="vertical-align: top;">\d+\.&nbsp;</td><td>(.*)</td></tr>)re");
  const std::string badge = "border-radius: 4px;\">Error</span>";
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    std::string text = (*it)[1].str();
    const std::size_t b = text.find(badge);
    // Everything up to and including the "Error" badge span is cut, so "<span ...border-radius:
    // 4px;\">Error</span>bounds required..." becomes "bounds required...". Rows without the badge
    // are kept whole.
    if (b != std::string::npos) text = text.substr(b + badge.size());
    rows.push_back(text);
  }
  return rows;
}

// Three faults: the objective uses q, which has no guess/bounds line; "x | 0" gives x only a start
// value; and ">=" is not the accepted inequality form.
const std::string kInvalid =
    "min: (x - 1)^2 + q\n"
    "x | 0\n"
    "x - 2 >= 0\n";

TEST_F(ServerNlp, InvalidProgramAnswersTheParserPageOfTheEngineTried) {
  httplib::Client client = server_->Client();
  // The order of the two posts matters. The job and daily log checks below take the first request
  // as req-1 (named AL) and the second as req-2 (no directive, so the chain runs).
  const auto named = client.Post("/api/solve", "#@NlpSolver = AL\n" + kInvalid, "text/plain");
  const auto chained = client.Post("/api/solve", kInvalid, "text/plain");
  ASSERT_TRUE(named && chained);
  EXPECT_EQ(named->status, 200);
  EXPECT_EQ(named->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // rfind at position 0 tests for a prefix: the body is an HTML fragment even though the
  // Content-Type says JSON.
  ASSERT_EQ(named->body.rfind("<div>\n", 0), 0u) << named->body;

  const std::string inequalityHint =
      "Inequality constraints must be written in the form &#39;expr &gt; 0&#39;. Please rewrite "
      "the expression "
      "accordingly.";
  const std::string modelVariable =
      "Model variable &#39;q&#39; used in the objective function has no guess/bounds line. Add a "
      "line: q|initial "
      "lower upper";
  // AL requires finite bounds; BA does not.
  const std::vector<std::string> alRows = {
      "bounds required for &#39;x&#39;. Use &#39;x|init lower upper&#39; with finite numbers. "
      "(Line: 3)",
      "Unrecognized line: &#39;x - 2 &gt;= 0&#39;. " + inequalityHint + " (Line: 4)",
      modelVariable + " (Line: 2)",
      "NLP AL Parser failed",
      "Info: variable &#39;x&#39; using default bound(s) (-∞, +∞).",
      "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
      "problem."};
  EXPECT_EQ(Rows(named->body), alRows);

  const std::vector<std::string> baRows = {
      "Unrecognized line: &#39;x - 2 &gt;= 0&#39;. " + inequalityHint + " (Line: 3)",
      modelVariable + " (Line: 1)",
      "NLP BA Parser failed",
      "Info: variable &#39;x&#39; using default bound(s) (-∞, +∞).",
      "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
      "problem.",
      "Info: Objective variable &#39;x&#39; has no explicit bounds in line 2; will be treated as "
      "unbounded [-∞, +∞]."};
  // BA gives no bounds error for x, and the line numbers start at 1 because no directive line
  // comes first. The page ends with an extra Info row about the unbounded objective variable.
  EXPECT_EQ(Rows(chained->body), baRows);

  // Stopping first makes every queued log line written before the logs are read. TearDown then
  // finds the server stopped and does not stop it again.
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 2u);
  // The first record must be the AL request's and the second the chained one's, so the job file
  // names must sort in request order.
  EXPECT_NE(jobs[0].find(R"("Success":0,"ProgType":40,)"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[1].find(R"("Success":0,"ProgType":42,)"), std::string::npos) << jobs[1];
  const std::vector<std::string> log = server_->DailyLog();
  // True when any line contains a match: regex_search, not a whole-line match.
  const auto logged = [&log](const std::string& pattern) {
    const std::regex re(pattern);
    for (const std::string& line : log) {
      if (std::regex_search(line, re)) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged(R"(\[WRN\] Failed on req-1 for NLPA after .*NLP AL Parser failed)"));
  EXPECT_TRUE(logged(R"(\[WRN\] Failed on req-2 for NLPB after .*NLP BA Parser failed)"));
}

// Each engine solves over HTTP, alone and as the chain's attempt; the
// optima are the published ones (HS071: f* = 17.0140173, x* = (1, 4.743,
// 3.821, 1.379); the equality-constrained quadratic: (2.5, -1.5) and 5.5 by
// hand). The objective is flat along the optimum to first order, so the
// points are held to 2e-3 and the values to 1e-6.
struct SolvedCase {
  // Also names the test through the instantiation's lambda, so it must be a valid gtest name
  // (letters, digits, underscores).
  const char* name;
  std::string program;
  // Compared with the report's ProgSubType, which tells which engine produced the answer.
  const char* subType;
  // The tolerance is relative above 1: for 17.0140173 it is 1e-6 × 17.014… ≈ 1.7e-5, and for 4.0
  // it is 4e-6.
  double fopt;
  // Its size must equal the length of the report's Xopt array before the points are compared one
  // by one.
  std::vector<double> xopt;
  const char* message;  // a message the report must carry, or ""
};

// The inequality uses the accepted "> 0" form. Each bounds line reads "name | start lower upper",
// so x1 starts at 1 inside [1, 5].
const std::string kHs071 =
    "min: x1*x4*(x1 + x2 + x3) + x3\n"
    "x1*x2*x3*x4 - 25 > 0\n"
    "x1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n"
    "x1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5\n";
// x and y have only start values, no bounds. By hand, on x + y = 1 the minimum is at x = 2.5, y =
// -1.5, giving 0.25 + 0.25 + 5 = 5.5.
const std::string kUnboundedEquality =
    "min: (x - 3)^2 + (y + 1)^2 + 5\nx + y - 1 = 0\nx | 0\ny | 0\n";

// Adds a SolvedCase parameter to the fixture that serves a fresh program for each case.
class ServerNlpSolves : public ServingTest, public ::testing::WithParamInterface<SolvedCase> {};

TEST_P(ServerNlpSolves, ReachesTheKnownOptimum) {
  const SolvedCase& c = GetParam();
  httplib::Client client = server_->Client();
  const auto answer = client.Post("/api/solve", c.program, "text/plain");
  ASSERT_TRUE(answer);
  rapidjson::Document report;
  // body.c_str() supplies the NUL-terminated text Parse needs. The failure messages below cut the
  // body to 2000 characters.
  report.Parse(answer->body.c_str());
  ASSERT_FALSE(report.HasParseError()) << answer->body.substr(0, 2000);
  EXPECT_STREQ(report["ProgSubType"].GetString(), c.subType);
  const auto& outputs = report["Outputs"];
  ASSERT_TRUE(outputs.HasMember("Fopt")) << answer->body.substr(0, 2000);
  EXPECT_NEAR(outputs["Fopt"].GetDouble(), c.fopt, 1e-6 * std::max(1.0, std::fabs(c.fopt)));
  const auto& x = outputs["Xopt"];
  ASSERT_EQ(x.Size(), c.xopt.size());
  for (rapidjson::SizeType i = 0; i < x.Size(); ++i) EXPECT_NEAR(x[i].GetDouble(), c.xopt[i], 2e-3);
  // *c.message is the first character, which is zero for "", so an empty message skips the check.
  if (*c.message) {
    EXPECT_NE(answer->body.find(c.message), std::string::npos) << c.message;
  }
}

// GR gets a larger elapsed-time limit. The two chain cases carry no directive: the first reaches
// BA on its third attempt, and the second starts x + 4/x at x = 0, where 4/x is singular, yet AL
// answers. Its optimum is where 1 - 4/x² = 0, so x = 2 and f = 2 + 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Engines, ServerNlpSolves,
    ::testing::Values(
        SolvedCase{"AlHs071",
                   "#@NlpSolver = AL\n" + kHs071,
                   "opt_al",
                   17.0140173,
                   {1.0, 4.7429994, 3.8211503, 1.3794082},
                   ""},
        SolvedCase{"GrHs071",
                   "#@NlpSolver = GR\n#@MaxElapseMs = 60000\n" + kHs071,
                   "opt_grg",
                   17.0140173,
                   {1.0, 4.7429994, 3.8211503, 1.3794082},
                   ""},
        SolvedCase{"BaUnbounded",
                   "#@NlpSolver = BA\n" + kUnboundedEquality,
                   "opt_nlp",
                   5.5,
                   {2.5, -1.5},
                   "legacy-orvanta"},
        SolvedCase{"ChainFallsThroughToBa",
                   kUnboundedEquality,
                   "opt_nlp",
                   5.5,
                   {2.5, -1.5},
                   "Fallback Attempt 3 succeeded (AL -> GR -> BA)."},
        SolvedCase{
            "ChainRepairsASingularStart", "min: x + 4/x\nx | 0 0 10\n", "opt_al", 4.0, {2.0}, ""}),
    [](const ::testing::TestParamInfo<SolvedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkolin::testing
