#include "engines/equations/deq/SemiImplicitExtrapolationIntegrator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/TrialEvaluation.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/IntIndexed.h"
#include "engines/kernels/NR_Public.h"

namespace varkolin {

namespace {

using Tables = BulirschStoerIntegrator::Tables;

void ComputeWork(Tables& t) {
  for (int k = 1; k <= 10; ++k) t.a[k + 1] = t.a[k] + t.nseq[k + 1];
}

class StifbsStepper final : public BulirschStoerIntegrator::Stepper {
 public:
  StifbsStepper(DeqModel& engine, int nvar, double eps)
      : Stepper(engine),
        engine_(engine),
        n_(nvar),
        len_(CountOf(nvar + 1)),
        eps_(eps),
        tables_(SemiImplicitExtrapolationIntegrator::MakeTables(eps, nvar)),
        tableau_(len_, std::vector<double>(12, 0.0)),
        ysav_(len_, 0.0),
        yseq_(len_, 0.0),
        yerr_(len_, 0.0),
        c_(len_, 0.0),
        dfdx_(len_, 0.0),
        dfdy_(len_, std::vector<double>(len_, 0.0)),
        matrix_(len_, std::vector<double>(len_, 0.0)),
        pivots_(len_, 0),
        scaling_(len_, 0.0),
        del_(len_, 0.0),
        ytemp_(len_, 0.0),
        f0_(len_, 0.0),
        f1_(len_, 0.0),
        f2_(len_, 0.0),
        perturbed_(len_, 0.0),
        probe_(engine) {}

  bool Step(std::vector<double>& y, const std::vector<double>& dydx, double& x, double htry,
            const std::vector<double>& yscal, double& hdid, double& hnext) override;

 private:
  // Relative increment of the central differences, on the same floor as
  // the error test; about the cube root of the rounding unit.
  static constexpr double kCentralIncrement = 4e-6;

  void eval_jacob_2026(const std::vector<double>& y, double x);
  // dfdy by central differences around perturbed_ (which holds the state);
  // false when the model failed or overflowed at a moved state.
  bool CentralJacobian(double x);
  bool simpr_2026(const std::vector<double>& ysav, const std::vector<double>& dydx, double x,
                  double htot, int nstep, std::vector<double>& yout);

