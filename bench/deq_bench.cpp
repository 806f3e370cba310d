// Differential-equation programs solved end to end (load and validate, run,
// report), and the model evaluation every integrator step repeats. The
// end-to-end time per program is the time per iteration; the evaluation
// family reports evaluations per second as items.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engines/equations/deq/EngDeq.h"
#include "language/program/ProgramMetaData.h"

namespace {

// The server benchmark's DEQ sample, with the method hint added.
std::string DecayProgram(int method) {
  return "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(method) +
         "\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n";
}

// A damped, driven pendulum with explicit definitions evaluated at every
// step: a model of the size users usually write.
std::string PendulumProgram(int method) {
  return "#@DEQ_SOLUTION_METHOD_INDEX = " + std::to_string(method) +
         "\ng = 9.81\nL = 2\nc = 0.1\ndrive = 0.5*cos(0.7*t)\n"
         "accel = -g/L*sin(theta) - c*omega + drive\n"
         "d(theta)/d(t) = omega\nd(omega)/d(t) = accel\n"
         "theta(0) = 1\nomega(0) = 0\nt(0) = 0\nt(f) = 60\n";
}

std::string Solve(const std::string& text) {
  varkolin::ProgramMetaData program;
  program.LoadProgram(text);
  varkolin::EngDeq engine;
  engine.PopulateData(program);
  engine.SolutionMethod = static_cast<varkolin::EngDeq::DeqSolutionMethod>(
      program.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
  if (!engine.IsProgramOkToRun() || !engine.Run().first) return {};
  return engine.GenerateJsonDeqReport(false);
}

void BM_DeqDecayEndToEnd(benchmark::State& state) {
  const std::string program = DecayProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string report = Solve(program);
    if (report.empty()) state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_DeqDecayEndToEnd)->Arg(0)->Arg(1);

void BM_DeqPendulumEndToEnd(benchmark::State& state) {
  const std::string program = PendulumProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string report = Solve(program);
    if (report.empty()) state.SkipWithError("solve failed");
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_DeqPendulumEndToEnd)->Arg(0)->Arg(1);

void BM_DeqDerivativeEvaluation(benchmark::State& state) {
  varkolin::ProgramMetaData program;
  program.LoadProgram(PendulumProgram(0));
  varkolin::EngDeq engine;
  engine.PopulateData(program);
  if (!engine.IsProgramOkToRun()) {
    state.SkipWithError("program refused");
    return;
  }
  std::vector<double> y{0, 1, 0}, dydx(3, 0.0);
  double x = 0;
  for (auto _ : state) {
    engine.Derivative_deq(y, dydx, 3, x);
    x += 1e-3;
    benchmark::DoNotOptimize(dydx.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeqDerivativeEvaluation);

}  // namespace
