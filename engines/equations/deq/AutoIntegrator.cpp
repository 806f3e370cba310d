#include "engines/equations/deq/AutoIntegrator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engines/equations/deq/EngDeq.h"
#include "engines/equations/deq/RkfIntegrator.h"
#include "engines/equations/deq/TrialEvaluation.h"
#include "language/program/TesEnv.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

constexpr std::string_view kPrefix = "Auto ODE \xE2\x80\x94 ";  // em dash, U+2014
constexpr double kSqrtEpsilon = 1.4901161193847656e-8;          // 2^-26

std::string Location(double x) {
  return InvariantNumber::FormatG(x, 17);
}

std::string Count(int n) {
  return InvariantNumber::FormatInt(n);
}

bool ParsedHint(const ProgramMetaData::HintTable& hints, std::string_view name, double& value) {
  const std::string* text = hints.Find(name);
  return text != nullptr && !text->empty() && InvariantNumber::TryParseLenient(*text, value);
}

class AutoRun {
 public:
  AutoRun(EngDeq& engine, int nvar, double tighten)
      : engine_(engine),
        tighten_(tighten),
        n_(nvar),
        len_(static_cast<std::size_t>(std::max(nvar, 0) + 1)),
        y_(len_, 0.0),
        dydx_(len_, 0.0),
        stages_(6, std::vector<double>(len_, 0.0)),
        ytmp_(len_, 0.0),
        ynew_(len_, 0.0),
        dydxnew_(len_, 0.0),
        probeWork_(len_, 0.0),
        probeDerivatives_(len_, 0.0),
        rowSums_(len_, 0.0),
        powerVector_(len_, 0.0),
        trial_(engine) {}

  void Run(std::vector<double>& ystart, double x1, double x2, double eps, double h1, double hmin,
           int& nok, int& nbad);

 private:
  void Info(const std::string& text) {
    engine_.MessageList().emplace_back(MessageSeverity::Info, text, -1);
  }

  bool Finite(const std::vector<double>& v) const {
    for (std::size_t i = 1; i < len_; ++i) {
      if (!std::isfinite(v[i])) return false;
    }
    return true;
  }

  // An evaluation outside a trial: its failure ends the run.
  void Evaluate(const std::vector<double>& state, std::vector<double>& out, double x) {
    engine_.CheckCancellation();
    ++evaluations_;
    engine_.Derivative_deq(state, out, n_ + 1, x);
  }

  bool TryTrial(const std::vector<double>& state, std::vector<double>& out, double x);
  // TrialEvaluation::HoldToEnd from the current point under the explicit
  // error measure; on success the point x2 is the current one (not yet
  // stored).
  bool HoldToEnd();
  bool Probe();
  // |J v| / |v| after power iteration on the Jacobian by directional
  // differences; 0 when no evaluation succeeded.
  double SpectralRadius();
  bool Stiff(double remaining) const {
    return lambda_ * remaining / 3 > AutoIntegrator::kStiffWorkThreshold;
  }
  void ResetOutput();
  void Steps(std::vector<double>& ystart, double eps, double h1, double hmin, int& nok, int& nbad);

  EngDeq& engine_;
  double tighten_;
  int n_;
  std::size_t len_;
  std::vector<double> initial_, y_, dydx_;
  Matrix stages_;
  std::vector<double> ytmp_, ynew_, dydxnew_, probeWork_, probeDerivatives_;
  std::vector<double> rowSums_, powerVector_;
  TrialEvaluation trial_;
  // The model could not be evaluated in the last trial step.
  bool trialFailedOnModel_ = false;
  double x_ = 0, x1_ = 0, x2_ = 0, direction_ = 0;
  double rtol_ = 0, atol_ = 0;
  double lambda_ = 0;
  int accepted_ = 0, rejected_ = 0, consecutiveRejections_ = 0;
  int evaluations_ = 0, probes_ = 0, acceptedSinceProbe_ = 0;
  int trialBudget_ = AutoIntegrator::kTrialBudget;
  std::string phase_ = "initial model or settings";
  bool stiffPhase_ = false;
  double lastAcceptedX_ = 0;
};

bool AutoRun::TryTrial(const std::vector<double>& state, std::vector<double>& out, double x) {
  if (!std::isfinite(x) || !Finite(state)) return false;
  engine_.CheckCancellation();
  ++evaluations_;
  if (!trial_.Derivative(state, out, n_ + 1, x)) {
    // A trial that overshoots into the model's domain boundary (the square
    // root of a slightly negative state) only says the step is too large.
    // The parser keeps its error until cleared, and the next evaluation at
    // the accepted point would otherwise report it as the model's failure.
    trial_.Forget();
    trialFailedOnModel_ = true;
    return false;
  }
  return Finite(out);
}

