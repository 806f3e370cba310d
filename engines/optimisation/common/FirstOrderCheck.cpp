#include "engines/optimisation/common/FirstOrderCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/SymmetricEigenvalues.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;

// Relative difference step. A second-order formula's error is h^2 times the
// third derivative, which a steep model (a least-squares fit of an
// exponential) makes as large as the stationarity tolerance itself; so the
// formulas below are of fourth order (central) and third order (one-sided)
// wherever the box leaves room for their extra points.
constexpr double kStep = 1e-5;
// A constraint or bound this close (relative to its own scale) counts as
// active; a point that stops further away has stopped short of it.
constexpr double kActiveTolerance = 1e-6;

// The objective, then the equalities, then the inequalities turned to the
// "at most zero" form; nothing when the model fails or is not finite.
struct ModelValues {
  const NlpOptInputs& Problem;
  FirstOrderCheck::Inequalities Sense;
  mutable std::size_t Equalities = 0;

  std::optional<Vector> operator()(const Vector& x) const {
    Vector out;
    try {
      out.push_back(Problem.ObjectiveFunc(x));
      if (Problem.EqualitiesFunc) {
        const Vector h = Problem.EqualitiesFunc(x);
        out.insert(out.end(), h.begin(), h.end());
        Equalities = h.size();
      }
      if (Problem.InequalitiesFunc) {
        for (double c : Problem.InequalitiesFunc(x))
          out.push_back(Sense == FirstOrderCheck::Inequalities::kAtLeastZero ? -c : c);
      }
    } catch (const std::exception&) {
      if (Problem.ClearEvalError) Problem.ClearEvalError();
      return std::nullopt;
    }
    for (double v : out) {
      if (!std::isfinite(v)) return std::nullopt;
    }
    return out;
  }
};

// Column j of the Jacobian of every model value, of high order inside the
// box and one-sided at a bound, so the model is never asked for a point
// outside the box; `edges` marks where the model's own domain acted as a
// bound.
bool Differentiate(const ModelValues& model, const Vector& x, const Vector& v0, const Vector& lower,
                   const Vector& upper, std::vector<Vector>& columns, std::vector<int>& edges) {
  return FiniteDifferenceJacobian::HighOrderColumns(
      x, v0, lower, upper, [](double xj) { return kStep * std::max(1.0, std::fabs(xj)); }, model,
      columns, edges);
}

// One active constraint: the direction the objective's gradient may point
// along at a minimum, and whether its multiplier must be non-negative.
struct ActiveColumn {
  Vector A;
  bool Signed = true;
  double Slack = 0;     // how far the point is from the constraint's boundary
  std::size_t Row = 0;  // the constraint's model value; 0 for a bound
};

// Gram-Schmidt, twice, over a sequence of vectors, leaving out a vector
// its predecessors already span: each kept vector k is Σ R[k][l] Q[l].
struct Orthogonalised {
  std::vector<Vector> Q;
  std::vector<Vector> R;
  std::vector<std::size_t> Kept;

  // Removes from v its parts along Q, adding them to coef; twice, as one
  // pass leaves rounding along nearly parallel vectors.
  void ProjectOut(Vector& v, Vector& coef) const {
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < Q.size(); ++k) {
        double d = 0;
        for (std::size_t i = 0; i < v.size(); ++i) d += Q[k][i] * v[i];
        coef[k] += d;
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * Q[k][i];
      }
    }
  }
};

// Differences leave a vector that should vanish at around 1e-10 of the
// others; one no larger than 1e-8 of the largest above its predecessors'
// span is that noise, and keeping it would invent enormous coefficients.
template <class VectorAt>
Orthogonalised Orthogonalise(std::size_t count, VectorAt at) {
  double largest = 0;
  for (std::size_t c = 0; c < count; ++c) {
    double norm = 0;
    for (double e : at(c)) norm += e * e;
    largest = std::max(largest, std::sqrt(norm));
  }
  Orthogonalised o;
  for (std::size_t c = 0; c < count; ++c) {
    Vector v = at(c);
    Vector coef(o.Q.size() + 1, 0.0);
    o.ProjectOut(v, coef);
    double norm = 0;
    for (double e : v) norm += e * e;
    norm = std::sqrt(norm);
    if (!(norm > 1e-8 * largest)) continue;
    for (double& e : v) e /= norm;
    coef[o.Q.size()] = norm;
    o.Q.push_back(std::move(v));
    o.R.push_back(std::move(coef));
    o.Kept.push_back(c);
  }
  return o;
}

