#include "logging/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "logging/FileCreationTime.h"
#include "logging/FolderHandle.h"
#include "logging/LogTimeFormat.h"

namespace varkolin {

namespace fs = std::filesystem;

namespace {

// A position at or after pos, eight bytes at a time, before which no byte
// is a control byte or DEL; the caller goes on byte by byte from there. A
// job line carries a whole program text, mostly plain.
std::size_t ControlFreeRunEnd(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; pos + sizeof(std::uint64_t) <= text.size(); pos += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    // A byte below 0x20 borrows into its high bit; a byte of 0x80 or more
    // (UTF-8 past ASCII) may set it too, which only ends the run early.
    const std::uint64_t del = word ^ (0x7F * kOnes);
    if (((word - 0x20 * kOnes) | (del - kOnes)) & kHighBits) break;
  }
  return pos;
}

constexpr std::size_t kBuilderCapacity = 32768;
constexpr std::size_t kBuilderShrinkAbove = 1048576;
constexpr std::size_t kLogBatchSize = 10000;
constexpr std::size_t kMetricBatchMax = 1024;
constexpr long long kTicksPerSecond = 10'000'000;
constexpr long long kDropWarningIntervalTicks = 60 * kTicksPerSecond;
constexpr std::int32_t kDefaultCapacity = 50000;
constexpr std::int32_t kDefaultLogFlushMs = 250;
// Under heavy load a whole pause lets thousands of lines pile up, and the
// allocator keeps the memory of the deepest pile-up for good; waking the
// writer at this backlog keeps the queue shallow, while a quiet server still
// writes once a pause.
constexpr std::size_t kLogWakeBacklog = 2048;
// Job records quote whole programs: a few hundred large ones are as heavy as
// thousands of lines, so the writer is woken by the bytes waiting too, and
// writes a target's lines out whenever they reach this size rather than
// holding a whole batch of them in memory.
constexpr std::size_t kLogWakeBytes = 4 * 1048576;
constexpr std::size_t kLogWriteAbove = 1048576;
constexpr std::int32_t kDefaultMetricFlushMs = 500;
constexpr std::int32_t kDefaultSyncBudget = 20;
constexpr std::int32_t kDefaultRetentionHours = 24;
// Far beyond any sensible sweep period, yet small enough that a deadline of
// "now + period" cannot overflow the steady clock.
constexpr std::int32_t kMaxRetentionHours = 100000;
// A stop waits this long for a writer that may be stuck in open() or
// write() (a FIFO nobody reads, a hung network file system) before it gives
// up on what is still queued; the process must end all the same.
constexpr auto kStopWriterWait = std::chrono::milliseconds(2000);
// An error line written at once waits no longer than this for a batch in
// progress; after that it goes through the queue like any other line.
constexpr auto kSyncWriteWait = std::chrono::milliseconds(1000);
// Logs quote the programs people solve: only the account that runs the
// server may read them (a stricter umask still applies on top).
constexpr mode_t kFileMode = 0600;
constexpr const char* kRetentionTag =
    "[LOGGER_RETENTION_CLEANUP] Retention cleanup (RunRetentionCleanup)";

const std::shared_ptr<const LoggerConfig>& RequireConfig(
    const std::shared_ptr<const LoggerConfig>& config) {
  if (!config) throw std::invalid_argument("config");
  return config;
}

std::size_t LogCapacity(const LoggerConfig& config) {
  const std::int32_t capacity =
      config.Log && config.Log->Queue ? config.Log->Queue->Capacity : kDefaultCapacity;
  if (capacity < 0) throw std::invalid_argument("Log.Queue.Capacity must not be negative");
  return static_cast<std::size_t>(capacity);
}

std::size_t MetricCapacity(const LoggerConfig& config) {
  const std::int32_t capacity =
      config.Metric && config.Metric->Queue ? config.Metric->Queue->Capacity : kDefaultCapacity;
  if (capacity < 0) throw std::invalid_argument("Metric.Queue.Capacity must not be negative");
  return static_cast<std::size_t>(capacity);
}

std::string ExecutableDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path().string();
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

std::string JoinToBase(const std::string& base, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  if (path.empty()) return base;
  if (!base.empty() && base.back() == '/') return base + path;
  return base + "/" + path;
}

void ReplaceAll(std::string& text, const std::string& token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// "*" stands for any run of characters; the whole name must match.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  std::size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writes every byte or throws; `written` counts what reached the file, so a
// failed append knows how far it got.
void WriteAll(const FileLogger::FileWriter& writer, int fd, std::string_view bytes,
              std::size_t& written, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = writer(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress would be retried for ever.
    if (n <= 0)
      throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write " + path);
    const auto done = std::min(static_cast<std::size_t>(n), bytes.size());
    bytes.remove_prefix(done);
    written += done;
  }
}

// Opens the file `name` of the folder for appending; `created` tells
// whether this call made it. Answers -1 with errno set when it cannot (ENOENT
// when the folder held has been deleted since it was reached). Only a
// regular file is taken: O_NONBLOCK keeps a FIFO in its place from blocking
// the open, and the check after it from blocking the writes; the folder
// handle never opens through a link, so a link planted in the log folder
// cannot send the lines to a file outside it. Opened for reading too, so
// the end of the file can be looked at.
int OpenForAppend(const FolderHandle& folder, const std::string& name, bool& created) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    created = false;
    int fd = folder.OpenFile(name, kFlags | O_CREAT | O_EXCL, kFileMode);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = folder.OpenFile(name, kFlags);
    if (fd >= 0) {
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    // A sweep or a user deleted the file between the two opens.
    if (errno != ENOENT) return -1;
  }
  errno = ENOENT;
  return -1;
}

bool IsLinkPath(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A link in place of a folder of the logs is said as plainly as one in
// place of a file.
void ThrowIfLink(const std::string& folder, int error) {
  if ((error == ENOTDIR || error == ELOOP) && IsLinkPath(folder))
    throw std::runtime_error(folder + " is a symbolic link");
}

// The folder part and the name of a rendered path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether the file ends inside a line: a crash (or a failed write that
// could not be cut back) left part of a record, and the next append must
// not glue itself onto it. A file holding only the byte-order mark ends no
// line.
bool EndsInsideLine(int fd, off_t size) {
  if (size <= 0) return false;
  char tail[3] = {};
  const auto want = static_cast<std::size_t>(std::min<off_t>(size, 3));
  if (::pread(fd, tail, want, size - static_cast<off_t>(want)) != static_cast<ssize_t>(want)) {
    return false;
  }
  if (tail[want - 1] == '\n') return false;
  return !(size == 3 && std::string_view(tail, 3) == kByteOrderMark);
}

// The running total goes with each report: when standard output is itself
// a file that cannot take more, the next report that gets out still tells
// everything lost until then.
void ReportBatchFailure(const std::string& path, const std::string& errorText, std::uint64_t lines,
                        std::uint64_t total) {
  const std::string line = "Failed to write log batch to " + path + "\nException: " + errorText +
                           "\nLines lost: " + std::to_string(lines) + " (" + std::to_string(total) +
                           " to this log since the start).\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool Accepts(const LoggerConfig::LogTargetConfig& target, LogLevel level,
             const std::optional<std::string>& category) {
  return target.Category == category && IsAtOrAbove(level, target.MinLevel);
}

// Never 0, which stands for "not in the file system".
long long SteadyTicks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::max<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void SayAbandoned(const char* kind, const std::string& file, std::uint64_t lines) {
  const std::string text = std::string("The ") + kind + " writer of " + file +
                           " did not finish within " +
                           std::to_string(kStopWriterWait.count() / 1000) +
                           " s: " + std::to_string(lines) + " queued lines were not written.\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void ShrinkIfGrown(std::string& builder) {
  builder.clear();
  if (builder.capacity() > kBuilderShrinkAbove) {
    std::string fresh;
    fresh.reserve(kBuilderCapacity);
    builder.swap(fresh);
  }
}

}  // namespace

// The lines of one target on their way to one file: written out whole when
// the batch ends, when they grow large, or when a line belongs to another
// file.
struct FileLogger::FileOutput {
  std::string Builder;
  // The file the builder's lines go to and the UTC hour it holds for; empty
  // at first, so that the first line renders its path.
  CachedPath File{std::string(), TimePoint::max(), TimePoint::min()};
  std::uint64_t Lines = 0;
  // The target whose lines these are (the metric target's place after the
  // log targets for the metric file).
  std::size_t Target = 0;
  // The metric file's failures are counted only.
  bool ReportFailure = true;
};

// The writer of one log file: its own queue, thread and lock, so that a file
// the file system holds up keeps only its own lines waiting.
struct FileLogger::TargetWriter {
  explicit TargetWriter(std::size_t capacity) : Queue(capacity) {}