bool AutoRun::HoldToEnd() {
  engine_.CheckCancellation();
  ++evaluations_;
  const double rtol = rtol_, atol = atol_;
  const auto allowed = [rtol, atol](double magnitude) { return atol + rtol * magnitude; };
  if (!trial_.HoldToEnd(y_, dydx_, n_, x_, x2_, dydxnew_, allowed)) return false;
  x_ = x2_;
  lastAcceptedX_ = x_;
  dydx_.swap(dydxnew_);
  ++accepted_;
  ++acceptedSinceProbe_;
  consecutiveRejections_ = 0;
  return true;
}

bool AutoRun::Probe() {
  ++probes_;
  probeWork_ = y_;
  double trace = 0;
  double maxDecay = 0;
  bool valid = true;
  std::fill(rowSums_.begin(), rowSums_.end(), 0.0);
  for (std::size_t i = 1; i < len_ && valid; ++i) {
    const double delta = std::max(std::abs(y_[i]), atol_ / rtol_) * kSqrtEpsilon;
    bool done = false;
    for (const double perturbation : {delta, -delta, 0.1 * delta, -0.1 * delta}) {
      probeWork_[i] = y_[i] + perturbation;
      // The difference actually represented, not the one asked for.
      const double d = probeWork_[i] - y_[i];
      if (d != 0 && TryTrial(probeWork_, probeDerivatives_, x_)) {
        const double f = direction_ * (probeDerivatives_[i] - dydx_[i]) / d;
        if (std::isfinite(f)) {
          trace += f;
          maxDecay = std::max(maxDecay, -f);
          // The whole column came with the evaluation: its magnitudes bound
          // the spectrum by rows (Gershgorin).
          for (std::size_t j = 1; j < len_; ++j) {
            rowSums_[j] += std::abs((probeDerivatives_[j] - dydx_[j]) / d);
          }
          done = true;
        }
      }
      probeWork_[i] = y_[i];
      if (done) break;
    }
    if (!done) valid = false;
  }
  lambda_ = valid && trace < 0 ? maxDecay : 0.0;
  // The diagonal sees only how fast each component decays on its own. Where
  // the components are coupled (a diffusion stencil: the diagonal is half
  // the fastest decay rate) the stability limit comes from the whole
  // Jacobian, estimated by power iteration on it when the Gershgorin bound
  // says the coupling could decide.
  if (lambda_ > 0) {
    const double bound = *std::max_element(rowSums_.begin() + 1, rowSums_.end());
    const double remaining = std::abs(x2_ - x_);
    if (bound > lambda_ && bound * remaining / 3 > AutoIntegrator::kWatchWorkThreshold) {
      lambda_ = std::max(lambda_, std::min(SpectralRadius(), bound));
    }
  }
  // Leaves the parser at the current point again.
  Evaluate(y_, dydx_, x_);
  acceptedSinceProbe_ = 0;
  return valid;
}

double AutoRun::SpectralRadius() {
  // A fixed spread of signs and sizes rather than the derivative: the
  // solution is often smooth, and a smooth start holds back the fast modes
  // the estimate is after.
  std::uint32_t seed = 2463534242u;
  double norm = 0;
  for (std::size_t i = 1; i < len_; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    powerVector_[i] = static_cast<double>(seed) / 4294967296.0 - 0.5;
    norm += powerVector_[i] * powerVector_[i];
  }
  norm = std::sqrt(norm);
  double yNorm = 0;
  for (std::size_t i = 1; i < len_; ++i) yNorm += y_[i] * y_[i];
  const double increment = std::max(std::sqrt(yNorm), atol_ / rtol_) * kSqrtEpsilon;
  double estimate = 0;
  for (int iteration = 0; iteration < AutoIntegrator::kPowerIterations && norm > 0; ++iteration) {
    for (std::size_t i = 1; i < len_; ++i)
      probeWork_[i] = y_[i] + increment * powerVector_[i] / norm;
    if (!TryTrial(probeWork_, probeDerivatives_, x_)) break;
    double next = 0;
    for (std::size_t i = 1; i < len_; ++i) {
      powerVector_[i] = (probeDerivatives_[i] - dydx_[i]) / increment;
      next += powerVector_[i] * powerVector_[i];
    }
    next = std::sqrt(next);
    if (!std::isfinite(next)) break;
    const bool settled = std::abs(next - estimate) <= 1e-3 * next;
    estimate = next;
    norm = next;
    if (settled) break;
  }
  probeWork_ = y_;
  return estimate;
}