// Least-squares multipliers of b on the given columns: the residual, and
// each column's multiplier (zero for a left-out column).
Vector FitMultipliers(const std::vector<ActiveColumn>& cols, const Vector& b, Vector& residual) {
  const Orthogonalised o =
      Orthogonalise(cols.size(), [&](std::size_t c) -> const Vector& { return cols[c].A; });
  Vector qb(o.Q.size(), 0.0);
  residual = b;
  o.ProjectOut(residual, qb);
  Vector mu(cols.size(), 0.0);
  Vector y(o.Q.size(), 0.0);
  for (std::size_t k = o.Q.size(); k-- > 0;) {
    double s = qb[k];
    for (std::size_t m = k + 1; m < o.Q.size(); ++m) s -= o.R[m][k] * y[m];
    y[k] = s / o.R[k][k];
  }
  for (std::size_t k = 0; k < o.Kept.size(); ++k) mu[o.Kept[k]] = y[k];
  return mu;
}

double ColumnScale(const std::vector<Vector>& columns, std::size_t row) {
  double s = 0;
  for (const Vector& c : columns) s = std::max(s, std::fabs(c[row]));
  return s;
}

// The second-order test looks at models of at most this many variables: its
// differences cost 2n² evaluations.
constexpr std::size_t kSecondOrderLimit = 50;
// Relative difference step of the Lagrangian's Hessian.
constexpr double kCurvatureStep = 1e-4;
// The flat directions walked, and how far: far enough for a fourth-order
// fall to show above the slack the stationarity and curvature tests allow,
// near enough to stay in the point's own basin.
constexpr std::size_t kFlatDirections = 6;
// A scaled curvature below this rises by at most 5e-5 of the scale over the
// walk: a third or fourth order fall of that size is what the walk is for.
constexpr double kFlatCurvature = 1e-2;
constexpr double kWalkStep = 0.1;
constexpr int kWalkRestorations = 30;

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

