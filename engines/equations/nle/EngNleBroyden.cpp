/*
 * Binds the Broyden entry points to shared kernels: qrdcmp and rsolv wrap QrDecomposition, and
 * broydn runs NleSystemSolver's Broyden method through RunSystemSolver.
 */
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/equations/nle/NleSystemSolver.h"
#include "engines/kernels/QrDecomposition.h"

namespace varkolin {

void EngNle::qrdcmp(Matrix& a, int n, std::vector<double>& c, std::vector<double>& d, int& sing) {
  // sing is 0 only when Factor reports Ok, otherwise 1.
  sing = QrDecomposition::Factor(a, n, c, d).Ok() ? 0 : 1;
}

void EngNle::rsolv(const Matrix& a, int n, const std::vector<double>& d, std::vector<double>& b) {
  QrDecomposition::SolveR(a, n, d, b);
}

double EngNle::broydn(std::vector<double>& x, int n, bool& check, int maxits, double eps,
                      double tolf, double tolx, double tolmin) {
  double merit = 0;
  // The lambda captures merit by reference, the only way the solver's return value leaves
  // RunSystemSolver.
  RunSystemSolver(
      [&](NleSystemSolver& s) { merit = s.broydn(x, n, check, maxits, eps, tolf, tolx, tolmin); });
  return merit;
}

}  // namespace varkolin
