// The diagnostics routes on the real program, over a log folder prepared
// before it starts: the reloaded history, metric and job lines, the titles
// and the health text.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Formats `at` in UTC whatever the process zone is; 64 bytes is enough for the patterns used here.
std::string UtcText(std::time_t at, const char* pattern) {
  std::tm t{};
  gmtime_r(&at, &t);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, pattern, &t);
  return buffer;
}

// The metric line of a window closed `minutesAgo` minutes ago (the server
// runs on UTC, so its local stamps are UTC ones), with `successes` in
// field 2 so each line can be told apart.
std::string MetricLine(std::time_t now, int minutesAgo, int successes) {
  // The stamp is cut to the minute; the fields after it give 12 ms as the success mean, 0
  // failures, an empty failure mean and a 0.25 processor share.
  return UtcText(now - minutesAgo * 60, "%Y-%m-%d %H:%M") + "\t1\t" + std::to_string(successes) +
         "\t12\t0\t\t0.25\t87\t41\t19\t130\t1.5\t20\t\t\t0\t0\t0\t0\t0\t0";
}

// The 21 column titles, in the exact order the headers route must answer.
const std::vector<std::string> kTitles = {
    "Timestamp",     "Users",         "Pass Jobs",      "Pass Avg (ms)", "Fail Jobs",
    "Fail Avg (ms)", "CPU %",         "RAM (MB)",       "Handles",       "Threads",
    "Uptime (min)",  "Pass Min (ms)", "Pass Max (ms)",  "Fail Min (ms)", "Fail Max (ms)",
    "Known Errors",  "User RL Fail",  "Global RL Fail", "API RL Fail",   "RL Cache Users",
    "RL Cleanup Avg"};

// The member names in the order each history record must list them.
const std::vector<std::string> kMembers = {"Timestamp",
                                           "UserCount",
                                           "SuccessJobsCount",
                                           "SuccessJobsAvgElapse",
                                           "FailedJobsCount",
                                           "FailedJobsAvgElapse",
                                           "CpuPercentUsage",
                                           "MemoryUsageMB",
                                           "HandleCount",
                                           "ThreadCount",
                                           "UptimeMinutes",
                                           "SuccessJobsMinElapse",
                                           "SuccessJobsMaxElapse",
                                           "FailedJobsMinElapse",
                                           "FailedJobsMaxElapse",
                                           "KnownErrorJobsCount",
                                           "SolverUserRateLimitFailures",
                                           "SolverGlobalRateLimitFailures",
                                           "ApiGlobalRateLimitFailures",
                                           "UserRateLimiterCacheUsers",
                                           "UserRateLimiterCleanupRemovedAvg"};

std::vector<std::string> StringArray(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  std::vector<std::string> out;
  // A body that is not an array becomes a single marker entry, so a comparison fails and shows the
  // marker instead of crashing.
  if (!d.IsArray()) return {"<not an array>"};
  for (const auto& v : d.GetArray()) out.push_back(v.IsString() ? v.GetString() : "<not a string>");
  return out;
}

bool HasLine(const std::vector<std::string>& log, const std::string& part) {
  // Matches any part of any log line, since log lines carry a prefix before the message.
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class DiagnosticsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
    const fs::path log = server_->LogFolder();
    const std::time_t now = std::time(nullptr);
    now_ = now;
    // The month file is named by the UTC year and month, the same as the server's own name under
    // TZ=UTC0.
    thisMonth_ = log / "mtr" / ("mtr-" + UtcText(now, "%Y%m") + ".log");
    std::tm t{};
    gmtime_r(&now, &t);
    t.tm_mday = 1;
    t.tm_hour = 12;
    // Noon of the first day of this month; a day earlier is last month.
    const std::time_t firstOfMonth = timegm(&t);
    previousMonth_ = log / "mtr" / ("mtr-" + UtcText(firstOfMonth - 86400, "%Y%m") + ".log");

    // A line that cannot be placed in time comes first; then windows from
    // 75 to 5 minutes ago.
    std::string current = "\xEF\xBB\xBFnot a stamp\tkept always\n";
    // With i running from 0 to 7, the lines are written 75, 65, … 5 minutes ago with successes 100
    // to 107, so 107 is the newest.
    for (int i = 0; i < 8; ++i) current += MetricLine(now, 75 - 10 * i, 100 + i) + "\n";
    WriteFile(thisMonth_, current);
    // The previous month has two lines with successes 1 and 2; the first ends in CRLF and the last
    // has no newline, so both endings must parse.
    WriteFile(previousMonth_, MetricLine(firstOfMonth - 86400, 0, 1) + "\r\n" +
                                  MetricLine(firstOfMonth - 86400, 0, 2));

    // Yesterday's job file: today's, written by the solves, sorts after it.
    for (int i = 1; i <= 5; ++i) {
      // Five job lines that differ only in ProgType (1 to 5), so their order can be checked.
      jobs_.push_back(R"({"Timestamp":"x","UserId":1,"Success":1,"ProgType":)" + std::to_string(i) +
                      R"(,"ElapseMs":1.5,"SourceLen":5,"Source":"x = 2"})");
    }
    std::string jobText = "\xEF\xBB\xBF";
    for (const std::string& job : jobs_) jobText += job + "\n";
    // The file is named by yesterday's UTC date, so it sorts before any file today's solves
    // create.
    WriteFile(log / "job" / ("job-" + UtcText(now - 86400, "%Y%m%d") + ".json"), jobText);

    ServerProcess::Options options;
    // The server runs in UTC so its local stamps match the UTC ones written by MetricLine.
    options.Env["TZ"] = "UTC0";
    ASSERT_TRUE(server_->StartServing(options)) << server_->Output();
  }

  void TearDown() override {
    if (server_->Running()) {
      EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
    }
  }

  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client = server_->Client();
    return client.Get(path, headers);
  }

  TempFolder temp_;
  std::unique_ptr<ServerProcess> server_;
  fs::path thisMonth_, previousMonth_;
  std::time_t now_{};
  std::vector<std::string> jobs_;
};

