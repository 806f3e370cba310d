#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/equations/nle/NleResidualSystem.h"
#include "engines/equations/nle/NleSystemSolver.h"
#include "engines/kernels/NR_Public.h"
#include "engines/kernels/NR_REG.h"

namespace varkolin {
namespace {

// Full Newton steps that settle a method's answer to the residual
// tolerance; each must cut the largest residual at least this much to be
// followed by another.
constexpr int kPolishSteps = 50;
constexpr double kPolishProgress = 0.5;

// The engine's equations as a residual system: the parser evaluates them,
// an evaluation error stays on the engine until the driver clears it, and
// every iteration goes into the engine's trace.
class EngineResidualSystem final : public NleResidualSystem {
 public:
  explicit EngineResidualSystem(EngNle& engine) : engine_(engine) {}
  int Size() const override { return engine_.ImplicitCount; }
  bool Evaluate(const std::vector<double>& x, std::vector<double>& f) override {
    engine_.Fx(x, f);
    return !engine_.HasLoadError;
  }
  bool AbortRequested() const override { return engine_.Cancellation.IsAbortRequested(); }
  void Progress(int iteration, const std::vector<double>& f) override {
    engine_.RecordNlesProgress(iteration, f);
  }

 private:
  EngNle& engine_;
};

}  // namespace

void EngNle::RunSystemSolver(const std::function<void(NleSystemSolver&)>& method) {
  EngineResidualSystem system(*this);
  NleSystemSolver solver(system);
  solver.Residuals = std::move(Residuals);
  solver.AttemptIterations = AttemptIterations;
  solver.MeritCount = MeritCount;
  // A method that gives up by an exception leaves its state for the
  // driver all the same.
  struct CarryBack {
    EngNle& engine;
    NleSystemSolver& solver;
    ~CarryBack() {
      engine.Residuals = std::move(solver.Residuals);
      engine.AttemptIterations = solver.AttemptIterations;
      engine.MeritCount = solver.MeritCount;
    }
  } carryBack{*this, solver};
  method(solver);
}

bool EngNle::SafeNewtonJacobian(std::vector<double>& x, int n, Matrix& jacobian,
                                std::vector<double>& work) {
  bool ok = false;
  RunSystemSolver([&](NleSystemSolver& s) { ok = s.SafeNewtonJacobian(x, n, jacobian, work); });
  return ok;
}

double EngNle::StepLengthCap(const std::vector<double>& x, int n) {
  return NleSystemSolver::StepLengthCap(x, n);
}

double EngNle::fmin(const std::vector<double>& x) {
  double merit = 0;
  RunSystemSolver([&](NleSystemSolver& s) { merit = s.fmin(x); });
  return merit;
}

bool EngNle::mnewt(std::vector<double>& x, int n, int ntrial, double tolx, double tolf) {
  bool converged = false;
  RunSystemSolver([&](NleSystemSolver& s) { converged = s.mnewt(x, n, ntrial, tolx, tolf); });
  return converged;
}

void EngNle::newt(std::vector<double>& x, int n, bool& check, int maxits, double tolf,
                  double tolmin, double tolx) {
  RunSystemSolver([&](NleSystemSolver& s) { s.newt(x, n, check, maxits, tolf, tolmin, tolx); });
}

double EngNle::lnsrch(int n, const std::vector<double>& xold, const std::vector<double>& g,
                      std::vector<double>& p, std::vector<double>& x, double& f, bool& check,
                      double fold, double stpmax) {
  double merit = 0;
  RunSystemSolver(
      [&](NleSystemSolver& s) { merit = s.lnsrch(n, xold, g, p, x, f, check, fold, stpmax); });
  return merit;
}

double EngNle::PolishRoot(std::vector<double>& x, int n,
                          const std::function<bool(const std::vector<double>&)>& admissible) {
  const auto largest = [n](const std::vector<double>& f) {
    double m = 0;
    for (int i = 1; i <= n; ++i) m = std::max(m, std::fabs(f[i]));
    return m;
  };
  Residuals = Vector(n);
  Fx(x, Residuals);
  if (HasLoadError) return std::numeric_limits<double>::infinity();
  double best = largest(Residuals);
  Matrix jacobian = SquareMatrix(n);
  std::vector<double> work = Vector(n);
  std::vector<double> step = Vector(n);
  std::vector<double> trial = Vector(n);
  std::vector<double> f = Vector(n);
  for (int k = 0; k < kPolishSteps && !(best <= TolF); ++k) {
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (!SafeNewtonJacobian(x, n, jacobian, work)) break;
    for (int i = 1; i <= n; ++i) step[i] = -Residuals[i];
    int singular = 0;
    NR_REG::Gauss_Jordan(n, jacobian, step, singular);
    if (singular != 0) break;
    bool finite = true;
    for (int i = 1; i <= n; ++i) {
      trial[i] = x[i] + step[i];
      finite = finite && std::isfinite(trial[i]);
    }
    if (!finite || !admissible(trial)) break;
    Fx(trial, f);
    if (HasLoadError) break;
    const double reached = largest(f);
    if (!(reached < best)) break;
    x = trial;
    Residuals = f;
    ++AttemptIterations;
    RecordNlesProgress(AttemptIterations, Residuals);
    // Even at a double root each full step quarters the residual; slower
    // progress means rounding has the last word.
    const bool stalled = reached > kPolishProgress * best;
    best = reached;
    if (stalled) break;
  }
  CleanErrorFlags();
  // The Jacobian left the parser at a shifted point: bring it back to x.
  Fx(x, Residuals);
  return best;
}

}  // namespace varkolin
