/*
 * Checks that the model can be evaluated at a point, repairs bounds and a start where it cannot,
 * and wraps the evaluation callbacks with a stop check. CanEvaluateAt is the test every repair
 * uses. SanitizeInitialGuess first nudges each singular finite bound inward, then clamps X0, then
 * tries moving one variable at a time, and finally moves all variables together, drawing
 * candidates from kMultipliers scaled by StepScale. Each repair is reported as a Warning and a
 * final failure as an Error.
 */
#include "engines/optimisation/common/NlpOptInputs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/optimisation/common/NativeBounds.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool AllFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::string G6(double value) {
  return InvariantNumber::FormatG(value, 6);
}

// Fragment that goes between the old value, after its opening parenthesis, and the new value in
// the repair warnings.
const char* const kSingularity =
    ") caused a numerical singularity (0/0 or division by zero) and was surgically perturbed to ";

}  // namespace

bool NlpOptInputs::CanEvaluateAt(const std::vector<double>& x) const {
  bool ok = true;
  // The checks stop at the first non-finite result. Equalities, inequalities and residuals are
  // tried only when declared present (NEq, NIneq, IsLsq), and an exception of any type counts as
  // failure.
  try {
    if (ClearEvalError) ClearEvalError();
    if (ObjectiveFunc && !std::isfinite(ObjectiveFunc(x))) ok = false;
    if (ok && EqualitiesFunc && NEq > 0 && !AllFinite(EqualitiesFunc(x))) ok = false;
    if (ok && InequalitiesFunc && NIneq > 0 && !AllFinite(InequalitiesFunc(x))) ok = false;
    if (ok && IsLsq && ResidualsFunc && !AllFinite(ResidualsFunc(x))) ok = false;
  } catch (...) {
    ok = false;
  }
  // Whatever happened, the next evaluation must start clean.
  try {
    if (ClearEvalError) ClearEvalError();
  } catch (...) {
    ok = false;
  }
  return ok;
}

std::string NlpOptInputs::VariableName(std::size_t i) const {
  // Unnamed variables are numbered from 1: index 0 gives "x1".
  return i < VarNames.size() ? VarNames[i] : "x" + std::to_string(i + 1);
}

bool NlpOptInputs::InBounds(std::size_t i, double v) const {
  // A missing bound counts as infinite; a NaN v fails both comparisons and so is out of bounds.
  const double lo = i < Lower.size() ? Lower[i] : -kInfinity;
  const double hi = i < Upper.size() ? Upper[i] : kInfinity;
  return lo <= v && v <= hi;
}

double NlpOptInputs::StepScale(double value, double range) {
  // Example: value 0.02 with range 5 gives min(1, 0.5) = 0.5; value 300 with no finite range gives
  // 300.
  double s = std::max(std::fabs(value), 1.0);
  if (std::isfinite(range)) s = std::min(s, 0.1 * range);
  return s;
}