  bool Takes(const std::vector<LoggerConfig::LogTargetConfig>& targets, LogLevel level,
             const std::optional<std::string>& category) const {
    for (const std::size_t t : Targets) {
      if (t < targets.size() && Accepts(targets[t], level, category)) return true;
    }
    return false;
  }

  BoundedChannel<LogEntry> Queue;
  // The targets written to this file, in list order, each with its lines.
  std::vector<std::size_t> Targets;
  std::vector<FileOutput> Outputs;
  std::vector<LogEntry> Batch;
  // Held for every append to the file: the drain, Flush, synchronous writes.
  std::timed_mutex Lock;
  // Text queued since the writer last started on the queue.
  std::atomic<std::size_t> QueuedBytes{0};
  // When the drain or a synchronous write took the lock to write, in
  // steady-clock ticks; 0 while neither holds it.
  std::atomic<long long> BusySince{0};
  bool DrainDone = false;  // guarded by StopMutex
  bool Abandoned = false;  // a stop found it stuck; guarded by DisposeLock
  std::thread Drain;
};

// Program text quoted in a message may carry any byte; a NUL or an escape
// sequence must not reach a text file raw, where it cuts the line short for
// many readers or drives the terminal of whoever prints the file. TAB, CR and
// LF stay: multi-line texts such as error texts are written on purpose. The
// \uXXXX form is a JSON escape too, so a JSON line stays valid and keeps its
// value.
void FileLogger::AppendEscaped(std::string& builder, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    i = ControlFreeRunEnd(text, i);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\r' || c == '\n') continue;
    builder.append(text.substr(from, i - from));
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    builder.append(escape, 6);
    from = i + 1;
  }
  builder.append(text.substr(from));
}

void FileLogger::CreatePrivateDirectories(const fs::path& folder) noexcept {
  FolderHandle::MakePrivateFolders(folder);
}

FileLogger::FileLogger(std::shared_ptr<const LoggerConfig> config)
    : FileLogger(std::move(config), UtcClock()) {}

FileLogger::FileLogger(std::shared_ptr<const LoggerConfig> config, UtcClock utcClock)
    : FileLogger(std::move(config), std::move(utcClock), FileWriter()) {}

