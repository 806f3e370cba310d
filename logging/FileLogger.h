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
#include "logging/HeldFolder.h"
#include "logging/LogEntry.h"
#include "logging/LogLevel.h"
#include "logging/LoggerConfig.h"
#include "logging/MetricEntry.h"

namespace varkolin {

// The process's logger. Callers never wait for file I/O on the queued path:
// each log file has a bounded queue of its own that a background thread of
// its own writes in batches, one open-append-close per target per batch, so
// a file that hangs holds up only its own lines. Entries at or above the
// configured level are first written at once to the primary (first) target,
// within a per-second budget, so a crash right after an error still leaves it
// on disk. Every line goes to the file of its own time stamp, whatever the
// clock says when the line is written.
//
// Lock order: a writer's lock and BudgetLock are never held together, nor two
// writers' locks; the path cache lock is only ever taken innermost.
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
  // An entry goes into the queue of every file it belongs to; a full queue
  // drops it for that file only, and each file it misses counts as one drop
  // in the drop warning.
  void LogInternal(LogLevel level, std::optional<std::string> message, std::exception_ptr error,
                   std::optional<std::string> category) noexcept;

  // Writes everything queued now; when it returns, every entry queued before
  // the call is in its files (or reported as failed). Waits for a writer
  // stuck in the file system.
  void Flush() noexcept;

  // Idempotent, and safe to call from several threads at once. Bounded in
  // time whatever the file system does: every writer writes what is left of
  // its queue at once, and the stop answers false when one of them is still
  // stuck in a file operation (that file's queued lines are then counted as
  // lost and said on stderr); such a logger must not be destroyed, since
  // destruction waits for that thread.
  virtual bool Dispose() noexcept;

  std::vector<std::string> GetActiveLogFilesPaths() const;
  std::vector<std::string> GetAllLogFilesPaths() const;

  std::string RenderFilePathTemplate(const std::string& pathTemplate);
  std::string UpdateAndCacheTemplate(const std::string& pathTemplate, TimePoint utcNow);

  void RunRetentionCleanup() noexcept;
  // Answers (files checked, files deleted). Throws std::filesystem::filesystem_error
  // when the folder exists but cannot be listed, and std::runtime_error when a
  // link stands in its place.
  std::pair<std::int32_t, std::int32_t> CleanTargetDirectory(const std::string& pathTemplate,
                                                             std::int32_t daysToKeep,
                                                             TimePoint utcNow);

  const std::string& BaseDirectory() const { return baseDirectory_; }

  // The log folder (that of the first target), resolved when the logger was
  // built; readers of the logs reach the files through it as the logger does.
  const HeldFolder& LogFolder() const { return *logFolder_; }

  // Entries that were taken from a queue but could not be appended to a file
  // (counted once per file they missed), since construction. Unlike the queue
  // drops this count is never reset: it is a running total to report.
  std::uint64_t LostEntries() const { return lostEntries_.load(); }

  // The same count for each file family: every log target in list order,
  // then the metric target when there is one.
  struct TargetLoss {
    std::string PathTemplate;
    std::uint64_t Lines = 0;
  };
  std::vector<TargetLoss> LostEntriesByTarget() const;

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
  // A rendered path and the UTC hour it holds for: [Start, Expiry).
  struct CachedPath {
    std::string Path;
    TimePoint Start;
    TimePoint Expiry;
  };
  struct FileOutput;
  struct TargetWriter;

  const std::vector<LoggerConfig::LogTargetConfig>& Targets() const;
  const LoggerConfig::MetricTargetConfig* MetricTarget() const;
  std::string ResolveDirectoryPart(const std::string& pathTemplate) const;
  static std::string FilePattern(const std::string& pathTemplate);
  std::string WriterKey(const std::string& pathTemplate) const;

  CachedPath PathAt(const std::string& pathTemplate, TimePoint utc);
  CachedPath RenderAndCache(const std::string& pathTemplate, TimePoint utc);
  void AimAt(FileOutput& output, const std::string& pathTemplate, TimePoint utc);
  void WriteOut(FileOutput& output) noexcept;
  void AppendToFile(const std::string& path, const std::string& text, bool markWhenCreated);
  bool TryDoSynchronousCriticalWrite(const LogEntry& entry);
  void EmitQueueDropWarningIfNeeded();
  void ProcessLogsQueue(TargetWriter& writer);
  void ProcessMetricsQueue();
  void RetentionLoop();
  void WriteLogsBatch(TargetWriter& writer);
  void WriteMetricsBatch();
  void MarkDone(bool& flag);
  bool IsDone(const bool& flag);
  void WriteAllQueued(TargetWriter& writer) noexcept;
  void WriteAllQueuedMetrics() noexcept;
  std::string WriterName(const std::string& pathTemplate) const;
  void ReportAbandonedLines(TargetWriter& writer) noexcept;
  void ReportAbandonedMetrics() noexcept;
  void StopAndJoinAll() noexcept;
  // Adds to the total and to the target's count (the metric target's is the
  // last); answers the target's new count.
  std::uint64_t CountLost(std::size_t target, std::uint64_t lines) noexcept;

  std::shared_ptr<const LoggerConfig> config_;
  UtcClock clock_;
  FileWriter writer_;
  std::string baseDirectory_;
  // The folder of the first target: the log folder, from which the folders
  // of the targets inside it are reached one part at a time.
  std::unique_ptr<HeldFolder> logFolder_;
  bool hasMetricTarget_ = false;
  std::size_t logCapacity_ = 0;

  // One per log file: targets that share a file share its writer, since
  // two appends to one file must not run at once.
  std::vector<std::unique_ptr<TargetWriter>> writers_;
  // The writer of each log target, by the target's place in the list.
  std::vector<std::size_t> writerOfTarget_;

  BoundedChannel<MetricEntry> metricQueue_;
  std::timed_mutex ownMetricLock_;
  // The metric file's own lock, or the lock of the log writer of the same
  // file.
  std::timed_mutex* metricLock_ = &ownMetricLock_;
  std::unique_ptr<FileOutput> metricOutput_;
  std::vector<MetricEntry> metricBatch_;

  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool retentionStopping_ = false;
  bool metricDrainDone_ = false;

  std::atomic<std::uint64_t> lostEntries_{0};
  // One per log target, then one for the metric target.
  std::unique_ptr<std::atomic<std::uint64_t>[]> lostByTarget_;

  std::mutex budgetLock_;
  long long syncWindowStart_ = 0;
  std::int32_t syncWritesInWindow_ = 0;

  std::atomic<long long> droppedCount_{0};
  std::atomic<long long> lastDropWarning_{0};

  mutable std::mutex pathCacheLock_;
  std::unordered_map<std::string, CachedPath> pathCache_;

  std::timed_mutex disposeLock_;
  // A stop found the metric writer stuck; guarded by DisposeLock.
  bool metricAbandoned_ = false;
  std::thread metricDrainTask_;
  std::thread retentionTimer_;
};

}  // namespace varkolin
