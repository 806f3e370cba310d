#include "engines/optimisation/common/LocalOptimumCheckParts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engines/kernels/Box.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/SymmetricEigenvalues.h"

namespace varkolin::local_optimum_check {
namespace {

// An orthonormal basis of what `vectors` span, a vector that adds less than
// this fraction of the largest one's length to its predecessors' span left
// out; each new vector is also kept orthogonal to `against`.
std::vector<Vector> Orthonormal(const std::vector<Vector>& vectors,
                                const std::vector<Vector>& against, double dropBelow) {
  std::vector<Vector> q;
  double largest = 0;
  for (const Vector& v : vectors) {
    double norm = 0;
    for (double e : v) norm += e * e;
    largest = std::max(largest, std::sqrt(norm));
  }
  for (const Vector& original : vectors) {
    Vector v = original;
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::vector<Vector>* set :
           {&against, static_cast<const std::vector<Vector>*>(&q)}) {
        for (const Vector& u : *set) {
          double d = 0;
          for (std::size_t i = 0; i < v.size(); ++i) d += u[i] * v[i];
          for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * u[i];
        }
      }
    }
    double norm = 0;
    for (double e : v) norm += e * e;
    norm = std::sqrt(norm);
    if (!(norm > dropBelow * largest)) continue;
    for (double& e : v) e /= norm;
    q.push_back(std::move(v));
  }
  return q;
}

// One measure of the least feasible curvature: the variables free to move,
// the directions that keep the held constraints, the reduced Hessian of the
// Lagrangian on them and its least eigenvalue.
class CurvatureRun {
 public:
  CurvatureRun(const Lagrangian& lagrangian, const Vector& x, const Vector& s, const Vector& lower,
               const Vector& upper, const std::vector<ActiveColumn>& strong,
               const std::vector<ActiveColumn>& weak, double f, double magnitude,
               const std::vector<std::pair<int, int>>* pairs, std::vector<Vector>& flat)
      : lagrangian_(lagrangian),
        x_(x),
        s_(s),
        box_(lower, upper),
        strong_(strong),
        weak_(weak),
        f_(f),
        magnitude_(magnitude),
        pairs_(pairs),
        flat_(flat),
        n_(x.size()) {}

  double Run() {
    ChooseFreeVariables();
    if (m_ == 0) return 0;
    if (!BuildNullSpace()) return 0;
    if (!DifferenceHessian()) return 0;
    ReduceHessian();
    const SymmetricEigenvalues::Spectrum eigenvalues =
        SymmetricEigenvalues::TridiagonalQl(reduced_);
    if (!eigenvalues.Ok()) return 0;
    const double least = eigenvalues.values.front() / curvatureScale_;
    if (least >= kFlatCurvature) return 0;
    const double leastNegative = eigenvalues.values.front() / NegativeScale();
    if (!ClearlyNegative(leastNegative)) {
      // Little or no curvature along some directions: a rise this slight can
      // be overtaken by a fall at third or fourth order within a short walk,
      // which no derivative at the point shows, so those directions are
      // handed on to be walked.
      HandOnFlatDirections();
      return 0;
    }
    if (!FindNegativeDirection()) return 0;
    return HandOnFeasibleNegativeDirection() ? leastNegative : 0;
  }

 private:
  static bool ClearlyNegative(double scaled) {
    return !(scaled >= -LocalOptimumCheck::kCurvatureTolerance);
  }

  void ChooseFreeVariables();
  bool BuildNullSpace();
  bool DifferenceHessian();
  void ReduceHessian();
  double NegativeScale() const;
  void HandOnFlatDirections();
  bool FindNegativeDirection();
  bool HandOnFeasibleNegativeDirection();
  // The full-length direction of reduced coordinates `coef`.
  Vector Direction(const Vector& coef) const;

  const Lagrangian& lagrangian_;
  const Vector& x_;
  const Vector& s_;  // the variables' scales
  const Box box_;
  const std::vector<ActiveColumn>& strong_;  // held on their boundaries
  const std::vector<ActiveColumn>& weak_;    // held on their feasible side
  const double f_;
  const double magnitude_;  // the size of the numbers the Lagrangian sums
  const std::vector<std::pair<int, int>>* pairs_;
  std::vector<Vector>& flat_;
  const std::size_t n_;

  // The point differenced around: x, moved a step inside where a variable
  // has room on one side only.
  Vector center_;
  std::vector<std::size_t> free_;  // the variables differenced
  std::size_t m_ = 0;              // how many
  std::vector<Vector> z_;          // an orthonormal basis of the held directions
  std::size_t k_ = 0;              // how many of them count
  std::vector<Vector> hessian_;    // of the Lagrangian, over the free variables
  Matrix reduced_;                 // on z, symmetrised
  double curvatureScale_ = 0;      // max(1, |f|, its largest element)
  double rowSums_ = 0;             // its largest absolute row sum
  Vector v_;                       // the direction of negative curvature, in z's coordinates
};

