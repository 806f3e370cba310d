#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/equations/deq/AutoIntegrator.h"
#include "engines/equations/deq/EngDeq.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

// Every integrator bounds the error of each step, not the error the steps
// add up to over the interval: on an orbit that amplifies a step's error a
// thousandfold, the end can be far off a tolerance every step kept. A solve
// at a tenth of the tolerance is about ten times closer to the true
// solution, so the two differ by about the first one's error. The end alone
// does not tell: inside a stiff run an extrapolation can settle on a wrong
// limit for a while and a fast transient then carries the error away, so
// the end agrees a thousand times better than the points before it. The
// reference is therefore solved from each reported point to the next, and
// every point is compared.
constexpr double kReference = 10;
// When the method cannot finish at a tenth of the tolerance (its step
// budget), a third is tried: the difference is then two thirds of the
// error, if errors follow the tolerance.
constexpr double kNearReference = 3;
// A reference solve only checks: it may take this many times the steps a
// run may, since a tighter tolerance needs more of them.
constexpr int kReferenceBudget = 4;
// Within this factor of the tolerance the answer counts as reached.
constexpr double kReachedFactor = 10;
// The absolute floor of the extrapolation and stiff methods' error test
// (eps (|y| + 1e-6)): below it a value is judged absolutely.
constexpr double kErrorFloor = 1e-6;
// Solves tried at tighter tolerances before the answer is given with a
// Warning instead; the tolerance is not tightened past the point where a
// double's rounding, not the method, sets the error. Two tightenings: the
// first is sized from one estimate, and where that estimate was taken over a
// step the method's own estimate did not see into (a kink in the forcing, a
// stiff transient), the first tighter answer can miss by as much again while
// the second holds the tolerance.
constexpr int kMaxSolves = 7;
// Solves beyond those to judge the candidates that missed again against the
// tightest reference: one per candidate before the last.
constexpr int kRejudgeSolves = 2;
constexpr double kSmallestTolerance = 2.220446049250313e-14;
// The largest tightening one estimate may call for: beyond it the error
// hardly follows the tolerance any more.
constexpr double kMaxJump = 1e4;
// The share of a piece the reference's first step takes where the step
// would otherwise cross the whole piece.
constexpr double kFirstStepShare = 0.5;
// A piece of the interval this much shorter than the whole is crossed
// without a method.
constexpr double kSliver = 1e-12;

// What a run leaves in the engine: the check's second solve overwrites it
// and hands it back.
struct RunOutput {
  std::vector<double> Final;
  int Good = 0, Bad = 0;
  double Divisor = 1;
  int Kount = 0;
  std::vector<double> XValues;
  Matrix DepValues, ExplValues;
  std::vector<MessageItem> Messages;
  EngDeq::DeqSolutionMethod Method = EngDeq::DeqSolutionMethod::RKF_45;
  std::array<double, 13> Settings{};
  DeqModel::ErrorState Evaluation;
};

std::array<double*, 13> SettingsOf(EngDeq& e) {
  return {&e.Rkf45Step,   &e.Rkf45Tolerance,   &e.Rkf56Step,     &e.Rkf56Tolerance, &e.BsEps,
          &e.BsFirstStep, &e.BsMinStep,        &e.StiffEps,      &e.StiffFirstStep, &e.StiffMinStep,
          &e.StiffBsEps,  &e.StiffBsFirstStep, &e.StiffBsMinStep};
}

RunOutput Save(EngDeq& e) {
  RunOutput s;
  s.Final = e.InitialValues;
  s.Kount = e.Kount;
  s.XValues = e.XValues;
  s.DepValues = e.DepValues;
  s.ExplValues = e.ExplValues;
  s.Messages = e.MessageList();
  s.Method = e.SolutionMethod;
  s.Evaluation = e.EvaluationError();
  const auto fields = SettingsOf(e);
  for (std::size_t i = 0; i < fields.size(); ++i) s.Settings[i] = *fields[i];
  return s;
}

void Restore(EngDeq& e, const RunOutput& s) {
  e.InitialValues = s.Final;
  e.Kount = s.Kount;
  e.XValues = s.XValues;
  e.DepValues = s.DepValues;
  e.ExplValues = s.ExplValues;
  e.MessageList() = s.Messages;
  e.SolutionMethod = s.Method;
  const auto fields = SettingsOf(e);
  for (std::size_t i = 0; i < fields.size(); ++i) *fields[i] = s.Settings[i];
  e.SetEvaluationError(s.Evaluation);
  e.StopX = 0;
  e.TooManySteps = false;
}

}  // namespace

