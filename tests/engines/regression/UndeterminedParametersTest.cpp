#include "engines/regression/UndeterminedParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

struct ColumnsCase {
  std::string name;
  std::vector<std::vector<double>> columns;  // one per parameter
  std::vector<int> undetermined;
};

class DependentColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(DependentColumns, AreNamedAndOnlyThey) {
  const ColumnsCase& c = GetParam();
  Matrix jacobian(c.columns[0].size(), std::vector<double>(c.columns.size()));
  for (std::size_t j = 0; j < c.columns.size(); ++j) {
    for (std::size_t i = 0; i < c.columns[j].size(); ++i) jacobian[i][j] = c.columns[j][i];
  }
  EXPECT_EQ(UndeterminedParameters::Find(jacobian), c.undetermined);
}

const std::vector<double> kX{1, 2, 3, 4, 5, 6};
const std::vector<double> kOnes{1, 1, 1, 1, 1, 1};
const std::vector<double> kSquares{1, 4, 9, 16, 25, 36};

INSTANTIATE_TEST_SUITE_P(
    Regression, DependentColumns,
    ::testing::Values(
        ColumnsCase{"Independent", {kX, kOnes, kSquares}, {}},
        // Strongly correlated (x and x + x²/1e4) but determined all the same.
        ColumnsCase{"NearlyParallel", {kX, {1.0001, 2.0004, 3.0009, 4.0016, 5.0025, 6.0036}}, {}},
        // a*b*x at a = 2, b = 3: columns b·x and a·x.
        ColumnsCase{"Proportional", {{3, 6, 9, 12, 15, 18}, {2, 4, 6, 8, 10, 12}, kOnes}, {0, 1}},
        // c·1 = x·1 - (x - 1): the third lies in the span of the first two.
        ColumnsCase{"ThreeWay", {kX, {0, 1, 2, 3, 4, 5}, kOnes, kSquares}, {0, 1, 2}},
        ColumnsCase{"ZeroColumn", {kX, {0, 0, 0, 0, 0, 0}}, {1}},
        ColumnsCase{"NotFinite", {kX, {1, 1, NAN, 1, 1, 1}}, {}}),
    [](const auto& info) { return info.param.name; });

// x = 1..8, y = 2x with a little noise: through the origin only the slope
// Σxy/Σx² is determined.
std::string SlopeProgram(const std::string& model, const std::string& hint) {
  const std::vector<double> x{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<double> y{2.1, 3.9, 6.2, 7.8, 10.1, 12.0, 13.8, 16.2};
  return regtest::Table({"x", "y"}, {x, y}) + hint + "m(a) = 1\nm(b) = 1\nnlinfit y = " + model +
         "\n";
}

double LeastSquaresSlope() {
  double xy = 0, xx = 0;
  const std::vector<double> y{2.1, 3.9, 6.2, 7.8, 10.1, 12.0, 13.8, 16.2};
  for (int i = 1; i <= 8; ++i) {
    xy += i * y[i - 1];
    xx += i * i;
  }
  return xy / xx;
}

struct FitCase {
  const char* model;
  const char* hint;
  // What the determined slope is made of.
  double (*slope)(double a, double b);
};

class UndeterminedFits : public ::testing::TestWithParam<FitCase> {};

// Every fitter finds a point where the product (or sum) is the
// least-squares slope, and none may put an interval on a or b alone.
TEST_P(UndeterminedFits, GiveNaNIntervalsAndAWarningNamingTheParameters) {
  const FitCase& c = GetParam();
  const regtest::Solve s(SlopeProgram(c.model, c.hint));
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> values = s.Numbers("Outputs", "ModelValues");
  // The fitters stop on relative changes of about NLR_tol (1e-4).
  EXPECT_NEAR(c.slope(values[0], values[1]) / LeastSquaresSlope(), 1.0, 1e-4);
  for (double half : s.Numbers("Outputs", "Conf")) EXPECT_TRUE(std::isnan(half)) << half;
  int named = 0;
  for (const std::string& w : s.Texts(MessageSeverity::Warning)) {
    named += w.rfind("Warning: the data do not determine the parameters a, b separately (", 0) == 0;
  }
  EXPECT_EQ(named, 1) << c.model << " " << c.hint;
}

double Product(double a, double b) {
  return a * b;
}
double Sum(double a, double b) {
  return a + b;
}

INSTANTIATE_TEST_SUITE_P(
    Regression, UndeterminedFits,
    ::testing::Values(FitCase{"a*b*x", "", Product},
                      FitCase{"a*b*x", "#@NLR_SOLUTION_METHOD_INDEX = 0\n", Product},
                      FitCase{"a*b*x", "#@NLR_SOLUTION_METHOD_INDEX = 1\n", Product},
                      FitCase{"a*b*x", "#@NLR_SOLUTION_METHOD_INDEX = 2\n", Product},
                      FitCase{"(a+b)*x", "", Sum},
                      FitCase{"(a+b)*x", "#@NLR_SOLUTION_METHOD_INDEX = 0\n", Sum},
                      FitCase{"(a+b)*x", "#@NLR_SOLUTION_METHOD_INDEX = 2\n", Sum}));

TEST(UndeterminedFit, DeterminedParametersKeepTheirIntervals) {
  const regtest::Solve s(SlopeProgram("a*x + b", ""));
  ASSERT_TRUE(s.Ok) << s.Answer;
  for (double half : s.Numbers("Outputs", "Conf"))
    EXPECT_TRUE(std::isfinite(half) && half > 0) << half;
  for (const std::string& w : s.Texts(MessageSeverity::Warning)) {
    EXPECT_EQ(w.find("do not determine"), std::string::npos) << w;
  }
}

}  // namespace
}  // namespace varkolin
