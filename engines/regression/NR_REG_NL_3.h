#pragma once

#include <functional>
#include <span>
#include <vector>

#include "engines/regression/FitResult.h"
#include "engines/regression/REG.h"
#include "engines/regression/Sample.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The model of a fit: (parameters, x) → predicted y; NaN when it cannot be
// evaluated.
using ModelFunc = std::function<double(std::span<const double>, std::span<const double>)>;
// Fills one Jacobian row (∂f/∂p at x); false when it cannot.
using JacobianFunc =
    std::function<bool(std::span<const double>, std::span<const double>, std::span<double>)>;

// Damped Gauss–Newton least squares: each step solves (JᵀJ + λI) δ = Jᵀr by
// Cholesky, raising λ until the matrix is positive definite. The step mode
// adds Levenberg–Marquardt acceptance of steps by their sum of squares.
// An instance holds the options of one fit; the core works on 0-based
// samples, the regression entry adapts the 1-based program data to it.
class NR_REG_NL_3 {
 public:
  std::vector<double> Lower;   // 1-based; empty: none
  std::vector<double> Upper;   // 1-based; empty: none
  std::vector<bool> HasLower;  // 1-based; empty: none
  std::vector<bool> HasUpper;  // 1-based; empty: none
  double StepTolerance = 1e-4;
  double InitialDamping = 1e-6;
  double DampingGrowthFactor = 10.0;
  double FiniteDiffRelStep = 1e-7;
  int MaxIterations = 128;
  int MinIterations = 1;
  bool StepMode = false;  // false: damped Gauss–Newton, true: Levenberg–Marquardt

  // The regression entry: X[i][1..independentCount] and y[i] for i = 1..N,
  // p0[1..parameterCount]; the model is expression 0 of the record's parser.
  // Raises NumericalError when the model could not be evaluated.
  static FitResult Fit(REG::nlreg_strings_struct& model, int parameterCount, int N,
                       int independentCount, const REG::Matrix& X, const std::vector<double>& y,
                       const std::vector<double>& p0, int maxIterations, int minIterations,
                       double stepTolerance, double initialDamping, double dampingGrowthFactor,
                       double finiteDiffRelStep, bool stepMode, const std::vector<double>& lower,
                       const std::vector<double>& upper, const std::vector<bool>& hasLower,
                       const std::vector<bool>& hasUpper, const REG::AbortPredicate& abort,
                       std::vector<MessageItem>* messages);

  // The core fit, 0-based. Raises std::invalid_argument on no samples, no
  // model or no parameters.
  FitResult Fit(const std::vector<Sample>& samples, const ModelFunc& model,
                const std::vector<double>& initialParameters, const JacobianFunc& jacobian,
                const REG::AbortPredicate& abort) const;

  // Cholesky solve of the symmetric positive definite A x = b; false when A
  // is not (numerically) positive definite.
  static bool TrySolveSymmetricPositiveDefinite(const Matrix& A, const std::vector<double>& b,
                                                std::vector<double>& x);

 private:
  struct Run;

  static void CopyMatrixWithDamping(const Matrix& source, Matrix& target, int n, double lambda);

  static void SymmetrizeLowerToUpper(Matrix& A);

  // Forward differences; false when a perturbed value is NaN.
  bool NumericalJacobianRow(const ModelFunc& model, std::vector<double>& p,
                            std::span<const double> x, std::span<double> row, double f0) const;

  static double ComputeSSE(const std::vector<Sample>& samples, const ModelFunc& model,
                           std::span<const double> p);

  // The step is small when every parameter moved by at most the tolerance
  // relative to its own size: a norm over all of them would let a large
  // parameter hide a small one that has not settled.
  bool IsStepSmall(std::span<const double> before, std::span<const double> after) const;
};

}  // namespace varkolin