// A candidate that missed, its estimated error, which value it belongs to
// and where, and how much tighter than asked its reference was solved.
struct Judged {
  RunOutput Run;
  double Estimate = 0;
  int WorstIndex = 1;
  double WorstX = 0;
  double ReferenceDivisor = 1;
};

// One check of a run's answer: the candidate answer, those that missed with
// their estimates, and the solves spent.
class EngDeq::AccuracyCheck {
 public:
  AccuracyCheck(EngDeq& engine, int method, const DeqSettings& settings,
                const std::vector<double>& start, double tolerance, int& good, int& bad)
      : engine_(engine),
        method_(method),
        settings_(settings),
        start_(start),
        tolerance_(tolerance),
        good_(good),
        bad_(bad),
        candidate_(Save(engine)) {
    const std::string hint =
        settings.MethodHinted && (method == 0 || method == 1) ? "DEQ_RKF_TETOL" : "DEQ_EPS";
    asked_ = InvariantNumber::ToShortest(tolerance) + " asked (" + hint + ")";
    candidate_.Good = good;
    candidate_.Bad = bad;
  }

  // As EngDeq::CheckAccuracy, for a tolerance that is positive and finite.
  bool Run(MessageItem& note);

 private:
  bool Affordable(int more, double divisor) const {
    return solves_ + more <= kMaxSolves && tolerance_ / divisor >= kSmallestTolerance;
  }
  // The solve at `divisor` times tighter than asked, from the start; none
  // when it did not reach the end.
  std::optional<RunOutput> Solve(double divisor, int budget);
  // The states at the candidate's points (columns 1..Kount) solved at
  // `divisor` times tighter than asked, one reported point to the next, so
  // that no interpolation stands between them; none when a piece did not
  // reach its end.
  std::optional<Matrix> SolveAlongCandidate(double divisor);
  // The candidate's points solved again at a tenth of its tolerance, or
  // failing that a third (factor_ says which).
  std::optional<Matrix> SolveReference();
  // The candidate's largest error over its points against the reference,
  // whose own error, a factor smaller, is part of the difference; worst
  // and worstX say where.
  double CandidateError(const Matrix& reference, int& worst, double& worstX) const;
  bool ToleranceReached(double error) const { return error <= kReachedFactor * tolerance_; }
  // The candidate stands; the note says so when it was solved tighter than
  // asked.
  bool Accept(double error, MessageItem& note);
  // Errors follow the tolerance: the next candidate is as much tighter as
  // this one missed by, and never looser than the reference just solved.
  // False when none can be afforded or solved.
  bool TakeTighterCandidate(double referenceDivisor, double error);
  void ReplaceCandidate(RunOutput&& next) { candidate_ = std::move(next); }
  // The candidates before the last one judged, judged again against the
  // tightest reference, as far as kRejudgeSolves allows.
  void Rejudge();
  // Of the candidates that missed, the one estimated closest.
  std::size_t Closest() const;
  void Finish(const RunOutput& chosen) {
    Restore(engine_, chosen);
    good_ = chosen.Good;
    bad_ = chosen.Bad;
  }
  MessageItem UncheckedWarning() const;
  MessageItem InaccurateWarning(const Judged& given) const;

  EngDeq& engine_;
  const int method_;
  const DeqSettings& settings_;
  const std::vector<double>& start_;
  const double tolerance_;
  std::string asked_;  // the tolerance and the hint that asked for it
  // The caller's step counts, which receive those of the answer given.
  int& good_;
  int& bad_;

  RunOutput candidate_;
  // The candidates that missed, each with its estimate: a tighter solve is
  // not always closer. Across a kink in the forcing the step that lands on
  // it decides the error, and a tighter tolerance can place a step worse:
  // the rule that errors follow the tolerance fails there, and so can a
  // reference's, which crosses the kink as its candidate did.
  std::vector<Judged> judged_;
  int solves_ = 1;
  double factor_ = kReference;  // how much tighter the last reference was solved
};

bool EngDeq::AccuracyCheck::Run(MessageItem& note) {
  while (Affordable(1, candidate_.Divisor * kReference)) {
    std::optional<Matrix> reference = SolveReference();
    if (!reference) break;
    int worst = 1;
    double worstX = 0;
    const double error = CandidateError(*reference, worst, worstX);
    if (ToleranceReached(error)) return Accept(error, note);
    judged_.push_back({candidate_, error, worst, worstX, candidate_.Divisor * factor_});
    if (!TakeTighterCandidate(candidate_.Divisor * factor_, error)) break;
  }
  if (engine_.cancellation_.IsAbortRequested()) return false;
  if (judged_.empty()) {
    Finish(candidate_);
    note = UncheckedWarning();
    return true;
  }
  Rejudge();
  if (engine_.cancellation_.IsAbortRequested()) return false;
  // The answer could not be brought to the tolerance: of the candidates
  // whose error is known the closest, said for what it is.
  const Judged& given = judged_[Closest()];
  if (ToleranceReached(given.Estimate)) {
    candidate_ = given.Run;
    return Accept(given.Estimate, note);
  }
  Finish(given.Run);
  note = InaccurateWarning(given);
  return true;
}

