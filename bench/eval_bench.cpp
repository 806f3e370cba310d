// Evaluation speed of compiled expressions through MathParser, next to the
// same expressions in muParser when it is available. Both sides evaluate the
// same inputs in the same iterations; the table at the end gives ns per
// evaluation and the ratio ours / muParser (below 1: we are faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "language/expression/MathParser.h"

#ifdef VARKOLIN_HAVE_MUPARSER
#include <muParser.h>
#endif

namespace {

using varkolin::MathParser;

struct Row {
  std::string name;
  std::string ours;  // our expression language
  std::string peer;  // muParser's spelling of the same expression
  double low, high;  // inputs x and y are drawn uniformly from [low, high]
};

// "1 + 2*x + 3*x^2 + ... + 50*x^49": the way a user writes a polynomial.
std::string PowerPolynomial() {
  std::string s = "1";
  for (int k = 1; k < 50; ++k) {
    s.append(" + ").append(std::to_string(k + 1)).append("*x");
    if (k > 1) s.append("^").append(std::to_string(k));
  }
  return s;
}

// The same coefficients in Horner form: no powers, a long chain of * and +.
std::string HornerPolynomial() {
  std::string s = "50";
  for (int k = 49; k >= 1; --k) {
    std::string next = "(";
    next.append(s).append(")*x + ").append(std::to_string(k));
    s = std::move(next);
  }
  return s;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"x+y", "x+y", "x+y", -2, 2},
      {"2*x^2+3*x-1", "2*x^2+3*x-1", "2*x^2+3*x-1", -2, 2},
      {"sin*exp+sqrt", "sin(x)*exp(-y/2)+sqrt(x*x+y*y)", "sin(x)*exp(-y/2)+sqrt(x*x+y*y)", 0.1, 2},
      {"poly50 (powers)", PowerPolynomial(), PowerPolynomial(), -0.9, 0.9},
      {"poly50 (Horner)", HornerPolynomial(), HornerPolynomial(), -0.9, 0.9},
      {"nested if", "if x > 0 then (if y > 0 then x+y else x-y) else (if y > 0 then y-x else -x-y)",
       "x > 0 ? (y > 0 ? x+y : x-y) : (y > 0 ? y-x : -x-y)", -1, 1},
  };
  return rows;
}

constexpr int kInputs = 256;

struct Inputs {
  std::vector<double> x, y;
};

Inputs MakeInputs(const Row& row) {
  std::mt19937_64 gen(20208);
  std::uniform_real_distribution<double> d(row.low, row.high);
  Inputs in;
  for (int i = 0; i < kInputs; ++i) {
    in.x.push_back(d(gen));
    in.y.push_back(d(gen));
  }
  return in;
}

// Both sides are timed in the same iterations, in alternating order and in
// chunks of kInputs evaluations, so a load change on a shared machine hits
// both alike; the ratio is what the benchmark is for.
class Timer {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { total_ += std::chrono::steady_clock::now() - start_; }
  double NsPerEvaluation(benchmark::IterationCount iterations) const {
    return std::chrono::duration<double, std::nano>(total_).count() /
           (static_cast<double>(iterations) * kInputs);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration total_{};
};

void BM_Row(benchmark::State& state, const Row& row) {
  MathParser ours(std::vector<std::string>{"x", "y"});
  const auto added = ours.AddExpression(0, row.ours);
  if (!added.ok) {
    state.SkipWithError(added.message.c_str());
    return;
  }
  const Inputs in = MakeInputs(row);
  auto runOurs = [&] {
    double sum = 0;
    for (int i = 0; i < kInputs; ++i) {
      ours.SetVariable(0, in.x[static_cast<std::size_t>(i)]);
      ours.SetVariable(1, in.y[static_cast<std::size_t>(i)]);
      sum += ours.EvaluateExpression(0);
    }
    benchmark::DoNotOptimize(sum);
  };
  Timer oursTime;

#ifdef VARKOLIN_HAVE_MUPARSER
  double x = 0, y = 0;
  mu::Parser peer;
  peer.DefineVar("x", &x);
  peer.DefineVar("y", &y);
  peer.SetExpr(row.peer);
  auto runPeer = [&] {
    double sum = 0;
    for (int i = 0; i < kInputs; ++i) {
      x = in.x[static_cast<std::size_t>(i)];
      y = in.y[static_cast<std::size_t>(i)];
      sum += peer.Eval();
    }
    benchmark::DoNotOptimize(sum);
  };
  Timer peerTime;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      oursTime.Start(), runOurs(), oursTime.Stop();
      peerTime.Start(), runPeer(), peerTime.Stop();
    } else {
      peerTime.Start(), runPeer(), peerTime.Stop();
      oursTime.Start(), runOurs(), oursTime.Stop();
    }
    oursFirst = !oursFirst;
  }
  const double peerNs = peerTime.NsPerEvaluation(state.iterations());
  state.counters["muParser_ns"] = peerNs;