// The least curvature of the Lagrangian over the directions that keep the
// strongly active constraints on their boundaries, scaled by
// max(1, |f|, the reduced Hessian's largest element), as a negative number
// only where a direction of that curvature also leaves every weakly active
// constraint on its feasible side (or on its boundary); otherwise 0, as it
// is where nothing is measured (a model that fails near the point, no
// direction left to move in). Variables scaled as in the first-order test;
// a variable with no room for the differences inside its box stays fixed,
// and one with room on one side only is differenced around a point one
// step inside. `flat` receives the directions worth walking along: those of
// little or no curvature where none is negative, else the feasible one of
// negative curvature found.
template <class Lagrangian>
double LeastFeasibleCurvature(const Lagrangian& lagrangian, const Vector& x, const Vector& s,
                              const Vector& lower, const Vector& upper,
                              const std::vector<ActiveColumn>& strong,
                              const std::vector<ActiveColumn>& weak, double f, double magnitude,
                              const std::vector<std::pair<int, int>>* pairs,
                              std::vector<Vector>& flat) {
  const std::size_t n = x.size();
  Vector center = x;
  std::vector<std::size_t> free;
  for (std::size_t j = 0; j < n; ++j) {
    const double h = kCurvatureStep * s[j];
    const double roomUp = (j < upper.size() ? upper[j] : INFINITY) - x[j];
    const double roomDown = x[j] - (j < lower.size() ? lower[j] : -INFINITY);
    if (roomUp >= h && roomDown >= h) {
      free.push_back(j);
    } else if (roomUp >= 2 * h) {
      center[j] += h;
      free.push_back(j);
    } else if (roomDown >= 2 * h) {
      center[j] -= h;
      free.push_back(j);
    }
  }
  const std::size_t m = free.size();
  if (m == 0) return 0;
  const auto restricted = [&](const Vector& a) {
    Vector r(m);
    for (std::size_t i = 0; i < m; ++i) r[i] = a[free[i]];
    return r;
  };
  std::vector<Vector> held;
  for (const ActiveColumn& c : strong) held.push_back(restricted(c.A));
  const std::vector<Vector> range = Orthonormal(held, {}, 1e-8);
  std::vector<Vector> units(m, Vector(m, 0.0));
  for (std::size_t i = 0; i < m; ++i) units[i][i] = 1;
  const std::vector<Vector> z = Orthonormal(units, range, 1e-6);
  const std::size_t k = std::min(z.size(), m - std::min(m, range.size()));
  if (k == 0) return 0;

  bool failed = false;
  Vector w = center;
  const auto at = [&]() {
    const std::optional<double> l = lagrangian(w);
    if (!l) failed = true;
    w = center;
    return l.value_or(0.0);
  };
  const std::optional<double> l0 = lagrangian(center);
  if (!l0) return 0;
  const Vector steps(m, kCurvatureStep);
  // Where the model says which variables its second derivatives can couple,
  // only those elements are differenced: a separable model takes 2m
  // evaluations instead of 2m².
  std::vector<char> coupled(pairs != nullptr ? m * m : 0, 0);
  if (pairs != nullptr) {
    std::vector<std::size_t> position(n, m);
    for (std::size_t i = 0; i < m; ++i) position[free[i]] = i;
    for (const auto& [a, b] : *pairs) {
      if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n)
        continue;
      const std::size_t i = position[static_cast<std::size_t>(a)];
      const std::size_t j = position[static_cast<std::size_t>(b)];
      if (i < m && j < m) coupled[i * m + j] = coupled[j * m + i] = 1;
    }
  }
  std::vector<Vector> hessian;
  FiniteDifferenceJacobian::CentralHessianOf(
      steps, *l0,
      [&](std::size_t i, double t) {
        w[free[i]] += t * s[free[i]];
        return at();
      },
      [&](std::size_t i, double ti, std::size_t j, double tj) {
        w[free[i]] += ti * s[free[i]];
        w[free[j]] += tj * s[free[j]];
        return at();
      },
      [&](std::size_t i, std::size_t j) { return pairs == nullptr || coupled[i * m + j] != 0; },
      hessian, nullptr);
  if (failed) return 0;

  Matrix reduced(k, Vector(k, 0.0));
  Vector hz(m);
  for (std::size_t b = 0; b < k; ++b) {
    for (std::size_t i = 0; i < m; ++i) {
      hz[i] = 0;
      for (std::size_t j = 0; j < m; ++j) hz[i] += hessian[i][j] * z[b][j];
    }
    for (std::size_t a = 0; a < k; ++a) {
      double d = 0;
      for (std::size_t i = 0; i < m; ++i) d += z[a][i] * hz[i];
      reduced[a][b] = d;
    }
  }
  double curvatureScale = std::max(1.0, std::fabs(f));
  double rowSums = 0;
  for (std::size_t a = 0; a < k; ++a) {
    double rowSum = 0;
    for (std::size_t b = 0; b < k; ++b) {
      reduced[a][b] = reduced[b][a] = (reduced[a][b] + reduced[b][a]) / 2;
      curvatureScale = std::max(curvatureScale, std::fabs(reduced[a][b]));
      rowSum += std::fabs(reduced[a][b]);
    }
    rowSums = std::max(rowSums, rowSum);
  }
  const std::optional<Vector> eigenvalues = SymmetricEigenvalues::TridiagonalQl(reduced);
  if (!eigenvalues) return 0;
  const double least = eigenvalues->front() / curvatureScale;
  if (least >= kFlatCurvature) return 0;
  // Negative curvature is judged against the model's own size, not against
  // 1: on a plateau every value is tiny, and a clearly negative eigenvalue
  // there is small in absolute terms only.
  double negativeScale = std::min(1.0, magnitude / 10);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b)
      negativeScale = std::max(negativeScale, std::fabs(reduced[a][b]));
  }
  negativeScale = std::max({negativeScale, std::fabs(f), std::numeric_limits<double>::min()});
  const double leastNegative = eigenvalues->front() / negativeScale;
  if (leastNegative >= -FirstOrderCheck::kCurvatureTolerance) {
    // Little or no curvature along some directions: a rise this slight can
    // be overtaken by a fall at third or fourth order within a short walk,
    // which no derivative at the point shows, so those directions are
    // handed on to be walked.
    const SymmetricEigenvalues::Pairs pairs = SymmetricEigenvalues::JacobiPairs(
        reduced, 1e-12 * curvatureScale, 50LL * static_cast<long long>(k * k));
    for (std::size_t e = 0; e < k && flat.size() < kFlatDirections; ++e) {
      if (!(pairs.Values[e] / curvatureScale < kFlatCurvature)) break;
      Vector d(n, 0.0);
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t i = 0; i < m; ++i) d[free[i]] += pairs.Vectors[e][a] * z[a][i];
      }
      flat.push_back(std::move(d));
    }
    return 0;
  }

  // A direction of that curvature: the power iteration on rowSums·I − H,
  // whose largest eigenvalue belongs to H's least; any direction whose
  // Rayleigh quotient is clearly negative serves.
  Vector v(k);
  for (std::size_t a = 0; a < k; ++a) v[a] = 1 + 0.01 * static_cast<double>(a);
  bool found = false;
  for (int iteration = 0; iteration < 2000 && !found; ++iteration) {
    Vector next(k, 0.0);
    double norm = 0;
    for (std::size_t a = 0; a < k; ++a) {
      next[a] = rowSums * v[a];
      for (std::size_t b = 0; b < k; ++b) next[a] -= reduced[a][b] * v[b];
      norm += next[a] * next[a];
    }
    norm = std::sqrt(norm);
    if (!(norm > 0)) break;
    double quotient = 0;
    for (std::size_t a = 0; a < k; ++a) v[a] = next[a] / norm;
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = 0; b < k; ++b) quotient += v[a] * reduced[a][b] * v[b];
    }
    found = quotient / negativeScale < -FirstOrderCheck::kCurvatureTolerance;
  }
  if (!found) return 0;
  Vector d(n, 0.0);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t i = 0; i < m; ++i) d[free[i]] += v[a] * z[a][i];
  }
  for (const double sign : {1.0, -1.0}) {
    bool feasible = true;
    for (const ActiveColumn& c : weak) {
      double along = 0, norm = 0;
      for (std::size_t j = 0; j < n; ++j) {
        along += c.A[j] * d[j];
        norm += c.A[j] * c.A[j];
      }
      // An equality left out of the fit is spanned by the others.
      if (!c.Signed) continue;
      feasible = feasible && sign * along >= -1e-6 * std::sqrt(norm);
    }
    if (feasible) {
      for (double& e : d) e *= sign;
      flat.push_back(std::move(d));
      return leastNegative;
    }
  }
  return 0;
}

