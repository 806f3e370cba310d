#pragma once

// What the local-optimum check's tests share: the model's values in one
// vector, the active constraints, the least-squares fits and the tests'
// steps. Only the check's own sources include this.

#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engines/optimisation/common/LocalOptimumCheck.h"
#include "engines/optimisation/common/NlpOptInputs.h"

namespace varkolin::local_optimum_check {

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
  LocalOptimumCheck::Inequalities Sense;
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
          out.push_back(Sense == LocalOptimumCheck::Inequalities::kAtLeastZero ? -c : c);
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
// A problem whose objective varies by less than this over its whole run is
// judged against this, so that rounding alone never fails a point.
constexpr double kLeastReference = 1e-10;

// The feasibility test: every constraint's and bound's scaled violation,
// the largest of which it returns, and in `active` the constraints and
// bounds the point stands on (in the scaled variables `s`).
double CollectActive(const NlpOptInputs& problem, const Vector& x, const Vector& s,
                     const Vector& v0, std::size_t equalities, const std::vector<Vector>& columns,
                     const std::vector<int>& edges, std::vector<ActiveColumn>& active);

// Least-squares multipliers of b on the given columns: the residual, and
// each column's multiplier (zero for a left-out column).
Vector FitMultipliers(const std::vector<ActiveColumn>& cols, const Vector& b, Vector& residual);

// The multipliers of the KKT least-squares fit with every signed one of the
// sign a minimum needs: a column of the wrong sign moves from `active` to
// `left`, and what it carried shows in `residual`.
Vector FitSignedMultipliers(std::vector<ActiveColumn>& active, const Vector& g,
                            std::vector<ActiveColumn>& left, Vector& residual);

// Minimal-norm δ with rows[i]·δ = r[i] for every row the others do not
// already span.
Vector MinimalNormSolution(const std::vector<Vector>& rows, const Vector& r, std::size_t n);

using Lagrangian = std::function<std::optional<double>(const Vector&)>;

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
double LeastFeasibleCurvature(const Lagrangian& lagrangian, const Vector& x, const Vector& s,
                              const Vector& lower, const Vector& upper,
                              const std::vector<ActiveColumn>& strong,
                              const std::vector<ActiveColumn>& weak, double f, double magnitude,
                              const std::vector<std::pair<int, int>>* pairs,
                              std::vector<Vector>& flat);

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
                               const std::vector<Vector>& flat, bool anyFall, Vector& lowest);

}  // namespace varkolin::local_optimum_check
