// Loading and classifying a program runs on every solve request before any
// engine is built, so its cost must stay linear in the program's length.
#include <benchmark/benchmark.h>

#include <string>

#include "language/program/ProgramMetaData.h"

namespace {

using varkolin::ProgramMetaData;

// A calculator-style program: hints, comments, chained definitions with
// products and powers, and a few linear lines.
std::string EquationProgram(int lines) {
  // The two hints come first, then x0, then a chain in which each xi refers only to x(i-1), so the
  // text grows linearly with `lines` and is the same on every call.
  std::string text = "#@NLE_max_iter = 300\n#@Report_fix_digits = 6\n";
  text += "x0 = 1.5\n";
  for (int i = 1; i < lines; ++i) {
    const std::string prev = "x" + std::to_string(i - 1);
    // i % 4 cycles the four line shapes; with lines = 1000, indices 1..999 give 250 comment lines
    // (3, 7, ..., 999), so about three quarters of the body are definitions.
    switch (i % 4) {
      case 0:
        text += "x" + std::to_string(i) + " = 2*" + prev + " + 3.5e-2 # step " + std::to_string(i) +
                "\n";
        break;
      case 1:
        text += "x" + std::to_string(i) + " = " + prev + "*" + prev + " - 1\n";
        break;
      case 2:
        text += "x" + std::to_string(i) + " = sqrt(abs(" + prev + ")) + " + prev + "^2\n";
        break;
      default:
        text += "# comment line " + std::to_string(i) + "\n";
        break;
    }
  }
  return text;
}

// Row i gives "i.25 (2i+1).5e-1", e.g. row 0 is "0.25 1.5e-1"; after the header and the rows, the
// bracket closes and a polyfit line follows.
std::string TableProgram(int rows) {
  std::string text = "[\nx y\n";
  for (int i = 0; i < rows; ++i) {
    text += std::to_string(i) + ".25 " + std::to_string(2 * i + 1) + ".5e-1\n";
  }
  text += "]\npolyfit x y 2\n";
  return text;
}

void BM_LoadEquations(benchmark::State& state) {
  const std::string program = EquationProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ProgramMetaData p;
    auto r = p.LoadProgram(program);
    benchmark::DoNotOptimize(r);
    // The check runs inside the timed loop, so a change in classification fails the benchmark
    // instead of silently timing a different path.
    if (!r.ok || p.Type != varkolin::ProgramType::NLE)
      state.SkipWithError("unexpected classification");
  }
  // With oN, Google Benchmark fits time against the line count; bytes processed is iterations
  // times text length, giving throughput per byte.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size()));
}
BENCHMARK(BM_LoadEquations)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_LoadTable(benchmark::State& state) {
  const std::string program = TableProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ProgramMetaData p;
    auto r = p.LoadProgram(program);
    benchmark::DoNotOptimize(r);
    // RowCount must equal the requested rows, so the header line "x y" is expected not to count as
    // a row.
    if (!r.ok || p.DataTableInfo().RowCount != state.range(0))
      state.SkipWithError("table not read");
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size()));
}
BENCHMARK(BM_LoadTable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