// Minimal-norm δ with rows[i]·δ = r[i] for every row the others do not
// already span.
Vector MinimalNormSolution(const std::vector<Vector>& rows, const Vector& r, std::size_t n) {
  const Orthogonalised o =
      Orthogonalise(rows.size(), [&](std::size_t i) -> const Vector& { return rows[i]; });
  Vector y(o.Q.size(), 0.0);
  for (std::size_t k = 0; k < o.Q.size(); ++k) {
    double t = r[o.Kept[k]];
    for (std::size_t l = 0; l < k; ++l) t -= o.R[k][l] * y[l];
    y[k] = t / o.R[k][k];
  }
  Vector delta(n, 0.0);
  for (std::size_t k = 0; k < o.Q.size(); ++k) {
    for (std::size_t j = 0; j < n; ++j) delta[j] += y[k] * o.Q[k][j];
  }
  return delta;
}

// How far, relative to the stationarity scale, the Lagrangian falls at the
// best feasible point found a step kWalkStep (in the scaled variables) away
// along the flat directions, one at a time and in pairs, each point brought
// back onto the constraints held at their boundaries; 0 where none falls by
// more than the slack the other tests allow over that distance (at a
// saddle, already refused, any fall: it only says where to go on). `lowest`
// receives the point of the largest fall. A point where f falls only at
// fourth order passes every test of derivatives and is still no minimum.
double FallAlongFlatDirections(const ModelValues& model, const Vector& x, const Vector& s,
                               const Vector& lower, const Vector& upper, const Vector& v0,
                               const std::vector<ActiveColumn>& strong, const Vector& rowMu,
                               double scale, double feasibilityTolerance,
                               const std::vector<Vector>& flat, bool anyFall, Vector& lowest) {
  const std::size_t n = x.size();
  const auto lagrangianOf = [&](const Vector& values) {
    double l = 0;
    for (std::size_t i = 0; i < values.size(); ++i) l += rowMu[i] * values[i];
    return l;
  };
  const double l0 = lagrangianOf(v0);
  std::vector<Vector> rows;
  for (const ActiveColumn& c : strong) {
    Vector a(n);
    // The columns hold minus the scaled gradient.
    for (std::size_t j = 0; j < n; ++j) a[j] = -c.A[j];
    rows.push_back(std::move(a));
  }
  std::vector<double> rowScale(v0.size(), 1.0);
  for (const ActiveColumn& c : strong) {
    double big = 0;
    for (double e : c.A) big = std::max(big, std::fabs(e));
    if (c.Row != 0) rowScale[c.Row] = std::max(1.0, big);
  }
  std::vector<Vector> directions;
  const double half = std::sqrt(0.5);
  for (std::size_t a = 0; a < flat.size(); ++a) {
    directions.push_back(flat[a]);
    for (std::size_t b = 0; b < a; ++b) {
      for (const double sign : {1.0, -1.0}) {
        Vector d(n);
        for (std::size_t j = 0; j < n; ++j) d[j] = half * (flat[a][j] + sign * flat[b][j]);
        directions.push_back(std::move(d));
      }
    }
  }
  const auto inBox = [&](const Vector& w) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j < lower.size() && w[j] < lower[j]) return false;
      if (j < upper.size() && w[j] > upper[j]) return false;
    }
    return true;
  };
  double worst = 0;
  for (const Vector& d : directions) {
    for (const double sign : {1.0, -1.0}) {
      Vector w(n);
      for (std::size_t j = 0; j < n; ++j) w[j] = x[j] + sign * kWalkStep * s[j] * d[j];
      std::optional<Vector> values;
      bool restored = false;
      for (int iteration = 0; iteration < kWalkRestorations && inBox(w); ++iteration) {
        values = model(w);
        if (!values) break;
        Vector r(strong.size(), 0.0);
        double off = 0;
        for (std::size_t i = 0; i < strong.size(); ++i) {
          if (strong[i].Row == 0) continue;
          r[i] = (*values)[strong[i].Row];
          off = std::max(off, std::fabs(r[i]) / rowScale[strong[i].Row]);
        }
        if (off <= 1e-13) {
          restored = true;
          break;
        }
        // The Jacobian at x serves every step: the walk is short.
        const Vector delta = MinimalNormSolution(rows, r, n);
        for (std::size_t j = 0; j < n; ++j) w[j] -= s[j] * delta[j];
      }
      if (!restored || !values) continue;
      bool feasible = true;
      for (std::size_t i = 1 + model.Equalities; i < values->size(); ++i)
        feasible = feasible && (*values)[i] <= feasibilityTolerance * rowScale[i];
      if (!feasible) continue;
      double distance = 0;
      for (std::size_t j = 0; j < n; ++j) distance += std::fabs(w[j] - x[j]) / s[j];
      const double fall = l0 - lagrangianOf(*values);
      // What a point the stationarity and curvature tests let through may
      // still lose over that distance, at first and at second order.
      const double slack = 2 * FirstOrderCheck::kStationarityTolerance * distance +
                           FirstOrderCheck::kCurvatureTolerance * distance * distance + 1e-12;
      if (fall > (anyFall ? 0.0 : slack * scale) && fall / scale > worst) {
        worst = fall / scale;
        lowest = w;
      }
    }
  }
  return worst;
}

