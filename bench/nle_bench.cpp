// Classic nonlinear systems solved end to end, as the server solves them:
// load the program, store the hint settings, run the system driver and
// write its report. Each problem runs through the default fallback chain and
// through each of the four methods on its own, from the
// problem's standard start point.
//
// Whether a solve succeeded is judged here, not taken from the report: the
// residuals are recomputed in plain C++ at the reported roots and the roots
// are compared with the problem's known roots. A report that claims a
// solution which fails that check is printed as WRONG.
//
// Output: Google Benchmark's timings (to stderr with --tsv), then one table
// row per problem and method: status, iterations of the attempt that ended
// the solve, evaluations of the system over the whole solve (the driver's
// own checks included), the median microseconds per solve and the share of
// them that only loads the program. --tsv prints the rows tab-separated for
// bench/nle_compare.sh, which sets them beside scipy's fsolve. --verdicts
// skips the timings and prints, per problem and method, the verdict, the
// Warnings' count and the reported roots: the rows to compare before and
// after a change to a stopping rule.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"
#include "language/text/InvariantNumber.h"
#include "support/bench/CapturingReporter.h"

namespace {

using Vec = std::vector<double>;

// A system, its standard start point and every root it is known to have
// (where a solver may legitimately land). Residual computes f(x) with 0-based
// vectors, independently of the engine's expression language.
struct Problem {
  std::string name;
  std::vector<std::string> variables;
  std::vector<std::string> equations;  // in the program language
  std::function<Vec(const Vec&)> residual;
  Vec start;
  std::vector<Vec> roots;
};

std::string Num(double v) {
  return varkolin::InvariantNumber::ToShortest(v);
}

// Moré, Garbow & Hillstrom (1981), problem 1; the single root (1, 1).
Problem Rosenbrock() {
  return {"rosenbrock",
          {"x1", "x2"},
          {"10*(x2 - x1^2)", "1 - x1"},
          [](const Vec& x) {
            return Vec{10 * (x[1] - x[0] * x[0]), 1 - x[0]};
          },
          {-1.2, 1},
          {{1, 1}}};
}

// Moré, Garbow & Hillstrom (1981), problem 3. The system is symmetric in
// x1 and x2, so the mirrored root is a root too.
Problem PowellBadlyScaled() {
  const double a = 1.0981593296997543e-05;
  const double b = 9.106146739867048;
  return {"powell-badly-scaled",
          {"x1", "x2"},
          {"10000*x1*x2 - 1", "exp(-x1) + exp(-x2) - 1.0001"},
          [](const Vec& x) {
            return Vec{1e4 * x[0] * x[1] - 1, std::exp(-x[0]) + std::exp(-x[1]) - 1.0001};
          },
          {0, 1},
          {{a, b}, {b, a}}};
}

// Moré, Garbow & Hillstrom (1981), problem 2: the root (5, 4); from the
// standard start, solvers tend to stall at the local minimum of the sum of
// squares near (11.41, -0.8968), which is no root.
Problem FreudensteinRoth() {
  return {"freudenstein-roth",
          {"x1", "x2"},
          {"-13 + x1 + ((5 - x2)*x2 - 2)*x2", "-29 + x1 + ((x2 + 1)*x2 - 14)*x2"},
          [](const Vec& x) {
            return Vec{-13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1],
                       -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1]};
          },
          {0.5, -2},
          {{5, 4}}};
}

// Moré, Garbow & Hillstrom (1981), problem 30 with n = 10 and x0 = -1. The
// root was computed by Newton's method with the analytic Jacobian to a
// residual below 1e-15.
Problem BroydenTridiagonal() {
  constexpr int n = 10;
  Problem p;
  p.name = "broyden-tridiagonal-10";
  for (int i = 1; i <= n; ++i) {
    p.variables.push_back("x" + std::to_string(i));
    std::string eq = "(3 - 2*x" + std::to_string(i) + ")*x" + std::to_string(i);
    if (i > 1) eq += " - x" + std::to_string(i - 1);
    if (i < n) eq += " - 2*x" + std::to_string(i + 1);
    p.equations.push_back(eq + " + 1");
  }
  p.residual = [](const Vec& x) {
    const int m = static_cast<int>(x.size());
    Vec f(x.size());
    for (int i = 0; i < m; ++i) {
      const double left = i > 0 ? x[i - 1] : 0.0;
      const double right = i + 1 < m ? x[i + 1] : 0.0;
      f[i] = (3 - 2 * x[i]) * x[i] - left - 2 * right + 1;
    }
    return f;
  };
  p.start = Vec(n, -1.0);
  p.roots = {{-0.5707221320112248, -0.6818069499842752, -0.7022100760176601, -0.7055106298950804,
              -0.7049061557287436, -0.7014966070298512, -0.6918893223547983, -0.6657965144058536,
              -0.5960351090263657, -0.4164122575286934}};
  return p;
}

