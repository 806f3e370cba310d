// The built-in benchmark: its rules on their own, then both runs of the
// real program.
#include "server/admin/BenchmarkRunner.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <regex>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// An empty report or one of only whitespace gives a fixed message. 120 characters are kept whole,
// while 121 become 120 plus "...". For text other than ASCII, 121 "é" (242 bytes) are cut after
// 240 bytes, which is 120 characters.
TEST(Benchmark, SummaryKeepsTheFirst120Characters) {
  EXPECT_EQ(BenchmarkRunner::ExtractErrorSummary(""), "Empty report returned");
  EXPECT_EQ(BenchmarkRunner::ExtractErrorSummary(" \r\n"), "Empty report returned");
  EXPECT_EQ(BenchmarkRunner::ExtractErrorSummary(std::string(120, 'a')), std::string(120, 'a'));
  EXPECT_EQ(BenchmarkRunner::ExtractErrorSummary(std::string(121, 'a')),
            std::string(120, 'a') + "...");
  // Characters, not bytes: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 121; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(BenchmarkRunner::ExtractErrorSummary(accents), accents.substr(0, 240) + "...");
}

TEST(Benchmark, DurationsRoundHalvesToEven) {
  // 1.125 and 1.375 are exact in binary, so both are true halves. 1.125 goes to 1.12 and 1.375
  // goes to 1.38, each toward the even last digit.
  EXPECT_EQ(BenchmarkRunner::RoundDuration(1.125), 1.12);
  EXPECT_EQ(BenchmarkRunner::RoundDuration(1.375), 1.38);
  EXPECT_EQ(BenchmarkRunner::RoundDuration(2.0), 2.0);
}

TEST(Benchmark, CasesJudgeTheAnswerNotJustTheOutcome) {
  // A program that solves passes with details giving its output length. One that does not parse
  // fails with details starting "Failed: ", and its type and name are kept either way.
  const BenchmarkResult pass = BenchmarkRunner::RunSingleBenchmark("LEQ", "Linear", "x = 2\r\n");
  EXPECT_TRUE(pass.Passed);
  EXPECT_TRUE(std::regex_match(pass.Details, std::regex("Output length: [0-9]+ chars")));
  const BenchmarkResult failed = BenchmarkRunner::RunSingleBenchmark("LEQ", "Broken", "x + = 2");
  EXPECT_FALSE(failed.Passed);
  EXPECT_EQ(failed.Details.rfind("Failed: ", 0), 0u) << failed.Details;
  EXPECT_EQ(failed.Type, "LEQ");
  EXPECT_EQ(failed.Name, "Broken");
}

// The order matters: both runs are compared entry by entry against this list of eight cases.
const std::vector<std::string> kCases = {
    "[LEQ] Linear Equations System",        "[NLE] Single Nonlinear Equation",
    "[NLES] Nonlinear System of Equations", "[DEQ] Ordinary Differential Equations",
    "[REG] Polynomial Data Regression",     "[IREG] Data Integration",
    "[NREG] Nonlinear Data Regression",     "[NLP] Nonlinear Programming / Optimization"};

