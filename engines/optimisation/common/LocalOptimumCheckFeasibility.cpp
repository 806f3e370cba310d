/*
 * Measures how far the point breaks its constraints and bounds, and gathers the columns the KKT
 * fit works on, first over the constraint rows and then over the variables. Each column is a
 * gradient scaled by the variables' scales s, with the slack the gap test weighs.
 */
#include "engines/optimisation/common/LocalOptimumCheckParts.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/kernels/Box.h"

namespace varkolin::local_optimum_check {
namespace {

// The largest |columns[j][row]| over the variables j, which is the infinity norm of that row's
// gradient.
double ColumnScale(const std::vector<Vector>& columns, std::size_t row) {
  double s = 0;
  for (const Vector& c : columns) s = std::max(s, std::fabs(c[row]));
  return s;
}

}  // namespace

double CollectActive(const NlpOptInputs& problem, const Vector& x, const Vector& s,
                     const Vector& v0, std::size_t equalities, const std::vector<Vector>& columns,
                     const std::vector<int>& edges, std::vector<ActiveColumn>& active) {
  const std::size_t n = x.size();
  double infeasibility = 0;
  // Row 0 is skipped. Rows 1 to `equalities` are equalities, and later rows are inequalities that
  // are feasible when <= 0.
  for (std::size_t i = 1; i < v0.size(); ++i) {
    const double c = v0[i];
    const double scale = std::max(1.0, ColumnScale(columns, i));
    const bool equality = i <= equalities;
    const double violation = equality ? std::fabs(c) : std::max(0.0, c);
    infeasibility = std::max(infeasibility, violation / scale);
    // An inequality clearly inside its feasible side is left out. For example, c = -0.5 with a
    // scale of 2 is dropped for any kActiveTolerance below 0.25.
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
  const Box box(problem.Lower, problem.Upper);
  for (std::size_t j = 0; j < n; ++j) {
    const double lo = box.Lower(j);
    const double hi = box.Upper(j);
    if (std::isfinite(lo)) {
      infeasibility = std::max(infeasibility, (lo - x[j]) / std::max(1.0, std::fabs(lo)));
    }
    if (std::isfinite(hi)) {
      infeasibility = std::max(infeasibility, (x[j] - hi) / std::max(1.0, std::fabs(hi)));
    }
    // A nonzero edges[j] adds a bound column signed by that value.
    if (edges[j] != 0) {
      ActiveColumn col;
      col.A.assign(n, 0.0);
      col.A[j] = edges[j] * s[j];
      active.push_back(std::move(col));
    }
    for (const double side : {1.0, -1.0}) {
      const double bound = side > 0 ? lo : hi;
      if (!std::isfinite(bound)) continue;
      // A bound joins only within kActiveTolerance·max(1, |bound|) of x. Its side is +1 for lower
      // and -1 for upper.
      if (std::fabs(x[j] - bound) > kActiveTolerance * std::max(1.0, std::fabs(bound))) continue;
      ActiveColumn col;
      col.Slack = std::max(0.0, side * (x[j] - bound));
      col.A.assign(n, 0.0);
      col.A[j] = side * s[j];
      active.push_back(std::move(col));
    }
  }
  return infeasibility;
}

}  // namespace varkolin::local_optimum_check
