#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>

#include "engines/equations/deq/AutoIntegrator.h"
#include "engines/equations/deq/EngDeq.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

// Every integrator bounds the error of each step, not the error the steps
// add up to over the interval: on an orbit that amplifies a step's error a
// thousandfold, the end can be far off a tolerance every step kept. A solve
// at a tenth of the tolerance is about ten times closer to the true
// solution, so the two differ by about the first one's error.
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
// double's rounding, not the method, sets the error.
constexpr int kMaxSolves = 5;
constexpr double kSmallestTolerance = 2.220446049250313e-14;
// The largest tightening one estimate may call for: beyond it the error
// hardly follows the tolerance any more.
constexpr double kMaxJump = 1e4;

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
    // it is judged against the size of its swing.
    if (iu < points.size() && kount >= 1 && points[iu].size() > 1) {
      const auto& row = points[iu];
      const auto end = row.begin() + std::min<std::ptrdiff_t>(kount + 1, std::ssize(row));
      const auto [lo, hi] = std::minmax_element(row.begin() + 1, end);
      if (lo != end && *lo <= 0 && *hi >= 0) scale = std::max({scale, -*lo, *hi});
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
  const std::string hint =
      settings.MethodHinted && (method == 0 || method == 1) ? "DEQ_RKF_TETOL" : "DEQ_EPS";
  const std::string asked = InvariantNumber::ToShortest(tolerance) + " asked (" + hint + ")";

  RunOutput candidate = Save(*this);
  candidate.Good = good;
  candidate.Bad = bad;
  // The solve at `divisor` times tighter than asked, from the start; false
  // when it did not reach the end.
  const auto solve = [&](double divisor, RunOutput& out, int budget) {
    InitialValues = start;
    stepBudgetScale_ = budget;
    bool completed = false;
    try {
      int g = 0, b = 0;
      RunMethod(method, settings, divisor, g, b);
      CheckFinalSolutionValuesAreFinite();
      completed = !TooManySteps && !NonFiniteFound;
      out = Save(*this);
      out.Good = g;
      out.Bad = b;
      out.Divisor = divisor;
    } catch (const std::exception&) {
      completed = false;
    }
    stepBudgetScale_ = 1;
    NonFiniteFound = false;
    NonFiniteDescription.clear();
    return completed && !cancellation_.IsAbortRequested();
  };
  const auto finish = [&](const RunOutput& chosen) {
    Restore(*this, chosen);
    good = chosen.Good;
    bad = chosen.Bad;
  };

  // The last candidate whose error was estimated, when it missed.
  std::optional<RunOutput> missed;
  double estimate = -1;  // of `missed`, or of the candidate once estimated
  bool candidateEstimated = false;
  int worstIndex = 1;
  int solves = 1;
  const auto affordable = [&](int more, double divisor) {
    return solves + more <= kMaxSolves && tolerance / divisor >= kSmallestTolerance;
  };
  while (affordable(1, candidate.Divisor * kReference)) {
    RunOutput reference;
    ++solves;
    double factor = kReference;
    if (!solve(candidate.Divisor * factor, reference, kReferenceBudget)) {
      factor = kNearReference;
      if (!affordable(1, candidate.Divisor * factor)) break;
      ++solves;
      if (!solve(candidate.Divisor * factor, reference, kReferenceBudget)) break;
    }
    int worst = 1;
    // The reference's own error, a factor smaller, is part of the difference.
    const double error = EstimatedError(candidate.Final, candidate.DepValues, candidate.Kount,
                                        reference.Final, worst) /
                         (1 - 1 / factor);
    if (error <= kReachedFactor * tolerance) {
      finish(candidate);
      if (candidate.Divisor > 1) {
        note = MessageItem(
            MessageSeverity::Info,
            "Solved at a tolerance " + InvariantNumber::FormatG(candidate.Divisor, 3) +
                " times tighter than the tolerance " + asked +
                ": at the tolerance asked, the errors of the steps added up beyond it over the "
                "interval. The estimated error of the final values is " +
                InvariantNumber::FormatG(error, 3) + " relative to their size.",
            -1);
      }
      return true;
    }
    estimate = error;
    worstIndex = worst;
    candidateEstimated = true;
    // Errors follow the tolerance: the next candidate is as much tighter as
    // this one missed by, and never looser than the reference just solved.
    const double next =
        std::max(candidate.Divisor * std::min(error / tolerance, kMaxJump), reference.Divisor);
    if (next == reference.Divisor) {
      if (!affordable(1, next * kReference)) break;
      missed = std::move(candidate);
      candidate = std::move(reference);
      candidateEstimated = false;
      continue;
    }
    RunOutput tighter;
    if (!affordable(2, next * kReference)) break;
    ++solves;
    if (!solve(next, tighter, 1)) break;
    missed = std::move(candidate);
    candidate = std::move(tighter);
    candidateEstimated = false;
  }
  if (cancellation_.IsAbortRequested()) return false;

  // The answer could not be brought to the tolerance: the last candidate
  // whose error is known, said for what it is.
  if (candidateEstimated || !missed) {
    finish(candidate);
  } else {
    // The tighter candidate could not be checked: the one before it is
    // given with its estimate.
    finish(*missed);
  }
  if (estimate < 0) {
    note = MessageItem(MessageSeverity::Warning,
                       "Warning: The accuracy of this solution could not be checked: solved "
                       "again at a tighter tolerance, the method did not reach the end of the "
                       "interval. \r\nThe error of the final values may exceed the tolerance " +
                           asked + ".",
                       -1);
    return true;
  }
  const RunOutput& given = candidateEstimated || !missed ? candidate : *missed;
  std::string text =
      "Warning: The solution is less accurate than the tolerance asked. Solved again at a "
      "tighter tolerance, its final values are estimated to be off by up to " +
      InvariantNumber::FormatG(estimate, 3) + " relative to their size (" +
      DiffNames[static_cast<std::size_t>(worstIndex)] +
      "), the estimated error of this solution: " +
      InvariantNumber::FormatG(estimate / tolerance, 3) + " times the tolerance " + asked + ".";
  if (given.Divisor > 1) {
    text += " It was solved at a tolerance " + InvariantNumber::FormatG(given.Divisor, 3) +
            " times tighter than asked; tighter still, the method did not reach the end of the "
            "interval or the tolerance would fall below what doubles resolve.";
  }
  text +=
      " \r\nEach step kept its tolerance; over the interval their errors added up. Try another "
      "solution method.";
  note = MessageItem(MessageSeverity::Warning, std::move(text), -1);
  return true;
}

}  // namespace varkolin
