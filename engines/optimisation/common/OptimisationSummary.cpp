/*
 * Turns an engine's end state into the shared summary and adds its closing messages. Confirm
 * measures only a point the engine called converged and passes the measure through Confirmed,
 * which warns about an unaccepted point. From then copies that measure into the summary.
 */
#include "engines/optimisation/common/OptimisationSummary.h"

#include <utility>

namespace varkolin {

namespace {

// The verdict adds its own full stop.
std::string_view WithoutFinalStops(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // Dots at both ends go, so "..Stalled." becomes "Stalled", and a text of dots alone becomes
  // empty.
  return text;
}

}  // namespace

OptimisationSummary OptimisationSummary::From(
    bool converged, bool failed, bool aborted, const std::string& reason, int iterations,
    const std::vector<double>& x, double f,
    const std::optional<LocalOptimumCheck::Measure>& measure) {
  OptimisationSummary s;
  // Abort outranks failure and failure outranks convergence, so an aborted run that also converged
  // is Aborted.
  if (aborted) {
    s.Kind = Termination::Aborted;
  } else if (failed) {
    s.Kind = Termination::Failed;
  } else {
    s.Kind = converged ? Termination::Converged : Termination::NotConverged;
  }
  // A converged run keeps an empty message; any other keeps the reason without its end stops.
  if (!s.Converged()) s.Message = std::string(WithoutFinalStops(reason));
  s.Iterations = iterations;
  // Only a Converged kind marks the values usable, though X and F are copied in every case.
  s.HasUsableValues = s.Converged();
  s.X = x;
  s.F = f;
  // Without an evaluated measure the NaN defaults stay.
  if (measure && measure->Evaluated) {
    s.KktResidual = measure->KktResidual;
    s.Infeasibility = measure->Infeasibility;
  }
  return s;
}

std::optional<LocalOptimumCheck::Measure> OptimisationSummary::Confirm(
    bool ownVerdict, const NlpOptInputs& problem, const std::vector<double>& x,
    LocalOptimumCheck::Inequalities sense, double feasibilityTolerance,
    std::vector<MessageItem>& messages) {
  if (!ownVerdict) return std::nullopt;
  return Confirmed(LocalOptimumCheck::Assess(problem, x, sense, feasibilityTolerance), messages);
}

LocalOptimumCheck::Measure OptimisationSummary::Confirmed(LocalOptimumCheck::Measure measure,
                                                          std::vector<MessageItem>& messages) {
  if (!measure.Accepted()) messages.emplace_back(MessageSeverity::Warning, measure.Warning(), -1);
  return measure;
}

void OptimisationSummary::AddVerdictMessage(std::vector<MessageItem>& messages, bool converged,
                                            std::string_view reason, int iterations) {
  // Example: reason "Tolerance met." after 12 converged iterations gives the Info "Tolerance met.
  // Solution converged after 12 iterations."
  messages.emplace_back(
      converged ? MessageSeverity::Info : MessageSeverity::Error,
      std::string(WithoutFinalStops(reason)) + ". " +
          (converged ? "Solution converged after" : "Solution not converged after") + " " +
          std::to_string(iterations) + " iterations.",
      -1);
}

}  // namespace varkolin