TEST_F(DiagnosticsRoutes, ReloadTellsWhatItReadFromBothMonths) {
  // Stopping first ensures the daily log holds every startup line before it is read.
  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  const std::vector<std::string> log = server_->DailyLog();
  const std::string current = thisMonth_.string(), previous = previousMonth_.string();
  const std::string tail = " to put into the in-memory rotatingQueue";
  // The line without a stamp fails to parse, leaving 8. That leaves 1008 − 8 = 1000 to seek from
  // the previous month. The 10 lines make 0.99% of 1008, shown as 0%, so the percentage is
  // truncated.
  for (const std::string& line : std::vector<std::string>{
           "[INF] Upon startup reading metrics from " + current + tail + "...",
           "[INF] Current month metrics reload: Read 9 metrics lines from " + current + tail +
               ". success_parsed_lines=8, failed_parsing_lines=1",
           "[INF] Current log file has 8 entries (< 1008). Reading remaining 1000 entries from "
           "previous month: " +
               previous + "...",
           "[INF] Previous month metrics reload: Read 2 metrics lines from " + previous + tail +
               ". success_parsed_lines=2, failed_parsing_lines=0",
           "[INF] Completed reading 10 metrics lines to populate in-memory rotatingQueue. "
           "In-memory metrics history "
           "is now 0% hydrated from disk (full hydration represents 7 days of per 10 minutes "
           "metric records).",
           "[INF] AppPerfStats initialized with metrics timer set to log every 10 minutes to " +
               (server_->LogFolder() / "mtr" / "mtr-YYYYMM.log").string(),
       }) {
    EXPECT_TRUE(HasLine(log, line)) << line;
  }
  EXPECT_FALSE(HasLine(log, "has no records or does not exist"));
}

