// Every reported point of differential-equation solves, for judging the
// error inside the interval (the other ODE benchmarks judge end values
// only). Stiff problems (Robertson to 40 and to 1e4, OREGO, HIRES, Van der
// Pol with mu = 1000, a linear system with eigenvalues -1, -1e3 and -1e5,
// the Prothero–Robinson transient) and non-stiff ones (Arenstorf's orbit,
// the Kepler orbit, Hairer, Norsett and Wanner's closed-form test, a
// forcing with a kink), each with the automatic method and every method
// that suits it, at DEQ_EPS (and DEQ_RKF_TETOL) 1e-6 and 1e-9.
//
// Output, tab-separated: per run a line
//   run  problem  method  tolerance  status  good  bad  points
// followed by one line per reported point
//   point  x  y1 ... yn
// Status is ok(method), warned(method) (the answer came with the Warning
// that it missed its tolerance or could not be checked) or failed. The
// references are computed by bench/deq_interior_compare.py, which runs this
// program and judges every point.
//
// Argument: a problem name to run alone.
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
using deqbench::MethodName;
using deqbench::Robertson;
using deqbench::Warned;
using varkolin::EngDeq;

struct Problem {
  const char* name;
  std::string text;
  bool stiff;
};

// The texts are repeated in bench/deq_interior_compare.py, which integrates
// them on its own.
std::vector<Problem> Problems() {
  return {
      {"robertson-40", Robertson("40"), true},
      {"robertson-1e4", Robertson("1e4"), true},
      {"orego", kOrego, true},
      {"hires", kHires, true},
      {"vanderpol-mu1000", kVanDerPol, true},
      {"three-modes",
       "d(y1)/d(t) = -500.5*y1 - 499.5*y2 + 499.5*y3\n"
       "d(y2)/d(t) = 49500.0*y1 - 50500.0*y2 - 49500.0*y3\n"
       "d(y3)/d(t) = 49999.5*y1 - 49999.5*y2 - 50000.5*y3\n"
       "y1(0) = 1.0\ny2(0) = 2.0\ny3(0) = 3.0\nt(0) = 0\nt(f) = 5.0\n",
       true},
      {"prothero-robinson",
       "d(y)/d(t) = -1000*(y - cos(t)) - sin(t)\ny(0) = 2\nt(0) = 0\nt(f) = 10\n", true},
      {"arenstorf", kArenstorf, false},
      {"kepler-e0.5", kKepler, false},
      {"hnw-sin-x2", kHnw, false},
      // A forcing whose slope jumps at t = 5 (closed form in the compare
      // script).
      {"kink-5",
       "d(y1)/d(t) = y2\nd(y2)/d(t) = -y1 + max(0, t - 5)\n"
       "y1(0) = 1.0\ny2(0) = 0.0\nt(0) = 0.0\nt(f) = 15.0\n",
       false},
  };
}

struct Method {
  const char* label;
  const char* hints;
  bool forStiff;
  bool forNonStiff;
};

const std::vector<Method> kMethods{
    {"auto", "", true, true},
    {"rkf45", "#@DEQ_SOLUTION_METHOD_INDEX = 0\n", false, true},
    {"rkf56", "#@DEQ_SOLUTION_METHOD_INDEX = 1\n", false, true},
    {"bulirsch-stoer", "#@DEQ_SOLUTION_METHOD_INDEX = 2\n", false, true},
    {"rosenbrock", "#@DEQ_SOLUTION_METHOD_INDEX = 3\n", true, true},
    {"semi-implicit", "#@DEQ_SOLUTION_METHOD_INDEX = 4\n", true, true},
};

// One solve as the server's dispatcher drives it, with its points printed.
void Run(const Problem& p, const Method& m, const char* tolerance) {
  const std::string text = std::string("#@DEQ_EPS = ") + tolerance +
                           "\n#@DEQ_RKF_TETOL = " + tolerance + "\n" + m.hints + p.text;
  varkolin::ProgramMetaData program;
  program.LoadProgram(text);
  EngDeq engine;
  engine.PopulateData(program);
  bool ok = false;
  if (engine.IsProgramOkToRun()) {
    engine.SolutionMethod = static_cast<EngDeq::DeqSolutionMethod>(
        program.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
    ok = engine.Run().first;
  }
  const std::string status = !ok ? std::string("failed")
                                 : std::string(Warned(engine) ? "warned(" : "ok(") +
                                       MethodName(engine.SolutionMethod) + ")";
  const int points = ok ? engine.Kount : 0;
  std::printf("run\t%s\t%s\t%s\t%s\t%d\t%d\t%d\n", p.name, m.label, tolerance, status.c_str(),
              engine.GoodSteps, engine.BadSteps, points);
  for (int k = 1; k <= points; ++k) {
    std::printf("point\t%.17g", engine.XValues[static_cast<std::size_t>(k)]);
    for (int j = 1; j <= engine.DiffCount; ++j) {
      std::printf("\t%.17g",
                  engine.DepValues[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  for (const Problem& p : Problems()) {
    if (!only.empty() && only != p.name) continue;
    for (const Method& m : kMethods) {
      if (!(p.stiff ? m.forStiff : m.forNonStiff)) continue;
      for (const char* tolerance : {"1e-6", "1e-9"}) Run(p, m, tolerance);
    }
  }
  return 0;
}
