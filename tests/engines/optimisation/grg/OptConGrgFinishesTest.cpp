// The GR engine forced on problems whose optimum is known independently:
// small fits with a constraint active or not (closed-form least squares) and
// Hock-Schittkowski problems (published optima). Each must end converged, at
// the optimum, and accepted by the engine's own first-order check; and a stop
// request ends every model evaluation through the problem record.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

struct Answer {
  bool converged = false;
  std::string reason;
  std::vector<double> x;
  double f = NAN;
};

Answer Solve(const std::string& text, const std::atomic<bool>* stop = nullptr) {
  ProgramMetaData program;
  program.LoadProgram(text);
  OptConGrgEngine engine;
  engine.Cancellation.Follow(stop);
  engine.PopulateData(program);
  EXPECT_TRUE(program.IsValid) << text;
  Answer a;
  const auto [report, converged] = engine.Solve(false, false, 0);
  a.converged = converged;
  if (!report) return a;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(report->c_str());
  const rapidjson::Value& out = doc["Outputs"];
  a.reason = out["Reason"].GetString();
  for (const auto& v : out["Xopt"].GetArray()) a.x.push_back(v.IsNumber() ? v.GetDouble() : NAN);
  // A point never evaluated has no number.
  if (out["Fopt"].IsNumber()) a.f = out["Fopt"].GetDouble();
  return a;
}

struct KnownOptimum {
  const char* name;
  std::string program;
  std::vector<double> x;  // empty: judged on f alone
  double f;
  double tolerance;  // on each coordinate, relative to max(1, |value|)
};

// The time limit is lifted: a sanitizer build on a busy machine can use up
// the default wall time before the optimum.
const std::string kForced = "#@NlpSolver = GR\n#@MaxElapseMs = 60000\n";
const std::string kLine = "[\nx y\n0 1\n1 3\n2 5\n3 7\n4 9\n]\nfit: y = a*x + b\n";
// y = 3 exp(-0.05 t) to six decimals: the unconstrained k lies below the
// constraint, so k = 0.1 and A = sum(y e^-0.1t) / sum(e^-0.2t).
const std::string kSlowDecay =
    "[\nt y\n0 3.0\n1 2.853688\n2 2.714512\n3 2.582124\n4 2.456192\n5 2.336402\n6 2.222455\n]\n"
    "fit: y = A*exp(-k*t)\nk - 0.1 > 0\nA | 1 0 10\nk | 1 0 5\n";
// y = 2 exp(-0.5 t) to six decimals: the constraint is inactive.
const std::string kFastDecay =
    "[\nt y\n0 2.0\n1 1.213061\n2 0.735759\n3 0.44626\n4 0.270671\n5 0.16417\n6 0.099574\n]\n"
    "fit: y = A*exp(-k*t)\nk - 0.1 > 0\nA | 1 0 10\nk | 1 0 5\n";

double SlowDecayAmplitude() {
  const double y[] = {3.0, 2.853688, 2.714512, 2.582124, 2.456192, 2.336402, 2.222455};
  double num = 0, den = 0;
  for (int t = 0; t < 7; ++t) {
    num += y[t] * std::exp(-0.1 * t);
    den += std::exp(-0.2 * t);
  }
  return num / den;
}

double SlowDecaySse() {
  const double y[] = {3.0, 2.853688, 2.714512, 2.582124, 2.456192, 2.336402, 2.222455};
  const double a = SlowDecayAmplitude();
  double sse = 0;
  for (int t = 0; t < 7; ++t) sse += std::pow(y[t] - a * std::exp(-0.1 * t), 2);
  return sse;
}

