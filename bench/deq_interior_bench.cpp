// Every reported point of differential-equation solves, for judging the
// error inside the interval (the other ODE benchmarks judge end values
// only). Stiff problems (Robertson to 40 and to 1e4, OREGO, HIRES, Van der
// Pol with mu = 1000, a linear system with eigenvalues -1, -1e3 and -1e5,
// the Prothero–Robinson transient) and non-stiff ones (Arenstorf's orbit,
// the Kepler orbit, Hairer, Norsett and Wanner's closed-form test), each
// with the automatic method and every method that suits it, at DEQ_EPS (and
// DEQ_RKF_TETOL) 1e-6 and 1e-9.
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

#include "engines/equations/deq/EngDeq.h"
#include "language/program/ProgramMetaData.h"

namespace {

using varkolin::EngDeq;

struct Problem {
  const char* name;
  std::string text;
  bool stiff;
};

std::string Robertson(const char* end) {
  return std::string(
             "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\n"
             "d(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
             "d(y3)/d(t) = 3e7*y2^2\n"
             "y1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = ") +
         end + "\n";
}

// The texts are repeated in bench/deq_interior_compare.py, which integrates
// them on its own.
std::vector<Problem> Problems() {
  return {
      {"robertson-40", Robertson("40"), true},
      {"robertson-1e4", Robertson("1e4"), true},
      {"orego",
       "d(y1)/d(t) = 77.27*(y2 + y1*(1 - 8.375e-6*y1 - y2))\n"
       "d(y2)/d(t) = (y3 - (1 + y1)*y2)/77.27\nd(y3)/d(t) = 0.161*(y1 - y3)\n"
       "y1(0) = 1\ny2(0) = 2\ny3(0) = 3\nt(0) = 0\nt(f) = 360\n",
       true},
      {"hires",
       "d(y1)/d(t) = -1.71*y1 + 0.43*y2 + 8.32*y3 + 0.0007\n"
       "d(y2)/d(t) = 1.71*y1 - 8.75*y2\n"
       "d(y3)/d(t) = -10.03*y3 + 0.43*y4 + 0.035*y5\n"
       "d(y4)/d(t) = 8.32*y2 + 1.71*y3 - 1.12*y4\n"
       "d(y5)/d(t) = -1.745*y5 + 0.43*y6 + 0.43*y7\n"
       "d(y6)/d(t) = -280*y6*y8 + 0.69*y4 + 1.71*y5 - 0.43*y6 + 0.69*y7\n"
       "d(y7)/d(t) = 280*y6*y8 - 1.81*y7\n"
       "d(y8)/d(t) = -280*y6*y8 + 1.81*y7\n"
       "y1(0) = 1\ny2(0) = 0\ny3(0) = 0\ny4(0) = 0\ny5(0) = 0\ny6(0) = 0\ny7(0) = 0\n"
       "y8(0) = 0.0057\nt(0) = 0\nt(f) = 321.8122\n",
       true},
      {"vanderpol-mu1000",
       "d(y1)/d(t) = y2\nd(y2)/d(t) = 1000*(1 - y1^2)*y2 - y1\n"
       "y1(0) = 2\ny2(0) = 0\nt(0) = 0\nt(f) = 3000\n",
       true},
      {"three-modes",
       "d(y1)/d(t) = -500.5*y1 - 499.5*y2 + 499.5*y3\n"
       "d(y2)/d(t) = 49500.0*y1 - 50500.0*y2 - 49500.0*y3\n"
       "d(y3)/d(t) = 49999.5*y1 - 49999.5*y2 - 50000.5*y3\n"
       "y1(0) = 1.0\ny2(0) = 2.0\ny3(0) = 3.0\nt(0) = 0\nt(f) = 5.0\n",
       true},
      {"prothero-robinson",
       "d(y)/d(t) = -1000*(y - cos(t)) - sin(t)\ny(0) = 2\nt(0) = 0\nt(f) = 10\n", true},
      {"arenstorf",
       "mu = 0.012277471\nnu = 1 - mu\n"
       "d1 = ((y1 + mu)^2 + y2^2)^1.5\nd2 = ((y1 - nu)^2 + y2^2)^1.5\n"
       "d(y1)/d(t) = y3\nd(y2)/d(t) = y4\n"
       "d(y3)/d(t) = y1 + 2*y4 - nu*(y1 + mu)/d1 - mu*(y1 - nu)/d2\n"
       "d(y4)/d(t) = y2 - 2*y3 - nu*y2/d1 - mu*y2/d2\n"
       "y1(0) = 0.994\ny2(0) = 0\ny3(0) = 0\ny4(0) = -2.00158510637908252240537862224\n"
       "t(0) = 0\nt(f) = 17.0652165601579625588917206249\n",
       false},
      {"kepler-e0.5",
       "r3 = (x^2 + y^2)^1.5\n"
       "d(x)/d(t) = vx\nd(y)/d(t) = vy\nd(vx)/d(t) = -x/r3\nd(vy)/d(t) = -y/r3\n"
       "x(0) = 0.5\ny(0) = 0\nvx(0) = 0\nvy(0) = 1.7320508075688772\n"
       "t(0) = 0\nt(f) = 6.283185307179586\n",
       false},
      {"hnw-sin-x2",
       "d(y1)/d(x) = 2*x*abs(y2)^0.2*y4\nd(y2)/d(x) = 10*x*exp(5*(y3 - 1))*y4\n"
       "d(y3)/d(x) = 2*x*y4\nd(y4)/d(x) = -2*x*ln(abs(y1))\n"
       "y1(0) = 1\ny2(0) = 1\ny3(0) = 1\ny4(0) = 1\nx(0) = 0\nx(f) = 3\n",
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

const char* MethodName(EngDeq::DeqSolutionMethod m) {
  switch (m) {
    case EngDeq::DeqSolutionMethod::RKF_45:
      return "rkf45";
    case EngDeq::DeqSolutionMethod::RKF_56:
      return "rkf56";
    case EngDeq::DeqSolutionMethod::BS:
      return "bs";
    case EngDeq::DeqSolutionMethod::stiff:
      return "stiff";
    case EngDeq::DeqSolutionMethod::STIFFBS:
      return "stiffbs";
  }
  return "?";
}

bool Warned(const EngDeq& engine) {
  for (const auto& m : engine.MessageList()) {
    if (m.Severity == varkolin::MessageSeverity::Warning &&
        (m.Message.starts_with("Warning: The solution is less accurate") ||
         m.Message.starts_with("Warning: The accuracy of this solution"))) {
      return true;
    }
  }
  return false;
}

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
