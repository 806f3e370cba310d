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
// Newton steps that settle an answer whose residuals already pass but whose
// unknowns a step would still move: at a simple root a few suffice, at a
// root where the Jacobian is singular each halves the distance.
constexpr int kSettleSteps = 50;
constexpr double kTowardZero = 0.9;
constexpr double kDoubleEpsilon = std::numeric_limits<double>::epsilon();
// Rounding of a sum of terms: a residual this many ulps of the largest
// term is as good as zero (as the one-equation search judges).
constexpr double kTermRoundingUlps = 16;
// No relative test is finer than the spacing of doubles about the unknown.
constexpr double kFinestRelativeStep = 4 * kDoubleEpsilon;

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
                                std::vector<double>& work, double floor) {
  bool ok = false;
  RunSystemSolver(
      [&](NleSystemSolver& s) { ok = s.SafeNewtonJacobian(x, n, jacobian, work, floor); });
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

std::vector<double> EngNle::EquationRounding(int n) {
  // The rounding each residual carries at the point the parser holds: a
  // few ulps of its largest term. An equation without terms of its own is
  // taken at unit scale, as the residual test takes it.
  SyncTermParser();
  std::vector<double> rounding = Vector(n);
  for (int i = 1; i <= n; ++i) {
    const double largest = LargestTerm(i);
    rounding[i] = kTermRoundingUlps * kDoubleEpsilon * (largest < 0 ? 1.0 : largest);
  }
  return rounding;
}

EngNle::SettlingJacobian EngNle::SettlingStep(std::vector<double>& x, int n, Matrix& inverse,
                                              std::vector<double>& work, std::vector<double>& step,
                                              bool floored) {
  // Increments relative to each unknown's own size change no residual of an
  // unknown a method left far below its equations' scale (a method may
  // stop at 1e-20 where the root is 5): the differences are taken again
  // with increments of at least kSafeNewtonStep, as at an unknown of 0.
  // Only at the method's own answer: once stepped from, a singular
  // Jacobian is a double root's, where an increment that large would bias
  // the slope and hide how far the root still is.
  for (const double floor : {0.0, 1.0}) {
    if (floor > 0.0 && !floored) break;
    if (!SafeNewtonJacobian(x, n, inverse, work, floor)) return SettlingJacobian::kNone;
    for (int i = 1; i <= n; ++i) step[i] = -Residuals[i];
    Matrix jacobian = inverse;
    int singular = 0;
    NR_REG::Gauss_Jordan(n, inverse, step, singular);
    if (singular == 0) return SettlingJacobian::kInverted;
    inverse = std::move(jacobian);
  }
  return SettlingJacobian::kSingular;
}

std::vector<int> EngNle::UnansweredUnknowns(int n, const Matrix& jacobian) {
  std::vector<int> unknowns;
  for (int j = 1; j <= n; ++j) {
    bool answers = false;
    for (int i = 1; i <= n && !answers; ++i) answers = jacobian[i][j] != 0.0;
    if (!answers) unknowns.push_back(j);
  }
  if (unknowns.empty()) {
    for (int j = 1; j <= n; ++j) unknowns.push_back(j);
  }
  return unknowns;
}

std::vector<int> EngNle::SettleRoot(
    std::vector<double>& x, int n,
    const std::function<bool(const std::vector<double>&)>& admissible,
    std::vector<int>& undetermined) {
  const double tolX = std::max(TolX, kFinestRelativeStep);
  Matrix inverse = SquareMatrix(n);
  std::vector<double> work = Vector(n);
  std::vector<double> step = Vector(n);
  std::vector<double> trial = Vector(n);
  std::vector<double> f = Vector(n);
  // How far each unknown may still move: TolX of its size, and what the
  // rounding of the residuals alone would move it.
  std::vector<double> allowed = Vector(n);
  // An unknown a step would shrink by a tenth or more may be headed for a
  // root at zero (at a singular one each step only halves it), which has
  // no size of its own to judge a step against: its size is then at least
  // what the method left it at.
  const std::vector<double> start = x;
  const auto movingUnknowns = [&]() {
    std::vector<int> moving;
    for (int j = 1; j <= n; ++j) {
      const bool towardZero = std::fabs(x[j] + step[j]) < kTowardZero * std::fabs(x[j]);
      const double size =
          towardZero ? std::max(std::fabs(x[j]), std::fabs(start[j])) : std::fabs(x[j]);
      allowed[j] = std::max(tolX * size, std::numeric_limits<double>::min());
      if (!(std::fabs(step[j]) <= allowed[j])) moving.push_back(j);
    }
    // Most answers are settled on TolX alone; the rounding takes the terms
    // of every equation, at x (the Jacobian left the parser elsewhere).
    if (moving.empty()) return moving;
    Fx(x, f);
    const std::vector<double> rounding = EquationRounding(n);
    moving.clear();
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) allowed[j] += std::fabs(inverse[j][i]) * rounding[i];
      if (!(std::fabs(step[j]) <= allowed[j])) moving.push_back(j);
    }
    return moving;
  };
  // The largest step beside what is allowed, for the step -inverse * r.
  const auto excess = [&](const std::vector<double>& r) {
    double m = 0;
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int i = 1; i <= n; ++i) s -= inverse[j][i] * r[i];
      m = std::max(m, std::fabs(s) / allowed[j]);
    }
    return m;
  };
  std::vector<int> moving;
  for (int k = 0; k <= kSettleSteps && !HasLoadError; ++k) {
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    // Where the Jacobian cannot be formed no step says how far a root is:
    // the method's answer is taken as it stands. Where it has no inverse,
    // an answer already stepped from stays as unsettled as the last step
    // left it (near a double root the differences drown in rounding
    // first); one not yet stepped from cannot pass as settled.
    const SettlingJacobian jacobian = SettlingStep(x, n, inverse, work, step, k == 0);
    if (jacobian == SettlingJacobian::kNone) break;
    if (jacobian == SettlingJacobian::kSingular) {
      if (k == 0) undetermined = UnansweredUnknowns(n, inverse);
      break;
    }
    moving = movingUnknowns();
    if (moving.empty() || k == kSettleSteps) break;
    bool finite = true;
    for (int i = 1; i <= n; ++i) {
      trial[i] = x[i] + step[i];
      finite = finite && std::isfinite(trial[i]);
    }
    if (!finite || !admissible(trial)) break;
    const double before = excess(Residuals);
    CleanErrorFlags();
    Fx(trial, f);
    if (HasLoadError) break;
    double largest = 0;
    for (int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(f[i]));
    // The step is taken when the residuals still pass and the step the
    // same Jacobian would take next is shorter: the point is nearer the
    // root in every unknown's own scale, not only in the residuals.
    if (!(largest <= TolF) || !(excess(f) < before)) break;
    x = trial;
    Residuals = f;
    ++AttemptIterations;
    RecordNlesProgress(AttemptIterations, Residuals);
  }
  CleanErrorFlags();
  // The Jacobian and the trial left the parser elsewhere: bring it to x.
  Fx(x, Residuals);
  return moving;
}

}  // namespace varkolin