std::vector<KnownOptimum> Cases() {
  return {
      // a >= 2.5 active: b = 0, SSE = sum(0.5x - 1)^2 = 2.5.
      {"line, inequality active",
       kForced + kLine + "a - 2.5 > 0\na | 3 -10 10\nb | 0 -10 10\n",
       {2.5, 0},
       2.5,
       1e-6},
      // b = 4 - a: (a - 2) sum(u^2) + sum(u) = 0 over u = x - 1, a = 5/3.
      {"line, equality",
       kForced + kLine + "a + b - 4 = 0\na | 3 -10 10\nb | 0 -10 10\n",
       {5.0 / 3, 7.0 / 3},
       10.0 / 3,
       1e-6},
      {"decay, inequality active",
       kForced + kSlowDecay,
       {SlowDecayAmplitude(), 0.1},
       SlowDecaySse(),
       1e-6},
      // The data carry six decimals: the fit is (2, 0.5) to about that.
      {"decay, inequality inactive", kForced + kFastDecay, {2, 0.5}, 0, 2e-5},
      // Two inequalities active at a vertex of the box's corner.
      {"HS17",
       kForced + "min: 100*(x2 - x1^2)^2 + (1 - x1)^2\nx2^2 - x1 > 0\nx1^2 - x2 > 0\n"
                 "x1 | -2 -2 0.5\nx2 | 1 -100 1\n",
       {0, 0},
       1,
       1e-5},
      // A linear objective along two exponential constraints.
      {"HS66",
       kForced + "min: 0.2*x3 - 0.8*x1\nx2 - exp(x1) > 0\nx3 - exp(x2) > 0\n"
                 "x1 | 0 0 100\nx2 | 1.05 0 100\nx3 | 2.9 0 10\n",
       {0.1841264879, 1.202167873, 3.327322322},
       0.5181632741,
       1e-5},
      {"HS93",
       kForced +
           "min: 0.0204*x1*x4*(x1 + x2 + x3) + 0.0187*x2*x3*(x1 + 1.57*x2 + x4)"
           " + 0.0607*x1*x4*x5^2*(x1 + x2 + x3) + 0.0437*x2*x3*x6^2*(x1 + 1.57*x2 + x4)\n"
           "0.001*x1*x2*x3*x4*x5*x6 - 2.07 > 0\n"
           "1 - 0.00062*x1*x4*x5^2*(x1 + x2 + x3) - 0.00058*x2*x3*x6^2*(x1 + 1.57*x2 + x4) > 0\n"
           "x1 | 5.54 0 120\nx2 | 4.4 0 120\nx3 | 12.02 0 120\nx4 | 11.82 0 120\n"
           "x5 | 0.702 0 120\nx6 | 0.852 0 120\n",
       {},
       135.075961,
       1e-6},
      // Strongly curved constraints; the start is far from where they bind.
      {"HS100",
       kForced + "min: (x1 - 10)^2 + 5*(x2 - 12)^2 + x3^4 + 3*(x4 - 11)^2 + 10*x5^6 + 7*x6^2"
                 " + x7^4 - 4*x6*x7 - 10*x6 - 8*x7\n"
                 "127 - 2*x1^2 - 3*x2^4 - x3 - 4*x4^2 - 5*x5 > 0\n"
                 "282 - 7*x1 - 3*x2 - 10*x3^2 - x4 + x5 > 0\n"
                 "196 - 23*x1 - x2^2 - 6*x6^2 + 8*x7 > 0\n"
                 "-4*x1^2 - x2^2 + 3*x1*x2 - 2*x3^2 - 5*x6 + 11*x7 > 0\n"
                 "x1 | 1 -100 100\nx2 | 2 -100 100\nx3 | 0 -100 100\nx4 | 4 -100 100\n"
                 "x5 | 0 -100 100\nx6 | 1 -100 100\nx7 | 1 -100 100\n",
       // x3 enters only as x3^4 near 0: f fixes it to a few digits.
       {},
       680.6300573,
       0},
      // The start meets neither inequality; the restoration has to move a
      // coordinate off its bound to get there.
      {"HS19",
       kForced + "min: (x1 - 10)^3 + (x2 - 20)^3\n(x1 - 5)^2 + (x2 - 5)^2 - 100 > 0\n"
                 "-(x2 - 5)^2 - (x1 - 6)^2 + 82.81 > 0\nx1 | 20.1 13 100\nx2 | 5.84 0 100\n",
       {14.095, 0.84296079},
       -6961.81381,
       1e-5},
      // Three equalities whose restoration starts with two coordinates on
      // their lower bounds.
      {"HS74",
       kForced + "min: 3*x1 + 0.000001*x1^3 + 2*x2 + 0.000002*x2^3/3\n"
                 "1000*sin(-x3 - 0.25) + 1000*sin(-x4 - 0.25) + 894.8 - x1 = 0\n"
                 "1000*sin(x3 - 0.25) + 1000*sin(x3 - x4 - 0.25) + 894.8 - x2 = 0\n"
                 "1000*sin(x4 - 0.25) + 1000*sin(x4 - x3 - 0.25) + 1294.8 = 0\n"
                 "x4 - x3 + 0.55 > 0\nx3 - x4 + 0.55 > 0\nx1 | 0 0 1200\nx2 | 0 0 1200\n"
                 "x3 | 0 -0.55 0.55\nx4 | 0 -0.55 0.55\n",
       {},
       5126.4981,
       0},
      // Badly scaled: variables from 10 to 10^4, the optimum on six
      // inequalities (Schittkowski 2008's value, below the 1981 book's).
      {"HS106",
       kForced + "min: x1 + x2 + x3\n1 - 0.0025*(x4 + x6) > 0\n1 - 0.0025*(x5 + x7 - x4) > 0\n"
                 "1 - 0.01*(x8 - x5) > 0\nx1*x6 - 833.33252*x4 - 100*x1 + 83333.333 > 0\n"
                 "x2*x7 - 1250*x5 - x2*x4 + 1250*x4 > 0\n"
                 "x3*x8 - 1250000 - x3*x5 + 2500*x5 > 0\n"
                 "x1 | 5000 100 10000\nx2 | 5000 1000 10000\nx3 | 5000 1000 10000\n"
                 "x4 | 200 10 1000\nx5 | 350 10 1000\nx6 | 150 10 1000\nx7 | 225 10 1000\n"
                 "x8 | 425 10 1000\n",
       {},
       7049.24802052867,
       0},
      // The alkylation process: three curved equalities, eight inequalities.
      {"HS114",
       kForced +
           "min: 5.04*x1 + 0.035*x2 + 10*x3 + 3.36*x5 - 0.063*x4*x7\n"
           "35.82 - 0.222*x10 - 0.9*x9 > 0\n-133 + 3*x7 - 0.99*x10 > 0\n"
           "-(35.82 - 0.222*x10 - 0.9*x9) + x9*(1/0.9 - 0.9) > 0\n"
           "-(-133 + 3*x7 - 0.99*x10) + (1/0.99 - 0.99)*x10 > 0\n"
           "1.12*x1 + 0.13167*x1*x8 - 0.00667*x1*x8^2 - 0.99*x4 > 0\n"
           "57.425 + 1.098*x8 - 0.038*x8^2 + 0.325*x6 - 0.99*x7 > 0\n"
           "-(1.12*x1 + 0.13167*x1*x8 - 0.00667*x1*x8^2 - 0.99*x4) + (1/0.99 - 0.99)*x4 > 0\n"
           "-(57.425 + 1.098*x8 - 0.038*x8^2 + 0.325*x6 - 0.99*x7) + (1/0.99 - 0.99)*x7 > 0\n"
           "1.22*x4 - x1 - x5 = 0\n98000*x3/(x4*x9 + 1000*x3) - x6 = 0\n(x2 + x5)/x1 - x8 = 0\n"
           "x1 | 1745 0.00001 2000\nx2 | 12000 0.00001 16000\nx3 | 110 0.00001 120\n"
           "x4 | 3048 0.00001 5000\nx5 | 1974 0.00001 2000\nx6 | 89.2 85 93\nx7 | 92.8 90 95\n"
           "x8 | 8 3 12\nx9 | 3.6 1.2 4\nx10 | 145 145 162\n",
       {},
       -1768.80696,
       0},
      // Schittkowski's TP343: a product objective of order 1e-7 per term.
      {"TP343",
       kForced + "min: -0.0201*x1^4*x2*x3^2*1e-7\n675 - x1^2*x2 > 0\n"
                 "0.419 - 1e-7*x1^2*x3^2 > 0\nx1 | 22.3 0 36\nx2 | 0.5 0 5\nx3 | 125 0 125\n",
       {},
       -5.68478250,
       0},
  };
}