void CurvatureRun::ChooseFreeVariables() {
  center_ = x_;
  for (std::size_t j = 0; j < n_; ++j) {
    const std::optional<double> centre =
        FiniteDifferenceJacobian::RecentreInBox(box_, j, x_[j], kCurvatureStep * s_[j]);
    if (!centre) continue;
    center_[j] = *centre;
    free_.push_back(j);
  }
  m_ = free_.size();
}

bool CurvatureRun::BuildNullSpace() {
  const auto restricted = [&](const Vector& a) {
    Vector r(m_);
    for (std::size_t i = 0; i < m_; ++i) r[i] = a[free_[i]];
    return r;
  };
  std::vector<Vector> held;
  for (const ActiveColumn& c : strong_) held.push_back(restricted(c.A));
  const std::vector<Vector> range = Orthonormal(held, {}, 1e-8);
  std::vector<Vector> units(m_, Vector(m_, 0.0));
  for (std::size_t i = 0; i < m_; ++i) units[i][i] = 1;
  z_ = Orthonormal(units, range, 1e-6);
  k_ = std::min(z_.size(), m_ - std::min(m_, range.size()));
  return k_ != 0;
}

bool CurvatureRun::DifferenceHessian() {
  const std::size_t m = m_;
  bool failed = false;
  Vector w = center_;
  const auto at = [&]() {
    const std::optional<double> l = lagrangian_(w);
    if (!l) failed = true;
    w = center_;
    return l.value_or(0.0);
  };
  const std::optional<double> l0 = lagrangian_(center_);
  if (!l0) return false;
  const Vector steps(m, kCurvatureStep);
  // Where the model says which variables its second derivatives can couple,
  // only those elements are differenced: a separable model takes 2m
  // evaluations instead of 2m².
  std::vector<char> coupled(pairs_ != nullptr ? m * m : 0, 0);
  if (pairs_ != nullptr) {
    std::vector<std::size_t> position(n_, m);
    for (std::size_t i = 0; i < m; ++i) position[free_[i]] = i;
    for (const auto& [a, b] : *pairs_) {
      if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= n_ || static_cast<std::size_t>(b) >= n_)
        continue;
      const std::size_t i = position[static_cast<std::size_t>(a)];
      const std::size_t j = position[static_cast<std::size_t>(b)];
      if (i < m && j < m) coupled[i * m + j] = coupled[j * m + i] = 1;
    }
  }
  FiniteDifferenceJacobian::CentralHessianOf(
      steps, *l0,
      [&](std::size_t i, double t) {
        w[free_[i]] += t * s_[free_[i]];
        return at();
      },
      [&](std::size_t i, double ti, std::size_t j, double tj) {
        w[free_[i]] += ti * s_[free_[i]];
        w[free_[j]] += tj * s_[free_[j]];
        return at();
      },
      [&](std::size_t i, std::size_t j) { return pairs_ == nullptr || coupled[i * m + j] != 0; },
      hessian_, nullptr);
  return !failed;
}

void CurvatureRun::ReduceHessian() {
  const std::size_t k = k_, m = m_;
  reduced_.assign(k, Vector(k, 0.0));
  Vector hz(m);
  for (std::size_t b = 0; b < k; ++b) {
    for (std::size_t i = 0; i < m; ++i) {
      hz[i] = 0;
      for (std::size_t j = 0; j < m; ++j) hz[i] += hessian_[i][j] * z_[b][j];
    }
    for (std::size_t a = 0; a < k; ++a) {
      double d = 0;
      for (std::size_t i = 0; i < m; ++i) d += z_[a][i] * hz[i];
      reduced_[a][b] = d;
    }
  }
  curvatureScale_ = std::max(1.0, std::fabs(f_));
  rowSums_ = 0;
  for (std::size_t a = 0; a < k; ++a) {
    double rowSum = 0;
    for (std::size_t b = 0; b < k; ++b) {
      reduced_[a][b] = reduced_[b][a] = (reduced_[a][b] + reduced_[b][a]) / 2;
      curvatureScale_ = std::max(curvatureScale_, std::fabs(reduced_[a][b]));
      rowSum += std::fabs(reduced_[a][b]);
    }
    rowSums_ = std::max(rowSums_, rowSum);
  }
}

