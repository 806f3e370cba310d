#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varkolin {

// The outcome of one damped Gauss–Newton fit. The core fit fills the
// parameters 0-based; the regression entry hands them back 1-based (element
// 0 left empty) together with the standard errors and half-widths.
class FitResult {
 public:
  std::vector<double> Parameters;
  // The step norm of every iteration.
  std::vector<double> History;
  std::string Message;
  // The message when the fit did not converge; empty when it did.
  std::optional<std::string> FailureMessage;
  std::vector<double> StandardErrors;        // 1-based, entry only
  std::vector<double> ConfidenceHalfWidths;  // 1-based, entry only
  // The core sets both sums; the entry fills only FinalSse.
  double Sse = std::numeric_limits<double>::quiet_NaN();
  double FinalSse = std::numeric_limits<double>::quiet_NaN();
  double StepNorm = std::numeric_limits<double>::quiet_NaN();
  int Iterations = 0;
  bool Converged = false;
  bool ReachedMaxIterations = false;
  bool Aborted = false;

  std::vector<double> GetParametersCopy() const { return Parameters; }

  // The result of a fit stopped on request: the parameters as they were.
  static FitResult AbortedResult(const std::vector<double>& parameters, int iterations,
                                 const std::vector<double>& history);
};

}  // namespace varkolin
