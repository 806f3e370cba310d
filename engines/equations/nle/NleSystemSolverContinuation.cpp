#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engines/equations/nle/NleSystemSolver.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/LuDecomposition.h"
#include "language/program/TesEnv.h"

namespace varkolin {
namespace {

// Lower bound of the tolerance and relative finite-difference step. It is
// deliberately not sqrt(machine epsilon) (1.4901161193847656e-8): iteration
// counts and traces depend on the exact value.
constexpr double kRelativeStep = 1.4847425677548044e-8;
constexpr double kMinStep = 1e-10;
// Fraction-to-boundary factor that keeps absolutely constrained roots > 0.
constexpr double kToBoundary = 0.99;

// Each coordinate of the Jacobian's point goes back by subtracting its
// step, and the next columns are taken where that leaves it: iteration
// counts and traces depend on it.

// Scaled partial pivoting, ties to the later row; a pivot of magnitude
// 1e-12 or less fails, a NaN pivot goes on.
constexpr LuDecomposition::FactorRules kLinear1Rules{
    .implicitScaling = true, .laterRowWinsTies = true, .pivotFloor = 1e-12, .floorIncluded = true};

// The result codes of the continuation method.
constexpr int kSolved = 0;
constexpr int kImproperParameters = 1;
constexpr int kStartViolatesConstraints = 2;
constexpr int kIterationLimit = 3;
constexpr int kThetaStepFloor = 4;
constexpr int kNoProgress = 5;

// One run of the constrained continuation method: the homotopy
// H(x, theta) = f(x) - theta f(x0) is followed from theta = 1, where x0
// solves it, down to theta = 0 in equal steps, and at each theta a damped
// Newton corrector brings x back onto the path. A sweep that stalls, or
// that ends with a physically constrained root negative, starts again from
// x0 with steps ten times finer.
class ContinuationRun {
 public:
  ContinuationRun(NleResidualSystem& system, int& attemptIterations, int n, std::vector<double>& x,
                  const std::vector<int>& kinds, int maxIter, std::vector<double>& f,
                  int& iterations, double tol)
      : system_(system),
        attemptIterations_(attemptIterations),
        n_(n),
        x_(x),
        kinds_(kinds),
        maxIter_(maxIter),
        f_(f),
        iterations_(iterations),
        tol_(tol) {}

  // kSolved, or why the run stopped.
  int Run() {
    if (!ParametersProper()) return kImproperParameters;
    tol_ = std::max(tol_, kRelativeStep);
    if (StartViolatesConstraints()) return kStartViolatesConstraints;
    Start();
    for (;;) {
      if (NoProgressReached()) return kNoProgress;
      switch (SweepToFeasibleEnd()) {
        case Outcome::kStalled:
          continue;
        case Outcome::kIterationLimit:
          return kIterationLimit;
        case Outcome::kThetaStepFloor:
          return kThetaStepFloor;
        case Outcome::kDone:
          break;
      }
      if (RootReached()) return kSolved;
      restartPending_ = true;
    }
  }

 private:
  // How a sweep, a step of theta or a corrector ended.
  enum class Outcome { kDone, kStalled, kIterationLimit, kThetaStepFloor };

  bool ParametersProper() const { return !(tol_ < 0 || n_ < 2 || maxIter_ < 0); }

  // 2 absolutely, 1 physically constrained, else 0; kinds may be short.
  int Kind(int i) const {
    return i < static_cast<int>(kinds_.size()) ? kinds_[static_cast<std::size_t>(i)] : 0;
  }

  bool StartViolatesConstraints() const {
    for (int i = 1; i <= n_; ++i) {
      if (x_[i] < 0 && Kind(i) > 0) return true;
    }
    return false;
  }

  // f(x0), the end of the homotopy at theta = 1, and the work arrays.
  void Start() {
    f0_ = NleSystemSolver::Vector(n_);
    system_.Evaluate(x_, f0_);
    system_.Progress(0, f0_);
    x0_ = x_;
    jacobian_ = NleSystemSolver::SquareMatrix(n_);
    normal_ = NleSystemSolver::SquareMatrix(n_);
    factored_ = NleSystemSolver::SquareMatrix(n_);
    scales_.assign(static_cast<std::size_t>(n_) + 1, 1.0);
    shifted_ = NleSystemSolver::Vector(n_);
    dx_ = NleSystemSolver::Vector(n_);
    solution_ = NleSystemSolver::Vector(n_);
  }

  // A stall, or a miss of the root, after the steps were refined once: the
  // iteration is not making progress.
  bool NoProgressReached() const { return dtheta_ / 10 < 0.09; }

  // Sweeps theta from 1 to 0 until a sweep ends with every physically
  // constrained root non-negative; each new sweep is a restart.
  Outcome SweepToFeasibleEnd() {
    for (;;) {
      if (restartPending_) {
        Restart();
        if (ThetaStepFloorReached()) return Outcome::kThetaStepFloor;
      }
      const Outcome sweep = Sweep();
      if (sweep != Outcome::kDone) return sweep;
      EvaluateAtEnd();
      if (!NegativeRootReached()) return Outcome::kDone;
      restartPending_ = true;
    }
  }

