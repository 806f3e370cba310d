#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varkolin {

// One case of the built-in suite.
struct BenchmarkResult {
  std::string Type;
  std::string Name;
  bool Passed = false;
  double DurationMs = 0;  // rounded to two decimals, halves to even
  std::string Details;

  bool operator==(const BenchmarkResult&) const = default;
};

// Eight sample programs, one or two of each kind, solved through the
// dispatcher to show that every engine answers.
class BenchmarkRunner {
 public:
  struct Case {
    const char* Type;
    const char* Name;
    const char* Program;  // CR LF between lines, as the suite has always had them
  };
  static const std::vector<Case>& Cases();

  // In the order of Cases(), one after the other on the calling thread.
  static std::vector<BenchmarkResult> RunAllBenchmarks();
  // Never throws.
  static BenchmarkResult RunSingleBenchmark(const std::string& type, const std::string& name,
                                            std::string_view program) noexcept;
  // The start of a failed answer: at most 120 characters and "...".
  static std::string ExtractErrorSummary(std::string_view answer);
  static double RoundDuration(double ms);
};

}  // namespace varkolin
