// A forcing with a kink, judged at every reported point against its closed
// form: y1' = y2, y2' = -y1 + max(0, t - c) from (1, 0) on [0, 15], whose
// solution is y1 = cos t + H(t - c) ((t - c) - sin(t - c)),
// y2 = -sin t + H(t - c) (1 - cos(t - c)). The second derivative of y2 jumps
// at t = c; an embedded pair whose error formula samples only the ends of a
// step, or an extrapolation whose columns agree across the jump, can pass a
// step over it with a small estimate and a large error.
//
// Every method (the automatic one and 0 to 4) at kinks placed at 2.3, 5,
// 7.77 and pi + 1 (the places the tests use) and at tolerances 1e-6 to
// 1e-10 (DEQ_EPS and DEQ_RKF_TETOL both). Output, tab-separated, one row per
// run:
//   kink  method  tolerance  status  evaluations  good  bad  points  worst  at  stated
// worst is the largest error of a reported point in units of the error
// scale eps (|y| + 1e-6), |y| the size the value swings to when it changes
// sign (as the engine's own check scales it); status as in
// bench/deq_interior_bench; stated is the error a warned answer's Warning
// gives, in tolerances (the same units), "-" for any other. Closing lines
// count the runs that claim success more than 50 and 100 scales off, the
// warned runs, those of them within 10 scales, and the false warnings: a
// stated error more than kStatedFactor times above or below the true one.
//
// A square wave forcing, y' = -2 y + (1 on the first half of each unit, -1
// on the second) from 0 on [0, 10], has its slope jump at every half: its
// closed form is a chain of exponentials toward +-1/2. Row label "square".
//
// Evaluations are counted as bench/deq_stiff_bench counts them: a second
// run with the explicit definition `zzcalls = rand(0)`, whose draws are
// replayed; it must end where the first run did, or the count is -1.
//
// bench/deq_kink_diff.py lists the runs that differ between builds' outputs.
//
// Arguments: --quick runs the kink at 5 alone; --new the kinks at 1.7, 3.3,
// 6.1, 9.5 and 12.25; --at C1,C2,... the kinks at those places; --square the
// square wave.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

constexpr const char* kSquareText =
    "d(y)/d(t) = -2*y + (if frac(t) < 0.5 then 1 else -1)\n"
    "y(0) = 0.0\nt(0) = 0.0\nt(f) = 10.0\n";

// Each half unit relaxes toward its forcing's level s / 2 from where the
// half before ended.
std::vector<double> SquareExact(double t) {
  double y = 0, from = 0;
  for (int half = 0;; ++half) {
    const double level = half % 2 == 0 ? 0.5 : -0.5;
    const double to = 0.5 * (half + 1);
    const double end = std::min(t, to);
    y = level + (y - level) * std::exp(-2 * (end - from));
    if (t <= to) return {y};
    from = to;
  }
}

// A stated error further than this factor from the true one, either way,
// makes a warned run a false warning.
constexpr double kStatedFactor = 4;

// The error a warned answer states, in tolerances; -1 for none.
double StatedError(const EngDeq& engine) {
  const std::string key = "the estimated error of this solution: ";
  for (const auto& m : engine.MessageList()) {
    const auto at = m.Message.find(key);
    if (at != std::string::npos) return std::strtod(m.Message.c_str() + at + key.size(), nullptr);
  }
  return -1;
}

struct Run {
  bool ok = false;
  bool warned = false;
  std::string solvedBy;
  int good = 0, bad = 0, points = 0;
  std::vector<double> x;
  std::vector<std::vector<double>> y;  // per point
  long evaluations = -1;
  double stated = -1;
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
  r.stated = r.warned ? StatedError(engine) : -1;
  r.solvedBy = deqbench::MethodName(engine.SolutionMethod);
  r.good = engine.GoodSteps;
  r.bad = engine.BadSteps;
  r.points = r.ok ? engine.Kount : 0;
  for (int k = 1; k <= r.points; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    r.x.push_back(engine.XValues[ku]);
    std::vector<double> values;
    for (int j = 1; j <= engine.DiffCount; ++j) {
      values.push_back(engine.DepValues[static_cast<std::size_t>(j)][ku]);
    }
    r.y.push_back(values);
  }
  if (counting) r.evaluations = counter.Evaluations(engine);
  return r;
}

struct Problem {
  std::string label;
  std::string text;
  std::function<std::vector<double>(double)> exact;
};