void EngDeq::AccuracyCheck::Rejudge() {
  // An earlier candidate was estimated against a reference that may have
  // crossed a kink as badly as it did: the 5(6) pair's run with the kink at
  // pi + 1 was estimated 12 tolerances off and is 108 off, and the smallest
  // estimate would have chosen it over a tighter answer 12 off. The tightest
  // reference is the best this check has; the earlier candidates are judged
  // against it too.
  double tightest = 0;
  for (const Judged& j : judged_) tightest = std::max(tightest, j.ReferenceDivisor);
  int spent = 0;
  for (Judged& j : judged_) {
    if (!(j.ReferenceDivisor < tightest) || spent == kRejudgeSolves) continue;
    if (engine_.cancellation_.IsAbortRequested()) return;
    ++spent;
    candidate_ = j.Run;
    factor_ = tightest / j.Run.Divisor;
    std::optional<Matrix> reference = SolveAlongCandidate(tightest);
    if (!reference) continue;
    int worst = 1;
    double worstX = 0;
    j.Estimate = CandidateError(*reference, worst, worstX);
    j.WorstIndex = worst;
    j.WorstX = worstX;
    j.ReferenceDivisor = tightest;
  }
}

std::size_t EngDeq::AccuracyCheck::Closest() const {
  std::size_t best = 0;
  for (std::size_t k = 1; k < judged_.size(); ++k) {
    if (judged_[k].Estimate < judged_[best].Estimate) best = k;
  }
  return best;
}

std::optional<RunOutput> EngDeq::AccuracyCheck::Solve(double divisor, int budget) {
  EngDeq& e = engine_;
  e.InitialValues = start_;
  e.stepBudgetScale_ = budget;
  bool completed = false;
  std::optional<RunOutput> out;
  try {
    int g = 0, b = 0;
    e.RunMethod(method_, settings_, divisor, g, b);
    e.CheckFinalSolutionValuesAreFinite();
    completed = !e.TooManySteps && !e.NonFiniteFound;
    out = Save(e);
    out->Good = g;
    out->Bad = b;
    out->Divisor = divisor;
  } catch (const std::exception&) {
    completed = false;
  }
  e.stepBudgetScale_ = 1;
  e.NonFiniteFound = false;
  e.NonFiniteDescription.clear();
  if (!completed || e.cancellation_.IsAbortRequested()) return std::nullopt;
  return out;
}

