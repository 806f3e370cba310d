#include "engines/equations/deq/RosenbrockIntegrator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/TrialEvaluation.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_Public.h"

namespace varkolin {

namespace {

RosenbrockIntegrator::Coefficients MakeRodas() {
  RosenbrockIntegrator::Coefficients t;
  t.c = {0, 0.0, 0.386, 0.21, 0.63, 1.0, 1.0};
  t.d = {0, 0.25, -0.1043, 0.1035, -0.03620000000000023, 0.0, 0.0};
  t.a[2] = {0, 1.544};
  t.a[3] = {0, 0.9466785280815826, 0.2557011698983284};
  t.a[4] = {0, 3.314825187068521, 2.896124015972201, 0.9986419139977817};
  t.a[5] = {0, 1.221224509226641, 6.019134481288629, 12.53708332932087, -0.687886036105895};
  t.a[6] = {0, 1.221224509226641, 6.019134481288629, 12.53708332932087, -0.687886036105895, 1.0};
  t.cc[2] = {0, -5.6688};
  t.cc[3] = {0, -2.430093356833875, -0.2063599157091915};
  t.cc[4] = {0, -0.1073529058151375, -9.594562251023355, -20.47028614809616};
  t.cc[5] = {0, 7.496443313967647, -10.24680431464352, -33.99990352819905, 11.7089089320616};
  t.cc[6] = {0,
             8.083246795921522,
             -7.981132988064893,
             -31.52159432874371,
             16.31930543123136,
             -6.058818238834054};
  t.b = {0, 1.221224509226641, 6.019134481288629, 12.53708332932087, -0.687886036105895, 1.0, 1.0};
  return t;
}

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kRelativeFloor = 100 * kEpsilon;  // 2.220446049250313e-14
constexpr double kRelativeCeiling = 1e-6;
constexpr double kSqrtEpsilon = 1.4901161193847656e-8;       // 2^-26
constexpr double kTinyPerturbation = 3.552713678800501e-15;  // 2^-48
constexpr double kCubeRootEpsilon = 6.055454452393343e-06;   // 2^-52/3
constexpr double kStepFloor = 16 * kEpsilon;                 // relative to max(|x|, 1)
constexpr double kEndSnap = 32 * kEpsilon;                   // 7.105427357601002e-15

// Divided by the step the state actually took.

// Where a step of h from x ends: x + h, or x2 when rounding would leave a
// sliver of the interval that only a step below the minimum could cover.
double EndOfStep(double x, double h, double x2) {
  const double end = x + h;
  return std::abs(x2 - end) <= std::max({std::abs(end), std::abs(x2), 1.0}) * kEndSnap ? x2 : end;
}

bool IsFinite(double v) {
  return std::isfinite(v);
}

// One call's run from x1 to x2: the state between steps, the limits the
// steps keep and the work arrays; vectors are 1-based and allocated once.
class Rosenbrock {
 public:
  Rosenbrock(DeqModel& engine, int nvar, double x1, double x2, int& good, int& bad)
      : engine_(engine),
        n_(nvar),
        len_(static_cast<std::size_t>(nvar + 1)),
        x1_(x1),
        x2_(x2),
        direction_(x2 > x1 ? 1.0 : (x2 < x1 ? -1.0 : 0.0)),
        good_(good),
        bad_(bad),
        y_(len_, 0.0),
        dydx_(len_, 0.0),
        stageDerivatives_(len_, 0.0),
        stageState_(len_, 0.0),
        rhs_(len_, 0.0),
        ynew_(len_, 0.0),
        yerr_(len_, 0.0),
        k_(RosenbrockIntegrator::kStages + 1, std::vector<double>(len_, 0.0)),
        dfdy_(len_, std::vector<double>(len_, 0.0)),
        dfdx_(len_, 0.0),
        matrix_(len_, std::vector<double>(len_, 0.0)),
        pivots_(len_, 0),
        scaling_(len_, 0.0),
        perturbed_(len_, 0.0),
        perturbedDerivatives_(len_, 0.0),
        behindDerivatives_(len_, 0.0),
        differenced_(len_, 0.0),
        newDerivatives_(len_, 0.0),
        trial_(engine) {}

  // The arguments as RosenbrockIntegrator::Integrate takes them.
  void Run(std::vector<double>& ystart, double eps, double h1, double& hmin, bool minimumStepGiven);

