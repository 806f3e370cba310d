// A forcing with a kink, judged at every reported point against its closed
// form: y1' = y2, y2' = -y1 + max(0, t - c) from (1, 0) on [0, 15], whose
// solution is y1 = cos t + H(t - c) ((t - c) - sin(t - c)),
// y2 = -sin t + H(t - c) (1 - cos(t - c)). The second derivative of y2 jumps
// at t = c; an embedded pair whose error formula samples only the ends of a
// step, or an extrapolation whose columns agree across the jump, can pass a
// step over it with a small estimate and a large error.
//
// Every method (the automatic one and 0 to 4) at kinks placed at 2.3, 5,
// 7.77 and pi + 1 and at tolerances 1e-6 to 1e-10 (DEQ_EPS and
// DEQ_RKF_TETOL both). Output, tab-separated, one row per run:
//   kink  method  tolerance  status  evaluations  good  bad  points  worst  at
// worst is the largest error of a reported point in units of the error
// scale eps (|y| + 1e-6), |y| the size the value swings to when it changes
// sign (as the engine's own check scales it); status as in
// bench/deq_interior_bench. A closing line counts the runs that claim
// success more than 100 scales off.
//
// Evaluations are counted as bench/deq_stiff_bench counts them: a second
// run with the explicit definition `zzcalls = rand(0)`, whose draws are
// replayed; it must end where the first run did, or the count is -1.
//
// Arguments: --quick runs the kink at 5 alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/deq_programs.h"
#include "engines/equations/deq/EngDeq.h"
#include "language/program/ProgramMetaData.h"

namespace {

using varkolin::EngDeq;

struct Method {
  const char* label;
  const char* hints;
};

const std::vector<Method> kMethods{
    {"auto", ""},
    {"rkf45", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n"},
    {"rkf56", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n"},
    {"bulirsch-stoer", "#@DEQ_SOLUTION_METHOD_INDEX = 2\n"},
    {"rosenbrock", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n"},
    {"semi-implicit", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n"},
};

std::string KinkText(double kink) {
  char line[120];
  std::snprintf(line, sizeof line, "d(y2)/d(t) = -y1 + max(0, t - %.17g)\n", kink);
  return std::string("d(y1)/d(t) = y2\n") + line +
         "y1(0) = 1.0\ny2(0) = 0.0\nt(0) = 0.0\nt(f) = 15.0\n";
}

std::vector<double> Exact(double t, double kink) {
  const double s = t - kink;
  if (s <= 0) return {std::cos(t), -std::sin(t)};
  return {std::cos(t) + s - std::sin(s), -std::sin(t) + 1 - std::cos(s)};
}

struct Run {
  bool ok = false;
  bool warned = false;
  std::string solvedBy;
  int good = 0, bad = 0, points = 0;
  std::vector<double> x;
  std::vector<std::vector<double>> y;  // per point
  long evaluations = -1;
};

Run Solve(const std::string& text, bool counting) {
  Run r;
  varkolin::ProgramMetaData program;
  program.LoadProgram(counting ? deqbench::EvaluationCounter::Counting(text) : text);
  EngDeq engine;
  engine.PopulateData(program);
  if (!engine.IsProgramOkToRun()) return r;
  engine.SolutionMethod = static_cast<EngDeq::DeqSolutionMethod>(
      program.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
  deqbench::EvaluationCounter counter;
  if (counting && !counter.Start(engine)) return r;
  r.ok = engine.Run().first;
  r.warned = deqbench::Warned(engine);
  r.solvedBy = deqbench::MethodName(engine.SolutionMethod);
  r.good = engine.GoodSteps;
  r.bad = engine.BadSteps;
  r.points = r.ok ? engine.Kount : 0;
  for (int k = 1; k <= r.points; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    r.x.push_back(engine.XValues[ku]);
    r.y.push_back({engine.DepValues[1][ku], engine.DepValues[2][ku]});
  }
  if (counting) r.evaluations = counter.Evaluations(engine);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  std::vector<double> kinks{2.3, 5, 7.77, std::acos(-1.0) + 1};
  if (quick) kinks = {5};
  const char* tolerances[] = {"1e-6", "1e-7", "1e-8", "1e-9", "1e-10"};
  int off = 0, runs = 0;
  std::printf("kink\tmethod\ttol\tstatus\tnfev\tgood\tbad\tpoints\tworst\tat\n");
  for (const double kink : kinks) {
    for (const Method& m : kMethods) {
      for (const char* tol : tolerances) {
        const std::string text = std::string("#@DEQ_EPS = ") + tol + "\n#@DEQ_RKF_TETOL = " + tol +
                                 "\n" + m.hints + KinkText(kink);
        const Run r = Solve(text, false);
        const Run counted = Solve(text, true);
        const long evaluations = counted.y == r.y ? counted.evaluations : -1;
        const double eps = std::stod(tol);
        double worst = 0, at = 0;
        // The swing of each component over the exact values at the points.
        std::vector<double> swing(2, 0.0);
        for (int j = 0; j < 2; ++j) {
          double lo = 0, hi = 0;
          for (const double x : r.x) {
            const double v = Exact(x, kink)[static_cast<std::size_t>(j)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
          if (lo <= -1e-6 && hi >= 1e-6) swing[static_cast<std::size_t>(j)] = std::max(-lo, hi);
        }
        for (std::size_t k = 0; k < r.x.size(); ++k) {
          const std::vector<double> want = Exact(r.x[k], kink);
          for (std::size_t j = 0; j < 2; ++j) {
            const double scale = eps * (std::max(std::abs(want[j]), swing[j]) + 1e-6);
            const double ratio = std::abs(r.y[k][j] - want[j]) / scale;
            if (!(ratio <= worst)) {
              worst = ratio;
              at = r.x[k];
            }
          }
        }
        const std::string status =
            !r.ok ? std::string("failed")
                  : std::string(r.warned ? "warned(" : "ok(") + r.solvedBy + ")";
        ++runs;
        if (r.ok && !r.warned && worst > 100) ++off;
        std::printf("%.6g\t%s\t%s\t%s\t%ld\t%d\t%d\t%d\t%.3g\t%.6g\n", kink, m.label, tol,
                    status.c_str(), evaluations, r.good, r.bad, r.points, worst, at);
        std::fflush(stdout);
      }
    }
  }
  std::printf("runs %d, claimed success more than 100 scales off: %d\n", runs, off);
  return 0;
}