  DeqModel& engine_;
  int n_;
  std::size_t len_;
  double eps_;
  Tables tables_;
  Matrix tableau_;
  std::array<double, 12> abscissae_{};
  std::array<double, 12> err_{};
  std::vector<double> ysav_, yseq_, yerr_, c_, dfdx_;
  Matrix dfdy_, matrix_;
  std::vector<int> pivots_;
  std::vector<double> scaling_, del_, ytemp_, f0_, f1_, f2_, perturbed_;
  // Evaluations of the central differences, whose failure is not the run's.
  TrialEvaluation probe_;
};

void StifbsStepper::eval_jacob_2026(const std::vector<double>& y, double x) {
  engine_.Derivative_deq(y, f0_, n_ + 1, x);
  // Forward differences with a relative increment and an absolute floor
  // (which also serves every negative time).
  const auto timeStep = [](double v) { return v * 1e-7 > 1e-10 ? v * 1e-7 : 1e-10; };
  // A state increment scales with the size the error test gives the
  // component (eps (|y| + kErrorFloor)). A fixed floor of 1e-10 is hundreds
  // of times a component near 1e-13 (Robertson's y2 late on): over a
  // quadratic term the difference then misses the slope by far more than
  // the slope itself, the long steps there carry that error through
  // I - h J into the answer, and the extrapolation's estimate does not see
  // it. A negative component takes the same relative increment: a fixed
  // one is lost in the rounding of a large one.
  const auto stateStep = [](double v) {
    return 1e-7 * std::max(std::abs(v), BulirschStoerIntegrator::kErrorFloor);
  };
  double at = x;
  using FD = FiniteDifferenceJacobian;
  const FD::Request request{.f0 = OneBased(f0_, n_), .up = OneBased(f1_, n_)};
  FD::Compute(
      std::span<double>(&at, 1), request, timeStep,
      [&](std::span<double>) {
        engine_.Derivative_deq(y, f1_, n_ + 1, at);
        return true;
      },
      FD::IntoColumn(OneBased(dfdx_, n_)));
  perturbed_ = y;
  if (CentralJacobian(x)) return;
  perturbed_ = y;
  FD::Compute(
      OneBased(perturbed_, n_), request, stateStep,
      [&](std::span<double>) {
        engine_.Derivative_deq(perturbed_, f1_, n_ + 1, x);
        return true;
      },
      FD::IntoMatrix(dfdy_, 1));
}

// The answer is far more sensitive to the Jacobian than its role as the
// iteration matrix suggests: the stiff components come out of I - h J with
// an error that is the Jacobian's error times h |J|. Forward differences at
// 1e-7 lose about half the digits to rounding where large terms cancel
// (y' = A y with eigenvalues -1, -1e3 and -1e5 ended up a thousand times its
// tolerance at 1e-9), and a larger forward increment is as far off on a
// quadratic term (Robertson's 3e7 y2^2). Central differences are exact on
// quadratic terms, so they can take the larger increment that rounding
// asks for. A model that cannot be evaluated on either side (a square root
// of a component at zero) keeps the forward differences.
bool StifbsStepper::CentralJacobian(double x) {
  const auto stateStep = [](double v) {
    return kCentralIncrement * std::max(std::abs(v), BulirschStoerIntegrator::kErrorFloor);
  };
  using FD = FiniteDifferenceJacobian;
  const FD::Request request{
      .up = OneBased(f1_, n_), .down = OneBased(f2_, n_), .scheme = FD::Scheme::kCentral};
  return FD::Compute(
      OneBased(perturbed_, n_), request, stateStep,
      [&](std::span<double> out) {
        std::vector<double>& into = out.data() == f1_.data() + 1 ? f1_ : f2_;
        if (probe_.Derivative(perturbed_, into, n_ + 1, x) &&
            BulirschStoerIntegrator::AllFinite(into, n_)) {
          return true;
        }
        probe_.Forget();
        return false;
      },
      FD::IntoMatrix(dfdy_, 1));
}

bool StifbsStepper::simpr_2026(const std::vector<double>& ysav, const std::vector<double>& dydx,
                               double x, double htot, int nstep, std::vector<double>& yout) {
  const double h = htot / nstep;
  for (std::size_t i = 1; i < len_; ++i) {
    for (std::size_t j = 1; j < len_; ++j) matrix_[i][j] = -h * dfdy_[i][j];
    matrix_[i][i] += 1.0;
  }
  double parity = 0;
  if (!NR_Public::ludcmp(matrix_, n_, pivots_, parity, scaling_)) return false;
  for (std::size_t i = 1; i < len_; ++i) yout[i] = h * (dydx[i] + h * dfdx_[i]);
  NR_Public::lubksb(matrix_, n_, pivots_, yout);
  for (std::size_t i = 1; i < len_; ++i) {
    del_[i] = yout[i];
    ytemp_[i] = ysav[i] + del_[i];
  }
  double xx = x + h;
  // A state or a derivative that left the doubles is a failed column, not a
  // model error.
  if (!BulirschStoerIntegrator::TrialDerivative(engine_, Trials, ytemp_, yout, n_, xx))
    return false;
  for (int step = 2; step <= nstep; ++step) {
    for (std::size_t i = 1; i < len_; ++i) yout[i] = h * yout[i] - del_[i];
    NR_Public::lubksb(matrix_, n_, pivots_, yout);
    for (std::size_t i = 1; i < len_; ++i) {
      del_[i] += 2.0 * yout[i];
      ytemp_[i] += del_[i];
    }
    xx += h;
    if (!BulirschStoerIntegrator::TrialDerivative(engine_, Trials, ytemp_, yout, n_, xx))
      return false;
  }
  for (std::size_t i = 1; i < len_; ++i) yout[i] = h * yout[i] - del_[i];
  NR_Public::lubksb(matrix_, n_, pivots_, yout);
  for (std::size_t i = 1; i < len_; ++i) yout[i] += ytemp_[i];
  return BulirschStoerIntegrator::AllFinite(yout, n_);
}

bool StifbsStepper::Step(std::vector<double>& y, const std::vector<double>& dydx, double& x,
                         double htry, const std::vector<double>& yscal, double& hdid,
                         double& hnext) {
  const Tables& t = tables_;
  std::copy(y.begin() + 1, y.begin() + static_cast<std::ptrdiff_t>(len_), ysav_.begin() + 1);
  eval_jacob_2026(ysav_, x);
  double h = htry;
  bool reduced = false;
  for (;;) {
    double red = 0.7;
    for (int k = 1; k <= t.kmax; ++k) {
      const double xnew = x + h;
      if (xnew == x) {
        hnext = h;
        return false;
      }
      const int nseq = t.nseq[k];
      if (!simpr_2026(ysav_, dydx, x, h, nseq, yseq_)) {
        red = 0.25;
        break;
      }
      const double xest = (h / nseq) * (h / nseq);
      BulirschStoerIntegrator::PzExtr(k, xest, yseq_, y, yerr_, n_, tableau_, abscissae_, c_);
      // NaN compares false with everything, so without this test it would
      // slip past both the convergence and the reduction tests.
      if (!BulirschStoerIntegrator::AllFinite(y, n_) ||
          !BulirschStoerIntegrator::AllFinite(yerr_, n_)) {
        red = 0.25;
        break;
      }
      if (k < 2) continue;
      const double errmax = BulirschStoerIntegrator::ScaledError(yerr_, yscal, n_, eps_);
      const auto verdict = BulirschStoerIntegrator::JudgeColumn(t, k, errmax, false, err_, red);
      if (verdict == BulirschStoerIntegrator::ColumnVerdict::kAccept) {
        x = xnew;
        hdid = h;
        hnext = BulirschStoerIntegrator::StepAfterConvergence(t, err_, k - 1, k, reduced, h);
        return true;
      }
      if (verdict == BulirschStoerIntegrator::ColumnVerdict::kReduce) break;
    }
    h *= BulirschStoerIntegrator::ClampReduction(red);
    reduced = true;
    if (x + h == x) {
      hnext = h;
      return false;
    }
  }
}

}  // namespace

Tables SemiImplicitExtrapolationIntegrator::MakeTables(double eps, int nvar) {
  Tables t;
  constexpr int kSequence[kDefinedColumns] = {2, 6, 10, 14, 22, 34, 50, 70};
  for (int k = 1; k <= kDefinedColumns; ++k) t.nseq[k] = kSequence[k - 1];
  t.a[1] = t.nseq[1] + 1;
  ComputeWork(t);
  BulirschStoerIntegrator::ComputeCorrectionFactors(t, eps);
  t.a[1] += nvar;
  ComputeWork(t);
  int kopt = 2;
  while (kopt <= 9 && t.a[kopt + 1] <= t.a[kopt] * t.alf[kopt - 1][kopt]) kopt += 2;
  // Columns 9 and 10 have no substep count (it would be 0 and divide the
  // step by zero); the search reaches them whenever column 8 qualifies,
  // since a zero count makes the next column look free.
  t.kopt = t.kmax = std::min(kopt, kDefinedColumns);
  return t;
}

void SemiImplicitExtrapolationIntegrator::Integrate(DeqModel& engine, std::vector<double>& ystart,
                                                    int nvar, double x1, double x2, double eps,
                                                    double h1, double& hmin, int& nok, int& nbad,
                                                    bool minimumStepGiven) {
  // A negative tolerance would accept every column unchecked.
  StifbsStepper stepper(engine, nvar, std::abs(eps));
  BulirschStoerIntegrator::DriverRules rules;
  rules.MaxStepsWithoutProgress = kMaxStepsWithoutProgress;
  rules.StalledStepRetriesAtMinimum = true;
  rules.CloseEnoughReachesEnd = true;
  hmin = std::abs(hmin);
  // 0: the driver's floor is then only what x can resolve.
  double minimumStep = minimumStepGiven ? hmin : 0.0;
  BulirschStoerIntegrator::Drive(engine, stepper, rules, ystart, nvar, x1, x2, h1, minimumStep, nok,
                                 nbad);
}

}  // namespace varkolin
