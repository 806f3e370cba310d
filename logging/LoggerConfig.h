#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/LogLevel.h"

namespace varkolin {

// The logger's configuration tree. Every member is a plain field the
// configuring code may replace; an empty optional stands for an absent section
// and means the defaults wherever the logger reads it.
class LoggerConfig {
 public:
  class GeneralSection {
   public:
    GeneralSection();
    std::int32_t RetentionHours;
    std::int32_t MaxSyncWritesPerSecond;
  };

  class LogQueueConfig {
   public:
    LogQueueConfig();
    std::int32_t Capacity;
    std::int32_t FlushIntervalMs;
    std::int32_t SyncMinLevel;
  };

  class LogTargetConfig {
   public:
    LogTargetConfig();
    std::string PathTemplate;
    std::string TimestampFormat;
    std::string LevelFormat;
    std::optional<std::string> Category;
    LogLevel MinLevel;
    std::int32_t RetainDays;
    bool UseLocalTime;
  };

  class LogSection {
   public:
    LogSection();
    std::optional<LogQueueConfig> Queue;
    std::optional<std::vector<LogTargetConfig>> Targets;
  };

  class MetricQueueConfig {
   public:
    MetricQueueConfig();
    std::int32_t Capacity;
    std::int32_t FlushIntervalMs;
  };

  class MetricTargetConfig {
   public:
    MetricTargetConfig();
    std::string PathTemplate;
    std::string TimestampFormat;
    std::int32_t RetainDays;
  };

  class MetricSection {
   public:
    MetricSection();
    std::optional<MetricQueueConfig> Queue;
    std::optional<MetricTargetConfig> Target;
  };

  LoggerConfig();

  std::optional<GeneralSection> General;
  std::optional<LogSection> Log;
  std::optional<MetricSection> Metric;
};

}  // namespace varkolin
