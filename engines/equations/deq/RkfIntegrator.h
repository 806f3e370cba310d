#pragma once

#include <array>
#include <vector>

namespace varkolin {

class DeqModel;

// The embedded explicit Runge–Kutta–Fehlberg pairs 4(5) and 5(6): one driver
// with local extrapolation (the step advances with the higher-order solution)
// and per-step error control; the two methods differ only in their tableau.
class RkfIntegrator {
 public:
  static constexpr int kMaxStages = 8;

  // Coefficients indexed from 1 (element 0 unused) so that they read like
  // the published tables. The error estimate is
  // h * ErrorFactor * Σ e[s] k[s]; ErrorFactor lets the 5(6) pair keep its
  // customary (5/66)(k1 + k6 - k7 - k8) form.
  struct Tableau {
    int Stages = 0;
    std::array<double, kMaxStages + 1> c{};
    std::array<std::array<double, kMaxStages + 1>, kMaxStages + 1> a{};
    std::array<double, kMaxStages + 1> b{};
    std::array<double, kMaxStages + 1> e{};
    double ErrorFactor = 1.0;
    double RejectExponent = 0;  // shrink factor 0.9 (tol/err)^p
    double AcceptExponent = 0;  // growth factor 0.9 (tol/err)^q
  };

  static const Tableau& Rkf45();
  static const Tableau& Rkf56();

  // Passes through the step loop before the run counts as too many steps.
  static constexpr int kMaxPasses = 10000;
  // Consecutive accepted steps that leave x where it was.
  static constexpr int kMaxStepsWithoutProgress = 20;

  // Integrates the model from x1 to x2 (either direction). x1 is
  // advanced after every accepted step, h receives the step proposed next,
  // y holds the state of the last accepted step. nok counts accepted steps,
  // nbad rejected steps plus steps forced up to the minimum step. Points go
  // to the engine through its collector; a stop for too many steps is marked
  // in the engine and leaves its output alone. An evaluation error inside a
  // trial (a stage, or the point the step would end on) rejects the step
  // and quarters it. When the step would fall below its minimum the state is
  // held to x2 if it has come to rest there (TrialEvaluation::HoldToEnd);
  // otherwise the error ends the run as an exception. Evaluation errors at
  // the start point and a cancellation propagate as exceptions.
  static void Integrate(const Tableau& tableau, DeqModel& engine, int nvar, double& x1,
                        const double& x2, double& h, const double& tol, std::vector<double>& y,
                        int& nok, int& nbad);
};

}  // namespace varkolin
