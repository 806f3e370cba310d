#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/diagnostics/BoundedQueue.h"
#include "server/diagnostics/MetricsEntry.h"
#include "server/diagnostics/MetricsReader.h"
#include "server/diagnostics/ProcessFigures.h"

namespace varkolin {

class FileLogger;

// Counts every solve in 10-minute windows; each closed window becomes one
// metric line in the metric log and one record of the in-memory history,
// which is reloaded from the metric files at construction.
class AppPerfStats {
 public:
  static constexpr std::int32_t kHistoryCapacity = 1008;
  static constexpr std::chrono::milliseconds kInterval{600000};

  struct HealthDetails {
    std::string WindowAge;
    std::string Uptime;
    std::int16_t WindowSuccesses = 0;
    std::int16_t WindowFailures = 0;
    std::uint32_t CumulativeJobs = 0;
    std::int32_t ProcessId = 0;
    float CpuPercent = 0;  // of the whole machine, one decimal
    std::int16_t MemoryMb = 0;
    std::int16_t Threads = 0;
    std::int16_t Handles = 0;
  };

  struct Options {
    std::shared_ptr<const StatsClock> Clock;  // the system clock when null
    std::shared_ptr<ProcessFigures> Figures;  // this process when null
    bool StartTimer = true;                   // tests close windows by hand
  };

  // `logger` may be null: the messages and lines are then dropped.
  AppPerfStats(FileLogger* logger, std::string metricFileTemplate);
  AppPerfStats(FileLogger* logger, std::string metricFileTemplate, Options options);
  // Stops the window timer; the partial window is neither written nor kept.
  ~AppPerfStats();
  AppPerfStats(const AppPerfStats&) = delete;
  AppPerfStats& operator=(const AppPerfStats&) = delete;

  void AddSuccessJob(std::int32_t userId, float elapsedMs);
  void AddFailedJob(std::int32_t userId, float elapsedMs);
  void AddKnownErrorJob(std::int32_t userId);

  // The users of this window and the last closed one: "1,7".
  std::string GetCurrentDistinctUsers();
  HealthDetails GetHealthDetails();
  std::string GetHealth(const std::string& logDirectory, int port);

  // Closes the window: its record joins the history, its line is answered.
  std::string GetMetricsLineAndReset();
  // The timer's work: close the window and log its line.
  void LogMetrics();
  void Reset();

  const BoundedQueue<MetricsEntry>& History() const { return history_; }
  const std::string& MetricFileTemplate() const { return template_; }

  static std::string MetricEntryToTabDelimitedString(const MetricsEntry& entry);
  static std::string FormatTimeSpan(std::int64_t ticks);
  static const std::array<std::string_view, MetricsEntry::kFieldCount>& MetricHeaders() {
    return MetricsEntry::kTitles;
  }

 private:
  struct Outcome {
    std::int64_t Count = 0;
    std::optional<float> Sum, Min, Max;
    void Add(float elapsedMs);
  };

  void AddUser(std::int32_t userId);
  void ReloadHistory();
  void LogLine(const std::string& message);
  void LogSkipped(const MetricsReader::ReadResult& read, const std::string& path);
  void RunTimer(std::stop_token stop);

  FileLogger* logger_;
  std::string template_;
  std::shared_ptr<const StatsClock> clock_;
  std::shared_ptr<ProcessFigures> figures_;

  // Taken again by Reset while a window closes; always before the
  // history's own lock.
  std::recursive_mutex lock_;
  std::vector<std::int32_t> windowUsers_;
  std::vector<std::int32_t> previousUsers_;
  BoundedQueue<MetricsEntry> history_{kHistoryCapacity};
  double cumulativeElapsed_ = 0;
  double lastProcessorTimeMs_ = 0;
  std::uint32_t cumulativeJobs_ = 0;
  std::uint32_t cumulativeFailures_ = 0;
  std::int32_t userRateLimitFailures_ = 0;
  std::int32_t globalRateLimitFailures_ = 0;
  std::int32_t apiRateLimitFailures_ = 0;
  int processorCount_ = 1;
  Outcome successes_;
  Outcome failures_;
  std::int64_t knownErrors_ = 0;
  StatsClock::SteadyPoint startTime_;
  StatsClock::SteadyPoint windowStart_;

  // Last: stopped and joined before anything it uses goes away.
  std::jthread timer_;
};

}  // namespace varkolin
