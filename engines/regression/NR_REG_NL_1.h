#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engines/regression/REG.h"

namespace varkolin {

// Levenberg–Marquardt in the classic mrqmin arrangement: curvature matrix
// and gradient from central differences, a damped step by Gauss–Jordan
// elimination, and α⁻¹ as covariance at the end. Bounds clamp every trial
// point. All arrays are 1-based; the model is expression 0 of the record's
// parser.
class NR_REG_NL_1 {
 public:
  using Matrix = ::varkolin::Matrix;

  NR_REG_NL_1() = delete;

  struct FitResult {
    std::vector<double> Parameters;
    Matrix Covariance;
    std::optional<std::string> Message;
    double ChiSquare = 0.0;
    double Lambda = 0.0;
    int Iterations = 0;
    bool Converged = false;
    bool Aborted = false;
  };

  // a[1..ma] is updated in place and returned in the result. Raises
  // NumericalError "GAUSSJ: Singular Matrix-1" / "-2" on an unusable
  // curvature matrix.
  static FitResult Fit(REG::nlreg_strings_struct& model, const Matrix& X,
                       const std::vector<double>& y, const std::vector<double>& sigma, int N,
                       std::vector<double>& a, const std::vector<int>& ia, int ma, int maxiter,
                       double tol, int miniter, const std::vector<double>& lower,
                       const std::vector<double>& upper, const std::vector<bool>& hasLower,
                       const std::vector<bool>& hasUpper, const REG::AbortPredicate& abort);

  // a[p] held inside the box's coordinate p − 1 for every fitted p.
  static void ClampParameters(std::vector<double>& a, int ma, const std::vector<int>& ia,
                              const Box& box);

 private:
  struct Run;

  static void mrqcof(REG::nlreg_strings_struct& model, const Matrix& X,
                     const std::vector<double>& y, const std::vector<double>& sigma, int N,
                     const std::vector<double>& a, const std::vector<int>& ia, int ma,
                     Matrix& alpha, std::vector<double>& beta, double& chisq);

  static void mrqcof_funcs(REG::nlreg_strings_struct& model, const Matrix& X, int row,
                           const std::vector<double>& a, double& ymod, std::vector<double>& dyda,
                           int ma);

  // Gauss–Jordan with full pivoting: a[1..n][1..n] becomes its inverse and
  // the m columns of b the solutions.
  static void gaussj(Matrix& a, int n, Matrix& b, int m);

  static void covsrt(Matrix& covar, int ma, const std::vector<int>& ia, int mfit);
};

}  // namespace varkolin