FileLogger::FileLogger(std::shared_ptr<const LoggerConfig> config, UtcClock utcClock,
                       FileWriter fileWriter)
    : config_(RequireConfig(config)),
      clock_(utcClock ? std::move(utcClock)
                      : UtcClock([] { return std::chrono::system_clock::now(); })),
      writer_(fileWriter ? std::move(fileWriter)
                         : FileWriter([](int fd, const char* data, std::size_t size) {
                             return ::write(fd, data, size);
                           })),
      baseDirectory_(ExecutableDirectory()),
      logCapacity_(LogCapacity(*config_)),
      metricQueue_(MetricCapacity(*config_)),
      metricOutput_(std::make_unique<FileOutput>()) {
  const auto& targets = Targets();
  hasMetricTarget_ = MetricTarget() != nullptr;
  lostByTarget_ = std::make_unique<std::atomic<std::uint64_t>[]>(targets.size() + 1);
  logFolder_ = std::make_unique<HeldFolder>(
      targets.empty() ? fs::path() : fs::path(ResolveDirectoryPart(targets.front().PathTemplate)),
      true);
  std::vector<std::string> files;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const std::string file = WriterKey(targets[t].PathTemplate);
    const auto w =
        static_cast<std::size_t>(std::find(files.begin(), files.end(), file) - files.begin());
    if (w == files.size()) {
      files.push_back(file);
      writers_.push_back(std::make_unique<TargetWriter>(logCapacity_));
    }
    writers_[w]->Targets.push_back(t);
    FileOutput& output = writers_[w]->Outputs.emplace_back();
    output.Builder.reserve(kBuilderCapacity);
    output.Target = t;
    writerOfTarget_.push_back(w);
  }
  metricOutput_->Builder.reserve(kBuilderCapacity);
  metricOutput_->Target = targets.size();
  metricOutput_->ReportFailure = false;
  if (hasMetricTarget_) {
    const auto found =
        std::find(files.begin(), files.end(), WriterKey(MetricTarget()->PathTemplate));
    if (found != files.end()) metricLock_ = &writers_[found - files.begin()]->Lock;
  }

  // Rendering creates each target's folder, so the first batch finds it.
  try {
    for (const auto& target : targets) RenderFilePathTemplate(target.PathTemplate);
  } catch (...) {
  }
  if (hasMetricTarget_) {
    try {
      RenderFilePathTemplate(MetricTarget()->PathTemplate);
    } catch (...) {
    }
  }

  try {
    for (auto& writer : writers_) {
      writer->Drain = std::thread([this, w = writer.get()] { ProcessLogsQueue(*w); });
    }
    if (hasMetricTarget_) metricDrainTask_ = std::thread([this] { ProcessMetricsQueue(); });
    retentionTimer_ = std::thread([this] { RetentionLoop(); });
  } catch (...) {
    StopAndJoinAll();
    throw;
  }
}

FileLogger::~FileLogger() {
  FileLogger::Dispose();
  // A drain still inside a batch after Dispose's grace period must finish
  // before the object goes away.
  StopAndJoinAll();
}

const std::vector<LoggerConfig::LogTargetConfig>& FileLogger::Targets() const {
  static const std::vector<LoggerConfig::LogTargetConfig> kNone;
  if (!config_->Log || !config_->Log->Targets) return kNone;
  return *config_->Log->Targets;
}

const LoggerConfig::MetricTargetConfig* FileLogger::MetricTarget() const {
  if (!config_->Metric || !config_->Metric->Target) return nullptr;
  return &*config_->Metric->Target;
}

// Two templates that name the same file share its writer.
std::string FileLogger::WriterKey(const std::string& pathTemplate) const {
  return fs::path(JoinToBase(baseDirectory_, pathTemplate)).lexically_normal().string();
}

void FileLogger::Log(LogLevel level, const std::string& message) noexcept {
  try {
    LogInternal(level, message, nullptr, std::nullopt);
  } catch (...) {
  }
}

void FileLogger::Log(LogLevel level, std::exception_ptr error,
                     const std::string& message) noexcept {
  try {
    LogInternal(level, message, std::move(error), std::nullopt);
  } catch (...) {
  }
}

void FileLogger::LogInternal(LogLevel level, std::optional<std::string> message,
                             std::exception_ptr error,
                             std::optional<std::string> category) noexcept {
  try {
    const auto& targets = Targets();
    if (targets.empty() || writers_.empty()) return;
    std::size_t last = writers_.size();
    for (std::size_t w = 0; w < writers_.size(); ++w) {
      if (writers_[w]->Takes(targets, level, category)) last = w;
    }
    if (last == writers_.size()) return;

    LogEntry entry(clock_(), level, std::move(message), std::move(error), std::move(category));
    const auto& queue = config_->Log->Queue;
    if (queue && static_cast<std::int32_t>(level) >= queue->SyncMinLevel &&
        TryDoSynchronousCriticalWrite(entry)) {
      return;
    }
    // Into the queue of every file that takes it; only the last one gets the
    // entry itself, the others a copy.
    const std::size_t bytes = (entry.Message() ? entry.Message()->size() : 0) + 64;
    bool dropped = false;
    for (std::size_t w = 0; w <= last; ++w) {
      TargetWriter& writer = *writers_[w];
      if (w < last && !writer.Takes(targets, entry.Level(), entry.Category())) continue;
      const bool accepted = w == last ? writer.Queue.TryWrite(std::move(entry))
                                      : writer.Queue.TryWrite(LogEntry(entry));
      if (!accepted) {
        droppedCount_.fetch_add(1);
        dropped = true;
      } else if (writer.QueuedBytes.fetch_add(bytes) + bytes >= kLogWakeBytes) {
        writer.Queue.RequestEarlyRead();
      }
    }
    if (dropped) EmitQueueDropWarningIfNeeded();
  } catch (...) {
  }
}

