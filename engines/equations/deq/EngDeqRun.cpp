/*
 * Runs a differential-equation solve on the engine and explains the outcome. Run calls Integrate,
 * which resets the run state, evaluates the model once at the start and picks an integrator
 * through RunMethod from the program's settings. It then checks the last stored point for
 * non-finite values and for accuracy before it records the step counts and the elapsed time, and
 * Run turns that outcome into a summary. The *_2026 methods forward to the integrator classes and
 * pass the engine itself as the model. IntegrateAutomatically lets AutoIntegrator choose between a
 * stiff and an RKF45 solve, and copies that choice onto the engine even when the solve throws.
 * TOO_MANY_STEPS_ERROR_MSG builds HTML advice from the style helpers below.
 */
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>

#include "engines/equations/deq/AutoIntegrator.h"
#include "engines/equations/deq/BulirschStoerIntegrator.h"
#include "engines/equations/deq/DeqSettings.h"
#include "engines/equations/deq/EngDeq.h"
#include "engines/equations/deq/RkfIntegrator.h"
#include "engines/equations/deq/RosenbrockIntegrator.h"
#include "engines/equations/deq/SemiImplicitExtrapolationIntegrator.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

// The font stack is spliced inside a single-quoted style attribute, so multiword family names
// carry double quotes.
constexpr const char* kFonts =
    "Consolas, Menlo, Inconsolata, \"Roboto Mono\", \"Droid Sans Mono\", \"Courier New\", "
    "monospace";

// Each helper returns an opening tag only; callers append the matching "</div>" or "</span>" after
// their text.
std::string Heading() {
  return "<div style='color:#F44336; text-decoration: underline;'>";
}
std::string Blue() {
  return std::string("<span style='font-family: ") + kFonts + "; color: #2169F3;'>";
}
std::string Italic() {
  return std::string("<span style='font-family: ") + kFonts + "; font-style: italic'>";
}
std::string CodeBlock() {
  return std::string("<div style='font-family: ") + kFonts +
         "; color: #2169F3; padding: 10px 12px;'>";
}

}  // namespace

// Through the references, x1 advances to where the run stopped, h receives the step proposed next,
// y holds the last accepted state, and nok and nbad count accepted and rejected steps.
void EngDeq::RKF45_2026(int nvar, double& x1, const double& x2, double& h, const double& tol,
                        std::vector<double>& y, int& nok, int& nbad) {
  RkfIntegrator::Integrate(RkfIntegrator::Rkf45(), *this, nvar, x1, x2, h, tol, y, nok, nbad);
}

// Same driver as RKF45_2026, with the eight-stage Rkf56 tableau in place of Rkf45.
void EngDeq::RKF56_2026(int nvar, double& x1, const double& x2, double& h, const double& tol,
                        std::vector<double>& y, int& nok, int& nbad) {
  RkfIntegrator::Integrate(RkfIntegrator::Rkf56(), *this, nvar, x1, x2, h, tol, y, nok, nbad);
}

// Unlike the stiff and semi-implicit forwards below, no DEQ_HMIN flag is passed to this
// integrator.
void EngDeq::odeint_bs_2026(std::vector<double>& ystart, int nvar, const double& x1,
                            const double& x2, double& eps, double& h1, double& hmin, int& nok,
                            int& nbad) {
  BulirschStoerIntegrator::Integrate(*this, ystart, nvar, x1, x2, eps, h1, hmin, nok, nbad);
}

void EngDeq::odeint_st_2026(std::vector<double>& ystart, int nvar, const double& x1,
                            const double& x2, double& eps, double& h1, double& hmin, int& nok,
                            int& nbad) {
  // The last argument tells the integrator whether the program gave a DEQ_HMIN hint.
  RosenbrockIntegrator::Integrate(*this, ystart, nvar, x1, x2, eps, h1, hmin, nok, nbad,
                                  Program.Hints.Contains("DEQ_HMIN"));
}

void EngDeq::odeint_bsst_2026(std::vector<double>& ystart, int nvar, const double& x1,
                              const double& x2, double& eps, double& h1, double& hmin, int& nok,
                              int& nbad) {
  SemiImplicitExtrapolationIntegrator::Integrate(*this, ystart, nvar, x1, x2, eps, h1, hmin, nok,
                                                 nbad, Program.Hints.Contains("DEQ_HMIN"));
}

