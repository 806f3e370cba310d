#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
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
using logtest::TimePoint;
using logtest::Utc;
using LineList = std::vector<std::string>;

constexpr const char* kQueueFull = "LOGGER_QUEUE_FULL";

// A clock that moves one microsecond at every read, so that no two threads
// ever see the same instant; Jump moves it by hand between bursts.
class TickingClock {
 public:
  explicit TickingClock(TimePoint start)
      : micros_(std::make_shared<std::atomic<long long>>(
            std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch())
                .count())) {}
  void Jump(std::chrono::seconds by) { micros_->fetch_add(std::chrono::microseconds(by).count()); }
  FileLogger::UtcClock Function() const {
    auto micros = micros_;
    return [micros] { return TimePoint(std::chrono::microseconds(micros->fetch_add(1))); };
  }

 private:
  std::shared_ptr<std::atomic<long long>> micros_;
};

// The count a drop warning reports; 0 for the form without a count.
long long ReportedDrops(const std::string& line) {
  const std::string key = "Dropped=";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return 0;
  return std::stoll(line.substr(at + key.size()));
}

class LogDropWarning : public LogFolderTest {
 protected:
  // Data lines go to "c" through a queue that takes nothing; warnings (WRN)
  // are written at once to the primary with a budget no burst can spend.
  std::shared_ptr<LoggerConfig> OverflowConfig() const {
    auto config =
        Config({Target(Path("a.log"), LogLevel::WRN), Target(Path("c.log"), LogLevel::INF, "c")});
    config->Log->Queue->Capacity = 0;
    config->Log->Queue->SyncMinLevel = static_cast<int>(LogLevel::WRN);
    config->General->MaxSyncWritesPerSecond = std::numeric_limits<std::int32_t>::max();
    return config;
  }

  LineList Warnings() const {
    LineList warnings;
    for (const auto& line : Lines(Path("a.log"))) {
      if (line.find(kQueueFull) != std::string::npos) warnings.push_back(line);
    }
    return warnings;
  }
};

// Releases every waiting thread in the same instant; a sleeping barrier would
// wake them one after another and hide the race it is meant to provoke.
class SpinBarrier {
 public:
  explicit SpinBarrier(int count) : count_(count) {}
  void ArriveAndWait() {
    const int generation = generation_.load();
    if (waiting_.fetch_add(1) + 1 == count_) {
      waiting_.store(0);
      generation_.fetch_add(1);
      return;
    }
    // Yielding keeps the wait cheap where threads outnumber cores.
    while (generation_.load() == generation) std::this_thread::yield();
  }

 private:
  const int count_;
  std::atomic<int> waiting_{0};
  std::atomic<int> generation_{0};
};

// In every simulated minute all threads drop a line at the same moment;
// exactly one of them may win the right to warn, and no drop may go
// unreported.
TEST_F(LogDropWarning, ThreadsOverflowingAtOnceGiveOneWarningAMinuteAndCountEveryDrop) {
  TickingClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(OverflowConfig(), clock.Function());
  constexpr int kThreads = 8;
  constexpr int kMinutes = 400;
  constexpr int kBurst = 3;

  SpinBarrier go(kThreads + 1);
  SpinBarrier done(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int minute = 0; minute < kMinutes; ++minute) {
        go.ArriveAndWait();
        for (int i = 0; i < kBurst; ++i) logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
        done.ArriveAndWait();
      }
    });
  }
  for (int minute = 0; minute < kMinutes; ++minute) {
    go.ArriveAndWait();
    done.ArriveAndWait();
    clock.Jump(std::chrono::seconds(61));
  }
  for (auto& thread : threads) thread.join();

  // One more drop after the last minute reports whatever the bursts left.
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
  const LineList warnings = Warnings();
  EXPECT_EQ(warnings.size(), static_cast<std::size_t>(kMinutes + 1));
  long long reported = 0;
  for (const auto& line : warnings) reported += ReportedDrops(line);
  EXPECT_EQ(reported, static_cast<long long>(kMinutes) * kThreads * kBurst + 1);
  EXPECT_FALSE(Exists(Path("c.log")));
}