std::optional<Matrix> EngDeq::AccuracyCheck::SolveAlongCandidate(double divisor) {
  EngDeq& e = engine_;
  const double x1 = e.X0, x2 = e.Xf;
  const auto n = static_cast<std::size_t>(e.DiffCount);
  const auto points = static_cast<std::size_t>(candidate_.Kount);
  Matrix values(n + 1, std::vector<double>(points + 1, 0.0));
  std::vector<double> state = start_;
  double from = x1;
  // The steps the program gives as fractions of the interval keep their
  // size in every piece. The first piece starts as the run did; the others
  // at the run's mean step: from the first step the program gives (1e-6
  // for the explicit methods) each piece would grow its steps again, and
  // over 200 pieces that took ten times the evaluations of the run.
  DeqSettings piece = settings_;
  // The automatic method probes every run it starts for stiffness: when
  // the run it checks ended in the stiff method, that method solves the
  // pieces directly (probing each piece took fourteen times the run's
  // evaluations on Van der Pol's oscillator).
  int method = method_;
  if (!settings_.MethodHinted && candidate_.Method == DeqSolutionMethod::stiff) {
    piece.MethodHinted = true;
    piece.Eps = tolerance_;
    method = 3;
  }
  const double meanStep = std::abs(x2 - x1) / std::max(candidate_.Good + candidate_.Bad, 1);
  bool completed = true;
  e.stepBudgetScale_ = kReferenceBudget;
  e.stepSpan_ = std::abs(x2 - x1);
  try {
    for (std::size_t k = 1; k <= points && completed; ++k) {
      const double to = candidate_.XValues[k];
      if (std::abs(to - from) <= kSliver * std::abs(x2 - x1)) {
        // A method's steps are bounded below by a fraction of the interval
        // it is given: a sliver (the last step of a run whose steps left
        // one) is crossed by one Euler step, exact to its square.
        std::vector<double> slope(state.size(), 0.0);
        e.Derivative_deq(state, slope, e.DiffCount + 1, from);
        for (std::size_t j = 1; j <= n; ++j) state[j] += (to - from) * slope[j];
        from = to;
      } else {
        e.X0 = from;
        e.Xf = to;
        e.InitialValues = state;
        const double stretch = (x2 - x1) / (to - from);
        const double length = std::abs(to - from);
        piece.MinStepFraction = settings_.MinStepFraction * stretch;
        if (from == x1) {
          piece.FirstStepFraction = settings_.FirstStepFraction * stretch;
        } else {
          // A piece is not tried in one step: where the run crossed it in
          // one, the same step again would repeat the run's value, and with
          // it an error the step's estimate missed (a step over a jump in a
          // derivative of the forcing, which the 5(6) pair's estimate, taken
          // at the step's two ends, does not see).
          const double first = meanStep >= length ? kFirstStepShare * length : meanStep;
          piece.FirstStepFraction = first / length;
          piece.RkfStep = first;
        }
        int g = 0, b = 0;
        e.RunMethod(method, piece, divisor, g, b);
        e.CheckFinalSolutionValuesAreFinite();
        completed = !e.TooManySteps && !e.NonFiniteFound && !e.cancellation_.IsAbortRequested();
        state = e.InitialValues;
        from = to;
      }
      for (std::size_t j = 1; j <= n; ++j) values[j][k] = state[j];
    }
  } catch (const std::exception&) {
    completed = false;
  }
  e.X0 = x1;
  e.Xf = x2;
  e.stepBudgetScale_ = 1;
  e.stepSpan_ = 0;
  e.NonFiniteFound = false;
  e.NonFiniteDescription.clear();
  if (!completed) return std::nullopt;
  return values;
}

std::optional<Matrix> EngDeq::AccuracyCheck::SolveReference() {
  ++solves_;
  factor_ = kReference;
  std::optional<Matrix> reference = SolveAlongCandidate(candidate_.Divisor * factor_);
  if (reference) return reference;
  factor_ = kNearReference;
  if (!Affordable(1, candidate_.Divisor * factor_)) return std::nullopt;
  ++solves_;
  return SolveAlongCandidate(candidate_.Divisor * factor_);
}

double EngDeq::AccuracyCheck::CandidateError(const Matrix& reference, int& worst,
                                             double& worstX) const {
  const auto n = static_cast<std::size_t>(engine_.DiffCount);
  std::vector<double> value(n + 1, 0.0), closer(n + 1, 0.0);
  double largest = 0;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(candidate_.Kount); ++k) {
    for (std::size_t j = 1; j <= n; ++j) {
      value[j] = candidate_.DepValues[j][k];
      closer[j] = reference[j][k];
    }
    int index = 1;
    const double error =
        engine_.EstimatedError(value, candidate_.DepValues, candidate_.Kount, closer, index);
    if (!(error <= largest)) {
      largest = error;
      worst = index;
      worstX = candidate_.XValues[k];
    }
  }
  return largest / (1 - 1 / factor_);
}

bool EngDeq::AccuracyCheck::Accept(double error, MessageItem& note) {
  Finish(candidate_);
  if (candidate_.Divisor > 1) {
    note = MessageItem(
        MessageSeverity::Info,
        "Solved at a tolerance " + InvariantNumber::FormatG(candidate_.Divisor, 3) +
            " times tighter than the tolerance " + asked_ +
            ": at the tolerance asked, the errors of the steps added up beyond it over the "
            "interval. The largest estimated error of the reported values is " +
            InvariantNumber::FormatG(error, 3) + " relative to their size.",
        -1);
  }
  return true;
}

bool EngDeq::AccuracyCheck::TakeTighterCandidate(double referenceDivisor, double error) {
  const double next =
      std::max(candidate_.Divisor * std::min(error / tolerance_, kMaxJump), referenceDivisor);
  if (next == referenceDivisor) {
    if (!Affordable(1, next * kReference)) return false;
    // The reference's tolerance, solved as a run reports it: counted with
    // the reference, whose pieces it repeats in one.
    std::optional<RunOutput> whole = Solve(next, kReferenceBudget);
    if (!whole) return false;
    ReplaceCandidate(std::move(*whole));
    return true;
  }
  if (!Affordable(2, next * kReference)) return false;
  ++solves_;
  std::optional<RunOutput> tighter = Solve(next, 1);
  if (!tighter) return false;
  ReplaceCandidate(std::move(*tighter));
  return true;
}

