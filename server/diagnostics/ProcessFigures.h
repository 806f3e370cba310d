#pragma once

#include <chrono>
#include <cstdint>

namespace varkolin {

// The process's own figures the statistics sample. Behind an interface so a
// test can set them and close a window without waiting for one.
class ProcessFigures {
 public:
  virtual ~ProcessFigures() = default;
  // User and system time of the whole process, ms.
  virtual double ProcessorTimeMs() = 0;
  virtual std::int64_t ResidentBytes() = 0;
  virtual std::int64_t OpenDescriptors() = 0;
  virtual std::int64_t Threads() = 0;
  // Processors this process may run on.
  virtual int Processors() = 0;
  virtual int ProcessId() = 0;
};

// The running process, read from getrusage and /proc/self.
class OwnProcessFigures final : public ProcessFigures {
 public:
  double ProcessorTimeMs() override;
  std::int64_t ResidentBytes() override;
  std::int64_t OpenDescriptors() override;
  std::int64_t Threads() override;
  int Processors() override;
  int ProcessId() override;
};

// The clocks of the statistics; a test moves them by hand. The wall clock
// dates the lines; spans (the uptime, a window's age) are taken from the
// steady one, which a step of the wall clock (a correction, a change of
// the date by hand) never moves back.
class StatsClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using SteadyPoint = std::chrono::steady_clock::time_point;
  virtual ~StatsClock() = default;
  virtual TimePoint UtcNow() const = 0;
  virtual SteadyPoint SteadyNow() const = 0;
};

class SystemStatsClock final : public StatsClock {
 public:
  TimePoint UtcNow() const override { return std::chrono::system_clock::now(); }
  SteadyPoint SteadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace varkolin
