// A constant added to an objective (a fixed cost) moves no optimum: each
// problem is solved as published and with a constant added, by every
// engine. With the constant an engine may fail, saying why; it may not call
// a point other than the optimum converged.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/engines/optimisation/EngineRuns.h"

namespace varkolin {
namespace {

using opttest::Engine;

struct ConstantCase {
  const char* name;
  const char* objective;    // the "min:" line's expression, without a constant
  const char* constraints;  // the rest of the program
  double fStar;             // published or built optimum of the objective as written
  std::vector<double> xStar;
  bool mustSolve[3];  // AL, GR, BA: reach the optimum without a constant
  // The largest constant with which AL, the chain's first engine, must
  // still reach the optimum.
  double alSolvesUpTo = 1e6;
};

// The linear program of a fixed-cost model: its optimum is a vertex, so the
// gradient never vanishes and only the multipliers show it is reached.
const ConstantCase kLinear{
    "Lp5",
    "8.789192*x1 - 1.8546030000000004*x2 + 2.4871049999999997*x3 + 1.3806930000000004*x4 + "
    "4.250954*x5",
    "-1.14*x1 - 0.247*x2 - 0.878*x3 + 0.596*x4 - 0.665*x5 - 0.9895450000000003 = 0\n"
    "0.869*x1 - 0.194*x2 + 0.238*x3 - 0.035*x4 + 0.376*x5 + 4.688812 > 0\n"
    "0.504*x2 + 0.729*x3 + 1.185*x4 + 0.821*x5 + 2.5618290000000004 > 0\n"
    "-0.868*x1 - 1.063*x2 + 1.244*x3 + 0.332*x4 - 0.111*x5 - 5.557281 > 0\n"
    "0.45*x1 + 0.514*x2 - 0.519*x3 - 0.543*x4 + 1.654*x5 + 5.665198 > 0\n"
    "-0.915*x1 - 0.508*x2 + 1.632*x3 + 0.724*x4 + 0.796*x5 - 4.598054999999999 > 0\n"
    "0.84*x1 + 0.517*x2 + 1.157*x3 + 0.658*x4 - 0.658*x5 + 0.020212999999999592 > 0\n"
    "-0.263*x1 + 0.863*x2 + 0.592*x3 + 1.64*x4 + 3.477*x5 + 11.234556 > 0\n"
    "-1.283*x1 - 1.089*x2 - 1.476*x3 - 0.185*x4 + 2.896*x5 + 8.400304 > 0\n"
    "-0.058*x1 + 0.496*x2 + 1.125*x3 + 0.118*x4 + 2.019*x5 + 2.1929899999999996 > 0\n"
    "1.546*x1 - 1.579*x2 - 0.193*x3 + 0.572*x4 + 0.621*x5 + 12.729964 > 0\n"
    "2.258*x1 - 0.878*x2 + 0.54*x3 + 0.477*x4 - 0.445*x5 + 9.118648 > 0\n"
    "x1 | 0.0 -10.0 10.0\nx2 | 0.0 -10.0 10.0\nx3 | 0.0 -10.0 10.0\n"
    "x4 | 0.0 -10.0 10.0\nx5 | 0.0 -10.0 10.0\n",
    -45.71245089600001,
    {},
    {true, true, true},
    1e6};

const ConstantCase kCases[] = {
    kLinear,
    // A built QP: the nearest point of the half-plane x1 + x2 <= 2 to (1, 2).
    {"Qp2",
     "(x1 - 1)^2 + (x2 - 2)^2",
     "2 - x1 - x2 > 0\nx1 | 0 -10 10\nx2 | 0 -10 10\n",
     0.5,
     {0.5, 1.5},
     {true, true, true},
     1e6},
    {"Hs21",
     "0.01*x1^2 + x2^2 - 100",
     "10*x1 - x2 - 10 > 0\nx1 | 2 2 50\nx2 | -1 -50 50\n",
     -99.96,
     {2, 0},
     {true, true, true},
     1e6},
    {"Hs35",
     "9 - 8*x1 - 6*x2 - 4*x3 + 2*x1^2 + 2*x2^2 + x3^2 + 2*x1*x2 + 2*x1*x3",
     "3 - x1 - x2 - 2*x3 > 0\nx1 | 0.5 0 100\nx2 | 0.5 0 100\nx3 | 0.5 0 100\n",
     1.0 / 9,
     {4.0 / 3, 7.0 / 9, 4.0 / 9},
     {true, true, true},
     1e6},
    {"Hs71",
     "x1*x4*(x1 + x2 + x3) + x3",
     "x1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\nx1*x2*x3*x4 - 25 > 0\n"
     "x1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5\n",
     17.0140173,
     {1, 4.7429994, 3.8211503, 1.3794082},
     {true, true, false},
     1e6},
    {"Hs76",
     "x1^2 + 0.5*x2^2 + x3^2 + 0.5*x4^2 - x1*x3 + x3*x4 - x1 - 3*x2 + x3 - x4",
     "5 - x1 - 2*x2 - x3 - x4 > 0\n4 - 3*x1 - x2 - 2*x3 + x4 > 0\nx2 + 4*x3 - 1.5 > 0\n"
     "x1 | 0.5 0 100\nx2 | 0.5 0 100\nx3 | 0.5 0 100\nx4 | 0.5 0 100\n",
     -4.681818181,
     {0.2727273, 2.090909, 0, 0.5454545},
     {true, true, false},
     1e6},
    // Hock-Schittkowski 3: f* = 0 on the bound x2 = 0, where f barely
    // curves along x1 (2e-5): a constant's rounding in the second
    // differences at the usual step would pass for negative curvature.
    {"Hs3",
     "x2 + 0.00001*(x2 - x1)^2",
     "x1 | 10 -100 100\nx2 | 1 0 100\n",
     0,
     {},
     {true, true, true},
     1e6},
    // Hock-Schittkowski 50: f* = 0 at (1, 1, 1, 1, 1). Its variation at the
    // start is far above 1e4, so that constant cannot be told from the
    // objective's own size there; only a test that leaves f's size out
    // judges the point alike with it.
    {"Hs50",
     "(x1 - x2)^2 + (x2 - x3)^2 + (x3 - x4)^4 + (x4 - x5)^2",
     "x1 + 2*x2 + 3*x3 - 6 = 0\nx2 + 2*x3 + 3*x4 - 6 = 0\nx3 + 2*x4 + 3*x5 - 6 = 0\n"
     "x1 | 35 -350 350\nx2 | -31 -350 350\nx3 | 11 -350 350\nx4 | 5 -350 350\n"
     "x5 | -5 -350 350\n",
     0,
     {},
     {true, true, true},
     1e4},
};

// The constants: none, one that leaves f's rounding far below every change
// the solvers judge, and ones past which a double can no longer tell the
// objective's last digits apart.
const double kConstants[] = {0, 1e4, 1e6, 1e8};

using opttest::Outcome;

std::string Program(const ConstantCase& c, double constant) {
  std::string text = std::string("min: ") + c.objective;
  if (constant != 0) text += " + " + std::to_string(static_cast<long long>(constant));
  return text + "\n" + c.constraints;
}

using Param = std::tuple<ConstantCase, double, Engine>;

std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
  const double constant = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + opttest::Name(std::get<2>(info.param)) +
         (constant == 0 ? "" : "Plus1e" + std::to_string(std::lround(std::log10(constant))));
}

class ObjectiveConstant : public ::testing::TestWithParam<Param> {};

// f within 1e-6 relative of f* (the benchmark's verdict), f taken without
// the constant: the reported value less the constant is exact to f's
// rounding, far inside that. The point within 1e-4 where it is published.
TEST_P(ObjectiveConstant, ConvergedOnlyAtTheOptimum) {
  const auto& [c, constant, engine] = GetParam();
  const Outcome o = opttest::SolveForOutcome(engine, Program(c, constant));
  if (o.Converged) {
    const double f = o.F - constant;
    EXPECT_NEAR(f, c.fStar, 1e-6 * std::max(1.0, std::fabs(c.fStar)))
        << c.name << " + " << constant << ": converged away from the optimum";
    for (std::size_t i = 0; i < c.xStar.size() && i < o.X.size(); ++i)
      EXPECT_NEAR(o.X[i], c.xStar[i], 1e-4) << c.name << " + " << constant << " x" << i + 1;
  } else {
    bool saysWhy = false;
    for (const MessageItem& m : o.Messages) saysWhy |= m.Severity == MessageSeverity::Error;
    EXPECT_TRUE(saysWhy) << c.name << ": a failure with no Error message";
  }
  if (constant == 0 && c.mustSolve[static_cast<int>(engine)]) {
    EXPECT_TRUE(o.Converged) << c.name;
  }
  // Where doubles still resolve every change the solver judges, the
  // constant changes nothing: the first engine of the chain solves each
  // problem with it as without it.
  if (engine == Engine::AL && constant > 0 && constant <= c.alSolvesUpTo) {
    EXPECT_TRUE(o.Converged) << c.name << " + " << constant;
  }
}

INSTANTIATE_TEST_SUITE_P(Optimisation, ObjectiveConstant,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kConstants),
                                            ::testing::Values(Engine::AL, Engine::GR, Engine::BA)),
                         CaseName);

}  // namespace
}  // namespace varkolin
