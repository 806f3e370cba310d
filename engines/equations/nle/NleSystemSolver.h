#pragma once

#include <cstddef>
#include <vector>

#include "engines/equations/nle/NleResidualSystem.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Newton's and Broyden's methods and the constrained continuation method
// for a square system, over the system's residuals alone. The solver keeps what a caller reads
// after a method: the residuals of the last evaluation, the iterations of the attempt and how many
// residuals the merit function sums. Fatal conditions (an iteration limit, a singular Broyden
// matrix, a cancelled solve) are raised as NumericalError; the rest is the methods' return value or
// check flag. Vectors and matrices are 1-based with element 0 unused.
class NleSystemSolver {
 public:
  explicit NleSystemSolver(NleResidualSystem& system) : system_(system) {}

  static Matrix SquareMatrix(int n) {
    return Matrix(static_cast<std::size_t>(n) + 1,
                  std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
  }
  static std::vector<double> Vector(int n) {
    return std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0);
  }

  // Fast-Newton: full steps, forward-difference Jacobian with an absolute
  // step. True on convergence.
  bool mnewt(std::vector<double>& x, int n, int ntrial, double tolx, double tolf);
  // Safe-Newton: line-searched Newton on the merit function. check is set
  // when it could not go on or stalled at a local minimum of the merit.
  void newt(std::vector<double>& x, int n, bool& check, int maxits, double tolf, double tolmin,
            double tolx);
  // Safe-Broyden: quasi-Newton with QR factors updated by rank-one
  // rotations; returns the last merit value.
  double broydn(std::vector<double>& x, int n, bool& check, int maxits, double eps, double tolf,
                double tolx, double tolmin);
  // The constrained continuation method; code 0 on success, else 1 to 5.
  // Residuals holds f at its end.
  void CNLE(int n, std::vector<double>& x, const std::vector<int>& kinds, int maxIter,
            std::vector<double>& f, int& code, int& iterations, double tol);
  // Crout LU with scaled partial pivoting; a destroyed, b kept, y the
  // solution; fail = 1 for a zero row or a pivot of magnitude <= 1e-12.
  static void LINEAR1(int n, Matrix& a, const std::vector<double>& b, std::vector<double>& y,
                      int& fail);
  // Backtracking line search along p from xold; returns the last merit.
  double lnsrch(int n, const std::vector<double>& xold, const std::vector<double>& g,
                std::vector<double>& p, std::vector<double>& x, double& f, bool& check, double fold,
                double stpmax);
  // Half the sum of the first MeritCount squared residuals at x (into
  // Residuals).
  double fmin(const std::vector<double>& x);
  // Safe-Newton's forward-difference Jacobian at x, Residuals holding f(x);
  // false on an evaluation error or a non-finite entry. Each unknown's
  // increment is relative to max(|x_j|, floor) (to 1 at x_j = 0).
  bool SafeNewtonJacobian(std::vector<double>& x, int n, Matrix& jacobian,
                          std::vector<double>& work, double floor = 0.0);
  // The longest step the line search takes from x: 100 x max(|x|_2, n).
  // Newton and Broyden hold the largest cap met so far, so a path that
  // has to cross a wide region is not held to the scale of its start.
  static double StepLengthCap(const std::vector<double>& x, int n);

  std::vector<double> Residuals;
  int AttemptIterations = 0;
  int MeritCount = 0;

 private:
  // The line-searched step of Newton and Broyden from xold along p, the
  // cap grown to the scale of x first. A search that gives up leaves x,
  // Residuals and f as they were at xold; a step taken is reported.
  void SearchStep(int n, int iteration, const std::vector<double>& xold,
                  const std::vector<double>& oldResiduals, const std::vector<double>& g,
                  std::vector<double>& p, std::vector<double>& x, double& f, bool& check,
                  double fold, double& stpmax);
  // The local-minimum test after a failed search: the largest scaled
  // gradient component relative to the merit (at least n/2).
  static double GradientTest(int n, const std::vector<double>& g, const std::vector<double>& x,
                             double f);
  // The largest change of a root relative to its size (at least 1).
  static double RelativeStep(int n, const std::vector<double>& x, const std::vector<double>& xold);

  // One Safe-Broyden run with its state.
  class BroydenRun;

  NleResidualSystem& system_;
  // Whether the last fmin could evaluate the system.
  bool evaluated_ = true;
};

}  // namespace varkolin