// The combustion of propane in air as a chemical equilibrium, reduced to
// five unknowns (Meintjes & Morgan, ACM TOMS 16, 1990). Only the root with
// every component positive has a physical meaning; the others are not
// counted as solutions.
Problem ChemicalEquilibrium(const std::string& name, const Vec& start) {
  const double r = 10;
  const double r5 = 0.193;
  const double r6 = 0.002597 / std::sqrt(40.0);
  const double r7 = 0.003448 / std::sqrt(40.0);
  const double r8 = 0.00001799 / 40;
  const double r9 = 0.0002155 / std::sqrt(40.0);
  const double r10 = 0.00003846 / 40;
  Problem p;
  p.name = name;
  p.variables = {"x1", "x2", "x3", "x4", "x5"};
  p.equations = {
      "x1*x2 + x1 - 3*x5",
      "2*x1*x2 + x1 + x2*x3^2 + " + Num(r8) + "*x2 - " + Num(r) + "*x5 + " + Num(2 * r10) +
          "*x2^2 + " + Num(r7) + "*x2*x3 + " + Num(r9) + "*x2*x4",
      "2*x2*x3^2 + " + Num(2 * r5) + "*x3^2 - 8*x5 + " + Num(r6) + "*x3 + " + Num(r7) + "*x2*x3",
      Num(r9) + "*x2*x4 + 2*x4^2 - " + Num(4 * r) + "*x5",
      "x1*x2 + x1 + " + Num(r10) + "*x2^2 + x2*x3^2 + " + Num(r8) + "*x2 + " + Num(r5) +
          "*x3^2 + x4^2 - 1 + " + Num(r6) + "*x3 + " + Num(r7) + "*x2*x3 + " + Num(r9) + "*x2*x4"};
  p.residual = [=](const Vec& x) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4];
    return Vec{x1 * x2 + x1 - 3 * x5,
               2 * x1 * x2 + x1 + x2 * x3 * x3 + r8 * x2 - r * x5 + 2 * r10 * x2 * x2 +
                   r7 * x2 * x3 + r9 * x2 * x4,
               2 * x2 * x3 * x3 + 2 * r5 * x3 * x3 - 8 * x5 + r6 * x3 + r7 * x2 * x3,
               r9 * x2 * x4 + 2 * x4 * x4 - 4 * r * x5,
               x1 * x2 + x1 + r10 * x2 * x2 + x2 * x3 * x3 + r8 * x2 + r5 * x3 * x3 + x4 * x4 - 1 +
                   r6 * x3 + r7 * x2 * x3 + r9 * x2 * x4};
  };
  p.start = start;
  // Newton's method with the analytic Jacobian from the published root
  // (0.003114102, 34.59792453, 0.06504177869, 0.8593780510, 0.03695185914).
  p.roots = {{0.003114102265984966, 34.59792453029006, 0.06504177869743803, 0.8593780505779406,
              0.03695185914804602}};
  return p;
}

// Equilibria in water whose unknowns lie far below the residual tolerance
// (Kw = 1e-14): any hydroxide concentration passes an absolute residual
// test. The roots are the positive roots of the charge balance written as
// one polynomial in h (or oh), solved with mpmath at 60 digits and
// cross-checked by scipy's hybr.
// 0.1 M acetic acid, Ka = 1.8e-5: h, a (acetate), ha, oh.
Problem AceticAcid(const std::string& name, const Vec& start) {
  return {name,
          {"h", "a", "ha", "oh"},
          {"h*a - 0.000018*ha", "h*oh - 1e-14", "ha + a - 0.1", "h - a - oh"},
          [](const Vec& x) {
            return Vec{x[0] * x[1] - 0.000018 * x[2], x[0] * x[3] - 1e-14, x[2] + x[1] - 0.1,
                       x[0] - x[1] - x[3]};
          },
          start,
          {{0.0013326709768550064, 0.0013326709693512788, 0.098667329030648721,
            7.5037276069440451e-12}}};
}