void EngDeq::ode_gen_2026(std::vector<double>& ystart, int nvar, double& x1, double& x2,
                          double& eps, double& h1, double& hmin, int& nok, int& nbad) {
  // A factor of 1.0 means no tightening. IntegrateAutomatically takes x1, x2, eps, h1 and hmin by
  // value, so the caller's variables are never changed through this call.
  IntegrateAutomatically(ystart, nvar, x1, x2, eps, h1, hmin, nok, nbad, 1.0);
}

void EngDeq::IntegrateAutomatically(std::vector<double>& ystart, int nvar, double x1, double x2,
                                    double eps, double h1, double hmin, int& nok, int& nbad,
                                    double tighten) {
  // Made stays false until AutoIntegrator has picked a method, so a failure before that leaves the
  // engine's method fields untouched.
  AutoIntegrator::Choice choice;
  // The report names the method the run was in, also when it ended in an
  // exception.
  const auto show = [&] {
    if (!choice.Made) return;
    // The RKF step and tolerance are copied into the RKF45 fields even when the stiff method was
    // chosen.
    SolutionMethod = choice.Stiff ? DeqSolutionMethod::stiff : DeqSolutionMethod::RKF_45;
    Rkf45Step = choice.RkfStep;
    Rkf45Tolerance = choice.RkfTolerance;
  };
  const AutoIntegrator::Options options{.MinimumStepGiven = Program.Hints.Contains("DEQ_HMIN"),
                                        .Tighten = tighten};
  try {
    // The tolerance and the first step go through AutoIntegrator helpers that also see the
    // Program, rather than being passed straight from eps and h1.
    AutoIntegrator::Integrate(*this, messageList_, choice, ystart, nvar, x1, x2,
                              AutoIntegrator::RequestedTolerance(Program, eps),
                              AutoIntegrator::FirstStep(Program, h1), hmin, nok, nbad, options);
  } catch (...) {
    show();
    // Rethrowing keeps the original exception, so Integrate's handler turns it into the failure
    // text.
    throw;
  }
  show();
}

void EngDeq::UseSettings(const DeqSettings& settings) {
  // The index is cast without a range check. An index outside 0..4 is rejected only by RunMethod's
  // default case, which is reached only when the method was hinted.
  SolutionMethod = static_cast<DeqSolutionMethod>(settings.MethodIndex);
  IntermediatePoints = settings.IntermediatePoints;
  ReportDigits = settings.ReportDigits;
}

// Precedence of outcomes: success first, then a requested abort, then too many steps, and anything
// else counts as a failure. Success records the total number of steps; the other outcomes keep
// Integrate's message.
std::pair<bool, std::string> EngDeq::Run() {
  std::pair<bool, std::string> result = Integrate();
  if (result.first) {
    summary_ = SolveSummary::Success(GoodSteps + BadSteps);
  } else if (cancellation_.IsAbortRequested()) {
    summary_ = SolveSummary::Stopped(Termination::Aborted, result.second);
  } else if (TooManySteps) {
    summary_ = SolveSummary::Stopped(Termination::NotConverged, result.second);
  } else {
    summary_ = SolveSummary::Stopped(Termination::Failed, result.second);
  }
  return result;
}