// A problem whose objective varies by less than this over its whole run is
// judged against this, so that rounding alone never fails a point.
constexpr double kLeastReference = 1e-10;

// What the start says about the problem: how far the objective came from
// it, how steep it was there (weighted as the point's gradient is) and,
// where the start is feasible, its objective.
struct Start {
  double Change = 0;
  double Slope = 0;
  bool Feasible = false;
  double Objective = 0;
};

Start MeasureStart(const NlpOptInputs& problem, const ModelValues& model, const Vector& x,
                   double f) {
  Start start;
  const Vector& x0 = problem.X0;
  if (x0.size() != x.size()) return start;
  const std::optional<Vector> v = model(x0);
  if (!v) return start;
  const double f0 = (*v)[0];
  start.Change = std::fabs(f0 - f);
  // A forward difference (backward at an upper bound) is enough for a scale.
  Vector w = x0;
  for (std::size_t j = 0; j < x0.size(); ++j) {
    const double sj = std::max(1.0, std::fabs(x0[j]));
    double h = kStep * sj;
    if (j < problem.Upper.size() && x0[j] + h > problem.Upper[j]) h = -h;
    w[j] = x0[j] + h;
    try {
      const double fj = problem.ObjectiveFunc(w);
      if (std::isfinite(fj)) start.Slope = std::max(start.Slope, std::fabs((fj - f0) / h) * sj);
    } catch (const std::exception&) {
      if (problem.ClearEvalError) problem.ClearEvalError();
    }
    w[j] = x0[j];
  }
  bool feasible = true;
  for (std::size_t i = 1; i < v->size(); ++i) {
    const double c = (*v)[i];
    feasible = feasible &&
               (i <= model.Equalities ? std::fabs(c) : c) <= FirstOrderCheck::kFeasibilityTolerance;
  }
  for (std::size_t j = 0; j < x0.size(); ++j) {
    if (j < problem.Lower.size() && x0[j] < problem.Lower[j]) feasible = false;
    if (j < problem.Upper.size() && x0[j] > problem.Upper[j]) feasible = false;
  }
  start.Feasible = feasible;
  start.Objective = f0;
  return start;
}

}  // namespace

