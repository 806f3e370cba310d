#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"

namespace varkolin {

// Plain-language grading of how well a solution is determined: an overall
// score from the condition number and curvature, one score per parameter
// from its gradient component and relative standard error.
class ConfidenceIntervals::FitAnalyzer {
 public:
  FitAnalyzer() = delete;

  // names, gradient, eigenvalues and stdErr may be empty or short; a
  // missing standard error counts as NaN, a missing gradient component as
  // 0. No parameter vector at all (nullopt) is a failed analysis.
  static FitAnalysis AnalyzeFitQuality(const std::vector<std::string>& names,
                                       const std::optional<std::vector<double>>& parameters,
                                       const std::vector<double>& gradient,
                                       const std::vector<double>& eigenvalues,
                                       const std::vector<double>& stdErr, double conditionNumber);

  static std::string GetStatusBlurb(int score, double conditionNumber);

  // The analysis of a point that is not a solution (the solve did not
  // converge, or its answer breaks a constraint): how well it is determined
  // means nothing, so it carries no scores, only "Not graded: " + reason.
  static FitAnalysis NotGraded(const std::string& reason);
};

}  // namespace varkolin