// The text lands whole or not at all: a file left ending in half a line
// would glue the next append onto it, and a reader of JSON lines would lose
// both records. Called under WriteLock, so no other append of this process
// moves the end of the file meanwhile.
void FileLogger::AppendToFile(const std::string& path, const std::string& text,
                              bool markWhenCreated) {
  const auto [folderPath, name] = SplitPath(path);
  bool created = false;
  FolderHandle folder;
  int fd = -1;
  int error = 0;
  // A folder deleted (by hand, or by a clean-up of the log directory) after
  // it was reached is reached again, made afresh: it would otherwise cost
  // every line until the next render.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    std::string failed;
    folder = logFolder_->Reach(folderPath, true, failed);
    if (!folder.IsOpen()) {
      error = errno;
      ThrowIfLink(failed, error);
      throw std::system_error(error, std::generic_category(), "cannot open the folder " + failed);
    }
    fd = OpenForAppend(folder, name, created);
    error = errno;
    if (error != ENOENT) break;
  }
  if (fd < 0) {
    if (error == EINVAL) throw std::runtime_error(path + " is not a regular file");
    if (error == ELOOP && folder.IsLink(name))
      throw std::runtime_error(path + " is a symbolic link");
    throw std::system_error(error, std::generic_category(), "cannot open " + path);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot examine " + path);
  }
  // Only a file made by this very call gets the byte-order mark, so an
  // existing file is never given a second one in the middle.
  const std::string_view lead =
      created ? (markWhenCreated ? kByteOrderMark : std::string_view())
              : (EndsInsideLine(fd, info.st_size) ? "\n" : std::string_view());
  std::size_t written = 0;
  try {
    WriteAll(writer_, fd, lead, written, path);
    WriteAll(writer_, fd, text, written, path);
  } catch (...) {
    (void)::ftruncate(fd, info.st_size);
    ::close(fd);
    // Gone again, so that the next append makes it afresh, mark included.
    if (created) ::unlinkat(folder.Fd(), name.c_str(), 0);
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "cannot close " + path);
  }
}

bool FileLogger::TryDoSynchronousCriticalWrite(const LogEntry& entry) {
  const std::int32_t budget =
      config_->General ? config_->General->MaxSyncWritesPerSecond : kDefaultSyncBudget;
  if (budget <= 0 || writerOfTarget_.empty()) return false;
  {
    // A fixed window that opens at the first synchronous write after the
    // previous one ended. A clock set back opens one too: the window would
    // otherwise last until the clock caught up again.
    std::lock_guard<std::mutex> lock(budgetLock_);
    const long long now = LogTimeFormat::Ticks(clock_());
    if (syncWindowStart_ == 0) syncWindowStart_ = now;
    if (now - syncWindowStart_ > kTicksPerSecond || now < syncWindowStart_) {
      syncWindowStart_ = now;
      syncWritesInWindow_ = 0;
    }
    if (syncWritesInWindow_ >= budget) return false;
    ++syncWritesInWindow_;
  }
  try {
    const auto& primary = Targets().front();
    TargetWriter& writer = *writers_[writerOfTarget_.front()];
    std::string line;
    AppendLogEntryToBuilder(line, entry, primary);
    const std::string path = PathAt(primary.PathTemplate, entry.Timestamp()).Path;
    // A writer that has held the file this long may be stuck in the file
    // system: the line goes through the queue rather than keep its caller
    // waiting once more.
    const long long busySince = writer.BusySince.load();
    const bool stuck =
        busySince != 0 &&
        SteadyTicks() - busySince >
            std::chrono::duration_cast<std::chrono::nanoseconds>(kSyncWriteWait).count();
    std::unique_lock<std::timed_mutex> lock(writer.Lock, std::defer_lock);
    if (stuck ? !lock.try_lock() : !lock.try_lock_for(kSyncWriteWait)) return false;
    // A write that hangs here holds its caller; the callers after it need
    // not wait for it as well.
    writer.BusySince.store(SteadyTicks());
    try {
      AppendToFile(path, line, false);
    } catch (...) {
      writer.BusySince.store(0);
      throw;
    }
    writer.BusySince.store(0);
    return true;
  } catch (...) {
    return false;
  }
}

void FileLogger::EmitQueueDropWarningIfNeeded() {
  const long long now = LogTimeFormat::Ticks(clock_());
  long long previous = lastDropWarning_.load();
  // A clock set back by more than the interval counts as the interval gone
  // by: drops would otherwise go unsaid until the clock caught up again.
  if (now - previous <= kDropWarningIntervalTicks && previous - now <= kDropWarningIntervalTicks)
    return;
  // Swapping blindly would let every thread that passed the check above warn
  // whenever its clock read was later than the winner's; only the thread that
  // replaces the very value it checked may warn.
  if (!lastDropWarning_.compare_exchange_strong(previous, now)) return;
  const long long dropped = droppedCount_.exchange(0);
  std::string message = "LOGGER_QUEUE_FULL: Dropping messages.";
  if (dropped > 0)
    message = "LOGGER_QUEUE_FULL: Dropping messages. Dropped=" + std::to_string(dropped) + ".";
  LogInternal(LogLevel::WRN, std::move(message), nullptr, std::nullopt);
}