// Returns true with an empty message on success, or false with the text to show.
std::pair<bool, std::string> EngDeq::Integrate() {
  const int method = static_cast<int>(SolutionMethod);
  // Reset before any evaluation, so an abort left over from an earlier run cannot stop this one.
  cancellation_.ResetForRun();
  // Monotonic: a wall-clock adjustment during a run must not show up as a
  // negative or inflated elapsed time.
  const auto begin = std::chrono::steady_clock::now();

  // A reference, not a copy: the integrators overwrite the state in place, so after a run
  // InitialValues holds the final state, not the initial one.
  std::vector<double>& y = InitialValues;
  double x1 = X0;
  // StopX feeds the too-many-steps message below; it stays 0 unless the integrator records where
  // it stopped.
  StopX = 0;
  TooManySteps = false;
  NonFiniteFound = false;
  NonFiniteDescription.clear();
  const int n = DiffCount;
  // The arrays are 1-based and slot 0 is unused. For example, DiffCount 3 needs size 4 for
  // y[1..3]. The array is padded with zeros and never shrunk.
  if (y.size() < static_cast<std::size_t>(n + 1)) y.resize(static_cast<std::size_t>(n + 1), 0.0);

  std::vector<double> dydx(static_cast<std::size_t>(n + 1), 0.0);
  try {
    // Evaluating once at the start turns a model error into a message that names the point, for
    // example "Error evaluating model at initial condition t = 0. ...".
    Derivative_deq(y, dydx, n + 1, x1);
  } catch (const std::exception& e) {
    return {false, "Error evaluating model at initial condition " + IndependentVar + " = " +
                       InvariantNumber::ToShortest(x1) + ". " + ExceptionText(e)};
  }

  // Copied before the solve overwrites y, so CheckAccuracy still receives the starting state.
  const std::vector<double> start = y;
  int good = 0, bad = 0;
  const DeqSettings settings = DeqSettings::Read(Program);
  try {
    // RunMethod returns text only for an invalid method index; exceptions thrown by the
    // integrators become failure messages in the handler below.
    if (std::optional<std::string> refused = RunMethod(method, settings, 1.0, good, bad)) {
      return {false, *refused};
    }
  } catch (const std::exception& e) {
    return {false, ExceptionText(e)};
  }
  // Checked before TooManySteps, so an aborted run reports "Abort called." even when the step
  // limit was also hit.
  if (cancellation_.IsAbortRequested()) return {false, "Abort called."};
  if (TooManySteps) {
    return {false, "[E!4A2BAB89] Too many steps in routine. \r\n" +
                       TOO_MANY_STEPS_ERROR_MSG(IndependentVar, good, bad, X0, Xf, StopX)};
  }

  // An interval of no length gets no step and so no point from the
  // integrators; the report still shows the start: the initial values and
  // the explicit values there, never zeros.
  if (Kount == 0 && X0 == Xf) {
    // For example X0 = Xf = 2: the RKF run clears the points and returns at once when the interval
    // has no direction, so Kount stays 0. The model is evaluated again right before the single
    // point is stored.
    try {
      Derivative_deq(y, dydx, n + 1, X0);
    } catch (const std::exception& e) {
      return {false, ExceptionText(e)};
    }
    SolutionSnapshots single = NewSnapshots(X0, Xf);
    single.StoreCalculatedPoint(false);
    single.CopyToOutputArrays(Kount, XValues, DepValues, ExplValues);
  }

  // Only the last stored point, at index Kount, is examined.
  CheckFinalSolutionValuesAreFinite();
  if (NonFiniteFound) {
    return {false,
            "Calculations resulted in a value that is not a real number: " + NonFiniteDescription +
                ".\r\nThis may occur due to invalid operations such as division by zero, "
                "operations involving infinite values, or numbers exceeding 10^320.\r\nPlease "
                "review the numeric values and algebraic expressions you entered."};
  }

  MessageItem accuracy;
  // A zero-length interval skips the accuracy check. A false return is reported as an abort.
  if (X0 != Xf && !CheckAccuracy(method, settings, start, good, bad, accuracy)) {
    return {false, "Abort called."};
  }
  // The counts and the time are written only after every check has passed, so a failed run leaves
  // the previous values in place.
  GoodSteps = good;
  BadSteps = bad;
  ElapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  // Applies only to methods 0 to 2. Example: good 20 and bad 3 gives 20 < 24, so the warning is
  // added; good 24 and bad 3 gives no warning.
  if (method < 3 && bad > 2 && good < 8 * bad) {
    messageList_.emplace_back(
        MessageSeverity::Warning,
        "Warning: The solver rejected many attempted steps while solving this problem. \r\nThis "
        "may indicate stiffness or numerical difficulty. \r\nTry solving again with more robust "
        "Stiff ODE solver and/or tune the solver parameters. \r\nConsider adding this Hint with "
        "either 3 or solve algorithm. \r\n#@ DEQ_SOLUTION_METHOD_INDEX = 3",
        -1);
  }
  // Added after the stiffness warning, so it appears last.
  if (!accuracy.Message.empty()) messageList_.push_back(std::move(accuracy));
  return {true, std::string()};
}

