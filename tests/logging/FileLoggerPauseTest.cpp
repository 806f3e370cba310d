#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::LogFolderTest;
using LineList = std::vector<std::string>;

// Long enough that no test ever sees the pause end by itself.
constexpr std::int32_t kHourMs = 60 * 60 * 1000;

// Only a guard against a writer that never wakes: on a loaded machine a writer
// that does wake may still take tens of seconds over megabytes of lines.
constexpr auto kWakeGuard = std::chrono::seconds(180);

class LogPause : public LogFolderTest {
 protected:
  std::shared_ptr<LoggerConfig> PausedConfig(const std::string& path, std::int32_t capacity) const {
    auto config = Config({Target(path, LogLevel::INF, "c", "", "")});
    config->Log->Queue->Capacity = capacity;
    config->Log->Queue->FlushIntervalMs = kHourMs;
    return config;
  }

  // Polls without Flush, which would write the lines itself.
  static bool WaitUntilWritten(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWakeGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadAll(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Logs a chunk at a time, looking at the file (without Flush) between
  // chunks, until it holds the target number of whole lines or the guard passes.
  // Returns the lines the file held at the last look.
  template <class LogChunk>
  static std::size_t LogUntilWritten(const std::string& path, std::size_t target,
                                     LogChunk logChunk) {
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWakeGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadAll(path);
      written = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      if (written >= target) break;
      logChunk();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return written;
  }
};

struct StreamCase {
  const char* name;
  std::int32_t capacity;
  int chunk;           // lines logged between two looks at the file
  std::size_t target;  // whole lines the file must reach
  bool mayDrop;        // a queue this small may be full when a chunk arrives
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class LogPauseStream : public LogPause, public ::testing::WithParamInterface<StreamCase> {};

// After its first batch the writer pauses for an hour, so only the backlog
// can bring it back; a steady stream of lines must still reach the file
// without Flush. Lines keep coming until the file holds the target, so the
// test does not depend on how much of a chunk the first batch happened to
// take.
TEST_P(LogPauseStream, LinesReachTheFileWithoutFlushDuringAnHourLongPause) {
  const StreamCase& c = GetParam();
  const std::string path = Path("c.log");
  FileLogger logger(PausedConfig(path, c.capacity));

  const long long maxLines = 8 * static_cast<long long>(c.target);
  long long logged = 0;
  const std::size_t written = LogUntilWritten(path, c.target, [&] {
    for (int i = 0; i < c.chunk && logged < maxLines; ++i) {
      logger.LogInternal(LogLevel::INF, std::to_string(logged++), nullptr, "c");
    }
  });
  ASSERT_GE(written, c.target) << logged << " lines logged";

  logger.Dispose();
  const LineList lines = Lines(path);
  long long previous = -1;
  for (const auto& line : lines) {
    const long long n = std::stoll(line);
    if (c.mayDrop) {
      ASSERT_GT(n, previous) << "written twice or out of order: " << line;
    } else {
      ASSERT_EQ(n, previous + 1) << "lost, repeated or out of order: " << line;
    }
    previous = n;
  }
  if (!c.mayDrop) {
    EXPECT_EQ(static_cast<long long>(lines.size()), logged);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LogPause, LogPauseStream,
    ::testing::Values(StreamCase{"DefaultQueue", 50000, 256, 2048, false},
                      // Smaller than the backlog that wakes the writer: a full queue must wake it.
                      StreamCase{"QueueSmallerThanTheBacklog", 100, 25, 400, true}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A few hundred large lines (job records quote whole programs) weigh as much
// as thousands of short ones: their bytes must wake the writer as well, or
// they would all wait in memory for the pause to end.
TEST_F(LogPause, LargeLinesReachTheFileWithoutFlushLongBeforeTheBacklogCount) {
  const std::string path = Path("c.log");
  FileLogger logger(PausedConfig(path, 50000));
  const std::string body(64 * 1024, 'x');
  constexpr std::size_t kTarget = 100;  // 6.4 MB, far fewer lines than wake the writer by count

  long long logged = 0;
  const std::size_t written = LogUntilWritten(path, kTarget, [&] {
    if (logged >= 400) return;
    for (int i = 0; i < 10; ++i)
      logger.LogInternal(LogLevel::INF, std::to_string(logged++) + " " + body, nullptr, "c");
  });
  ASSERT_GE(written, kTarget) << logged << " lines logged";

  logger.Dispose();
  const LineList lines = Lines(path);
  ASSERT_EQ(static_cast<long long>(lines.size()), logged);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], std::to_string(i) + " " + body) << "line " << i;
  }
}

struct PausedStopCase {
  const char* name;
  bool waitForFirstBatch;  // otherwise the stop races the writer into its pause
  bool explicitDispose;    // otherwise the destructor alone stops the logger
};

void PrintTo(const PausedStopCase& c, std::ostream* os) {
  *os << c.name;
}

class LogPauseStop : public LogPause, public ::testing::WithParamInterface<PausedStopCase> {};

// A backlog too small to wake the writer is left to the stop, which must
// write all of it and must not wait out the hour (waiting it out hangs the
// test).
TEST_P(LogPauseStop, StopWritesASmallBacklogWhole) {
  const PausedStopCase& c = GetParam();
  for (int round = 0; round < 10; ++round) {
    const std::string path = Path("c" + std::to_string(round) + ".log");
    auto logger = std::make_unique<FileLogger>(PausedConfig(path, 50000));
    LineList expected{"first"};
    logger->LogInternal(LogLevel::INF, "first", nullptr, "c");
    if (c.waitForFirstBatch) {
      ASSERT_TRUE(WaitUntilWritten(path, "first\n"));
    }
    for (int i = 0; i < 500; ++i) {
      expected.push_back(std::to_string(i));
      logger->LogInternal(LogLevel::INF, expected.back(), nullptr, "c");
    }
    if (c.explicitDispose) logger->Dispose();
    logger.reset();
    ASSERT_EQ(Lines(path), expected) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(LogPause, LogPauseStop,
                         ::testing::Values(PausedStopCase{"DisposeDuringThePause", true, true},
                                           PausedStopCase{"DestructorDuringThePause", true, false},
                                           PausedStopCase{"DisposeRacingThePause", false, true}),
                         [](const ::testing::TestParamInfo<PausedStopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varkolin
