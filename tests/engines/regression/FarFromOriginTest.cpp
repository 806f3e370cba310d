#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engines/regression/REG.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;

// A smooth y over 21 points (three decimals, so the doubles the program
// reads are the values below).
const std::vector<double> kY = {3.000,  5.583,  7.996,  10.462, 13.104, 15.664, 18.088,
                                20.647, 23.325, 25.856, 28.323, 30.972, 33.656, 36.167,
                                38.706, 41.429, 44.094, 46.609, 49.238, 52.006, 54.642};

std::string Program(double origin, const std::string& command) {
  std::vector<double> x;
  for (int k = 0; k < static_cast<int>(kY.size()); ++k) x.push_back(origin + k);
  return regtest::Table({"x", "y"}, {x, kY}) + command + "\n";
}

// The exact least-squares fit of kY on x = origin + 0, 1, ..., 20, worked in
// rational arithmetic (Python's fractions, normal equations solved exactly)
// and rounded to 17 digits: R², RMSD, the variance, and every coefficient's
// standard error √(variance·(AᵀA)⁻¹ⱼⱼ), constant first.
struct ExactFit {
  double origin;
  int degree;
  double R2, Rmsd, Variance;
  std::vector<double> StandardErrors;
  bool drifts;  // the coefficients in powers of x, as doubles, cannot give ŷ
};

class FarFromOrigin : public ::testing::TestWithParam<ExactFit> {};