#else
  for (auto _ : state) {
    oursTime.Start(), runOurs(), oursTime.Stop();
  }
#endif
  if (ours.ErrorFlag()) state.SkipWithError(ours.ErrorMessage().c_str());
  const double oursNs = oursTime.NsPerEvaluation(state.iterations());
  state.counters["MathParser_ns"] = oursNs;
#ifdef VARKOLIN_HAVE_MUPARSER
  state.counters["ratio"] = oursNs / peerNs;
#endif
}

#ifdef VARKOLIN_HAVE_MUPARSER
// A benchmark of two different expressions would be meaningless: check that
// both sides compute the same numbers before timing anything.
bool SameResults(const Row& row) {
  MathParser ours(std::vector<std::string>{"x", "y"});
  if (!ours.AddExpression(0, row.ours).ok) return false;
  double x = 0, y = 0;
  mu::Parser peer;
  peer.DefineVar("x", &x);
  peer.DefineVar("y", &y);
  peer.SetExpr(row.peer);
  const Inputs in = MakeInputs(row);
  for (int i = 0; i < kInputs; ++i) {
    x = in.x[static_cast<std::size_t>(i)];
    y = in.y[static_cast<std::size_t>(i)];
    ours.SetVariable(0, x);
    ours.SetVariable(1, y);
    const double a = ours.EvaluateExpression(0);
    const double b = peer.Eval();
    if (!(std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(b)))) {
      std::fprintf(stderr, "%s: ours %.17g, muParser %.17g at x=%g y=%g\n", row.name.c_str(), a, b,
                   x, y);
      return false;
    }
  }
  return true;
}
#endif

// Console output as usual, plus the figures kept for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double ours = NAN, peer = NAN;
  };
  void ReportRuns(const std::vector<Run>& reports) override {
    // With --benchmark_repetitions the median is reported last and wins;
    // other aggregates are skipped.
    for (const Run& r : reports) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      Figures& f = figures[r.run_name.str()];
      if (const auto it = r.counters.find("MathParser_ns"); it != r.counters.end())
        f.ours = it->second;
      if (const auto it = r.counters.find("muParser_ns"); it != r.counters.end())
        f.peer = it->second;
    }
    ConsoleReporter::ReportRuns(reports);
  }
  std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  bool peerOk = false;
#ifdef VARKOLIN_HAVE_MUPARSER
  peerOk = true;
  for (const Row& row : Rows()) {
    if (!SameResults(row)) {
      std::fprintf(stderr, "results differ for %s\n", row.name.c_str());
      return 1;
    }
  }
#endif
  for (const Row& row : Rows()) {
    benchmark::RegisterBenchmark(("eval/" + row.name).c_str(), BM_Row, row);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-18s %14s %14s %20s\n", "expression", "MathParser ns", "muParser ns",
              "MathParser/muParser");
  for (const Row& row : Rows()) {
    const auto it = reporter.figures.find("eval/" + row.name);
    if (it == reporter.figures.end()) continue;
    const auto& f = it->second;
    if (std::isnan(f.peer)) {
      std::printf("%-18s %14.2f %14s %20s\n", row.name.c_str(), f.ours, "-", "-");
    } else {
      std::printf("%-18s %14.2f %14.2f %20.2f\n", row.name.c_str(), f.ours, f.peer,
                  f.ours / f.peer);
    }
  }
  if (!peerOk) std::printf("(muParser not available: built without libmuparser-dev)\n");
  return 0;
}
