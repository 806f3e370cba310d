#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engines/regression/REG.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;

// Designs whose regressors are nearly dependent, so that the slopes'
// covariance is many orders larger than the intercept's variance: taken as
// 1/n plus the means' quadratic form in that covariance, the intercept's
// standard error came out 24 times too large (or half as large) and no
// Warning said so.
struct Design {
  const char* name;
  std::function<void(std::vector<std::vector<double>>&, std::vector<double>&)> make;
  // Every coefficient's standard error √(s²·(AᵀA)⁻¹ⱼⱼ), constant first,
  // and the two-sided 95% Student t value of the residual degrees of
  // freedom: the exact least-squares fit of the doubles the program reads,
  // worked with mpmath at 120 and 200 digits (agreeing to 95 or more),
  // rounded to 17.
  std::vector<double> standardErrors;
  double t;
  // Designs whose condition number, centred and scaled, is beyond what
  // double precision carries a standard error through (1.3e15 for the
  // powers) must say so; the others must not.
  bool warned = false;
};

// x1 = k, x2 = k ± gap (+ for odd k), y = 1 + 5k + 0.01·sin k, k = 1..30.
std::function<void(std::vector<std::vector<double>>&, std::vector<double>&)> TwinColumns(
    double gap) {
  return [gap](std::vector<std::vector<double>>& x, std::vector<double>& y) {
    x.assign(2, {});
    for (int k = 1; k <= 30; ++k) {
      x[0].push_back(k);
      x[1].push_back(k % 2 == 1 ? k + gap : k - gap);
      y.push_back(1 + 5 * k + 0.01 * std::sin(k));
    }
  };
}

// Three pairs a few 1e-10 apart on t = k/8, k = 1..40: t, t², 1/(1 + t),
// each twin shifted by ±1e-10 in a pattern of its own.
void ThreePairs(std::vector<std::vector<double>>& x, std::vector<double>& y) {
  x.assign(6, {});
  for (int k = 1; k <= 40; ++k) {
    const double t = k / 8.0;
    const double signs[3] = {k % 2 == 1 ? 1.0 : -1.0, k % 3 == 0 ? 1.0 : -1.0,
                             k % 4 < 2 ? 1.0 : -1.0};
    const double base[3] = {t, t * t, 1 / (1 + t)};
    for (int j = 0; j < 3; ++j) {
      x[2 * j].push_back(base[j]);
      x[2 * j + 1].push_back(base[j] + signs[j] * 1e-10);
    }
    y.push_back(2 + t - 0.5 * t * t + 3 / (1 + t) + 0.01 * std::sin(k));
  }
}

// x, x², ..., x²⁰ at x = i/40, i = 0..40 (powers by repeated products),
// y = 1/(1 + x) + 0.001·sin i.
void Powers(std::vector<std::vector<double>>& x, std::vector<double>& y) {
  x.assign(20, {});
  for (int i = 0; i <= 40; ++i) {
    const double v = i / 40.0;
    double power = 1.0;
    for (int j = 0; j < 20; ++j) {
      power = power * v;
      x[j].push_back(power);
    }
    y.push_back(1 / (1 + v) + 0.001 * std::sin(i));
  }
}

std::vector<Design> Designs() {
  constexpr double kT27 = 2.0518305164802856;
  return {
      {"twins 1e-9",
       TwinColumns(1e-9),
       {0.0028185935322039269, 1374750.2742584817, 1374750.2742676569},
       kT27},
      {"twins 1e-10",
       TwinColumns(1e-10),
       {0.0028185935142017817, 13747616.617453177, 13747616.617462353},
       kT27},
      {"twins 1e-11",
       TwinColumns(1e-11),
       {0.0028185938278093504, 137472599.46475339, 137472599.46476257},
       kT27},
      {"three pairs",
       ThreePairs,
       {0.031225806679085245, 12248281.821815631, 12248281.820913843, 13090796.086359044,
        13090796.086280343, 12198633.969374955, 12198633.968689466},
       2.0345152974493387},
      {"powers to 20",
       Powers,
       {0.00011833874901558072, 0.14790270058155485, 15.005632795919752, 621.52261389981872,
        14338.105195277248,     210756.83369575357,  2129499.8906934154, 15520764.08954692,
        84293279.258394958,     348835540.02517797,  1116757440.5442549, 2791918655.423961,
        5475285015.7417386,     8420809478.5483457,  10101306809.078437, 9340280877.9623383,
        6522170354.3597341,     3323945343.5372876,  1165950470.2233156, 251532309.51781986,
        25147125.40128971},
       2.0859634472658648,
       true},
  };
}

std::string Program(const Design& d) {
  std::vector<std::vector<double>> x;
  std::vector<double> y;
  d.make(x, y);
  std::vector<std::string> names;
  std::string command = "mlinfit ";
  for (std::size_t j = 0; j < x.size(); ++j) {
    names.push_back("x" + std::to_string(j + 1));
    command += names.back() + ", ";
  }
  names.push_back("y");
  x.push_back(y);
  return regtest::Table(names, x) + command + "y\n";
}

// A rounding of the data, or of the triangular factor as it is stored,
// moves the standard errors by up to the unit roundoff times the design's
// condition number: 2e-4 for the closest twins, which the fit meets to 3e-6.
// Where that bound passes a hundredth a Warning says so; the powers are
// still met to 4e-3 there. Both are far inside the factor of 2 to 1,151
// the cancelling form was off by.
constexpr double kCarried = 1e-4;
constexpr double kFlagged = 1e-2;

class IllConditionedDesign : public ::testing::TestWithParam<Design> {};

TEST_P(IllConditionedDesign, EveryHalfWidthMeetsTheExactFitOrIsFlagged) {
  const Design& d = GetParam();
  const Solve s(Program(d));
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> conf = s.Numbers("Outputs", "Conf");
  ASSERT_EQ(conf.size(), d.standardErrors.size());
  const int dof = static_cast<int>(s.Numbers("Inputs", "YValues").size() - conf.size());
  EXPECT_NEAR(REG::Td(dof), d.t, 1e-12 * d.t);
  const double tolerance = d.warned ? kFlagged : kCarried;
  for (std::size_t j = 0; j < conf.size(); ++j) {
    const double expected = d.standardErrors[j] * d.t;
    EXPECT_NEAR(conf[j], expected, tolerance * expected) << d.name << " coefficient " << j;
  }
  std::vector<std::string> warnings;
  for (const auto& message : s.Report["Messages"].GetArray()) {
    const std::string text = message.GetString();
    if (text.rfind("-Warning- ", 0) == 0) warnings.push_back(text.substr(10));
  }
  if (!d.warned) {
    EXPECT_TRUE(warnings.empty()) << d.name;
    return;
  }
  // The powers' coefficients also carry the Warning that, as doubles, they
  // do not reproduce the fitted values: the one asked for here is beside it.
  int flagged = 0;
  for (const std::string& text : warnings) {
    if (text.rfind("Warning: the regressors are so nearly dependent on one another "
                   "(condition number ",
                   0) == 0 &&
        text.find("double precision cannot carry the standard errors") != std::string::npos) {
      ++flagged;
    }
  }
  EXPECT_EQ(flagged, 1) << d.name;
}

INSTANTIATE_TEST_SUITE_P(Regression, IllConditionedDesign, ::testing::ValuesIn(Designs()),
                         [](const ::testing::TestParamInfo<Design>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace varkolin
