#include "engines/equations/deq/AutoIntegrator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/RkfIntegrator.h"
#include "engines/equations/deq/RosenbrockIntegrator.h"
#include "engines/equations/deq/SolutionSnapshots.h"
#include "engines/equations/deq/TrialEvaluation.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/Matrix.h"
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

// The stiff method's view of the model: everything passes through, and
// what the run judges afterwards (the last point the method stored, a stop
// for too many steps) is noted on the way.
class StiffPhaseWatch final : public DeqModel {
 public:
  explicit StiffPhaseWatch(DeqModel& model) : model_(model) {}

  void Derivative_deq(const std::vector<double>& y, std::vector<double>& dydx, int length,
                      double x) override {
    model_.Derivative_deq(y, dydx, length, x);
  }
  void CheckCancellation() const override { model_.CheckCancellation(); }
  bool AbortRequested() const override { return model_.AbortRequested(); }
  ErrorState EvaluationError() const override { return model_.EvaluationError(); }
  void SetEvaluationError(const ErrorState& state) override { model_.SetEvaluationError(state); }
  SolutionSnapshots NewSnapshots(double x1, double x2) override {
    return model_.NewSnapshots(x1, x2);
  }
  void FinishSnapshots(SolutionSnapshots& snapshots) override {
    model_.FinishSnapshots(snapshots);
    points_ = snapshots.StoredCount();
    if (points_ >= 1) lastX_ = snapshots.Store()[static_cast<std::size_t>(points_ - 1)][0];
  }
  void ClearPoints() override {
    model_.ClearPoints();
    points_ = 0;
  }
  void StopForTooManySteps(double x) override {
    model_.StopForTooManySteps(x);
    stopped_ = true;
    stopX_ = x;
  }
  int StepBudgetScale() const override { return model_.StepBudgetScale(); }
  double LongestStep(double x1, double x2) const override { return model_.LongestStep(x1, x2); }

  // The last stored point's x, or `none` while no point is stored.
  double LastPointX(double none) const { return points_ >= 1 ? lastX_ : none; }
  bool Stored() const { return points_ >= 1; }
  bool Stopped() const { return stopped_; }
  double StopX() const { return stopX_; }

 private:
  DeqModel& model_;
  int points_ = 0;
  double lastX_ = 0;
  bool stopped_ = false;
  double stopX_ = 0;
};

class AutoRun {
 public:
  AutoRun(DeqModel& model, std::vector<MessageItem>& messages, AutoIntegrator::Choice& choice,
          const AutoIntegrator::Options& options, int nvar)
      : model_(model),
        messages_(messages),
        choice_(choice),
        options_(options),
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
        trial_(model),
        watch_(model) {}

  void Run(std::vector<double>& ystart, double x1, double x2, double eps, double h1, double hmin,
           int& nok, int& nbad);

 private:
  void Info(const std::string& text) { messages_.emplace_back(MessageSeverity::Info, text, -1); }

  bool Finite(const std::vector<double>& v) const {
    for (std::size_t i = 1; i < len_; ++i) {
      if (!std::isfinite(v[i])) return false;
    }
    return true;
  }

