#include "engines/equations/deq/RkfIntegrator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/TrialEvaluation.h"

namespace varkolin {

namespace {

RkfIntegrator::Tableau MakeRkf45() {
  RkfIntegrator::Tableau t;
  t.Stages = 6;
  t.c = {0, 0.0, 1.0 / 4, 3.0 / 8, 12.0 / 13, 1.0, 1.0 / 2};
  t.a[2] = {0, 1.0 / 4};
  t.a[3] = {0, 3.0 / 32, 9.0 / 32};
  t.a[4] = {0, 1932.0 / 2197, -7200.0 / 2197, 7296.0 / 2197};
  t.a[5] = {0, 439.0 / 216, -8.0, 3680.0 / 513, -845.0 / 4104};
  t.a[6] = {0, -8.0 / 27, 2.0, -3544.0 / 2565, 1859.0 / 4104, -11.0 / 40};
  t.b = {0, 16.0 / 135, 0.0, 6656.0 / 12825, 28561.0 / 56430, -9.0 / 50, 2.0 / 55};
  // Fourth-order weights minus fifth-order weights.
  t.e = {0, -1.0 / 360, 0.0, 128.0 / 4275, 2197.0 / 75240, -1.0 / 50, -2.0 / 55};
  t.ErrorFactor = 1.0;
  t.RejectExponent = 0.25;
  t.AcceptExponent = 0.2;
  return t;
}

RkfIntegrator::Tableau MakeRkf56() {
  RkfIntegrator::Tableau t;
  t.Stages = 8;
  t.c = {0, 0.0, 1.0 / 6, 4.0 / 15, 2.0 / 3, 4.0 / 5, 1.0, 0.0, 1.0};
  t.a[2] = {0, 1.0 / 6};
  t.a[3] = {0, 4.0 / 75, 16.0 / 75};
  t.a[4] = {0, 5.0 / 6, -8.0 / 3, 5.0 / 2};
  t.a[5] = {0, -8.0 / 5, 144.0 / 25, -4.0, 16.0 / 25};
  t.a[6] = {0, 361.0 / 320, -18.0 / 5, 407.0 / 128, -11.0 / 80, 55.0 / 128};
  t.a[7] = {0, -11.0 / 640, 0.0, 11.0 / 256, -11.0 / 160, 11.0 / 256, 0.0};
  t.a[8] = {0, 93.0 / 640, -18.0 / 5, 803.0 / 256, -11.0 / 160, 99.0 / 256, 0.0, 1.0};
  t.b = {0, 7.0 / 1408, 0.0, 1125.0 / 2816, 9.0 / 32, 125.0 / 768, 0.0, 5.0 / 66, 5.0 / 66};
  t.e = {0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0, -1.0};
  t.ErrorFactor = 5.0 / 66;
  t.RejectExponent = 1.0 / 6;
  t.AcceptExponent = 1.0 / 6;
  return t;
}

// 16 times the smallest subnormal: a step this small is never taken in
// earnest, so the minimum-step test adds nothing to "x + h == x" for
// ordinary x, and an accepted step counts as making no progress only when
// it leaves x exactly where it was.
constexpr double kTiny = 8e-323;

// One call's run from x1 to x2: the state between steps and the work
// arrays; vectors are 1-based and allocated once.
class RkfRun {
 public:
  RkfRun(const RkfIntegrator::Tableau& tableau, DeqModel& engine, int nvar, double& x1,
         const double& x2, double& h, const double& tol, std::vector<double>& y, int& good,
         int& bad)
      : tableau_(tableau),
        engine_(engine),
        n_(nvar),
        len_(static_cast<std::size_t>(nvar + 1)),
        x1_(x1),
        x2_(x2),
        h_(h),
        tol_(tol),
        y_(y),
        good_(good),
        bad_(bad),
        direction_(x2 > x1 ? 1.0 : (x2 < x1 ? -1.0 : 0.0)),
        k_(static_cast<std::size_t>(tableau.Stages + 1), std::vector<double>(len_, 0.0)),
        ytmp_(len_, 0.0),
        ynew_(len_, 0.0),
        knew_(len_, 0.0),
        trial_(engine) {}

  void Run();

 private:
  // What a trial step came to.
  enum class Trial { kFailed, kTooLarge, kAccepted };

  // ---- The run's steps and tests, in the order Run takes them ------------