// Without a method hint the automatic path runs whatever method says; the switch is used only when
// the method was hinted. tighten divides every tolerance it touches.
std::optional<std::string> EngDeq::RunMethod(int method, const DeqSettings& settings,
                                             double tighten, int& good, int& bad) {
  const int n = DiffCount;
  std::vector<double>& y = InitialValues;
  double x1 = X0;
  const double x2 = Xf;
  const double span = Xf - X0;
  // The steps are fractions of the signed span. For example, span 10 with FirstStepFraction 0.01
  // gives a first step of 0.1; a zero span makes both steps zero.
  const auto readStiffSettings = [&](double& eps, double& first, double& minimum) {
    eps = settings.Eps / tighten;
    first = settings.FirstStepFraction * span;
    minimum = settings.MinStepFraction * span;
  };
  if (!settings.MethodHinted) {
    readStiffSettings(StiffEps, StiffFirstStep, StiffMinStep);
    // When tightening, settings.Eps is passed untightened and the factor travels in
    // AutoIntegrator's Tighten option instead.
    if (tighten == 1.0) {
      double xEnd = x2;
      // Local copy, because ode_gen_2026 takes a non-const reference and x2 is const.
      ode_gen_2026(y, n, x1, xEnd, StiffEps, StiffFirstStep, StiffMinStep, good, bad);
    } else {
      IntegrateAutomatically(y, n, x1, x2, settings.Eps, StiffFirstStep, StiffMinStep, good, bad,
                             tighten);
    }
    return std::nullopt;
  }
  switch (method) {
    case 0:
      // The fields are passed by reference, so after the run Rkf45Step holds the step the
      // integrator proposed next.
      Rkf45Step = settings.RkfStep;
      Rkf45Tolerance = settings.RkfTolerance / tighten;
      RKF45_2026(n, x1, x2, Rkf45Step, Rkf45Tolerance, y, good, bad);
      break;
    case 1:
      Rkf56Step = settings.RkfStep;
      Rkf56Tolerance = settings.RkfTolerance / tighten;
      RKF56_2026(n, x1, x2, Rkf56Step, Rkf56Tolerance, y, good, bad);
      break;
    case 2:
      readStiffSettings(BsEps, BsFirstStep, BsMinStep);
      odeint_bs_2026(y, n, x1, x2, BsEps, BsFirstStep, BsMinStep, good, bad);
      break;
    case 3:
      readStiffSettings(StiffEps, StiffFirstStep, StiffMinStep);
      // The method clamps its tolerance to 1e-6: a tighter solve must
      // start below the clamp to be tighter at all.
      if (tighten != 1.0) {
        // Example: Eps 1e-4 with tighten 10 gives min(1e-4, 1e-6) / 10 = 1e-7; Eps 0 is treated as
        // 1e-6. With tighten 1 the value from readStiffSettings is kept.
        StiffEps = std::min(settings.Eps == 0 ? 1e-6 : std::abs(settings.Eps), 1e-6) / tighten;
      }
      odeint_st_2026(y, n, x1, x2, StiffEps, StiffFirstStep, StiffMinStep, good, bad);
      break;
    case 4:
      readStiffSettings(StiffBsEps, StiffBsFirstStep, StiffBsMinStep);
      odeint_bsst_2026(y, n, x1, x2, StiffBsEps, StiffBsFirstStep, StiffBsMinStep, good, bad);
      break;
    default:
      // For example, index 7 gives "Invalid DEQ solution method index: 7".
      return "Invalid DEQ solution method index: " + InvariantNumber::FormatInt(method);
  }
  return std::nullopt;
}

// Reads column Kount of each variable's row, differentials first, and keeps only the first
// non-finite value found. When nothing is stored it returns without touching NonFiniteFound, which
// Integrate has already cleared.
void EngDeq::CheckFinalSolutionValuesAreFinite() {
  if (Kount < 1 || XValues.empty() || DepValues.empty() || ExplValues.empty()) return;
  NonFiniteFound = false;
  const auto last = static_cast<std::size_t>(Kount);
  const auto check = [&](const std::string& name, const std::vector<double>& row) {
    // Rows too short to hold index Kount are skipped, not treated as failures. A true return stops
    // both loops.
    if (last >= row.size() || std::isfinite(row[last])) return false;
    NonFiniteFound = true;
    NonFiniteDescription = name + " = " + InvariantNumber::ToShortest(row[last]);
    return true;
  };
  // The size bound keeps a DiffCount larger than the stored rows from indexing past DepValues.
  for (int j = 1; j <= DiffCount && static_cast<std::size_t>(j) < DepValues.size(); ++j) {
    if (check(DiffNames[static_cast<std::size_t>(j)], DepValues[static_cast<std::size_t>(j)]))
      return;
  }
  for (int k = 1; k <= ExplicitCount && static_cast<std::size_t>(k) < ExplValues.size(); ++k) {
    if (check(ExplicitNames[static_cast<std::size_t>(k)], ExplValues[static_cast<std::size_t>(k)]))
      return;
  }
}

