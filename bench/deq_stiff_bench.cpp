// Stiff and non-stiff initial-value problems solved end to end through the
// differential-equations engine, as the server drives it: load the program
// text, validate, run (the report is not written: the peer has none).
//
// Problems: Van der Pol with mu = 1000 on [0, 3000], Robertson's kinetics
// on [0, 1e5] and [0, 1e11], and the two-body orbit with eccentricity 0.5
// over one period. Each runs with the automatic integrator and with the
// explicitly chosen methods that suit it, at relative tolerance 1e-6 (the
// stiff and automatic methods clamp to it anyway and judge errors against
// 1e-12 absolute), so that bench/deq_solve_ivp.py can match it.
//
// Output: one row per problem and method: status, right-hand-side
// evaluations, the engine's good and bad step counts, accepted steps,
// median milliseconds per solve and the largest relative error against the
// reference (components below the problem's floor judged against the floor). --tsv prints the rows
// tab-separated for bench/deq_compare.sh.
//
// --sweep instead runs three non-stiff problems (Arenstorf's periodic orbit,
// the Kepler orbit, a closed-form test of Hairer, Norsett and Wanner) and
// four stiff ones (Robertson to 1e11, OREGO, HIRES, the heat equation on 200
// points) at tolerances 1e-4 to 1e-10 with every method that suits them,
// printing the error at the end against the evaluations spent.
//
// The engine keeps no evaluation count of its own, so a second, counting
// run adds the explicit definition `zzcalls = rand(0)`: every evaluation of
// the model evaluates it once and draws once from the parser's generator,
// whose seed the parser exposes. Replaying the generator finds how many
// draws the run made. That run must end exactly where the timed one did,
// or the count is not shown.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/deq_programs.h"
#include "engines/equations/deq/EngDeq.h"
#include "language/program/ProgramMetaData.h"