// 0.05 M ammonia, Kb = 1.8e-5: oh, nh4, nh3, h.
Problem Ammonia() {
  return {"ammonia-0.05M",
          {"oh", "nh4", "nh3", "h"},
          {"nh4*oh - 0.000018*nh3", "h*oh - 1e-14", "nh3 + nh4 - 0.05", "h + nh4 - oh"},
          [](const Vec& x) {
            return Vec{x[1] * x[0] - 0.000018 * x[2], x[3] * x[0] - 1e-14, x[2] + x[1] - 0.05,
                       x[3] + x[1] - x[0]};
          },
          {1e-5, 1e-5, 0.05, 1e-9},
          {{0.00093972599320960169, 0.00093972598256820189, 0.049060274017431798,
            1.0641399804048567e-11}}};
}

// 0.01 M carbonic acid, two coupled equilibria (Ka1 = 4.45e-7,
// Ka2 = 4.69e-11): h, h2a, ha, a, oh.
Problem CarbonicAcid() {
  return {"carbonic-acid-0.01M",
          {"h", "h2a", "ha", "a", "oh"},
          {"h*ha - 4.45e-7*h2a", "h*a - 4.69e-11*ha", "h2a + ha + a - 0.01", "h - ha - 2*a - oh",
           "h*oh - 1e-14"},
          [](const Vec& x) {
            return Vec{x[0] * x[2] - 4.45e-7 * x[1], x[0] * x[3] - 4.69e-11 * x[2],
                       x[1] + x[2] + x[3] - 0.01, x[0] - x[2] - 2 * x[3] - x[4],
                       x[0] * x[4] - 1e-14};
          },
          {1e-5, 0.01, 1e-5, 1e-9, 1e-9},
          {{6.6486313738851733e-05, 0.0099335138835678709, 6.6486069532301406e-05,
            4.6899827734663478e-11, 1.5040689485776727e-10}}};
}

// Water vapour dissociating, 2 H2O = 2 H2 + O2 with K = 1e-16 from one mole
// of water at 1 bar: w (H2O), x (H2), y (O2). The root solves x^3/2 =
// K (1 - x)^2 (1 + x/2) (mpmath, 60 digits).
Problem WaterDissociation() {
  return {"water-dissociation",
          {"w", "x", "y"},
          {"w + x - 1", "x^2*y - 1e-16*w^2*(w + x + y)", "w + 2*y - 1"},
          [](const Vec& v) {
            return Vec{v[0] + v[1] - 1,
                       v[1] * v[1] * v[2] - 1e-16 * v[0] * v[0] * (v[0] + v[1] + v[2]),
                       v[0] + 2 * v[2] - 1};
          },
          {1, 1e-4, 1e-4},
          {{0.99999415198162333, 5.8480183766662656e-06, 2.9240091883331328e-06}}};
}

std::vector<Problem> Problems() {
  return {Rosenbrock(),
          PowellBadlyScaled(),
          FreudensteinRoth(),
          BroydenTridiagonal(),
          ChemicalEquilibrium("chemical-equilibrium-x0=1", Vec(5, 1.0)),
          ChemicalEquilibrium("chemical-equilibrium-x0=10", Vec(5, 10.0)),
          AceticAcid("acetic-acid-0.1M-h0=1e-5", {1e-5, 1e-5, 0.1, 1e-9}),
          AceticAcid("acetic-acid-0.1M-h0=1e-3", {1e-3, 1e-3, 0.1, 1e-9}),
          Ammonia(),
          CarbonicAcid(),
          WaterDissociation()};
}

struct Method {
  const char* label;
  int hint;  // NLE_SOLUTION_METHOD_INDEX, or -1 for the default chain
};

constexpr Method kMethods[] = {{"chain", -1},
                               {"0-fast-newton", 0},
                               {"1-safe-newton", 1},
                               {"2-safe-broyden", 2},
                               {"3-constrained", 3}};

std::string ProgramText(const Problem& p, int hint, bool countEvaluations) {
  std::string text;
  if (hint >= 0) text += "#@NLE_SOLUTION_METHOD_INDEX = " + std::to_string(hint) + "\n";
  for (std::size_t i = 0; i < p.variables.size(); ++i)
    text += "f(" + p.variables[i] + ") = " + p.equations[i] + "\n";
  for (std::size_t i = 0; i < p.variables.size(); ++i)
    text += p.variables[i] + "(0) = " + Num(p.start[i]) + "\n";
  // An explicit definition is evaluated exactly once per evaluation of the
  // system and feeds no equation, so the random generator's position counts
  // the evaluations without changing the solve.
  if (countEvaluations) text += "nfev_probe = rand(0)\n";
  return text;
}

