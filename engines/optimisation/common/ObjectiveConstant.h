#pragma once

#include <functional>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"

namespace varkolin {

// A constant in an objective (a fixed cost, "min: 1e6 + 3*x + 5*y") moves
// no optimum, yet every test that weighs a change or a gradient against the
// objective's size would take it for size: each step looks small, each
// gradient flat, and a point far from the optimum passes. Where the value
// at the start dwarfs how much the objective varies around it, the solvers
// measure it from that value instead, so that the same objective with any
// such constant added is the same problem to them.
class ObjectiveConstant {
 public:
  // The start's value must exceed this many times the variation to count
  // as a constant: an objective whose values are merely large (a sum of
  // many terms, a far start) keeps its own size.
  static constexpr double kDominance = 10;

  struct Found {
    double Value = 0;  // what the solvers subtract; 0 when none
    // Of the objective, spent finding it: like the check of the point, a
    // look at the model outside the solve, not counted among the solver's.
    int Evaluations = 0;
    double AtStart = 0;  // the objective at x0, where StartKnown
    bool StartKnown = false;
    double Variation = 1;  // as Find measured it, where it did
  };

  // The relative step at which a central difference of the objective loses
  // the least to the constant's rounding (eps |constant| / h) and to its
  // own curvature (h^2 times the variation): the cube root of their ratio.
  // 0 where there is no constant.
  static double CentralStep(const Found& found);

  using Objective = std::function<double(const std::vector<double>&)>;

  // The objective less the constant. Its first call at x0 is answered from
  // the value Find read there, so that the solve evaluates the model no
  // more often than without it: every solver starts there. `wrap` is the
  // engine's own call of the model (its cancellation check).
  static Objective Shifted(const Objective& wrap, const std::vector<double>& x0,
                           const Found& found);

  // How much the objective varies around x0: each variable's derivative
  // times its scale max(1, |x0_j|), summed, at least 1; forward differences
  // at 1e-3 of the scale (backward at an upper bound), a step far enough
  // from x0 that a large value's rounding cannot swamp them. Only when the
  // start's value could be a constant is it worked out at all.
  static Found Find(const NlpOptInputs& problem);
};

}  // namespace varkolin
