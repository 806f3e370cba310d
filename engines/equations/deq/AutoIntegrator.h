#pragma once

#include <vector>

#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

class DeqModel;

// The integrator of programs that name no method: RKF45 (with the step
// advancing on the fifth-order solution) under a watch for stiffness. A
// probe estimates the fastest decay rate from the diagonal of the Jacobian,
// and where the components are coupled strongly enough to matter, from the
// whole Jacobian by power iteration; when that rate predicts more explicit steps for stability than
// the interval is worth, or when the explicit method exhausts its budgets, the explicit trajectory
// is discarded and the whole interval is integrated again from the initial state with the
// Rosenbrock method. Every decision is an Info message starting "Auto ODE — ".
class AutoIntegrator {
 public:
  // A probe predicting more than this many stability-limited explicit
  // steps over the remaining interval switches to the stiff method.
  static constexpr double kStiffWorkThreshold = 5000;
  // Above this prediction the probe runs every 4 accepted steps instead of 16.
  static constexpr double kWatchWorkThreshold = 1250;
  static constexpr int kTrialBudget = 20001;
  static constexpr int kEvaluationBudget = 200000;
  static constexpr int kMaxConsecutiveRejections = 40;
  // Evaluations the power iteration of a probe may spend on the coupled
  // decay rate; it stops earlier once the estimate settles to 0.1 %.
  static constexpr int kPowerIterations = 25;

  // Tolerances are clamped: rtol to [100 ulp, 1e-6], atol = max(rtol 1e-6,
  // 1e-14).
  static constexpr double kMaxRelativeTolerance = 1e-6;
  static constexpr double kMinRelativeTolerance = 2.220446049250313e-14;

  // What the caller reads from the program: whether it set the minimum step
  // (DEQ_HMIN binds the explicit steps and is passed on to the stiff
  // method), and the divisor of the clamped tolerance. tighten > 1 lets the
  // accuracy check solve again at a tolerance truly tighter than the one the
  // run used, even where the clamp made looser requests equal.
  struct Options {
    bool MinimumStepGiven = false;
    double Tighten = 1.0;
  };

  // The method the report shows and the explicit settings it echoes, kept
  // up to date as the run goes, so that a run that ends in an exception
  // still names the method it was in. Made stays false when the arguments
  // were refused before any method started.
  struct Choice {
    bool Made = false;
    bool Stiff = false;
    double RkfStep = 0;
    double RkfTolerance = 0;
  };

  // Arguments as the run passes them: the state (1-based; on return the
  // final state when x2 was reached, else the initial state), the number of
  // equations, the interval, the tolerance (RequestedTolerance already
  // applied), the absolute first step (FirstStep already applied) and the
  // minimum step. Points and a stop for too many steps go to the model;
  // every decision is appended to `messages`, after the Info messages of an
  // earlier run are taken out. Argument errors, an unusable initial state,
  // evaluation errors at accepted points and a cancellation propagate as
  // exceptions, after a "Failed" or "Cancelled" message. A trial the model
  // cannot evaluate only shrinks the explicit step; when that leaves a step
  // too small to make progress, the state is held to x2 if it has come to
  // rest there (TrialEvaluation::HoldToEnd) before the stiff method is tried.
  static void Integrate(DeqModel& model, std::vector<MessageItem>& messages, Choice& choice,
                        std::vector<double>& ystart, int nvar, double x1, double x2, double eps,
                        double h1, double hmin, int& nok, int& nbad, const Options& options);

  // The tolerance the program asks of this method: DEQ_EPS, or the RKF
  // tolerance hint standing in when DEQ_EPS is absent, else eps.
  static double RequestedTolerance(const ProgramMetaData& program, double eps);
  // The first step the program asks of this method: the RKF step hint (an
  // absolute step, not a fraction of the range) standing in when DEQ_H1 is
  // absent, else h1.
  static double FirstStep(const ProgramMetaData& program, double h1);
};

}  // namespace varkolin
