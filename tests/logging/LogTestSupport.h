#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "logging/LoggerConfig.h"

namespace varkolin::logtest {

using TimePoint = std::chrono::system_clock::time_point;

inline TimePoint Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// A clock the test moves by hand; shared with the logger's threads.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start)
      : now_(std::make_shared<std::atomic<long long>>(ToNs(start))) {}
  void Set(TimePoint t) { now_->store(ToNs(t)); }
  void Advance(std::chrono::nanoseconds d) { now_->fetch_add(d.count()); }
  FileLogger::UtcClock Function() const {
    auto now = now_;
    return [now] {
      return TimePoint(
          std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(now->load())));
    };
  }

 private:
  static long long ToNs(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  std::shared_ptr<std::atomic<long long>> now_;
};

// Stands for a file system that stops answering (a FIFO, a hung network
// file system): a write to a file whose path contains the given text does
// not return until the test releases it; writes to other files go through.
// Must outlive the logger that writes through it.
class HeldWriter {
 public:
  explicit HeldWriter(std::string pathContains = "") : pathContains_(std::move(pathContains)) {}

  FileLogger::FileWriter Writer() {
    return [this](int fd, const char* data, std::size_t size) -> ssize_t {
      if (Matches(fd)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_) {
          entered_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return !held_; });
        }
      }
      return ::write(fd, data, size);
    };
  }
  void WaitUntilStuck() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  bool Matches(int fd) const {
    if (pathContains_.empty()) return true;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    return n > 0 &&
           std::string(path, static_cast<std::size_t>(n)).find(pathContains_) != std::string::npos;
  }

  const std::string pathContains_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  bool entered_ = false;
};

// A fresh folder per test and a known time zone; both restored afterwards.
class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varkolin-logging-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
    SetTimeZone("UTC0");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void SetTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static LoggerConfig::LogTargetConfig Target(const std::string& path, LogLevel minLevel,
                                              std::optional<std::string> category = std::nullopt,
                                              const std::string& timestampFormat = "",
                                              const std::string& levelFormat = "[{0}] ") {
    LoggerConfig::LogTargetConfig t;
    t.PathTemplate = path;
    t.MinLevel = minLevel;
    t.Category = std::move(category);
    t.TimestampFormat = timestampFormat;
    t.LevelFormat = levelFormat;
    return t;
  }

  // Default settings, the given log targets and no metric file (the default
  // metric file would land beside the test program).
  static std::shared_ptr<LoggerConfig> Config(std::vector<LoggerConfig::LogTargetConfig> targets) {
    auto config = std::make_shared<LoggerConfig>();
    config->Log->Targets = std::move(targets);
    config->Metric->Target = std::nullopt;
    return config;
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The lines of a file without a leading byte-order mark and without the
  // lines of the start-up retention sweep, whose moment the test cannot pin.
  static std::vector<std::string> Lines(const std::string& path) {
    std::string text = ReadAll(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find("[LOGGER_RETENTION_CLEANUP]") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Polls (never a fixed sleep) until the file holds the text.
  static bool WaitForText(FileLogger& logger, const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      logger.Flush();
      if (ReadAll(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static void SetMtime(const std::string& path, TimePoint t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(ns / 1000000000);
    times[0].tv_nsec = static_cast<long>(ns % 1000000000);
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  // The instant a file was made as the file system reports it: the birth
  // time where it keeps one, else the last modification.
  static TimePoint CreationTime(const std::string& path) {
    struct statx info {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info), 0) << path;
    const struct statx_timestamp& t =
        (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
  }

  static bool HasBirthTime(const std::string& path) {
    struct statx info {};
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME) != 0;
  }

  static void Touch(const std::string& path, const std::string& content = "") {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  std::string dir_;
  std::optional<std::string> savedTz_;
};

}  // namespace varkolin::logtest
