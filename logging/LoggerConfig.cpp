/*
 * Gives every configuration section its default values. A default LoggerConfig has all sections
 * present, with an empty target list, so a section is absent only when configuring code clears it.
 */
#include "logging/LoggerConfig.h"

namespace varkolin {

LoggerConfig::GeneralSection::GeneralSection() : RetentionHours(24), MaxSyncWritesPerSecond(20) {}

// The synchronous-write floor is kept as the integer value of ERR, not as the enumeration.
LoggerConfig::LogQueueConfig::LogQueueConfig()
    : Capacity(50000),
      FlushIntervalMs(250),
      SyncMinLevel(static_cast<std::int32_t>(LogLevel::ERR)) {}

LoggerConfig::LogTargetConfig::LogTargetConfig()
    : PathTemplate("log/srv-YYYYMMDD.log"),
      TimestampFormat("yyyy-MM-dd HH:mm:ss.fff "),
      LevelFormat("[{0}] "),
      Category(std::nullopt),
      MinLevel(LogLevel::INF),
      RetainDays(14),
      UseLocalTime(true) {}

LoggerConfig::LogSection::LogSection()
    : Queue(LogQueueConfig()), Targets(std::vector<LogTargetConfig>()) {}

LoggerConfig::MetricQueueConfig::MetricQueueConfig() : Capacity(50000), FlushIntervalMs(500) {}

LoggerConfig::MetricTargetConfig::MetricTargetConfig()
    : PathTemplate("mtr/metric-YYYYMMDD.log"),
      TimestampFormat("yyyy-MM-dd HH:mm:ss.fff "),
      RetainDays(52) {}

LoggerConfig::MetricSection::MetricSection()
    : Queue(MetricQueueConfig()), Target(MetricTargetConfig()) {}

LoggerConfig::LoggerConfig()
    : General(GeneralSection()), Log(LogSection()), Metric(MetricSection()) {}

}  // namespace varkolin