struct Counts {
  int runs = 0, silentOver50 = 0, silentOver100 = 0, warned = 0, warnedWithin10 = 0,
      falseWarnings = 0;
};

// The largest error of a reported point in error scales, and where.
double Worst(const Run& r, const Problem& p, double eps, double& at) {
  const std::size_t n = r.y.empty() ? 0 : r.y[0].size();
  // The swing of each component over the exact values at the points.
  std::vector<double> swing(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double lo = 0, hi = 0;
    for (const double x : r.x) {
      const double v = p.exact(x)[j];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (lo <= -1e-6 && hi >= 1e-6) swing[j] = std::max(-lo, hi);
  }
  double worst = 0;
  at = 0;
  for (std::size_t k = 0; k < r.x.size(); ++k) {
    const std::vector<double> want = p.exact(r.x[k]);
    for (std::size_t j = 0; j < n; ++j) {
      const double scale = eps * (std::max(std::abs(want[j]), swing[j]) + 1e-6);
      const double ratio = std::abs(r.y[k][j] - want[j]) / scale;
      if (!(ratio <= worst)) {
        worst = ratio;
        at = r.x[k];
      }
    }
  }
  return worst;
}

void Sweep(const Problem& p, Counts& counts) {
  const char* tolerances[] = {"1e-6", "1e-7", "1e-8", "1e-9", "1e-10"};
  for (const Method& m : kMethods) {
    for (const char* tol : tolerances) {
      const std::string text = std::string("#@DEQ_EPS = ") + tol + "\n#@DEQ_RKF_TETOL = " + tol +
                               "\n" + m.hints + p.text;
      const Run r = Solve(text, false);
      const Run counted = Solve(text, true);
      const long evaluations = counted.y == r.y ? counted.evaluations : -1;
      double at = 0;
      const double worst = Worst(r, p, std::stod(tol), at);
      const std::string status = !r.ok
                                     ? std::string("failed")
                                     : std::string(r.warned ? "warned(" : "ok(") + r.solvedBy + ")";
      ++counts.runs;
      if (r.ok && !r.warned && worst > 50) ++counts.silentOver50;
      if (r.ok && !r.warned && worst > 100) ++counts.silentOver100;
      if (r.ok && r.warned) {
        ++counts.warned;
        if (worst <= 10) ++counts.warnedWithin10;
        if (!(r.stated <= kStatedFactor * worst && worst <= kStatedFactor * r.stated)) {
          ++counts.falseWarnings;
        }
      }
      char stated[32] = "-";
      if (r.stated >= 0) std::snprintf(stated, sizeof stated, "%.3g", r.stated);
      std::printf("%s\t%s\t%s\t%s\t%ld\t%d\t%d\t%d\t%.3g\t%.6g\t%s\n", p.label.c_str(), m.label,
                  tol, status.c_str(), evaluations, r.good, r.bad, r.points, worst, at, stated);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::vector<Problem> problems;
  if (mode == "--square") {
    problems.push_back({"square", kSquareText, SquareExact});
  } else {
    std::vector<double> kinks{2.3, 5, 7.77, std::acos(-1.0) + 1};
    if (mode == "--quick") kinks = {5};
    if (mode == "--new") kinks = {1.7, 3.3, 6.1, 9.5, 12.25};
    if (mode == "--at" && argc > 2) {
      kinks.clear();
      const std::string list = argv[2];
      for (std::size_t from = 0; from < list.size();) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        kinks.push_back(std::stod(list.substr(from, comma - from)));
        from = comma + 1;
      }
    }
    for (const double kink : kinks) {
      char label[32];
      std::snprintf(label, sizeof label, "%.6g", kink);
      problems.push_back({label, KinkText(kink), [kink](double t) { return Exact(t, kink); }});
    }
  }
  Counts counts;
  std::printf("kink\tmethod\ttol\tstatus\tnfev\tgood\tbad\tpoints\tworst\tat\tstated\n");
  for (const Problem& p : problems) Sweep(p, counts);
  std::printf(
      "runs %d, claimed success more than 50 scales off: %d, more than 100: %d; warned %d, "
      "within 10 scales %d, stated error more than %g times from the true one: %d\n",
      counts.runs, counts.silentOver50, counts.silentOver100, counts.warned, counts.warnedWithin10,
      kStatedFactor, counts.falseWarnings);
  return 0;
}