void FileLogger::AppendLogEntryToBuilder(std::string& builder, const LogEntry& entry,
                                         const LoggerConfig::LogTargetConfig& target) {
  if (!target.TimestampFormat.empty()) {
    builder +=
        LogTimeFormat::Format(entry.Timestamp(), target.TimestampFormat, target.UseLocalTime);
  }
  if (!target.LevelFormat.empty()) {
    builder += LogTimeFormat::FormatComposite(target.LevelFormat, LogLevelText(entry.Level()));
  }
  if (entry.Message()) AppendEscaped(builder, *entry.Message());
  if (entry.Exception()) {
    builder += '\n';
    AppendEscaped(builder, LogEntry::ErrorText(entry.Exception()));
  }
  builder += '\n';
}

void FileLogger::MarkDone(bool& flag) {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    flag = true;
  }
  stopSignal_.notify_all();
}

bool FileLogger::IsDone(const bool& flag) {
  std::lock_guard<std::mutex> lock(stopMutex_);
  return flag;
}

void FileLogger::ProcessLogsQueue(TargetWriter& writer) {
  std::int32_t pauseMs = config_->Log && config_->Log->Queue ? config_->Log->Queue->FlushIntervalMs
                                                             : kDefaultLogFlushMs;
  if (pauseMs < 0) pauseMs = 0;
  try {
    for (;;) {
      if (writer.Queue.WaitToRead(stopping_) != BoundedChannel<LogEntry>::WaitResult::DataAvailable)
        break;
      {
        std::lock_guard<std::timed_mutex> lock(writer.Lock);
        writer.BusySince.store(SteadyTicks());
        try {
          writer.QueuedBytes.store(0);
          while (writer.Queue.HasItems()) WriteLogsBatch(writer);
        } catch (...) {
        }
        writer.BusySince.store(0);
      }
      // A completed queue ends the pause at once, so a stop finds the rest
      // of the queue written without waiting out the pause.
      const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
      if (writer.Queue.WaitForBacklog(kLogWakeBacklog, pauseEnd, stopping_) ==
          BoundedChannel<LogEntry>::WaitResult::Cancelled) {
        break;
      }
    }
  } catch (...) {
  }
  MarkDone(writer.DrainDone);
}

void FileLogger::ProcessMetricsQueue() {
  std::int32_t pauseMs = config_->Metric && config_->Metric->Queue
                             ? config_->Metric->Queue->FlushIntervalMs
                             : kDefaultMetricFlushMs;
  if (pauseMs < 0) pauseMs = 0;
  try {
    for (;;) {
      if (metricQueue_.WaitToRead(stopping_) !=
          BoundedChannel<MetricEntry>::WaitResult::DataAvailable)
        break;
      {
        std::lock_guard<std::timed_mutex> lock(*metricLock_);
        try {
          while (metricQueue_.HasItems()) WriteMetricsBatch();
        } catch (...) {
        }
      }
      // Only a full or completed queue ends the pause early.
      const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
      if (metricQueue_.WaitForBacklog(std::numeric_limits<std::size_t>::max(), pauseEnd,
                                      stopping_) ==
          BoundedChannel<MetricEntry>::WaitResult::Cancelled) {
        break;
      }
    }
  } catch (...) {
  }
  MarkDone(metricDrainDone_);
}

// Lines go to the file of their own time stamp: a batch that spans the turn
// of an hour, or a clock set back or forward, is split between the files.
void FileLogger::AimAt(FileOutput& output, const std::string& pathTemplate, TimePoint utc) {
  if (utc >= output.File.Start && utc < output.File.Expiry) return;
  CachedPath file = PathAt(pathTemplate, utc);
  if (file.Path != output.File.Path) WriteOut(output);
  output.File = std::move(file);
}

void FileLogger::WriteOut(FileOutput& output) noexcept {
  if (!output.Builder.empty()) {
    try {
      AppendToFile(output.File.Path, output.Builder, true);
    } catch (...) {
      const std::uint64_t total = CountLost(output.Target, output.Lines);
      if (output.ReportFailure) {
        ReportBatchFailure(output.File.Path, LogEntry::ErrorText(std::current_exception()),
                           output.Lines, total);
      }
    }
  }
  output.Builder.clear();
  output.Lines = 0;
}

void FileLogger::WriteLogsBatch(TargetWriter& writer) {
  const auto& targets = Targets();
  writer.Batch.clear();
  writer.Queue.TryReadMany(writer.Batch, kLogBatchSize);
  for (const auto& entry : writer.Batch) {
    for (std::size_t k = 0; k < writer.Outputs.size(); ++k) {
      const std::size_t t = writer.Targets[k];
      if (t >= targets.size() || !Accepts(targets[t], entry.Level(), entry.Category())) continue;
      FileOutput& output = writer.Outputs[k];
      AimAt(output, targets[t].PathTemplate, entry.Timestamp());
      AppendLogEntryToBuilder(output.Builder, entry, targets[t]);
      ++output.Lines;
      if (output.Builder.size() >= kLogWriteAbove) WriteOut(output);
    }
  }
  writer.Batch.clear();
  for (auto& output : writer.Outputs) {
    WriteOut(output);
    ShrinkIfGrown(output.Builder);
  }
}

