#include "engines/equations/deq/RkfIntegrator.h"

#include <algorithm>
#include <cmath>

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
  const double direction = x2 > x1 ? 1.0 : (x2 < x1 ? -1.0 : 0.0);
  nok = nbad = 0;
  engine.ClearPoints();
  if (direction == 0) return;

  const auto len = static_cast<std::size_t>(nvar + 1);
  const int stages = tableau.Stages;
  Matrix k(static_cast<std::size_t>(stages + 1), std::vector<double>(len, 0.0));
  std::vector<double> ytmp(len, 0.0), ynew(len, 0.0), knew(len, 0.0);
  TrialEvaluation trial(engine);

  const double hmax = std::abs(x2 - x1) / 30;
  double hh = std::min(std::abs(h), hmax) * direction;
  const double hmin = std::max(std::abs(x1), 1.0) * kTiny;
  double x = x1;
  double xprev = x1;
  const auto limitToEnd = [&] {
    if (std::abs(x2 - x) < std::abs(hh)) hh = x2 - x;
  };
  const auto beyondEnd = [&] { return direction > 0 ? x < x2 : x > x2; };

  SolutionSnapshots snapshots = engine.NewSnapshots(x1, x2);
  // k[1] always holds the derivatives at the current point: the first stage
  // of the coming step.
  engine.Derivative_deq(y, k[1], nvar + 1, x);
  snapshots.StoreCalculatedPoint(false);

  int passes = 0;
  int withoutProgress = 0;
  while (beyondEnd()) {
    if (++passes > kMaxPasses * engine.StepBudgetScale()) {
      engine.StopForTooManySteps(x);
      return;
    }
    limitToEnd();
    if (std::abs(hh) < hmin || x + hh == x) {
      ++nbad;
      if (passes > 100 && nbad >= 3) {
        engine.StopForTooManySteps(x);
        return;
      }
      hh = hmin * direction;
      limitToEnd();
      if (x + hh == x) continue;
    }

    const double xnew = x + hh;
    bool evaluated = true;  // every evaluation of the trial succeeded
    for (int s = 2; s <= stages && evaluated; ++s) {
      const auto& as = tableau.a[static_cast<std::size_t>(s)];
      for (std::size_t i = 1; i < len; ++i) {
        double sum = 0;
        for (int r = 1; r < s; ++r) {
          const double coefficient = as[static_cast<std::size_t>(r)];
          if (coefficient != 0) sum += coefficient * k[static_cast<std::size_t>(r)][i];
        }
        ytmp[i] = y[i] + hh * sum;
      }
      const double cs = tableau.c[static_cast<std::size_t>(s)];
      const double xs = cs == 1.0 ? xnew : x + cs * hh;
      evaluated = trial.Derivative(ytmp, k[static_cast<std::size_t>(s)], nvar + 1, xs);
    }

    double err = 0;
    for (std::size_t i = 1; i < len && evaluated; ++i) {
      double advance = 0, estimate = 0;
      for (int s = 1; s <= stages; ++s) {
        const auto si = static_cast<std::size_t>(s);
        if (tableau.b[si] != 0) advance += tableau.b[si] * k[si][i];
        if (tableau.e[si] != 0) estimate += tableau.e[si] * k[si][i];
      }
      ynew[i] = y[i] + hh * advance;
      const double d = hh * tableau.ErrorFactor * estimate;
      const double scale = std::max({tol, std::abs(y[i]), std::abs(ynew[i])});
      const double componentError = std::abs(d) / scale;
      // Ordered comparison: a NaN component does not raise err.
      if (componentError > err) err = componentError;
    }

    // The point the step would end on is evaluated before the step is
    // accepted: its derivatives are the first stage of the next step, and a
    // state that overshot the model's domain there rejects the step.
    if (evaluated && !(err > tol)) evaluated = trial.Derivative(ynew, knew, nvar + 1, xnew);

    if (!evaluated) {
      // A trial outside the model's domain only says that the step was too
      // large. When the step cannot shrink any further, the state may have
      // come to rest on the domain's boundary; otherwise the run ends with
      // the model's error.
      ++nbad;
      hh *= 0.25;
      if (std::abs(hh) < hmin || x + hh == x) {
        const auto allowed = [&tol](double magnitude) { return tol * std::max(tol, magnitude); };
        if (!trial.HoldToEnd(y, k[1], nvar, x, x2, knew, allowed)) {
          trial.RethrowIfFailed();
          engine.StopForTooManySteps(x);
          return;
        }
        ++nok;
        x = x2;
        x1 = x;
        k[1].swap(knew);
        snapshots.StoreCalculatedPoint(false);
      }
      trial.Forget();
    } else if (err > tol) {
      ++nbad;
      const double factor = std::max(0.9 * std::pow(tol / err, tableau.RejectExponent), 0.2);
      hh = std::min(std::abs(hh * factor), hmax) * direction;
      if (std::abs(hh) < hmin || x + hh == x) {
        if (passes > 100 && nbad >= 3) {
          engine.StopForTooManySteps(x);
          return;
        }
        hh = hmin * direction;
        limitToEnd();
      }
    } else {
      ++nok;
      x = xnew;
      x1 = x;
      std::copy(ynew.begin() + 1, ynew.end(), y.begin() + 1);
      // The parser still holds the accepted point: its evaluation was the
      // last one of the trial.
      k[1].swap(knew);
      snapshots.StoreCalculatedPoint(false);
      if (std::abs(x - xprev) > std::max(std::abs(x), 1.0) * kTiny) {
        withoutProgress = 0;
        xprev = x;
      } else if (++withoutProgress >= kMaxStepsWithoutProgress) {
        engine.StopForTooManySteps(x);
        return;
      }
      const double factor =
          std::min(0.9 * std::pow(tol / (err + 1e-20), tableau.AcceptExponent), 5.0);
      hh = std::min(std::abs(hh * factor), hmax) * direction;
      h = hh;
    }
    engine.CheckCancellation();
  }
  engine.FinishSnapshots(snapshots);
}

}  // namespace varkolin
