// Regression programs solved end to end: load and classify the program
// text, the data step (table to columns), the fit, the statistics and the
// report. Rows are the complexity parameter: every stage is linear in them
// (the factorisation is O(N·p²) with p fixed), so the time per row must stay
// flat from 10,000 to 100,000 rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "engines/regression/EngReg.h"
#include "language/program/ProgramMetaData.h"

namespace {

// A table of `rows` rows with six columns x1..x5 and y, noise included so
// the fit is not exact; fixed seed, so every run fits the same data.
std::string TableProgram(int rows, const std::string& command) {
  std::mt19937_64 random(20208);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::string program = "[\nx1 x2 x3 x4 x5 y\n";
  char buffer[64];
  for (int i = 0; i < rows; ++i) {
    double x[5];
    x[0] = 1990.0 + 20.0 * i / rows;  // calendar-year like: far from 0
    for (int j = 1; j < 5; ++j) x[j] = 10.0 * uniform(random);
    const double y = 3 + 0.5 * (x[0] - 2000) +
                     0.02 * (x[0] - 2000) * (x[0] - 2000) * (x[0] - 2000) - x[1] + 2 * x[2] +
                     0.5 * x[3] - x[4] + 0.1 * uniform(random);
    for (int j = 0; j < 5; ++j) {
      std::snprintf(buffer, sizeof buffer, "%.10g ", x[j]);
      program += buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.10g\n", y);
    program += buffer;
  }
  return program + "]\n" + command + "\n";
}

void Run(benchmark::State& state, const std::string& command) {
  const int rows = static_cast<int>(state.range(0));
  const std::string program = TableProgram(rows, command);
  for (auto _ : state) {
    varkolin::ProgramMetaData meta;
    meta.LoadProgram(program);
    varkolin::EngReg engine;
    engine.PopulateData(std::move(meta));
    auto [report, ok] = engine.SolveRegressionToJson();
    if (!ok) state.SkipWithError(report.c_str());
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetComplexityN(rows);
}

void BM_PolyfitOrder3(benchmark::State& state) {
  Run(state, "polyfit x1, y, 3");
}
void BM_Mlinfit5Regressors(benchmark::State& state) {
  Run(state, "mlinfit x1, x2, x3, x4, x5, y");
}

BENCHMARK(BM_PolyfitOrder3)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Mlinfit5Regressors)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