namespace {

using deqbench::kArenstorf;
using deqbench::kHires;
using deqbench::kHnw;
using deqbench::kKepler;
using deqbench::kOrego;
using deqbench::kVanDerPol;
using deqbench::Robertson;
using varkolin::EngDeq;
using varkolin::ProgramMetaData;

struct Problem {
  std::string name;
  std::string text;  // without hints
  std::vector<double> reference;
  // Components smaller than this are judged absolutely: for Robertson the
  // tolerance's atol / rtol, below which neither side controls relative
  // error; for the orbit its unit length and speed.
  double errorFloor;
  bool stiff;
};

struct Method {
  const char* label;
  const char* hints;
  const char* tolerance = "1e-6";
};

const std::vector<Method> kStiffMethods{
    {"auto", ""},
    {"rosenbrock", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n"},
    // The extrapolation method with a minimum step given far below the
    // steps Van der Pol's fast jumps and Robertson's transient need.
    {"semi-implicit", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_HMIN = 1e-15\n"},
    // As a user would ask for it, with no minimum step given.
    {"semi-default", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n"},
    // Tighter than the peer on purpose: what the same or better accuracy
    // than Radau costs here.
    {"auto@1e-8", "", "1e-8"},
};

const std::vector<Method> kNonStiffMethods{
    {"auto", ""},
    {"rkf45", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n"},
    {"rkf56", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n"},
    {"bulirsch-stoer", "#@DEQ_SOLUTION_METHOD_INDEX = 2\n"},
};

std::vector<Problem> Problems() {
  const double e = 0.5;
  return {
      // References: Radau IIA (scipy solve_ivp, analytic Jacobian) at rtol
      // 1e-11 and 1e-12, which agree in the digits kept here.
      {"vanderpol-mu1000-3000", kVanDerPol, {-1.5106069367444, 0.00117838000073}, 0, true},
      // Absolute tolerance 1e-22 in the reference runs, so that y2 is
      // resolved relatively too.
      {"robertson-1e5",
       Robertson("1e5"),
       {0.0178659211420998, 7.2747514684365e-08, 0.982134006110385},
       1e-6,
       true},
      {"robertson-1e11",
       Robertson("1e11"),
       {2.08334014970e-08, 8.3333607703e-14, 0.99999997916651},
       1e-6,
       true},
      // Semi-major axis 1 and unit gravitational parameter: the period is
      // 2 pi and the body is back at perihelion, (1 - e, 0), with speed
      // sqrt((1 + e) / (1 - e)) along y.
      {"orbit-e0.5-one-period", kKepler, {1 - e, 0, 0, std::sqrt((1 + e) / (1 - e))}, 1, false},
  };
}

// The accuracy-against-work sweep: three non-stiff and four stiff problems
// whose end states are known independently of any integrator.
// u' = D u, D the second difference on n interior points of [0, 1] with
// zero ends. Started on the lowest mode sin(pi x) it stays on it, decaying
// with D's own eigenvalue -4 (n + 1)^2 sin^2(pi / (2 (n + 1))).
constexpr int kHeatPoints = 200;
constexpr double kHeatEnd = 0.1;

std::string HeatText(int n, double end) {
  const double pi = std::acos(-1.0);
  std::string text = "k = " + std::to_string((n + 1) * (n + 1)) + "\n";
  char line[160];
  for (int i = 1; i <= n; ++i) {
    const std::string left = i == 1 ? "0" : "u" + std::to_string(i - 1);
    const std::string right = i == n ? "0" : "u" + std::to_string(i + 1);
    text += "d(u" + std::to_string(i) + ")/d(t) = k*(" + left + " - 2*u" + std::to_string(i) +
            " + " + right + ")\n";
  }
  for (int i = 1; i <= n; ++i) {
    std::snprintf(line, sizeof line, "u%d(0) = %.17g\n", i, std::sin(pi * i / (n + 1)));
    text += line;
  }
  std::snprintf(line, sizeof line, "t(0) = 0\nt(f) = %.17g\n", end);
  return text + line;
}

std::vector<double> HeatReference(int n, double end) {
  const double pi = std::acos(-1.0);
  const double s = std::sin(pi / (2.0 * (n + 1)));
  const double decay = std::exp(-4.0 * (n + 1) * (n + 1) * s * s * end);
  std::vector<double> u;
  for (int i = 1; i <= n; ++i) u.push_back(decay * std::sin(pi * i / (n + 1)));
  return u;
}

std::vector<Problem> SweepProblems() {
  const double e = 0.5;
  const double x3 = 3.0;
  const double s3 = std::sin(x3 * x3);
  return {
      {"arenstorf", kArenstorf, {0.994, 0, 0, -2.00158510637908252240537862224}, 1, false},
      {"kepler-e0.5", Problems()[3].text, {1 - e, 0, 0, std::sqrt((1 + e) / (1 - e))}, 1, false},
      // Hairer, Norsett and Wanner's test with its closed form.
      {"hnw-sin-x2", kHnw, {std::exp(s3), std::exp(5 * s3), s3 + 1, std::cos(x3 * x3)}, 1, false},
      Problems()[2],
      // OREGO and HIRES with the reference values of the Bari test set for
      // IVP solvers (Mazzia and Magherini).
      {"orego",
       kOrego,
       {0.1000814870318523e1, 0.1228178521549917e4, 0.1320554942846706e3},
       1e-6,
       true},
      {"hires",
       kHires,
       {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4, 0.1175651343283149e-2,
        0.2386356198831331e-2, 0.6238968252742796e-2, 0.2849998395185769e-2, 0.2850001604814231e-2},
       1e-6,
       true},
      {"heat-200", HeatText(kHeatPoints, kHeatEnd), HeatReference(kHeatPoints, kHeatEnd), 0.01,
       true},
  };
}

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<double> final;
  int good = 0;
  int bad = 0;
  int accepted = 0;
  std::string solvedBy;
  // The engine said the answer missed the tolerance asked, or could not
  // check it: not a claim of success.
  bool warned = false;
  long evaluations = -1;
};

std::string Status(const Outcome& o) {
  if (!o.ok) return "failed";
  return (o.warned ? "warned(" : "ok(") + o.solvedBy + ")";
}

// Validation and the hint settings exactly as the server's dispatcher reads
// them.
bool Load(EngDeq& engine, const std::string& text, std::string& error) {
  ProgramMetaData program;
  program.LoadProgram(text);
  engine.PopulateData(program);
  if (!engine.IsProgramOkToRun()) {
    error = "not ok to run";
    for (const auto& m : engine.MessageList()) {
      if (m.Severity == varkolin::MessageSeverity::Error) error += ": " + m.Message;
    }
    return false;
  }
  const ProgramMetaData& p = engine.Program;
  engine.SolutionMethod = static_cast<EngDeq::DeqSolutionMethod>(
      p.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
  const int points = p.GetHintValueAsInteger("DEQ_Intermediate_data_points", 50);
  engine.IntermediatePoints = points < 2 ? 1 : points;
  engine.ReportDigits = p.GetHintValueAsInteger("Report_fix_digits", 10);
  return true;
}

Outcome RunOnce(const std::string& text, bool counting) {
  Outcome o;
  EngDeq engine;
  if (!Load(engine, counting ? deqbench::EvaluationCounter::Counting(text) : text, o.error))
    return o;
  deqbench::EvaluationCounter counter;
  if (counting && !counter.Start(engine)) return o;

  const auto [ok, error] = engine.Run();
  o.ok = ok;
  o.error = error;
  o.good = engine.GoodSteps;
  o.bad = engine.BadSteps;
  o.solvedBy = deqbench::MethodName(engine.SolutionMethod);
  o.warned = deqbench::Warned(engine);
  // RKF (and so the automatic method when it stays explicit) counts
  // rejected trials as bad steps; the others count accepted steps whose
  // size had to be cut.
  const bool badAreRejections = engine.SolutionMethod == EngDeq::DeqSolutionMethod::RKF_45 ||
                                engine.SolutionMethod == EngDeq::DeqSolutionMethod::RKF_56;
  o.accepted = badAreRejections ? o.good : o.good + o.bad;
  if (ok && engine.Kount >= 1) {
    for (int j = 1; j <= engine.DiffCount; ++j) {
      o.final.push_back(
          engine.DepValues[static_cast<std::size_t>(j)][static_cast<std::size_t>(engine.Kount)]);
    }
  }
  if (counting) o.evaluations = counter.Evaluations(engine);
  return o;
}

double MaxError(const std::vector<double>& y, const Problem& p) {
  if (y.size() != p.reference.size()) return NAN;
  double worst = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double e =
        std::abs(y[i] - p.reference[i]) / std::max(std::abs(p.reference[i]), p.errorFloor);
    if (!(e <= worst)) worst = e;
  }
  return worst;
}

// Median milliseconds of a whole solve (load and run); repeats until about
// half a second is spent, at least three and at most 51 times.
double MedianMs(const std::string& text) {
  std::vector<double> times;
  double total = 0;
  while (times.size() < 3 || (total < 500 && times.size() < 51)) {
    const auto t0 = std::chrono::steady_clock::now();
    EngDeq engine;
    std::string error;
    if (Load(engine, text, error)) engine.Run();
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    times.push_back(ms);
    total += ms;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

// Each problem at each tolerance with every method that suits it: the
// error reached against the evaluations spent. Rows: problem, method,
// tolerance, status, evaluations, error.
void Sweep(const std::string& only) {
  const std::vector<Method> stiff{
      {"auto", ""},
      {"rosenbrock", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n"},
      {"semi-implicit", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n#@DEQ_HMIN = 1e-15\n"},
      {"semi-default", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n"},
  };
  std::vector<Method> nonStiff = kNonStiffMethods;
  nonStiff.insert(nonStiff.end(), stiff.begin() + 1, stiff.end());
  const char* tolerances[] = {"1e-4", "1e-5", "1e-6", "1e-7", "1e-8", "1e-9", "1e-10"};
  for (const Problem& p : SweepProblems()) {
    if (!only.empty() && p.name != only) continue;
    for (const Method& m : p.stiff ? stiff : nonStiff) {
      for (const char* tol : tolerances) {
        const std::string text = std::string("#@DEQ_EPS = ") + tol + "\n#@DEQ_RKF_TETOL = " + tol +
                                 "\n" + m.hints + p.text;
        const Outcome o = RunOnce(text, true);
        const double error = o.ok ? MaxError(o.final, p) : NAN;
        std::printf("%s\t%s\t%s\t%s\t%ld\t%.3e\n", p.name.c_str(), m.label, tol, Status(o).c_str(),
                    o.evaluations, error);
        if (!o.ok) {
          std::string first = o.error.substr(0, 160);
          std::replace(first.begin(), first.end(), '\n', ' ');
          std::replace(first.begin(), first.end(), '\r', ' ');
          std::fprintf(stderr, "%s %s %s: %s\n", p.name.c_str(), m.label, tol, first.c_str());
        }
        std::fflush(stdout);
      }
    }
  }
}

int main(int argc, char** argv) {
  bool tsv = false;
  bool sweep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tsv") {
      tsv = true;
    } else if (a == "--sweep") {
      sweep = true;
    } else {
      only = a;  // a problem name to run alone
    }
  }
  if (sweep) {
    Sweep(only);
    return 0;
  }
  if (!tsv) {
    std::printf("%-24s %-15s %-14s %8s %7s %6s %8s %11s %10s\n", "problem", "method", "status",
                "nfev", "good", "bad", "accepted", "ms/solve", "max error");
  }
  for (const Problem& p : Problems()) {
    if (!only.empty() && p.name != only) continue;
    for (const Method& m : p.stiff ? kStiffMethods : kNonStiffMethods) {
      const std::string text = std::string("#@DEQ_EPS = ") + m.tolerance +
                               "\n#@DEQ_RKF_TETOL = " + m.tolerance + "\n" + m.hints + p.text;
      Outcome o = RunOnce(text, false);
      const Outcome counted = RunOnce(text, true);
      // The counting definition must not have changed the solve.
      const long evaluations = counted.ok == o.ok && counted.final == o.final &&
                                       counted.good == o.good && counted.bad == o.bad
                                   ? counted.evaluations
                                   : -1;
      const double ms = MedianMs(text);
      const double error = o.ok ? MaxError(o.final, p) : NAN;
      const std::string status = Status(o);
      if (tsv) {
        std::printf("%s\t%s\t%s\t%ld\t%d\t%d\t%d\t%.4f\t%.3e\n", p.name.c_str(), m.label,
                    status.c_str(), evaluations, o.good, o.bad, o.accepted, ms, error);
      } else {
        std::printf("%-24s %-15s %-14s %8ld %7d %6d %8d %11.3f %10.2e\n", p.name.c_str(), m.label,
                    status.c_str(), evaluations, o.good, o.bad, o.accepted, ms, error);
      }
      if (!o.ok) {
        std::string first = o.error.substr(0, 160);
        std::replace(first.begin(), first.end(), '\n', ' ');
        std::replace(first.begin(), first.end(), '\r', ' ');
        std::fprintf(stderr, "%s %s: %s\n", p.name.c_str(), m.label, first.c_str());
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