  // The limits, the first step, the derivatives at the start and the first
  // point.
  void IterationZero();
  bool EndReached() const { return !(direction_ > 0 ? x_ < x2_ : x_ > x2_); }
  void Stop() { engine_.StopForTooManySteps(x_); }
  // Counts the pass; true beyond the run's budget of passes.
  bool PassBudgetSpent() {
    return ++passes_ > RkfIntegrator::kMaxPasses * engine_.StepBudgetScale();
  }
  void LimitToEnd() {
    if (std::abs(x2_ - x_) < std::abs(hh_)) hh_ = x2_ - x_;
  }
  bool StepFloorReached() const { return std::abs(hh_) < hmin_ || x_ + hh_ == x_; }
  // Forces a step below the minimum up to it; false when that has happened
  // too often to go on.
  bool ForceUpToMinimum();
  // The stages, the new state and its error, and, when the error is
  // acceptable, the derivatives at the point the step would end on.
  Trial TryStep(double stepEnd);
  bool Stages(double stepEnd);
  // Fills ynew_; the largest error relative to the state's size.
  double ErrorEstimate();
  // After an evaluation the model refused; false when the run must stop.
  bool HandleFailedTrial();
  bool HoldToEnd();
  // After an error above the tolerance; false when the run must stop.
  bool HandleUnsuccessfulStep();
  void TakeStep(double stepEnd);
  // Counts the accepted steps that leave x_ where it was; true once too
  // many came one after another.
  bool StallLimitReached();
  void ProposeNextStep();

  const RkfIntegrator::Tableau& tableau_;
  DeqModel& engine_;
  const int n_;
  const std::size_t len_;
  // The caller's arguments: x1 advances with every accepted step, h receives
  // the step proposed next, y holds the state of the last accepted step,
  // good and bad count the steps.
  double& x1_;
  const double& x2_;
  double& h_;
  const double& tol_;
  std::vector<double>& y_;
  int& good_;
  int& bad_;
  const double direction_;  // +1 or -1; 0 for an interval of no length (or NaN)

  double hmax_ = 0;   // a thirtieth of the interval
  double hmin_ = 0;   // see kTiny
  double x_ = 0;      // where y_ stands
  double hh_ = 0;     // the step to try next, signed
  double err_ = 0;    // of the last trial that evaluated
  double xprev_ = 0;  // where the last step that moved x_ ended
  int withoutProgress_ = 0;
  int passes_ = 0;
  std::optional<SolutionSnapshots> snapshots_;