std::string FirstOrderCheck::Measure::Warning() const {
  if (!Evaluated) {
    return "The model could not be evaluated next to the point the solver stopped at, so its "
           "optimality cannot be confirmed.";
  }
  if (!Feasible()) {
    return "The point the solver stopped at is not feasible: scaled constraint violation " +
           InvariantNumber::FormatG(Infeasibility, 3) + " is above " +
           InvariantNumber::FormatG(FeasibilityTolerance, 3) + ".";
  }
  if (!Stationary()) {
    return "The point the solver stopped at is not a local optimum: scaled KKT residual " +
           InvariantNumber::FormatG(KktResidual, 3) + " is above " +
           InvariantNumber::FormatG(StationarityTolerance, 3) + ".";
  }
  if (!Reached()) {
    return "The point the solver stopped at is not a local optimum: it stops short of "
           "constraints it nearly reaches, which could still lower the objective by a scaled " +
           InvariantNumber::FormatG(Gap, 3) + ", above " +
           InvariantNumber::FormatG(kGapTolerance, 3) + ".";
  }
  if (!NotAboveStart()) {
    return "The point the solver stopped at is not a local optimum: its objective lies above "
           "the feasible start's by a scaled " +
           InvariantNumber::FormatG(AboveStart, 3) + ".";
  }
  if (!NoLowerNearby()) {
    return "The point the solver stopped at is not a local optimum: the Lagrangian curves "
           "little or not at all along a feasible direction, and a feasible point a tenth of the "
           "scale away along it lowers the objective by a scaled " +
           InvariantNumber::FormatG(Fall, 3) + ".";
  }
  if (!Curved()) {
    return "The point the solver stopped at is a saddle point, not a local optimum: the scaled "
           "least curvature of the Lagrangian along a feasible direction is " +
           InvariantNumber::FormatG(Curvature, 3) + ", below " +
           InvariantNumber::FormatG(-kCurvatureTolerance, 3) + ".";
  }
  return std::string();
}

