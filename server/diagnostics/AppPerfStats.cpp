/*
 * Collects job outcomes per metrics window and turns them into health text and tab-separated
 * metric lines. Job calls fold their timings into the current window under lock_. When the timer
 * runs, every kInterval it calls LogMetrics, which builds a line from the window and the process
 * figures, appends the entry to history_, and starts a new window through Reset; Reset also adds
 * the closed window to the cumulative totals. The constructor fills history_ from the month metric
 * files before the timer starts. lock_ is recursive because GetMetricsLineAndReset calls Reset
 * while holding it.
 */
#include "server/diagnostics/AppPerfStats.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <utility>

#include "language/text/InvariantNumber.h"
#include "logging/FileLogger.h"
#include "server/diagnostics/MetricsReader.h"
#include "server/diagnostics/MetricsText.h"

namespace varkolin {

namespace {

std::string Optional16(const std::optional<std::int16_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string OptionalFloat(const std::optional<float>& value) {
  return value ? MetricsText::Float(*value) : std::string();
}

// Truncates the mean toward zero: a sum of 250 ms over 3 jobs gives 83.33 and then 83. No sum,
// meaning no job, gives nullopt, which becomes an empty field in the line. A non-finite mean gives
// 32767 when positive and 0 otherwise.
std::optional<std::int16_t> Average(const std::optional<float>& sum, std::int64_t count) {
  if (!sum) return std::nullopt;
  // 32-bit arithmetic, truncated toward zero, as the line has always held it.
  const float mean = *sum / static_cast<float>(count);
  if (!std::isfinite(mean)) return MetricsText::Saturate16(mean > 0 ? 32767 : 0);
  return MetricsText::Saturate16(static_cast<long long>(std::trunc(static_cast<double>(mean))));
}

std::string PadRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// One line for each log that lost lines, named by its file, and nothing
// while none has: the health text of a logger that writes everything stays
// as it always was.
std::string LostLogLines(const std::vector<FileLogger::TargetLoss>& losses) {
  std::string text;
  for (const auto& loss : losses) {
    if (loss.Lines == 0) continue;
    // Only the file name of the target's template is shown, not its folder.
    const std::string name = std::filesystem::path(loss.PathTemplate).filename().string();
    text += "Log lines lost: " + std::to_string(loss.Lines) + " to " + name + "\n";
  }
  return text;
}

}  // namespace

// Sum, Min and Max start empty, so the first job sets all three from its own time.
void AppPerfStats::Outcome::Add(float elapsedMs) {
  ++Count;
  Sum = Sum.value_or(0.0f) + elapsedMs;
  if (!Min || elapsedMs < *Min) Min = elapsedMs;
  if (!Max || elapsedMs > *Max) Max = elapsedMs;
}

AppPerfStats::AppPerfStats(FileLogger* logger, std::string metricFileTemplate)
    : AppPerfStats(logger, std::move(metricFileTemplate), Options()) {}

AppPerfStats::AppPerfStats(FileLogger* logger, std::string metricFileTemplate, Options options)
    : logger_(logger),
      template_(std::move(metricFileTemplate)),
      clock_(options.Clock ? std::move(options.Clock) : std::make_shared<SystemStatsClock>()),
      figures_(options.Figures ? std::move(options.Figures)
                               : std::make_shared<OwnProcessFigures>()) {
  // The window start and the processor time taken here are the baseline for the first window's CPU
  // share.
  startTime_ = clock_->SteadyNow();
  windowStart_ = startTime_;
  // At least one processor is assumed, so the CPU share never divides by zero.
  processorCount_ = std::max(1, figures_->Processors());
  lastProcessorTimeMs_ = figures_->ProcessorTimeMs();
  Reset();
  ReloadHistory();
  // The timer thread starts only after the reload, so it never touches history_ while the
  // constructor fills it.
  if (options.StartTimer)
    timer_ = std::jthread([this](std::stop_token stop) { RunTimer(std::move(stop)); });
  LogLine("AppPerfStats initialized with metrics timer set to log every " +
          InvariantNumber::FormatN(static_cast<double>(kInterval.count()) / 60000.0, 0) +
          " minutes to " + template_);
}

AppPerfStats::~AppPerfStats() {
  // Stopping and joining here, before any member is destroyed, keeps the timer thread from running
  // LogMetrics on a half-destroyed object. request_stop wakes its wait at once.
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

void AppPerfStats::RunTimer(std::stop_token stop) {
  std::mutex sleepLock;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> sleeping(sleepLock);
  auto next = std::chrono::steady_clock::now() + kInterval;
  while (true) {
    // The predicate is never true, so the wait ends only at the deadline or on a stop request. The
    // local mutex exists only because the wait needs one.
    wake.wait_until(sleeping, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    LogMetrics();
    // Deadlines advance by whole intervals from the first one, so the time LogMetrics takes does
    // not shift later lines. After an overrun, the next wait returns at once.
    next += kInterval;
  }
}

void AppPerfStats::LogLine(const std::string& message) {
  if (logger_ != nullptr) logger_->Log(LogLevel::INF, message);
}

// Callers hold lock_. A user is counted once per window, however many jobs it runs.
void AppPerfStats::AddUser(std::int32_t userId) {
  // A handful of ids at most: a scan beats a hash.
  if (std::find(windowUsers_.begin(), windowUsers_.end(), userId) == windowUsers_.end()) {
    windowUsers_.push_back(userId);
  }
}

void AppPerfStats::AddSuccessJob(std::int32_t userId, float elapsedMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  AddUser(userId);
  successes_.Add(elapsedMs);
}

void AppPerfStats::AddFailedJob(std::int32_t userId, float elapsedMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  AddUser(userId);
  failures_.Add(elapsedMs);
}

void AppPerfStats::AddKnownErrorJob(std::int32_t userId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  AddUser(userId);
  ++knownErrors_;
}

std::string AppPerfStats::GetCurrentDistinctUsers() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::int32_t> users = windowUsers_;
  for (const std::int32_t id : previousUsers_) {
    // The previous window's users are kept so the list does not empty at every window change: with
    // {7,3} now and {3,9} before, the text is "7,3,9".
    if (std::find(users.begin(), users.end(), id) == users.end()) users.push_back(id);
  }
  std::string text;
  for (const std::int32_t id : users) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

AppPerfStats::HealthDetails AppPerfStats::GetHealthDetails() {
  HealthDetails details;
  details.ProcessId = figures_->ProcessId();
  details.MemoryMb = MetricsText::Saturate16(figures_->ResidentBytes() / 1024 / 1024);
  details.Handles = MetricsText::Saturate16(figures_->OpenDescriptors());
  details.Threads = MetricsText::Saturate16(figures_->Threads());
  // The process figures are read before lock_ is taken, so their reads do not hold up the job
  // calls.
  const double processorNow = figures_->ProcessorTimeMs();

  std::lock_guard<std::recursive_mutex> lock(lock_);
  const StatsClock::SteadyPoint now = clock_->SteadyNow();
  details.WindowAge = FormatTimeSpan(MetricsText::Ticks(now - windowStart_));
  details.Uptime = FormatTimeSpan(MetricsText::Ticks(now - startTime_));
  details.WindowSuccesses = MetricsText::Saturate16(successes_.Count);
  details.WindowFailures = MetricsText::Saturate16(failures_.Count);
  details.CumulativeJobs = cumulativeJobs_;
  // The share of the machine since the window began: the processor time
  // taken when the last window closed is where this window starts.
  const double ageMs = std::chrono::duration<double, std::milli>(now - windowStart_).count();
  // A window of zero length leaves CpuPercent at its default.
  if (ageMs > 0) {
    // This is the processor time used since the window began, over the window's wall time on all
    // processors: 500 ms used in a 1000 ms window on 2 processors gives 25.0. The result is
    // rounded to one decimal and never falls below zero.
    const double percent =
        (processorNow - lastProcessorTimeMs_) * 100.0 / (ageMs * processorCount_);
    details.CpuPercent = static_cast<float>(std::max(0.0, std::nearbyint(percent * 10.0) / 10.0));
  }
  return details;
}

std::string AppPerfStats::GetHealth(const std::string& logDirectory, int port) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const StatsClock::SteadyPoint now = clock_->SteadyNow();
  std::string text =
      "Server listening on port " + std::to_string(port) + " LogDir " + logDirectory + "\n";
  // The Overall line holds only closed windows, since Reset adds a window to the totals.
  // Known-error jobs count in the job total, and so as successes, but add no time to the average.
  // For example, 200 jobs with 3 failures give 197 * 100 / 200 = 98.
  if (cumulativeJobs_ > 0) {
    const std::uint32_t successPercent =
        (cumulativeJobs_ - cumulativeFailures_) * 100u / cumulativeJobs_;
    text += "Overall " + std::to_string(cumulativeJobs_) + " jobs, with " +
            std::to_string(successPercent) + "% success and Avg processing " +
            InvariantNumber::FormatF(cumulativeElapsed_ / static_cast<double>(cumulativeJobs_), 0) +
            " ms\n";
  }
  // Columns are padded to 8, 8, 8, 10 and 10 characters so they sit under this header.
  text += "Users   Jobs    Fails   Since     Uptime\n";
  text += PadRight(
      std::to_string(MetricsText::Saturate16(static_cast<long long>(windowUsers_.size()))), 8);
  text += PadRight(std::to_string(MetricsText::Saturate16(successes_.Count)), 8);
  text += PadRight(std::to_string(MetricsText::Saturate16(failures_.Count)), 8);
  text += PadRight(FormatTimeSpan(MetricsText::Ticks(now - windowStart_)), 10);
  text += PadRight(FormatTimeSpan(MetricsText::Ticks(now - startTime_)), 10);
  text += "\n";
  // Lost log lines are added only when some target lost any.
  if (logger_ != nullptr) text += LostLogLines(logger_->LostEntriesByTarget());
  return text;
}

std::string AppPerfStats::GetMetricsLineAndReset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  MetricsEntry entry;
  entry.FailedJobsAvgElapse = Average(failures_.Sum, failures_.Count);
  entry.SuccessJobsAvgElapse = Average(successes_.Sum, successes_.Count);

  const double processorNow = figures_->ProcessorTimeMs();
  // Over the nominal interval, not the window's measured length.
  const double percent = (processorNow - lastProcessorTimeMs_) * 100.0 /
                         (static_cast<double>(kInterval.count()) * processorCount_);
  // The share is rounded to two decimals without the clamp used for health. The processor time
  // taken now becomes the start for the next window and for the health figure.
  entry.CpuPercentUsage = static_cast<float>(std::nearbyint(percent * 100.0) / 100.0);
  lastProcessorTimeMs_ = processorNow;

  entry.MemoryUsageMB = MetricsText::Saturate16(figures_->ResidentBytes() / 1024 / 1024);
  entry.HandleCount = MetricsText::Saturate16(figures_->OpenDescriptors());
  entry.ThreadCount = MetricsText::Saturate16(figures_->Threads());

  entry.UptimeMinutes = MetricsText::Saturate16(
      std::chrono::duration_cast<std::chrono::minutes>(clock_->SteadyNow() - startTime_).count());
  entry.Timestamp = MetricsText::UtcSecond(clock_->UtcNow());
  entry.UserCount = MetricsText::Saturate16(static_cast<long long>(windowUsers_.size()));
  entry.SuccessJobsCount = MetricsText::Saturate16(successes_.Count);
  entry.FailedJobsCount = MetricsText::Saturate16(failures_.Count);
  entry.KnownErrorJobsCount = MetricsText::Saturate16(knownErrors_);
  entry.SuccessJobsMinElapse = successes_.Min;
  entry.SuccessJobsMaxElapse = successes_.Max;
  entry.FailedJobsMinElapse = failures_.Min;
  entry.FailedJobsMaxElapse = failures_.Max;
  entry.SolverUserRateLimitFailures = userRateLimitFailures_;
  entry.SolverGlobalRateLimitFailures = globalRateLimitFailures_;
  entry.ApiGlobalRateLimitFailures = apiRateLimitFailures_;
  // No rate limiter exists, so it has neither users nor clean-ups.
  entry.UserRateLimiterCacheUsers = 0;
  entry.UserRateLimiterCleanupRemovedAvg = 0;

  // The line is built before Reset clears the window it describes; the entry then goes to history_
  // in the same order as the lines.
  std::string line = MetricEntryToTabDelimitedString(entry);
  history_.Enqueue(std::move(entry));
  Reset();
  return line;
}

void AppPerfStats::LogMetrics() {
  try {
    // Every exception is caught, because one escaping the timer thread's function would end the
    // process.
    const std::string line = GetMetricsLineAndReset();
    if (logger_ != nullptr) {
      logger_->LogInternal(LogLevel::INF, line, nullptr, std::string("agg-metric"));
      logger_->Log(LogLevel::INF, "Metrics logged.");
    }
  } catch (...) {
    if (logger_ != nullptr) {
      logger_->Log(LogLevel::ERR, std::current_exception(), "Error logging performance metrics");
    }
  }
}

void AppPerfStats::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The closed window joins the cumulative totals before its counters are cleared.
  cumulativeJobs_ += static_cast<std::uint32_t>(successes_.Count + failures_.Count + knownErrors_);
  cumulativeFailures_ += static_cast<std::uint32_t>(failures_.Count);
  cumulativeElapsed_ +=
      static_cast<double>(successes_.Sum.value_or(0.0f) + failures_.Sum.value_or(0.0f));
  // The users of the closed window are kept for GetCurrentDistinctUsers.
  previousUsers_ = windowUsers_;
  windowUsers_.clear();
  successes_ = Outcome();
  failures_ = Outcome();
  knownErrors_ = 0;
  userRateLimitFailures_ = 0;
  globalRateLimitFailures_ = 0;
  apiRateLimitFailures_ = 0;
  // The clock is read again, so the time spent building the metric line falls into the new window.
  windowStart_ = clock_->SteadyNow();
}

void AppPerfStats::LogSkipped(const MetricsReader::ReadResult& read, const std::string& path) {
  if (read.SkippedLines == 0 && read.SkippedBytes == 0) return;
  LogLine("Metrics reload of " + path + " skipped " + std::to_string(read.SkippedLines) +
          " over-long lines and the first " + std::to_string(read.SkippedBytes) + " bytes.");
}

void AppPerfStats::ReloadHistory() {
  const StatsClock::TimePoint now = clock_->UtcNow();
  // The logger names the month files by the UTC date; so must the reload,
  // or it reads the wrong month for the hours around the turn of a month.
  const std::string current = MetricsText::MonthFile(template_, now);
  LogLine("Upon startup reading metrics from " + current +
          " to put into the in-memory rotatingQueue...");
  const MetricsReader::ReadResult thisMonth =
      MetricsReader::ReadLastEntriesFromLogFile(current, kHistoryCapacity);
  LogLine("Current month metrics reload: Read " + std::to_string(thisMonth.TotalLines) +
          " metrics lines from " + current +
          " to put into the in-memory rotatingQueue. success_parsed_lines=" +
          std::to_string(thisMonth.ParsedLines) +
          ", failed_parsing_lines=" + std::to_string(thisMonth.FailedLines));
  LogSkipped(thisMonth, current);
  if (thisMonth.Entries.empty()) {
    LogLine("Current month metrics log file has no records or does not exist: " + current);
  }
  const auto k = static_cast<std::int32_t>(thisMonth.Entries.size());
  // When this month holds fewer than kHistoryCapacity entries, the rest comes from the previous
  // month's file, which is read only if it exists. With 300 entries now, at most kHistoryCapacity
  // - 300 older ones are read.
  if (k < kHistoryCapacity) {
    const std::string previous = MetricsText::MonthFile(template_, now, 1);
    std::error_code ignored;
    if (std::filesystem::exists(previous, ignored)) {
      LogLine("Current log file has " + std::to_string(k) + " entries (< " +
              std::to_string(kHistoryCapacity) + "). Reading remaining " +
              std::to_string(kHistoryCapacity - k) + " entries from previous month: " + previous +
              "...");
      const MetricsReader::ReadResult lastMonth =
          MetricsReader::ReadLastEntriesFromLogFile(previous, kHistoryCapacity - k);
      LogLine("Previous month metrics reload: Read " + std::to_string(lastMonth.TotalLines) +
              " metrics lines from " + previous +
              " to put into the in-memory rotatingQueue. success_parsed_lines=" +
              std::to_string(lastMonth.ParsedLines) +
              ", failed_parsing_lines=" + std::to_string(lastMonth.FailedLines));
      LogSkipped(lastMonth, previous);
      // The previous month is enqueued first, so history_ runs from oldest to newest.
      for (const MetricsEntry& entry : lastMonth.Entries) history_.Enqueue(entry);
    }
  }
  for (const MetricsEntry& entry : thisMonth.Entries) history_.Enqueue(entry);
  const std::int32_t n = history_.Count();
  // The hydration percentage is integer arithmetic on the final count of history_.
  LogLine(
      "Completed reading " + std::to_string(n) +
      " metrics lines to populate in-memory rotatingQueue. In-memory metrics history is now " +
      std::to_string(n * 100 / kHistoryCapacity) +
      "% hydrated from disk (full hydration represents 7 days of per 10 minutes metric records).");
}

std::string AppPerfStats::MetricEntryToTabDelimitedString(const MetricsEntry& e) {
  const std::string fields[] = {
      std::to_string(e.UserCount),
      std::to_string(e.SuccessJobsCount),
      Optional16(e.SuccessJobsAvgElapse),
      std::to_string(e.FailedJobsCount),
      Optional16(e.FailedJobsAvgElapse),
      MetricsText::N2(e.CpuPercentUsage),
      std::to_string(e.MemoryUsageMB),
      std::to_string(e.HandleCount),
      std::to_string(e.ThreadCount),
      std::to_string(e.UptimeMinutes),
      OptionalFloat(e.SuccessJobsMinElapse),
      OptionalFloat(e.SuccessJobsMaxElapse),
      OptionalFloat(e.FailedJobsMinElapse),
      OptionalFloat(e.FailedJobsMaxElapse),
      std::to_string(e.KnownErrorJobsCount),
      std::to_string(e.SolverUserRateLimitFailures),
      std::to_string(e.SolverGlobalRateLimitFailures),
      std::to_string(e.ApiGlobalRateLimitFailures),
      std::to_string(e.UserRateLimiterCacheUsers),
      MetricsText::Float(e.UserRateLimiterCleanupRemovedAvg),
  };
  std::string line;
  for (const std::string& field : fields) {
    // Every field but the first is preceded by a tab, even when it is empty, so a missing average
    // or minimum keeps all 20 columns in place. A window without failures therefore has empty
    // fields between its tabs.
    if (!line.empty() || &field != &fields[0]) line += '\t';
    line += field;
  }
  return line;
}

std::string AppPerfStats::FormatTimeSpan(std::int64_t ticks) {
  return MetricsText::TimeSpan(ticks);
}

}  // namespace varkolin
