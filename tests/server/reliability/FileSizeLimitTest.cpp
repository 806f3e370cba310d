// A log file that reaches the file-size limit (`ulimit -f`) on the real
// program: the write that would cross it fails instead of ending the
// process, the lines it held are reported lost as on a full disk (and
// counted, on standard output and by /health), the file keeps only whole
// records, and the solves and the other logs go on.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

const std::regex kJobLogLost("Log lines lost: ([0-9]+) to job-YYYYMMDD\\.json\n");

std::size_t CountMatches(const std::vector<std::string>& lines, const std::regex& pattern) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += std::regex_search(line, pattern) ? 1 : 0;
  return count;
}

// A record being appended may show in part; only whole ones are counted.
std::size_t WholeRecords(const ServerProcess& server) {
  std::size_t count = 0;
  for (const std::string& record : server.JobLog()) {
    rapidjson::Document parsed;
    parsed.Parse(record.c_str());
    count += parsed.HasParseError() ? 0 : 1;
  }
  return count;
}

TEST(FileSizeLimit, TheJobLogAtTheLimitLosesRecordsNotTheProcess) {
  // Each record holds its program, some 3 kB here: the job log reaches the
  // limit within the first twenty solves, while the daily log's few short
  // lines a solve stay well below it.
  constexpr rlim_t kLimit = 48 * 1024;
  constexpr int kSolves = 40;
  const std::string padding = "# " + std::string(3000, '.') + "\n";

  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  ASSERT_TRUE(LimitFileSize(server.Pid(), kLimit));

  httplib::Client client = server.Client();
  for (int i = 1; i <= kSolves; ++i) {
    const auto answer =
        client.Post("/api/solve", padding + "x = " + std::to_string(i) + "\n", "text/plain");
    ASSERT_TRUE(answer) << "solve " << i << "\n" << server.Output();
    EXPECT_EQ(answer->status, 200) << i;
    EXPECT_NE(answer->body.find("\"calculated_vals\":{\"x\":" + std::to_string(i) + "}"),
              std::string::npos)
        << answer->body.substr(0, 300);
  }
  // Every record is on disk or counted lost once the writer has tried it;
  // /health says how many the job log lost.
  std::string health;
  std::size_t lost = 0;
  EXPECT_TRUE(WaitUntil([&] {
    const auto answer = client.Get("/health");
    health = answer ? answer->body : std::string();
    std::smatch count;
    lost = std::regex_search(health, count, kJobLogLost) ? std::stoul(count[1]) : 0;
    return lost + WholeRecords(server) == static_cast<std::size_t>(kSolves);
  })) << health;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> daily = server.DailyLog();
  EXPECT_EQ(CountMatches(daily, std::regex("<-- POST /api/solve Status 200 ")),
            static_cast<std::size_t>(kSolves));

  std::uintmax_t jobBytes = 0;
  for (const auto& entry : fs::directory_iterator(server.LogFolder() / "job")) {
    jobBytes += entry.file_size();
  }
  EXPECT_LE(jobBytes, kLimit);
  const std::vector<std::string> records = server.JobLog();
  EXPECT_GE(records.size(), 1u);
  EXPECT_LT(records.size(), static_cast<std::size_t>(kSolves));
  for (const std::string& record : records) {
    rapidjson::Document parsed;
    parsed.Parse(record.c_str());
    EXPECT_FALSE(parsed.HasParseError()) << "a record cut short: " << record.substr(0, 80);
  }

  EXPECT_EQ(lost, static_cast<std::size_t>(kSolves) - records.size());

  // Each report on standard output carries the running total of the job
  // log's losses; the last one has them all.
  const std::string jobFile = (server.LogFolder() / "job" / "job-").string();
  const std::regex reported(
      "Failed to write log batch to " + jobFile +
      "[0-9]{8}\\.json\nException: std::system_error: [^\n]*File too "
      "large\nLines lost: [0-9]+ \\(([0-9]+) to this log since the start\\)\\.\n");
  const std::string output = server.Output();
  std::size_t lastTotal = 0;
  for (auto report = std::sregex_iterator(output.begin(), output.end(), reported);
       report != std::sregex_iterator(); ++report) {
    lastTotal = std::stoul((*report)[1]);
  }
  EXPECT_EQ(lastTotal, lost) << output;
}

}  // namespace
}  // namespace varkolin::testing
