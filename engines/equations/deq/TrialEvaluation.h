#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace varkolin {

class DeqModel;

// The evaluations of a trial step of the RKF, Rosenbrock and automatic
// integrators: the stages, and the point the step would end on, which is
// evaluated before the step is accepted. A trial that leaves the model's
// domain (the square root of a state that overshot below zero) or makes a
// derivative non-finite only says that the step was too large: the
// integrator rejects it and shrinks the step. The failure is kept until the
// integrator decides: Forget before the next attempt, or, when the step would
// fall below its minimum, HoldToEnd and failing that RethrowIfFailed, which
// ends the run with the model's own message and the evaluator's error state
// as the failed evaluation left it (so a domain error counts as a known
// error).
class TrialEvaluation {
 public:
  explicit TrialEvaluation(DeqModel& model) : engine_(model) {}

  // The model's Derivative_deq at (x, y): true when it succeeded. An evaluation
  // error of the model (DeqEvaluationError) gives false and is kept, unless
  // the run was asked to stop; every other exception propagates.
  bool Derivative(const std::vector<double>& y, std::vector<double>& dydx, int length, double x);

  // A failed evaluation is kept.
  bool Failed() const { return static_cast<bool>(failure_); }
  // The kept failure is a bare overflow from a finite point
  // (NonFiniteDerivativeError), not an error the model reported.
  bool FailedOnOverflow() const { return failure_ && overflow_; }
  // Drops the kept failure and clears the parser's error state, so that the
  // next evaluation does not report the abandoned trial's error.
  void Forget();
  // Ends the run with the kept failure; a plain return when none is kept.
  void RethrowIfFailed();

  // The last resort of a step that trials outside the model's domain shrank
  // below its minimum: the state y held from x to x2, a step of order zero
  // whose error estimate is |x2 - x| times the derivatives at both ends.
  // Taken when the model evaluates at (x2, y) and, for every component i,
  // |x2 - x| * max(|dydx[i]|, |f_i(x2, y)|) <= allowed(|y[i]|), where dydx
  // holds the derivatives at (x, y): the state has come to rest on the
  // domain's boundary (a tank that ran dry), and no trial could step onto it
  // exactly. On success the kept failure is dropped, dydxEnd holds the
  // derivatives at (x2, y) and the parser that point; otherwise the kept
  // failure stands and the parser's error state is as it was.
  bool HoldToEnd(const std::vector<double>& y, const std::vector<double>& dydx, int nvar, double x,
                 double x2, std::vector<double>& dydxEnd,
                 const std::function<double(double)>& allowed);

 private:
  DeqModel& engine_;
  std::exception_ptr failure_;
  // The evaluator's error state the failed evaluation left.
  bool overflow_ = false;
  bool parserError_ = false;
  bool domainError_ = false;
  std::string parserMessage_;
};

}  // namespace varkolin
