// What the statistics cost: counting one solve, beside one small linear
// solve through the dispatcher (the work each count rides on), and the
// start-up reload of a full seven-day history from a month file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/diagnostics/AppPerfStats.h"
#include "server/solve/Api.h"

namespace {

namespace fs = std::filesystem;
using varkolin::AppPerfStats;

varkolin::AppPerfStats& SharedStats() {
  static AppPerfStats stats(nullptr, "/nonexistent/mtr-YYYYMM.log",
                            AppPerfStats::Options{nullptr, nullptr, /*StartTimer=*/false});
  return stats;
}

void BM_AddSuccessJob(benchmark::State& state) {
  AppPerfStats& stats = SharedStats();
  for (auto _ : state) stats.AddSuccessJob(1, 12.5f);
}
BENCHMARK(BM_AddSuccessJob)->Threads(1)->Threads(8)->UseRealTime();

// The benchmark suite's linear system, the smallest solve there is.
void BM_LeqSolve(benchmark::State& state) {
  const std::string program = "a + 2*c = 50\r\nb = -2 + c\r\na + 23*c = 12 + b";
  for (auto _ : state) benchmark::DoNotOptimize(varkolin::Api::Solve(program));
}
BENCHMARK(BM_LeqSolve);

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// 1100 lines this month: the newest 1008 fill the history.
void BM_ReloadFullHistory(benchmark::State& state) {
  char pattern[] = "/tmp/varkolin-stats-bench-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const std::string pathTemplate = (folder / "mtr-YYYYMM.log").string();
  {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char month[16];
    std::strftime(month, sizeof month, "%Y%m", &t);
    std::ofstream out(folder / ("mtr-" + std::string(month) + ".log"));
    for (int i = 0; i < 1100; ++i) {
      out << "2026-03-01 10:20\t1\t" << i
          << "\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t\t0\t0\t0\t0\t0\t0\n";
    }
  }
  long long grown = 0;
  for (auto _ : state) {
    const long long before = ResidentBytes();
    auto stats = std::make_unique<AppPerfStats>(
        nullptr, pathTemplate, AppPerfStats::Options{nullptr, nullptr, /*StartTimer=*/false});
    grown = std::max(grown, ResidentBytes() - before);
    benchmark::DoNotOptimize(stats->History().Count());
  }
  state.counters["resident_growth_KiB"] = static_cast<double>(grown) / 1024.0;
  fs::remove_all(folder);
}
BENCHMARK(BM_ReloadFullHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
