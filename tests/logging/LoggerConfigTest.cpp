/*
 * Pins the defaults of a freshly built LoggerConfig and of a LogTargetConfig. It also covers the
 * argument checks in FileLogger's constructor and LogEntry's equality and text form. Only the
 * construction test builds a logger, and each config it builds has its metric target cleared. Utc
 * is the one helper taken from the support header.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "logging/LogEntry.h"
#include "logging/LoggerConfig.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::Utc;

// The metric target exists from the start while the log target list starts empty, so any logger
// built from defaults writes metrics only.
TEST(LogConfig, FreshConfigHasDefaultsNoLogTargetsAndAMetricTarget) {
  const LoggerConfig config;
  // ASSERT rather than EXPECT, because the lines below dereference these members and must not run
  // when one is null.
  ASSERT_TRUE(config.General && config.Log && config.Metric);
  EXPECT_EQ(config.General->RetentionHours, 24);
  EXPECT_EQ(config.General->MaxSyncWritesPerSecond, 20);
  ASSERT_TRUE(config.Log->Queue && config.Log->Targets);
  EXPECT_EQ(config.Log->Queue->Capacity, 50000);
  EXPECT_EQ(config.Log->Queue->FlushIntervalMs, 250);
  EXPECT_EQ(config.Log->Queue->SyncMinLevel, 3);
  EXPECT_TRUE(config.Log->Targets->empty());
  ASSERT_TRUE(config.Metric->Queue && config.Metric->Target);
  EXPECT_EQ(config.Metric->Queue->Capacity, 50000);
  EXPECT_EQ(config.Metric->Queue->FlushIntervalMs, 500);
  EXPECT_EQ(config.Metric->Target->PathTemplate, "mtr/metric-YYYYMMDD.log");
  EXPECT_EQ(config.Metric->Target->TimestampFormat, "yyyy-MM-dd HH:mm:ss.fff ");
  EXPECT_EQ(config.Metric->Target->RetainDays, 52);

  // A target built on its own, not taken from a config, shows the per-target defaults, such as 14
  // retain days against the metric target's 52.
  const LoggerConfig::LogTargetConfig target;
  EXPECT_EQ(target.PathTemplate, "log/srv-YYYYMMDD.log");
  EXPECT_EQ(target.TimestampFormat, "yyyy-MM-dd HH:mm:ss.fff ");
  EXPECT_EQ(target.LevelFormat, "[{0}] ");
  EXPECT_FALSE(target.Category.has_value());
  EXPECT_EQ(target.MinLevel, LogLevel::INF);
  EXPECT_EQ(target.RetainDays, 14);
  EXPECT_TRUE(target.UseLocalTime);
}

// A null config throws std::invalid_argument whose what() is just "config".
TEST(LogConfig, ConstructionRejectsAMissingConfigAndANegativeCapacity) {
  try {
    // If construction succeeds, FAIL reports it; an exception of any other type escapes the catch
    // and fails the test as well.
    FileLogger logger(nullptr);
    FAIL() << "a null configuration was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "config");
  }
  // The metric target is cleared so that the negative capacity is the only invalid setting and
  // must be what causes the throw.
  auto config = std::make_shared<LoggerConfig>();
  config->Metric->Target = std::nullopt;
  config->Log->Queue->Capacity = -1;
  EXPECT_THROW(FileLogger logger(config), std::invalid_argument);
}

// Category is compared case-sensitively, a present value differs from nullopt, and one microsecond
// of timestamp makes a difference.
TEST(LogEntryRecord, EqualityComparesAllMembersOrdinally) {
  const auto t = Utc(2024, 3, 5, 7, 8, 9);
  const auto error = std::make_exception_ptr(std::runtime_error("boom"));
  const LogEntry a(t, LogLevel::WRN, "m", error, "job-metric");
  EXPECT_TRUE(a == LogEntry(t, LogLevel::WRN, "m", error, "job-metric"));
  EXPECT_FALSE(a == LogEntry(t, LogLevel::WRN, "m", error, "Job-Metric"));
  EXPECT_FALSE(a == LogEntry(t, LogLevel::WRN, "m", error, std::nullopt));
  EXPECT_FALSE(a == LogEntry(t, LogLevel::ERR, "m", error, "job-metric"));
  EXPECT_FALSE(a ==
               LogEntry(t + std::chrono::microseconds(1), LogLevel::WRN, "m", error, "job-metric"));
  // Two exception_ptr values made from equal runtime_error("boom") objects still compare unequal,
  // so the exception is compared by identity.
  EXPECT_FALSE(a == LogEntry(t, LogLevel::WRN, "m",
                             std::make_exception_ptr(std::runtime_error("boom")), "job-metric"));
  // Entries whose optional members are all absent, with a null exception, compare equal.
  EXPECT_TRUE(LogEntry(t, LogLevel::INF, std::nullopt, nullptr, std::nullopt) ==
              LogEntry(t, LogLevel::INF, std::nullopt, nullptr, std::nullopt));
}

// The timestamp prints as MM/dd/yyyy HH:mm:ss without a fraction, and the exception as its type
// and what() joined by ": ". An absent member leaves nothing after "= ".
TEST(LogEntryRecord, TextFormNamesEveryMemberAndLeavesAbsentOnesEmpty) {
  const auto t = Utc(2024, 3, 5, 7, 8, 9);
  EXPECT_EQ(
      LogEntry(t, LogLevel::ERR, "disk", std::make_exception_ptr(std::runtime_error("full")), "c")
          .ToString(),
      "LogEntry { Timestamp = 03/05/2024 07:08:09, Level = ERR, Message = disk, "
      "Exception = std::runtime_error: full, Category = c }");
  EXPECT_EQ(LogEntry(t, LogLevel::INF, std::nullopt, nullptr, std::nullopt).ToString(),
            "LogEntry { Timestamp = 03/05/2024 07:08:09, Level = INF, Message = , Exception = , "
            "Category =  }");
}

}  // namespace
}  // namespace varkolin
