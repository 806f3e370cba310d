// Linear-equation programs solved end to end: load and classify, read the
// equations, LU, report; the time per program is the time per iteration. A
// second family only loads and reads the equations, with the program's size
// as bytes processed: its bytes per second must stay flat as the programs
// grow, since reading is linear in the text while the LU's cubic term takes
// over only for large systems.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "engines/equations/leq/EngLeq.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TesEnv.h"

namespace {

// n equations in x1..xn, five terms a line (a band around the diagonal,
// wrapping at the ends), diagonally dominant so every size is solvable.
// The answer is x_k = k; the right-hand sides are exact integers.
std::string BandedProgram(int n) {
  std::string program = "# generated linear system\n#@Report_fix_digits = 6\n";
  for (int i = 1; i <= n; ++i) {
    long long rhs = 0;
    std::string line;
    for (int offset = -2; offset <= 2; ++offset) {
      const int k = ((i - 1 + offset + n) % n) + 1;
      const int a = offset == 0 ? 10 : (offset % 2 == 0 ? 1 : -2);
      rhs += static_cast<long long>(a) * k;
      line += (a < 0 ? " - " : (line.empty() ? "" : " + ")) + std::to_string(a < 0 ? -a : a) +
              "*x" + std::to_string(k);
    }
    program += line + " = " + std::to_string(rhs) + "\n";
  }
  return program;
}

void BM_LeqEndToEnd(benchmark::State& state) {
  const std::string program = BandedProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    varkolin::EngLeq engine;
    engine.Program.LoadProgram(program);
    if (engine.Program.Type != varkolin::ProgramType::LEQ || !engine.IsLinearEquaionsSet()) {
      state.SkipWithError("generated program was not accepted");
      break;
    }
    std::string report = engine.GenerateJsonLeqReport(false);
    if (report.find("\"IsSingularMatrix\":\"false\"") == std::string::npos) {
      state.SkipWithError("generated program was not solved");
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.SetLabel(std::to_string(state.range(0)) + " equations");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size()));
}
BENCHMARK(BM_LeqEndToEnd)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Loading and reading the equations, without the n x n matrix that the set
// then fills: its zeroing is the one quadratic step before the LU.
void BM_LeqLoadAndReadLines(benchmark::State& state) {
  const std::string program = BandedProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    varkolin::ProgramMetaData loaded;
    loaded.LoadProgram(program);
    std::unordered_map<std::string, double> coefficients;
    double constant = 0.0;
    std::string error;
    int read = 0;
    for (const std::string_view line : loaded.Lines) {
      const std::string statement = varkolin::TesEnv::TrimAndStripComment(line);
      if (statement.empty()) continue;
      read +=
          varkolin::EngLeq::IsLinearEquationLine(statement, coefficients, constant, error) ? 1 : 0;
    }
    if (read != state.range(0)) {
      state.SkipWithError("generated program was not read");
      break;
    }
  }
  state.SetLabel(std::to_string(state.range(0)) + " equations");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size()));
}
BENCHMARK(BM_LeqLoadAndReadLines)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
