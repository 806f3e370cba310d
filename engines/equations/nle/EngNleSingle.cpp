#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_Public.h"
#include "engines/kernels/NumericalError.h"
#include "language/program/TesEnv.h"
#include "language/report/ElapsedTimeText.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Relative moves tried on an end or estimate that cannot be evaluated.
constexpr double kPerturbations[] = {1e-4, 1e-3, 1e-5, 1e-2, 1e-6};
// Reference points RangeMin + width / d: off the round fractions where a
// singularity tends to sit.
constexpr double kReferenceDivisors[] = {1.007, 1.31, 1.7, 2.1, 2.7, 3.81};
constexpr int kScanIntervals = 200;
constexpr int kPlotPoints = 200;
constexpr double kDoubleEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kSqrtEpsilon = 1.4901161193847656e-08;  // 2^-26
// A sign change narrowed to neighbouring doubles is a root only when f
// there is small beside f at the bracket's ends; a pole or a jump keeps
// its size however narrow the bracket gets.
constexpr double kCrossingShare = 1e-3;
// Newton steps after newt: a touching root quarters |f| with each, so this
// many reach rounding from any residual newt leaves.
constexpr int kPolishSteps = 60;
// Of those, steps that do not lower |f| but at most double it (f rounds
// to a few values near a touching root).
constexpr int kPlateauSteps = 4;
constexpr double kPlateauRise = 2;
// Relative step of the central slope in those steps.
constexpr double kSlopeStep = 1e-6;
// Bisection halves a finite double interval to neighbours in fewer steps.
constexpr int kMaxBisections = 2200;
// A scan cell that may hide roots its ends do not show (a zero end, a slope
// that cannot be taken, a fold, an end slope steep enough to reach zero
// inside) is cut into this many parts, at most this deep, and the whole
// scan cuts at most this many parts: a function that is zero or noisy
// everywhere costs a bounded search.
constexpr int kSplitParts = 4;
constexpr int kMaxSplitDepth = 6;
constexpr int kMaxSubCells = 20000;
// Halvings that find where f can be evaluated again, or the turning point
// of a cell: enough to reach neighbouring doubles.
constexpr int kEdgeBisections = 80;
constexpr int kTurningBisections = 120;
// A crossing cell whose end slope exceeds its mean slope this many times is
// cut too: a simple crossing does not steepen so much within one cell.
constexpr double kWildSlope = 4;
// Rounding of a sum of terms: a residual this many ulps of the largest
// term is as good as zero.
constexpr double kTermRoundingUlps = 16;
// Points either side of a touching root, this many ulps apart, over which
// f's spread is taken.
constexpr int kSpreadPoints = 4;
constexpr double kSpreadUlps = 256;
// Two roots are told apart by f at this many equal parts between them.
constexpr int kFlatProbes = 4;

// Narrows a sign change of f on [lo, hi] to neighbouring doubles and
// returns the end with the smaller |f|. f answers NaN where it cannot be
// evaluated; such a midpoint ends the narrowing.
double NarrowSignChange(const std::function<double(double)>& f, double lo, double hi, double flo,
                        double fhi) {
  for (int k = 0; k < kMaxBisections && flo != 0 && fhi != 0; ++k) {
    const double mid = lo + (hi - lo) / 2;
    if (mid == lo || mid == hi) break;
    const double fm = f(mid);
    if (std::isnan(fm)) break;
    if ((fm < 0) == (flo < 0)) {
      lo = mid;
      flo = fm;
    } else {
      hi = mid;
      fhi = fm;
    }
  }
  return std::fabs(flo) <= std::fabs(fhi) ? lo : hi;
}

bool SignsDiffer(double a, double b) {
  return (a < 0 && b > 0) || (a > 0 && b < 0);
}

// The larger magnitude; NaN (an end f cannot be evaluated at) counts as
// absent.
double Larger(double a, double b) {
  return std::fmax(std::fabs(a), std::fabs(b));
}

std::string SingularityWarning(const std::string& what, double oldValue, double newValue) {
  return what + " (" + InvariantNumber::FormatG(oldValue, 6) +
         ") caused a numerical singularity (0/0 or division by zero) and was surgically perturbed "
         "to " +
         InvariantNumber::FormatG(newValue, 6) + ".";
}

// f at x as a root is refined: NaN where f cannot be evaluated, an
// infinity kept; the error state is left clear.
double FxOrNaN(EngNle& engine, double x) {
  engine.CleanErrorFlags();
  const double value = engine.Fx(x);
  const bool failed = engine.HasLoadError || engine.Parser.ErrorFlag();
  engine.CleanErrorFlags();
  return failed ? std::numeric_limits<double>::quiet_NaN() : value;
}

}  // namespace

double EngNle::GetDrivative(const std::function<double(double)>& f, double x, double h) {
  return FiniteDifferenceJacobian::CentralDerivative(f, x, h);
}

