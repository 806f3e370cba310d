// The wall clock of the real program moved 40 days ahead and back while it
// runs (libfaketime preloaded into it, reading its offset from a file the
// test rewrites; the monotonic clock stays real): every line goes to the
// daily file of its own date, and the uptime of /health neither jumps nor
// goes below zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Today's UTC date, as "yyyy-MM-dd".
std::string UtcToday() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// The number of whole days from `from` to `to`, both "yyyy-MM-dd".
int DaysBetween(const std::string& from, const std::string& to) {
  const auto parse = [](const std::string& date) {
    std::tm day{};
    day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(date.substr(8, 2));
    return timegm(&day);
  };
  return static_cast<int>((parse(to) - parse(from)) / 86400);
}

// The uptime of the health text ("1d2h", "3h4m", "5m6s", "7s") in seconds;
// none when it is not of that form (a negative one is not).
std::optional<long long> UptimeSeconds(const std::string& health) {
  std::istringstream lines(health);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  std::istringstream fields(last);
  std::string field, uptime;
  while (fields >> field) uptime = field;
  static const std::regex form("(?:([0-9]+)d)?(?:([0-9]+)h)?(?:([0-9]+)m)?(?:([0-9]+)s)?");
  std::smatch parts;
  if (uptime.empty() || !std::regex_match(uptime, parts, form)) return std::nullopt;
  const long long units[] = {86400, 3600, 60, 1};
  long long seconds = 0;
  for (int i = 0; i < 4; ++i) {
    if (parts[i + 1].matched) seconds += std::stoll(parts[i + 1].str()) * units[i];
  }
  return seconds;
}

// The daily files of the folder by their date ("yyyy-MM-dd"), each with its
// lines.
std::vector<std::pair<std::string, std::vector<std::string>>> DailyFiles(const fs::path& folder) {
  static const std::regex name("varkolin-([0-9]{4})([0-9]{2})([0-9]{2})\\.log");
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    std::smatch date;
    if (!std::regex_match(file, date, name)) continue;
    files.emplace_back(date[1].str() + "-" + date[2].str() + "-" + date[3].str(),
                       ReadLogLines(folder, file, ""));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The date of the file holding a line that contains `part`; empty when none.
std::string DateOfLine(const fs::path& folder, const std::string& part) {
  for (const auto& [date, lines] : DailyFiles(folder)) {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return date;
    }
  }
  return {};
}

class ClockStep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kFakeTime)) {
      GTEST_SKIP() << kFakeTime << " is missing: the set-up installs it with the faketime package";
    }
    offset_ = temp_.Path() / "offset";
    SetOffset("+0");
    server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
    ServerProcess::Options options;
    options.Env = {{"LD_PRELOAD", kFakeTime},
                   {"FAKETIME_TIMESTAMP_FILE", offset_.string()},
                   {"FAKETIME_NO_CACHE", "1"},
                   {"DONT_FAKE_MONOTONIC", "1"},
                   // The sanitizer runtime wants to be first in the list of
                   // libraries; the preloaded one comes before it.
                   {"ASAN_OPTIONS", SanitizerOptionsWith("verify_asan_link_order=0")},
                   // A line's time stamp and its file name tell the same date.
                   {"TZ", "UTC"}};
    ASSERT_TRUE(server_->StartServing(options)) << server_->Output();
  }

  void TearDown() override {
    if (server_ && server_->Running()) {
      EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
    }
  }

  void SetOffset(const std::string& offset) { WriteFile(offset_, offset + "\n"); }

  void Solve(const std::string& program) {
    httplib::Client client = server_->Client();
    const auto answer = client.Post("/api/solve", program, "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }

  std::optional<long long> Uptime() {
    httplib::Client client = server_->Client();
    const auto answer = client.Get("/health");
    if (!answer || answer->status != 200) return std::nullopt;
    return UptimeSeconds(answer->body);
  }

  TempFolder temp_;
  fs::path offset_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ClockStep, LinesGoToTheFileOfTheirDateAndTheUptimeFollowsTheSteadyClock) {
  const std::optional<long long> start = Uptime();
  ASSERT_TRUE(start);
  const fs::path logs = server_->LogFolder();

  SetOffset("+40d");
  Solve("x = 1");
  // The request number tags the lines of one solve.
  ASSERT_TRUE(WaitUntil([&] { return !DateOfLine(logs, "[req-1]").empty(); }));
  const std::optional<long long> ahead = Uptime();
  ASSERT_TRUE(ahead);
  EXPECT_GE(*ahead, *start);
  EXPECT_LT(*ahead, 86400);

  SetOffset("+0");
  Solve("x = 2");
  ASSERT_TRUE(WaitUntil([&] { return !DateOfLine(logs, "[req-2]").empty(); }));
  const std::optional<long long> back = Uptime();
  ASSERT_TRUE(back) << "a negative uptime";
  EXPECT_GE(*back, *ahead);
  // It grows with the steady clock, whatever the wall clock did.
  EXPECT_TRUE(WaitUntil([&] { return Uptime().value_or(-1) > *start; }));

  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  const std::string today = UtcToday();
  const std::string first = DateOfLine(logs, "[req-1]");
  const std::string second = DateOfLine(logs, "[req-2]");
  ASSERT_FALSE(first.empty() || second.empty());
  EXPECT_GE(DaysBetween(today, first), 39) << first;
  // A day either way: the test may run across midnight.
  EXPECT_LE(std::abs(DaysBetween(today, second)), 1) << second;
  // Every line in the file of its own date, the ones written after the step
  // back included.
  static const std::regex stamp("([0-9]{4}-[0-9]{2}-[0-9]{2}) [0-9]{2}:[0-9]{2}:[0-9]{2} .*");
  std::size_t stamped = 0;
  for (const auto& [date, lines] : DailyFiles(logs)) {
    for (const std::string& line : lines) {
      std::smatch lineDate;
      if (!std::regex_match(line, lineDate, stamp)) continue;
      ++stamped;
      EXPECT_EQ(lineDate[1].str(), date) << line;
    }
  }
  EXPECT_GT(stamped, 0u);
}

}  // namespace
}  // namespace varkolin::testing