 private:
  // What one attempt at a step came to.
  enum class Attempt { kAccepted, kRejected, kStop };

  // ---- The run's steps and tests, in the order Run takes them ------------

  void SetLimits(double eps, double hminUser);
  // The start: the state, its derivatives and Jacobian, the first point and
  // the first step; false when the model is not usable there.
  bool IterationZero(const std::vector<double>& ystart, double h1);
  double FirstStep(double h1) const;
  bool EndReached() const { return (x2_ - x_) * direction_ <= 0; }
  void ClampStep();
  // The step no longer moves x, or is too small to tell from rounding.
  bool StepFloorReached() const { return std::abs(h_) <= StepFloor() || x_ + h_ == x_; }
  // The derivatives, the Jacobian and the time derivative at x_; false when
  // one of them is not finite.
  bool Linearise();
  // Attempts the step from x_, shrinking it after each failure, until one is
  // accepted; false when the run must stop here.
  bool ComputeStep();
  Attempt TryStep();
  Attempt HandleStepBelowMinimum(double left);
  Attempt Reject(double shrink);
  bool EndPointEvaluates();
  Attempt HandleSuccessfulStep(double hnew);
  Attempt HandleUnsuccessfulStep(double hnew);
  // The same step again with the Jacobian by central differences (see
  // BuildJacobian); a Jacobian that cannot be formed so stops the run.
  Attempt RetryWithCentralJacobian();
  // A rejected step would shrink below the minimum the steps keep.
  bool MinimumStepReached(double hnew) const;
  // Moves x_ by the accepted step and takes its state; the stall test judges
  // the step there, before RecordPoint snaps x_ onto the step's end.
  void TakeStep();
  // Counts the accepted steps that leave x_ (practically) where it was; true
  // once too many came one after another.
  bool StallLimitReached();
  // Moves x_ onto the end of the accepted step and records the point.
  void RecordPoint(double stepEnd);
  void ProposeNextStep();
  bool StepBudgetSpent() const {
    return good_ + bad_ >= RosenbrockIntegrator::kMaxAcceptedSteps * engine_.StepBudgetScale();
  }
  bool AtEndWithinRounding() const {
    return std::abs(x2_ - x_) <= std::max(std::abs(x2_), 1.0) * kEndSnap;
  }
  // Hands the final state and point to the caller and the engine.
  void Finish(std::vector<double>& ystart);
  void Stop() { engine_.StopForTooManySteps(x_); }

  // The smallest step the method takes at x_ whatever the program says.
  double StepFloor() const { return std::max(std::abs(x_), 1.0) * kStepFloor; }

  // ---- The method's pieces ------------------------------------------------

