#pragma once

#include <array>
#include <vector>

namespace varkolin {

class DeqModel;

// Six-stage linearly implicit Rosenbrock method of order four with an
// embedded error estimate (the RODAS coefficient set, gamma = 0.25), for
// stiff systems. Every step rebuilds the Jacobian by forward differences,
// factorises (1/(gamma h)) I - J once per attempt and solves the six stage
// systems with the same factors. The method is stiffly accurate: the new
// state is the sixth stage state plus k6, and k6 alone is the error
// estimate.
class RosenbrockIntegrator {
 public:
  static constexpr int kStages = 6;
  static constexpr double kGamma = 0.25;

  // Coefficients indexed from 1 so that they read like the published table.
  struct Coefficients {
    std::array<double, kStages + 1> c{};  // stage nodes
    std::array<double, kStages + 1> d{};  // time-derivative factors
    std::array<std::array<double, kStages + 1>, kStages + 1> a{};
    std::array<std::array<double, kStages + 1>, kStages + 1> cc{};  // the c_ij of the stages
    std::array<double, kStages + 1> b{};
  };
  static const Coefficients& Rodas();

  // Accepted steps per call before the run counts as too many steps.
  static constexpr int kMaxAcceptedSteps = 10000;
  // Attempts at one step (failed factorisations, non-finite stages and
  // rejections together).
  static constexpr int kMaxAttemptsPerStep = 50;
  // Consecutive accepted steps that leave x (practically) where it was.
  static constexpr int kMaxStepsWithoutProgress = 120;

  // Integrates the engine's model from x1 to x2 (either direction). eps is
  // the relative tolerance (clamped to [100 ulp, 1e-6]; 1e-6 when 0), h1 the
  // absolute first step (0: chosen from the interval), hmin the user's
  // minimum step, honoured only when the program carries the hint DEQ_HMIN.
  // Points go to the engine through its collector; a stop for too many steps
  // is marked in the engine and leaves its output alone. An evaluation
  // error inside an attempt (a stage, or the point the step would end on)
  // fails the attempt and quarters the step. When the step would fall below
  // its minimum the state is held to x2 if it has come to rest there
  // (TrialEvaluation::HoldToEnd); otherwise the error ends the run as an
  // exception. Evaluation errors at accepted points (the start, the
  // Jacobian) and a cancellation propagate as exceptions. hmin binds the
  // steps only when the program gave it (minimumStepGiven).
  static void Integrate(DeqModel& engine, std::vector<double>& ystart, int nvar, double x1,
                        double x2, double eps, double h1, double& hmin, int& nok, int& nbad,
                        bool minimumStepGiven);
};

}  // namespace varkolin
