#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "engines/kernels/NR_REG.h"
#include "engines/kernels/NumericalError.h"
#include "engines/regression/REG.h"
#include "support/nist/NistData.h"

namespace varkolin {
namespace {

using Matrix = NR_REG::Matrix;

// A certified problem as regressor columns x[1..N]: Longley's six columns,
// or the powers x, x², … of a polynomial problem.
struct ColumnProblem {
  std::vector<std::vector<double>> Columns;
  std::vector<double> y;
  int N = 0;
  bool Constant = true;
};

ColumnProblem AsColumns(const nist::Dataset& d) {
  ColumnProblem c;
  c.N = static_cast<int>(d.Values[0].size());
  c.Constant = d.Constant;
  c.y.assign(c.N + 1, 0.0);
  for (int i = 1; i <= c.N; ++i) c.y[i] = d.Values[0][i - 1];
  const int K = d.Polynomial ? d.Degree : static_cast<int>(d.Columns.size()) - 1;
  c.Columns.assign(K, std::vector<double>(c.N + 1, 0.0));
  for (int j = 0; j < K; ++j) {
    for (int i = 1; i <= c.N; ++i) {
      const double x = d.Values[d.Polynomial ? 1 : j + 1][i - 1];
      c.Columns[j][i] = d.Polynomial ? std::pow(x, j + 1) : x;
    }
  }
  return c;
}

std::vector<const std::vector<double>*> Pointers(const std::vector<std::vector<double>>& columns) {
  std::vector<const std::vector<double>*> out;
  for (const auto& column : columns) out.push_back(&column);
  return out;
}

struct Statistics {
  std::vector<double> Conf;
  double R2 = 0, Adjusted = 0, Rmsd = 0, Variance = 0;
};

// The fit read straight from the columns, and its report statistics.
struct ColumnFitResult {
  std::vector<double> Beta;
  Matrix Covariance;
  Statistics Stats;
};

ColumnFitResult FitColumns(const ColumnProblem& c) {
  const auto columns = Pointers(c.Columns);
  ColumnFitResult r;
  const NR_REG::LinearFit fit = NR_REG::multiple_fit_columns(columns, c.Constant, c.y, c.N);
  r.Beta = fit.Coefficients;
  r.Covariance = fit.Covariance;
  Statistics& s = r.Stats;
  REG::Eval_MR_statistics(fit, c.y, c.N, c.Constant, s.R2, s.Adjusted, s.Rmsd, s.Variance, s.Conf);
  return r;
}

class ColumnFit : public ::testing::TestWithParam<std::string> {};
class CertifiedColumnFit : public ::testing::TestWithParam<std::string> {};

// Fitting straight from the columns reaches the certified values to the same
// digits as the design-matrix kernels (coefficients 7, the rest 6). Powers
// formed as plain columns lose what the polynomial fit's centring keeps:
// Filip's tenth powers are too collinear, and Wampler5's fifth powers leave
// just under 7 digits, so both are judged by the polynomial fit alone.
TEST_P(CertifiedColumnFit, MeetsTheCertifiedValues) {
  const nist::Dataset d = nist::Load(GetParam());
  const ColumnProblem c = AsColumns(d);
  const ColumnFitResult fit = FitColumns(c);
  const std::vector<double>& beta = fit.Beta;
  const Statistics& s = fit.Stats;
  const int p = static_cast<int>(d.Coefficients.size());
  ASSERT_EQ(beta.size(), static_cast<std::size_t>(p + 1));
  const double t = REG::Td(c.N - p);
  double largest = 0;
  for (double v : d.Coefficients) largest = std::max(largest, std::fabs(v));
  for (int j = 1; j <= p; ++j) {
    EXPECT_GE(nist::CorrectDigits(beta[j], d.Coefficients[j - 1]), 7.0)
        << d.Name << " coefficient " << j << " = " << beta[j];
    EXPECT_GE(nist::CorrectDigits(s.Conf[j] / t, d.StandardErrors[j - 1], largest), 6.0)
        << d.Name << " standard error " << j;
  }
  EXPECT_GE(nist::CorrectDigits(std::sqrt(s.Variance), d.ResidualSd, largest), 6.0) << d.Name;
  EXPECT_GE(nist::CorrectDigits(s.R2, d.RSquared), 6.0) << d.Name;
}

// The report's numbers must not depend on whether the fit read rows or
// columns, nor on whether the covariance came from the fit's own
// factorisation or a second one: every bit agrees.
TEST_P(ColumnFit, AgreesBitForBitWithTheDesignMatrix) {
  const ColumnProblem c = AsColumns(nist::Load(GetParam()));
  const int K = static_cast<int>(c.Columns.size());
  const int p = c.Constant ? K + 1 : K;
  const int offset = c.Constant ? 1 : 0;
  Matrix D(c.N + 1, std::vector<double>(p + 1, 0.0));
  for (int i = 1; i <= c.N; ++i) {
    if (c.Constant) D[i][1] = 1.0;
    for (int j = 1; j <= K; ++j) D[i][j + offset] = c.Columns[j - 1][i];
  }
  std::vector<double> rowBeta;
  Matrix rowCovariance;
  if (c.Constant) {
    NR_REG::multiple_regression(D, c.y, c.N, K, rowBeta);
  } else {
    NR_REG::nc_multiple_regression(D, c.y, c.N, K, rowBeta);
  }
  NR_REG::multiple_covariance(D, c.N, p, rowCovariance);
  Statistics rows;
  REG::Eval_MR_statistics(D, c.y, K, rowBeta, c.N, c.Constant, rows.R2, rows.Adjusted, rows.Rmsd,
                          rows.Variance, rows.Conf);

  const ColumnFitResult fit = FitColumns(c);
  const Statistics& cols = fit.Stats;

  EXPECT_EQ(fit.Beta, rowBeta);
  EXPECT_EQ(fit.Covariance, rowCovariance);
  EXPECT_EQ(cols.Conf, rows.Conf);
  EXPECT_EQ(cols.R2, rows.R2);
  EXPECT_EQ(cols.Adjusted, rows.Adjusted);
  EXPECT_EQ(cols.Rmsd, rows.Rmsd);
  EXPECT_EQ(cols.Variance, rows.Variance);
}

INSTANTIATE_TEST_SUITE_P(Certified, CertifiedColumnFit,
                         ::testing::Values("norris", "pontius", "noint1", "noint2", "longley",
                                           "wampler1", "wampler2", "wampler3", "wampler4"));
INSTANTIATE_TEST_SUITE_P(Certified, ColumnFit,
                         ::testing::Values("norris", "pontius", "noint1", "noint2", "longley",
                                           "wampler1", "wampler2", "wampler3", "wampler4",
                                           "wampler5"));

// As many observations as coefficients: an exact fit with no degrees of
// freedom, whose intervals are undefined rather than read from a covariance.
TEST(ColumnFitStatistics, ExactFitHasNoIntervals) {
  const std::vector<double> x = {0, 1, 2};
  const std::vector<double> y = {0, 1, 3};
  const std::vector<const std::vector<double>*> columns = {&x};
  const NR_REG::LinearFit fit = NR_REG::multiple_fit_columns(columns, true, y, 2);
  EXPECT_NEAR(fit.Coefficients[1], -1.0, 1e-15);  // through (1, 1) and (2, 3)
  EXPECT_NEAR(fit.Coefficients[2], 2.0, 1e-15);
  Statistics s;
  REG::Eval_MR_statistics(fit, y, 2, true, s.R2, s.Adjusted, s.Rmsd, s.Variance, s.Conf);
  EXPECT_EQ(s.Variance, 1e99);
  EXPECT_EQ(s.Adjusted, 0.0);
  EXPECT_TRUE(std::isnan(s.Conf[1]));
  EXPECT_TRUE(std::isnan(s.Conf[2]));
}

struct BadColumns {
  const char* what;
  std::vector<std::vector<double>> columns;
  bool missing;  // a null column after them
  bool withConstant;
  const char* message;
};

class ColumnFitRejects : public ::testing::TestWithParam<BadColumns> {};

TEST_P(ColumnFitRejects, WithTheKernelsText) {
  const BadColumns& c = GetParam();
  const std::vector<double> y = {0, 1, 2, 4, 3};
  auto columns = Pointers(c.columns);
  if (c.missing) columns.push_back(nullptr);
  std::vector<double> beta;
  Matrix covariance;
  try {
    NR_REG::multiple_regression_columns(columns, c.withConstant, y, 4, beta, covariance);
    FAIL() << c.what << ": no error";
  } catch (const NumericalError& e) {
    EXPECT_EQ(std::string(e.what()), c.message) << c.what;
  }
}

const char* const kSingular = "Singular matrix when evaluating inverse matrix";
const char* const kDimensions =
    "Tessamar Internal Error: Impossible to multiple matrices - inconsistent dimentions.";

INSTANTIATE_TEST_SUITE_P(
    Kernel, ColumnFitRejects,
    ::testing::Values(
        BadColumns{"a constant beside the intercept", {{0, 5, 5, 5, 5}}, false, true, kSingular},
        BadColumns{"a zero column", {{0, 0, 0, 0, 0}}, false, false, kSingular},
        BadColumns{"a column twice", {{0, 1, 2, 3, 5}, {0, 2, 4, 6, 10}}, false, true, kSingular},
        BadColumns{"a column short of the rows", {{0, 1, 2, 3}}, false, true, kDimensions},
        BadColumns{"a missing column", {{0, 1, 2, 3, 5}}, true, true, kDimensions}));

}  // namespace
}  // namespace varkolin
