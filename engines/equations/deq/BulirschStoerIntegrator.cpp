#include "engines/equations/deq/BulirschStoerIntegrator.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engines/equations/deq/DeqModel.h"

namespace varkolin {

namespace {

// 16 times the smallest subnormal: an accepted step counts as making no
// progress only when it leaves x exactly where it was, and hdid equals htry
// only when they are the same double.
constexpr double kTiny = 8e-323;
// 16 ulps of 1: without a minimum step of its own, a step is bounded below
// only by what x can still resolve, max(|x|, 1) times this.
constexpr double kRoundingStep = 3.552713678800501e-15;

// NaN-safe: a NaN argument never wins.
double MaxOf(double a, double b) {
  return b > a || std::isnan(a) ? b : a;
}

using Integrator = BulirschStoerIntegrator;

class BsStepper final : public BulirschStoerIntegrator::Stepper {
 public:
  BsStepper(DeqModel& engine, int nvar, double eps)
      : Stepper(engine),
        engine_(engine),
        n_(nvar),
        eps_(eps),
        tables_(BulirschStoerIntegrator::MakeTables(eps)),
        tableau_(CountOf(nvar + 1), std::vector<double>(12, 0.0)),
        ysav_(CountOf(nvar + 1), 0.0),
        yseq_(ysav_),
        yerr_(ysav_),
        ym_(ysav_),
        yn_(ysav_),
        c_(ysav_) {}

  bool Step(std::vector<double>& y, const std::vector<double>& dydx, double& x, double htry,
            const std::vector<double>& yscal, double& hdid, double& hnext) override;

 private:
  // The modified midpoint rule over htot in nstep substeps; false when a
  // state it would evaluate, or the derivative there, is not finite (a
  // failed column).
  bool MmidIntegrated(const std::vector<double>& y, const std::vector<double>& dydx, double x,
                      double htot, int nstep, std::vector<double>& yout);