  // Back to x0 at theta = 1, with steps of theta ten times finer.
  void Restart() {
    theta_ = 1;
    rho_ = 0.5;
    dtheta_ /= 10;
    steps_ = TesEnv::Fix(1 / dtheta_ + 0.1);
    restartPending_ = false;
    x_ = x0_;
  }

  bool ThetaStepFloorReached() const { return dtheta_ < 0.001; }

  // One sweep: steps_ steps of theta, each corrected onto the path.
  Outcome Sweep() {
    for (int k = 1; k <= steps_; ++k) {
      theta_ -= dtheta_;
      if (theta_ < 0) theta_ = 0;
      const Outcome corrected = Correct();
      if (corrected != Outcome::kDone) return corrected;
    }
    return Outcome::kDone;
  }

  // Damped Newton steps on H(., theta) until the relative step is within
  // the tolerance.
  Outcome Correct() {
    double previous = 1e100;
    for (;;) {
      ++iterations_;
      attemptIterations_ = iterations_;
      Evaluate();
      ss_ = HomotopyResidual();
      if (ResidualStalled(previous)) return Stalled();
      AdaptDamping(previous);
      if (StepFarWorse(previous)) TakeBackStep();
      if (DampingExhausted()) return Stalled();
      if (IterationLimitReached()) return Outcome::kIterationLimit;
      const double smax = ScaledJacobian();
      ComputeStep(smax);
      const double norm = TakeStep();
      previous = ss_;
      if (!(tol_ < std::sqrt(norm))) return Outcome::kDone;
    }
  }

  Outcome Stalled() {
    restartPending_ = true;
    return Outcome::kStalled;
  }

  void Evaluate() {
    system_.Evaluate(x_, f_);
    system_.Progress(iterations_, f_);
  }

  // |H(x, theta)|^2.
  double HomotopyResidual() const {
    double sum = 0;
    for (int i = 1; i <= n_; ++i) {
      const double r = f_[i] - theta_ * f0_[i];
      sum += r * r;
    }
    return sum;
  }

  bool ResidualStalled(double previous) const { return std::fabs(ss_ - previous) < 0.001 * ss_; }

  // The damping grows while the residual does not grow tenfold and shrinks
  // where it grows at all.
  void AdaptDamping(double previous) {
    if (ss_ < 10 * previous && rho_ < 1) rho_ *= 2;
    if (ss_ > previous) rho_ *= 0.25;
  }

  bool StepFarWorse(double previous) const { return ss_ >= 1000 * previous; }

  // The last step made things far worse: take it back, damped harder.
  void TakeBackStep() {
    rho_ *= 0.25;
    for (int i = 1; i <= n_; ++i) x_[i] -= dx_[i] * lambdaLast_;
    Evaluate();
  }

  bool DampingExhausted() const { return rho_ < 0.001; }

  bool IterationLimitReached() const { return iterations_ > maxIter_; }

  // The forward-difference Jacobian of H with each row scaled by its
  // largest entry (at least 1), and f turned into the scaled right-hand
  // side -H / s; returns the largest row scale.
  double ScaledJacobian() {
    FiniteDifferenceJacobian::Compute(
        OneBased(x_, n_),
        {.f0 = OneBased(f_, n_),
         .up = OneBased(shifted_, n_),
         .restore = FiniteDifferenceJacobian::Restore::kUndoMove},
        [](double xj) { return std::max(std::fabs(xj * kRelativeStep), kMinStep); },
        [&](std::span<double>) {
          system_.Evaluate(x_, shifted_);
          return true;
        },
        FiniteDifferenceJacobian::IntoMatrix(jacobian_, 1));
    double smax = 1;
    for (int i = 1; i <= n_; ++i) {
      double rowMax = 0;
      for (int j = 1; j <= n_; ++j) rowMax = std::max(rowMax, std::fabs(jacobian_[i][j]));
      scales_[i] = std::max(1.0, rowMax);
      f_[i] = -(f_[i] - theta_ * f0_[i]) / scales_[i];
      smax = std::max(smax, scales_[i]);
      for (int j = 1; j <= n_; ++j) jacobian_[i][j] /= scales_[i];
    }
    return smax;
  }

  // The Newton step, or the regularised one where that cannot be solved
  // or runs far beyond the damping.
  void ComputeStep(double smax) {
    factored_ = jacobian_;
    dx_ = f_;
    int fail = 0;
    NleSystemSolver::LINEAR1(n_, factored_, dx_, solution_, fail);
    dx_ = solution_;
    if (fail != 0 || NewtonStepTooLong()) RegularisedStep(smax);
  }

  bool NewtonStepTooLong() const {
    bool tooLong = false;
    for (int i = 1; i <= n_; ++i) {
      if (std::fabs(dx_[i]) > 10 * rho_ * std::max(std::fabs(x_[i]), 0.1)) tooLong = true;
    }
    return tooLong;
  }

