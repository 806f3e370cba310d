/*
 * Checks whether the Lagrangian still falls a short step away from a candidate point along its
 * flat directions and their pairwise blends, pulling each trial point back onto the strongly
 * active constraints before judging it. ModelValues supplies the objective and constraint values,
 * MinimalNormSolution gives the restoring correction, and the stationarity and curvature
 * tolerances set the slack a fall must exceed.
 */
#include "engines/optimisation/common/LocalOptimumCheckParts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engines/kernels/Box.h"

namespace varkolin::local_optimum_check {

double FallAlongFlatDirections(const ModelValues& model, const Vector& x, const Vector& s,
                               const Vector& lower, const Vector& upper, const Vector& v0,
                               const std::vector<ActiveColumn>& strong, const Vector& rowMu,
                               double scale, double feasibilityTolerance,
                               const std::vector<Vector>& flat, bool anyFall, Vector& lowest) {
  const std::size_t n = x.size();
  // Weights every model value, including the objective at index 0, by rowMu; l0 is the same sum at
  // the point itself, so a fall is the drop from it.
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
  // Residual scale per model row: max(1, largest gradient entry) for a strongly active constraint,
  // and 1 for every other row; bounds (Row 0) leave index 0 at 1. The inequality feasibility test
  // below uses the same scale.
  std::vector<double> rowScale(v0.size(), 1.0);
  for (const ActiveColumn& c : strong) {
    double big = 0;
    for (double e : c.A) big = std::max(big, std::fabs(e));
    if (c.Row != 0) rowScale[c.Row] = std::max(1.0, big);
  }
  // k flat directions give k + k(k−1) directions: each one, plus its sum and its difference with
  // every earlier one, times √½. For example, 3 give 9, and each is walked both ways.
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
  const Box box(lower, upper);
  const auto inBox = [&](const Vector& w) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!box.Contains(j, w[j])) return false;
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
      // Restoration stops early when the model fails or a correction leaves the box; either leaves
      // restored false and the walk is dropped. A bound's residual stays 0, since only constraint
      // rows are read.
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
        // delta is in scaled variables, hence the s[j] factor that takes it back to x.
        for (std::size_t j = 0; j < n; ++j) w[j] -= s[j] * delta[j];
      }
      if (!restored || !values) continue;
      bool feasible = true;
      // model.Equalities is refreshed by each evaluation, so it matches these values; the rows
      // after the objective and the equalities are the inequalities in at-most-zero form.
      for (std::size_t i = 1 + model.Equalities; i < values->size(); ++i)
        feasible = feasible && (*values)[i] <= feasibilityTolerance * rowScale[i];
      if (!feasible) continue;
      double distance = 0;
      // Distance is the L1 length of the move in scaled variables: a coordinate direction at the
      // full step gives 0.1 before restoration.
      for (std::size_t j = 0; j < n; ++j) distance += std::fabs(w[j] - x[j]) / s[j];
      const double fall = l0 - lagrangianOf(*values);
      // What a point the stationarity and curvature tests let through may
      // still lose over that distance, at first and at second order.
      const double slack = 2 * LocalOptimumCheck::kStationarityTolerance * distance +
                           LocalOptimumCheck::kCurvatureTolerance * distance * distance + 1e-12;
      // Only a positive fall is ever kept, since worst starts at 0; with anyFall any positive fall
      // counts, otherwise it must beat slack times scale. lowest keeps its old contents when
      // nothing qualifies.
      if (fall > (anyFall ? 0.0 : slack * scale) && fall / scale > worst) {
        worst = fall / scale;
        lowest = w;
      }
    }
  }
  return worst;
}

}  // namespace varkolin::local_optimum_check
