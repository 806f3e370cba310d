#pragma once

#include <string>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Whether a point an engine stopped at is a constrained local optimum,
// measured from the model alone so that every engine and the fallback chain
// judge an attempt the same way, whatever the engine's own stopping test
// believed. Each test has its source: feasibility, the KKT least-squares
// fit, the curvature and the walk along flat directions.
//
// Feasibility: each constraint's violation divided by max(1, |its gradient|∞),
// and each bound's violation divided by max(1, |bound|).
//
// Stationarity: multipliers for the equalities (free) and for the active
// inequalities and bounds (of the sign a minimum needs) are the least-squares
// fit of the objective's gradient on the active constraints' gradients; the
// measure is the largest of that fit's residual, each component weighted by
// max(1, |x_j|), and of each multiplier times its constraint's slack, over
// max(R, the weighted gradient's largest component). R is the problem's
// own scale: the larger of the objective's change from the start and the
// start's weighted gradient, at most 1 (so a problem whose objective
// barely varies is judged on its own terms, not against 1), at least
// 1e-10. The objective's size is in no scale of the check: a constant added
// to it (a fixed cost) would pass for size and move verdicts, where it
// moves no optimum. Where |f| is so large
// beside the scale that its rounding shows in the differences, their step
// grows (to at most 1e-2 of each variable's scale); where the rounding
// still exceeds the tolerance, no residual measured there confirms the
// point, and one above the tolerance is reported as unresolved.
//
// Gap: the sum of multiplier times slack over the constraints the point
// stops next to without reaching is what those constraints could still
// take off f; over the stationarity scale it must stay below 1e-6.
//
// Start: a point whose objective lies above that of a feasible start (by
// more than the two values' rounding, over the same scale) is no optimum
// reached from it.
//
// Curvature, at a point that passes both and has at most 50 variables: the
// Hessian of the Lagrangian (central differences) on the directions that
// keep the equalities and the constraints with resolved positive
// multipliers on their boundaries; its least eigenvalue over
// max(min(1, T/10), |f - K|, the reduced Hessian's largest element, the
// differences' rounding of T over the tolerance) must not fall below -1e-4
// along a direction that also stays on the feasible side of the other
// active constraints: such a point is a saddle or a maximum.
// T is the size of the numbers the Lagrangian is computed from (|f|, each
// term's gradient times its variable, the same for the constraints times
// their multipliers): a tenth of it lies far above the rounding the
// differences pick up, so a model whose every value is tiny (a plateau)
// still shows its negative curvature, and one of large terms does not
// mistake rounding for it. Where
// that least eigenvalue is below +1e-2 (nearly flat directions, along which
// a fall at third or fourth order can overtake the rise), a feasible walk
// of a tenth of the scale along those directions must not lower the
// Lagrangian by more than the slack the other tests allow over the distance.
class LocalOptimumCheck {
 public:
  // The stated tolerances. The stationarity one sits two decades above what
  // the second-order differences below resolve, and well below the distance
  // at which a point stopped short of the optimum shows in f's sixth digit.
  static constexpr double kFeasibilityTolerance = 1e-6;
  static constexpr double kStationarityTolerance = 1e-5;
  static constexpr double kCurvatureTolerance = 1e-4;
  static constexpr double kGapTolerance = 1e-6;

  // How the engine's inequality values read: feasible when <= 0 (the AL and
  // GR form) or when >= 0 (the multiplier method's).
  enum class Inequalities { kAtMostZero, kAtLeastZero };

  struct Measure {
    bool Evaluated = false;  // false: the model failed near the point
    double Infeasibility = 0;
    double KktResidual = 0;
    // The share of the KKT residual's scale that the objective's rounding
    // alone can put into it: a residual above the tolerance but within this
    // may be rounding, and the point is neither confirmed nor called far
    // from stationary.
    double Rounding = 0;
    // The scaled least curvature along a feasible direction where it is
    // clearly negative; 0 otherwise and where it was not measured.
    double Curvature = 0;
    // Where the curvature vanishes along some feasible directions, the
    // scaled fall of the Lagrangian at a feasible point found a short walk
    // along them; 0 where none falls.
    double Fall = 0;
    // The scaled objective the constraints stopped short of could still
    // take off; and how far (scaled) f lies above a feasible start.
    double Gap = 0;
    double AboveStart = 0;
    // A lower feasible point next to a refused one, from which a solver may
    // go on: the point of that fall, or one along a saddle's feasible
    // direction of negative curvature; empty where none was found.
    std::vector<double> LowerPoint;
    double FeasibilityTolerance = kFeasibilityTolerance;
    double StationarityTolerance = kStationarityTolerance;

    bool Feasible() const { return Evaluated && Infeasibility <= FeasibilityTolerance; }
    // Confirmed only where the differences resolve the tolerance at all.
    bool Stationary() const {
      return Evaluated && KktResidual <= StationarityTolerance && Rounding <= StationarityTolerance;
    }
    bool Accepted() const {
      return Feasible() && Stationary() && Curved() && NoLowerNearby() && Reached() &&
             NotAboveStart();
    }
    // Why the point is not accepted, naming the measure; empty when it is.
    std::string Warning() const;

   private:
    // A residual no larger than the rounding may be nothing but rounding.
    bool Resolved() const { return KktResidual > 2 * Rounding; }
    bool Curved() const { return Curvature >= -kCurvatureTolerance; }
    bool NoLowerNearby() const { return !(Fall > 0); }
    bool Reached() const { return Gap <= kGapTolerance; }
    bool NotAboveStart() const { return AboveStart <= kGapTolerance; }
  };

  // Never throws: a model that cannot be evaluated near x leaves Evaluated
  // false. `feasibilityTolerance` below the stated one is raised to it.
  // With no variables the point is the only one: it is accepted when the
  // model can be evaluated there and its constraints hold.
  static Measure Assess(const NlpOptInputs& problem, const std::vector<double>& x,
                        Inequalities sense, double feasibilityTolerance = kFeasibilityTolerance);

  // The reason an engine gives for a run whose point Confirm refused.
  static constexpr const char* kRefusedReason =
      "Stopped at a point not confirmed as a local optimum";

  // An engine's last word on a point its own test called converged: true
  // when the measure accepts it, otherwise false with the reason added to
  // the messages as a Warning.
  static bool Confirm(const NlpOptInputs& problem, const std::vector<double>& x, Inequalities sense,
                      double feasibilityTolerance, std::vector<MessageItem>& messages);
};

}  // namespace varkolin
