#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logging/BoundedChannel.h"
#include "logging/LogEntry.h"
#include "logging/LogLevel.h"
#include "logging/LoggerConfig.h"
#include "logging/MetricEntry.h"

namespace varkolin {

// The process's logger. Callers never wait for file I/O on the queued path:
// entries go into a bounded queue that a background thread writes in batches,
// one open-append-close per target per batch. Entries at or above the
// configured level are first written at once to the primary (first) target,
// within a per-second budget, so a crash right after an error still leaves it
// on disk.
//
// Lock order: WriteLock and BudgetLock are never held together; the path
// cache lock is only ever taken innermost.
class FileLogger {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using UtcClock = std::function<TimePoint()>;
  // Every byte of the log and metric files goes through this, with the
  // contract of ::write (bytes written, or -1 and errno); tests pass one that
  // fails part-way to stand for a full disk.
  using FileWriter = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

  // Throws std::invalid_argument("config") for a null configuration and
  // std::invalid_argument for a negative queue capacity.
  explicit FileLogger(std::shared_ptr<const LoggerConfig> config);
  // The clock is read for time stamps, file names, the budget window, the
  // drop-warning interval and the retention cut-off; tests pass a fake one.
  FileLogger(std::shared_ptr<const LoggerConfig> config, UtcClock utcClock);
  FileLogger(std::shared_ptr<const LoggerConfig> config, UtcClock utcClock, FileWriter fileWriter);

  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Disposes and then waits for every background thread, however long.
  virtual ~FileLogger();

  void Log(LogLevel level, const std::string& message) noexcept;
  void Log(LogLevel level, std::exception_ptr error, const std::string& message) noexcept;
  void LogInternal(LogLevel level, std::optional<std::string> message, std::exception_ptr error,
                   std::optional<std::string> category) noexcept;

  // Writes everything queued now; when it returns, every entry queued before
  // the call is in its files (or reported as failed).
  void Flush() noexcept;

  // Idempotent, and safe to call from several threads at once. Bounded in
  // time whatever the file system does: answers false when a writer thread
  // is still stuck in a file operation (its queued lines are then counted
  // as lost and said on stderr), and such a logger must not be destroyed,
  // since destruction waits for that thread.
  virtual bool Dispose() noexcept;

  std::vector<std::string> GetActiveLogFilesPaths() const;
  std::vector<std::string> GetAllLogFilesPaths() const;

  std::string RenderFilePathTemplate(const std::string& pathTemplate);
  std::string UpdateAndCacheTemplate(const std::string& pathTemplate, TimePoint utcNow);

  void RunRetentionCleanup() noexcept;
  // Answers (files checked, files deleted). Throws std::filesystem::filesystem_error
  // when the folder exists but cannot be listed.
  std::pair<std::int32_t, std::int32_t> CleanTargetDirectory(const std::string& pathTemplate,
                                                             std::int32_t daysToKeep,
                                                             TimePoint utcNow);

  const std::string& BaseDirectory() const { return baseDirectory_; }

  // Entries that were taken from a queue but could not be appended to a file
  // (counted once per file they missed), since construction. Unlike the queue
  // drops this count is never reset: it is a running total to report.
  std::uint64_t LostEntries() const { return lostEntries_.load(); }

  // Creates the folder and its missing parents, readable by this account
  // only.
  static void CreatePrivateDirectories(const std::filesystem::path& folder) noexcept;

  // Appends text with the C0 control characters other than TAB, CR and LF,
  // and DEL, written as \uXXXX.
  static void AppendEscaped(std::string& builder, std::string_view text);

  // Appends one line of the entry in the target's layout, LF-terminated.
  static void AppendLogEntryToBuilder(std::string& builder, const LogEntry& entry,
                                      const LoggerConfig::LogTargetConfig& target);

 private:
  struct CachedPath {
    std::string Path;
    TimePoint Expiry;
  };

  const std::vector<LoggerConfig::LogTargetConfig>& Targets() const;
  const LoggerConfig::MetricTargetConfig* MetricTarget() const;
  std::string ResolveDirectoryPart(const std::string& pathTemplate) const;
  static std::string FilePattern(const std::string& pathTemplate);

  void AppendToFile(const std::string& path, const std::string& text, bool markWhenCreated);
  bool TryDoSynchronousCriticalWrite(const LogEntry& entry);
  void EmitQueueDropWarningIfNeeded();
  void ProcessLogsQueue();
  void ProcessMetricsQueue();
  void RetentionLoop();
  void WriteLogsBatch();
  void WriteMetricsBatch();
  void MarkDone(bool& flag);
  void WriteAllQueued() noexcept;
  void ReportAbandonedLines() noexcept;
  void StopAndJoinAll() noexcept;

  std::shared_ptr<const LoggerConfig> config_;
  UtcClock clock_;
  FileWriter writer_;
  std::string baseDirectory_;
  bool hasMetricTarget_ = false;

  BoundedChannel<LogEntry> logQueue_;
  BoundedChannel<MetricEntry> metricQueue_;

  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool retentionStopping_ = false;
  bool logDrainDone_ = false;
  bool metricDrainDone_ = false;

  std::timed_mutex writeLock_;
  std::vector<std::string> lineBuilders_;
  std::string metricBuilder_;
  std::vector<LogEntry> logBatch_;
  std::vector<MetricEntry> metricBatch_;
  std::atomic<std::uint64_t> lostEntries_{0};
  // Text queued since the writer last started on the queue.
  std::atomic<std::size_t> queuedBytes_{0};

  std::mutex budgetLock_;
  long long syncWindowStart_ = 0;
  std::int32_t syncWritesInWindow_ = 0;

  std::atomic<long long> droppedCount_{0};
  std::atomic<long long> lastDropWarning_{0};

  mutable std::mutex pathCacheLock_;
  std::unordered_map<std::string, CachedPath> pathCache_;

  std::timed_mutex disposeLock_;
  // A stop found the writer stuck; guarded by DisposeLock.
  bool writerAbandoned_ = false;
  std::thread logDrainTask_;
  std::thread metricDrainTask_;
  std::thread retentionTimer_;
};

}  // namespace varkolin
