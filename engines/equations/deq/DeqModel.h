#pragma once

#include <cmath>

#include <stdexcept>
#include <string>
#include <vector>

#include "engines/equations/deq/SolutionSnapshots.h"

namespace varkolin {

// What Derivative_deq throws when the model cannot be evaluated at the point
// asked about: an explicit value or a derivative that is not finite, or an
// error the evaluator recorded (a domain error). The texts begin with "Error
// solving the " or "Runtime error evaluating ". Inside a trial step this only
// says that the step was too large (TrialEvaluation).
class DeqEvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What Derivative_deq throws when, from a finite state and abscissa, a value
// came out infinite or NaN with no evaluator error recorded: the arithmetic
// overflowed (a product past the doubles, Infinity - Infinity), which says
// the state was pushed too far rather than that the model is undefined
// there. The text is the one every other evaluation failure carries, so a
// caller that does not look for this type sees no difference; a trial of an
// extrapolation method catches it and only fails that column.
class NonFiniteDerivativeError : public DeqEvaluationError {
 public:
  using DeqEvaluationError::DeqEvaluationError;
};

// What an integrator sees of the problem it integrates: the derivatives, the
// stop request, the evaluator's error state (kept across an abandoned trial
// step), and a sink for the points the report shows. The engine is one such
// model; a test may be another, over a plain function.
class DeqModel {
 public:
  // The evaluator's error as a failed evaluation left it.
  struct ErrorState {
    bool Error = false;
    bool Domain = false;
    std::string Message;
  };

  virtual ~DeqModel() = default;

  // dydx[1..n] (indexes below `length` only) at (x, y[1..n]); throws
  // DeqEvaluationError when the model cannot be evaluated there. A snapshot
  // taken right after holds this point.
  virtual void Derivative_deq(const std::vector<double>& y, std::vector<double>& dydx, int length,
                              double x) = 0;
  // Throws NumericalError "Calculation aborted." when the run was asked to
  // stop; AbortRequested only asks.
  virtual void CheckCancellation() const = 0;
  virtual bool AbortRequested() const = 0;
  virtual ErrorState EvaluationError() const = 0;
  // An empty state clears the error.
  virtual void SetEvaluationError(const ErrorState& state) = 0;

  // The sink of reported points over [x1, x2]; ClearPoints empties the
  // output before a run, FinishSnapshots records the end and fills it.
  virtual SolutionSnapshots NewSnapshots(double x1, double x2) = 0;
  virtual void FinishSnapshots(SolutionSnapshots& snapshots) = 0;
  virtual void ClearPoints() = 0;
  // Marks the run as stopped at x; the integrator returns without output.
  virtual void StopForTooManySteps(double x) = 0;
  // Multiplies the integrators' step and pass limits: a solve that only
  // checks another one's accuracy may take more steps than a run may.
  virtual int StepBudgetScale() const { return 1; }
  // The longest step a run over [x1, x2] takes: a thirtieth of the
  // interval. A solve in pieces keeps the step of the whole interval.
  virtual double LongestStep(double x1, double x2) const { return std::abs(x2 - x1) / 30; }

 protected:
  DeqModel() = default;
  DeqModel(const DeqModel&) = default;
  DeqModel& operator=(const DeqModel&) = default;
};

}  // namespace varkolin