MessageItem EngDeq::AccuracyCheck::UncheckedWarning() const {
  return MessageItem(MessageSeverity::Warning,
                     "Warning: The accuracy of this solution could not be checked: solved "
                     "again at a tighter tolerance, the method did not reach the end of the "
                     "interval. \r\nThe error of the final values may exceed the tolerance " +
                         asked_ + ".",
                     -1);
}

MessageItem EngDeq::AccuracyCheck::InaccurateWarning(const Judged& judged) const {
  const RunOutput& given = judged.Run;
  // Every other candidate was estimated further off; a tighter one among
  // them says why the tightening stopped.
  const bool tighterFurther =
      std::ranges::any_of(judged_, [&](const Judged& j) { return j.Run.Divisor > given.Divisor; });
  std::string text =
      "Warning: The solution is less accurate than the tolerance asked. Solved again at a "
      "tighter tolerance, its values are estimated to be off by up to " +
      InvariantNumber::FormatG(judged.Estimate, 3) + " relative to their size (" +
      engine_.DiffNames[static_cast<std::size_t>(judged.WorstIndex)] + " at " +
      engine_.IndependentVar + " = " + InvariantNumber::FormatG(judged.WorstX, 6) +
      "), the estimated error of this solution: " +
      InvariantNumber::FormatG(judged.Estimate / tolerance_, 3) + " times the tolerance " + asked_ +
      ".";
  if (given.Divisor > 1) {
    text += " It was solved at a tolerance " + InvariantNumber::FormatG(given.Divisor, 3) +
            " times tighter than asked; tighter still, " +
            (tighterFurther ? "the method's answers were estimated further off."
                            : "the method did not reach the end of the interval or the "
                              "tolerance would fall below what doubles resolve.");
  } else if (tighterFurther) {
    text += " Solved at tighter tolerances, the method's answers were estimated further off.";
  }
  text +=
      " \r\nEach step kept its tolerance; over the interval their errors added up. Try another "
      "solution method.";
  return MessageItem(MessageSeverity::Warning, std::move(text), -1);
}

double EngDeq::RequestedTolerance(int method, const DeqSettings& settings) const {
  if (!settings.MethodHinted) return AutoIntegrator::RequestedTolerance(Program, settings.Eps);
  if (method == 0 || method == 1) return std::abs(settings.RkfTolerance);
  // The Rosenbrock method reads a tolerance of 0 as 1e-6.
  if (method == 3 && settings.Eps == 0) return 1e-6;
  return std::abs(settings.Eps);
}

double EngDeq::EstimatedError(const std::vector<double>& solution, const Matrix& points, int kount,
                              const std::vector<double>& closer, int& worstIndex) const {
  double worst = 0;
  worstIndex = 1;
  for (int i = 1; i <= DiffCount; ++i) {
    const auto iu = static_cast<std::size_t>(i);
    double scale = std::max(std::abs(closer[iu]), kErrorFloor);
    // A value that swings through zero has no relative accuracy near it:
    // it is judged against the size of its swing. One that only rises from
    // zero or decays to it, and strays below it by no more than the floor,
    // is judged by its own size as the methods judge it: measured against
    // its peak, Robertson's y2 late in the run could be a hundred times
    // off its tolerance unseen.
    if (iu < points.size() && kount >= 1 && points[iu].size() > 1) {
      const auto& row = points[iu];
      const auto end = row.begin() + std::min<std::ptrdiff_t>(kount + 1, std::ssize(row));
      const auto [lo, hi] = std::minmax_element(row.begin() + 1, end);
      if (lo != end && *lo <= -kErrorFloor && *hi >= kErrorFloor) {
        scale = std::max({scale, -*lo, *hi});
      }
    }
    const double error = std::abs(solution[iu] - closer[iu]) / scale;
    if (!(error <= worst)) {
      worst = error;
      worstIndex = i;
    }
  }
  return worst;
}

bool EngDeq::CheckAccuracy(int method, const DeqSettings& settings,
                           const std::vector<double>& start, int& good, int& bad,
                           MessageItem& note) {
  note = MessageItem();
  const double tolerance = RequestedTolerance(method, settings);
  if (!(tolerance > 0) || !std::isfinite(tolerance)) return true;
  return AccuracyCheck(*this, method, settings, start, tolerance, good, bad).Run(note);
}

}  // namespace varkolin