  DeqModel& engine_;
  int n_;
  double eps_;
  BulirschStoerIntegrator::Tables tables_;
  BulirschStoerIntegrator::Matrix tableau_;
  std::array<double, 12> abscissae_{};
  std::array<double, 12> err_{};
  std::vector<double> ysav_, yseq_, yerr_, ym_, yn_, c_;
};

bool BsStepper::MmidIntegrated(const std::vector<double>& y, const std::vector<double>& dydx,
                               double x, double htot, int nstep, std::vector<double>& yout) {
  const double h = htot / nstep;
  const std::size_t len = CountOf(n_ + 1);
  for (std::size_t i = 1; i < len; ++i) {
    ym_[i] = y[i];
    yn_[i] = y[i] + h * dydx[i];
  }
  double xx = x + h;
  if (!BulirschStoerIntegrator::TrialDerivative(engine_, Trials, yn_, yout, n_, xx)) return false;
  const double h2 = 2.0 * h;
  for (int step = 2; step <= nstep; ++step) {
    for (std::size_t i = 1; i < len; ++i) {
      const double swap = ym_[i] + h2 * yout[i];
      ym_[i] = yn_[i];
      yn_[i] = swap;
    }
    xx += h;
    if (!BulirschStoerIntegrator::TrialDerivative(engine_, Trials, yn_, yout, n_, xx)) return false;
  }
  for (std::size_t i = 1; i < len; ++i) yout[i] = 0.5 * (ym_[i] + yn_[i] + h * yout[i]);
  return Integrator::AllFinite(yout, n_);
}

bool BsStepper::Step(std::vector<double>& y, const std::vector<double>& dydx, double& x,
                     double htry, const std::vector<double>& yscal, double& hdid, double& hnext) {
  const std::size_t len = CountOf(n_ + 1);
  const BulirschStoerIntegrator::Tables& t = tables_;
  double h = htry;
  std::copy(y.begin() + 1, y.begin() + static_cast<std::ptrdiff_t>(len), ysav_.begin() + 1);
  bool reduced = false;
  double red = 1.0;
  int attempts = 1;
  for (;;) {
    for (int k = 1; k <= t.kmax; ++k) {
      const double xnew = x + h;
      if (xnew == x) {
        hnext = h;
        return false;
      }
      const int nseq = t.nseq[k];
      const bool columnOk = MmidIntegrated(ysav_, dydx, x, h, nseq, yseq_);
      if (columnOk) {
        const double xest = (h / nseq) * (h / nseq);
        BulirschStoerIntegrator::PzExtr(k, xest, yseq_, y, yerr_, n_, tableau_, abscissae_, c_);
      }
      // A column that overflowed says nothing about the error: the step is
      // too large, whatever the comparisons below would make of a NaN.
      if (!columnOk || !Integrator::AllFinite(y, n_) || !Integrator::AllFinite(yerr_, n_)) {
        red = 0.25;
        break;
      }
      if (k == 1) continue;
      const double errmax = Integrator::ScaledError(yerr_, yscal, n_, eps_);
      const auto verdict = Integrator::JudgeColumn(t, k, errmax, true, err_, red);
      if (verdict == Integrator::ColumnVerdict::kAccept) {
        x = xnew;
        hdid = h;
        hnext = Integrator::StepAfterConvergence(t, err_, k - 1, k, reduced, h);
        return true;
      }
      if (verdict == Integrator::ColumnVerdict::kReduce) break;
    }
    red = BulirschStoerIntegrator::ClampReduction(red);
    h *= red;
    if (x + h == x) {
      hnext = h;
      return false;
    }
    reduced = true;
    if (++attempts > BulirschStoerIntegrator::kMaxAttemptsPerStep) {
      hnext = h;
      return false;
    }
  }
}

}  // namespace

BulirschStoerIntegrator::Tables BulirschStoerIntegrator::MakeTables(double eps) {
  Tables t;
  for (int k = 1; k <= 11; ++k) t.nseq[k] = 2 * k;
  t.a[1] = t.nseq[1] + 1;
  for (int k = 1; k <= 10; ++k) t.a[k + 1] = t.a[k] + t.nseq[k + 1];
  ComputeCorrectionFactors(t, eps);
  int kopt = 2;
  while (kopt <= 9 && t.a[kopt + 1] <= t.a[kopt] * t.alf[kopt - 1][kopt]) ++kopt;
  t.kopt = t.kmax = kopt;
  return t;
}

void BulirschStoerIntegrator::PzExtr(int iest, double xest, const std::vector<double>& yest,
                                     std::vector<double>& yz, std::vector<double>& dy, int nvar,
                                     Matrix& tableau, std::array<double, 12>& abscissae,
                                     std::vector<double>& c) {
  const std::size_t len = CountOf(nvar + 1);
  const std::size_t ie = CountOf(iest);
  abscissae[ie] = xest;
  for (std::size_t j = 1; j < len; ++j) dy[j] = yz[j] = yest[j];
  if (iest == 1) {
    for (std::size_t j = 1; j < len; ++j) tableau[j][1] = yest[j];
    return;
  }
  for (std::size_t j = 1; j < len; ++j) c[j] = yest[j];
  for (std::size_t k1 = 1; k1 < ie; ++k1) {
    const double delta = 1.0 / (abscissae[ie - k1] - xest);
    const double f1 = xest * delta;
    const double f2 = abscissae[ie - k1] * delta;
    for (std::size_t j = 1; j < len; ++j) {
      const double q = tableau[j][k1];
      tableau[j][k1] = dy[j];
      const double d = c[j] - q;
      dy[j] = f1 * d;
      c[j] = f2 * d;
      yz[j] += dy[j];
    }
  }
  for (std::size_t j = 1; j < len; ++j) tableau[j][ie] = dy[j];
}

double BulirschStoerIntegrator::StepAfterConvergence(const Tables& t,
                                                     const std::array<double, 12>& err, int km,
                                                     int k, bool reduced, double h) {
  const IntIndexed<const double> columnError(err);
  double wrkmin = 1e35;
  double scale = 1.0;
  int column = 0;
  for (int kk = 1; kk <= km; ++kk) {
    const double fact = MaxOf(columnError[kk], 0.1);
    const double work = fact * t.a[kk + 1];
    if (work < wrkmin) {
      wrkmin = work;
      scale = fact;
      column = kk + 1;
    }
  }
  double hnext = h / scale;
  if (!reduced && column >= k && column != t.kmax) {
    const double fact = MaxOf(scale / t.alf[column - 1][column], 0.1);
    if (t.a[column + 1] * fact <= wrkmin) hnext = h / fact;
  }
  return hnext;
}

bool BulirschStoerIntegrator::ChooseReduction(const Tables& t, int k, int km, double errKm,
                                              double& red) {
  const auto& alf = t.alf;
  const int kopt = t.kopt, kmax = t.kmax;
  if (k == t.kmax || k == t.kopt + 1) {
    red = 0.7 / errKm;
    return true;
  }
  if (k == t.kopt && alf[kopt - 1][kopt] < errKm) {
    red = 1.0 / errKm;
    return true;
  }
  if (t.kopt == t.kmax && alf[km][kmax - 1] < errKm) {
    red = alf[km][kmax - 1] * 0.7 / errKm;
    return true;
  }
  if (alf[km][kopt] < errKm) {
    red = alf[km][kopt - 1] / errKm;
    return true;
  }
  return false;
}

BulirschStoerIntegrator::Stepper::Stepper(DeqModel& engine) : Trials(engine) {}

bool BulirschStoerIntegrator::TrialDerivative(DeqModel& engine, TrialEvaluation& trials,
                                              const std::vector<double>& y,
                                              std::vector<double>& dydx, int nvar, double x) {
  if (!AllFinite(y, nvar)) return false;
  if (trials.Derivative(y, dydx, nvar + 1, x)) return true;
  if (trials.FailedOnOverflow()) {
    trials.Forget();
  } else {
    engine.SetEvaluationError({});
  }
  return false;
}

void BulirschStoerIntegrator::ComputeCorrectionFactors(Tables& t, double eps) {
  const double eps1 = 0.25 * eps;
  for (int q = 2; q <= 10; ++q) {
    for (int k = 1; k < q; ++k) {
      t.alf[k][q] =
          std::pow(eps1, (t.a[k + 1] - t.a[q + 1]) / ((t.a[q + 1] - t.a[1] + 1) * (2 * k + 1)));
    }
  }
}

bool BulirschStoerIntegrator::AllFinite(const std::vector<double>& values, int nvar) {
  const IntIndexed<const double> v(values);
  for (int i = 1; i <= nvar; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

double BulirschStoerIntegrator::ScaledError(const std::vector<double>& yerr,
                                            const std::vector<double>& yscal, int nvar,
                                            double eps) {
  double errmax = 0;
  for (std::size_t i = 1; i <= CountOf(nvar); ++i) {
    const double ratio = std::abs(yerr[i] / yscal[i]);
    if (!(ratio <= errmax)) errmax = ratio;
  }
  return std::max(errmax, 1e-30) / eps;
}

BulirschStoerIntegrator::ColumnVerdict BulirschStoerIntegrator::JudgeColumn(
    const Tables& t, int k, double errmax, bool waitForOrder, std::array<double, 12>& err,
    double& red) {
  const int km = k - 1;
  err[CountOf(km)] = std::pow(4.0 * errmax, 1.0 / (2 * km + 1));
  if (waitForOrder && k < t.kopt - 1) return ColumnVerdict::kNextColumn;
  if (errmax < 1.0) return ColumnVerdict::kAccept;
  return ChooseReduction(t, k, km, err[CountOf(km)], red) ? ColumnVerdict::kReduce
                                                          : ColumnVerdict::kNextColumn;
}

double BulirschStoerIntegrator::ClampReduction(double red) {
  if (!(red <= 0.7)) red = 0.7;
  if (!(red >= 1e-5)) red = 1e-5;
  return red;
}

namespace {

// One call's run of either extrapolation method from x1 to x2: the state
// between steps and the limits the steps keep; vectors are 1-based.
class ExtrapolationRun {
 public:
  ExtrapolationRun(DeqModel& engine, BulirschStoerIntegrator::Stepper& stepper,
                   const BulirschStoerIntegrator::DriverRules& rules, int nvar, double x1,
                   double x2, double hmin, int& good, int& bad)
      : engine_(engine),
        stepper_(stepper),
        rules_(rules),
        n_(nvar),
        len_(CountOf(nvar + 1)),
        x2_(x2),
        direction_(x2 > x1 ? 1.0 : -1.0),
        hmin_(hmin),
        hmax_(engine.LongestStep(x1, x2)),
        x_(x1),
        xprev_(x1),
        good_(good),
        bad_(bad),
        dydx_(len_, 0.0),
        ysaved_(len_, 0.0),
        dydxSaved_(len_, 0.0),
        yscal_(len_, 0.0) {}

  // As BulirschStoerIntegrator::Drive, for x1 != x2.
  void Run(std::vector<double>& ystart, double h1);

 private:
  enum class Outcome { kGoOn, kReached, kStop };

  bool Reached() const { return direction_ > 0 ? x_ >= x2_ : x_ <= x2_; }
  bool GiveUp() const { return passes_ > 100 && bad_ >= 3; }
  double MinimumStep() const {
    return hmin_ > 0 ? hmin_ : std::max(std::abs(x_), 1.0) * kRoundingStep;
  }
  bool StepUsable(double h) const { return std::abs(h) > MinimumStep() && x_ + h != x_; }
  double NextStep(double hnext) const {
    return (StepUsable(hnext) ? std::min(std::abs(hnext), hmax_) : MinimumStep()) * direction_;
  }
  bool BudgetSpent() const {
    return passes_ > BulirschStoerIntegrator::kMaxPasses * engine_.StepBudgetScale();
  }

  // The step to try from x_; false when the run gives up instead.
  bool ShapeStep();
  Outcome TakeStep();
  // The stepper failed, or its step did not move x_.
  Outcome Retry(bool stepperAccepted, double hnext);
  Outcome Advance(double hdid, double hnext);
  // Counts accepted steps that leave x_ where it was; true once too many
  // came one after another.
  bool Stalled();
  // A model that could not be evaluated ahead is why the steps ran out:
  // its own error ends the run.
  void Stop() {
    stepper_.Trials.RethrowIfFailed();
    engine_.StopForTooManySteps(x_);
  }
  // False when the run ended short of x2.
  bool FinishAtEnd();

  DeqModel& engine_;
  BulirschStoerIntegrator::Stepper& stepper_;
  const BulirschStoerIntegrator::DriverRules& rules_;
  const int n_;
  const std::size_t len_;
  const double x2_;
  const double direction_;
  const double hmin_, hmax_;

  double x_;
  double h_ = 0;  // the step to try next, signed
  double xprev_;  // where the last step that moved x_ ended
  int withoutProgress_ = 0;
  int passes_ = 1;
  int& good_;
  int& bad_;
  std::optional<SolutionSnapshots> snapshots_;
  std::vector<double> y_, dydx_, ysaved_, dydxSaved_, yscal_;
};

void ExtrapolationRun::Run(std::vector<double>& ystart, double h1) {
  h_ = std::min(std::abs(h1), hmax_) * direction_;
  if (h_ == 0) return engine_.StopForTooManySteps(x_);
  if (ystart.size() < len_) ystart.resize(len_, 0.0);
  y_.assign(ystart.begin(), ystart.begin() + static_cast<std::ptrdiff_t>(len_));
  snapshots_.emplace(engine_.NewSnapshots(x_, x2_));
  engine_.Derivative_deq(y_, dydx_, n_ + 1, x_);
  snapshots_->StoreCalculatedPoint(false);
  while (!Reached()) {
    if (!ShapeStep()) return Stop();
    const Outcome outcome = TakeStep();
    if (outcome == Outcome::kStop) return Stop();
    if (outcome == Outcome::kReached) break;
    ++passes_;
    if (BudgetSpent()) break;
  }
  if (!FinishAtEnd()) return Stop();
  std::copy(y_.begin() + 1, y_.end(), ystart.begin() + 1);
  engine_.FinishSnapshots(*snapshots_);
}

// The end within reach is stepped onto exactly, also when the step had to
// be raised to the minimum to get there: raised past it, the last step
// passed the end and the state there was reported as the state at the end
// (2e-7 off on Arenstorf's orbit at a tolerance of 4e-11, as soon as the
// steps came out at the longest, a thirtieth of the interval, and rounding
// left a sliver). Only an end closer than x can resolve is passed.
bool ExtrapolationRun::ShapeStep() {
  const auto passesEnd = [this] { return (x_ + h_ - x2_) * direction_ >= 0; };
  if (!passesEnd() && !StepUsable(h_)) {
    if (GiveUp()) return false;
    h_ = MinimumStep() * direction_;
  }
  if (passesEnd()) h_ = x2_ - x_;
  if (x_ + h_ != x_) return true;
  if (GiveUp()) return false;
  h_ = MinimumStep() * direction_;
  return true;
}

ExtrapolationRun::Outcome ExtrapolationRun::TakeStep() {
  const double xsav = x_;
  double hdid = 0, hnext = 0;
  engine_.Derivative_deq(y_, dydx_, n_ + 1, x_);
  ysaved_ = y_;
  dydxSaved_ = dydx_;
  for (std::size_t i = 1; i < len_; ++i) {
    yscal_[i] = std::abs(y_[i]) + BulirschStoerIntegrator::kErrorFloor;
  }
  const bool ok = stepper_.Step(y_, dydx_, x_, h_, yscal_, hdid, hnext);
  if (!ok || x_ == xsav || hdid == 0) {
    x_ = xsav;
    return Retry(ok, hnext);
  }
  return Advance(hdid, hnext);
}

ExtrapolationRun::Outcome ExtrapolationRun::Retry(bool stepperAccepted, double hnext) {
  ++bad_;
  y_ = ysaved_;
  dydx_ = dydxSaved_;
  if (GiveUp()) return Outcome::kStop;
  h_ = stepperAccepted && rules_.StalledStepRetriesAtMinimum ? MinimumStep() * direction_
                                                             : NextStep(hnext);
  engine_.CheckCancellation();
  return Outcome::kGoOn;
}

ExtrapolationRun::Outcome ExtrapolationRun::Advance(double hdid, double hnext) {
  if (std::abs(hdid - h_) <= std::max(std::abs(h_), 1.0) * kTiny) {
    ++good_;
  } else {
    ++bad_;
  }
  // Trials that failed on the way were overshoots of a step too large.
  stepper_.Trials.Forget();
  engine_.Derivative_deq(y_, dydx_, n_ + 1, x_);
  snapshots_->StoreCalculatedPoint(false);
  if (Stalled()) return Outcome::kStop;
  engine_.CheckCancellation();
  if (Reached()) return Outcome::kReached;
  if (!StepUsable(hnext) && GiveUp()) return Outcome::kStop;
  h_ = NextStep(hnext);
  return Outcome::kGoOn;
}

bool ExtrapolationRun::Stalled() {
  if (std::abs(x_ - xprev_) > std::max(std::abs(x_), 1.0) * kTiny) {
    withoutProgress_ = 0;
    xprev_ = x_;
    return false;
  }
  return ++withoutProgress_ >= rules_.MaxStepsWithoutProgress;
}

bool ExtrapolationRun::FinishAtEnd() {
  if ((x_ - x2_) * direction_ >= 0) return true;
  if (!rules_.CloseEnoughReachesEnd ||
      std::abs(x_ - x2_) > std::max(std::abs(x2_) * 1e-12, 1e-12)) {
    return false;
  }
  // Report the end itself rather than a point a rounding short of it.
  x_ = x2_;
  engine_.Derivative_deq(y_, dydx_, n_ + 1, x_);
  return true;
}

}  // namespace

void BulirschStoerIntegrator::Drive(DeqModel& engine, Stepper& stepper, const DriverRules& rules,
                                    std::vector<double>& ystart, int nvar, double x1, double x2,
                                    double h1, double& hmin, int& nok, int& nbad) {
  nok = nbad = 0;
  engine.ClearPoints();
  if (!(x2 > x1) && !(x2 < x1)) return;
  hmin = std::abs(hmin);
  ExtrapolationRun(engine, stepper, rules, nvar, x1, x2, hmin, nok, nbad).Run(ystart, h1);
}

void BulirschStoerIntegrator::Integrate(DeqModel& engine, std::vector<double>& ystart, int nvar,
                                        double x1, double x2, double eps, double h1, double& hmin,
                                        int& nok, int& nbad) {
  // A negative tolerance would accept every column unchecked.
  BsStepper stepper(engine, nvar, std::abs(eps));
  Drive(engine, stepper, DriverRules{}, ystart, nvar, x1, x2, h1, hmin, nok, nbad);
}

}  // namespace varkolin
