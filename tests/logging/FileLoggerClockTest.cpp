// The wall clock may be stepped either way (by hand, by a time service): a
// line still goes to the file of its own time stamp, and no window the
// logger keeps by that clock waits for the clock to catch up again.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::FakeClock;
using logtest::LogFolderTest;
using logtest::Utc;
using LineList = std::vector<std::string>;

struct StepCase {
  const char* name;
  bool flushEachLine;  // otherwise the lines wait for one flush at the end
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

// The start-up sweep judges files by the logger's clock: one that keeps
// them for ever leaves this test's files alone wherever the clock is set.
std::shared_ptr<LoggerConfig> KeepForEver(std::shared_ptr<LoggerConfig> config) {
  for (auto& target : *config->Log->Targets) target.RetainDays = 1000000;
  return config;
}

class LogClockStep : public LogFolderTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(LogClockStep, EachLineGoesToTheFileOfItsOwnTimeStamp) {
  const StepCase& c = GetParam();
  FakeClock clock(Utc(2026, 12, 16, 10, 0, 0));
  auto config = KeepForEver(
      Config({Target(Path("d-YYYYMMDD.log"), LogLevel::INF, "c", "yyyy-MM-dd HH:mm:ss ", ""),
              Target(Path("h-YYYYMMDDHH.log"), LogLevel::INF, "c", "", "")}));
  config->Log->Queue->FlushIntervalMs = 60 * 60 * 1000;
  FileLogger logger(config, clock.Function());
  const auto logAt = [&](logtest::TimePoint at, const std::string& text) {
    clock.Set(at);
    logger.LogInternal(LogLevel::INF, text, nullptr, "c");
    if (c.flushEachLine) logger.Flush();
  };
  logAt(Utc(2026, 12, 16, 10, 0, 0), "a");
  logAt(Utc(2027, 1, 25, 10, 0, 0), "forty days on");
  logAt(Utc(2026, 12, 16, 10, 5, 0), "back again");
  logAt(Utc(2026, 12, 16, 9, 59, 59), "back an hour");
  logAt(Utc(2026, 12, 16, 23, 59, 59, 999), "last of the day");
  logAt(Utc(2026, 12, 17, 0, 0, 0), "next day");
  logger.Flush();

  EXPECT_EQ(Lines(Path("d-20261216.log")),
            (LineList{"2026-12-16 10:00:00 a", "2026-12-16 10:05:00 back again",
                      "2026-12-16 09:59:59 back an hour", "2026-12-16 23:59:59 last of the day"}));
  EXPECT_EQ(Lines(Path("d-20270125.log")), (LineList{"2027-01-25 10:00:00 forty days on"}));
  EXPECT_EQ(Lines(Path("d-20261217.log")), (LineList{"2026-12-17 00:00:00 next day"}));
  EXPECT_EQ(Lines(Path("h-2026121610.log")), (LineList{"a", "back again"}));
  EXPECT_EQ(Lines(Path("h-2026121609.log")), (LineList{"back an hour"}));
  EXPECT_EQ(Lines(Path("h-2026121623.log")), (LineList{"last of the day"}));
  EXPECT_EQ(Lines(Path("h-2027012510.log")), (LineList{"forty days on"}));
  EXPECT_EQ(Lines(Path("h-2026121700.log")), (LineList{"next day"}));
}

INSTANTIATE_TEST_SUITE_P(LogClockStep, LogClockStep,
                         ::testing::Values(StepCase{"FlushedAfterEachLine", true},
                                           StepCase{"FlushedOnceAtTheEnd", false}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return std::string(info.param.name);
                         });

class LogClockStepBack : public LogFolderTest {};

// With a budget of one a second, an error written at once before the clock
// is set back must not leave the next one queued until the clock catches up;
// a queued error would reach the second file too.
TEST_F(LogClockStepBack, AnErrorIsWrittenAtOnceToTheFileOfItsDateAfterTheClockIsSetBack) {
  FakeClock clock(Utc(2027, 1, 25, 10, 0, 0));
  auto config = KeepForEver(Config(
      {Target(Path("d-YYYYMMDD.log"), LogLevel::WRN), Target(Path("e.log"), LogLevel::WRN)}));
  config->General->MaxSyncWritesPerSecond = 1;
  FileLogger logger(config, clock.Function());
  logger.Log(LogLevel::ERR, "forty days on");
  clock.Set(Utc(2026, 12, 16, 10, 0, 0));
  logger.Log(LogLevel::ERR, "back again");
  EXPECT_EQ(Lines(Path("d-20261216.log")), (LineList{"[ERR] back again"}))
      << "written before any flush";
  logger.Flush();
  EXPECT_EQ(Lines(Path("d-20270125.log")), (LineList{"[ERR] forty days on"}));
  EXPECT_FALSE(Exists(Path("e.log")));
}

// Dropped lines are said once a minute; a clock set back by more than that
// must not silence the warning until it catches up again.
TEST_F(LogClockStepBack, DropsAreStillSaidAfterTheClockIsSetBack) {
  FakeClock clock(Utc(2027, 1, 25, 10, 0, 0));
  auto config = KeepForEver(
      Config({Target(Path("a.log"), LogLevel::WRN), Target(Path("c.log"), LogLevel::INF, "c")}));
  config->Log->Queue->Capacity = 0;
  config->Log->Queue->SyncMinLevel = static_cast<int>(LogLevel::WRN);
  config->General->MaxSyncWritesPerSecond = std::numeric_limits<std::int32_t>::max();
  FileLogger logger(config, clock.Function());
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
  clock.Set(Utc(2026, 12, 16, 10, 0, 0));
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
  clock.Advance(std::chrono::seconds(30));
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");  // within a minute of the last warning
  EXPECT_EQ(Lines(Path("a.log")),
            (LineList{"[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=1.",
                      "[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=1."}));
}

}  // namespace
}  // namespace varkolin