bool NlpOptInputs::SanitizeInitialGuess(std::vector<MessageItem>* messages) {
  auto report = [messages](MessageSeverity severity, std::string text) {
    if (messages != nullptr) messages->emplace_back(severity, std::move(text), -1);
  };
  const std::size_t n = X0.size();
  // An empty start needs no repair and counts as evaluable.
  if (n == 0) return true;

  // A bound the model cannot be evaluated at is moved inward by a small
  // fraction of its scale (or of the box), so a solver that steps onto it
  // does not fail there. `inward` is +1 for the lower bounds, -1 for the
  // upper; `others` are the bounds on the far side.
  auto moveInward = [&](std::vector<double>& bounds, const std::vector<double>& others,
                        double inward, const char* which) {
    // Each bound is tried with the other coordinates at X0, which is not yet clamped; trial[i]
    // goes back to X0[i] after each i.
    std::vector<double> trial = X0;
    for (std::size_t i = 0; i < n && i < bounds.size(); ++i) {
      const double bound = bounds[i];
      if (!std::isfinite(bound)) continue;
      trial[i] = bound;
      if (!CanEvaluateAt(trial)) {
        // A missing far bound counts as infinite on the far side. Example: lower 0 and upper 10
        // give range 10, s = min(1, 1) = 1, and a first candidate of 0.1.
        const double other = i < others.size() ? others[i] : inward * kInfinity;
        const double lo = inward > 0 ? bound : other;
        const double hi = inward > 0 ? other : bound;
        const double range = std::isfinite(other) && hi > lo ? hi - lo : kInfinity;
        const double s = StepScale(bound, range);
        // Only |m| is used, so every candidate lies on the inward side. A candidate must stay
        // strictly short of the far bound, and a bound with no evaluable candidate is left as it
        // was.
        for (double m : kMultipliers) {
          const double c = bound + inward * (std::fabs(m) * s);
          if (!(inward > 0 ? c < other : c > other)) continue;
          trial[i] = c;
          if (CanEvaluateAt(trial)) {
            bounds[i] = c;
            report(MessageSeverity::Warning, std::string(which) + " bound for variable '" +
                                                 VariableName(i) + "' (" + G6(bound) +
                                                 kSingularity + G6(c) + ".");
            break;
          }
        }
      }
      trial[i] = X0[i];
    }
  };
  moveInward(Lower, Upper, 1, "Lower");
  // The upper pass runs after the lower one, so its far-side limits are the lower bounds as
  // already moved.
  moveInward(Upper, Lower, -1, "Upper");

  // Clamping needs both arrays to cover every variable. Moved bounds persist even when the start
  // cannot be repaired.
  if (Lower.size() == n && Upper.size() == n) NativeBounds::ClampInPlace(X0, Lower, Upper);
  if (CanEvaluateAt(X0)) return true;

  auto rangeOf = [this](std::size_t i) {
    const double lo = i < Lower.size() ? Lower[i] : -kInfinity;
    const double hi = i < Upper.size() ? Upper[i] : kInfinity;
    return std::isfinite(lo) && std::isfinite(hi) && hi > lo ? hi - lo : kInfinity;
  };

  // One variable at a time, never leaving the box.
  {
    std::vector<double> trial = X0;
    // The first candidate that works returns at once, so at most one variable is moved. Candidates
    // outside the box are skipped, and trial[i] goes back to x before the next one.
    for (std::size_t i = 0; i < n; ++i) {
      const double x = X0[i];
      const double range = rangeOf(i);
      for (double m : kMultipliers) {
        const double c = x + m * StepScale(x, range);
        if (!InBounds(i, c)) continue;
        trial[i] = c;
        if (CanEvaluateAt(trial)) {
          X0[i] = c;
          report(MessageSeverity::Warning, "Initial guess for variable '" + VariableName(i) +
                                               "' (" + G6(x) + kSingularity + G6(c) + ".");
          return true;
        }
        trial[i] = x;
      }
    }
  }

  // All variables together.
  const std::vector<double> base = X0;
  for (double m : kMultipliers) {
    std::vector<double> c(n);
    bool inside = true;
    for (std::size_t i = 0; i < n && inside; ++i) {
      // Every variable moves by the same multiplier times its own scale; if any one leaves the
      // box, that multiplier is rejected for all.
      c[i] = base[i] + m * StepScale(base[i], rangeOf(i));
      inside = InBounds(i, c[i]);
    }
    if (!inside) continue;
    if (CanEvaluateAt(c)) {
      X0 = c;
      report(MessageSeverity::Warning,
             "Initial variable guesses caused a numerical singularity (0/0 or division by zero) "
             "and were "
             "surgically perturbed.");
      return true;
    }
  }

  report(MessageSeverity::Error,
         "Initial guess causes an invalid numeric value (such as 0/0 or division by zero) that "
         "could not be "
         "resolved by perturbation.");
  return false;
}

void NlpOptInputs::GuardEvaluations(const std::function<void()>& check) {
  // Each wrapper holds its own copy of check and of the former callback, so calling this twice
  // nests two checks. Empty callbacks stay empty, and ClearEvalError, ExplicitValuesFunc and
  // CurvaturePairsFunc are not wrapped.
  const auto guard = [&check](auto& callback) {
    if (!callback) return;
    callback = [check, inner = std::move(callback)](const std::vector<double>& x) {
      check();
      return inner(x);
    };
  };
  guard(ObjectiveFunc);
  guard(EqualitiesFunc);
  guard(InequalitiesFunc);
  guard(ResidualsFunc);
  guard(ResidualsAndYObsFunc);
}

}  // namespace varkolin
