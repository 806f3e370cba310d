/*
 * Evaluates the equation system's right-hand side for the integrators and turns evaluation
 * failures into detailed exceptions, with small hooks for snapshots, step limits, error state and
 * cancellation. The parser's variable slots hold x at 0, the explicit variables at 1..m and the
 * states at m+1..m+n. Its expressions are the m explicit ones followed by the n derivatives.
 * Derivative_deq loads x and the state, evaluates the explicit expressions in order so later ones
 * can read earlier results, then evaluates the derivatives.
 */
#include <cmath>
#include <stdexcept>

#include "engines/equations/deq/EngDeq.h"
#include "engines/kernels/NR_Public.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {}  // namespace

// Returns true only when the evaluator has no error flag and x and every state value are finite,
// meaning a non-finite result came from finite inputs; callers then throw NonFiniteDerivativeError
// instead of DeqEvaluationError.
bool EngDeq::OverflowedFromFiniteInputs() const {
  // Any error the evaluator recorded (a domain error, a refused operation)
  // is the model's own; so is a value that was not finite to begin with.
  if (Parser.ErrorFlag()) return false;
  const int m = ExplicitCount;
  for (int v = 0; v <= m + DiffCount; ++v) {
    // Only x and the state are inputs; the explicit values are results (the
    // failing one among them).
    if (v >= 1 && v <= m) continue;
    if (!std::isfinite(Parser.VariableValue(v))) return false;
  }
  return true;
}

// Always throws. Explicit variables after i still hold values from the previous evaluation,
// because Derivative_deq has not reached them in this call.
void EngDeq::ThrowExplicitFailure(int i, double value) {
  const int m = ExplicitCount;
  const int n = DiffCount;
  const std::string& name = ExplicitNames[static_cast<std::size_t>(i)];
  std::string text = "Runtime error evaluating " + name + ". Invalid numeric result " + name +
                     " = " + InvariantNumber::ToShortest(value) + " \r\n";
  if (Parser.ErrorFlag()) {
    const std::string message = Parser.ErrorMessage();
    text += message.empty() ? "\r\n" : message + "\r\n";
  }
  text += "\r\nAll inner variables: \r\n";

  // Non-finite values first: they are what the user has to look at.
  std::string invalid, valid;
  for (int v = 1; v <= m + n; ++v) {
    const std::string& varName = v <= m ? ExplicitNames[static_cast<std::size_t>(v)]
                                        : DiffNames[static_cast<std::size_t>(v - m)];
    const double x = Parser.VariableValue(v);
    // Each variable goes to one of two lists so the non-finite ones can be written first.
    std::string& group = std::isfinite(x) ? valid : invalid;
    if (!group.empty()) group += "  \r\n";
    group +=
        varName + "=" + (std::isfinite(x) ? " " : " #Invalid# ") + InvariantNumber::ToShortest(x);
  }
  text += invalid;
  if (!invalid.empty()) text += "\r\n";
  text += valid;
  if (OverflowedFromFiniteInputs()) throw NonFiniteDerivativeError(text);
  throw DeqEvaluationError(text);
}

void EngDeq::Derivative_deq(const std::vector<double>& y, std::vector<double>& dydx, int length,
                            double x) {
  const int m = ExplicitCount;
  const int n = DiffCount;
  // The vectors are 1-based with index 0 unused: y needs n+1 entries, and dydx needs only as many
  // as length allows.
  if (y.size() < static_cast<std::size_t>(n + 1) ||
      dydx.size() < static_cast<std::size_t>(std::min(length, n + 1))) {
    throw std::out_of_range("Derivative_deq: state or derivative vector too short.");
  }

  Parser.SetVariable(0, x);
  for (int i = 1; i <= n; ++i) Parser.SetVariable(m + i, y[static_cast<std::size_t>(i)]);

  for (int i = 1; i <= m; ++i) {
    const double v = Parser.EvaluateExpression(i - 1);
    // Stored before the finiteness check so the failure listing shows the bad value, and so later
    // explicit expressions read this call's result.
    Parser.SetVariable(i, v);
    if (!std::isfinite(v)) ThrowExplicitFailure(i, v);
    if (Parser.ErrorFlag()) {
      throw DeqEvaluationError("Error solving the variable " +
                               ExplicitNames[static_cast<std::size_t>(i)] + " " +
                               Parser.ErrorMessage());
    }
  }

  // length caps the derivatives computed: with n = 3 and length = 2, only dydx[1] is written.
  for (int i = 1; i <= n && i < length; ++i) {
    const double d = Parser.EvaluateExpression(m + i - 1);
    dydx[static_cast<std::size_t>(i)] = d;
    const std::string& name = DiffNames[static_cast<std::size_t>(i)];
    if (!std::isfinite(d)) {
      std::string text = "Error solving the derivative of " + name;
      if (Parser.ErrorFlag()) text += " (" + Parser.ErrorMessage() + ")";
      text += ". " + name + "' = " + InvariantNumber::ToShortest(d);
      if (OverflowedFromFiniteInputs()) throw NonFiniteDerivativeError(text);
      throw DeqEvaluationError(text);
    }
    if (Parser.ErrorFlag()) {
      throw DeqEvaluationError("Error solving the derivative of " + name + ". " +
                               Parser.ErrorMessage());
    }
  }
}

SolutionSnapshots EngDeq::NewSnapshots(double x1, double x2) {
  // The snapshots receive a pointer to the parser's variable values, so they can read whatever the
  // model last evaluated.
  return SolutionSnapshots(ExplicitCount, DiffCount, &Parser.VariableValues(), kSnapshotBuckets, x1,
                           x2);
}

void EngDeq::FinishSnapshots(SolutionSnapshots& snapshots) {
  // Records the final calculated point before the copy, so Kount and the output arrays include it.
  snapshots.StoreCalculatedPoint(true);
  snapshots.CopyToOutputArrays(Kount, XValues, DepValues, ExplValues);
}

void EngDeq::StopForTooManySteps(double x) {
  TooManySteps = true;
  StopX = x;
}

DeqModel::ErrorState EngDeq::EvaluationError() const {
  return {Parser.ErrorFlag(), Parser.DomainErrorFlag(), Parser.ErrorMessage()};
}

// Restores a state taken from EvaluationError. The parser is cleared first, so a state without
// Error leaves no error behind.
void EngDeq::SetEvaluationError(const ErrorState& state) {
  Parser.ClearError();
  if (state.Error) Parser.SetError(state.Message, state.Domain);
}

void EngDeq::CheckCancellation() const {
  if (cancellation_.IsAbortRequested()) NR_Public::nrerror("Calculation aborted.");
}

}  // namespace varkolin
