/*
 * Computes the fit statistics of a linear or polynomial least-squares fit: R², adjusted R², RMSD,
 * residual variance and 95% confidence half-widths per coefficient. Overloads taking raw data
 * refit only to get the covariance and residual sum, insert the caller's coefficients, and call
 * the overloads taking a finished fit. Those form the sums with Sums and pass them through
 * FinishFit to Finish. Arrays are 1-based, and conf[0] stays zero.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engines/kernels/StudentT.h"
#include "engines/regression/REG.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SumsOfSquares {
  long double Residual = 0.0L;  // SSE
  long double Total = 0.0L;     // about the mean with a constant, about 0 without
};

// Shared tail of both statistics: everything after the fitted values.
void Finish(const SumsOfSquares& sums, int N, int p, bool withConstant, const Matrix& covariance,
            const std::vector<double>& coefficients, double& R2, double& adjustedR2, double& RMSD,
            double& variance, std::vector<double>& conf) {
  // Without a constant the model does not contain the mean, so the total
  // is taken about zero (the uncentred R²); about the mean it could go
  // below zero for a good fit.
  R2 = static_cast<double>(1.0L - sums.Residual / sums.Total);
  const int dof = N - p;
  if (dof == 0) {
    adjustedR2 = 0.0;
    variance = 1e99;
  } else {
    const double reference = withConstant ? N - 1.0 : static_cast<double>(N);
    // With a constant, the total loses one degree of freedom to the mean. For example, N = 10, p =
    // 3 and R² = 0.9 give dof 7, reference 9, and 1 − 0.1·9/7 ≈ 0.871.
    adjustedR2 = 1.0 - (1.0 - R2) * reference / dof;
    variance = static_cast<double>(sums.Residual / dof);
  }
  // This is the square root of SSE divided by N, not the root of SSE/N: SSE = 16 with N = 4 gives
  // 1, not 2.
  RMSD = static_cast<double>(std::sqrt(sums.Residual) / N);
  conf.assign(p + 1, 0.0);
  const double t = REG::Td(dof);
  for (int j = 1; j <= p; ++j) {
    if (dof <= 0) {
      conf[j] = kNaN;  // no degrees of freedom: the interval is undefined
      continue;
    }
    // The coefficient's standard error, the root of its covariance diagonal times the residual
    // variance, is scaled by the t critical value; fabs keeps a diagonal that rounded slightly
    // negative from giving NaN under sqrt.
    double half = std::sqrt(std::fabs(covariance[j][j])) * std::sqrt(std::fabs(variance)) * t;
    if (!std::isfinite(half)) {
      // An overflowing or NaN width becomes 100 times the coefficient, or 1e100 when the
      // coefficient itself is not finite.
      const double coefficient = coefficients[j];
      half = std::isfinite(coefficient) ? 100.0 * coefficient : 1e100;
    }
    conf[j] = half;
  }
}

// Residual and total sums of a finished fit; y(i) is observation i
// (1-based). The residual sum is the fit's own, taken before its fitted
// values were rounded.
template <typename Observation>
SumsOfSquares Sums(const Observation& y, const NR_REG::LinearFit& fit, int N, bool withConstant) {
  long double mean = 0.0L;
  for (int i = 1; i <= N; ++i) mean += y(i);
  mean /= N;
  SumsOfSquares sums;
  sums.Residual = fit.ResidualSquares;
  for (int i = 1; i <= N; ++i) {
    const long double d = withConstant ? y(i) - mean : static_cast<long double>(y(i));
    sums.Total += d * d;
  }
  return sums;
}

// With no degree of freedom there is no interval, whatever the covariance.
void FinishFit(const SumsOfSquares& sums, int N, int p, bool withConstant,
               const NR_REG::LinearFit& fit, double& R2, double& adjustedR2, double& RMSD,
               double& variance, std::vector<double>& conf) {
  // With N ≤ p, dof ≤ 0, so every interval becomes NaN; a zero matrix with p + 1 rows is passed
  // instead of the fit's covariance, so Finish reads only rows 1..p of a matrix of known size.
  if (N > p) {
    Finish(sums, N, p, withConstant, fit.Covariance, fit.Coefficients, R2, adjustedR2, RMSD,
           variance, conf);
  } else {
    const Matrix none(p + 1, std::vector<double>(p + 1, 0.0));
    Finish(sums, N, p, withConstant, none, fit.Coefficients, R2, adjustedR2, RMSD, variance, conf);
  }
}

}  // namespace

double REG::Td(int degreesOfFreedom) {
  if (degreesOfFreedom <= 0) return kNaN;
  return StudentT::TwoSidedCritical(0.95, degreesOfFreedom);
}

void REG::Eval_MR_statistics(const Matrix& D, const std::vector<double>& y, int K,
                             const std::vector<double>& beta, int N, bool withConstant, double& R2,
                             double& adjustedR2, double& RMSD, double& variance,
                             std::vector<double>& conf) {
  const int p = withConstant ? K + 1 : K;
  NR_REG::LinearFit fit = NR_REG::multiple_fit(D, y, N, p);
  // The caller's coefficients replace the refit's, and the next overload takes p from beta's size
  // minus one, so beta carries element 0 plus K or K + 1 coefficients.
  fit.Coefficients = beta;
  Eval_MR_statistics(fit, y, N, withConstant, R2, adjustedR2, RMSD, variance, conf);
}

void REG::Eval_MR_statistics(const NR_REG::LinearFit& fit, const std::vector<double>& y, int N,
                             bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                             double& variance, std::vector<double>& conf) {
  const int p = static_cast<int>(fit.Coefficients.size()) - 1;
  const SumsOfSquares sums = Sums([&y](int i) { return y[i]; }, fit, N, withConstant);
  FinishFit(sums, N, p, withConstant, fit, R2, adjustedR2, RMSD, variance, conf);
}

void REG::Eval_PR_statistics(const Matrix& data, int m, const std::vector<double>& c, int N,
                             bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                             double& variance, std::vector<double>& conf) {
  NR_REG::LinearFit fit = NR_REG::polynomial_fit(data, N, m, withConstant);
  fit.Coefficients = c;
  Eval_PR_statistics(data, fit, N, withConstant, R2, adjustedR2, RMSD, variance, conf);
}

void REG::Eval_PR_statistics(const Matrix& data, const NR_REG::LinearFit& fit, int N,
                             bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                             double& variance, std::vector<double>& conf) {
  const int p = static_cast<int>(fit.Coefficients.size()) - 1;
  // The dependent value of observation i is column 2 of row i of data.
  const SumsOfSquares sums = Sums([&data](int i) { return data[i][2]; }, fit, N, withConstant);
  FinishFit(sums, N, p, withConstant, fit, R2, adjustedR2, RMSD, variance, conf);
}

std::string REG::GetOrdinalNumberString(int n) {
  const char* suffix = "th";
  if (n >= 0) {
    // Last two digits 11 to 13 keep th: 112 gives 112th, 21 gives 21st. Negatives skip this check
    // and always get th, as in -1th.
    const int lastTwo = n % 100;
    if (lastTwo < 11 || lastTwo > 13) {
      switch (n % 10) {
        case 1:
          suffix = "st";
          break;
        case 2:
          suffix = "nd";
          break;
        case 3:
          suffix = "rd";
          break;
        default:
          break;
      }
    }
  }
  return std::to_string(n) + suffix;
}

std::vector<std::pair<std::string, int>> REG::Return_MR_General_dic(int K, int N) {
  return {{"Independent variables", K}, {"Sample data", N}};
}

}  // namespace varkolin