// A parser error counts as known only when the parser's domain-error flag is also set.
bool EngDeq::IsKnownErrorFailureSolution() const {
  return TooManySteps || NonFiniteFound || (Parser.ErrorFlag() && Parser.DomainErrorFlag());
}

// v is the independent variable's name. The text mixes HTML fragments with "\r\n" line breaks.
std::string EngDeq::TOO_MANY_STEPS_ERROR_MSG(const std::string& v, int good, int bad, double x0,
                                             double xf, double stopX) {
  const std::string h = Heading();
  const std::string b = Blue();
  const std::string i = Italic();

  std::string startAdvice;
  // Example: x0 0, xf 5 and stopX 0.0005 suggest starting at v(0) = 0.001. No start advice is
  // given when the stop came later or the interval is no longer than 0.001.
  if (stopX < x0 + 0.001 && xf > x0 + 0.001) {
    startAdvice = "\r\n" + h +
                  "Adjust start point</div>If a derivative is undefined at the start, refine "
                  "initial conditions. Try to increase your starting value a little bit (e.g., " +
                  b + v + "(0) = " + InvariantNumber::ToShortest(x0 + 0.001) + "</span>).\r\n";
  }
  std::string rangeAdvice;
  const double range = std::abs(xf - x0);
  // Otherwise the advice proposes a final value one hundredth of the way along; for example, x0 0
  // and xf 50 give 0.5.
  if (range < 0.001) {
    rangeAdvice = "Your integration range (" + InvariantNumber::FormatG(range, 4) +
                  ") is very small. The equations may be unstable (i.e. division by a number very "
                  "close to zero) near the start.";
  } else {
    rangeAdvice = "Try solving over a smaller range. For example, reduce the final value from " +
                  b + v + "(f) = " + InvariantNumber::ToShortest(xf) +
                  "</span> to something like " + b + v +
                  "(f) = " + InvariantNumber::FormatG(x0 + (xf - x0) / 100, 4) +
                  "</span> to see if the instability occurs later.";
  }

  return "Calculation stopped: Too many steps at " + b + v + " = " +
         InvariantNumber::FormatG(stopX, 3) + "</span> (" + InvariantNumber::FormatInt(good) +
         " good, " + InvariantNumber::FormatInt(bad) +
         " bad). \r\nThis often indicates the system has become mathematically undefined or "
         "difficult to reliably calculate. Here's how to resolve this. \r\n\r\n" +
         h +
         "Check for mathematical stability errors</div>Ensure your equations do not involve "
         "taking the square root of a negative number or dividing by near-zero values.   \r\n" +
         startAdvice + "\r\n" + h +
         "Adjusted solution scale and parameter calibration</div>Check for errors setting your "
         "physical parameter constants. If your variables or constants differ by many orders of "
         "magnitude, the system may become numerically unstable. Try scaling your units so "
         "primary variables stay within a similar range  (e.g., use " +
         i + "kmol</span> instead of " + i +
         "mol</span> if it keeps values from becoming extremely large or extremely small)."
         "\r\n\r\n" +
         h + "Adjust solution range</div>" + rangeAdvice + "   \r\n\r\n" + h +
         "Set up solution hints settings</div>Use an alternative solution algorithm by setting "
         "the " +
         b +
         "DEQ_SOLUTION_METHOD_INDEX</span> hint onto your program. Solve using DEQ solution "
         "methods 1, 3, and 4 to see which is most stable (1=RKF56, 3=Stiff, 4=StiffBS). \r\nYou "
         "may also adjust the error tolerance (" +
         b + "DEQ_HMIN</span>) or the initial step size (" + b + "DEQ_H1</span>). \r\n" +
         CodeBlock() +
         "#@DEQ_SOLUTION_METHOD_INDEX = 3\r\n#@DEQ_HMIN = 1E-12\r\n#@DEQ_H1 = 0.0001\r\n</div>";
}

}  // namespace varkolin
