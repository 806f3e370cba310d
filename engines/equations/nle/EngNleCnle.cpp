/*
 * Forwards the engine's LINEAR1 and CNLE calls to NleSystemSolver: LINEAR1 is called through the
 * class directly, while CNLE runs on the solver instance that RunSystemSolver passes to the
 * lambda.
 */
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/equations/nle/NleSystemSolver.h"

namespace varkolin {

void EngNle::LINEAR1(int n, Matrix& a, const std::vector<double>& b, std::vector<double>& y,
                     int& fail) {
  NleSystemSolver::LINEAR1(n, a, b, y, fail);
}

void EngNle::CNLE(int n, std::vector<double>& x, const std::vector<int>& kinds, int maxIter,
                  std::vector<double>& f, int& code, int& iterations, double tol) {
  RunSystemSolver(
      [&](NleSystemSolver& s) { s.CNLE(n, x, kinds, maxIter, f, code, iterations, tol); });
}

}  // namespace varkolin
