#pragma once

#include <vector>

#include "engines/equations/deq/BulirschStoerIntegrator.h"

namespace varkolin {

class DeqModel;

// The stiff variant of Bulirsch–Stoer: each step is integrated by the
// semi-implicit midpoint rule, which solves with I - h J instead of taking
// explicit substeps, at an increasing number of substeps, and extrapolated
// to zero substep size like the explicit method. The Jacobian and the time
// derivative are formed once per step and reused by every column and every
// reduction of that step.
class SemiImplicitExtrapolationIntegrator {
 public:
  // Substep counts exist for eight columns only.
  static constexpr int kDefinedColumns = 8;

  // The tables for nvar equations; the Jacobian's cost (nvar evaluations)
  // counts in the work of the first column. kopt is searched among 2, 4, 6
  // and 8 and capped at the last column whose substep count is defined.
  static BulirschStoerIntegrator::Tables MakeTables(double eps, int nvar);

  static constexpr int kMaxStepsWithoutProgress = 50;

  // hmin (replaced by its absolute value) binds the steps only when the
  // program gave it (minimumStepGiven): the default, a fraction of the
  // interval, is far above the steps a stiff transient at the start of a
  // long interval needs, and every pass forced up to it would be cut back
  // and counted bad until the run stopped for too many steps.
  static void Integrate(DeqModel& engine, std::vector<double>& ystart, int nvar, double x1,
                        double x2, double eps, double h1, double& hmin, int& nok, int& nbad,
                        bool minimumStepGiven);
};

}  // namespace varkolin