TEST(Benchmark, CommandLineRunPrintsOneLinePerCaseBesideAServingCopy) {
  TempFolder temp;
  ServerProcess serving(temp.Path() / "serving");
  ASSERT_TRUE(serving.StartServing()) << serving.Output();
  ServerProcess test(temp.Path() / "test");
  ServerProcess::Options options;
  // The test copy gets the serving copy's port and "--test", and its log folder is set through the
  // environment, so it writes its logs to its own folder.
  options.Args = {std::to_string(serving.Port()), "--test"};
  options.Env["VK_SRVR_LOG_DIR"] = test.LogFolder().string();
  test.Launch(options);
  const std::optional<int> code = test.WaitForExit();
  ASSERT_TRUE(code.has_value());

  std::vector<std::string> lines;
  std::istringstream out(test.Output());
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // The 14 lines are four header lines, eight case lines (indices 4 to 11), a closing rule at 12
  // and the verdict at 13.
  ASSERT_EQ(lines.size(), 14u) << test.Output();
  const std::string rule(50, '=');
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], " Running Varkolin Benchmark Test Suite");
  EXPECT_EQ(lines[2].rfind(" User: ", 0), 0u);
  EXPECT_NE(lines[2].find(" | Host: "), std::string::npos);
  EXPECT_EQ(lines[3], rule);
  bool allPassed = true;
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const std::string& line = lines[4 + i];
    // Brackets, slashes and parentheses in the case name are escaped with a backslash ("\\$&" puts
    // one before each match). The time must then show exactly two decimals.
    const std::regex pass("\\[PASS\\] " +
                          std::regex_replace(kCases[i], std::regex("[\\[\\]/()]"), "\\$&") +
                          " \\([0-9]+\\.[0-9]{2} ms\\)");
    const bool passed = std::regex_match(line, pass);
    allPassed = allPassed && passed;
    if (!passed) {
      EXPECT_EQ(line.rfind("[FAIL] " + kCases[i] + " (", 0), 0u) << line;
      EXPECT_NE(line.find(" ms) - "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(lines[12], rule);
  EXPECT_EQ(lines[13], allPassed ? " ALL 8 BENCHMARK TESTS PASSED SUCCESSFULLY."
                                 : " SOME BENCHMARK TESTS FAILED.");
  // The exit code is 0 only when every case passed, and 1 otherwise.
  EXPECT_EQ(*code, allPassed ? 0 : 1);
  EXPECT_EQ(test.Output().find('\x1b'), std::string::npos) << "no colours into a file";
  // The equation and regression engines are in place whatever else is.
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(lines[4 + i].rfind("[PASS]", 0), 0u) << lines[4 + i];
  // The logger was flushed before the end.
  const std::vector<std::string> daily = test.DailyLog();
  EXPECT_TRUE(std::any_of(daily.begin(), daily.end(), [](const std::string& l) {
    return l.find("AppPerfStats initialized with metrics timer") != std::string::npos;
  }));
  EXPECT_EQ(serving.Stop(), std::optional<int>(0));
}

TEST(Benchmark, HttpRunAnswersEightResultsAndTouchesNoStatistics) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  httplib::Client client = server.Client();
  // GET on the benchmark route is refused with 405; only POST runs it.
  const auto wrongMethod = client.Get("/api/admin/test");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);

  const auto answer = client.Post("/api/admin/test", "", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
  rapidjson::Document d;
  d.Parse(answer->body.c_str());
  ASSERT_TRUE(d.IsObject() && d.HasMember("results")) << answer->body;
  ASSERT_EQ(d["results"].Size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& r = d["results"][static_cast<rapidjson::SizeType>(i)];
    std::vector<std::string> names;
    for (const auto& m : r.GetObject()) names.emplace_back(m.name.GetString());
    // Each result has its members in this exact order, and its type and name rebuild the case at
    // the same index.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "type", "passed", "durationMs", "details"}));
    EXPECT_EQ("[" + std::string(r["type"].GetString()) + "] " + r["name"].GetString(), kCases[i]);
  }
  const auto health = client.Get("/api/admin/health");
  ASSERT_TRUE(health);
  // Both counts are still zero after the run. After the server stops, the job log is empty and the
  // daily log holds the start and end lines of the request.
  EXPECT_NE(health->body.find("\"jobsSuccess\":0,\"jobsFailed\":0,"), std::string::npos)
      << health->body;
  ASSERT_EQ(server.Stop(), std::optional<int>(0));
  EXPECT_TRUE(server.JobLog().empty());
  const std::vector<std::string> daily = server.DailyLog();
  const auto has = [&daily](const std::string& part) {
    return std::any_of(daily.begin(), daily.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("[INF] --> Running Admin Benchmark Test Suite over HTTP POST /api/admin/test"));
  EXPECT_TRUE(has("[INF] <-- POST /api/admin/test Status 200 ("));
}

}  // namespace
}  // namespace varkolin::testing
