/*
 * Runs the model's derivative evaluations for a trial step and turns a DeqEvaluationError into a
 * false return. The exception is kept together with the evaluator's error state. Forget can then
 * discard it, RethrowIfFailed can restore that state and rethrow it, and HoldToEnd can first try
 * holding the state to x2.
 */
#include "engines/equations/deq/TrialEvaluation.h"

#include <algorithm>
#include <cmath>

#include "engines/equations/deq/DeqModel.h"

namespace varkolin {

bool TrialEvaluation::Derivative(const std::vector<double>& y, std::vector<double>& dydx,
                                 int length, double x) {
  try {
    engine_.Derivative_deq(y, dydx, length, x);
  } catch (const DeqEvaluationError& e) {
    // A requested stop is never kept as a trial failure; it ends the run at once.
    if (engine_.AbortRequested()) throw;
    failure_ = std::current_exception();
    overflow_ = dynamic_cast<const NonFiniteDerivativeError*>(&e) != nullptr;
    // The error state is copied now, since Forget or a later evaluation may overwrite it before
    // RethrowIfFailed restores it.
    const DeqModel::ErrorState state = engine_.EvaluationError();
    parserError_ = state.Error;
    domainError_ = state.Domain;
    parserMessage_ = state.Message;
    return false;
  }
  return true;
}

void TrialEvaluation::Forget() {
  if (!failure_) return;
  failure_ = nullptr;
  parserError_ = domainError_ = false;
  parserMessage_.clear();
  engine_.SetEvaluationError({});
}

void TrialEvaluation::RethrowIfFailed() {
  if (!failure_) return;
  engine_.SetEvaluationError({parserError_, domainError_, parserMessage_});
  std::rethrow_exception(failure_);
}

bool TrialEvaluation::HoldToEnd(const std::vector<double>& y, const std::vector<double>& dydx,
                                int nvar, double x, double x2, std::vector<double>& dydxEnd,
                                const std::function<double(double)>& allowed) {
  const double span = std::abs(x2 - x);
  const auto atRest = [&](const std::vector<double>& f) {
    for (std::size_t i = 1; i <= static_cast<std::size_t>(nvar); ++i) {
      // Negated: a NaN anywhere is no rest.
      if (!(span * std::abs(f[i]) <= allowed(std::abs(y[i])))) return false;
    }
    return true;
  };
  if (!std::isfinite(x2) || !atRest(dydx)) return false;
  // The kept failure's error state must not fail the evaluation at the end.
  engine_.SetEvaluationError({});
  bool evaluated = true;
  try {
    engine_.Derivative_deq(y, dydxEnd, nvar + 1, x2);
  } catch (const DeqEvaluationError&) {
    if (engine_.AbortRequested()) throw;
    evaluated = false;
  }
  if (evaluated && atRest(dydxEnd)) {
    Forget();
    return true;
  }
  // Puts back the failed trial's error state, which was cleared before the evaluation at x2, so a
  // later RethrowIfFailed reports that error.
  engine_.SetEvaluationError({parserError_, domainError_, parserMessage_});
  return false;
}

}  // namespace varkolin
