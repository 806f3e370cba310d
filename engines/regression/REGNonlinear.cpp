/*
 * Fits a user-written model "dep = expression" to a table by nonlinear least squares and writes an
 * "NLREG" JSON report. Solve_NonLinearRegression builds an NlrRun of references to its inputs.
 * Prepare checks and loads the model and repairs unusable starting guesses. Then either the named
 * method runs alone (RunUserMethod) or the fallback chain runs (RunChain); each attempt goes
 * through RunSolver and RunFitter. An accepted fit has its undetermined parameters marked, is
 * evaluated, gets a curve when there is one x, and is reported. Warnings accumulate in the
 * caller's message vector throughout, and most arrays are 1-based with slot 0 unused.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/FallbackChain.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/regression/NR_REG_NL_1.h"
#include "engines/regression/NR_REG_NL_2.h"
#include "engines/regression/NR_REG_NL_3.h"
#include "engines/regression/REG.h"
#include "engines/regression/UndeterminedParameters.h"
#include "language/expression/MathCompiler.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// Marks an interval that is not available, and the chi-square of an attempt that never produced
// one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The number of points of the curve written for a single independent variable.
constexpr int kCurvePoints = 50;
// Central differences with this relative step err by about 1e-10 of a
// derivative (truncation and rounding alike), far below the dependence
// test's threshold.
constexpr double kJacobianStep = 1e-5;

// A model whose response to every parameter is below this share of the
// data's size does not respond at all: rounding alone is larger.
constexpr double kUnresponsiveShare = 1e-10;
// Replaces the summary of a fit that reported convergence without leaving an unresponsive start.
const char* const kUnresponsiveStartText =
    "Error: the model does not respond to its parameters at the starting values (its "
    "derivatives with respect to every parameter vanish over the data), so the fit could not "
    "move from them. Try other starting values, for example ones that place the model's "
    "features within the range of the data.";

// Appended to both refusals of an invalid method index.
const char* const kInvalidMethodTail =
    "Valid values are: 0=MRQMIN, 1=L-M (Levenberg-Marquardt), 2=GaussNewton. Set via "
    "#@NLR_SOLUTION_METHOD_INDEX hint. \r\n\r\nFor example: \r\n#@NLR_SOLUTION_METHOD_INDEX = 1";

// Where one fitter run stopped.
struct NlrFit {
  // Empty when a fitter raised, which RunUserMethod and MarkUndetermined both test.
  std::vector<double> Parameters;  // 1-based
  std::vector<double> Confidence;  // 1-based
  double ChiSquare = kNaN;
  // Only method 0 sets this; the other fitters leave 0.
  double Lambda = 0.0;
  // Only method 0 fills this.
  REG::Matrix Covariance;
};
// A fitter that raises has failed, but the next one of the chain may still
// fit: no attempt here ends the chain but an aborted one.
using NlrAttempt = Attempt<NlrFit>;

// Used only in the user-method messages; method 1 is named "L-M / NLFIT" here but "LM" in
// GetNlrAlgorithmIndexName.
std::string UserChoiceName(int method) {
  switch (method) {
    case 0:
      return "MRQMIN";
    case 1:
      return "L-M / NLFIT";
    case 2:
      return "GaussNewton";
    default:
      return "Unknown";
  }
}

// The fit a solve goes on with, or the refusal that ends it.
struct NlrChoice {
  // Holds the last attempt even when Refusal is set, so its summary can still be reported.
  NlrAttempt Accepted;
  std::optional<std::string> Refusal;  // set: the solve answers this text and Summary
  SolveSummary Summary;
  int ChainPosition = -1;  // where in the fallback chain the fit was accepted; -1 for the user's
};

// What the report shows of an accepted fit besides its parameters.
struct NlrFitted {
  MathParser Statistics;  // the solve's statistics parser, left at the fitted parameters
  double R2 = 0, AdjustedR2 = 0, RMSD = 0, Variance = 0;
  std::vector<double> CalculatedY;  // 1-based
  // One zero each by default; when there is not exactly one x the report writes these
  // single-element arrays.
  std::vector<double> CurveX{0.0}, CurveY{0.0};
};

// Copies elements 1..count, dropping slot 0; values must hold at least count+1 elements.
std::vector<double> Rows(const std::vector<double>& values, int count) {
  return std::vector<double>(values.begin() + 1, values.begin() + 1 + count);
}

// Residuals at rounding level are zero: an exact fit has no sign bias.
void WarnOfOneSidedResiduals(const std::vector<double>& y, const std::vector<double>& calculatedY,
                             int N, std::vector<MessageItem>& messages) {
  // Only finite y values set the scale, so one infinite y does not make every residual count as
  // zero.
  double largestY = 0.0;
  for (int i = 1; i <= N; ++i) {
    if (std::isfinite(y[i])) largestY = std::max(largestY, std::fabs(y[i]));
  }
  // Example: largest |y| of 5 treats residuals within 5e-12 as zero, and these are skipped along
  // with non-finite ones.
  const double zero = 1e-12 * largestY;
  int positive = 0, negative = 0;
  for (int i = 1; i <= N; ++i) {
    const double r = y[i] - calculatedY[i];
    if (!std::isfinite(r) || std::fabs(r) <= zero) continue;
    (r > 0 ? positive : negative)++;
  }
  // No warning when no residual was counted or when both signs occur.
  if (positive + negative == 0 || (positive != 0 && negative != 0)) return;
  messages.emplace_back(MessageSeverity::Warning,
                        "All nonlinear-regression residuals have the same sign, often "
                        "indicating model prediction bias due to poor initial guess.",
                        -1);
  messages.emplace_back(MessageSeverity::Warning,
                        "Try different initial guess starting values and check whether it "
                        "yields better prediction with mixed residuals above and below zero.",
                        -1);
}

// Builds the report's Inputs. Names and initial values run from index 1 to the parameter and
// variable counts, and "General" is the already-serialized settings text inserted raw.
HelperJsonWriter NlrInputs(const ProgramMetaData& meta, const REG::nlreg_strings_struct& model,
                           const REG::Matrix& X, const std::vector<double>& y,
                           const std::vector<std::string>& xNames, const std::string& yName,
                           const std::string& general) {
  const auto P = static_cast<std::size_t>(model.ParameterCount);
  const auto K = static_cast<std::size_t>(model.IndependentCount);
  HelperJsonWriter inputs;
  inputs.AddStr("NLRModel", model.DependentName + " = " + model.ModelText);
  inputs.AddNumber("ModelParametersCount", model.ParameterCount);
  inputs.AddStringArray("ModelParameters",
                        std::span<const std::string>(model.ParameterNames).subspan(1, P));
  inputs.AddDoubleArray("ModelParametersInitialValues",
                        std::span<const double>(model.InitialGuesses).subspan(1, P));
  inputs.AddStringArray("XParameters", std::span<const std::string>(xNames).subspan(1, K));
  inputs.AddStr("YParameter", yName);
  inputs.AddNumber("Observations", model.ObservationCount);
  inputs.AddDouble2DArray("XValues", X, 1, 1);
  inputs.AddDoubleArray("YValues", Rows(y, model.ObservationCount));
  inputs.AddDictionary("Hints", meta.Hints);
  inputs.AddRawNestedObject("General", general);
  return inputs;
}

}  // namespace

// Everything one nlinfit call shares between its steps.
struct REG::NlrRun {
  // Every reference field binds to the caller's objects, so a run must not outlive the
  // Solve_NonLinearRegression call that made it.
  const ProgramMetaData& Meta;
  REG::nlreg_strings_struct& Model;
  const REG::Matrix& X;
  const std::vector<double>& Y;
  std::vector<MessageItem>& Messages;
  const std::vector<double>& Lower;
  const std::vector<double>& Upper;
  const std::vector<bool>& HasLower;
  const std::vector<bool>& HasUpper;
  const REG::AbortPredicate& Abort;
  // Copied from the hints and then capped by LimitIterations.
  NlrSettings Settings;
  int P = 0;
  int K = 0;
  int N = 0;
  std::vector<double> StartGuesses{};  // the repaired guesses every attempt starts from
  // -1 for every parameter, with slot 0 set to 0; only method 0 receives it.
  std::vector<int> FreeFlags{};
  // Every observation gets 0.1; only method 0 receives it.
  std::vector<double> Sigma{};
  // The intervals an aborted, invalid or raising attempt reports.
  std::vector<double> Confidence{};

  // Parameters take parser variables 0..P-1 and the x columns P..P+K-1, the order Prepare
  // registered them in. Stops false at the first row with a parser error or a non-finite value.
  // The parser is left holding g and the last row evaluated.
  bool CanEvaluateAt(const std::vector<double>& g) {
    MathParser& parser = Model.ModelParser;
    for (int p = 1; p <= P; ++p) parser.SetVariable(p - 1, g[p]);
    for (int i = 1; i <= N; ++i) {
      for (int k = 1; k <= K; ++k) parser.SetVariable(P + k - 1, X[i][k]);
      parser.ClearError();
      const double value = parser.EvaluateExpression(0);
      if (parser.ErrorFlag() || !std::isfinite(value)) return false;
    }
    return true;
  }

  // Tries one parameter at a time, then all together, with offsets scaled by max(|w|, 1). Example:
  // w=200 tries 200.02 first, and w=0.5 tries 0.5001. Candidates outside a set bound are skipped.
  // The first evaluable candidate stops the repair with a warning. If none works, g is left as it
  // came and no message is added.
  void RepairGuesses(std::vector<double>& g) {
    static constexpr double kOffsets[] = {1e-4, -1e-4, 1e-3, -1e-3, 1e-5, -1e-5};
    const auto outside = [&](int p, double c) {
      const auto k = static_cast<std::size_t>(p);
      if (k < HasLower.size() && HasLower[k] && c < Lower[k]) return true;
      if (k < HasUpper.size() && HasUpper[k] && c > Upper[k]) return true;
      return false;
    };
    for (int p = 1; p <= P; ++p) {
      const double w = g[p];
      for (double delta : kOffsets) {
        const double c = w + delta * std::max(std::fabs(w), 1.0);
        if (outside(p, c)) continue;
        g[p] = c;
        if (CanEvaluateAt(g)) {
          Messages.emplace_back(MessageSeverity::Warning,
                                "Initial guess for parameter '" + Model.ParameterNames[p] + "' (" +
                                    InvariantNumber::ToShortest(w) +
                                    ") caused a numerical singularity (0/0 or division by zero) "
                                    "and was surgically perturbed to " +
                                    InvariantNumber::FormatG(c, 6) + ".",
                                -1);
          return;
        }
        // Restores the parameter before the next offset, so each candidate changes only one
        // parameter.
        g[p] = w;
      }
    }
    const std::vector<double> original = g;
    for (double delta : kOffsets) {
      bool inBounds = true;
      for (int p = 1; p <= P; ++p) {
        // The same relative offset is applied to every parameter at once.
        g[p] = original[p] + delta * std::max(std::fabs(original[p]), 1.0);
        if (outside(p, g[p])) inBounds = false;
      }
      if (inBounds && CanEvaluateAt(g)) {
        Messages.emplace_back(MessageSeverity::Warning,
                              "Initial parameter guesses caused a numerical singularity (0/0 or "
                              "division by zero) and were surgically perturbed.",
                              -1);
        return;
      }
      // A failed joint shift is undone before the next offset is tried.
      g = original;
    }
  }

  // The model's derivatives at a (1-based), one row per observation and one
  // column per parameter, 0-based; empty when the model cannot be
  // evaluated around a.
  REG::Matrix JacobianAt(const std::vector<double>& a) {
    MathParser& parser = Model.ModelParser;
    REG::Matrix jacobian(static_cast<std::size_t>(N),
                         std::vector<double>(static_cast<std::size_t>(P)));
    std::vector<double> probe(a.begin() + 1, a.begin() + 1 + P);
    std::vector<double> up(static_cast<std::size_t>(N)), down(static_cast<std::size_t>(N));
    using FD = FiniteDifferenceJacobian;
    const bool ok = FD::Compute(
        std::span<double>(probe),
        {.up = up,
         .down = down,
         .scheme = FD::Scheme::kCentral,
         .divisor = FD::Divisor::kTakenStep},
        [](double pj) { return std::max(std::fabs(pj), 1.0) * kJacobianStep; },
        [&](std::span<double> out) {
          // The parameters are reloaded from probe on each call, because the difference scheme
          // moves probe's entries in place between calls.
          for (int p = 1; p <= P; ++p)
            parser.SetVariable(p - 1, probe[static_cast<std::size_t>(p - 1)]);
          for (int i = 1; i <= N; ++i) {
            for (int k = 1; k <= K; ++k) parser.SetVariable(P + k - 1, X[i][k]);
            parser.ClearError();
            out[static_cast<std::size_t>(i - 1)] = parser.EvaluateExpression(0);
            if (parser.ErrorFlag()) return false;
          }
          return true;
        },
        FD::IntoMatrix(jacobian));
    // Left clear so the next evaluation does not inherit this error state.
    parser.ClearError();
    if (!ok) jacobian.clear();
    return jacobian;
  }

  // Parameters the data cannot tell apart get no interval, whichever fitter
  // ran: its curvature matrix is singular there, and what an inverse of it
  // came out as (huge, tiny, or a pseudo-inverse) only looks like an
  // interval.
  void MarkUndetermined(NlrFit& fit) {
    // An attempt that never produced a full parameter vector is left alone.
    if (static_cast<int>(fit.Parameters.size()) < P + 1) return;
    const std::vector<int> columns = UndeterminedParameters::Find(JacobianAt(fit.Parameters));
    if (columns.empty()) return;
    if (static_cast<int>(fit.Confidence.size()) < P + 1) {
      fit.Confidence.resize(static_cast<std::size_t>(P) + 1, kNaN);
    }
    std::string names;
    for (int j : columns) {
      // Find reports 0-based columns, while Confidence and ParameterNames are 1-based.
      fit.Confidence[static_cast<std::size_t>(j) + 1] = kNaN;
      names += (names.empty() ? "" : ", ") + Model.ParameterNames[static_cast<std::size_t>(j) + 1];
    }
    // A lone one is a parameter the model does not change with; a
    // dependence always involves two or more.
    Messages.emplace_back(
        MessageSeverity::Warning,
        columns.size() == 1
            ? "Warning: the data do not determine the parameter " + names +
                  " (the model does not change with it at the solution); its confidence interval "
                  "is not available (NaN)."
            : "Warning: the data do not determine the parameters " + names +
                  " separately (at the solution the model's derivatives with respect to them are "
                  "linearly dependent); their confidence intervals are not available (NaN). Fix "
                  "one of them, or join them into one parameter.",
        -1);
  }

  // One fitter's attempt, judged: a fitter that reports convergence where
  // it started, because the model does not respond to its parameters there,
  // has found nothing.
  NlrAttempt RunSolver(int m) {
    // Only a converged summary is re-judged; an attempt that already stopped keeps its own reason.
    NlrAttempt attempt = RunFitter(m);
    if (attempt.Summary.Converged() && StuckAtUnresponsiveStart(attempt.Result)) {
      attempt.Summary = SolveSummary::Stopped(Termination::Failed, kUnresponsiveStartText,
                                              attempt.Summary.Iterations);
    }
    return attempt;
  }

  // Every parameter where it started, and the model's derivatives with
  // respect to all of them vanishing against the data there: every fitter
  // sees a zero gradient and stops at once (a peak placed far from every x,
  // whose tails are 0 to the last digit over the data).
  bool StuckAtUnresponsiveStart(const NlrFit& fit) {
    // Requires every parameter to equal its start exactly; any movement means the fitter did
    // respond.
    if (static_cast<int>(fit.Parameters.size()) < P + 1) return false;
    for (int p = 1; p <= P; ++p) {
      if (fit.Parameters[p] != StartGuesses[p]) return false;
    }
    // The data's size is the Euclidean norm of Y, summed in long double. An all-zero Y gives no
    // scale, so the start is not called stuck.
    long double squares = 0.0L;
    for (int i = 1; i <= N; ++i) squares += static_cast<long double>(Y[i]) * Y[i];
    const auto size = static_cast<double>(std::sqrt(squares));
    if (!(size > 0.0)) return false;
    const REG::Matrix jacobian = JacobianAt(StartGuesses);
    if (jacobian.empty()) return false;
    for (int p = 1; p <= P; ++p) {
      // The change of the model over the data when the parameter moves by
      // its own size (or by 1 near 0).
      long double column = 0.0L;
      for (int i = 0; i < N; ++i) {
        const double d = jacobian[i][static_cast<std::size_t>(p - 1)];
        column += static_cast<long double>(d) * d;
      }
      // Example: a column norm of 1e-12 at a start of 50 gives 5e-11. Against a Y norm of 10 the
      // threshold is 1e-9, so that parameter is unresponsive; every parameter must be so for the
      // start to count as stuck.
      const double response =
          static_cast<double>(std::sqrt(column)) * std::max(std::fabs(StartGuesses[p]), 1.0);
      // Written as a negation so that a NaN response also counts as responsive.
      if (!(response <= kUnresponsiveShare * size)) return false;
    }
    return true;
  }

  // Dispatches on m to one of three fitters, each starting from a copy of StartGuesses. A raised
  // exception becomes a Failed attempt with empty parameters.
  NlrAttempt RunFitter(int m) {
    NlrAttempt attempt;
    attempt.Method = m;
    NlrFit& fit = attempt.Result;
    const int MaxIter = Settings.MaxIter;
    const int MinIter = Settings.MinIter;
    const double Tol = Settings.Tol;
    const auto notConverged = [&](std::string message, int iterations) {
      attempt.Summary =
          SolveSummary::Stopped(Termination::NotConverged, std::move(message), iterations);
    };
    // A stopped fit reports the user's guesses, never a half-way point.
    const auto abortedAttempt = [&](int iterations) {
      attempt.Summary =
          SolveSummary::Stopped(Termination::Aborted, "NLR Execution Aborted", iterations);
      // Parameters fall back to the start; the chi-square set before the abort test is kept.
      fit.Parameters = StartGuesses;
      fit.Confidence = Confidence;
      return attempt;
    };
    std::vector<double> a = StartGuesses;
    const std::vector<int> ia = FreeFlags;
    Model.ModelParser.ClearError();
    try {
      if (m == 0) {
        NR_REG_NL_1::FitResult r =
            NR_REG_NL_1::Fit(Model, X, Y, Sigma, N, a, ia, P, MaxIter, Tol, MinIter, Lower, Upper,
                             HasLower, HasUpper, Abort);
        fit.ChiSquare = r.ChiSquare;
        fit.Lambda = r.Lambda;
        if (r.Aborted) return abortedAttempt(r.Iterations);
        fit.Parameters = r.Parameters;
        fit.Covariance = r.Covariance;
        // Success needs convergence strictly inside MaxIter and a finite chi-square; only then are
        // intervals computed from the covariance. Otherwise the hint suggests doubling: 500
        // suggests 1000. 2LL keeps the doubling from overflowing int.
        if (r.Converged && r.Iterations < MaxIter && std::isfinite(r.ChiSquare)) {
          if (r.Message && !r.Message->empty()) {
            Messages.emplace_back(MessageSeverity::Warning, *r.Message, -1);
          }
          REG::Eval_NLR_mrqmin_conf_interval(X, Y, r.Parameters, N, P, fit.Confidence, r.Covariance,
                                             r.ChiSquare);
          attempt.Summary = SolveSummary::Success(r.Iterations);
          return attempt;
        }
        fit.Confidence = Confidence;
        notConverged(
            "No Solution: Algorithm did not converge within " + std::to_string(MaxIter) +
                " iterations (final \u03C7\u00B2=" + InvariantNumber::FormatG(r.ChiSquare, 4) +
                "). Consider the following options:\r\n\u2022 Providing better initial "
                "parameter guesses\r\n\u2022 Increasing max iterations by adding this "
                "hint to the program: #@NLR_maxiter = " +
                std::to_string(2LL * MaxIter) + "  \r\n",
            r.Iterations);
        return attempt;
      }
      if (m == 1) {
        NR_REG_NL_2::FitResult r = NR_REG_NL_2::Fit(Model, P, N, X, Y, a, MaxIter, MinIter, Lower,
                                                    Upper, HasLower, HasUpper, Abort, &Messages);
        // Set before the abort test, so even an aborted attempt carries its last sum of squares.
        fit.ChiSquare = r.SumOfSquares;
        if (r.Aborted) return abortedAttempt(r.Iterations);
        fit.Parameters = r.Parameters;
        fit.Confidence = r.ConfidenceHalfWidths;
        if (r.Converged && std::isfinite(r.SumOfSquares)) {
          attempt.Summary = SolveSummary::Success(r.Iterations);
        } else {
          std::string message =
              "No Solution: NLFIT did not converge within " + std::to_string(MaxIter) +
              " iterations (final \u03C7\u00B2=" + InvariantNumber::FormatG(r.SumOfSquares, 4) +
              ").";
          // Only this fitter's summary reports a default search-range edge, and the advice is
          // added only then.
          if (r.OnDefaultBoxEdge) {
            message +=
                " A parameter ran into the edge of its default search range; set bounds with "
                "m(p) = guess, min, max or try another initial guess.";
          }
          notConverged(std::move(message), r.Iterations);
        }
        return attempt;
      }
      if (m == 2) {
        FitResult r = NR_REG_NL_3::Fit(Model, P, N, K, X, Y, a, MaxIter, MinIter, Tol,
                                       Settings.GnInitialDamping, Settings.GnDampingGrowthFactor,
                                       Settings.GnFiniteDiffRelStep, Settings.GnLevenbergMarquardt,
                                       Lower, Upper, HasLower, HasUpper, Abort, &Messages);
        fit.ChiSquare = r.FinalSse;
        if (r.Aborted) return abortedAttempt(r.Iterations);
        fit.Parameters = r.Parameters;
        fit.Confidence = r.ConfidenceHalfWidths;
        if (r.Converged && !r.ReachedMaxIterations && std::isfinite(r.FinalSse)) {
          attempt.Summary = SolveSummary::Success(r.Iterations);
        } else {
          notConverged("No Solution: Gauss-Newton did not converge within " +
                           std::to_string(MaxIter) + " iterations (" + r.Message + ").",
                       r.Iterations);
        }
        return attempt;
      }
      // Any m other than 0, 1 or 2 has no fitter, and the attempt stops as not converged after 0
      // iterations.
      fit.Confidence = Confidence;
      notConverged("Error: Invalid NLR solution method index (" + std::to_string(m) + "). " +
                       kInvalidMethodTail,
                   0);
      return attempt;
    } catch (const std::exception& e) {
      // A fresh attempt, so nothing the fitter wrote before raising is kept.
      NlrAttempt failed;
      failed.Method = m;
      failed.Result.Confidence = Confidence;
      failed.Summary = SolveSummary::Stopped(Termination::Failed, ExceptionText(e));
      return failed;
    }
  }

  // Checks the program's shape and the iteration hints, fills the model
  // record and loads the model; the refusal text when the fit cannot start.
  std::optional<std::string> Prepare(const std::string& modelLine,
                                     const std::vector<std::string>& xNames,
                                     std::vector<double>& initialGuesses, int iterationLimit) {
    // Column 0 of X is unused, so K is the row width minus one; Y's slot 0 is likewise dropped
    // from N.
    K = X.empty() ? 0 : static_cast<int>(X[0].size()) - 1;
    if (K <= 0) return "Independent variable/s not specified in the model.";
    const std::size_t eq = modelLine.find('=');
    if (eq == std::string::npos) {
      return "The nonlinear model was not entered properly. Use the format: <dep var> = "
             "<nonlinear expression>";
    }
    P = Model.ParameterCount;
    N = static_cast<int>(Y.size()) - 1;
    // A fit needs a degree of freedom: with as many parameters as rows any
    // model goes through every point and no statistic or interval exists.
    if (N <= P) {
      return "Insufficient data sets for nonlinear regression: " + std::to_string(N) +
             " data rows for " + std::to_string(P) + " model parameters. At least " +
             std::to_string(P + 1) + " data rows are required. ";
    }
    LimitIterations(iterationLimit);

    Model.DependentName = std::string(Utf8Text::Trim(std::string_view(modelLine).substr(0, eq)));
    Model.ModelText = std::string(Utf8Text::Trim(std::string_view(modelLine).substr(eq + 1)));
    Model.IndependentCount = K;
    Model.ObservationCount = N;
    Model.IndependentNames = xNames;
    // Stored before any repair, so the report's ModelParametersInitialValues are the guesses as
    // given.
    Model.InitialGuesses = initialGuesses;
    FreeFlags.assign(P + 1, -1);
    FreeFlags[0] = 0;
    Sigma.assign(N + 1, 0.1);

    MathParser& parser = Model.ModelParser;
    parser.Clear();
    // Parameters are registered before x names, which is the variable layout CanEvaluateAt and
    // JacobianAt rely on.
    parser.Initialize(std::vector<std::string>(Model.ParameterNames.begin() + 1,
                                               Model.ParameterNames.begin() + 1 + P),
                      std::vector<std::string>(xNames.begin() + 1, xNames.begin() + 1 + K));
    int count = 0;
    std::vector<std::string> names;
    std::vector<Token> tokens;
    std::string message;
    // The syntax is checked before the expression is added, so a syntax fault is reported with the
    // checker's message.
    if (!MathCompiler::CheckSyntax(Model.ModelText, true, count, names, tokens, message)) {
      return "Error: " + message;
    }
    const MathParser::Result added = parser.AddExpression(0, Model.ModelText);
    if (!added.ok) return "Error: " + added.message;

    // Repair runs only when the given guesses cannot be evaluated over every row.
    if (!CanEvaluateAt(initialGuesses)) RepairGuesses(initialGuesses);
    parser.ClearError();
    return std::nullopt;
  }

  // Example: a hint of 100000 against a limit of 10000 caps MaxIter at 10000 with a warning, and a
  // MinIter of 20000 is then lowered to 10000.
  void LimitIterations(int iterationLimit) {
    if (Settings.MaxIter > iterationLimit) {
      Messages.emplace_back(MessageSeverity::Warning,
                            "Warning: NLR_maxiter " + std::to_string(Settings.MaxIter) +
                                " exceeds the limit of " + std::to_string(iterationLimit) + "; " +
                                std::to_string(iterationLimit) + " iterations are used.",
                            -1);
      Settings.MaxIter = iterationLimit;
    }
    // A minimum above the limit would keep a fitter iterating past it (for
    // hours, with a large enough hint).
    if (Settings.MinIter > Settings.MaxIter) {
      Messages.emplace_back(MessageSeverity::Warning,
                            "Warning: NLR_miniter " + std::to_string(Settings.MinIter) +
                                " exceeds the iteration limit of " +
                                std::to_string(Settings.MaxIter) + "; " +
                                std::to_string(Settings.MaxIter) + " is used.",
                            -1);
      Settings.MinIter = Settings.MaxIter;
    }
  }

  // The method the program names, alone: its last iterate is shown even
  // when it did not converge, but never as if it were a solution.
  NlrChoice RunUserMethod(int method) {
    // Abort always refuses, and method 0 refuses when it has not converged. For methods 1 and 2 a
    // non-converged last iterate is accepted with a warning, unless it failed, has no parameters
    // or has a NaN chi-square.
    NlrChoice choice;
    choice.Accepted = RunSolver(method);
    const NlrAttempt& accepted = choice.Accepted;
    const auto messageOr = [&accepted](const char* otherwise) {
      return accepted.Summary.Message.empty() ? std::string(otherwise) : accepted.Summary.Message;
    };
    if (accepted.Summary.Kind == Termination::Aborted) {
      choice.Summary = accepted.Summary;
      choice.Refusal = "NLR Execution Aborted";
    } else if (method == 0 && !accepted.Summary.Converged()) {
      choice.Summary = accepted.Summary;
      choice.Refusal = messageOr("Nonlinear regression solver failed to converge.");
    } else if (accepted.Summary.Kind == Termination::Failed || accepted.Result.Parameters.empty() ||
               std::isnan(accepted.Result.ChiSquare)) {
      // An attempt that claimed convergence but left no usable values is recast as Failed.
      choice.Summary = SolveSummary::Stopped(
          accepted.Summary.Converged() ? Termination::Failed : accepted.Summary.Kind,
          messageOr("Nonlinear regression solver failed to produce valid parameters."),
          accepted.Summary.Iterations);
      choice.Refusal = choice.Summary.Message;
    } else if (accepted.Summary.Converged()) {
      Messages.emplace_back(MessageSeverity::Info,
                            "Solved using user-specified NLR solver Method " +
                                std::to_string(method) + " (" + UserChoiceName(method) +
                                ") via #@NLR_SOLUTION_METHOD_INDEX.",
                            -1);
    } else {
      Messages.emplace_back(MessageSeverity::Warning,
                            "User-specified NLR solver Method " + std::to_string(method) + " (" +
                                UserChoiceName(method) +
                                ") via #@NLR_SOLUTION_METHOD_INDEX did not converge; the values "
                                "shown are its last iterate, not a verified solution. " +
                                accepted.Summary.Message,
                            -1);
    }
    return choice;
  }

  // Silent for the user's own method, whose position stays -1.
  void AnnounceChainSuccess(const NlrChoice& choice) {
    if (choice.ChainPosition < 0) return;
    Messages.emplace_back(
        MessageSeverity::Info,
        (choice.ChainPosition == 0 ? "Solved using the primary nonlinear solver method "
                                   : "Solved using the nonlinear solver method ") +
            REG::GetNlrAlgorithmIndexName(choice.Accepted.Method) + ".",
        -1);
  }

  // The statistics and the calculated values of an accepted fit, with the
  // Warnings they call for.
  NlrFitted Evaluate(NlrFit& fit) {
    // The statistics parser is left at the fitted parameters, and Curve reuses it.
    NlrFitted out;
    REG::Eval_NLR_statistics(out.Statistics, Model, X, Y, fit.Parameters, N, P, out.R2,
                             out.AdjustedR2, out.RMSD, out.Variance, out.CalculatedY);
    if (auto warning =
            REG::NonFiniteStatisticsWarning(out.R2, out.AdjustedR2, out.RMSD, out.Variance)) {
      Messages.push_back(std::move(*warning));
    }
    WarnOfOneSidedResiduals(Y, out.CalculatedY, N, Messages);
    // Pads the intervals with NaN so the report can read P entries after slot 0.
    if (static_cast<int>(fit.Confidence.size()) < P + 1) fit.Confidence.resize(P + 1, kNaN);
    return out;
  }

  // The model over the range of a single independent variable.
  void Curve(const NlrFit& fit, NlrFitted& out) {
    // A curve needs exactly one x; otherwise the default arrays stay.
    if (K != 1) return;
    WarnOfCurveFailures(REG::Eval_NLR_y_x_range(out.Statistics, Model, X, fit.Parameters, N, P,
                                                kCurvePoints, out.CurveX, out.CurveY));
  }

  void WarnOfCurveFailures(const REG::CurveFailures& bad) {
    if (bad.Count == 0) return;
    Messages.emplace_back(MessageSeverity::Warning,
                          "Warning: the model curve could not be evaluated at " +
                              std::to_string(bad.Count) + " of its " +
                              std::to_string(kCurvePoints) +
                              " points (first at x = " + InvariantNumber::ToShortest(bad.FirstX) +
                              ": " + bad.FirstMessage + "); those points are written as NaN.",
                          -1);
  }

  // Runs the chain's methods through RunSolver, logging an Info for each fallback. Abort refuses,
  // and no accepted attempt refuses with the last attempt's message or "No solution found." In
  // every case the last attempt becomes Accepted.
  NlrChoice RunChain() {
    ChainRun<NlrFit> chain = RunFallbackChain<NlrFit>(
        TessamarGeneral::RegFallbackChain, [this](int m) { return RunSolver(m); },
        [this](const NlrAttempt& failed, int next) {
          Messages.emplace_back(MessageSeverity::Info,
                                "NLR solver Method " + std::to_string(failed.Method) +
                                    " did not converge; falling back to Method " +
                                    std::to_string(next) + ".",
                                -1);
        });
    NlrChoice choice;
    if (chain.Last.Summary.Kind == Termination::Aborted) {
      choice.Summary = chain.Last.Summary;
      choice.Refusal = "NLR Execution Aborted";
    } else if (!chain.Accepted()) {
      Messages.emplace_back(MessageSeverity::Warning,
                            "All fallback chain solvers failed (" +
                                std::string(TessamarGeneral::RegFallbackChainDescription) + ").",
                            -1);
      choice.Summary = chain.Last.Summary;
      if (choice.Summary.Message.empty()) choice.Summary.Message = "No solution found.";
      choice.Refusal = choice.Summary.Message;
    } else {
      choice.ChainPosition = static_cast<int>(chain.Position);
    }
    choice.Accepted = std::move(chain.Last);
    return choice;
  }

  // Must run after every warning has been added, since the message block is built from Messages
  // here. Residuals are Y minus the calculated values, row by row.
  std::pair<std::string, bool> WriteNlrReport(const NlrAttempt& accepted, const NlrFitted& fitted,
                                              const std::vector<std::string>& xNames,
                                              const std::string& yName,
                                              const std::string& general) const {
    const REG::MessageBlock block = REG::AppendOverallStateAndMessages(Messages);
    HelperJsonWriter inputs = NlrInputs(Meta, Model, X, Y, xNames, yName, general);
    const std::vector<double> calculated = Rows(fitted.CalculatedY, N);
    HelperJsonWriter stats;
    stats.AddNumber("R2", fitted.R2);
    stats.AddNumber("AdjustedR2", fitted.AdjustedR2);
    stats.AddNumber("RMSD", fitted.RMSD);
    stats.AddNumber("Variance", fitted.Variance);
    HelperJsonWriter curve;
    curve.AddDoubleArray("Xcalc_range", fitted.CurveX);
    curve.AddDoubleArray("Ycalc_range", fitted.CurveY);
    HelperJsonWriter outputs;
    outputs.AddNumber("Iterations", accepted.Summary.Iterations);
    outputs.AddDoubleArray("ModelValues", Rows(accepted.Result.Parameters, P));
    outputs.AddDoubleArray("Conf", Rows(accepted.Result.Confidence, P));
    outputs.AddNestedObject("Statistics", stats);
    outputs.AddDoubleArray("CalculatedY", calculated);
    outputs.AddDoubleArray("Residuals", REG::SubstractArrays(Rows(Y, N), calculated));
    outputs.AddNestedObject("SingleIndepVarCalcXY", curve);
    return REG::WriteReport("NLREG", Meta, inputs, outputs, block);
  }
};

// Turns 1-based bounds with presence flags into a 0-based box; an absent flag, or an index past
// either array, stays infinite. Example: count 2, a lower bound of 0 flagged for parameter 1 only,
// gives lo = {0, -inf}.
Box REG::ParameterBox(const std::vector<double>& lower, const std::vector<double>& upper,
                      const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
                      std::size_t count) {
  std::vector<double> lo(count, -INFINITY), hi(count, INFINITY);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = i + 1;
    if (k < hasLower.size() && k < lower.size() && hasLower[k]) lo[i] = lower[k];
    if (k < hasUpper.size() && k < upper.size() && hasUpper[k]) hi[i] = upper[k];
  }
  return Box(std::move(lo), std::move(hi));
}

std::string REG::GetNlrAlgorithmIndexName(int method) {
  switch (method) {
    case 0:
      return "MRQMIN";
    case 1:
      return "LM";
    case 2:
      return "GaussNewton";
    default:
      return "Unknown";
  }
}

// Only the text after the first '=' is checked, or the whole line when it has none.
bool REG::check_nonlinear_regression_data_entry(const std::string& modelLine,
                                                std::string& message) {
  const std::size_t eq = modelLine.find('=');
  const std::string text = eq == std::string::npos ? modelLine : modelLine.substr(eq + 1);
  int count = 0;
  std::vector<std::string> names;
  bool ok = false;
  MathCompiler::CheckSyntax2(text, nullptr, count, names, ok, message);
  return ok;
}

// The order is: entry check, Prepare, method-index check, fit, marking, evaluation, then report.
// Every refusal returns its text with false. The summary is updated only once a fitter has run.
std::pair<std::string, bool> REG::Solve_NonLinearRegression(
    const ProgramMetaData& meta, std::vector<double> initialGuesses, const Matrix& X,
    const std::vector<std::string>& xNames, const std::vector<double>& y, const std::string& yName,
    const std::string& modelLine, std::vector<MessageItem>& messages,
    const std::vector<double>& lower, const std::vector<double>& upper,
    const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
    nlreg_strings_struct& model, const AbortPredicate& abort, SolveSummary& summary) {
  NlrRun run{.Meta = meta,
             .Model = model,
             .X = X,
             .Y = y,
             .Messages = messages,
             .Lower = lower,
             .Upper = upper,
             .HasLower = hasLower,
             .HasUpper = hasUpper,
             .Abort = abort,
             .Settings = NlrSettings::Read(meta)};
  // Until a fitter runs, the refusal this returns is the message.
  summary = SolveSummary::Stopped(Termination::Failed, std::string());

  std::string message;
  if (!check_nonlinear_regression_data_entry(modelLine, message)) return {message, false};
  if (auto refusal = run.Prepare(modelLine, xNames, initialGuesses, kMaxNlrIterations)) {
    return {*refusal, false};
  }
  // Timing starts after preparation, so elapsed covers the fitting and evaluation only.
  const auto started = std::chrono::steady_clock::now();
  if (meta.MethodIndexGiven && meta.MethodIndexInvalid) {
    return {std::string("Error: Invalid NLR solution method index. ") + kInvalidMethodTail, false};
  }
  // The guesses after any repair become the point every attempt starts from and the reference for
  // the stuck test.
  run.StartGuesses = initialGuesses;

  NlrChoice choice =
      meta.MethodIndexGiven ? run.RunUserMethod(meta.SolutionMethodIndex) : run.RunChain();
  if (choice.Refusal) {
    summary = choice.Summary;
    return {*choice.Refusal, false};
  }
  NlrAttempt& accepted = choice.Accepted;
  run.AnnounceChainSuccess(choice);
  // Run before Evaluate, so its warning comes before the statistics warnings and its NaN intervals
  // survive the padding.
  run.MarkUndetermined(accepted.Result);
  NlrFitted fitted = run.Evaluate(accepted.Result);

  // Taken before the curve is evaluated, so the curve's time is not included.
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::string general =
      GetNlrGenJson(run.Settings, run.N, accepted.Method, run.P, run.K, accepted.Summary.Iterations,
                    accepted.Result.ChiSquare, accepted.Result.Lambda, elapsed);
  run.Curve(accepted.Result, fitted);

  // The user's own method that did not converge shows its last iterate as
  // it stands: usable, though not a solution.
  summary = accepted.Summary;
  summary.HasUsableValues = true;
  return run.WriteNlrReport(accepted, fitted, xNames, yName, general);
}

}  // namespace varkolin