double EngNle::Brent(const std::function<double(double)>& f, int maxIterations, int& iterations,
                     double& lastHalfWidth, double left, double right, double tol) {
  if (tol <= 0) {
    throw std::out_of_range("Tolerance must be positive. Recieved " +
                            InvariantNumber::ToShortest(tol) + ".");
  }
  const int limit = maxIterations >= 50 && maxIterations <= 2000 ? maxIterations : 50;
  lastHalfWidth = std::numeric_limits<double>::max();
  iterations = 0;
  double a = left;
  double b = right;
  double fa = f(a);
  double fb = f(b);
  if (fa * fb > 0) {
    throw std::invalid_argument(
        "Invalid starting bracket. Function must be positive on one end and negative on other end. "
        "f(left) = " +
        InvariantNumber::ToShortest(fa) + ". f(right) = " + InvariantNumber::ToShortest(fb));
  }
  double c = a;
  double fc = fa;
  double d = b - a;
  double e = d;
  for (;;) {
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    ++iterations;
    const double tol1 = 2 * tol * std::fabs(b) + tol;
    const double xm = (c - b) / 2;
    lastHalfWidth = xm;
    if (std::fabs(xm) <= tol1 || fb == 0) return b;
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p;
      double q;
      if (a == c) {
        p = 2 * xm * s;
        q = 1 - s;
      } else {
        const double qq = fa / fc;
        const double r = fb / fc;
        p = s * (2 * xm * qq * (qq - r) - (b - a) * (r - 1));
        q = (qq - 1) * (r - 1) * (s - 1);
      }
      if (p > 0) {
        q = -q;
      } else {
        p = -p;
      }
      if (2 * p < 3 * xm * q - std::fabs(tol1 * q) && 2 * p < std::fabs(e * q)) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    if (std::fabs(d) > tol1) {
      b += d;
    } else {
      b += xm > 0 ? tol1 : -tol1;
    }
    if (iterations == limit) return b;
    fb = f(b);
    if ((fb > 0 && fc > 0) || (fb <= 0 && fc <= 0)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
  }
}

bool EngNle::CanEvaluateAt(double x) {
  CleanErrorFlags();
  bool ok = false;
  try {
    const double v = Fx(x);
    ok = !HasLoadError && !Parser.ErrorFlag() && std::isfinite(v);
  } catch (...) {
    ok = false;
  }
  CleanErrorFlags();
  return ok;
}

double EngNle::RootResolution(double root) const {
  const double precision = 1000 * std::max(std::fabs(TolX), 1e-10) * std::max(1.0, std::fabs(root));
  return std::max(std::min(precision, std::fabs(scanStep_) / 2),
                  1e-12 * std::max(1.0, std::fabs(root)));
}

bool EngNle::SolveNleThreadOneClean(double& root, const std::vector<double>& rootsFound,
                                    const std::vector<double>& rootResiduals,
                                    const Bracket& bracket, int& duplicateOf) {
  duplicateOf = -1;
  CleanErrorFlags();
  if (bracket.UseBrent) {
    root = BrentRoot(bracket);
  } else if (std::optional<double> reached = NewtonRoot(bracket)) {
    root = *reached;
  } else {
    return false;
  }
  double r = Fx(root);
  Residuals.assign(2, 0.0);
  Residuals[1] = r;
  // An evaluation error is the caller's to report.
  if (HasLoadError) return true;
  if (!std::isfinite(r)) return false;
  // A crossing is a root unless f is as large there as at the ends (a pole
  // or a jump); without a crossing only a residual that f itself cannot
  // tell from zero is one.
  if (bracket.UseBrent) {
    if (r != 0 && !(std::fabs(r) <= kCrossingShare * bracket.Scale)) return false;
  } else if (!TouchingRootAccepted(root, r, bracket.Scale)) {
    return false;
  }
  // Newton may leave the bracket for a root far away; only the range asked
  // for is searched.
  const double slack = RootResolution(root);
  if (root < RangeMin - slack || root > RangeMax + slack) return false;
  if (!NewOrBetterRoot(root, r, rootsFound, rootResiduals, duplicateOf)) return false;
  // The tests above evaluated f elsewhere: the parser goes back to the root.
  CleanErrorFlags();
  r = Fx(root);
  Residuals[1] = r;
  StoreSingleRootRows();
  return true;
}

double EngNle::BrentRoot(const Bracket& bracket) {
  const auto probe = [this](double v) { return FxOrNaN(*this, v); };
  int iterations = 0;
  double halfWidth = 0;
  const auto f = [this](double v) { return Fx(v); };
  const double root =
      Brent(f, MaxIterations, iterations, halfWidth, bracket.Left, bracket.Right, TolF / 1000);
  // Brent stops at a width in x, where |f| of a steep function is still
  // large; the crossing itself is narrowed to the last bits.
  const double other = root + 2 * halfWidth;
  const double fRoot = probe(root);
  const double fOther = probe(other);
  if (fRoot == 0) return root;
  if (SignsDiffer(fRoot, fOther)) {
    return NarrowSignChange(probe, std::min(root, other), std::max(root, other),
                            root < other ? fRoot : fOther, root < other ? fOther : fRoot);
  }
  return NarrowSignChange(probe, bracket.Left, bracket.Right, probe(bracket.Left),
                          probe(bracket.Right));
}

std::optional<double> EngNle::NewtonRoot(const Bracket& bracket) {
  // A bracket of one point with a start (a grid point where f is as good
  // as zero) has nothing to search.
  if (bracket.Start && bracket.Left == bracket.Right) return bracket.Start;
  const auto probe = [this](double v) { return FxOrNaN(*this, v); };
  std::vector<double> x{0.0, bracket.Start.value_or((bracket.Left + bracket.Right) / 2)};
  bool check = false;
  // The residual target is NLE_tol_f / 100 as it stands: a target scaled
  // down by f at the cell's ends lies below what Newton reaches near a
  // root, and its line search then stalls there.
  newt(x, 1, check, MaxIterations, TolF / 100, MinTol / 1000, TolX / 10);
  // From a turning point a stall (the check flag) decides nothing: its
  // gradient test calls any point of a small f a minimum, so the point
  // newt stopped at is judged below like any other. From the middle of
  // the range it is no root.
  if (check && !bracket.Start) return std::nullopt;
  double root = x[1];
  // From a turning point Newton keeps to its cell: a root elsewhere is
  // another cell's.
  const double lo = bracket.Start ? bracket.Left : -std::numeric_limits<double>::infinity();
  const double hi = bracket.Start ? bracket.Right : std::numeric_limits<double>::infinity();
  if (root < lo || root > hi) root = *bracket.Start;
  // newt may stop on its step size with |f| still about |f'| TolX; full
  // steps while |f| falls settle a simple root to rounding and show
  // whether a touching one really reaches zero. Near a touching root f
  // may round to one value over a stretch (1 - cos(x) near 0 takes
  // whole ulps of 1): a few steps cross such a plateau, and the first
  // point of the smallest |f| is the answer.
  double best = root;
  double fr = probe(root);
  double fBest = fr;
  int plateauSteps = 0;
  for (int k = 0; k < kPolishSteps && fr != 0 && std::isfinite(fr); ++k) {
    const double h = kSlopeStep * std::max(std::fabs(root), 1.0);
    const double next = root - fr / ((probe(root + h) - probe(root - h)) / (2 * h));
    if (!(next >= lo && next <= hi) || next == root) break;
    const double fn = probe(next);
    if (!(std::fabs(fn) <= kPlateauRise * std::fabs(fr))) break;
    if (!(std::fabs(fn) < std::fabs(fr)) && ++plateauSteps > kPlateauSteps) break;
    root = next;
    fr = fn;
    if (std::fabs(fr) < std::fabs(fBest)) {
      best = root;
      fBest = fr;
    }
  }
  return best;
}

bool EngNle::NewOrBetterRoot(double root, double r, const std::vector<double>& rootsFound,
                             const std::vector<double>& rootResiduals, int& duplicateOf) {
  // Two answers within half a scan step are one root when f between them
  // is no larger than at them, give or take the rounding of its terms: one
  // root reached from two brackets, or the crossings the rounding of a
  // multiple root scatters about it. Two roots, however close, have f rise
  // between them. The better residual represents the root.
  const double reach = std::max(std::fabs(scanStep_) / 2, 1e-12 * std::max(1.0, std::fabs(root)));
  for (std::size_t k = 0; k < rootsFound.size(); ++k) {
    if (std::fabs(root - rootsFound[k]) > reach) continue;
    const double residual = k < rootResiduals.size() ? rootResiduals[k] : 0;
    if (!FlatBetween(rootsFound[k], root, std::fmax(std::fabs(r), residual))) continue;
    if (std::fabs(r) < residual) {
      duplicateOf = static_cast<int>(k);
      return true;
    }
    return false;
  }
  return true;
}

bool EngNle::FlatBetween(double a, double b, double level) {
  for (int i = 1; i < kFlatProbes; ++i) {
    const double x = a + (b - a) * i / kFlatProbes;
    if (x == a || x == b) continue;
    const double v = std::fabs(ProbeFx(x));
    if (!(v <= level + kTermRoundingUlps * kDoubleEpsilon * TermMagnitude(x))) return false;
  }
  return true;
}

void EngNle::StoreSingleRootRows() {
  const int n = ImplicitCount;
  for (int j = 1; j <= n; ++j) {
    auto row = SummaryRows.find(ImplicitVariables[static_cast<std::size_t>(j)]);
    if (row == SummaryRows.end()) continue;
    row->second.Value = Parser.VariableValue(j - 1);
    row->second.Fx = Residuals[static_cast<std::size_t>(j)];
  }
  if (ExplicitCount > 0) {
    EvaluateExplicitValues(ExplicitValues);
    for (int j = 1; j <= ExplicitCount; ++j) {
      auto row = SummaryRows.find(ExplicitVariables[static_cast<std::size_t>(j)]);
      if (row == SummaryRows.end()) continue;
      row->second.Value = ExplicitValues[static_cast<std::size_t>(j)];
      row->second.Fx = 0;
    }
  }
}

std::string EngNle::SolveNle1AndGetJsonReport(bool indented) {
  HelperJsonWriter writer(indented);
  try {
    WriteOpeningMembers(writer, "NLE1", false);
    FindSingleRoots();
    WriteSingleReport(writer, indented);
  } catch (const std::exception& ex) {
    Fail(Cancellation.IsAbortRequested() ? Termination::Aborted : Termination::Failed,
         "Runtime Error. Single nonlinear equation solver failed. \r\n" + ExceptionText(ex));
    AppendFailure(writer, *failure_);
  }
  return writer.FinalizeJson().value_or("");
}

void EngNle::FindSingleRoots() {
  if (!StartSingleSearch()) return;
  MoveSearchPointsOffSingularities();
  if (!FindReferencePoint()) return;
  SolveStartTime = Clock::now();
  const std::vector<Bracket> brackets = ScanForBrackets();
  EvaluateRangeEnds();
  SingleSearch search;
  for (const Bracket& bracket : brackets) {
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (!SearchBracket(bracket, search)) return;
  }
  SolveEndTime = Clock::now();
  FinishSingleSearch(search);
}

bool EngNle::StartSingleSearch() {
  summary_ = SolveSummary::Stopped(Termination::NotConverged, "No solution found.");
  failure_.reset();
  singleRoots_.clear();
  SummaryRows.clear();
  HasLoadError = false;
  Cancellation.ResetForRun();
  ReloadIfNotLoaded();
  if (ImplicitCount != 1) {
    Fail(Termination::Failed, "Error: Internal error trapped. NLE was called instead of NLES.");
    return false;
  }
  if (HasLoadError) {
    Fail(Termination::Failed,
         LoadErrorText.empty() ? std::string("Nonlinear equation solver error. ") : LoadErrorText);
    return false;
  }
  CapHintedSettings();
  RootValues = InitialGuesses;
  return true;
}

std::optional<double> EngNle::EvaluableNearRangeEnd(bool upper, double width) {
  // Inside the range first, then outside it.
  const double end = upper ? RangeMax : RangeMin;
  for (double delta : kPerturbations) {
    const double t = upper ? end - delta * width : end + delta * width;
    if ((upper ? t > RangeMin : t < RangeMax) && CanEvaluateAt(t)) return t;
  }
  for (double delta : kPerturbations) {
    const double t = upper ? end + delta * width : end - delta * width;
    if (CanEvaluateAt(t)) return t;
  }
  return std::nullopt;
}

void EngNle::MoveSearchPointsOffSingularities() {
  // Both ends and the estimate must be evaluable before the scan.
  const std::string& name = ImplicitVariables[1];
  const double w = std::max(std::fabs(RangeMax - RangeMin), 1.0);
  if (!CanEvaluateAt(RangeMin)) {
    if (const std::optional<double> moved = EvaluableNearRangeEnd(false, w)) {
      AddMessage(
          MessageSeverity::Warning,
          SingularityWarning("Initial lower limit guess '" + name + "(min)'", RangeMin, *moved),
          -1);
      RangeMin = *moved;
    }
  }
  if (!CanEvaluateAt(RangeMax)) {
    if (const std::optional<double> moved = EvaluableNearRangeEnd(true, w)) {
      AddMessage(
          MessageSeverity::Warning,
          SingularityWarning("Initial upper limit guess '" + name + "(max)'", RangeMax, *moved),
          -1);
      RangeMax = *moved;
    }
  }
  if (!CanEvaluateAt(RootValues[1])) {
    const double old = RootValues[1];
    const double u = std::max(std::fabs(old), 1.0);
    std::optional<double> moved;
    for (double delta : kPerturbations) {
      for (double t : {old + delta * u, old - delta * u}) {
        if (!moved && RangeMin <= t && t <= RangeMax && CanEvaluateAt(t)) moved = t;
      }
      if (moved) break;
    }
    if (moved) {
      AddMessage(MessageSeverity::Warning,
                 SingularityWarning("Initial estimate guess '" + name + "'", old, *moved), -1);
      RootValues[1] = *moved;
    }
  }
  CleanErrorFlags();
}

bool EngNle::FindReferencePoint() {
  // The initial values the report shows.
  ReferenceResiduals.assign(2, 0.0);
  for (double d : kReferenceDivisors) {
    RootValues[1] = RangeMin + (RangeMax - RangeMin) / d;
    CleanErrorFlags();
    Fx(RootValues, ReferenceResiduals);
    if (!HasLoadError) {
      StoreValuesAtInitialGuess(RootValues, ExplicitValues);
      return true;
    }
  }
  Fail(Termination::Failed, LoadErrorText);
  return false;
}

double EngNle::ProbeFx(double x) {
  CleanErrorFlags();
  const double value = Fx(x);
  const bool failed = HasLoadError || Parser.ErrorFlag();
  CleanErrorFlags();
  return failed || !std::isfinite(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

double EngNle::ScanSlope(double x, double fx, double width) {
  // A step of TolX, but none so small that the rounding of f swamps the
  // difference (a tiny NLE_tol_x).
  const double size = std::max(1.0, std::fabs(x));
  const double step = std::max(std::min(std::max(std::fabs(TolX), kSqrtEpsilon) * size, width / 8),
                               4 * kDoubleEpsilon * size);
  const double up = ProbeFx(x + step);
  const double down = ProbeFx(x - step);
  if (!std::isnan(up) && !std::isnan(down)) return (up - down) / (2 * step);
  // At the edge of where f is defined (an end of arccos's domain, say).
  if (!std::isnan(up)) return (up - fx) / step;
  if (!std::isnan(down)) return (fx - down) / step;
  return std::numeric_limits<double>::quiet_NaN();
}

double EngNle::TermMagnitude(double x) {
  CleanErrorFlags();
  Fx(x);
  const bool failed = HasLoadError || Parser.ErrorFlag();
  CleanErrorFlags();
  if (failed) return 0;
  PrepareTermParser();
  const std::vector<double>& values = Parser.VariableValues();
  for (std::size_t k = 0; k < values.size(); ++k)
    termParser_.SetVariable(static_cast<int>(k), values[k]);
  double largest = 0;
  if (termIndexes_.size() > 1) {
    for (int index : termIndexes_[1]) {
      const double v = termParser_.EvaluateExpression(index);
      termParser_.ClearError();
      if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    }
  }
  return largest;
}

bool EngNle::TouchingRootAccepted(double x, double r, double scale) {
  if (r == 0) return true;
  const double residual = std::fabs(r);
  // The scale-aware bound: small beside f at the ends of its cell, unless
  // the rounding of f's largest term alone is larger (a tight NLE_tol_f).
  const double rounding = kTermRoundingUlps * kDoubleEpsilon * TermMagnitude(x);
  if (!(residual <= std::fmax(TolF * scale, rounding))) return false;
  // And as good as zero to f itself: no larger than f's spread over a few
  // hundred ulps about the point (what a touching root's own rise and the
  // rounding of f both give) or that rounding. A minimum that stays clear
  // of zero (x^2 + 1e-12, |x - 1| + 1e-9) is no root however small it is
  // beside the cell.
  const double step = kSpreadUlps * kDoubleEpsilon * std::max(1.0, std::fabs(x));
  double low = residual;
  double high = residual;
  for (int k = -kSpreadPoints; k <= kSpreadPoints; ++k) {
    const double v = std::fabs(ProbeFx(x + k * step));
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return residual <= (high - low) + rounding;
}

std::vector<EngNle::Bracket> EngNle::ScanForBrackets() {
  // Sign changes go to Brent, exact zeros are roots, and a cell that may
  // hide roots its ends do not show is looked into (ExamineCell).
  const double h = (RangeMax - RangeMin) / kScanIntervals;
  scanStep_ = h;
  subCells_ = 0;
  scanCutShort_ = false;
  std::vector<Bracket> brackets;
  const auto zeroAt = [&](double x) { brackets.push_back({x, x, false, 0, std::nullopt}); };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  double previous = kNaN;
  std::vector<double> gridF(kScanIntervals + 1, kNaN);
  for (int k = 1; k <= kScanIntervals; ++k) {
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    const double a = RangeMin + (k - 1) * h;
    const double b = RangeMin + k * h;
    try {
      const double fa = k == 1 ? ProbeFx(a) : previous;
      if (k == 1 && fa == 0) zeroAt(a);
      const double fb = ProbeFx(b);
      previous = fb;
      if (fb == 0) zeroAt(b);
      gridF[static_cast<std::size_t>(k - 1)] = fa;
      gridF[static_cast<std::size_t>(k)] = fb;
      ExamineCell(a, b, fa, fb, 0, Larger(fa, fb), brackets);
    } catch (const std::exception&) {
      // One sub-interval that cannot be examined costs only itself.
      previous = kNaN;
    }
  }
  GridPointRoots(h, gridF, brackets);
  if (scanCutShort_) {
    // The roots found are roots, but the list may not be whole.
    AddMessage(MessageSeverity::Warning,
               "The root search was cut short: f turns more often in the range than the search "
               "can follow, and roots may be missing. A narrower range finds them.",
               -1);
  }
  CleanErrorFlags();
  if (brackets.empty()) brackets.push_back(WholeRangeBracket());
  return brackets;
}

void EngNle::GridPointRoots(double h, const std::vector<double>& gridF, std::vector<Bracket>& out) {
  // A root that only touches zero at a grid point, or lies a rounding
  // beyond an end of the range (2π for sin(x) on [π, 2π]), shows neither
  // a sign change nor a turning point inside a cell: f at the grid point
  // is then as good as zero, and the grid point is the root.
  const std::size_t last = gridF.size() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const double f = gridF[i];
    if (std::isnan(f) || f == 0) continue;
    const double left = i > 0 ? gridF[i - 1] : std::numeric_limits<double>::quiet_NaN();
    const double right = i < last ? gridF[i + 1] : std::numeric_limits<double>::quiet_NaN();
    if (SignsDiffer(f, left) || SignsDiffer(f, right)) continue;
    if (std::fabs(f) > std::fabs(left) || std::fabs(f) > std::fabs(right)) continue;
    const double scale = std::fmax(std::fabs(f), Larger(left, right));
    const double x = RangeMin + static_cast<double>(i) * h;
    try {
      if (TouchingRootAccepted(x, f, scale)) out.push_back({x, x, false, scale, x});
    } catch (const std::exception&) {
      // A grid point that cannot be judged gives no root.
    }
  }
}

void EngNle::ExamineCell(double a, double b, double fa, double fb, int depth, double topScale,
                         std::vector<Bracket>& out) {
  if (!(a < b)) return;  // a range of one point: its zero is already a bracket
  const bool fineA = !std::isnan(fa);
  const bool fineB = !std::isnan(fb);
  if (!fineA || !fineB) {
    // An end f cannot be evaluated at (a pole on the grid, the edge of a
    // domain) does not cost the cell: it is narrowed to where f can be
    // evaluated, or split when neither end can.
    if (!fineA && !fineB) {
      if (depth >= kMaxSplitDepth) return;
      if (subCells_ + 2 > kMaxSubCells) {
        scanCutShort_ = true;
        return;
      }
      subCells_ += 2;
      const double m = a + (b - a) / 2;
      const double fm = ProbeFx(m);
      if (std::isnan(fm)) return;
      if (fm == 0) out.push_back({m, m, false, 0, std::nullopt});
      ExamineCell(a, m, fa, fm, depth + 1, topScale, out);
      ExamineCell(m, b, fm, fb, depth + 1, topScale, out);
      return;
    }
    double bad = fineA ? b : a;
    double good = fineA ? a : b;
    const double end = good;
    double fGood = fineA ? fa : fb;
    for (int k = 0; k < kEdgeBisections; ++k) {
      const double mid = bad + (good - bad) / 2;
      if (mid == bad || mid == good) break;
      const double fm = ProbeFx(mid);
      if (std::isnan(fm)) {
        bad = mid;
      } else {
        good = mid;
        fGood = fm;
      }
    }
    if (good == end) return;
    if (fGood == 0) out.push_back({good, good, false, 0, std::nullopt});
    // A scan cell narrowed is judged on the scale of its new ends.
    const double left = fineA ? a : good;
    const double right = fineA ? good : b;
    const double fLeft = fineA ? fa : fGood;
    const double fRight = fineA ? fGood : fb;
    const bool ownScale = depth == 0 || std::isnan(topScale);
    ExamineCell(left, right, fLeft, fRight, depth, ownScale ? Larger(fLeft, fRight) : topScale,
                out);
    return;
  }
  const double width = b - a;
  // Zero at both ends and between: f vanishes on the cell, and its ends
  // already stand for it.
  if (fa == 0 && fb == 0 && ProbeFx(a + width / 2) == 0) return;
  const double da = ScanSlope(a, fa, width);
  const double db = ScanSlope(b, fb, width);
  const bool unclear = std::isnan(da) || std::isnan(db);
  const bool turning = da * db < 0;
  const double steepest = Larger(da, db);
  // f rises across the cell while it falls at both ends, or the reverse:
  // it turns twice inside, or passes a pole.
  const bool folded = (fb - fa) * da < 0 && (fb - fa) * db < 0;
  // A cell that would be cut but for the bound on the scan's parts may
  // keep roots from it.
  const bool cutShort = depth < kMaxSplitDepth && subCells_ + kSplitParts > kMaxSubCells;
  const bool atDepthBound = depth >= kMaxSplitDepth;
  const bool canSplit = !atDepthBound && !cutShort;
  if (SignsDiffer(fa, fb)) {
    // More than one crossing may share the cell when its slope turns, or
    // when f is far steeper at an end than across the cell (it oscillates).
    // Three crossings can rise at both ends alike: the middle shows them.
    const bool wild = steepest * width > kWildSlope * std::fabs(fb - fa);
    const bool mayHoldMore = turning || unclear || wild || folded;
    if (canSplit && (mayHoldMore || TurnsInside(a, b, fa, fb, da, db))) {
      SplitCell(a, b, fa, fb, depth, topScale, out);
    } else {
      if (cutShort && mayHoldMore) scanCutShort_ = true;
      // Brent's method takes one crossing from a cell the depth bound keeps
      // whole.
      if (atDepthBound && mayHoldMore && SignChangesInside(a, b, fa, fb) > 1) scanCutShort_ = true;
      out.push_back({a, b, true, std::fmax(Larger(fa, fb), topScale), std::nullopt});
    }
    return;
  }
  // Same signs, or a zero end: roots the ends do not show may still lie
  // inside (a pair of crossings, a root that only touches zero) where f
  // folds or, at its steepest end slope, could reach zero in the cell.
  const bool hidden = fa == 0 || fb == 0 || unclear || folded ||
                      std::fmin(std::fabs(fa), std::fabs(fb)) <= steepest * width;
  if (hidden && canSplit) {
    SplitCell(a, b, fa, fb, depth, topScale, out);
    return;
  }
  if (hidden && cutShort) scanCutShort_ = true;
  // The turning point of a cell the depth bound keeps whole gives at most
  // the pair of crossings beside it.
  if (hidden && atDepthBound && SignChangesInside(a, b, fa, fb) > 2) scanCutShort_ = true;
  if (turning) TurningPointBrackets(a, b, fa, fb, da, topScale, out);
}

int EngNle::SignChangesInside(double a, double b, double fa, double fb) {
  // Once the search is known to be cut short, no cell need say it again.
  if (scanCutShort_) return 0;
  // f where the cell would be cut, ends included; a value within the
  // rounding of f's terms has no sign of its own (the noise about a
  // multiple root is no crossing).
  int changes = 0;
  int previous = 0;
  for (int i = 0; i <= kSplitParts; ++i) {
    const double x = i == kSplitParts ? b : a + i * (b - a) / kSplitParts;
    const double v = i == 0 ? fa : i == kSplitParts ? fb : ProbeFx(x);
    if (std::isnan(v)) continue;
    if (std::fabs(v) <= kTermRoundingUlps * kDoubleEpsilon * TermMagnitude(x)) continue;
    const int sign = v > 0 ? 1 : -1;
    if (previous != 0 && sign != previous) ++changes;
    previous = sign;
  }
  return changes;
}

bool EngNle::TurnsInside(double a, double b, double fa, double fb, double da, double db) {
  const double m = a + (b - a) / 2;
  const double fm = ProbeFx(m);
  if (std::isnan(fm)) return true;
  if (fm < std::fmin(fa, fb) || fm > std::fmax(fa, fb)) return true;
  const double dm = ScanSlope(m, fm, b - a);
  return std::isnan(dm) || dm * da < 0 || dm * db < 0 ||
         std::fabs(dm) * (b - a) > kWildSlope * std::fabs(fb - fa);
}

void EngNle::SplitCell(double a, double b, double fa, double fb, int depth, double topScale,
                       std::vector<Bracket>& out) {
  subCells_ += kSplitParts;
  double left = a;
  double fLeft = fa;
  for (int i = 1; i <= kSplitParts; ++i) {
    const double right = i == kSplitParts ? b : a + i * (b - a) / kSplitParts;
    const double fRight = i == kSplitParts ? fb : ProbeFx(right);
    if (i < kSplitParts && fRight == 0) out.push_back({right, right, false, 0, std::nullopt});
    ExamineCell(left, right, fLeft, fRight, depth + 1, topScale, out);
    left = right;
    fLeft = fRight;
  }
}

void EngNle::TurningPointBrackets(double a, double b, double fa, double fb, double da,
                                  double topScale, std::vector<Bracket>& out) {
  // The turning point by halving on the slope's sign.
  double lo = a;
  double hi = b;
  for (int k = 0; k < kTurningBisections; ++k) {
    const double mid = lo + (hi - lo) / 2;
    if (mid == lo || mid == hi) break;
    const double fm = ProbeFx(mid);
    if (std::isnan(fm)) break;
    const double slope = ScanSlope(mid, fm, hi - lo);
    if (std::isnan(slope)) break;
    if (slope == 0) {
      lo = hi = mid;
    } else if ((slope < 0) == (da < 0)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double xm = lo + (hi - lo) / 2;
  const double fm = ProbeFx(xm);
  if (std::isnan(fm)) return;
  if (fm == 0) {
    out.push_back({xm, xm, false, 0, std::nullopt});
    return;
  }
  // f crosses zero on the way to its turning point and back: two roots.
  const bool crossesLeft = SignsDiffer(fa, fm);
  const bool crossesRight = SignsDiffer(fm, fb);
  if (crossesLeft) out.push_back({a, xm, true, std::fmax(Larger(fa, fm), topScale), std::nullopt});
  if (crossesRight) out.push_back({xm, b, true, std::fmax(Larger(fm, fb), topScale), std::nullopt});
  // Otherwise it may touch zero there.
  if (!crossesLeft && !crossesRight) out.push_back({a, b, false, topScale, xm});
}

EngNle::Bracket EngNle::WholeRangeBracket() {
  // The ends, or points a little inside them where the ends cannot be
  // evaluated.
  double a = RangeMin;
  double b = RangeMax;
  double fa = Fx(a);
  double fb = Fx(b);
  if (HasLoadError) {
    const double s = (RangeMax - RangeMin) / 1000;
    a = RangeMin + s;
    b = RangeMax - s;
    CleanErrorFlags();
    fa = Fx(a);
    fb = Fx(b);
    if (HasLoadError) {
      a = RangeMin + 2 * s;
      b = RangeMax - 2 * s;
      CleanErrorFlags();
      fa = Fx(a);
      fb = Fx(b);
    }
  }
  CleanErrorFlags();
  return {a, b, fa * fb < 0, std::max(std::fabs(fa), std::fabs(fb)), std::nullopt};
}

void EngNle::EvaluateRangeEnds() {
  CleanErrorFlags();
  double lower = Fx(RangeMin);
  double upper = Fx(RangeMax);
  if (HasLoadError) {
    CleanErrorFlags();
    lower = Fx(RangeMin + TolX);
    upper = Fx(RangeMax - TolX);
    if (HasLoadError) {
      CleanErrorFlags();
      lower = Fx(RangeMin + 2 * TolX);
      upper = Fx(RangeMax - 2 * TolX);
    }
  }
  fxLower_ = lower;
  fxUpper_ = upper;
}

bool EngNle::SearchBracket(const Bracket& bracket, SingleSearch& search) {
  double root = 0;
  int duplicateOf = -1;
  bool accepted = false;
  try {
    accepted = SolveNleThreadOneClean(root, search.Roots, search.Residuals, bracket, duplicateOf);
  } catch (const NumericalError& ex) {
    if (Cancellation.IsAbortRequested()) throw;
    // The roots found so far stand; only this bracket is lost.
    AddMessage(MessageSeverity::Warning,
               "The root search between " + InvariantNumber::FormatG(bracket.Left, 6) + " and " +
                   InvariantNumber::FormatG(bracket.Right, 6) + " was skipped: " + ex.what(),
               -1);
    CleanErrorFlags();
    return true;
  }
  if (!accepted) return true;
  if (HasLoadError) {
    search.RememberedError = LoadErrorText;
    return true;
  }
  SingleRoot found;
  found.Root = root;
  if (!CollectSingleRoot(found)) return false;
  const double residual = std::fabs(Residuals[1]);
  if (duplicateOf >= 0) {
    search.Roots[static_cast<std::size_t>(duplicateOf)] = root;
    search.Residuals[static_cast<std::size_t>(duplicateOf)] = residual;
    singleRoots_[static_cast<std::size_t>(duplicateOf)] = std::move(found);
  } else {
    search.Roots.push_back(root);
    search.Residuals.push_back(residual);
    singleRoots_.push_back(std::move(found));
  }
  return true;
}

bool EngNle::CollectSingleRoot(SingleRoot& found) {
  struct Field {
    const char* label;
    double value;
  };
  const auto invalid = [&](const std::string& variable,
                           std::initializer_list<Field> fields) -> bool {
    for (const Field& field : fields) {
      if (!std::isfinite(field.value)) {
        Fail(Termination::Failed, "Invalid numeric value calculated for variable " + variable +
                                      field.label + InvariantNumber::ToShortest(field.value) +
                                      ". ");
        return true;
      }
    }
    return false;
  };
  const std::string& name = ImplicitVariables[1];
  found.RootRow = SummaryRows.count(name) != 0 ? SummaryRows[name] : ResultsSummaryRowValues{};
  const ResultsSummaryRowValues& rootRow = found.RootRow;
  if (invalid(name, {{" with value ", rootRow.Value},
                     {" with InitialGuess value ", rootRow.InitialValue},
                     {" with InitialFx value ", rootRow.InitialFx},
                     {" with Fx value ", rootRow.Fx}})) {
    return false;
  }
  for (int j = 1; j <= ExplicitCount; ++j) {
    const std::string& variable = ExplicitVariables[static_cast<std::size_t>(j)];
    auto row = SummaryRows.find(variable);
    if (row == SummaryRows.end()) continue;
    if (invalid(variable, {{" with value ", row->second.Value},
                           {" with InitialGuess value ", row->second.InitialValue}})) {
      return false;
    }
    found.ExplicitRows.emplace_back(variable, row->second);
  }
  return true;
}

void EngNle::FinishSingleSearch(const SingleSearch& search) {
  if (!search.Roots.empty()) {
    summary_ = SolveSummary::Success();
    return;
  }
  if (!search.RememberedError) {
    AddMessage(MessageSeverity::Error, "No solution found.", -1);
    return;
  }
  const std::string& error = *search.RememberedError;
  summary_ = SolveSummary::Stopped(Termination::Failed, error);
  const bool present =
      std::any_of(MessageList().begin(), MessageList().end(), [&](const MessageItem& m) {
        return m.Severity == MessageSeverity::Error && m.Message == error;
      });
  if (!present) AddMessage(MessageSeverity::Error, error, -1);
}

void EngNle::WriteSingleReport(HelperJsonWriter& writer, bool indented) {
  if (failure_) {
    AppendFailure(writer, *failure_);
    return;
  }
  const std::string& name = ImplicitVariables[1];
  HelperJsonWriter solutions(indented);
  solutions.AddNumber("x_lower_bound", RangeMin);
  solutions.AddNumber("x_upper_bound", RangeMax);
  solutions.AddNumber("fx_lower_bound", fxLower_);
  solutions.AddNumber("fx_upper_bound", fxUpper_);

  std::vector<double> roots;
  std::vector<std::string> solutionTexts;
  for (const SingleRoot& found : singleRoots_) {
    HelperJsonWriter solution(indented);
    {
      HelperJsonWriter member(indented);
      member.AddNumber("Value", found.RootRow.Value);
      member.AddNumber("InitialValue", found.RootRow.InitialValue);
      member.AddNumber("InitialFx", found.RootRow.InitialFx);
      member.AddNumber("FinalFx", found.RootRow.Fx);
      solution.AddNestedObject(name, member);
    }
    for (const auto& [variable, row] : found.ExplicitRows) {
      HelperJsonWriter member(indented);
      member.AddNumber("Value", row.Value);
      member.AddNumber("InitialValue", row.InitialValue);
      member.AddStr("InitialFx", "");
      member.AddStr("FinalFx", "");
      solution.AddNestedObject(variable, member);
    }
    roots.push_back(found.Root);
    solutionTexts.push_back(solution.FinalizeJson().value_or("{}"));
  }
  if (roots.size() >= 2)
    solutionTexts = TesEnv::SortStringsByAscendingDoubles(roots, solutionTexts);
  solutions.AddNumber("SolutionsCount", static_cast<int>(solutionTexts.size()));
  solutions.AddRawNestedArrayObjects("sols", solutionTexts);
  writer.AddNestedObject("solutions", solutions);

  // Only roots inside the range are reported, so the plot is the range.
  const double lo = RangeMin;
  const double hi = RangeMax;
  std::vector<float> plotX;
  std::vector<float> plotF;
  std::vector<double> point{0.0, 0.0};
  std::vector<double> value{0.0, 0.0};
  for (int i = 0; i < kPlotPoints; ++i) {
    const double x = lo + i * (hi - lo) / (kPlotPoints - 1);
    try {
      CleanErrorFlags();
      point[1] = x;
      Fx(point, value);
      const auto fx = static_cast<float>(value[1]);
      // A value beyond the single-precision range cannot be drawn either.
      if (!HasLoadError && std::isfinite(value[1]) && std::isfinite(fx)) {
        plotX.push_back(static_cast<float>(x));
        plotF.push_back(fx);
      }
    } catch (const std::exception&) {
      // A point that cannot be evaluated is left out of the plot.
    }
  }
  CleanErrorFlags();
  {
    HelperJsonWriter plot(indented);
    plot.AddFloatArray("x", plotX);
    plot.AddFloatArray("fx", plotF);
    writer.AddNestedObject("plot", plot);
  }

  if (Program) {
    writer.AddDictionary("Hints", Program->Hints);
  } else {
    writer.AddDictionary("Hints", std::vector<std::pair<std::string, std::string>>{});
  }
  HelperJsonWriter settings(indented);
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  settings.AddNumber("Number of equations", n + e);
  settings.AddNumber("Implicit equations", n);
  settings.AddNumber("Explicit equations", e);
  settings.AddStr("Elapsed time", ElapsedTimeText::MillisecondsOrSeconds(ElapsedMilliseconds()));
  settings.AddStr("Solution method", "Brent");
  settings.AddNumber("Tolerance F", TolF);
  settings.AddNumber("Max iterations", MaxIterations);
  writer.AddNestedObject("Settings", settings);
  AppendOverallStateAndMessages(writer, std::nullopt);
}

}  // namespace varkolin
