/*
 * Vector and matrix helpers for the solver. BuildCoordinateScale picks a per-coordinate scale. The
 * component-wise, dot, matrix-vector and subtraction helpers serve UpdateInverseHessian, which
 * applies the BFGS update to a dense inverse Hessian in place.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/kernels/DenseVector.h"
#include "engines/kernels/IntIndexed.h"
#include "engines/optimisation/ba/OrvantaNlpSolver.h"

namespace varkolin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

std::vector<double> OrvantaNlpSolver::UnitScale(int n) {
  return std::vector<double>(CountOf(n), 1.0);
}

std::vector<double> OrvantaNlpSolver::BuildCoordinateScale(const std::vector<double>& x,
                                                           const std::vector<double>& lb,
                                                           const std::vector<double>& ub) {
  std::vector<double> scale(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The scale is at least 1 and grows with |x|, but a finite positive box width caps it: x=50 in
    // [0,10] gives 10, x=0.2 in [0,0.5] gives 0.5.
    double s = std::max(std::fabs(x[i]), 1.0);
    // A coordinate past the end of lb or ub counts as unbounded, so only the |x| rule applies.
    const double width = i < lb.size() && i < ub.size() ? ub[i] - lb[i] : kInfinity;
    if (std::isfinite(width) && width > 0) s = std::min(s, width);
    scale[i] = s;
  }
  return scale;
}

std::vector<double> OrvantaNlpSolver::MultiplyComponents(const std::vector<double>& a,
                                                         const std::vector<double>& b) {
  std::vector<double> r(a.size());
  // b.at throws when b is shorter than a, while a longer b has its tail ignored.
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] * b.at(i);
  return r;
}

std::vector<double> OrvantaNlpSolver::DivideComponents(const std::vector<double>& a,
                                                       const std::vector<double>& b) {
  std::vector<double> r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] / b.at(i);
  return r;
}

void OrvantaNlpSolver::NormalizeMaxAbsInPlace(std::vector<double>& v) {
  double largest = 0;
  for (double e : v) largest = std::max(largest, std::fabs(e));
  // Only shrinks: [2,-4] becomes [0.5,-1], while a vector whose entries all lie within [-1,1] is
  // left as it is.
  if (largest > 1) {
    for (double& e : v) e /= largest;
  }
}

std::vector<std::vector<double>> OrvantaNlpSolver::IdentityMatrix(int n) {
  return DenseVector::Identity(n);
}

std::vector<double> OrvantaNlpSolver::MatrixVector(const std::vector<std::vector<double>>& A,
                                                   const std::vector<double>& v) {
  // Each row is checked against v before the product.
  for (const std::vector<double>& row : A) DenseVector::RequireAsLong(v, row);
  return DenseVector::MatVec(A, v);
}

void OrvantaNlpSolver::UpdateInverseHessian(std::vector<std::vector<double>>& H,
                                            const std::vector<double>& s,
                                            const std::vector<double>& y, double sy) {
  const std::vector<double> Hy = MatrixVector(H, y);
  const double yHy = DotProduct(y, Hy);
  // sy is passed in rather than recomputed from s and y; a is the coefficient of s sᵀ in H + a s
  // sᵀ − (s (Hy)ᵀ + Hy sᵀ)/sy.
  const double a = (1 + yHy / sy) / sy;
  // H is updated in place using Hy from the old H, so s and Hy must be at least as long as H's
  // rows and columns.
  for (std::size_t i = 0; i < H.size(); ++i) {
    for (std::size_t k = 0; k < H[i].size(); ++k)
      H[i][k] += a * s[i] * s[k] - (s[i] * Hy[k] + Hy[i] * s[k]) / sy;
  }
}

double OrvantaNlpSolver::DotProduct(const std::vector<double>& a, const std::vector<double>& b) {
  DenseVector::RequireAsLong(b, a);
  return DenseVector::Dot(a, b);
}

std::vector<double> OrvantaNlpSolver::NegateVector(const std::vector<double>& v) {
  std::vector<double> r(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) r[i] = -v[i];
  return r;
}

std::vector<double> OrvantaNlpSolver::SubtractVectors(const std::vector<double>& a,
                                                      const std::vector<double>& b) {
  DenseVector::RequireAsLong(b, a);
  return DenseVector::Subtract(a, b);
}

}  // namespace varkolin