// The server's dispatcher: load, store the hint settings, solve.
std::string Solve(varkolin::EngNle& engine, const varkolin::ProgramMetaData& program) {
  engine.PopulateData(program);
  if (program.MethodIndexGiven) {
    engine.SolutionMethod = static_cast<varkolin::EngNle::NleSolutionMethod>(
        program.GetHintValueAsInteger("NLE_SOLUTION_METHOD_INDEX", 1));
  }
  engine.MaxIterations = program.GetHintValueAsInteger("NLE_max_iter", 150);
  engine.Eps = program.GetHintValueAsDouble("NLE_eps", 1e-7);
  engine.TolF = program.GetHintValueAsDouble("NLE_tol_f", 1e-7);
  engine.TolX = program.GetHintValueAsDouble("NLE_tol_x", 1e-7);
  engine.MinTol = program.GetHintValueAsDouble("NLE_min_tol", 1e-7);
  return engine.SolveNlesAndGetJsonReport(false);
}

struct Outcome {
  bool loaded = false;
  bool reportedSolved = false;
  Vec x;
  int iterations = 0;
  int warnings = 0;
  long evaluations = -1;  // -1: could not be counted
  std::string solvedBy;
  std::string status;
};

// Every evaluation of the system since the parser was built: the position
// of the probe's last draw in the generator's sequence.
long CountDraws(const varkolin::EngNle& engine, int probeIndex) {
  const double last = engine.Parser.VariableValue(probeIndex);
  std::mt19937_64 replay(static_cast<std::uint32_t>(engine.Parser.Seed()));
  for (long k = 1; k <= 10'000'000; ++k) {
    if (static_cast<double>(replay() >> 11) * 0x1.0p-53 == last) return k;
  }
  return -1;
}

std::string Classify(const Problem& p, bool reportedSolved, const Vec& x) {
  // Solutions are expected to the solvers' default tolerances; a root is
  // the known one when every unknown is within 1e-6 of it relative to its
  // own size (an unknown of 1e-11 is judged on its own scale).
  constexpr double kResidualTol = 1e-6;
  constexpr double kCoarseResidualTol = 1e-4;
  bool finite = x.size() == p.start.size();
  for (double v : x) finite = finite && std::isfinite(v);
  double worst = INFINITY;
  bool known = false;
  if (finite) {
    worst = 0;
    for (double v : p.residual(x)) worst = std::max(worst, std::fabs(v));
    for (const Vec& root : p.roots) {
      bool close = true;
      for (std::size_t i = 0; i < x.size(); ++i)
        close = close && std::fabs(x[i] - root[i]) <= 1e-6 * std::fabs(root[i]);
      known = known || close;
    }
  }
  if (!reportedSolved) return worst <= kResidualTol ? "no(root-missed)" : "no";
  if (!(worst <= kCoarseResidualTol)) return "WRONG";
  if (!(worst <= kResidualTol)) return "coarse";
  return known ? "yes" : "other-root";
}

Outcome RunOnce(const Problem& p, const Method& m, bool countEvaluations) {
  Outcome out;
  varkolin::ProgramMetaData program;
  if (!program.LoadProgram(ProgramText(p, m.hint, countEvaluations)).ok) return out;
  auto engine = std::make_unique<varkolin::EngNle>();
  const std::string report = Solve(*engine, program);
  out.loaded = engine->ProgramOk;
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  if (json.HasParseError() || !json.IsObject()) return out;
  out.reportedSolved = json.HasMember("ErrorsCount") && json["ErrorsCount"].GetInt() == 0 &&
                       json.HasMember("calc_roots_summary");
  if (out.reportedSolved) {
    std::map<std::string, double> values;
    for (const auto& row : json["calc_roots_summary"].GetArray())
      values[row["var"].GetString()] = row["val"].GetDouble();
    for (const std::string& v : p.variables) out.x.push_back(values.count(v) ? values[v] : NAN);
    out.solvedBy = std::to_string(engine->SolutionMethodIndex());
  }
  out.iterations = engine->AttemptIterations;
  for (const auto& message : engine->MessageList())
    out.warnings += message.Severity == varkolin::MessageSeverity::Warning ? 1 : 0;
  if (countEvaluations) out.evaluations = CountDraws(*engine, static_cast<int>(p.variables.size()));
  out.status = Classify(p, out.reportedSolved, out.x);
  return out;
}

void BM_Solve(benchmark::State& state, const varkolin::ProgramMetaData* program) {
  for (auto _ : state) {
    auto engine = std::make_unique<varkolin::EngNle>();
    std::string report = Solve(*engine, *program);
    benchmark::DoNotOptimize(report);
  }
}

