/*
 * Geometric kernels for a generalised reduced-gradient solver: projecting a gradient onto the
 * tangent space of the active constraints (optionally with coordinates held at box bounds),
 * estimating and pruning multipliers, and restoring feasibility by repeated minimum-norm
 * corrections. Every projection solves the normal equations (J Jᵀ)y = J g through SolveSymPosDef,
 * which tries Cholesky, then small diagonal shifts, then a diagonal fallback, so a rank-deficient
 * Jacobian still yields a vector. Inequalities follow the convention c(x) ≤ 0: only positive
 * values count as violation, and one within the active tolerance of zero counts as active.
 * Restoration keeps references to the caller's evaluators, bounds and options for its whole life
 * and counts every gradient row it assembles. The small vector helpers validate lengths before
 * delegating to DenseVector.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/Cholesky.h"
#include "engines/kernels/DenseVector.h"
#include "engines/optimisation/grg/OptConGrg.h"

namespace varkolin {

namespace {

using Vector = OptConGrg::Vector;

// The row count and length every kernel below relies on, checked once so
// that a caller's mismatch is an error rather than a read past the end.
void RequireLength(const Vector& v, std::size_t n, const char* what) {
  if (v.size() < n) throw std::out_of_range(std::string(what) + " is shorter than the point.");
}

// J Jᵀ, well defined also for rows of length 0. Order m²n: looks at the
// stop request once a row.
Matrix Gram(const Matrix& J, const CancellationState* cancel) {
  Matrix G(J.size(), Vector(J.size()));
  for (std::size_t i = 0; i < J.size(); ++i) {
    OptConGrg::ThrowIfAborted(cancel);
    // Only the lower triangle is computed and mirrored, so each pair of rows is dotted once; a
    // matrix with no rows gives an empty Gram matrix.
    for (std::size_t j = 0; j <= i; ++j) G[i][j] = G[j][i] = OptConGrg::Dot(J[i], J[j]);
  }
  return G;
}

}  // namespace

void OptConGrg::ThrowIfAborted(const CancellationState* cancel) {
  // A null cancellation state never aborts.
  if (cancel != nullptr && cancel->IsAbortRequested()) throw Aborted();
}

Vector OptConGrg::ValidateFiniteVector(std::optional<Vector> values, const std::string& label) {
  // An absent result becomes an empty vector. Any NaN or infinity throws, naming the label and the
  // first offending index.
  if (!values) return {};
  for (std::size_t i = 0; i < values->size(); ++i) {
    if (!std::isfinite((*values)[i])) {
      throw NonFiniteValueError(label + " callback produced a non-finite value at index " +
                                std::to_string(i) + ".");
    }
  }
  return std::move(*values);
}

double OptConGrg::ActiveInequalityTolerance(const Options& options) {
  // Never below 1e-6: for IneqActiveTol 1e-8 and FeasTol 1e-7 the result is 1e-6.
  return std::max(options.IneqActiveTol, std::max(options.FeasTol, 1e-6));
}

double OptConGrg::BoundHoldTolerance(const Options& options) {
  return std::max(options.BoundPush, 1e-6);
}

double OptConGrg::ConstrainedKktTolerance(const Options& options) {
  // eps is 2⁻⁵², the double machine epsilon.
  const double eps = std::ldexp(1.0, -52);
  // For GradTol below 1 the cube root dominates: GradTol 1e-9 gives 1e-3, and GradTol 0 gives
  // about 6.06e-6 through the eps floor.
  return std::max(options.GradTol, std::cbrt(std::max(options.GradTol, eps)));
}

int OptConGrg::CountActiveIneq(const Vector& inequalityValues, const Options& options) {
  const double tau = ActiveInequalityTolerance(options);
  int count = 0;
  for (double c : inequalityValues) {
    // Counts both violated inequalities and those within tau of their boundary.
    if (c >= -tau) ++count;
  }
  return count;
}

std::pair<Matrix, double> OptConGrg::ActiveJacobian(
    const Vector& x, const ConstraintEvaluator& equalities, const ConstraintEvaluator& inequalities,
    const Options& options, bool includeInequalities, const ConstraintGradient& gradient) {
  const Vector h = equalities(x);
  const Vector c = inequalities(x);
  const double tau = ActiveInequalityTolerance(options);
  Matrix J;
  double violation = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    // Every equality contributes a row; the final argument marks whether the evaluator is the
    // inequality one.
    J.push_back(gradient(equalities, x, static_cast<int>(i), false));
    violation += std::fabs(h[i]);
  }
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (includeInequalities && c[j] >= -tau) {
      J.push_back(gradient(inequalities, x, static_cast<int>(j), true));
    }
    // The violation sums positive parts over all inequalities, including those left out of J
    // because includeInequalities is false.
    violation += std::max(0.0, c[j]);
  }
  return {std::move(J), violation};
}

double OptConGrg::ConstraintViolationNorm(const Vector& x, const ConstraintEvaluator& equalities,
                                          const ConstraintEvaluator& inequalities) {
  double v = 0;
  for (double h : equalities(x)) v += std::fabs(h);
  // L1 measure: |h| summed plus the positive part of each c.
  for (double c : inequalities(x)) v += std::max(0.0, c);
  return v;
}

double OptConGrg::MaxConstraintViolation(const Vector& x, const ConstraintEvaluator& equalities,
                                         const ConstraintEvaluator& inequalities) {
  double v = 0;
  for (double h : equalities(x)) v = std::max(v, std::fabs(h));
  // Infinity measure; starting at 0 means satisfied inequalities (c < 0) never lower it.
  for (double c : inequalities(x)) v = std::max(v, c);
  return v;
}

Vector OptConGrg::ProjectedGradient(const Vector& g, const Matrix& J,
                                    const CancellationState* cancel) {
  // The multipliers are discarded; only the projected vector is returned.
  return ProjectWithMultipliers(g, J, cancel).first;
}

std::pair<Vector, Vector> OptConGrg::ProjectWithMultipliers(const Vector& g, const Matrix& J,
                                                            const CancellationState* cancel) {
  // With no rows g is returned unchanged and the multiplier vector is empty.
  if (J.empty()) return {g, {}};
  // y holds least-squares multipliers, and p = g − Jᵀy is orthogonal to each row of J whenever the
  // Gram solve is exact.
  Vector y = SolveSymPosDef(Gram(J, cancel), MatVec(J, g), cancel);
  Vector p = Subtract(g, MatTVec(J, y));
  return {std::move(p), std::move(y)};
}

Matrix OptConGrg::BoundAwareRows(const Vector& g, const Matrix& J, const Vector& x,
                                 const Vector& lower, const Vector& upper, double push,
                                 const CancellationState* cancel) {
  RequireLength(x, g.size(), "x");
  RequireLength(lower, g.size(), "lower");
  RequireLength(upper, g.size(), "upper");
  auto leaves = [&](const Vector& p, std::size_t i) {
    // A coordinate within push of its lower bound with a positive component, or of its upper bound
    // with a negative one.
    return (x[i] <= lower[i] + push && p[i] > 0) || (x[i] >= upper[i] - push && p[i] < 0);
  };
  // Zeroing a component after the projection would tilt the step off the
  // tangent space of the equalities; a coordinate held at its bound is
  // projected out together with the constraint rows instead.
  Matrix rows = J;
  std::vector<bool> held(g.size(), false);
  Vector p = ProjectedGradient(g, rows, cancel);
  // Each round adds a unit row for every newly offending coordinate and projects again; a
  // coordinate is added at most once, so the loop stops after at most n extra projections.
  for (bool added = true; added;) {
    added = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (held[i] || !leaves(p, i)) continue;
      Vector unit(g.size(), 0.0);
      unit[i] = 1;
      rows.push_back(std::move(unit));
      held[i] = added = true;
    }
    if (added) p = ProjectedGradient(g, rows, cancel);
  }
  return rows;
}

Vector OptConGrg::ProjectedGradientWithBounds(const Vector& g, const Matrix& J, const Vector& x,
                                              const Vector& lower, const Vector& upper, double push,
                                              const CancellationState* cancel) {
  // The rows include every offending coordinate, so those components are already near zero.
  Vector p = ProjectedGradient(g, BoundAwareRows(g, J, x, lower, upper, push, cancel), cancel);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const bool atLower = x[i] <= lower[i] + push;
    const bool atUpper = x[i] >= upper[i] - push;
    // Clears whatever remains when the solve was only approximate (shifted or diagonal fallback).
    if ((atLower && p[i] > 0) || (atUpper && p[i] < 0)) p[i] = 0;
  }
  return p;
}

double OptConGrg::ScaledStationarity(const Vector& pg, const Vector& g, const Vector& x, double f,
                                     double complementarity) {
  RequireLength(pg, g.size(), "pg");
  RequireLength(x, g.size(), "x");
  // Both residual and scale weight each component by max(1, |x_j|); e.g. pg=[1e-4], g=[2], x=[10],
  // f=0 and no complementarity give 1e-3 / 20 = 5e-5.
  double residual = std::fabs(complementarity);
  double scale = std::max(1.0, std::fabs(f));
  for (std::size_t j = 0; j < g.size(); ++j) {
    const double weight = std::max(1.0, std::fabs(x[j]));
    residual = std::max(residual, std::fabs(pg[j]) * weight);
    scale = std::max(scale, std::fabs(g[j]) * weight);
  }
  return residual / scale;
}

std::size_t OptConGrg::MostWrongSigned(const Vector& y, std::size_t first, std::size_t end,
                                       double tolerance) {
  // Returns end when no multiplier in [first, end) exceeds tolerance; among several, the largest
  // positive one wins.
  std::size_t worst = end;
  double largest = tolerance;
  for (std::size_t r = first; r < end && r < y.size(); ++r) {
    if (y[r] > largest) {
      largest = y[r];
      worst = r;
    }
  }
  return worst;
}

Matrix OptConGrg::ReleaseWrongSignInequalities(const Vector& g, const Matrix& J,
                                               int firstInequalityRow,
                                               const CancellationState* cancel,
                                               std::vector<std::size_t>* keptPositions) {
  Matrix kept = J;
  std::vector<std::size_t> positions(J.size());
  // positions maps each kept row back to its index in J, so callers can tell which rows survived.
  for (std::size_t r = 0; r < positions.size(); ++r) positions[r] = r;
  // Relative threshold: for |g| = 9 it is 1e-9.
  const double tolerance = 1e-10 * (Norm(g) + 1);
  // A negative firstInequalityRow is treated as 0; rows before it are never removed.
  const std::size_t first = static_cast<std::size_t>(std::max(firstInequalityRow, 0));
  // Drops one inequality row per solve and re-solves, since removing a row changes all other
  // multipliers. E.g. with first = 1 and y = [·, 0.5, −0.2], row 1 goes and positions becomes [0,
  // 2]; the loop ends once only rows before first remain.
  while (kept.size() > first) {
    const Vector y = SolveSymPosDef(Gram(kept, cancel), MatVec(kept, g), cancel);
    const std::size_t worst = MostWrongSigned(y, first, kept.size(), tolerance);
    if (worst == kept.size()) break;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(worst));
    positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  if (keptPositions != nullptr) *keptPositions = std::move(positions);
  return kept;
}

std::pair<std::optional<Vector>, double> OptConGrg::EstimateKktWithBounds(
    const Vector& g, const Matrix& J, const Vector& x, const Vector& lower, const Vector& upper,
    double push, const CancellationState* cancel) {
  const std::size_t n = g.size();
  RequireLength(x, n, "x");
  RequireLength(lower, n, "lower");
  RequireLength(upper, n, "upper");
  Matrix A = J;
  for (std::size_t i = 0; i < n; ++i) {
    // The lower bound is checked first, so a coordinate within push of both bounds gets only the
    // +1 row.
    if (x[i] <= lower[i] + push) {
      Vector row(n, 0.0);
      row[i] = 1;
      A.push_back(std::move(row));
    } else if (x[i] >= upper[i] - push) {
      Vector row(n, 0.0);
      row[i] = -1;
      A.push_back(std::move(row));
    }
  }
  // With no active rows there are no multipliers, and the residual is the full gradient norm.
  if (A.empty()) return {std::nullopt, Norm(g)};
  Vector y = SolveSymPosDef(Gram(A, cancel), MatVec(A, g), cancel);
  const double residual = Norm(Subtract(g, MatTVec(A, y)));
  return {std::move(y), residual};
}

Vector OptConGrg::SolveSymPosDef(const Matrix& M, const Vector& b,
                                 const CancellationState* cancel) {
  const std::size_t n = b.size();
  // Only the leading n×n block of M is used, where n is the length of b.
  if (n == 0) return {};
  if (M.size() < n) throw std::out_of_range("The matrix has fewer rows than the right-hand side.");
  for (std::size_t i = 0; i < n; ++i) RequireLength(M[i], n, "A matrix row");
  auto attempt = [&](double delta, Vector& x) {
    ThrowIfAborted(cancel);
    Matrix work(n, Vector(n));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) work[i][j] = M[i][j];
      work[i][i] += delta;
    }
    if (!CholeskyDecomposeInPlace(work, static_cast<int>(n))) return false;
    x = SolveCholesky(work, b);
    return true;
  };
  Vector x;
  if (attempt(0.0, x)) return x;
  double delta = 1e-12;
  // Six shifted retries: 1e-12, 1e-11, … 1e-7, each starting from a fresh copy of M.
  for (int k = 0; k < 6; ++k, delta *= 10) {
    if (attempt(delta, x)) return x;
  }
  x.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Last resort: Jacobi-style division on positive diagonals; components with a non-positive
    // diagonal stay 0.
    if (M[i][i] > 0) x[i] = b[i] / M[i][i];
  }
  return x;
}

bool OptConGrg::CholeskyDecomposeInPlace(Matrix& A, int n) {
  // An infinite pivot is refused too: here it could only spread infinities
  // through the projection.
  const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
  if (A.size() < size) throw std::out_of_range("The matrix has fewer rows than its order.");
  for (std::size_t i = 0; i < size; ++i) RequireLength(A[i], size, "A matrix row");
  return Cholesky::FactorInPlace(A, size, Cholesky::NonFinitePivot::kRefuse).Ok();
}

Vector OptConGrg::SolveCholesky(const Matrix& L, const Vector& b) {
  Vector x;
  // A failed solve yields NaNs of b's length, so the failure shows up downstream instead of
  // leaving an empty vector.
  if (!Cholesky::Solve(L, b, x).Ok()) x.assign(b.size(), std::numeric_limits<double>::quiet_NaN());
  return x;
}

// Minimum-norm corrections from one start, each onto the rows the point
// then violates, until the violation is within FeasTol or the iterations
// run out. Counts the gradient rows it assembles.
class OptConGrg::Restoration {
 public:
  // Any index in workingSet marks that inequality as held; negative indices are ignored, and held_
  // grows to the largest index given.
  Restoration(const ConstraintEvaluator& equalities, const ConstraintEvaluator& inequalities,
              const Vector& lower, const Vector& upper, const Options& options,
              const ConstraintGradient& gradient, const CancellationState* cancel,
              const std::vector<int>* workingSet)
      : equalities_(equalities),
        inequalities_(inequalities),
        lower_(lower),
        upper_(upper),
        options_(options),
        gradient_(gradient),
        cancel_(cancel),
        hold_(BoundHoldTolerance(options)) {
    if (workingSet == nullptr) return;
    for (int j : *workingSet) {
      if (j < 0) continue;
      const std::size_t k = static_cast<std::size_t>(j);
      if (held_.size() <= k) held_.resize(k + 1, false);
      held_[k] = true;
    }
  }

  // Restores x in place; answers the residual it leaves. With outwardOnly
  // a coordinate held at a bound may move off it, and only one the
  // correction would push out of the box stays.
  double From(Vector& x, bool outwardOnly) {
    // Stays infinite when MaxFeasRestorIters is not positive.
    double residual = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < options_.MaxFeasRestorIters; ++iteration) {
      ThrowIfAborted(cancel_);
      Matrix A;
      Vector v;
      // With no equalities, no violated inequalities and no held slack there is nothing to
      // correct, and the point counts as exactly feasible.
      if (!RowsToCorrect(x, A, v)) return 0;
      const Vector correction = Correction(A, v, x, outwardOnly);
      // Subtracting is right because A d = v cancels the linearised constraint values: c(x − d) ≈
      // c − A d.
      for (std::size_t i = 0; i < x.size(); ++i) x[i] -= correction[i];
      // Clamping after each step keeps every iterate strictly inside the box by BoundPush.
      ClampInPlace(x, lower_, upper_, options_.BoundPush);
      residual = Residual(x);
      if (residual <= options_.FeasTol) break;
    }
    return residual;
  }

  int Rows() const { return rows_; }

 private:
  bool IsHeld(std::size_t j) const { return j < held_.size() && held_[j]; }

  bool AtBound(const Vector& x, std::size_t i) const {
    return x[i] <= lower_.at(i) + hold_ || x[i] >= upper_.at(i) - hold_;
  }

  bool PushesOutward(const Vector& x, std::size_t i, double correction) const {
    return (x[i] <= lower_.at(i) + hold_ && correction > 0) ||
           (x[i] >= upper_.at(i) - hold_ && correction < 0);
  }

  // The rows a correction answers at x, with their values: every equality,
  // each violated inequality and each of the working set that has slack.
  // False when there is none.
  bool RowsToCorrect(const Vector& x, Matrix& A, Vector& v) {
    const Vector h = equalities_(x);
    const Vector c = inequalities_(x);
    for (std::size_t i = 0; i < h.size(); ++i) {
      A.push_back(gradient_(equalities_, x, static_cast<int>(i), false));
      v.push_back(h[i]);
      // rows_ accumulates across iterations and across both calls to From.
      ++rows_;
    }
    for (std::size_t j = 0; j < c.size(); ++j) {
      // A held inequality with slack is pulled back to c = 0; a violated one is pushed down to 0.
      if (c[j] > 0 || (IsHeld(j) && c[j] < 0)) {
        A.push_back(gradient_(inequalities_, x, static_cast<int>(j), true));
        v.push_back(c[j]);
        ++rows_;
      }
    }
    return !A.empty();
  }

  // A with the columns `dropped` names set to zero; none when that leaves
  // a row with nothing to move.
  template <class Dropped>
  static std::optional<Matrix> WithoutColumns(const Matrix& A, std::size_t n, Dropped&& dropped) {
    Matrix out = A;
    for (Vector& row : out) {
      for (std::size_t i = 0; i < row.size() && i < n; ++i) {
        if (dropped(i)) row[i] = 0;
      }
      // Only the first n columns are touched; a row left all zero would make the Gram matrix
      // singular.
      if (Norm(row) == 0) return std::nullopt;
    }
    return out;
  }

  // The minimum-norm correction Aᵀ(AAᵀ)⁻¹v.
  Vector Correction(const Matrix& A, const Vector& v, const Vector& x, bool outwardOnly) {
    Matrix used = A;
    if (!outwardOnly) {
      // A correction that moves a coordinate off the bound it is held at
      // would have the next step run into that bound again and leave the
      // constraints' tangent space; such coordinates stay where they are
      // unless a row has nothing else to move.
      if (auto free = WithoutColumns(A, x.size(), [&](std::size_t i) { return AtBound(x, i); })) {
        used = std::move(*free);
      }
    }
    // Otherwise only a coordinate at a bound that the correction would push
    // outward is held there, and the correction found again without it:
    // clamping it afterwards would undo part of the correction.
    std::vector<bool> fixed(x.size(), false);
    Vector correction;
    // Each extra round fixes at least one more coordinate, so n + 1 rounds are enough.
    for (std::size_t round = 0; round <= x.size(); ++round) {
      const Vector y = SolveSymPosDef(Gram(used, cancel_), v, cancel_);
      correction = MatTVec(used, y);
      RequireLength(correction, x.size(), "The correction");
      bool added = false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!fixed[i] && PushesOutward(x, i, correction[i])) fixed[i] = added = true;
      }
      // Without outwardOnly the loop runs only once.
      if (!added || !outwardOnly) break;
      // A row left with nothing to move keeps the last correction.
      auto next = WithoutColumns(A, x.size(), [&](std::size_t i) { return fixed[i]; });
      if (!next) break;
      used = std::move(*next);
    }
    RequireLength(correction, x.size(), "The correction");
    return correction;
  }

  // Inequalities of the working set are met with equality, as the step's
  // projection treats them: a slack left on them is a distance from the
  // optimum that no tangent step closes.
  double Residual(const Vector& x) const {
    double residual = ConstraintViolationNorm(x, equalities_, inequalities_);
    if (!held_.empty()) {
      const Vector after = inequalities_(x);
      for (std::size_t j = 0; j < after.size(); ++j) {
        // Adds each held inequality's slack, e.g. a held c = −0.3 adds 0.3 to the violation.
        if (IsHeld(j) && after[j] < 0) residual -= after[j];
      }
    }
    return residual;
  }

  const ConstraintEvaluator& equalities_;
  const ConstraintEvaluator& inequalities_;
  const Vector& lower_;
  const Vector& upper_;
  const Options& options_;
  const ConstraintGradient& gradient_;
  const CancellationState* cancel_;
  const double hold_;
  std::vector<bool> held_;  // the working set's inequalities
  int rows_ = 0;
};

int OptConGrg::FeasibilityRestore(Vector& x, const ConstraintEvaluator& equalities,
                                  const ConstraintEvaluator& inequalities, const Vector& lower,
                                  const Vector& upper, const Options& options,
                                  const ConstraintGradient& gradient,
                                  const CancellationState* cancel,
                                  const std::vector<int>* workingSet) {
  Restoration restoration(equalities, inequalities, lower, upper, options, gradient, cancel,
                          workingSet);
  // A restoration that cannot move the coordinates held at their bounds
  // stalls at an infeasible point; it is tried again from the same start
  // holding only those the correction pushes outward, and the better end
  // kept.
  const Vector start = x;
  const double first = restoration.From(x, false);
  // Retries only when the first pass failed, and keeps the second only if it is strictly better.
  if (first > options.FeasTol) {
    Vector again = start;
    if (restoration.From(again, true) < first) x = std::move(again);
  }
  // The count covers the rows of both passes.
  return restoration.Rows();
}

void OptConGrg::ClampInPlace(Vector& x, const Vector& lower, const Vector& upper, double push) {
  RequireLength(lower, x.size(), "lower");
  RequireLength(upper, x.size(), "upper");
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double inBox = std::min(std::max(x[i], lower[i]), upper[i]);
    // Clips into the box, then moves inward by push: with bounds [0, 1] and push 0.01, −3 becomes
    // 0.01. When the box is narrower than 2·push the result is upper − push.
    x[i] = std::min(std::max(inBox, lower[i] + push), upper[i] - push);
  }
}

Vector OptConGrg::AddClamped(const Vector& x, const Vector& s, const Vector& lower,
                             const Vector& upper, double push) {
  RequireLength(s, x.size(), "s");
  RequireLength(lower, x.size(), "lower");
  RequireLength(upper, x.size(), "upper");
  // Step factor 1.0: x + s is clipped within push of the bounds.
  return DenseVector::AddClamped(x, s, 1.0, lower, upper, push);
}

void OptConGrg::MaskDirectionForBounds(Vector& d, const Vector& x, const Vector& lower,
                                       const Vector& upper, double push) {
  RequireLength(x, d.size(), "x");
  RequireLength(lower, d.size(), "lower");
  RequireLength(upper, d.size(), "upper");
  for (std::size_t i = 0; i < d.size(); ++i) {
    const bool atLower = x[i] <= lower[i] + push;
    const bool atUpper = x[i] >= upper[i] - push;
    // Unlike ProjectedGradientWithBounds, d is a direction added to x, so the signs are reversed:
    // a negative component at a lower bound is zeroed.
    if ((atLower && d[i] < 0) || (atUpper && d[i] > 0)) d[i] = 0;
  }
}

void OptConGrg::CapDirectionForFiniteBounds(Vector& d, const Vector& lower, const Vector& upper) {
  RequireLength(lower, d.size(), "lower");
  RequireLength(upper, d.size(), "upper");
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double w = upper[i] - lower[i];
    if (std::isfinite(w) && w > 0 && std::fabs(d[i]) > 0.25 * w) {
      // Caps each component at a quarter of a finite, positive width while keeping its sign: width
      // 8 and d = −5 give −2.
      d[i] = std::copysign(0.25 * w, d[i]);
    }
  }
}

Vector OptConGrg::BuildCoordinateScale(const Vector& x, const Vector& lower, const Vector& upper) {
  RequireLength(lower, x.size(), "lower");
  RequireLength(upper, x.size(), "upper");
  Vector s(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    s[i] = std::max(std::fabs(x[i]), 1.0);
    const double w = upper[i] - lower[i];
    // A finite width below max(|x|, 1) takes over: x = 50 in [0, 10] gives 10.
    if (std::isfinite(w) && w > 0 && w < s[i]) s[i] = w;
  }
  return s;
}

void OptConGrg::NormalizeMaxAbsInPlace(Vector& v) {
  double largest = 0;
  for (double value : v) largest = std::max(largest, std::fabs(value));
  // Only scales down: a vector whose largest magnitude is already at most 1 is left unchanged.
  if (largest > 1) {
    for (double& value : v) value /= largest;
  }
}

void OptConGrg::UpdateInverseHessianBfgs(Matrix& H, const Vector& s, const Vector& y, double rho) {
  const std::size_t n = s.size();
  RequireLength(y, n, "y");
  if (H.size() < n) throw std::out_of_range("H is smaller than the step.");
  const Vector u = MatVec(H, y);
  // Matches the BFGS inverse update with rho as the curvature sᵀy; u = Hy stands for yᵀH too, so H
  // must be symmetric.
  const double factor = (1 + Dot(y, u) / rho) / rho;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      H[i][j] += factor * s[i] * s[j] - (u[j] * s[i] + u[i] * s[j]) / rho;
    }
  }
}

double OptConGrg::Norm(const Vector& v) {
  return std::sqrt(Dot(v, v));
}

double OptConGrg::Dot(const Vector& a, const Vector& b) {
  RequireLength(b, a.size(), "b");
  return DenseVector::Dot(a, b);
}

Vector OptConGrg::Negate(const Vector& v) {
  return Scale(v, -1.0);
}

Vector OptConGrg::Scale(const Vector& v, double alpha) {
  Vector r(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) r[i] = alpha * v[i];
  return r;
}

Vector OptConGrg::Subtract(const Vector& a, const Vector& b) {
  RequireLength(b, a.size(), "b");
  return DenseVector::Subtract(a, b);
}

Vector OptConGrg::MultiplyComponents(const Vector& a, const Vector& b) {
  RequireLength(b, a.size(), "b");
  Vector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] * b[i];
  return r;
}

Vector OptConGrg::DivideComponents(const Vector& a, const Vector& b) {
  RequireLength(b, a.size(), "b");
  Vector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] / b[i];
  return r;
}

Vector OptConGrg::MatVec(const Matrix& A, const Vector& v) {
  // Each row may be no longer than v.
  for (const Vector& row : A) RequireLength(v, row.size(), "b");
  return DenseVector::MatVec(A, v);
}

Vector OptConGrg::MatTVec(const Matrix& A, const Vector& v) {
  // An empty matrix gives an empty vector, not a zero vector.
  if (A.empty()) return {};
  RequireLength(v, A.size(), "v");
  // The column count comes from the first row, and every row must be at least that long.
  const std::size_t n = A[0].size();
  Vector r(n, 0.0);
  for (std::size_t i = 0; i < A.size(); ++i) {
    RequireLength(A[i], n, "A matrix row");
    for (std::size_t j = 0; j < n; ++j) r[j] += A[i][j] * v[i];
  }
  return r;
}

Matrix OptConGrg::MatMul(const Matrix& A, const Matrix& B) {
  Matrix C(A.size());
  // The column count comes from B's first row; an empty B gives rows of length 0.
  const std::size_t columns = B.empty() ? 0 : B[0].size();
  for (std::size_t i = 0; i < A.size(); ++i) {
    RequireLength(A[i], B.size(), "A matrix row");
    C[i].assign(columns, 0.0);
    for (std::size_t k = 0; k < B.size(); ++k) {
      RequireLength(B[k], columns, "A matrix row");
      for (std::size_t j = 0; j < columns; ++j) C[i][j] += A[i][k] * B[k][j];
    }
  }
  return C;
}

Matrix OptConGrg::Transpose(const Matrix& A) {
  // With no rows the loop body never runs, so A[0] is not read.
  for (const Vector& row : A) RequireLength(row, A[0].size(), "A matrix row");
  return DenseVector::Transpose(A);
}

Matrix OptConGrg::Identity(int n) {
  return DenseVector::Identity(n);
}

}  // namespace varkolin
