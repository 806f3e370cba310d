#pragma once

#include <string>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Whether a point an engine stopped at is a constrained local optimum to
// first order, measured from the model alone so that every engine and the
// fallback chain judge an attempt the same way, whatever the engine's own
// stopping test believed.
//
// Feasibility: each constraint's violation divided by max(1, |its gradient|∞),
// and each bound's violation divided by max(1, |bound|).
//
// Stationarity: multipliers for the equalities (free) and for the active
// inequalities and bounds (of the sign a minimum needs) are the least-squares
// fit of the objective's gradient on the active constraints' gradients; the
// measure is the largest of that fit's residual, each component weighted by
// max(1, |x_j|), and of each multiplier times its constraint's slack, over
// max(1, |f|, the weighted gradient's largest component).
//
// Curvature, at a point that passes both and has at most 50 variables: the
// Hessian of the Lagrangian (central differences) on the directions that
// keep the equalities and the constraints with resolved positive
// multipliers on their boundaries; its least eigenvalue over
// max(1, |f|, the reduced Hessian's largest element) must not fall below
// -1e-4 along a direction that also stays on the feasible side of the
// other active constraints: such a point is a saddle or a maximum. Where
// that least eigenvalue is below +1e-2 (nearly flat directions, along which
// a fall at third or fourth order can overtake the rise), a feasible walk
// of a tenth of the scale along those directions must not lower the
// Lagrangian by more than the slack the other tests allow over the distance.
class FirstOrderCheck {
 public:
  // The stated tolerances. The stationarity one sits two decades above what
  // the second-order differences below resolve, and well below the distance
  // at which a point stopped short of the optimum shows in f's sixth digit.
  static constexpr double kFeasibilityTolerance = 1e-6;
  static constexpr double kStationarityTolerance = 1e-5;
  static constexpr double kCurvatureTolerance = 1e-4;

  // How the engine's inequality values read: feasible when <= 0 (the AL and
  // GR form) or when >= 0 (the multiplier method's).
  enum class Inequalities { kAtMostZero, kAtLeastZero };

  struct Measure {
    bool Evaluated = false;  // false: the model failed near the point
    double Infeasibility = 0;
    double KktResidual = 0;
    // The scaled least curvature along a feasible direction where it is
    // clearly negative; 0 otherwise and where it was not measured.
    double Curvature = 0;
    // Where the curvature vanishes along some feasible directions, the
    // scaled fall of the Lagrangian at a feasible point found a short walk
    // along them; 0 where none falls.
    double Fall = 0;
    // A lower feasible point next to a refused one, from which a solver may
    // go on: the point of that fall, or one along a saddle's feasible
    // direction of negative curvature; empty where none was found.
    std::vector<double> LowerPoint;
    double FeasibilityTolerance = kFeasibilityTolerance;
    double StationarityTolerance = kStationarityTolerance;

    bool Feasible() const { return Evaluated && Infeasibility <= FeasibilityTolerance; }
    bool Stationary() const { return Evaluated && KktResidual <= StationarityTolerance; }
    bool Accepted() const { return Feasible() && Stationary() && Curved() && NoLowerNearby(); }
    // Why the point is not accepted, naming the measure; empty when it is.
    std::string Warning() const;

   private:
    bool Curved() const { return Curvature >= -kCurvatureTolerance; }
    bool NoLowerNearby() const { return !(Fall > 0); }
  };

  // Never throws: a model that cannot be evaluated near x leaves Evaluated
  // false. `feasibilityTolerance` below the stated one is raised to it.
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
