#include "engines/optimisation/common/FirstOrderCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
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

// Least-squares multipliers of b on the given columns (Gram-Schmidt, twice,
// leaving out a column its predecessors already span): the residual, and
// each column's multiplier (zero for a left-out column).
Vector FitMultipliers(const std::vector<ActiveColumn>& cols, const Vector& b, Vector& residual) {
  const std::size_t n = b.size();
  // Differences leave a column that should vanish at around 1e-10 of the
  // others; a column no larger than this above its predecessors' span is
  // that noise, and fitting it would invent enormous multipliers.
  double largestColumn = 0;
  for (const ActiveColumn& c : cols) {
    double norm = 0;
    for (double e : c.A) norm += e * e;
    largestColumn = std::max(largestColumn, std::sqrt(norm));
  }
  std::vector<Vector> q;
  std::vector<std::size_t> kept;
  std::vector<Vector> r;  // r[k] = coefficients of kept column k on q[0..k]
  // Removes from v its parts along q, adding them to coef; twice, as one
  // pass leaves rounding along nearly parallel columns.
  const auto projectOut = [&](Vector& v, Vector& coef) {
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < q.size(); ++k) {
        double d = 0;
        for (std::size_t i = 0; i < n; ++i) d += q[k][i] * v[i];
        coef[k] += d;
        for (std::size_t i = 0; i < n; ++i) v[i] -= d * q[k][i];
      }
    }
  };
  for (std::size_t c = 0; c < cols.size(); ++c) {
    Vector v = cols[c].A;
    Vector coef(q.size() + 1, 0.0);
    projectOut(v, coef);
    double norm = 0;
    for (double e : v) norm += e * e;
    norm = std::sqrt(norm);
    if (!(norm > 1e-8 * largestColumn)) continue;
    for (double& e : v) e /= norm;
    coef[q.size()] = norm;
    q.push_back(std::move(v));
    r.push_back(std::move(coef));
    kept.push_back(c);
  }
  Vector qb(q.size(), 0.0);
  residual = b;
  projectOut(residual, qb);
  Vector mu(cols.size(), 0.0);
  Vector y(q.size(), 0.0);
  for (std::size_t k = q.size(); k-- > 0;) {
    double s = qb[k];
    for (std::size_t m = k + 1; m < q.size(); ++m) s -= r[m][k] * y[m];
    y[k] = s / r[k][k];
  }
  for (std::size_t k = 0; k < kept.size(); ++k) mu[kept[k]] = y[k];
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
// step inside.
template <class Lagrangian>
double LeastFeasibleCurvature(const Lagrangian& lagrangian, const Vector& x, const Vector& s,
                              const Vector& lower, const Vector& upper,
                              const std::vector<ActiveColumn>& strong,
                              const std::vector<ActiveColumn>& weak, double f,
                              const std::vector<std::pair<int, int>>* pairs) {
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
  if (least >= -FirstOrderCheck::kCurvatureTolerance) return 0;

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
    found = quotient / curvatureScale < -FirstOrderCheck::kCurvatureTolerance;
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
    if (feasible) return least;
  }
  return 0;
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
  if (!problem.ObjectiveFunc || x.empty()) return m;
  const std::size_t n = x.size();
  ModelValues model{problem, sense};
  const std::optional<Vector> v0 = model(x);
  if (!v0) return m;
  const std::size_t nEq = model.Equalities;
  std::vector<Vector> columns;
  std::vector<int> edges;
  if (!Differentiate(model, x, *v0, problem.Lower, problem.Upper, columns, edges)) return m;
  m.Evaluated = true;

  Vector s(n), g(n);
  for (std::size_t j = 0; j < n; ++j) {
    s[j] = std::max(1.0, std::fabs(x[j]));
    g[j] = columns[j][0] * s[j];
  }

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

  double scale = std::max(1.0, std::fabs((*v0)[0]));
  double largest = 0;
  for (std::size_t j = 0; j < n; ++j) {
    scale = std::max(scale, std::fabs(g[j]));
    largest = std::max(largest, std::fabs(residual[j]));
  }
  // A nearly active constraint may only carry a multiplier whose share of
  // f, multiplier times slack, is negligible: at a cusp a huge multiplier
  // can balance the gradient of a constraint the point has not reached.
  for (std::size_t k = 0; k < active.size(); ++k)
    largest = std::max(largest, std::fabs(mu[k]) * active[k].Slack);
  m.KktResidual = largest / scale;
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
  const std::optional<std::vector<std::pair<int, int>>> pairs =
      problem.CurvaturePairsFunc ? problem.CurvaturePairsFunc() : std::nullopt;
  m.Curvature = LeastFeasibleCurvature(lagrangian, x, s, problem.Lower, problem.Upper, strong, weak,
                                       (*v0)[0], pairs ? &*pairs : nullptr);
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