  // Regularised normal equations: always solvable, and shorter than the
  // Newton step where that one blows up.
  void RegularisedStep(double smax) {
    for (int i = 1; i <= n_; ++i) {
      for (int j = 1; j <= n_; ++j) {
        double acc = 0;
        for (int q = 1; q <= n_; ++q) acc += jacobian_[q][i] * jacobian_[q][j];
        normal_[i][j] = acc;
      }
      normal_[i][i] += smax / scales_[i];
      double rhs = 0;
      for (int q = 1; q <= n_; ++q) rhs += jacobian_[q][i] * f_[q];
      dx_[i] = rhs;
    }
    factored_ = normal_;
    int fail = 0;
    NleSystemSolver::LINEAR1(n_, factored_, dx_, solution_, fail);
    dx_ = solution_;
  }

  // Moves x by the step cut to the damping and, for an absolutely
  // constrained root, short of zero; returns the squared relative step.
  double TakeStep() {
    double lambda = 1;
    for (int i = 1; i <= n_; ++i) {
      if (std::fabs(dx_[i]) > 0) {
        lambda = std::min(lambda, std::fabs(rho_ * std::max(10 * std::fabs(x_[i]), 1.0) / dx_[i]));
      }
      if (dx_[i] < 0 && Kind(i) == 2)
        lambda = std::min(lambda, kToBoundary * std::fabs(x_[i] / dx_[i]));
    }
    double norm = 0;
    for (int i = 1; i <= n_; ++i) {
      x_[i] += dx_[i] * lambda;
      norm += std::fabs(x_[i]) >= tol_ ? (dx_[i] / x_[i]) * (dx_[i] / x_[i]) : dx_[i] * dx_[i];
    }
    lambdaLast_ = lambda;
    return norm;
  }

  // At theta = 0: f and its square norm scaled by the last row scales.
  void EvaluateAtEnd() {
    Evaluate();
    ss_ = 0;
    for (int i = 1; i <= n_; ++i) ss_ += (f_[i] / scales_[i]) * (f_[i] / scales_[i]);
  }

  bool NegativeRootReached() const {
    for (int i = 1; i <= n_; ++i) {
      if (x_[i] < 0 && Kind(i) == 1) return true;
    }
    return false;
  }

  bool RootReached() const { return std::sqrt(ss_) <= 10 * tol_; }

  NleResidualSystem& system_;
  int& attemptIterations_;
  const int n_;
  std::vector<double>& x_;
  const std::vector<int>& kinds_;
  const int maxIter_;
  // The residuals of the last evaluation; between the Jacobian and the
  // step, the scaled right-hand side.
  std::vector<double>& f_;
  // Corrector iterations over every sweep.
  int& iterations_;
  double tol_;

  std::vector<double> x0_;
  std::vector<double> f0_;  // f(x0)
  Matrix jacobian_;         // of H, rows scaled
  Matrix normal_;           // regularised normal matrix
  Matrix factored_;         // the copy LINEAR1 factors in place
  // Row scales of the last Jacobian; they also weigh the residual at the
  // end of a sweep.
  std::vector<double> scales_;
  std::vector<double> shifted_;  // f at a shifted point of the Jacobian
  // The last step and its length factor: kept across thetas and restarts,
  // since a step far worse is taken back whenever it was made.
  std::vector<double> dx_;
  double lambdaLast_ = 0;
  // LINEAR1's solution; a zero row leaves the rows after it as they were.
  std::vector<double> solution_;

  double theta_ = 1;
  double dtheta_ = 1;
  int steps_ = 1;  // steps of theta per sweep
  // Damping: a step moves no root by more than rho max(10 |x_i|, 1).
  double rho_ = 0.5;
  // The square norm of the last residual measured: of H in the corrector,
  // scaled f at the end of a sweep.
  double ss_ = 0;
  // The next sweep starts again from x0 with finer steps.
  bool restartPending_ = false;
};

}  // namespace

void NleSystemSolver::LINEAR1(int n, Matrix& a, const std::vector<double>& b,
                              std::vector<double>& y, int& fail) {
  std::vector<double> scaling = Vector(n);
  std::vector<int> pivots(static_cast<std::size_t>(n) + 1, 0);
  double parity = 0;
  const LuDecomposition::Outcome factored =
      LuDecomposition::Factor(a, n, 1, kLinear1Rules, pivots, parity, scaling);
  // y takes b row by row as the rows are scaled: a zero row stops the copy.
  const int copied = factored.zeroRow ? factored.at : n;
  for (int i = 1; i <= copied; ++i) y[i] = b[i];
  fail = factored.Ok() ? 0 : 1;
  if (factored.Ok()) LuDecomposition::Solve(a, n, 1, pivots, y, {.skipLeadingZeros = true});
}

void NleSystemSolver::CNLE(int n, std::vector<double>& x, const std::vector<int>& kinds,
                           int maxIter, std::vector<double>& f, int& code, int& iterations,
                           double tol) {
  code = kImproperParameters;
  iterations = 0;
  if (static_cast<int>(f.size()) < n + 1)
    f.resize(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
  ContinuationRun run(system_, AttemptIterations, n, x, kinds, maxIter, f, iterations, tol);
  code = run.Run();
  Residuals = f;
}

}  // namespace varkolin