void FileLogger::WriteMetricsBatch() {
  std::int32_t capacity = config_->Metric && config_->Metric->Queue
                              ? config_->Metric->Queue->Capacity
                              : static_cast<std::int32_t>(kMetricBatchMax);
  if (capacity < 1) capacity = 1;
  if (capacity > static_cast<std::int32_t>(kMetricBatchMax))
    capacity = static_cast<std::int32_t>(kMetricBatchMax);
  metricBatch_.clear();
  metricQueue_.TryReadMany(metricBatch_, static_cast<std::size_t>(capacity));
  const LoggerConfig::MetricTargetConfig* target = MetricTarget();
  if (metricBatch_.empty() || target == nullptr) {
    metricBatch_.clear();
    return;
  }
  FileOutput& output = *metricOutput_;
  for (const auto& entry : metricBatch_) {
    AimAt(output, target->PathTemplate, entry.Timestamp);
    if (!target->TimestampFormat.empty()) {
      output.Builder += LogTimeFormat::Format(entry.Timestamp, target->TimestampFormat, true);
    }
    output.Builder += entry.Line;
    output.Builder += '\n';
    ++output.Lines;
  }
  metricBatch_.clear();
  WriteOut(output);
  ShrinkIfGrown(output.Builder);
}

void FileLogger::Flush() noexcept {
  for (auto& writer : writers_) {
    try {
      std::lock_guard<std::timed_mutex> lock(writer->Lock);
      WriteAllQueued(*writer);
    } catch (...) {
    }
  }
  try {
    std::lock_guard<std::timed_mutex> lock(*metricLock_);
    WriteAllQueuedMetrics();
  } catch (...) {
  }
}

void FileLogger::WriteAllQueued(TargetWriter& writer) noexcept {
  try {
    while (writer.Queue.HasItems()) WriteLogsBatch(writer);
  } catch (...) {
  }
}

void FileLogger::WriteAllQueuedMetrics() noexcept {
  try {
    while (metricQueue_.HasItems()) WriteMetricsBatch();
  } catch (...) {
  }
}

bool FileLogger::Dispose() noexcept {
  try {
    // A second stop (the stop deadline's) must not wait on a first one that
    // is stuck behind a writer.
    std::unique_lock<std::timed_mutex> serial(disposeLock_, 2 * kStopWriterWait);
    if (!serial.owns_lock()) return false;
    // A completed queue ends its drain once the drain has written what the
    // queue holds, so every file is written at once by its own writer, and
    // one wait serves them all however many of them hang.
    for (auto& writer : writers_) {
      try {
        writer->Queue.Complete();
      } catch (...) {
      }
    }
    try {
      metricQueue_.Complete();
    } catch (...) {
    }
    const bool metricStarted = metricDrainTask_.joinable();
    try {
      std::unique_lock<std::mutex> lock(stopMutex_);
      // A writer already given up on is not waited for a second time.
      stopSignal_.wait_for(lock, kStopWriterWait, [&] {
        for (const auto& writer : writers_) {
          if (!writer->DrainDone && !writer->Abandoned) return false;
        }
        return !metricStarted || metricDrainDone_ || metricAbandoned_;
      });
    } catch (...) {
    }
    bool allDone = true;
    for (auto& writer : writers_) {
      try {
        if (!IsDone(writer->DrainDone)) {
          allDone = false;
          if (!writer->Abandoned) {
            writer->Abandoned = true;
            ReportAbandonedLines(*writer);
          }
        } else if (writer->Queue.HasItems()) {
          // A drain that ended on a failure leaves its queue to the stop.
          std::unique_lock<std::timed_mutex> lock(writer->Lock, kStopWriterWait);
          if (lock.owns_lock()) {
            WriteAllQueued(*writer);
          } else {
            ReportAbandonedLines(*writer);
          }
        }
      } catch (...) {
      }
    }
    try {
      if (metricStarted && !IsDone(metricDrainDone_)) {
        allDone = false;
        if (!metricAbandoned_) {
          metricAbandoned_ = true;
          ReportAbandonedMetrics();
        }
      } else if (metricQueue_.HasItems()) {
        std::unique_lock<std::timed_mutex> lock(*metricLock_, kStopWriterWait);
        if (lock.owns_lock()) {
          WriteAllQueuedMetrics();
        } else {
          ReportAbandonedMetrics();
        }
      }
    } catch (...) {
    }
    try {
      {
        std::lock_guard<std::mutex> lock(stopMutex_);
        retentionStopping_ = true;
      }
      stopSignal_.notify_all();
      if (retentionTimer_.joinable() && retentionTimer_.get_id() != std::this_thread::get_id()) {
        retentionTimer_.join();
      }
    } catch (...) {
    }
    try {
      {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_.store(true);
      }
      stopSignal_.notify_all();
      for (auto& writer : writers_) writer->Queue.WakeReaders();
      metricQueue_.WakeReaders();
    } catch (...) {
    }
    try {
      const auto self = std::this_thread::get_id();
      for (auto& writer : writers_) {
        if (IsDone(writer->DrainDone) && writer->Drain.joinable() &&
            writer->Drain.get_id() != self) {
          writer->Drain.join();
        }
      }
      if (IsDone(metricDrainDone_) && metricDrainTask_.joinable() &&
          metricDrainTask_.get_id() != self) {
        metricDrainTask_.join();
      }
    } catch (...) {
    }
    return allDone;
  } catch (...) {
  }
  return false;
}

std::string FileLogger::WriterName(const std::string& pathTemplate) const {
  {
    std::lock_guard<std::mutex> lock(pathCacheLock_);
    const auto found = pathCache_.find(pathTemplate);
    if (found != pathCache_.end()) return found->second.Path;
  }
  return JoinToBase(baseDirectory_, pathTemplate);
}

