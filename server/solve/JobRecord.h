#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace varkolin {

// The job-log line of one solve.
struct JobRecord {
  std::chrono::system_clock::time_point Timestamp;
  int UserId = 1;
  int Success = 0;  // 1 success, 2 known error in the program, 0 failure
  int ProgType = 0;
  double ElapseMs = 0;
  long long SourceLen = 0;
  // The program text, owned by the caller: a record lives only while its
  // line is written, and a copy of a megabyte program would serve nothing.
  std::string_view Source;
  // The solve was stopped before its end (its client went away, or a stop
  // of the server ran out of time): written as a last member only then.
  bool Cancelled = false;

  // One compact JSON object, members in the order above.
  std::string ToJson() const;

  // UTC with seven fraction digits and an explicit offset:
  // "2026-01-31T08:05:09.1234567+00:00".
  static std::string RoundTripUtc(std::chrono::system_clock::time_point time);
};

}  // namespace varkolin