  bool IsFiniteVector(const std::vector<double>& v) const {
    for (int i = 1; i <= n_; ++i) {
      if (!IsFinite(v[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  }

  void Evaluate(const std::vector<double>& y, std::vector<double>& f, double x) {
    engine_.Derivative_deq(y, f, n_ + 1, x);
  }

  // Smallest perturbation that the state actually represents: a plain
  // sqrt(eps) step is lost next to a huge component, so a finer one is
  // tried before giving up.
  static std::optional<double> RepresentableStep(double a, double scale) {
    const double coarse = scale * kSqrtEpsilon;
    if (a + coarse != a) return coarse;
    const double fine = scale * kTinyPerturbation;
    if (a + fine != a) return fine;
    return std::nullopt;
  }

  // Forward differences leave each entry off by about sqrt(eps) of its
  // row's size. That coupling error carries the stages of the slow
  // components into the fast ones; a fast component near zero is judged
  // against the error floor alone, and on a linear system with eigenvalues
  // -1 and -1e5 the leak exceeded it at any step above 1e-4, so the run
  // crawled and stopped for too many steps. Central differences are
  // accurate to eps^(2/3) of the row, at twice the cost: they are taken
  // from the first rejection such a component caused on. The point behind
  // may lie outside the model's domain (a component at rest on zero under
  // a square root): that Jacobian is taken forward.
  bool BuildJacobian(double x) {
    if (centralJacobian_) {
      if (DifferenceJacobian(x, true)) return true;
      trial_.Forget();
    }
    return DifferenceJacobian(x, false);
  }

  bool DifferenceJacobian(double x, bool central) {
    std::copy(y_.begin(), y_.end(), perturbed_.begin());
    const double floor = atol_ / rtol_;
    using FD = FiniteDifferenceJacobian;
    return FD::Compute(
        OneBased(perturbed_, n_),
        {.f0 = OneBased(dydx_, n_),
         .up = OneBased(perturbedDerivatives_, n_),
         .down = OneBased(behindDerivatives_, n_),
         .scheme = central ? FD::Scheme::kCentral : FD::Scheme::kForward,
         .divisor = FD::Divisor::kTakenStep},
        [floor, central](double a) -> std::optional<double> {
          const double scale = std::max(floor, std::abs(a));
          if (central && a + scale * kCubeRootEpsilon != a) return scale * kCubeRootEpsilon;
          return RepresentableStep(a, scale);
        },
        [&](std::span<double> out) {
          if (central) {
            if (!trial_.Derivative(perturbed_, differenced_, n_ + 1, x)) return false;
          } else {
            Evaluate(perturbed_, differenced_, x);
          }
          std::copy(differenced_.begin() + 1, differenced_.end(), out.begin());
          return IsFiniteVector(differenced_);
        },
        FD::IntoMatrix(dfdy_, 1));
  }

  bool BuildTimeDerivative(double x) {
    double at = x;
    using FD = FiniteDifferenceJacobian;
    return FD::Compute(
        std::span<double>(&at, 1),
        {.f0 = OneBased(dydx_, n_),
         .up = OneBased(perturbedDerivatives_, n_),
         .divisor = FD::Divisor::kTakenStep},
        [](double t) { return RepresentableStep(t, std::max(std::abs(t), 1.0)); },
        [&](std::span<double>) {
          Evaluate(y_, perturbedDerivatives_, at);
          return IsFiniteVector(perturbedDerivatives_);
        },
        FD::IntoColumn(OneBased(dfdx_, n_)));
  }

  // The largest absolute row sum of the Jacobian; NaN-safe, so that a NaN
  // row leaves a norm the first step does not use.
  double JacobianNorm() const {
    double norm = 0;
    for (std::size_t i = 1; i < len_; ++i) {
      double row = 0;
      for (std::size_t j = 1; j < len_; ++j) row += std::abs(dfdy_[i][j]);
      if (!(row <= norm)) norm = row;
    }
    return norm;
  }

  bool FactorMatrix(double h) {
    const double diagonal = 1.0 / (RosenbrockIntegrator::kGamma * h);
    for (std::size_t i = 1; i < len_; ++i) {
      for (std::size_t j = 1; j < len_; ++j) matrix_[i][j] = -dfdy_[i][j];
      matrix_[i][i] += diagonal;
    }
    double parity = 0;
    return NR_Public::ludcmp(matrix_, n_, pivots_, parity, scaling_);
  }

  // The RMS of the scaled errors; floorBound tells whether the largest
  // share belongs to a component judged against the error floor alone.
  double ErrorNorm(bool& floorBound) const {
    double sum = 0, largest = -1;
    floorBound = false;
    for (std::size_t i = 1; i < len_; ++i) {
      const double size = std::max(std::abs(y_[i]), std::abs(ynew_[i]));
      const double scale = atol_ + rtol_ * size;
      const double q = yerr_[i] / scale;
      sum += q * q;
      if (q * q > largest) {
        largest = q * q;
        floorBound = rtol_ * size < atol_;
      }
    }
    return std::sqrt(sum / n_);
  }

  // How much the next step may grow (or must shrink) after an error norm.
  static double StepFactor(double err) {
    return err <= 1e-16 ? 6.0 : std::max(std::min(0.9 / std::pow(err, 0.25), 6.0), 0.2);
  }

  // The six stages of one attempt; false when a stage or the new state is
  // not finite, or when the model cannot be evaluated at a stage (kept in
  // trial_); the caller quarters the step.
  bool Stages(double x, double h) {
    const auto& t = RosenbrockIntegrator::Rodas();
    for (int s = 1; s <= RosenbrockIntegrator::kStages; ++s) {
      const auto si = static_cast<std::size_t>(s);
      const std::vector<double>* g = &dydx_;
      if (s > 1) {
        for (std::size_t i = 1; i < len_; ++i) {
          double sum = 0;
          for (int j = 1; j < s; ++j) sum += t.a[si][static_cast<std::size_t>(j)] * k_[j][i];
          stageState_[i] = y_[i] + sum;
        }
        if (!IsFiniteVector(stageState_)) return false;
        if (!trial_.Derivative(stageState_, stageDerivatives_, n_ + 1, x + t.c[si] * h) ||
            !IsFiniteVector(stageDerivatives_)) {
          return false;
        }
        g = &stageDerivatives_;
      }
      for (std::size_t i = 1; i < len_; ++i) {
        double sum = (*g)[i];
        for (int j = 1; j < s; ++j) sum += (t.cc[si][static_cast<std::size_t>(j)] / h) * k_[j][i];
        if (t.d[si] != 0) sum += t.d[si] * h * dfdx_[i];
        rhs_[i] = sum;
      }
      NR_Public::lubksb(matrix_, n_, pivots_, rhs_);
      std::copy(rhs_.begin(), rhs_.end(), k_[si].begin());
      if (!IsFiniteVector(k_[si])) return false;
    }
    // Stiffly accurate: the new state is the last stage state plus k6.
    for (std::size_t i = 1; i < len_; ++i) {
      ynew_[i] = stageState_[i] + k_[RosenbrockIntegrator::kStages][i];
      yerr_[i] = k_[RosenbrockIntegrator::kStages][i];
    }
    return IsFiniteVector(ynew_);
  }

  // TrialEvaluation::HoldToEnd under this method's error measure; on
  // success ynew_ is y_ and newDerivatives_ the derivatives at x2.
  bool HoldToEnd(double x, double x2) {
    const double rtol = rtol_, atol = atol_;
    const auto allowed = [rtol, atol](double magnitude) { return atol + rtol * magnitude; };
    if (!trial_.HoldToEnd(y_, dydx_, n_, x, x2, newDerivatives_, allowed)) return false;
    std::copy(y_.begin(), y_.end(), ynew_.begin());
    return true;
  }

  DeqModel& engine_;
  int n_;
  std::size_t len_;
  const double x1_, x2_;    // the interval, in the direction of integration
  const double direction_;  // +1 or -1; 0 for an interval of no length (or NaN)
  // The caller's step counts, kept current so that a stop reports them:
  // accepted steps at the first attempt, and after failed attempts.
  int& good_;
  int& bad_;

  // Limits fixed for the run.
  double span_ = 0;      // |x2 - x1|
  double hmax_ = 0;      // the longest step: a thirtieth of the interval
  double hminUser_ = 0;  // the program's minimum step, 0 when it gave none
  double rtol_ = kRelativeCeiling;
  double atol_ = 1e-12;

  // The state between steps.
  double x_ = 0;      // where y_ and dydx_ stand
  double h_ = 0;      // the step to try next, signed
  double hnext_ = 0;  // the step the last successful attempt proposed, signed
  // Where the last step that moved x_ ended, and how many steps since did not.
  double xprev_ = 0;
  int withoutProgress_ = 0;
  int failedAttempts_ = 0;                      // of the step under way
  std::optional<SolutionSnapshots> snapshots_;  // from the first point on

  std::vector<double> y_, dydx_, stageDerivatives_, stageState_, rhs_, ynew_, yerr_;
  Matrix k_;
  Matrix dfdy_;
  std::vector<double> dfdx_;
  Matrix matrix_;
  std::vector<int> pivots_;
  std::vector<double> scaling_;
  std::vector<double> perturbed_, perturbedDerivatives_, behindDerivatives_, differenced_;
  bool centralJacobian_ = false;
  std::vector<double> newDerivatives_;  // at the point an attempt would end on
  TrialEvaluation trial_;
};

void Rosenbrock::Run(std::vector<double>& ystart, double eps, double h1, double& hmin,
                     bool minimumStepGiven) {
  good_ = bad_ = 0;
  engine_.ClearPoints();
  if (direction_ == 0) return;
  hmin = std::abs(hmin);
  SetLimits(eps, minimumStepGiven ? hmin : 0.0);
  if (!IterationZero(ystart, h1)) return Stop();
  while (!EndReached()) {
    ClampStep();
    if (StepFloorReached() || !Linearise() || !ComputeStep()) return Stop();
    const double stepEnd = EndOfStep(x_, h_, x2_);
    TakeStep();
    if (StallLimitReached()) return Stop();
    RecordPoint(stepEnd);
    if (EndReached()) break;
    ProposeNextStep();
    if (StepBudgetSpent()) {
      if (AtEndWithinRounding()) break;
      return Stop();
    }
  }
  Finish(ystart);
}

void Rosenbrock::SetLimits(double eps, double hminUser) {
  hminUser_ = hminUser;
  span_ = std::abs(x2_ - x1_);
  hmax_ = engine_.LongestStep(x1_, x2_);
  if (!(hmax_ > 0)) hmax_ = span_;
  double e = std::abs(eps);
  if (e == 0) e = 1e-6;
  rtol_ = std::max(std::min(e, kRelativeCeiling), kRelativeFloor);
  atol_ = std::max(rtol_ * 1e-6, 1e-14);
}

bool Rosenbrock::IterationZero(const std::vector<double>& ystart, double h1) {
  x_ = x1_;
  std::copy(ystart.begin() + 1, ystart.begin() + static_cast<std::ptrdiff_t>(len_), y_.begin() + 1);
  Evaluate(y_, dydx_, x_);
  if (!IsFiniteVector(dydx_)) return false;
  snapshots_.emplace(engine_.NewSnapshots(x1_, x2_));
  snapshots_->StoreCalculatedPoint(false);
  if (!BuildJacobian(x_)) return false;
  h_ = FirstStep(h1);
  hnext_ = h_;
  xprev_ = x_;
  return true;
}

// A first step that a stiff Jacobian would make absurd is cut to where the
// linearisation still means something.
double Rosenbrock::FirstStep(double h1) const {
  double h = std::min(h1 == 0 ? std::max(span_, 1.0) * 1e-6 : std::abs(h1), hmax_);
  const double norm = JacobianNorm();
  if (norm > 0 && IsFinite(norm)) {
    h = std::min(h, std::max(0.01 / norm, std::max(std::abs(x1_), 1.0) * kEndSnap));
  }
  if (hminUser_ > 0) h = std::max(h, hminUser_);
  return std::min(h, span_) * direction_;
}

void Rosenbrock::ClampStep() {
  if (std::abs(h_) > hmax_) h_ = hmax_ * direction_;
  if (std::abs(h_) > std::abs(x2_ - x_)) h_ = x2_ - x_;
}

bool Rosenbrock::Linearise() {
  Evaluate(y_, dydx_, x_);
  return IsFiniteVector(dydx_) && BuildJacobian(x_) && BuildTimeDerivative(x_);
}

bool Rosenbrock::ComputeStep() {
  failedAttempts_ = 0;
  for (int attempt = 1; attempt <= RosenbrockIntegrator::kMaxAttemptsPerStep; ++attempt) {
    const Attempt outcome = TryStep();
    if (outcome != Attempt::kRejected) return outcome == Attempt::kAccepted;
  }
  trial_.Forget();
  return false;
}

Rosenbrock::Attempt Rosenbrock::TryStep() {
  const double left = x2_ - x_;
  if (std::abs(h_) > std::abs(left)) h_ = left;
  const double hminEff = std::max(hminUser_, StepFloor());
  if (std::abs(h_) < hminEff) {
    if (std::abs(left) > hminEff) return HandleStepBelowMinimum(left);
    h_ = left;
  }
  trial_.Forget();
  if (!FactorMatrix(h_)) return Reject(0.5);
  if (!Stages(x_, h_)) return Reject(0.25);
  bool floorBound = false;
  double err = ErrorNorm(floorBound);
  if (!IsFinite(err)) err = std::numeric_limits<double>::infinity();
  const double hnew = std::abs(h_) * StepFactor(err);
  if (err > 1) {
    if (floorBound && !centralJacobian_ && IsFinite(err)) return RetryWithCentralJacobian();
    return HandleUnsuccessfulStep(hnew);
  }
  if (!EndPointEvaluates()) return Reject(0.25);
  return HandleSuccessfulStep(hnew);
}

// A step shrunk below the minimum by trials the model could not evaluate:
// the state may have come to rest on the domain's boundary; otherwise the
// run ends with the model's error.
Rosenbrock::Attempt Rosenbrock::HandleStepBelowMinimum(double left) {
  if (trial_.Failed() && HoldToEnd(x_, x2_)) {
    h_ = left;
    return Attempt::kAccepted;
  }
  trial_.RethrowIfFailed();
  return Attempt::kStop;
}

Rosenbrock::Attempt Rosenbrock::Reject(double shrink) {
  h_ *= shrink;
  ++failedAttempts_;
  return Attempt::kRejected;
}

// The point the step would end on is evaluated before the step is accepted:
// a state that overshot the model's domain rejects it.
bool Rosenbrock::EndPointEvaluates() {
  return trial_.Derivative(ynew_, newDerivatives_, n_ + 1, EndOfStep(x_, h_, x2_)) &&
         IsFiniteVector(newDerivatives_);
}

Rosenbrock::Attempt Rosenbrock::HandleSuccessfulStep(double hnew) {
  // Right after a failure the step that worked is not enlarged.
  if (failedAttempts_ > 0) hnew = std::min(hnew, std::abs(h_));
  hnext_ = hnew * direction_;
  return Attempt::kAccepted;
}

Rosenbrock::Attempt Rosenbrock::HandleUnsuccessfulStep(double hnew) {
  if (failedAttempts_ >= 2) hnew = std::abs(h_) * 0.1;
  ++failedAttempts_;
  if (MinimumStepReached(hnew)) return Attempt::kStop;
  h_ = hnew * direction_;
  return Attempt::kRejected;
}

Rosenbrock::Attempt Rosenbrock::RetryWithCentralJacobian() {
  centralJacobian_ = true;
  ++failedAttempts_;
  return BuildJacobian(x_) ? Attempt::kRejected : Attempt::kStop;
}

bool Rosenbrock::MinimumStepReached(double hnew) const {
  return (hminUser_ > 0 && hnew < hminUser_ && std::abs(x2_ - x_) > hminUser_) ||
         hnew <= StepFloor();
}

void Rosenbrock::TakeStep() {
  x_ += h_;
  std::copy(ynew_.begin() + 1, ynew_.end(), y_.begin() + 1);
  if (failedAttempts_ == 0) {
    ++good_;
  } else {
    ++bad_;
  }
}

bool Rosenbrock::StallLimitReached() {
  if (std::abs(x_ - xprev_) <= std::max(std::abs(x_), 1.0) * kStepFloor) {
    return ++withoutProgress_ >= RosenbrockIntegrator::kMaxStepsWithoutProgress;
  }
  withoutProgress_ = 0;
  xprev_ = x_;
  return false;
}

void Rosenbrock::RecordPoint(double stepEnd) {
  x_ = stepEnd;
  // The parser still holds the accepted point: its evaluation was the last
  // one of the attempt.
  std::copy(newDerivatives_.begin() + 1, newDerivatives_.end(), dydx_.begin() + 1);
  snapshots_->StoreCalculatedPoint(false);
  engine_.CheckCancellation();
}

void Rosenbrock::ProposeNextStep() {
  double h = std::min(std::abs(hnext_), hmax_);
  if (hminUser_ > 0) h = std::max(h, hminUser_);
  h_ = std::min(h, std::abs(x2_ - x_)) * direction_;
}

void Rosenbrock::Finish(std::vector<double>& ystart) {
  std::copy(y_.begin() + 1, y_.end(), ystart.begin() + 1);
  Evaluate(y_, dydx_, x2_);
  engine_.FinishSnapshots(*snapshots_);
}

}  // namespace

const RosenbrockIntegrator::Coefficients& RosenbrockIntegrator::Rodas() {
  static const Coefficients t = MakeRodas();
  return t;
}

void RosenbrockIntegrator::Integrate(DeqModel& engine, std::vector<double>& ystart, int nvar,
                                     double x1, double x2, double eps, double h1, double& hmin,
                                     int& nok, int& nbad, bool minimumStepGiven) {
  if (ystart.size() < static_cast<std::size_t>(nvar + 1)) {
    ystart.resize(static_cast<std::size_t>(nvar + 1), 0.0);
  }
  Rosenbrock(engine, nvar, x1, x2, nok, nbad).Run(ystart, eps, h1, hmin, minimumStepGiven);
}

}  // namespace varkolin