TEST_F(DiagnosticsRoutes, HealthHistoryAnswersTheNewestRecordsOldestFirst) {
  struct Case {
    const char* header;  // nullptr: not sent
    std::size_t count;
    int firstSuccesses;
  };
  // History holds 10 records, oldest first: 1, 2, 100 … 107. With no header or a non-number, 6 are
  // returned, starting at 102. A header of "2" returns 106 and 107. Zero, a negative value or more
  // than is held returns all 10, starting at 1.
  for (const Case c : {Case{nullptr, 6, 102}, Case{"2", 2, 106}, Case{"abc", 6, 102},
                       Case{"0", 10, 1}, Case{"-3", 10, 1}, Case{"5000", 10, 1}}) {
    for (const char* path : {"/healthHistory", "/api/admin/health/history"}) {
      httplib::Headers headers;
      if (c.header != nullptr) headers.emplace("X-History-Records", c.header);
      const auto answer = Get(path, headers);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
      rapidjson::Document d;
      d.Parse(answer->body.c_str());
      ASSERT_TRUE(d.IsArray()) << answer->body;
      ASSERT_EQ(d.Size(), c.count) << (c.header ? c.header : "none");
      EXPECT_EQ(d[0]["SuccessJobsCount"].GetInt(), c.firstSuccesses)
          << (c.header ? c.header : "none");
    }
  }
  const auto answer = Get("/healthHistory", {{"X-History-Records", "1"}});
  ASSERT_TRUE(answer);
  // Indented by two blanks; the newest record, as reloaded.
  // From the clock the lines were written with: a later reading can fall in
  // the next minute on a slow machine.
  const std::string stamp = UtcText(now_ - 5 * 60, "%Y-%m-%d %H:%M");
  // The body is pretty-printed with a two-blank indent, and the first member is Timestamp.
  EXPECT_EQ(answer->body.rfind("[\n  {\n    \"Timestamp\": \"", 0), 0u) << answer->body;
  rapidjson::Document d;
  d.Parse(answer->body.c_str());
  const auto& record = d[0];
  std::vector<std::string> names;
  for (const auto& m : record.GetObject()) names.emplace_back(m.name.GetString());
  EXPECT_EQ(names, kMembers);
  EXPECT_EQ(std::string(record["Timestamp"].GetString()), stamp);
  EXPECT_EQ(record["SuccessJobsCount"].GetInt(), 107);
  EXPECT_EQ(record["SuccessJobsAvgElapse"].GetInt(), 12);
  // A failure mean and minimum that the file left empty come back as JSON null, not 0.
  EXPECT_TRUE(record["FailedJobsAvgElapse"].IsNull());
  EXPECT_TRUE(record["FailedJobsMinElapse"].IsNull());
  EXPECT_DOUBLE_EQ(record["SuccessJobsMinElapse"].GetDouble(), 1.5);
  EXPECT_NE(answer->body.find("\"CpuPercentUsage\": 0.25,"), std::string::npos);

  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  // The request line logs the status, the time with two decimals and the exact body size in bytes.
  const std::regex logged("<-- GET /healthHistory Status 200 \\([0-9]+\\.[0-9]{2} ms\\) \\[" +
                          std::to_string(answer->body.size()) + " bytes\\]$");
  const std::vector<std::string> log = server_->DailyLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const std::string& l) { return std::regex_search(l, logged); }));
}

TEST_F(DiagnosticsRoutes, MetricsAnswersRecentLinesNewestFileFirst) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<int> successes;  // of the stamped lines kept, after the line without a stamp
  };
  // With no header, the lines from 55 minutes ago on are returned and those from 65 and 75 are
  // dropped; "30" keeps the 25, 15 and 5 minute lines; "0" or a repeated header falls back to the
  // default; the record limit counts the unstamped line, so 3 yields it plus 100 and 101.
  const std::vector<Case> cases = {
      {{}, {102, 103, 104, 105, 106, 107}},
      {{{"X-Minutes-Back", "30"}}, {105, 106, 107}},
      {{{"X-Minutes-Back", "0"}}, {102, 103, 104, 105, 106, 107}},
      {{{"X-Minutes-Back", "30"}, {"X-Minutes-Back", "30"}}, {102, 103, 104, 105, 106, 107}},
      {{{"X-Minutes-Back", "100000"}, {"X-Record-Limit", "3"}}, {100, 101}},
      {{{"X-Minutes-Back", "100000"}}, {100, 101, 102, 103, 104, 105, 106, 107, 1, 2}},
      {{{"X-Record-Limit", "2"}, {"X-Record-Limit", "2"}}, {102, 103, 104, 105, 106, 107}},
  };
  const std::time_t now = now_;  // the lines' own clock, not a later minute
  for (const char* path : {"/metrics", "/api/admin/metrics"}) {
    for (const Case& c : cases) {
      httplib::Headers headers(c.headers.begin(), c.headers.end());
      const auto answer = Get(path, headers);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      // The unstamped line is always returned first, whatever the time window.
      std::vector<std::string> expected = {"not a stamp\tkept always"};
      for (const int s : c.successes) {
        // Inverts the setup: success 100 + i was written 75 − 10i minutes ago. Values under 100
        // are the previous month's lines, which are only counted.
        const int minutesAgo = s >= 100 ? 75 - 10 * (s - 100) : -1;
        if (minutesAgo < 0) continue;
        expected.push_back(MetricLine(now, minutesAgo, s));
      }
      const std::vector<std::string> lines = StringArray(answer->body);
      ASSERT_GE(lines.size(), expected.size()) << answer->body;
      EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                         lines.begin() + static_cast<long>(expected.size())),
                expected)
          << answer->body;
      // The previous month's two lines follow only when reached.
      const std::size_t fromLastMonth =
          std::count_if(c.successes.begin(), c.successes.end(), [](int s) { return s < 100; });
      // The previous month's lines come after all of the current month's, as the newest file is
      // read first.
      EXPECT_EQ(lines.size(), expected.size() + fromLastMonth) << answer->body;
    }
  }
}