// Negative curvature is judged against the model's own size, not against
// 1: on a plateau every value is tiny, and a clearly negative eigenvalue
// there is small in absolute terms only.
double CurvatureRun::NegativeScale() const {
  double negativeScale = std::min(1.0, magnitude_ / 10);
  for (std::size_t a = 0; a < k_; ++a) {
    for (std::size_t b = 0; b < k_; ++b)
      negativeScale = std::max(negativeScale, std::fabs(reduced_[a][b]));
  }
  // Differences of the Hessian carry the rounding of the numbers they are
  // taken of over the step squared: a constant in the objective makes that
  // far larger than f (measured from the constant) and must not pass for
  // negative curvature. Only an eigenvalue below minus that rounding is one
  // the differences resolve, so the scale puts the rounding at the
  // tolerance.
  const double rounding =
      4 * std::numeric_limits<double>::epsilon() * magnitude_ / (kCurvatureStep * kCurvatureStep);
  return std::max({negativeScale, std::fabs(f_), rounding / LocalOptimumCheck::kCurvatureTolerance,
                   std::numeric_limits<double>::min()});
}

Vector CurvatureRun::Direction(const Vector& coef) const {
  Vector d(n_, 0.0);
  for (std::size_t a = 0; a < k_; ++a) {
    for (std::size_t i = 0; i < m_; ++i) d[free_[i]] += coef[a] * z_[a][i];
  }
  return d;
}

void CurvatureRun::HandOnFlatDirections() {
  const std::size_t k = k_;
  const SymmetricEigenvalues::Pairs pairs = SymmetricEigenvalues::JacobiPairs(
      reduced_, 1e-12 * curvatureScale_, 50LL * static_cast<long long>(k * k));
  for (std::size_t e = 0; e < k && flat_.size() < kFlatDirections; ++e) {
    if (!(pairs.Values[e] / curvatureScale_ < kFlatCurvature)) break;
    flat_.push_back(Direction(pairs.Vectors[e]));
  }
}

// A direction of that curvature: the power iteration on rowSums·I − H,
// whose largest eigenvalue belongs to H's least; any direction whose
// Rayleigh quotient is clearly negative serves.
bool CurvatureRun::FindNegativeDirection() {
  const std::size_t k = k_;
  const double negativeScale = NegativeScale();
  v_.assign(k, 0.0);
  for (std::size_t a = 0; a < k; ++a) v_[a] = 1 + 0.01 * static_cast<double>(a);
  bool found = false;
  for (int iteration = 0; iteration < 2000 && !found; ++iteration) {
    Vector next(k, 0.0);
    double norm = 0;
    for (std::size_t a = 0; a < k; ++a) {
      next[a] = rowSums_ * v_[a];
      for (std::size_t b = 0; b < k; ++b) next[a] -= reduced_[a][b] * v_[b];
      norm += next[a] * next[a];
    }
    norm = std::sqrt(norm);
    if (!(norm > 0)) break;
    double quotient = 0;
    for (std::size_t a = 0; a < k; ++a) v_[a] = next[a] / norm;
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = 0; b < k; ++b) quotient += v_[a] * reduced_[a][b] * v_[b];
    }
    found = quotient / negativeScale < -LocalOptimumCheck::kCurvatureTolerance;
  }
  return found;
}

// The direction found, or its opposite, where it leaves every weakly
// active constraint on its feasible side.
bool CurvatureRun::HandOnFeasibleNegativeDirection() {
  Vector d = Direction(v_);
  for (const double sign : {1.0, -1.0}) {
    bool feasible = true;
    for (const ActiveColumn& c : weak_) {
      double along = 0, norm = 0;
      for (std::size_t j = 0; j < n_; ++j) {
        along += c.A[j] * d[j];
        norm += c.A[j] * c.A[j];
      }
      // An equality left out of the fit is spanned by the others.
      if (!c.Signed) continue;
      feasible = feasible && sign * along >= -1e-6 * std::sqrt(norm);
    }
    if (feasible) {
      for (double& e : d) e *= sign;
      flat_.push_back(std::move(d));
      return true;
    }
  }
  return false;
}

}  // namespace

double LeastFeasibleCurvature(const Lagrangian& lagrangian, const Vector& x, const Vector& s,
                              const Vector& lower, const Vector& upper,
                              const std::vector<ActiveColumn>& strong,
                              const std::vector<ActiveColumn>& weak, double f, double magnitude,
                              const std::vector<std::pair<int, int>>* pairs,
                              std::vector<Vector>& flat) {
  return CurvatureRun(lagrangian, x, s, lower, upper, strong, weak, f, magnitude, pairs, flat)
      .Run();
}

}  // namespace varkolin::local_optimum_check