void AutoRun::ResetOutput() {
  engine_.Kount = 0;
  engine_.XValues.assign(1, 0.0);
  engine_.DepValues.assign(static_cast<std::size_t>(engine_.DiffCount + 1),
                           std::vector<double>(1, 0.0));
  engine_.ExplValues.assign(static_cast<std::size_t>(engine_.ExplicitCount + 1),
                            std::vector<double>(1, 0.0));
}

void AutoRun::Run(std::vector<double>& ystart, double x1, double x2, double eps, double h1,
                  double hmin, int& nok, int& nbad) {
  auto& messages = engine_.MessageList();
  std::erase_if(messages, [](const MessageItem& m) {
    return m.Severity != MessageSeverity::Error && std::string_view(m.Message).starts_with(kPrefix);
  });
  Info(std::string(kPrefix) + "Started; automatic selection between monitored RKF45 and Stiff.");
  x1_ = x_ = x1;
  x2_ = x2;
  lastAcceptedX_ = x1;
  try {
    Steps(ystart, eps, h1, hmin, nok, nbad);
  } catch (const std::exception& e) {
    double location = lastAcceptedX_;
    if (stiffPhase_ && engine_.Kount >= 1 &&
        engine_.XValues.size() > static_cast<std::size_t>(engine_.Kount)) {
      location = engine_.XValues[static_cast<std::size_t>(engine_.Kount)];
    }
    Info(std::string(kPrefix) +
         (engine_.Cancellation().IsAbortRequested() ? "Cancelled" : "Failed") + " during " +
         phase_ + "; last " + (stiffPhase_ ? "stored accepted" : "accepted") +
         " location=" + Location(location) + "; solution incomplete. " + e.what());
    throw;
  }
}

