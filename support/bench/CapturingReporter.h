#pragma once

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace varkolin::support {

// Prints as the console reporter does and keeps each benchmark's time, so
// a comparison can print ratios after the runs: the median when the runs
// are repeated, else the first run. The time is in the benchmark's own unit.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !micros.count(name))
        micros[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> micros;

  // Runs every registered benchmark into this reporter and shuts the
  // library down; with `toStandardError` the console lines go to standard
  // error, leaving standard output to the caller's table.
  void RunAll(bool toStandardError) {
    if (toStandardError) SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
  }
};

}  // namespace varkolin::support