void FileLogger::ReportAbandonedLines(TargetWriter& writer) noexcept {
  try {
    // Taken out of the queue, so that a writer that comes back later does
    // not write lines already reported as lost.
    std::vector<LogEntry> entries;
    writer.Queue.TryReadMany(entries, writer.Queue.Count());
    const auto& targets = Targets();
    std::uint64_t lines = 0;
    for (const std::size_t t : writer.Targets) {
      std::uint64_t lost = 0;
      for (const auto& entry : entries) {
        if (t < targets.size() && Accepts(targets[t], entry.Level(), entry.Category())) ++lost;
      }
      CountLost(t, lost);
      lines += lost;
    }
    const std::string file = writer.Targets.front() < targets.size()
                                 ? WriterName(targets[writer.Targets.front()].PathTemplate)
                                 : "";
    SayAbandoned("log", file, lines);
  } catch (...) {
  }
}

void FileLogger::ReportAbandonedMetrics() noexcept {
  try {
    std::vector<MetricEntry> entries;
    metricQueue_.TryReadMany(entries, metricQueue_.Count());
    CountLost(Targets().size(), entries.size());
    const auto* target = MetricTarget();
    SayAbandoned("metric", target != nullptr ? WriterName(target->PathTemplate) : "",
                 entries.size());
  } catch (...) {
  }
}

std::uint64_t FileLogger::CountLost(std::size_t target, std::uint64_t lines) noexcept {
  lostEntries_.fetch_add(lines);
  if (target > Targets().size()) return 0;
  return lostByTarget_[target].fetch_add(lines) + lines;
}

std::vector<FileLogger::TargetLoss> FileLogger::LostEntriesByTarget() const {
  std::vector<TargetLoss> losses;
  const auto& targets = Targets();
  for (std::size_t t = 0; t < targets.size(); ++t) {
    losses.push_back({targets[t].PathTemplate, lostByTarget_[t].load()});
  }
  if (const auto* metric = MetricTarget()) {
    losses.push_back({metric->PathTemplate, lostByTarget_[targets.size()].load()});
  }
  return losses;
}

void FileLogger::StopAndJoinAll() noexcept {
  try {
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      retentionStopping_ = true;
      stopping_.store(true);
    }
    stopSignal_.notify_all();
    for (auto& writer : writers_) writer->Queue.WakeReaders();
    metricQueue_.WakeReaders();
    std::vector<std::thread*> tasks{&retentionTimer_, &metricDrainTask_};
    for (auto& writer : writers_) tasks.push_back(&writer->Drain);
    for (std::thread* task : tasks) {
      if (task->joinable() && task->get_id() != std::this_thread::get_id()) task->join();
    }
  } catch (...) {
  }
}

void FileLogger::RetentionLoop() {
  std::int32_t hours = config_->General ? config_->General->RetentionHours : kDefaultRetentionHours;
  if (hours <= 0) hours = kDefaultRetentionHours;
  if (hours > kMaxRetentionHours) hours = kMaxRetentionHours;
  try {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (retentionStopping_) break;
      }
      RunRetentionCleanup();
      std::unique_lock<std::mutex> lock(stopMutex_);
      if (stopSignal_.wait_for(lock, std::chrono::hours(hours),
                               [this] { return retentionStopping_; }))
        break;
    }
  } catch (...) {
  }
}

std::string FileLogger::RenderFilePathTemplate(const std::string& pathTemplate) {
  if (pathTemplate.empty()) return {};
  return PathAt(pathTemplate, clock_()).Path;
}

// A cached path serves only the hour it was rendered for: an instant before
// that hour (a clock set back) renders afresh as much as one after it.
FileLogger::CachedPath FileLogger::PathAt(const std::string& pathTemplate, TimePoint utc) {
  if (pathTemplate.empty()) return CachedPath{std::string(), TimePoint::min(), TimePoint::max()};
  {
    std::lock_guard<std::mutex> lock(pathCacheLock_);
    const auto found = pathCache_.find(pathTemplate);
    if (found != pathCache_.end() && utc >= found->second.Start && utc < found->second.Expiry)
      return found->second;
  }
  return RenderAndCache(pathTemplate, utc);
}

std::string FileLogger::UpdateAndCacheTemplate(const std::string& pathTemplate, TimePoint utcNow) {
  return RenderAndCache(pathTemplate, utcNow).Path;
}

FileLogger::CachedPath FileLogger::RenderAndCache(const std::string& pathTemplate, TimePoint utc) {
  const std::string hour = LogTimeFormat::Format(utc, "yyyyMMddHH", false);
  const std::string day = LogTimeFormat::Format(utc, "yyyyMMdd", false);
  const std::string month = LogTimeFormat::Format(utc, "yyyyMM", false);

  std::string rendered = pathTemplate;
  ReplaceAll(rendered, "YYYYMMDDHH", hour);
  ReplaceAll(rendered, "YYYYMMDD", day);
  ReplaceAll(rendered, "YYYYMM", month);
  const std::string path = JoinToBase(baseDirectory_, rendered);

  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Made where it is missing, and never through a link; a folder that
    // cannot be reached is said by the first append.
    std::string failed;
    (void)logFolder_->Reach(path.substr(0, slash), true, failed);
  }

  const TimePoint start = std::chrono::floor<std::chrono::hours>(utc);
  CachedPath cached{path, start, start + std::chrono::hours(1)};
  std::lock_guard<std::mutex> lock(pathCacheLock_);
  pathCache_[pathTemplate] = cached;
  return cached;
}

std::string FileLogger::ResolveDirectoryPart(const std::string& pathTemplate) const {
  const std::size_t slash = pathTemplate.rfind('/');
  if (slash == std::string::npos) return baseDirectory_;
  if (slash == 0) return "/";
  return JoinToBase(baseDirectory_, pathTemplate.substr(0, slash));
}

