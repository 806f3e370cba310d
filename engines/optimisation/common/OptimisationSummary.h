#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engines/kernels/SolveSummary.h"
#include "engines/optimisation/common/LocalOptimumCheck.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// What one optimisation attempt leaves: how it ended, as every engine's
// summary says it, and the point with the measures a caller judges it by.
// The measures are NaN where they were not taken: only a point the
// engine's own test called converged is measured.
struct OptimisationSummary : SolveSummary {
  std::vector<double> X;
  double F = std::numeric_limits<double>::quiet_NaN();
  // The scaled first-order measures of LocalOptimumCheck.
  double KktResidual = std::numeric_limits<double>::quiet_NaN();
  double Infeasibility = std::numeric_limits<double>::quiet_NaN();

  // The one place an engine's verdict becomes a summary. `failed`: the
  // solver never ran on the model (no usable start, an evaluation error);
  // `aborted`: the caller's stop request ended the run.
  static OptimisationSummary From(bool converged, bool failed, bool aborted,
                                  const std::string& reason, int iterations,
                                  const std::vector<double>& x, double f,
                                  const std::optional<LocalOptimumCheck::Measure>& measure);

  // The engines' last word on a point their own test called converged:
  // measured at the point; an unaccepted point's reason goes to the
  // messages as a Warning. Nothing is measured for any other run.
  static std::optional<LocalOptimumCheck::Measure> Confirm(bool ownVerdict,
                                                           const NlpOptInputs& problem,
                                                           const std::vector<double>& x,
                                                           LocalOptimumCheck::Inequalities sense,
                                                           double feasibilityTolerance,
                                                           std::vector<MessageItem>& messages);
  // The same for a point already measured.
  static LocalOptimumCheck::Measure Confirmed(LocalOptimumCheck::Measure measure,
                                              std::vector<MessageItem>& messages);

  // The message every run ends with: "<reason>. Solution converged after
  // <n> iterations." as an Info, or "... not converged ..." as an Error.
  static void AddVerdictMessage(std::vector<MessageItem>& messages, bool converged,
                                std::string_view reason, int iterations);
};

}  // namespace varkolin
