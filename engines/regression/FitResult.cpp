/*
 * Builds the FitResult of a fit stopped on request, keeping its parameters, iteration count and
 * step history, with the abort text as both messages.
 */
#include "engines/regression/FitResult.h"

namespace varkolin {

FitResult FitResult::AbortedResult(const std::vector<double>& parameters, int iterations,
                                   const std::vector<double>& history) {
  FitResult result;
  result.Parameters = parameters;
  result.Iterations = iterations;
  result.History = history;
  result.Message = "Execution Aborted.";
  result.FailureMessage = result.Message;
  result.Aborted = true;
  return result;
}

}  // namespace varkolin