FirstOrderCheck::Measure FirstOrderCheck::Assess(const NlpOptInputs& problem, const Vector& x,
                                                 Inequalities sense, double feasibilityTolerance) {
  Measure m;
  m.FeasibilityTolerance = std::max(kFeasibilityTolerance, feasibilityTolerance);
  if (!problem.ObjectiveFunc) return m;
  const std::size_t n = x.size();
  ModelValues model{problem, sense};
  const std::optional<Vector> v0 = model(x);
  if (!v0) return m;
  const std::size_t nEq = model.Equalities;
  if (n == 0) {
    // Nothing to vary: the point is the only one there is.
    m.Evaluated = true;
    for (std::size_t i = 1; i < v0->size(); ++i) {
      const double c = (*v0)[i];
      m.Infeasibility = std::max(m.Infeasibility, i <= nEq ? std::fabs(c) : std::max(0.0, c));
    }
    return m;
  }
  std::vector<Vector> columns;
  std::vector<int> edges;
  if (!Differentiate(model, x, *v0, problem.Lower, problem.Upper, columns, edges)) return m;
  m.Evaluated = true;

  Vector s(n), g(n);
  for (std::size_t j = 0; j < n; ++j) {
    s[j] = std::max(1.0, std::fabs(x[j]));
    g[j] = columns[j][0] * s[j];
  }
  const double f = (*v0)[0];
  const Start start = MeasureStart(problem, model, x, f);
  // The problem's own scale, in place of 1 where the objective varies less.
  const double reference = std::clamp(std::max(start.Change, start.Slope), kLeastReference, 1.0);

  std::vector<ActiveColumn> active;
  for (std::size_t i = 1; i < v0->size(); ++i) {
    const double c = (*v0)[i];
    const double scale = std::max(1.0, ColumnScale(columns, i));
    const bool equality = i <= nEq;
    const double violation = equality ? std::fabs(c) : std::max(0.0, c);
    m.Infeasibility = std::max(m.Infeasibility, violation / scale);
    if (!equality && c < -kActiveTolerance * scale) continue;
    ActiveColumn col;
    col.Signed = !equality;
    // An equality's residue and a violation count as infeasibility instead.
    col.Slack = equality ? 0 : std::max(0.0, -c);
    col.Row = i;
    col.A.resize(n);
    for (std::size_t j = 0; j < n; ++j) col.A[j] = -columns[j][i] * s[j];
    active.push_back(std::move(col));
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double lo = j < problem.Lower.size() ? problem.Lower[j] : -INFINITY;
    const double hi = j < problem.Upper.size() ? problem.Upper[j] : INFINITY;
    if (std::isfinite(lo)) {
      m.Infeasibility = std::max(m.Infeasibility, (lo - x[j]) / std::max(1.0, std::fabs(lo)));
    }
    if (std::isfinite(hi)) {
      m.Infeasibility = std::max(m.Infeasibility, (x[j] - hi) / std::max(1.0, std::fabs(hi)));
    }
    if (edges[j] != 0) {
      ActiveColumn col;
      col.A.assign(n, 0.0);
      col.A[j] = edges[j] * s[j];
      active.push_back(std::move(col));
    }
    for (const double side : {1.0, -1.0}) {
      const double bound = side > 0 ? lo : hi;
      if (!std::isfinite(bound)) continue;
      if (std::fabs(x[j] - bound) > kActiveTolerance * std::max(1.0, std::fabs(bound))) continue;
      ActiveColumn col;
      col.Slack = std::max(0.0, side * (x[j] - bound));
      col.A.assign(n, 0.0);
      col.A[j] = side * s[j];
      active.push_back(std::move(col));
    }
  }

  // A multiplier of the wrong sign means the objective would fall by
  // leaving that constraint: the constraint leaves the fit, and what it
  // carried shows in the residual. The worst goes first; past a few dozen
  // active constraints all wrong ones go at once, which keeps the work
  // bounded and can only refuse more, never accept more.
  constexpr std::size_t kOneAtATime = 50;
  std::vector<ActiveColumn> left;  // active, but left out of the fit
  Vector residual;
  Vector mu;
  for (;;) {
    mu = FitMultipliers(active, g, residual);
    std::size_t worst = active.size();
    for (std::size_t k = 0; k < active.size(); ++k) {
      if (active[k].Signed && mu[k] < 0 && (worst == active.size() || mu[k] < mu[worst])) worst = k;
    }
    if (worst == active.size()) break;
    if (active.size() <= kOneAtATime) {
      left.push_back(active[worst]);
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(worst));
      continue;
    }
    std::vector<ActiveColumn> kept;
    for (std::size_t k = 0; k < active.size(); ++k) {
      if (!(active[k].Signed && mu[k] < 0)) {
        kept.push_back(std::move(active[k]));
      } else {
        left.push_back(std::move(active[k]));
      }
    }
    active = std::move(kept);
  }

  double scale = std::max(reference, std::fabs(f));
  double largest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    scale = std::max(scale, std::fabs(g[j]));
    largest = std::max(largest, std::fabs(residual[j]));
  }
  // A nearly active constraint may only carry a multiplier whose share of
  // f, multiplier times slack, is negligible: at a cusp a huge multiplier
  // can balance the gradient of a constraint the point has not reached.
  // Together those shares are what the point could still gain by reaching
  // those constraints: a point that stops short of them by a share of f
  // that shows is a near miss.
  double gap = 0;
  for (std::size_t k = 0; k < active.size(); ++k) {
    largest = std::max(largest, std::fabs(mu[k]) * active[k].Slack);
    gap += std::fabs(mu[k]) * active[k].Slack;
  }
  m.KktResidual = largest / scale;
  // The gap is a share of f: judged against f itself, or where f is near 0
  // against how far it came.
  const double objectiveScale =
      std::max(std::fabs(f), std::clamp(start.Change, kLeastReference, 1.0));
  m.Gap = gap / objectiveScale;
  if (start.Feasible && start.Objective < f) {
    m.AboveStart = (f - start.Objective) / objectiveScale;
    if (m.AboveStart > kGapTolerance) m.LowerPoint = problem.X0;
  }
  if (!m.Accepted() || n > kSecondOrderLimit) return m;

  // Only a constraint whose multiplier the fit resolves holds the point to
  // its boundary; the others (and those the fit left out) merely forbid
  // leaving the feasible side.
  Vector rowMu(v0->size(), 0.0);
  rowMu[0] = 1;
  std::vector<ActiveColumn> strong, weak = std::move(left);
  for (std::size_t k = 0; k < active.size(); ++k) {
    if (active[k].Row != 0) rowMu[active[k].Row] += mu[k];
    if (!active[k].Signed || mu[k] > kStationarityTolerance * scale) {
      strong.push_back(std::move(active[k]));
    } else {
      weak.push_back(std::move(active[k]));
    }
  }
  const auto lagrangian = [&](const Vector& w) -> std::optional<double> {
    const std::optional<Vector> v = model(w);
    if (!v) return std::nullopt;
    double l = 0;
    for (std::size_t i = 0; i < v->size(); ++i) l += rowMu[i] * (*v)[i];
    return l;
  };
  // The size of the numbers the Lagrangian is the difference of: its
  // rounding, and so its differences' noise, scales with it.
  double magnitude = 0;
  for (std::size_t i = 0; i < v0->size(); ++i) {
    if (rowMu[i] == 0) continue;
    double terms = std::fabs((*v0)[i]);
    for (std::size_t j = 0; j < n; ++j) terms += std::fabs(columns[j][i] * x[j]);
    magnitude += std::fabs(rowMu[i]) * terms;
  }
  const std::optional<std::vector<std::pair<int, int>>> pairs =
      problem.CurvaturePairsFunc ? problem.CurvaturePairsFunc() : std::nullopt;
  std::vector<Vector> flat;
  m.Curvature = LeastFeasibleCurvature(lagrangian, x, s, problem.Lower, problem.Upper, strong, weak,
                                       f, magnitude, pairs ? &*pairs : nullptr, flat);
  if (!flat.empty()) {
    const double fall =
        FallAlongFlatDirections(model, x, s, problem.Lower, problem.Upper, *v0, strong, rowMu,
                                scale, m.FeasibilityTolerance, flat, m.Curvature < 0, m.LowerPoint);
    // A saddle is refused already: its walk only finds where to go on from.
    if (m.Curvature == 0) m.Fall = fall;
  }
  return m;
}

bool FirstOrderCheck::Confirm(const NlpOptInputs& problem, const Vector& x, Inequalities sense,
                              double feasibilityTolerance, std::vector<MessageItem>& messages) {
  const Measure m = Assess(problem, x, sense, feasibilityTolerance);
  if (m.Accepted()) return true;
  messages.emplace_back(MessageSeverity::Warning, m.Warning(), -1);
  return false;
}

}  // namespace varkolin