void AutoRun::Steps(std::vector<double>& ystart, double eps, double h1, double hmin, int& nok,
                    int& nbad) {
  // Settings: the RKF hints stand in for the general ones the program left out.
  const ProgramMetaData::HintTable& hints = engine_.Program.Hints;
  eps = AutoIntegrator::RequestedTolerance(engine_.Program, eps);
  double value = 0;
  if (!hints.Contains("DEQ_H1") && ParsedHint(hints, "DEQ_RKF_H", value)) {
    h1 = std::abs(value);  // an absolute step, not a fraction of the range
  } else {
    h1 = std::abs(h1);
  }
  hmin = std::abs(hmin);
  const double hminExplicit = hints.Contains("DEQ_HMIN") ? hmin : 0.0;

  const double x1 = x1_;
  const double x2 = x2_;
  if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(x2 - x1) || !std::isfinite(eps) ||
      !(eps > 0) || !std::isfinite(h1) || !std::isfinite(hmin) || n_ <= 0) {
    throw std::invalid_argument("Invalid automatic ODE interval, tolerance or step settings.");
  }
  // Explicit steps at looser tolerances wander too far for the probe's
  // linearisation; tighter than 100 ulp the error test is rounding noise.
  rtol_ = std::max(std::min(eps, AutoIntegrator::kMaxRelativeTolerance) / tighten_,
                   AutoIntegrator::kMinRelativeTolerance);
  atol_ = std::max(rtol_ * 1e-6, 1e-14);

  // Start.
  if (ystart.size() < len_) ystart.resize(len_, 0.0);
  initial_.assign(ystart.begin(), ystart.begin() + static_cast<std::ptrdiff_t>(len_));
  y_ = initial_;
  nok = nbad = 0;
  ResetOutput();
  engine_.StopX = x1;
  engine_.TooManySteps = false;
  engine_.SolutionMethod = EngDeq::DeqSolutionMethod::RKF_45;
  engine_.Rkf45Step = h1;
  engine_.Rkf45Tolerance = rtol_;
  direction_ = x2 > x1 ? 1.0 : (x2 < x1 ? -1.0 : 0.0);
  if (!Finite(y_)) throw std::runtime_error("Invalid numeric result at initial ODE state.");
  Evaluate(y_, dydx_, x1);
  if (!Finite(dydx_)) throw std::runtime_error("Invalid numeric result at initial ODE state.");
  SolutionSnapshots snapshots = engine_.NewSnapshots(x1, x2);
  snapshots.StoreCalculatedPoint(false);

  if (x1 == x2) {
    snapshots.CopyToOutputArrays(engine_.Kount, engine_.XValues, engine_.DepValues,
                                 engine_.ExplValues);
    Info(std::string(kPrefix) + "Completed with Explicit (RKF45); zero-length interval.");
    return;
  }

  // Explicit phase.
  phase_ = "Explicit (RKF45)";
  std::string reason;
  if (Probe() && Stiff(std::abs(x2 - x_))) {
    reason =
        "suspected stiffness: initial decay-rate evidence predicts excessive explicit stability "
        "work";
  }
  double hmax = std::abs(x2 - x1) / 30;
  if (hmax == 0) hmax = std::abs(x2 - x1);
  double h = h1 > 0 ? std::min(h1, hmax) : std::min(hmax, 1e-6);
  if (lambda_ > 0) h = std::min(h, 0.1 / lambda_);
  h = std::min(std::abs(x2 - x1), std::max(h, hminExplicit));

  const RkfIntegrator::Tableau& t = RkfIntegrator::Rkf45();
  while (reason.empty() && (x2 - x_) * direction_ > 0) {
    engine_.CheckCancellation();
    if (--trialBudget_ <= 0 || evaluations_ >= AutoIntegrator::kEvaluationBudget) {
      reason = "explicit work budget exhausted";
      break;
    }
    const double remaining = std::abs(x2 - x_);
    h = std::min({h, hmax, remaining});
    const double step = direction_ * h;
    if (x_ + step == x_ || h == 0 || (h < hminExplicit && remaining > hminExplicit)) {
      // Trials the model could not evaluate shrank the step: the state may
      // have come to rest on the domain's boundary, which is no stiffness.
      if (trialFailedOnModel_ && HoldToEnd()) {
        snapshots.StoreCalculatedPoint(false);
        continue;
      }
      reason = "explicit step cannot satisfy progress or minimum-step requirement";
      break;
    }
    const int probeEvery = lambda_ * remaining / 3 > AutoIntegrator::kWatchWorkThreshold ? 4 : 16;
    if (acceptedSinceProbe_ >= probeEvery ||
        (consecutiveRejections_ > 0 && consecutiveRejections_ % 4 == 0)) {
      if (Probe() && Stiff(std::abs(x2 - x_))) {
        reason =
            "suspected stiffness: updated decay-rate evidence predicts excessive explicit "
            "stability work";
        break;
      }
    }

    // Trial step; stage s of the text is row s + 1 of the 1-based tableau.
    trialFailedOnModel_ = false;
    bool valid = true;
    stages_[0] = dydx_;
    for (int s = 1; s <= 5 && valid; ++s) {
      const auto& as = t.a[static_cast<std::size_t>(s + 1)];
      for (std::size_t i = 1; i < len_; ++i) {
        double sum = 0;
        for (int r = 0; r < s; ++r)
          sum += as[static_cast<std::size_t>(r + 1)] * stages_[static_cast<std::size_t>(r)][i];
        ytmp_[i] = y_[i] + step * sum;
      }
      valid = TryTrial(ytmp_, stages_[static_cast<std::size_t>(s)],
                       x_ + t.c[static_cast<std::size_t>(s + 1)] * step);
    }
    double err = 0;
    if (valid) {
      for (std::size_t i = 1; i < len_; ++i) {
        double advance = 0, estimate = 0;
        for (int s = 0; s <= 5; ++s) {
          const auto si = static_cast<std::size_t>(s);
          advance += t.b[si + 1] * stages_[si][i];
          estimate += t.e[si + 1] * stages_[si][i];
        }
        ynew_[i] = y_[i] + step * advance;
        const double e = std::abs(step * estimate) /
                         (atol_ + rtol_ * std::max(std::abs(y_[i]), std::abs(ynew_[i])));
        if (!std::isfinite(ynew_[i]) || !std::isfinite(e)) {
          valid = false;
          break;
        }
        err = std::max(err, e);
      }
    }
    const double proposed = h == remaining ? x2 : x_ + step;
    if (valid && err <= 1) valid = TryTrial(ynew_, dydxnew_, proposed);

    if (valid && err <= 1) {
      x_ = proposed;
      lastAcceptedX_ = x_;
      y_.swap(ynew_);
      dydx_.swap(dydxnew_);
      snapshots.StoreCalculatedPoint(false);
      ++accepted_;
      ++acceptedSinceProbe_;
      double factor = err == 0 ? 5.0 : std::min(0.9 * std::pow(err, -0.2), 5.0);
      if (consecutiveRejections_ > 0) factor = std::min(factor, 1.0);
      h *= factor;
      consecutiveRejections_ = 0;
    } else {
      ++rejected_;
      ++consecutiveRejections_;
      Evaluate(y_, dydx_, x_);
      if (consecutiveRejections_ >= AutoIntegrator::kMaxConsecutiveRejections) {
        reason = "persistent rejected explicit trials";
      } else {
        h *= valid ? std::max(std::min(0.9 * std::pow(err, -0.2), 0.5), 0.1) : 0.25;
      }
    }
  }

  if (reason.empty()) {
    Evaluate(y_, dydx_, x2);
    snapshots.StoreCalculatedPoint(true);
    snapshots.CopyToOutputArrays(engine_.Kount, engine_.XValues, engine_.DepValues,
                                 engine_.ExplValues);
    std::copy(y_.begin() + 1, y_.end(), ystart.begin() + 1);
    nok = accepted_;
    nbad = rejected_;
    Info(std::string(kPrefix) + "Completed with Explicit (RKF45); accepted=" + Count(accepted_) +
         ", rejected=" + Count(rejected_) + ", evaluations=" + Count(evaluations_) +
         ", probes=" + Count(probes_) + ".");
    return;
  }

  // Stiff phase, over the whole interval again: an explicit trajectory that
  // already went unstable is no start worth keeping.
  engine_.CheckCancellation();
  std::vector<double> stiffY = initial_;
  engine_.StopX = x1;
  engine_.TooManySteps = false;
  ResetOutput();
  Evaluate(stiffY, dydx_, x1);
  engine_.SolutionMethod = EngDeq::DeqSolutionMethod::stiff;
  const bool initially = accepted_ == 0 && rejected_ == 0;
  Info(std::string(kPrefix) +
       (initially ? "Stiff selected initially" : "Explicit switched to Stiff") +
       "; reason=" + reason + "; decision at " + Location(x_) +
       "; discarding explicit trajectory and starting Stiff from original initial conditions at " +
       Location(x1) + "; discarded accepted=" + Count(accepted_) +
       ", rejected=" + Count(rejected_) + "; evaluations=" + Count(evaluations_) +
       ", probes=" + Count(probes_) + ".");
  stiffPhase_ = true;
  phase_ = initially ? "Stiff" : "Stiff after restart";
  lastAcceptedX_ = x1;

  double stiffX1 = x1, stiffX2 = x2, stiffEps = rtol_, stiffH1 = h1, stiffHmin = hmin;
  engine_.odeint_st_2026(stiffY, n_, stiffX1, stiffX2, stiffEps, stiffH1, stiffHmin, nok, nbad);

  const auto lastStoredX = [this, x1] {
    const auto k = static_cast<std::size_t>(engine_.Kount);
    return engine_.Kount >= 1 && engine_.XValues.size() > k ? engine_.XValues[k] : x1;
  };
  const bool aborted = engine_.Cancellation().IsAbortRequested();
  if (!engine_.TooManySteps && !aborted) {
    if (engine_.Kount >= 1 && lastStoredX() == x2 && Finite(stiffY)) {
      std::copy(stiffY.begin() + 1, stiffY.end(), ystart.begin() + 1);
    } else {
      engine_.StopX = lastStoredX();
      engine_.TooManySteps = true;
    }
  }
  if (aborted) {
    Info(std::string(kPrefix) + "Cancelled during " + phase_ +
         "; last stored accepted location=" + Location(lastStoredX()) + "; solution incomplete.");
  } else if (engine_.TooManySteps) {
    Info(std::string(kPrefix) + "Failed during " + phase_ +
         "; Stiff did not complete a finite solution within its integration limits; last "
         "accepted location=" +
         Location(engine_.StopX) + "; solution incomplete.");
  } else {
    Info(std::string(kPrefix) + "Completed with " + phase_ + "; endpoint=" + Location(x2) +
         "; accepted=" + Count(nok) + ", rejected=" + Count(nbad) + ".");
  }
}

}  // namespace

void AutoIntegrator::Integrate(EngDeq& engine, std::vector<double>& ystart, int nvar, double x1,
                               double x2, double eps, double h1, double hmin, int& nok, int& nbad,
                               double tighten) {
  AutoRun(engine, nvar, tighten).Run(ystart, x1, x2, eps, h1, hmin, nok, nbad);
}

double AutoIntegrator::RequestedTolerance(const ProgramMetaData& program, double eps) {
  double value = 0;
  if (!program.Hints.Contains("DEQ_EPS") && ParsedHint(program.Hints, "DEQ_RKF_TETOL", value)) {
    return value;
  }
  return eps;
}

}  // namespace varkolin
