#include "engines/optimisation/common/LocalOptimumCheckParts.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace varkolin::local_optimum_check {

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

// A multiplier of the wrong sign means the objective would fall by
// leaving that constraint: the constraint leaves the fit, and what it
// carried shows in the residual. The worst goes first; past a few dozen
// active constraints all wrong ones go at once, which keeps the work
// bounded and can only refuse more, never accept more.
Vector FitSignedMultipliers(std::vector<ActiveColumn>& active, const Vector& g,
                            std::vector<ActiveColumn>& left, Vector& residual) {
  constexpr std::size_t kOneAtATime = 50;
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
  return mu;
}

}  // namespace varkolin::local_optimum_check