std::string FileLogger::FilePattern(const std::string& pathTemplate) {
  const std::size_t slash = pathTemplate.rfind('/');
  std::string name = slash == std::string::npos ? pathTemplate : pathTemplate.substr(slash + 1);
  ReplaceAll(name, "YYYYMMDDHH", "*");
  ReplaceAll(name, "YYYYMMDD", "*");
  ReplaceAll(name, "YYYYMM", "*");
  return name;
}

std::pair<std::int32_t, std::int32_t> FileLogger::CleanTargetDirectory(
    const std::string& pathTemplate, std::int32_t daysToKeep, TimePoint utcNow) {
  // Whole seconds and the rest kept apart, to the nanosecond that file
  // times carry: days * 86400 in nanoseconds would overflow for large
  // retentions.
  const auto sinceEpoch = utcNow.time_since_epoch();
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const long long cutoffNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - wholeSeconds).count();
  const long long cutoffSeconds =
      static_cast<long long>(wholeSeconds.count()) - static_cast<long long>(daysToKeep) * 86400;

  const std::string directory = ResolveDirectoryPart(pathTemplate);
  const std::string pattern = FilePattern(pathTemplate);
  // Listed and deleted through the folder held: a link in place of the
  // folder, or of one above it inside the log folder, would make the sweep
  // delete files wherever it points.
  std::string failed;
  const FolderHandle folder = logFolder_->Reach(directory, false, failed);
  if (!folder.IsOpen()) {
    const int error = errno;
    ThrowIfLink(failed, error);
    // A missing folder, or a file in its place, holds nothing to sweep.
    if (error == ENOENT || error == ENOTDIR) return {0, 0};
    throw fs::filesystem_error("cannot list the folder", failed,
                               std::error_code(error, std::generic_category()));
  }
  std::vector<FolderHandle::Entry> entries;
  try {
    entries = folder.List();
  } catch (const std::system_error& e) {
    throw fs::filesystem_error("cannot list the folder", directory, e.code());
  }

  std::int32_t checked = 0;
  std::int32_t deleted = 0;
  for (const FolderHandle::Entry& entry : entries) {
    if (!S_ISREG(entry.Info.st_mode) || !MatchesPattern(entry.Name, pattern)) continue;
    ++checked;
    struct statx info {};
    if (::statx(folder.Fd(), entry.Name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
      continue;
    }
    const auto created = FileCreationTime(info);
    if (!created) continue;
    const bool older =
        created->tv_sec < cutoffSeconds || (created->tv_sec == cutoffSeconds &&
                                            static_cast<long long>(created->tv_nsec) < cutoffNanos);
    // A name swapped for a link meanwhile loses the link, not its target.
    if (older && ::unlinkat(folder.Fd(), entry.Name.c_str(), 0) == 0) ++deleted;
  }
  return {checked, deleted};
}

void FileLogger::RunRetentionCleanup() noexcept {
  try {
    try {
      const TimePoint now = clock_();
      std::int32_t checked = 0;
      std::int32_t deleted = 0;
      for (const auto& target : Targets()) {
        const auto counts = CleanTargetDirectory(target.PathTemplate, target.RetainDays, now);
        checked += counts.first;
        deleted += counts.second;
      }
      if (const auto* metric = MetricTarget()) {
        const auto counts = CleanTargetDirectory(metric->PathTemplate, metric->RetainDays, now);
        checked += counts.first;
        deleted += counts.second;
      }
      LogInternal(LogLevel::INF,
                  std::string(kRetentionTag) + ": " + std::to_string(checked) + " files checked, " +
                      std::to_string(deleted) + " files deleted.",
                  nullptr, std::nullopt);
    } catch (const std::exception& e) {
      LogInternal(LogLevel::WRN, std::string(kRetentionTag) + " failed: " + e.what(), nullptr,
                  std::nullopt);
    }
  } catch (...) {
  }
}

std::vector<std::string> FileLogger::GetActiveLogFilesPaths() const {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> lock(pathCacheLock_);
  for (const auto& target : Targets()) {
    const auto found = pathCache_.find(target.PathTemplate);
    if (found == pathCache_.end()) continue;
    bool known = false;
    for (const auto& path : paths) known = known || path == found->second.Path;
    if (!known) paths.push_back(found->second.Path);
  }
  return paths;
}

std::vector<std::string> FileLogger::GetAllLogFilesPaths() const {
  std::vector<std::string> templates;
  for (const auto& target : Targets()) templates.push_back(target.PathTemplate);
  if (const auto* metric = MetricTarget(); metric != nullptr && !metric->PathTemplate.empty()) {
    templates.push_back(metric->PathTemplate);
  }

  std::vector<std::string> paths;
  for (const auto& pathTemplate : templates) {
    if (IsBlank(pathTemplate)) continue;
    try {
      const std::string directory = ResolveDirectoryPart(pathTemplate);
      const std::string pattern = FilePattern(pathTemplate);
      std::string failed;
      const FolderHandle folder = logFolder_->Reach(directory, false, failed);
      if (!folder.IsOpen()) continue;
      std::vector<std::string> found;
      for (const FolderHandle::Entry& entry : folder.List()) {
        if (!S_ISREG(entry.Info.st_mode) || !MatchesPattern(entry.Name, pattern)) continue;
        found.push_back((fs::path(directory) / entry.Name).string());
      }
      for (auto& path : found) {
        bool known = false;
        for (const auto& existing : paths) known = known || existing == path;
        if (!known) paths.push_back(std::move(path));
      }
    } catch (...) {
    }
  }
  return paths;
}

}  // namespace varkolin