  // k_[1] always holds the derivatives at the current point: the first stage
  // of the coming step.
  Matrix k_;
  std::vector<double> ytmp_, ynew_;
  std::vector<double> knew_;  // at the point the trial would end on
  TrialEvaluation trial_;
};

void RkfRun::Run() {
  good_ = bad_ = 0;
  engine_.ClearPoints();
  if (direction_ == 0) return;
  IterationZero();
  while (!EndReached()) {
    if (PassBudgetSpent()) return Stop();
    LimitToEnd();
    if (StepFloorReached()) {
      ++bad_;
      if (!ForceUpToMinimum()) return Stop();
      if (x_ + hh_ == x_) continue;
    }
    const double stepEnd = x_ + hh_;
    switch (TryStep(stepEnd)) {
      case Trial::kFailed:
        if (!HandleFailedTrial()) return Stop();
        break;
      case Trial::kTooLarge:
        if (!HandleUnsuccessfulStep()) return Stop();
        break;
      case Trial::kAccepted:
        TakeStep(stepEnd);
        if (StallLimitReached()) return Stop();
        ProposeNextStep();
        break;
    }
    engine_.CheckCancellation();
  }
  engine_.FinishSnapshots(*snapshots_);
}

void RkfRun::IterationZero() {
  hmax_ = engine_.LongestStep(x1_, x2_);
  hh_ = std::min(std::abs(h_), hmax_) * direction_;
  hmin_ = std::max(std::abs(x1_), 1.0) * kTiny;
  x_ = x1_;
  xprev_ = x1_;
  snapshots_.emplace(engine_.NewSnapshots(x1_, x2_));
  engine_.Derivative_deq(y_, k_[1], n_ + 1, x_);
  snapshots_->StoreCalculatedPoint(false);
}

bool RkfRun::ForceUpToMinimum() {
  if (passes_ > 100 && bad_ >= 3) return false;
  hh_ = hmin_ * direction_;
  LimitToEnd();
  return true;
}

RkfRun::Trial RkfRun::TryStep(double stepEnd) {
  if (!Stages(stepEnd)) return Trial::kFailed;
  err_ = ErrorEstimate();
  if (err_ > tol_) return Trial::kTooLarge;
  // The point the step would end on is evaluated before the step is
  // accepted: its derivatives are the first stage of the next step, and a
  // state that overshot the model's domain there rejects the step.
  return trial_.Derivative(ynew_, knew_, n_ + 1, stepEnd) ? Trial::kAccepted : Trial::kFailed;
}

bool RkfRun::Stages(double stepEnd) {
  for (int s = 2; s <= tableau_.Stages; ++s) {
    const auto& as = tableau_.a[static_cast<std::size_t>(s)];
    for (std::size_t i = 1; i < len_; ++i) {
      double sum = 0;
      for (int r = 1; r < s; ++r) {
        const double coefficient = as[static_cast<std::size_t>(r)];
        if (coefficient != 0) sum += coefficient * k_[static_cast<std::size_t>(r)][i];
      }
      ytmp_[i] = y_[i] + hh_ * sum;
    }
    const double cs = tableau_.c[static_cast<std::size_t>(s)];
    const double xs = cs == 1.0 ? stepEnd : x_ + cs * hh_;
    if (!trial_.Derivative(ytmp_, k_[static_cast<std::size_t>(s)], n_ + 1, xs)) return false;
  }
  return true;
}

double RkfRun::ErrorEstimate() {
  double err = 0;
  for (std::size_t i = 1; i < len_; ++i) {
    double advance = 0, estimate = 0;
    for (int s = 1; s <= tableau_.Stages; ++s) {
      const auto si = static_cast<std::size_t>(s);
      if (tableau_.b[si] != 0) advance += tableau_.b[si] * k_[si][i];
      if (tableau_.e[si] != 0) estimate += tableau_.e[si] * k_[si][i];
    }
    ynew_[i] = y_[i] + hh_ * advance;
    const double d = hh_ * tableau_.ErrorFactor * estimate;
    const double scale = std::max({tol_, std::abs(y_[i]), std::abs(ynew_[i])});
    const double componentError = std::abs(d) / scale;
    // Ordered comparison: a NaN component does not raise err.
    if (componentError > err) err = componentError;
  }
  return err;
}

// A trial outside the model's domain only says that the step was too large.
// When the step cannot shrink any further, the state may have come to rest
// on the domain's boundary; otherwise the run ends with the model's error.
bool RkfRun::HandleFailedTrial() {
  ++bad_;
  hh_ *= 0.25;
  if (StepFloorReached() && !HoldToEnd()) {
    trial_.RethrowIfFailed();
    return false;
  }
  trial_.Forget();
  return true;
}

bool RkfRun::HoldToEnd() {
  const auto allowed = [this](double magnitude) { return tol_ * std::max(tol_, magnitude); };
  if (!trial_.HoldToEnd(y_, k_[1], n_, x_, x2_, knew_, allowed)) return false;
  ++good_;
  x_ = x2_;
  x1_ = x_;
  k_[1].swap(knew_);
  snapshots_->StoreCalculatedPoint(false);
  return true;
}

bool RkfRun::HandleUnsuccessfulStep() {
  ++bad_;
  const double factor = std::max(0.9 * std::pow(tol_ / err_, tableau_.RejectExponent), 0.2);
  hh_ = std::min(std::abs(hh_ * factor), hmax_) * direction_;
  return !StepFloorReached() || ForceUpToMinimum();
}

void RkfRun::TakeStep(double stepEnd) {
  ++good_;
  x_ = stepEnd;
  x1_ = x_;
  std::copy(ynew_.begin() + 1, ynew_.end(), y_.begin() + 1);
  // The parser still holds the accepted point: its evaluation was the last
  // one of the trial.
  k_[1].swap(knew_);
  snapshots_->StoreCalculatedPoint(false);
}

bool RkfRun::StallLimitReached() {
  if (std::abs(x_ - xprev_) > std::max(std::abs(x_), 1.0) * kTiny) {
    withoutProgress_ = 0;
    xprev_ = x_;
    return false;
  }
  return ++withoutProgress_ >= RkfIntegrator::kMaxStepsWithoutProgress;
}

void RkfRun::ProposeNextStep() {
  const double factor =
      std::min(0.9 * std::pow(tol_ / (err_ + 1e-20), tableau_.AcceptExponent), 5.0);
  hh_ = std::min(std::abs(hh_ * factor), hmax_) * direction_;
  h_ = hh_;
}

}  // namespace

const RkfIntegrator::Tableau& RkfIntegrator::Rkf45() {
  static const Tableau t = MakeRkf45();
  return t;
}

const RkfIntegrator::Tableau& RkfIntegrator::Rkf56() {
  static const Tableau t = MakeRkf56();
  return t;
}

void RkfIntegrator::Integrate(const Tableau& tableau, DeqModel& engine, int nvar, double& x1,
                              const double& x2, double& h, const double& tol,
                              std::vector<double>& y, int& nok, int& nbad) {
  RkfRun(tableau, engine, nvar, x1, x2, h, tol, y, nok, nbad).Run();
}

}  // namespace varkolin
