// One log file that the file system stops answering for must not silence
// the others: each file is written by its own writer, and the held file's
// queue stays bounded, its loss counted.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::FakeClock;
using logtest::HeldWriter;
using logtest::LogFolderTest;
using logtest::Utc;
using LineList = std::vector<std::string>;

constexpr const char* kQueueFull = "LOGGER_QUEUE_FULL: Dropping messages.";

struct HeldCase {
  const char* name;
  std::int32_t flushIntervalMs;  // an hour leaves the other files' lines to the stop
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class LogHeldFile : public LogFolderTest, public ::testing::WithParamInterface<HeldCase> {
 protected:
  // Polls without Flush, which would wait for the held file.
  static bool WaitForLines(const std::string& path, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Lines(path).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  static long long ReportedDrops(const LineList& lines) {
    long long dropped = 0;
    for (const auto& line : lines) {
      const std::size_t at = line.find("Dropped=");
      if (at != std::string::npos) dropped += std::stoll(line.substr(at + 8));
    }
    return dropped;
  }
};

// The server's four files; the daily log hangs at its first write, the
// start-up sweep's line.
TEST_P(LogHeldFile, TheOtherFilesGetEveryLineWhileTheHeldOnesLossIsBoundedAndCounted) {
  const HeldCase& c = GetParam();
  // The daily log is meant far more lines than its queue holds; no other
  // file is meant as many, so none of theirs may be dropped however slowly
  // their writers run.
  constexpr std::int32_t kCapacity = 100;
  constexpr int kRounds = 300;
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  HeldWriter held("/daily.log");
  auto config =
      Config({Target(Path("daily.log"), LogLevel::INF), Target(Path("err.log"), LogLevel::WRN),
              Target(Path("job/job.json"), LogLevel::INF, "job-metric", "", ""),
              Target(Path("mtr/mtr.log"), LogLevel::INF, "agg-metric", "", "")});
  config->Log->Queue->Capacity = kCapacity;
  config->Log->Queue->FlushIntervalMs = c.flushIntervalMs;
  FileLogger logger(config, clock.Function(), held.Writer());
  held.WaitUntilStuck();

  long long dailyLines = 0;  // lines meant for the daily log since it hung
  LineList errExpected, jobExpected, mtrExpected;
  for (int n = 1; n <= kRounds; ++n) {
    const std::string id = std::to_string(n);
    logger.Log(LogLevel::INF, "i" + id);
    ++dailyLines;
    if (n % 10 == 0) {
      logger.LogInternal(LogLevel::INF, "{\"Job\":" + id + "}", nullptr, "job-metric");
      jobExpected.push_back("{\"Job\":" + id + "}");
      logger.LogInternal(LogLevel::INF, "m" + id, nullptr, "agg-metric");
      mtrExpected.push_back("m" + id);
    }
    if (n % 15 == 0) {
      logger.Log(LogLevel::WRN, "w" + id);
      errExpected.push_back("[WRN] w" + id);
      ++dailyLines;
    }
    if (n % 100 == 0) {  // its synchronous write to the daily log cannot be made
      logger.Log(LogLevel::ERR, "e" + id);
      errExpected.push_back("[ERR] e" + id);
      ++dailyLines;
    }
  }
  if (c.flushIntervalMs == 0) {
    EXPECT_TRUE(WaitForLines(Path("job/job.json"), jobExpected.size()));
    EXPECT_TRUE(WaitForLines(Path("mtr/mtr.log"), mtrExpected.size()));
    EXPECT_TRUE(WaitForLines(Path("err.log"), errExpected.size() + 1));
  }
  // A drop a minute later says how many the daily log lost since the first
  // warning.
  clock.Advance(std::chrono::seconds(61));
  logger.Log(LogLevel::INF, "last");
  dailyLines += 1 + 2;  // and the two warnings, dropped there too

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(logger.Dispose()) << "the daily log's writer is still stuck";
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("The log writer of " + Path("daily.log") + " did not finish within 2 s: " +
                      std::to_string(kCapacity) + " queued lines were not written."),
            std::string::npos)
      << said;
  EXPECT_EQ(logger.LostEntries(), static_cast<std::uint64_t>(kCapacity));

  EXPECT_EQ(Lines(Path("job/job.json")), jobExpected);
  EXPECT_EQ(Lines(Path("mtr/mtr.log")), mtrExpected);
  LineList errLines = Lines(Path("err.log"));
  LineList warnings;
  const auto isWarning = [](const std::string& line) {
    return line.find(kQueueFull) != std::string::npos;
  };
  std::copy_if(errLines.begin(), errLines.end(), std::back_inserter(warnings), isWarning);
  errLines.erase(std::remove_if(errLines.begin(), errLines.end(), isWarning), errLines.end());
  EXPECT_EQ(errLines, errExpected);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=1.");
  // Every line meant for the daily log is in its queue (lost at the stop)
  // or reported dropped; the last warning's own drop is left for a warning
  // to come.
  EXPECT_EQ(kCapacity + ReportedDrops(warnings) + 1, dailyLines);

  // Only now may the logger go: destruction waits for its writer.
  held.Release();
  logger.Flush();
  EXPECT_NE(ReadAll(Path("daily.log")).find("[LOGGER_RETENTION_CLEANUP]"), std::string::npos);
  EXPECT_EQ(Lines(Path("daily.log")), LineList{});
}

INSTANTIATE_TEST_SUITE_P(LogHeldFile, LogHeldFile,
                         ::testing::Values(HeldCase{"WrittenWhileHeld", 0},
                                           HeldCase{"WrittenAtTheStop", 60 * 60 * 1000}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varkolin