  // An evaluation outside a trial: its failure ends the run.
  void Evaluate(const std::vector<double>& state, std::vector<double>& out, double x) {
    model_.CheckCancellation();
    ++evaluations_;
    model_.Derivative_deq(state, out, n_ + 1, x);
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

  // The steps of a run, in order. Each phase that hands over to the stiff
  // method answers why; an empty reason means it reached x2.
  void Steps(std::vector<double>& ystart, double eps, double h1, double hmin, int& nok, int& nbad);
  void Configure(double eps, double& h1, double& hmin);
  void Start(std::vector<double>& ystart, double h1, int& nok, int& nbad);
  void FinishAtTheStart();
  std::string ExplicitPhase(double h1);
  double FirstExplicitStep(double h1);
  // One trial of the explicit method from x_ with the step h, which it
  // adapts for the next one.
  std::string ExplicitStep(double& h);
  bool TrialStages(double step);
  // The new state and the error of the trial relative to the tolerance;
  // false when either is not finite.
  bool TrialError(double step, double& err);
  void Accept(double proposed, double err, double& h);
  std::string Reject(bool valid, double err, double& h);
  void FinishExplicit(std::vector<double>& ystart, int& nok, int& nbad);
  void StiffPhase(const std::string& reason, std::vector<double>& ystart, double h1, double hmin,
                  int& nok, int& nbad);

  DeqModel& model_;
  std::vector<MessageItem>& messages_;
  AutoIntegrator::Choice& choice_;
  AutoIntegrator::Options options_;
  int n_;
  std::size_t len_;
  std::vector<double> initial_, y_, dydx_;
  Matrix stages_;
  std::vector<double> ytmp_, ynew_, dydxnew_, probeWork_, probeDerivatives_;
  std::vector<double> rowSums_, powerVector_;
  TrialEvaluation trial_;
  StiffPhaseWatch watch_;
  std::optional<SolutionSnapshots> snapshots_;
  // The model could not be evaluated in the last trial step.
  bool trialFailedOnModel_ = false;
  double x_ = 0, x1_ = 0, x2_ = 0, direction_ = 0;
  double rtol_ = 0, atol_ = 0;
  double hmax_ = 0, hminExplicit_ = 0;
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
  model_.CheckCancellation();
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
  model_.CheckCancellation();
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

void AutoRun::Run(std::vector<double>& ystart, double x1, double x2, double eps, double h1,
                  double hmin, int& nok, int& nbad) {
  std::erase_if(messages_, [](const MessageItem& m) {
    return m.Severity != MessageSeverity::Error && std::string_view(m.Message).starts_with(kPrefix);
  });
  Info(std::string(kPrefix) + "Started; automatic selection between monitored RKF45 and Stiff.");
  x1_ = x_ = x1;
  x2_ = x2;
  lastAcceptedX_ = x1;
  try {
    Steps(ystart, eps, h1, hmin, nok, nbad);
  } catch (const std::exception& e) {
    const double location = stiffPhase_ ? watch_.LastPointX(lastAcceptedX_) : lastAcceptedX_;
    Info(std::string(kPrefix) + (model_.AbortRequested() ? "Cancelled" : "Failed") + " during " +
         phase_ + "; last " + (stiffPhase_ ? "stored accepted" : "accepted") +
         " location=" + Location(location) + "; solution incomplete. " + ExceptionText(e));
    throw;
  }
}

void AutoRun::Steps(std::vector<double>& ystart, double eps, double h1, double hmin, int& nok,
                    int& nbad) {
  Configure(eps, h1, hmin);
  Start(ystart, h1, nok, nbad);
  if (x1_ == x2_) {
    FinishAtTheStart();
    return;
  }
  const std::string reason = ExplicitPhase(h1);
  if (reason.empty()) {
    FinishExplicit(ystart, nok, nbad);
  } else {
    StiffPhase(reason, ystart, h1, hmin, nok, nbad);
  }
}

void AutoRun::Configure(double eps, double& h1, double& hmin) {
  h1 = std::abs(h1);
  hmin = std::abs(hmin);
  hminExplicit_ = options_.MinimumStepGiven ? hmin : 0.0;
  if (!std::isfinite(x1_) || !std::isfinite(x2_) || !std::isfinite(x2_ - x1_) ||
      !std::isfinite(eps) || !(eps > 0) || !std::isfinite(h1) || !std::isfinite(hmin) || n_ <= 0) {
    throw std::invalid_argument("Invalid automatic ODE interval, tolerance or step settings.");
  }
  // Explicit steps at looser tolerances wander too far for the probe's
  // linearisation; tighter than 100 ulp the error test is rounding noise.
  rtol_ = std::max(std::min(eps, AutoIntegrator::kMaxRelativeTolerance) / options_.Tighten,
                   AutoIntegrator::kMinRelativeTolerance);
  atol_ = std::max(rtol_ * 1e-6, 1e-14);
}

void AutoRun::Start(std::vector<double>& ystart, double h1, int& nok, int& nbad) {
  if (ystart.size() < len_) ystart.resize(len_, 0.0);
  initial_.assign(ystart.begin(), ystart.begin() + static_cast<std::ptrdiff_t>(len_));
  y_ = initial_;
  nok = nbad = 0;
  // The caller starts a run with no stop marked, and the explicit phase
  // never marks one: clearing the points is all a fresh start needs.
  model_.ClearPoints();
  choice_ = {.Made = true, .Stiff = false, .RkfStep = h1, .RkfTolerance = rtol_};
  direction_ = x2_ > x1_ ? 1.0 : (x2_ < x1_ ? -1.0 : 0.0);
  if (!Finite(y_)) throw std::runtime_error("Invalid numeric result at initial ODE state.");
  Evaluate(y_, dydx_, x1_);
  if (!Finite(dydx_)) throw std::runtime_error("Invalid numeric result at initial ODE state.");
  snapshots_.emplace(model_.NewSnapshots(x1_, x2_));
  snapshots_->StoreCalculatedPoint(false);
}

void AutoRun::FinishAtTheStart() {
  // The start is the end: storing it again as the end point replaces it
  // with the same values.
  model_.FinishSnapshots(*snapshots_);
  Info(std::string(kPrefix) + "Completed with Explicit (RKF45); zero-length interval.");
}

std::string AutoRun::ExplicitPhase(double h1) {
  phase_ = "Explicit (RKF45)";
  if (Probe() && Stiff(std::abs(x2_ - x_))) {
    return "suspected stiffness: initial decay-rate evidence predicts excessive explicit stability "
           "work";
  }
  double h = FirstExplicitStep(h1);
  std::string reason;
  while (reason.empty() && (x2_ - x_) * direction_ > 0) reason = ExplicitStep(h);
  return reason;
}

double AutoRun::FirstExplicitStep(double h1) {
  hmax_ = model_.LongestStep(x1_, x2_);
  if (hmax_ == 0) hmax_ = std::abs(x2_ - x1_);
  double h = h1 > 0 ? std::min(h1, hmax_) : std::min(hmax_, 1e-6);
  if (lambda_ > 0) h = std::min(h, 0.1 / lambda_);
  return std::min(std::abs(x2_ - x1_), std::max(h, hminExplicit_));
}

std::string AutoRun::ExplicitStep(double& h) {
  model_.CheckCancellation();
  if (--trialBudget_ <= 0 || evaluations_ >= AutoIntegrator::kEvaluationBudget) {
    return "explicit work budget exhausted";
  }
  const double remaining = std::abs(x2_ - x_);
  h = std::min({h, hmax_, remaining});
  const double step = direction_ * h;
  if (x_ + step == x_ || h == 0 || (h < hminExplicit_ && remaining > hminExplicit_)) {
    // Trials the model could not evaluate shrank the step: the state may
    // have come to rest on the domain's boundary, which is no stiffness.
    if (trialFailedOnModel_ && HoldToEnd()) {
      snapshots_->StoreCalculatedPoint(false);
      return {};
    }
    return "explicit step cannot satisfy progress or minimum-step requirement";
  }
  const int probeEvery = lambda_ * remaining / 3 > AutoIntegrator::kWatchWorkThreshold ? 4 : 16;
  if (acceptedSinceProbe_ >= probeEvery ||
      (consecutiveRejections_ > 0 && consecutiveRejections_ % 4 == 0)) {
    if (Probe() && Stiff(std::abs(x2_ - x_))) {
      return "suspected stiffness: updated decay-rate evidence predicts excessive explicit "
             "stability work";
    }
  }

  double err = 0;
  bool valid = TrialStages(step) && TrialError(step, err);
  const double proposed = h == remaining ? x2_ : x_ + step;
  if (valid && err <= 1) valid = TryTrial(ynew_, dydxnew_, proposed);
  if (valid && err <= 1) {
    Accept(proposed, err, h);
    return {};
  }
  return Reject(valid, err, h);
}

bool AutoRun::TrialStages(double step) {
  // Stage s of the text is row s + 1 of the 1-based tableau.
  const RkfIntegrator::Tableau& t = RkfIntegrator::Rkf45();
  trialFailedOnModel_ = false;
  stages_[0] = dydx_;
  for (int s = 1; s <= 5; ++s) {
    const auto& as = t.a[static_cast<std::size_t>(s + 1)];
    for (std::size_t i = 1; i < len_; ++i) {
      double sum = 0;
      for (int r = 0; r < s; ++r)
        sum += as[static_cast<std::size_t>(r + 1)] * stages_[static_cast<std::size_t>(r)][i];
      ytmp_[i] = y_[i] + step * sum;
    }
    if (!TryTrial(ytmp_, stages_[static_cast<std::size_t>(s)],
                  x_ + t.c[static_cast<std::size_t>(s + 1)] * step)) {
      return false;
    }
  }
  return true;
}

bool AutoRun::TrialError(double step, double& err) {
  const RkfIntegrator::Tableau& t = RkfIntegrator::Rkf45();
  for (std::size_t i = 1; i < len_; ++i) {
    double advance = 0, estimate = 0;
    for (int s = 0; s <= 5; ++s) {
      const auto si = static_cast<std::size_t>(s);
      advance += t.b[si + 1] * stages_[si][i];
      estimate += t.e[si + 1] * stages_[si][i];
    }
    ynew_[i] = y_[i] + step * advance;
    const double e =
        std::abs(step * estimate) / (atol_ + rtol_ * std::max(std::abs(y_[i]), std::abs(ynew_[i])));
    if (!std::isfinite(ynew_[i]) || !std::isfinite(e)) return false;
    err = std::max(err, e);
  }
  return true;
}

void AutoRun::Accept(double proposed, double err, double& h) {
  x_ = proposed;
  lastAcceptedX_ = x_;
  y_.swap(ynew_);
  dydx_.swap(dydxnew_);
  snapshots_->StoreCalculatedPoint(false);
  ++accepted_;
  ++acceptedSinceProbe_;
  double factor = err == 0 ? 5.0 : std::min(0.9 * std::pow(err, -0.2), 5.0);
  if (consecutiveRejections_ > 0) factor = std::min(factor, 1.0);
  h *= factor;
  consecutiveRejections_ = 0;
}

std::string AutoRun::Reject(bool valid, double err, double& h) {
  ++rejected_;
  ++consecutiveRejections_;
  Evaluate(y_, dydx_, x_);
  if (consecutiveRejections_ >= AutoIntegrator::kMaxConsecutiveRejections) {
    return "persistent rejected explicit trials";
  }
  h *= valid ? std::max(std::min(0.9 * std::pow(err, -0.2), 0.5), 0.1) : 0.25;
  return {};
}

void AutoRun::FinishExplicit(std::vector<double>& ystart, int& nok, int& nbad) {
  Evaluate(y_, dydx_, x2_);
  model_.FinishSnapshots(*snapshots_);
  std::copy(y_.begin() + 1, y_.end(), ystart.begin() + 1);
  nok = accepted_;
  nbad = rejected_;
  Info(std::string(kPrefix) + "Completed with Explicit (RKF45); accepted=" + Count(accepted_) +
       ", rejected=" + Count(rejected_) + ", evaluations=" + Count(evaluations_) +
       ", probes=" + Count(probes_) + ".");
}

void AutoRun::StiffPhase(const std::string& reason, std::vector<double>& ystart, double h1,
                         double hmin, int& nok, int& nbad) {
  // Over the whole interval again: an explicit trajectory that already went
  // unstable is no start worth keeping.
  model_.CheckCancellation();
  std::vector<double> stiffY = initial_;
  watch_.ClearPoints();
  Evaluate(stiffY, dydx_, x1_);
  choice_.Stiff = true;
  const bool initially = accepted_ == 0 && rejected_ == 0;
  Info(std::string(kPrefix) +
       (initially ? "Stiff selected initially" : "Explicit switched to Stiff") +
       "; reason=" + reason + "; decision at " + Location(x_) +
       "; discarding explicit trajectory and starting Stiff from original initial conditions at " +
       Location(x1_) + "; discarded accepted=" + Count(accepted_) +
       ", rejected=" + Count(rejected_) + "; evaluations=" + Count(evaluations_) +
       ", probes=" + Count(probes_) + ".");
  stiffPhase_ = true;
  phase_ = initially ? "Stiff" : "Stiff after restart";
  lastAcceptedX_ = x1_;

  RosenbrockIntegrator::Integrate(watch_, stiffY, n_, x1_, x2_, rtol_, h1, hmin, nok, nbad,
                                  options_.MinimumStepGiven);

  const double lastStoredX = watch_.LastPointX(x1_);
  const bool aborted = model_.AbortRequested();
  if (!watch_.Stopped() && !aborted) {
    if (watch_.Stored() && lastStoredX == x2_ && Finite(stiffY)) {
      std::copy(stiffY.begin() + 1, stiffY.end(), ystart.begin() + 1);
    } else {
      watch_.StopForTooManySteps(lastStoredX);
    }
  }
  if (aborted) {
    Info(std::string(kPrefix) + "Cancelled during " + phase_ +
         "; last stored accepted location=" + Location(lastStoredX) + "; solution incomplete.");
  } else if (watch_.Stopped()) {
    Info(std::string(kPrefix) + "Failed during " + phase_ +
         "; Stiff did not complete a finite solution within its integration limits; last "
         "accepted location=" +
         Location(watch_.StopX()) + "; solution incomplete.");
  } else {
    Info(std::string(kPrefix) + "Completed with " + phase_ + "; endpoint=" + Location(x2_) +
         "; accepted=" + Count(nok) + ", rejected=" + Count(nbad) + ".");
  }
}

}  // namespace

void AutoIntegrator::Integrate(DeqModel& model, std::vector<MessageItem>& messages, Choice& choice,
                               std::vector<double>& ystart, int nvar, double x1, double x2,
                               double eps, double h1, double hmin, int& nok, int& nbad,
                               const Options& options) {
  AutoRun(model, messages, choice, options, nvar).Run(ystart, x1, x2, eps, h1, hmin, nok, nbad);
}

double AutoIntegrator::RequestedTolerance(const ProgramMetaData& program, double eps) {
  double value = 0;
  if (!program.Hints.Contains("DEQ_EPS") && ParsedHint(program.Hints, "DEQ_RKF_TETOL", value)) {
    return value;
  }
  return eps;
}

double AutoIntegrator::FirstStep(const ProgramMetaData& program, double h1) {
  double value = 0;
  if (!program.Hints.Contains("DEQ_H1") && ParsedHint(program.Hints, "DEQ_RKF_H", value)) {
    return std::abs(value);
  }
  return h1;
}

}  // namespace varkolin
