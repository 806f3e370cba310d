/*
 * Each certified NIST linear problem goes through the fit kernels and then the statistics, and
 * every result is graded in correct significant digits. Polynomial problems use the polynomial
 * kernel, or its nc_ variant when the model has no constant. The others build a design matrix with
 * an intercept column and use the multiple-regression kernel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/kernels/NR_REG.h"
#include "engines/kernels/NumericalError.h"
#include "engines/regression/REG.h"
#include "support/nist/NistData.h"

namespace varkolin {
namespace {

using Matrix = NR_REG::Matrix;

class NistKernel : public ::testing::TestWithParam<std::string> {};

// The fit kernels and the statistics reach the certified values directly:
// coefficients to 7 significant digits, standard errors, residual standard
// deviation and R² to 6.
TEST_P(NistKernel, MeetsTheCertifiedValues) {
  const nist::Dataset d = nist::Load(GetParam());
  const int N = static_cast<int>(d.Values[0].size());
  std::vector<double> coefficients;
  std::vector<double> conf;
  double R2 = 0, adjusted = 0, rmsd = 0, variance = 0;
  int p = 0;
  if (d.Polynomial) {
    // Row 0 and column 0 stay unused, as the kernels index from 1: column 1 holds x and column 2
    // holds y.
    Matrix data(N + 1, std::vector<double>(3, 0.0));
    for (int i = 1; i <= N; ++i) {
      data[i][1] = d.Values[1][i - 1];
      data[i][2] = d.Values[0][i - 1];
    }
    if (d.Constant) {
      NR_REG::polynomial_regression(data, N, d.Degree, coefficients);
    } else {
      NR_REG::nc_polynomial_regression(data, N, d.Degree, coefficients);
    }
    REG::Eval_PR_statistics(data, d.Degree, coefficients, N, d.Constant, R2, adjusted, rmsd,
                            variance, conf);
    // p counts every fitted coefficient, the constant included, so it must match the length of the
    // certified list.
    p = d.Degree + (d.Constant ? 1 : 0);
  } else {
    const int K = static_cast<int>(d.Columns.size()) - 1;
    // There are K+2 columns: column 0 is unused, column 1 is the ones for the intercept, and
    // columns 2..K+1 are the regressors. For Longley, whose columns are y and x1..x6, K is 6 and p
    // is 7.
    Matrix D(N + 1, std::vector<double>(K + 2, 0.0));
    std::vector<double> y(N + 1, 0.0);
    for (int i = 1; i <= N; ++i) {
      D[i][1] = 1.0;
      for (int j = 1; j <= K; ++j) D[i][j + 1] = d.Values[j][i - 1];
      y[i] = d.Values[0][i - 1];
    }
    NR_REG::multiple_regression(D, y, N, K, coefficients);
    REG::Eval_MR_statistics(D, y, K, coefficients, N, true, R2, adjusted, rmsd, variance, conf);
    p = K + 1;
  }
  ASSERT_EQ(static_cast<std::size_t>(p), d.Coefficients.size());
  // conf holds interval half-widths, so dividing by t with N−p degrees of freedom turns them back
  // into standard errors.
  const double t = REG::Td(N - p);
  double largestCoefficient = 0;
  for (double c : d.Coefficients) largestCoefficient = std::max(largestCoefficient, std::fabs(c));
  for (int j = 1; j <= p; ++j) {
    EXPECT_GE(nist::CorrectDigits(coefficients[j], d.Coefficients[j - 1]), 7.0)
        << d.Name << " coefficient " << j << " = " << coefficients[j];
    // An exact fit certifies zero standard errors: judged against the size
    // of the coefficients instead.
    EXPECT_GE(nist::CorrectDigits(conf[j] / t, d.StandardErrors[j - 1], largestCoefficient), 6.0)
        << d.Name << " standard error " << j << " = " << conf[j] / t;
  }
  EXPECT_GE(nist::CorrectDigits(std::sqrt(variance), d.ResidualSd, largestCoefficient), 6.0)
      << d.Name;
  EXPECT_GE(nist::CorrectDigits(R2, d.RSquared), 6.0) << d.Name << " R2 = " << R2;
}

INSTANTIATE_TEST_SUITE_P(Certified, NistKernel, ::testing::ValuesIn(nist::Names()));

}  // namespace
}  // namespace varkolin