TEST_F(DiagnosticsRoutes, JobsAnswerTheJobLinesAsStrings) {
  for (const char* path : {"/jobs", "/api/admin/jobs"}) {
    const auto all = Get(path);
    ASSERT_TRUE(all);
    EXPECT_EQ(StringArray(all->body), jobs_);
    // Each job line is returned as a JSON string, so its quotes are escaped, inside a
    // pretty-printed array.
    EXPECT_EQ(all->body.rfind("[\n  \"{\\\"Timestamp\\\"", 0), 0u) << all->body;
    const auto two = Get(path, {{"X-Record-Limit", "2"}});
    ASSERT_TRUE(two);
    EXPECT_EQ(StringArray(two->body), std::vector<std::string>(jobs_.begin(), jobs_.begin() + 2));
    const auto bad = Get(path, {{"X-Record-Limit", "-1"}});
    ASSERT_TRUE(bad);
    // A negative limit is ignored and all five lines are returned, the same as with no limit.
    EXPECT_EQ(StringArray(bad->body), jobs_);
  }
}

TEST_F(DiagnosticsRoutes, HeadersAnswerTheTwentyOneTitles) {
  std::string expected = R"({"headers":[)";
  for (std::size_t i = 0; i < kTitles.size(); ++i)
    expected += (i ? ",\"" : "\"") + kTitles[i] + "\"";
  expected += "]}";
  for (const char* path : {"/metrics/headers", "/api/admin/metrics/headers"}) {
    const auto answer = Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, expected);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(DiagnosticsRoutes, HealthAnswersTheTextOrTheActiveUsers) {
  const std::string head = "Server listening on port " + std::to_string(server_->Port()) +
                           " LogDir " + server_->LogFolder().string() +
                           "\nUsers   Jobs    Fails   Since     Uptime\n";
  // In a fresh window all three counts are 0; the ages depend on how long startup took, so only
  // their form is checked.
  const std::regex window("0       0       0       [0-9]+(s|m[0-9]+s) *[0-9]+(s|m[0-9]+s) *\n");
  for (const char* path : {"/health", "/api/admin/health/summary"}) {
    const auto text = Get(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_EQ(text->body.rfind(head, 0), 0u) << text->body;
    EXPECT_TRUE(std::regex_match(text->body.substr(head.size()), window)) << text->body;
    const auto none = Get(path, {{"X-Request", "ActiveUsers"}});
    ASSERT_TRUE(none);
    // With no active users, the ActiveUsers request returns an empty body rather than the text.
    EXPECT_EQ(none->body, "");
  }
  httplib::Client client = server_->Client();
  ASSERT_TRUE(client.Post("/api/solve", "x = 2", "text/plain"));
  server_->HealthHolding(R"("jobsSuccess":1,"jobsFailed":0,)");
  const auto users = Get("/health", {{"X-Request", "ActiveUsers"}});
  ASSERT_TRUE(users);
  EXPECT_EQ(users->body, "1");
  // The header value is matched case-sensitively: "activeusers" gets the normal health text
  // instead.
  const auto otherCase = Get("/health", {{"X-Request", "activeusers"}});
  ASSERT_TRUE(otherCase);
  EXPECT_EQ(otherCase->body.rfind(head, 0), 0u);
  EXPECT_NE(otherCase->body.find("\n1       1       0       "), std::string::npos)
      << otherCase->body;
}

TEST(DiagnosticsRoutesFresh, AnswerEmptyArraysForAFreshLogFolder) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  httplib::Client client = server.Client();
  for (const char* path : {"/healthHistory", "/metrics", "/jobs"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // With no month or job files, each route returns an empty JSON array and still gives status
    // 200.
    EXPECT_EQ(answer->body, "[]") << path;
  }
  EXPECT_EQ(server.Stop(), std::optional<int>(0));
  EXPECT_TRUE(HasLine(server.DailyLog(),
                      "[INF] Current month metrics log file has no records or does not exist: "));
}

TEST(DiagnosticsRoutesFresh, CountsEveryConcurrentSolve) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  // Blank programs are sent where i is 0, 6 and 12, so each thread sends 3 failing solves and 12
  // passing ones: 48 failures and 192 successes in all.
  constexpr int kThreads = 16, kEach = 15;  // 240 solves, 3 of each 15 with an empty program
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&server, &answered] {
      httplib::Client client = server.Client();
      for (int i = 0; i < kEach; ++i) {
        const auto answer = client.Post("/api/solve", i % 6 == 0 ? " " : "x = 2", "text/plain");
        // A 400 answer to a blank program still counts as answered; only a missing answer or
        // another status shows a lost request.
        if (answer && (answer->status == 200 || answer->status == 400)) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(answered.load(), kThreads * kEach);
  server.HealthHolding(R"("jobsSuccess":192,"jobsFailed":48,)");
  const auto health = server.Client().Get("/health");
  ASSERT_TRUE(health);
  // All 240 solves are counted in the health line under one user.
  EXPECT_NE(health->body.find("\n1       192     48      "), std::string::npos) << health->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace varkolin::testing
