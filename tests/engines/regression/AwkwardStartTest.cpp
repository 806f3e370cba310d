#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;
using regtest::Table;

// Fits started where the model is singular (the guess is repaired) or where
// its terms have died out or exploded. Whatever a fitter does from there, it
// may say "Solved" only at the true minimum; otherwise it must say that it
// did not converge. The minima are known without the fitters: exact data
// give the generating parameters, and a·exp(b·x) is reduced to one variable
// (the best a for a given b is a ratio of sums) and minimised by golden
// section.

// Σ (a·e^(b·x) − y)² is least at a(b) = Σ y·e^(bx) / Σ e^(2bx), leaving
// S(b) = Σ y² − (Σ y·e^(bx))² / Σ e^(2bx), which is unimodal on [−5, 5] for
// data that rise like (1, 2), (2, 4), (3, 6).
std::vector<double> ExponentialMinimum(const std::vector<double>& x, const std::vector<double>& y) {
  const auto best = [&](double b, double& a) {
    double sye = 0, see = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double e = std::exp(b * x[i]);
      sye += y[i] * e;
      see += e * e;
      syy += y[i] * y[i];
    }
    a = sye / see;
    return syy - sye * sye / see;
  };
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double lo = -5, hi = 5, a = 0;
  while (hi - lo > 1e-13) {
    const double m1 = hi - golden * (hi - lo), m2 = lo + golden * (hi - lo);
    if (best(m1, a) < best(m2, a)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  const double b = (lo + hi) / 2;
  best(b, a);
  return {a, b};
}

std::string Exact(const std::vector<double>& x, const std::function<double(double)>& model) {
  std::vector<double> y;
  for (double v : x) y.push_back(model(v));
  return Table({"x", "y"}, {x, y});
}

struct AwkwardCase {
  const char* Name;
  std::string Program;  // without a method hint
  std::vector<double> Minimum;
  // The default chain must reach the minimum (not merely refuse).
  bool ChainMustSolve;
};

std::ostream& operator<<(std::ostream& os, const AwkwardCase& c) {
  return os << c.Name;
}

std::vector<AwkwardCase> Cases() {
  const std::vector<double> rise{2, 4, 6};
  const std::string riseTable = Table({"x", "y"}, {{1, 2, 3}, rise});
  return {
      // b = 0 makes a/(b + x) 0/0-free but infinite at x = 0; the repair
      // moves b to 1e-4, where the first row's derivative in b is ~1/b².
      {"RationalPoleOnAPoint",
       Table({"x", "y"}, {{0, 0.5, 1, 2.5, 5.5}, {6, 3, 2, 1, 0.5}}) +
           "m(a) = 2\nm(b) = 0\nnlinfit y = a/(b + x)\n",
       {3, 0.5},
       true},
      // a·x/(b + x) at b = 0 and x = 0 is 0/0.
      {"SaturationZeroOverZero",
       Exact({0, 0.5, 1, 2, 4, 8}, [](double x) { return 2 * x / (1 + x); }) +
           "m(a) = 1\nm(b) = 0\nnlinfit y = a*x/(b + x)\n",
       {2, 1},
       true},
      // a/(x − b) with the pole at the first point.
      {"RationalPoleRepairedBesideAPoint",
       Exact({0, 1, 2, 3, 4}, [](double x) { return 2 / (x + 1); }) +
           "m(a) = 1\nm(b) = 0\nnlinfit y = a/(x - b)\n",
       {2, -1},
       false},
      // A decay rate so large that every term but the first has died out.
      {"DecayStartedDead",
       Exact({0, 1, 2, 3, 4, 5}, [](double x) { return 5 * std::exp(-0.7 * x); }) +
           "m(a) = 1\nm(b) = 60\nnlinfit y = a*exp(-b*x)\n",
       {5, 0.7},
       false},
      // e^150 at the last point: the first rows are 1e-43 of it.
      {"GrowthStartedAtE150", riseTable + "m(a) = 1\nm(b) = 50\nnlinfit y = a*exp(b*x)\n",
       ExponentialMinimum({1, 2, 3}, rise), false},
      {"GrowthStartedAtE150ThreeIterations",
       "#@NLR_maxiter = 3\n" + riseTable + "m(a) = 1\nm(b) = 50\nnlinfit y = a*exp(b*x)\n",
       ExponentialMinimum({1, 2, 3}, rise), false},
  };
}

bool ClaimsSolved(const Solve& s) {
  for (const MessageItem& m : s.Engine->MessageList) {
    if (m.Severity == MessageSeverity::Info && m.Message.find("Solved using") == 0) return true;
  }
  return false;
}

class AwkwardStart : public ::testing::TestWithParam<AwkwardCase> {};

// Each fitter alone (the method hint) and the default chain.
TEST_P(AwkwardStart, SolvedOnlyAtTheMinimum) {
  const AwkwardCase& c = GetParam();
  for (const char* method : {"", "0", "1", "2"}) {
    const std::string hint =
        *method ? std::string("#@NLR_SOLUTION_METHOD_INDEX = ") + method + "\n" : "";
    SCOPED_TRACE(std::string("method ") + (*method ? method : "chain"));
    Solve s(hint + c.Program);
    if (!*method && c.ChainMustSolve) {
      ASSERT_TRUE(s.Ok && ClaimsSolved(s)) << s.Answer;
    }
    if (!s.Ok || !ClaimsSolved(s)) {
      // A refusal says so; a chosen method's last iterate carries a Warning.
      const std::string text = s.Ok ? s.Answer : s.Answer;
      EXPECT_TRUE(!s.Ok || s.Texts(MessageSeverity::Warning).size() > 0) << text;
      continue;
    }
    const std::vector<double> values = s.Numbers("Outputs", "ModelValues");
    ASSERT_EQ(values.size(), c.Minimum.size());
    for (std::size_t j = 0; j < values.size(); ++j) {
      // The minima are exact or found to 1e-13 in b; a fit that says it
      // converged sits within a thousandth of a standard error, far
      // inside 1e-6 on these well-determined problems.
      EXPECT_NEAR(values[j], c.Minimum[j], 1e-6 * std::fabs(c.Minimum[j])) << "parameter " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Regression, AwkwardStart, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace varkolin