struct StopCase {
  const char* name;
  std::int32_t capacity;
  std::int32_t flushIntervalMs;  // a long pause leaves the queued lines to Dispose
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class LogStopUnderLoad : public LogFolderTest, public ::testing::WithParamInterface<StopCase> {};

// The logger says per call neither "accepted" nor "refused", so the check is
// the accounting: every line is in the file at most once and in its thread's
// order, and the lines in the file plus the drops the warnings report make
// up every line attempted.
TEST_P(LogStopUnderLoad, EveryLineIsWrittenOnceOrCountedAsDropped) {
  const StopCase& c = GetParam();
  logtest::FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  auto config = Config(
      {Target(Path("a.log"), LogLevel::WRN), Target(Path("c.log"), LogLevel::INF, "c", "", "")});
  config->Log->Queue->Capacity = c.capacity;
  config->Log->Queue->FlushIntervalMs = c.flushIntervalMs;
  // Warnings are written at once, so they still reach the file after Dispose.
  config->Log->Queue->SyncMinLevel = static_cast<int>(LogLevel::WRN);
  config->General->MaxSyncWritesPerSecond = std::numeric_limits<std::int32_t>::max();
  FileLogger logger(config, clock.Function());

  constexpr int kThreads = 4;
  constexpr long long kBeforeDispose = 200;
  constexpr long long kAfterDispose = 10;
  std::vector<long long> attempted(kThreads, 0);
  std::atomic<int> warmedUp{0};
  std::atomic<bool> disposed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      long long i = 0;
      auto logOne = [&] {
        logger.LogInternal(LogLevel::INF, std::to_string(t) + ":" + std::to_string(i++), nullptr,
                           "c");
      };
      for (; i < kBeforeDispose;) logOne();
      warmedUp.fetch_add(1);
      while (!disposed.load()) logOne();
      // Surely refused: the queue no longer takes anything.
      for (long long k = 0; k < kAfterDispose; ++k) logOne();
      attempted[t] = i;
    });
  }
  std::thread stopper([&] {
    while (warmedUp.load() < kThreads) std::this_thread::yield();
    logger.Dispose();
    disposed.store(true);
  });
  stopper.join();
  for (auto& thread : threads) thread.join();

  const LineList lines = Lines(Path("c.log"));
  std::vector<long long> next(kThreads, 0);
  for (const auto& line : lines) {
    const std::size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, colon));
    const long long i = std::stoll(line.substr(colon + 1));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_GE(i, next[t]) << "written twice or out of order: " << line;
    ASSERT_LT(i, attempted[t]) << line;
    next[t] = i + 1;
  }

  // A drop a minute later makes the count since the first warning visible.
  clock.Advance(std::chrono::seconds(61));
  logger.LogInternal(LogLevel::INF, "probe", nullptr, "c");
  long long reported = 0;
  int warnings = 0;
  for (const auto& line : Lines(Path("a.log"))) {
    if (line.find(kQueueFull) == std::string::npos) continue;
    ++warnings;
    reported += ReportedDrops(line);
  }
  long long total = 0;
  for (const long long n : attempted) total += n;
  EXPECT_EQ(warnings, 2) << "one at the first drop, one for the probe";
  EXPECT_GE(reported - 1, kThreads * kAfterDispose);
  EXPECT_EQ(static_cast<long long>(lines.size()) + (reported - 1), total)
      << lines.size() << " written, " << reported - 1 << " dropped";
}

INSTANTIATE_TEST_SUITE_P(LogStop, LogStopUnderLoad,
                         ::testing::Values(StopCase{"DefaultQueue", 50000, 250},
                                           StopCase{"TinyQueueBusyDrain", 64, 0},
                                           StopCase{"DrainPausedForAMinute", 50000, 60000}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

class LogStopFailure : public LogFolderTest {};

TEST_F(LogStopFailure, DisposeWritesWhatIsQueuedAndReportsATargetItCannotWrite) {
  std::filesystem::create_directory(Path("blocked.log"));  // cannot be opened as a file
  auto config = Config({Target(Path("ok.log"), LogLevel::INF, "c", "", ""),
                        Target(Path("blocked.log"), LogLevel::INF, "c")});
  config->Log->Queue->FlushIntervalMs = 60000;
  FileLogger logger(config);
  ::testing::internal::CaptureStdout();
  // Once the drain has written its first batch it pauses for a minute, so
  // what follows is left to Dispose.
  LineList expected{"first"};
  logger.LogInternal(LogLevel::INF, "first", nullptr, "c");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll(Path("ok.log")).find("first\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 500; ++i) {
    expected.push_back(std::to_string(i));
    logger.LogInternal(LogLevel::INF, expected.back(), nullptr, "c");
  }
  logger.Dispose();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(Path("ok.log")), expected);
  EXPECT_NE(out.find("Failed to write log batch to " + Path("blocked.log") +
                     "\nException: std::system_error: "),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace varkolin