// The terms of the polynomial in powers of x reach 1e36 here and cancel to
// about 50; computed in the fit's centred form every statistic is right to
// about 1e-13. 1e-9 leaves room for platforms whose extended precision is
// narrower, and is still far inside the 1e-6 a report must meet.
TEST_P(FarFromOrigin, StatisticsMeetTheExactFit) {
  const ExactFit& e = GetParam();
  char command[64];
  std::snprintf(command, sizeof command, "polyfit x, y, %d", e.degree);
  const Solve s(Program(e.origin, command));
  ASSERT_TRUE(s.Ok) << s.Answer;
  constexpr double kTolerance = 1e-9;
  const auto label = std::to_string(e.origin) + " degree " + std::to_string(e.degree);
  EXPECT_NEAR(s.Statistic("R2"), e.R2, kTolerance * std::fabs(e.R2)) << label;
  EXPECT_NEAR(s.Statistic("RMSD"), e.Rmsd, kTolerance * e.Rmsd) << label;
  EXPECT_NEAR(s.Statistic("Variance"), e.Variance, kTolerance * e.Variance) << label;
  const std::vector<double> conf = s.Numbers("Outputs", "Conf");
  ASSERT_EQ(conf.size(), e.StandardErrors.size()) << label;
  const double t = REG::Td(static_cast<int>(kY.size()) - e.degree - 1);
  for (std::size_t j = 0; j < conf.size(); ++j) {
    const double expected = e.StandardErrors[j] * t;
    EXPECT_NEAR(conf[j], expected, kTolerance * expected) << label << " coefficient " << j;
  }
  // The residuals shown are the data minus the values shown, and those are
  // the fit's: their squares add up to the exact sum. (The report is read
  // back with the parser's fast number reading, which may miss the last
  // bit; 1e-13 of y covers it.)
  const std::vector<double> residuals = s.Numbers("Outputs", "Residuals");
  const std::vector<double> fitted = s.Numbers("Outputs", "CalculatedY");
  double sse = 0;
  for (std::size_t i = 0; i < kY.size(); ++i) {
    EXPECT_NEAR(residuals[i], kY[i] - fitted[i], 1e-13 * kY[i]) << label << " row " << i;
    sse += residuals[i] * residuals[i];
  }
  const double dof = static_cast<double>(kY.size()) - e.degree - 1;
  EXPECT_NEAR(sse / dof, e.Variance, kTolerance * e.Variance) << label;

  bool warned = false;
  for (const auto& message : s.Report["Messages"].GetArray()) {
    const std::string text = message.GetString();
    if (text.find("coefficients in powers of x, as double-precision numbers, reproduce the "
                  "fitted values only to within") != std::string::npos &&
        text.find("fit in x minus its mean (or in scaled units of x)") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_EQ(warned, e.drifts) << label;
}

INSTANTIATE_TEST_SUITE_P(
    Exact, FarFromOrigin,
    ::testing::Values(ExactFit{1e6,
                               1,
                               0.99990848389316556,
                               0.032617518859369303,
                               0.024693737821827298,
                               {5663.0760880608823, 0.0056630194577624833},
                               false},
                      ExactFit{1e6,
                               2,
                               0.99998774526757805,
                               0.011935869734587221,
                               0.0034903921648653628,
                               {394462158.48474598, 788.91642782552151, 0.00039445426936863062},
                               false},
                      ExactFit{1e6,
                               3,
                               0.99998777812632778,
                               0.011919857103851251,
                               0.0036858000046422834,
                               {76920013190419.578, 230757732.0022811, 230.7554244520297,
                                7.691770564016816e-05},
                               true},
                      ExactFit{1e6,
                               4,
                               0.99998804517665629,
                               0.011788912256908592,
                               0.0038305935887925327,
                               {1.509581839614865e+19, 60382669760365.594, 90573098.912002385,
                                60.381462127502552, 1.5095214579717112e-05},
                               true},
                      ExactFit{1e9,
                               1,
                               0.99990848389316556,
                               0.032617518859369303,
                               0.024693737821827298,
                               {5663019.5143926777, 0.0056630194577624833},
                               false},
                      ExactFit{1e9,
                               2,
                               0.99998774526757805,
                               0.011935869734587221,
                               0.0034903921648653628,
                               {394454277257716.06, 788908.54662634665, 0.00039445426936863062},
                               true},
                      ExactFit{1e9,
                               3,
                               0.99998777812632778,
                               0.011919857103851251,
                               0.0036858000046422834,
                               {7.691770794769935e+22, 230753121535566.84, 230753.11922803565,
                                7.691770564016816e-05},
                               true},
                      ExactFit{1e9,
                               4,
                               0.99998804517665629,
                               0.011788912256908592,
                               0.0038305935887925327,
                               {1.5095215183525702e+31, 6.0380860130294212e+22, 90571289289728.422,
                                60380.858922677027, 1.5095214579717112e-05},
                               true}));

// Linear models far from 0 evaluate their terms from the coefficients too:
// the straight line of the table above as an mlinfit, and a second
// regressor near 2e6 beside it, x2 = 2e6 − 3·(7k mod 5); exact values as
// above (the standard errors constant first).
struct ExactLinear {
  double origin;
  bool secondRegressor;
  double R2, Rmsd, Variance;
  std::vector<double> StandardErrors;
};

class FarFromOriginLinear : public ::testing::TestWithParam<ExactLinear> {};

TEST_P(FarFromOriginLinear, MultilinearMeetsTheExactFit) {
  const ExactLinear& e = GetParam();
  std::vector<double> x1, x2;
  for (int k = 0; k < static_cast<int>(kY.size()); ++k) {
    x1.push_back(e.origin + k);
    x2.push_back(2e6 - 3.0 * ((7 * k) % 5));
  }
  const std::string program =
      e.secondRegressor ? regtest::Table({"x1", "x2", "y"}, {x1, x2, kY}) + "mlinfit x1, x2, y\n"
                        : regtest::Table({"x1", "y"}, {x1, kY}) + "mlinfit x1, y\n";
  const Solve s(program);
  ASSERT_TRUE(s.Ok) << s.Answer;
  constexpr double kTolerance = 1e-9;  // as for the polynomials
  const std::string label = std::to_string(e.origin) + (e.secondRegressor ? " with x2" : "");
  EXPECT_NEAR(s.Statistic("R2"), e.R2, kTolerance * e.R2) << label;
  EXPECT_NEAR(s.Statistic("RMSD"), e.Rmsd, kTolerance * e.Rmsd) << label;
  EXPECT_NEAR(s.Statistic("Variance"), e.Variance, kTolerance * e.Variance) << label;
  const std::vector<double> conf = s.Numbers("Outputs", "Conf");
  ASSERT_EQ(conf.size(), e.StandardErrors.size()) << label;
  const double t = REG::Td(static_cast<int>(kY.size() - e.StandardErrors.size()));
  for (std::size_t j = 0; j < conf.size(); ++j) {
    const double expected = e.StandardErrors[j] * t;
    EXPECT_NEAR(conf[j], expected, kTolerance * expected) << label << " coefficient " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Exact, FarFromOriginLinear,
                         ::testing::Values(ExactLinear{1e6,
                                                       false,
                                                       0.99990848389316556,
                                                       0.032617518859369303,
                                                       0.024693737821827298,
                                                       {5663.0760880608823, 0.0056630194577624833}},
                                           ExactLinear{1e9,
                                                       false,
                                                       0.99990848389316556,
                                                       0.032617518859369303,
                                                       0.024693737821827298,
                                                       {5663019.5143926777, 0.0056630194577624833}},
                                           ExactLinear{1e6,
                                                       true,
                                                       0.99991078161889546,
                                                       0.032205446388499641,
                                                       0.025411174038521854,
                                                       {17052.719163884241, 0.0057446953553128522,
                                                        0.0080279903965964784}},
                                           ExactLinear{1e9,
                                                       true,
                                                       0.99991078161889546,
                                                       0.032205446388499641,
                                                       0.025411174038521854,
                                                       {5744717.8502020165, 0.0057446953553128522,
                                                        0.0080279903965964784}}));

}  // namespace
}  // namespace varkolin