TEST(GrgFinishes, EasyProblemsEndConvergedAtTheirOptimum) {
  for (const KnownOptimum& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Answer a = Solve(c.program);
    EXPECT_TRUE(a.converged) << a.reason;
    // f within 1e-6 of the optimum on its own scale, as a user reads it.
    EXPECT_NEAR(a.f, c.f, 1e-6 * std::max(1.0, std::fabs(c.f)));
    ASSERT_TRUE(c.x.empty() || a.x.size() == c.x.size());
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      EXPECT_NEAR(a.x[i], c.x[i], c.tolerance * std::max(1.0, std::fabs(c.x[i]))) << i;
    }
  }
}

TEST(GrgFinishes, AStopRequestEndsTheSolveAndEveryLaterEvaluation) {
  const std::atomic<bool> stop{true};
  const Answer a = Solve(Cases().front().program, &stop);
  EXPECT_FALSE(a.converged);
  EXPECT_EQ(a.reason, "Execution Aborted.");

  // Statistics and analysis evaluate through the problem record after the
  // solve: a stop that comes then ends them at their next evaluation.
  ProgramMetaData program;
  program.LoadProgram(Cases().front().program);
  OptConGrgEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(engine.Problem);
  const std::vector<double> x{2.5, 0};
  EXPECT_NO_THROW(engine.Problem->ObjectiveFunc(x));
  std::atomic<bool> later{false};
  engine.Cancellation.Follow(&later);
  later = true;
  EXPECT_THROW(engine.Problem->ObjectiveFunc(x), OptConGrg::Aborted);
  EXPECT_THROW(engine.Problem->InequalitiesFunc(x), OptConGrg::Aborted);
  EXPECT_THROW(engine.Problem->ResidualsFunc(x), OptConGrg::Aborted);
}

TEST(GrgFinishes, TheDenseAlgebraLooksAtTheStopRequest) {
  CancellationState cancel;
  const Matrix J{{1, 0}, {0, 1}};
  const std::vector<double> g{1, 2};
  EXPECT_NO_THROW(OptConGrg::ProjectedGradient(g, J, &cancel));
  cancel.RequestAbort();
  EXPECT_THROW(OptConGrg::ProjectedGradient(g, J, &cancel), OptConGrg::Aborted);
  EXPECT_THROW(OptConGrg::SolveSymPosDef(J, g, &cancel), OptConGrg::Aborted);
  EXPECT_THROW(OptConGrg::ReleaseWrongSignInequalities(g, J, 0, &cancel), OptConGrg::Aborted);
}

}  // namespace
}  // namespace varkolin
