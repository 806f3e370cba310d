#pragma once

#include <vector>

#include "engines/regression/REG.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Marquardt's method on the scaled normal matrix: JᵀJ scaled by the largest
// column norms met so far is decomposed once per iteration (one-sided
// Jacobi), and every trial damping λ is then a cheap product with that
// decomposition. Each parameter lives in a box (a wide default one around
// its start, or the user's bounds); a trial outside the open box is
// rejected. All arrays are 1-based; the model is expression 0 of the
// record's parser.
class NR_REG_NL_2 {
 public:
  using Matrix = ::varkolin::Matrix;

  NR_REG_NL_2() = delete;

  struct FitResult {
    std::vector<double> Parameters;
    std::vector<double> StandardErrors;
    std::vector<double> ConfidenceHalfWidths;
    double SumOfSquares = 0.0;
    int Iterations = 0;
    bool Converged = false;
    bool Aborted = false;
    // The result lies against an edge of the default box (one the user did
    // not set): the fit was stopped by the box, not by a minimum.
    bool OnDefaultBoxEdge = false;
  };

  static FitResult Fit(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X,
                       const std::vector<double>& y, const std::vector<double>& b0, int maxiter,
                       int miniter, const std::vector<double>& lower,
                       const std::vector<double>& upper, const std::vector<bool>& hasLower,
                       const std::vector<bool>& hasUpper, const REG::AbortPredicate& abort,
                       std::vector<MessageItem>* messages);

  static void USERFUNC(REG::nlreg_strings_struct& model, int row, const Matrix& X,
                       const std::vector<double>& b, double& value);
  static void PARDIF(REG::nlreg_strings_struct& model, int n, int row, const Matrix& X,
                     const std::vector<double>& b, std::vector<double>& d);
  // With largestScale given, s becomes (and largestScale keeps) the largest
  // column norm met so far for each parameter instead of the current one.
  static void EXPLORE(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X,
                      const std::vector<double>& y, const std::vector<double>& b,
                      std::vector<double>& g, std::vector<double>& s, Matrix& A,
                      std::vector<double>& e, Matrix& C, Matrix& D, bool& ok,
                      std::vector<double>* largestScale = nullptr);
  // The trial point for damping λ; M becomes (A + λ·diag(s²))⁻¹.
  static void find(int n, const std::vector<double>& e, const Matrix& D,
                   const std::vector<double>& s, Matrix& M, const std::vector<double>& g,
                   const std::vector<double>& b, std::vector<double>& t, double lambda);

 private:
  struct Run;
  // Half-width of the default box: start ± (kDefaultBoxScale·max(|start|, 1)).
  static constexpr double kDefaultBoxScale = 1000.0;

  // A parameter closer than this share of its box's width to a default edge
  // counts as sitting on it.
  static constexpr double kEdgeShare = 1e-3;

  static void SQUARESUM(REG::nlreg_strings_struct& model, int N, const std::vector<double>& b,
                        const Matrix& X, const std::vector<double>& y, double& SS);

  static void FILL(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X,
                   const std::vector<double>& y, const std::vector<double>& b,
                   std::vector<double>& g, std::vector<double>& s, Matrix& A, bool& ok);

  static void DECOMPOSE(int n, std::vector<double>& e, Matrix& D);

  static void SCHECK(int n, const std::vector<double>& u, const std::vector<double>& v,
                     bool& changed, double S1, double S2);
};

}  // namespace varkolin