// The fixed share of a solve: a new engine loading the program (compiling
// its expressions), with no attempt run.
void BM_Load(benchmark::State& state, const varkolin::ProgramMetaData* program) {
  for (auto _ : state) {
    auto engine = std::make_unique<varkolin::EngNle>();
    engine->PopulateData(*program);
    benchmark::DoNotOptimize(engine->ProgramOk);
  }
}

using varkolin::support::CapturingReporter;

// The verdicts alone, without timing: one row per problem and method.
void PrintVerdicts(const std::vector<Problem>& problems) {
  for (const Problem& p : problems) {
    for (const Method& m : kMethods) {
      const Outcome o = RunOnce(p, m, false);
      std::string status = o.loaded ? o.status : "load-failed";
      if (m.hint < 0 && o.reportedSolved) status += "(by " + o.solvedBy + ")";
      std::printf("%-32s %-15s %-16s %6d  warnings %d", p.name.c_str(), m.label, status.c_str(),
                  o.iterations, o.warnings);
      for (double v : o.x) std::printf(" %.10g", v);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool tsv = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--verdicts") {
      PrintVerdicts(Problems());
      return 0;
    }
    if (std::string(argv[i]) == "--tsv") {
      tsv = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const std::vector<Problem> problems = Problems();
  struct Row {
    const Problem* problem;
    std::string method;
    std::string benchmarkName;
    Outcome outcome;
  };
  std::vector<Row> rows;
  // The loaded programs outlive the benchmarks that read them.
  std::vector<std::unique_ptr<varkolin::ProgramMetaData>> programs;
  auto load = [&programs](const std::string& text) {
    programs.push_back(std::make_unique<varkolin::ProgramMetaData>());
    programs.back()->LoadProgram(text);
    return programs.back().get();
  };
  for (const Problem& p : problems) {
    benchmark::RegisterBenchmark(("load/" + p.name).c_str(), BM_Load,
                                 load(ProgramText(p, -1, false)))
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    for (const Method& m : kMethods) {
      Row row{&p, m.label, "solve/" + p.name + "/" + m.label, RunOnce(p, m, false)};
      const Outcome counted = RunOnce(p, m, true);
      // The probe must not have changed the solve: same verdict, same point.
      if (counted.status == row.outcome.status && counted.x == row.outcome.x &&
          counted.iterations == row.outcome.iterations)
        row.outcome.evaluations = counted.evaluations;
      benchmark::RegisterBenchmark(row.benchmarkName.c_str(), BM_Solve,
                                   load(ProgramText(p, m.hint, false)))
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.1)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
      rows.push_back(std::move(row));
    }
  }

  CapturingReporter reporter;
  reporter.RunAll(tsv);

  auto micros = [&reporter](const std::string& name) {
    const auto t = reporter.micros.find(name);
    return t == reporter.micros.end() ? NAN : t->second;
  };
  if (!tsv) {
    std::printf("\n%-28s %-15s %-16s %6s %6s %10s %10s\n", "problem", "method", "status", "iters",
                "nfev", "us/solve", "of which load");
  }
  std::map<std::string, int> solved;
  std::vector<std::string> notes;
  for (const Row& row : rows) {
    const Outcome& o = row.outcome;
    const std::string& name = row.problem->name;
    const double us = micros(row.benchmarkName);
    if (std::isnan(us)) continue;  // filtered out
    std::string status = o.loaded ? o.status : "load-failed";
    if (row.method == "chain" && o.reportedSolved) status += "(by " + o.solvedBy + ")";
    if (o.status == "yes") ++solved[row.method];
    if (o.reportedSolved && o.status != "yes") {
      std::string point;
      for (double v : o.x)
        point += (point.empty() ? "" : ", ") + varkolin::InvariantNumber::FormatG(v, 10);
      notes.push_back(name + " " + row.method + ": " + o.status + " at (" + point + ")");
    }
    const char* format =
        tsv ? "%s\t%s\t%s\t%d\t%ld\t%.3f\t%.3f\n" : "%-28s %-15s %-16s %6d %6ld %10.2f %10.2f\n";
    std::printf(format, name.c_str(), row.method.c_str(), status.c_str(), o.iterations,
                o.evaluations, us, micros("load/" + name));
  }
  if (!tsv) {
    std::printf("\nsolved (of %zu):", problems.size());
    for (const Method& m : kMethods) std::printf("  %s %d", m.label, solved[m.label]);
    std::printf("\n");
    for (const std::string& note : notes) std::printf("%s\n", note.c_str());
  }
  return 0;
}
