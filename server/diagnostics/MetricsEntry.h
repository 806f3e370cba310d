#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// One closed statistics window. The members are, in this order, the columns
// of the metric file and the keys of the health-history JSON.
struct MetricsEntry {
  std::string Timestamp;  // UTC; with seconds when closed here, without when reloaded
  std::int16_t UserCount = 0;
  std::int16_t SuccessJobsCount = 0;
  std::optional<std::int16_t> SuccessJobsAvgElapse;
  std::int16_t FailedJobsCount = 0;
  std::optional<std::int16_t> FailedJobsAvgElapse;
  float CpuPercentUsage = 0;
  std::int16_t MemoryUsageMB = 0;
  std::int16_t HandleCount = 0;
  std::int16_t ThreadCount = 0;
  std::int16_t UptimeMinutes = 0;
  std::optional<float> SuccessJobsMinElapse;
  std::optional<float> SuccessJobsMaxElapse;
  std::optional<float> FailedJobsMinElapse;
  std::optional<float> FailedJobsMaxElapse;
  std::int16_t KnownErrorJobsCount = 0;
  std::int32_t SolverUserRateLimitFailures = 0;
  std::int32_t SolverGlobalRateLimitFailures = 0;
  std::int32_t ApiGlobalRateLimitFailures = 0;
  std::int32_t UserRateLimiterCacheUsers = 0;
  float UserRateLimiterCleanupRemovedAvg = 0;

  static constexpr std::size_t kFieldCount = 21;
  // The member names, as the health history writes them.
  static constexpr std::array<std::string_view, kFieldCount> kNames = {
      "Timestamp",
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
  // The column titles of the metric file, by position.
  static constexpr std::array<std::string_view, kFieldCount> kTitles = {
      "Timestamp",     "Users",         "Pass Jobs",      "Pass Avg (ms)", "Fail Jobs",
      "Fail Avg (ms)", "CPU %",         "RAM (MB)",       "Handles",       "Threads",
      "Uptime (min)",  "Pass Min (ms)", "Pass Max (ms)",  "Fail Min (ms)", "Fail Max (ms)",
      "Known Errors",  "User RL Fail",  "Global RL Fail", "API RL Fail",   "RL Cache Users",
      "RL Cleanup Avg"};

  bool operator==(const MetricsEntry&) const = default;
};

}  // namespace varkolin
