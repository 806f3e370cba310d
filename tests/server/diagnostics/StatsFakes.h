#pragma once

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "server/diagnostics/ProcessFigures.h"

namespace varkolin::testing {

// A clock the test moves by hand: time passing moves both clocks, a step
// of the wall clock (Set) only the wall clock.
class ManualClock final : public StatsClock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}
  TimePoint UtcNow() const override { return now_; }
  SteadyPoint SteadyNow() const override { return steady_; }
  void Advance(std::chrono::nanoseconds by) {
    now_ += by;
    steady_ += by;
  }
  void Set(TimePoint at) { now_ = at; }

 private:
  TimePoint now_;
  SteadyPoint steady_{std::chrono::hours(1000)};
};

// Figures the test sets.
class FixedFigures final : public ProcessFigures {
 public:
  double ProcessorMs = 0;
  std::int64_t Resident = 0;
  std::int64_t Descriptors = 0;
  std::int64_t ThreadCount = 0;
  int ProcessorCount = 1;
  int Pid = 4242;

  double ProcessorTimeMs() override { return ProcessorMs; }
  std::int64_t ResidentBytes() override { return Resident; }
  std::int64_t OpenDescriptors() override { return Descriptors; }
  std::int64_t Threads() override { return ThreadCount; }
  int Processors() override { return ProcessorCount; }
  int ProcessId() override { return Pid; }
};

// The process's time zone, pinned for one test and restored after it.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2026-03-01 10:20:00 UTC and the like.
inline std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour, int minute,
                                                 int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

}  // namespace varkolin::testing
