/*
 * Fits a nonlinear least-squares model by damped Gauss–Newton or Levenberg–Marquardt steps on JᵀJ,
 * with every trial point clamped into a parameter box. Run carries one fit's state, and the core
 * Fit loops: check for abort, form residuals, JᵀJ and Jᵀr at p, then take one step in the chosen
 * mode and record its length in the history. A fit ends as converged only when a step is small,
 * MinIterations has been reached and the point where the normal equations were formed is
 * stationary. The record-based Fit turns the 1-based arrays into samples and wraps the parser as
 * the model. It runs the core fit, raises NumericalError on a parser error, and derives standard
 * errors and confidence half-widths from a central-difference JᵀJ at the solution.
 */
#include "engines/regression/NR_REG_NL_3.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>

#include "engines/kernels/Cholesky.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_REG.h"
#include "engines/kernels/NumericalError.h"
#include "engines/regression/LeastSquaresStationarity.h"
#include "language/program/TessamarGeneral.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Damping increases tried before the normal matrix counts as unusable.
constexpr int kMaxDampingTries = 12;
// Trial steps of the Levenberg–Marquardt mode before the fit gives up.
constexpr int kMaxStepAttempts = 5;

// The finite-difference step of a parameter: the relative step times the
// parameter's size, or times 1 for parameters smaller than that.
double RelativeStep(double p, double relative) {
  // Parameters of size below 1 share the absolute step relative·1: with relative 1e-6, p = 0.5
  // gives h = 1e-6 and p = 200 gives h = 2e-4.
  const double h = std::max(std::fabs(p), 1.0) * relative;
  return h == 0.0 ? relative : h;
}

// Euclidean distance between the two points; only the first before.size() entries of after are
// read.
double StepLength(std::span<const double> before, std::span<const double> after) {
  double sum = 0.0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double d = after[i] - before[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// A failed result: Message and FailureMessage carry the same text, Converged stays false and the
// sums keep their defaults.
FitResult Failure(std::string message, const std::vector<double>& p, int iteration,
                  const std::vector<double>& history) {
  FitResult result;
  result.Message = std::move(message);
  result.FailureMessage = result.Message;
  result.Parameters = p;
  result.Iterations = iteration;
  result.History = history;
  return result;
}

}  // namespace

// Both the row count and the width of the first row must equal b's length, or invalid_argument is
// thrown; the answer is whether the Cholesky solve reported success.
bool NR_REG_NL_3::TrySolveSymmetricPositiveDefinite(const Matrix& A, const std::vector<double>& b,
                                                    std::vector<double>& x) {
  const std::size_t n = b.size();
  if (A.size() != n || (n > 0 && A[0].size() != n)) {
    throw std::invalid_argument("Matrix dimension mismatch.");
  }
  return Cholesky::SolvePositiveDefinite(A, b, x).Ok();
}

// Adds the same λ to every diagonal entry (no scaling by the diagonal); target must already be at
// least n×n.
void NR_REG_NL_3::CopyMatrixWithDamping(const Matrix& source, Matrix& target, int n,
                                        double lambda) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) target[i][j] = source[i][j];
    target[i][i] += lambda;
  }
}

// FormNormalEquations accumulates only the lower triangle (l ≤ k), so this mirror is needed before
// the full matrix goes to the Cholesky solve.
void NR_REG_NL_3::SymmetrizeLowerToUpper(Matrix& A) {
  for (std::size_t i = 0; i < A.size(); ++i) {
    for (std::size_t j = i + 1; j < A.size(); ++j) A[i][j] = A[j][i];
  }
}

// Passing the prediction at p as f0 means each parameter costs one more model call; a NaN from the
// model makes the evaluator report failure, so the whole row fails.
bool NR_REG_NL_3::NumericalJacobianRow(const ModelFunc& model, std::vector<double>& p,
                                       std::span<const double> x, std::span<double> row,
                                       double f0) const {
  const double relative = FiniteDiffRelStep;
  double f = 0.0;
  return FiniteDifferenceJacobian::Compute(
      std::span<double>(p), {.f0 = {&f0, 1}, .up = {&f, 1}},
      [relative](double pi) { return RelativeStep(pi, relative); },
      [&](std::span<double> out) {
        out[0] = model(p, x);
        return !std::isnan(out[0]);
      },
      FiniteDifferenceJacobian::IntoGradient(row));
}

double NR_REG_NL_3::ComputeSSE(const std::vector<Sample>& samples, const ModelFunc& model,
                               std::span<const double> p) {
  double sum = 0.0;
  for (const Sample& s : samples) {
    const double r = s.y - model(p, s.x);
    sum += r * r;
  }
  return sum;
}

bool NR_REG_NL_3::IsStepSmall(std::span<const double> before, std::span<const double> after) const {
  // Below a millionth of a millionth of the largest parameter a move is
  // rounding, whatever the parameter's own size.
  double largest = 0.0;
  for (double v : after) largest = std::max(largest, std::fabs(v));
  // Example: with largest parameter 10 the floor is 1e-11, so a parameter sitting at 0 that moves
  // by 1e-15 still counts as settled.
  const double floor = 1e-12 * largest;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double moved = std::fabs(after[i] - before[i]);
    // Written as a negation so that a NaN move fails both comparisons and makes the step count as
    // not small.
    if (!(moved <= StepTolerance * std::fabs(after[i]) || moved <= floor)) return false;
  }
  return true;
}

// One fit's state from iteration to iteration: the parameters, the damping,
// the normal equations formed at the present point and the work arrays.
struct NR_REG_NL_3::Run {
  const NR_REG_NL_3& fit;
  // Built once from the fit's bounds; a trial point that leaves it is pulled back onto it rather
  // than rejected.
  const Box box;  // every trial point is clamped into it
  const std::vector<Sample>& samples;
  const ModelFunc& model;
  const JacobianFunc& jacobian;
  const int n;
  const std::size_t m;
  std::vector<double> p;
  double lambda;
  std::vector<double> history;
  std::vector<double> row, residuals, predictions, jtr, delta;
  Matrix jtj, damped;
  // The Jacobian itself, for the minimum test: JᵀJ has lost the digits of
  // rows far smaller than the largest.
  Matrix jac;
  double scale = 0.0;  // Σy², the sum the stationarity test compares with
  // Per parameter, whether it rests on a user bound; such parameters are passed to the
  // stationarity test separately.
  std::vector<bool> held;

  Run(const NR_REG_NL_3& fit, const std::vector<Sample>& samples, const ModelFunc& model,
      const std::vector<double>& initialParameters, const JacobianFunc& jacobian)
      : fit(fit),
        box(REG::ParameterBox(fit.Lower, fit.Upper, fit.HasLower, fit.HasUpper,
                              initialParameters.size())),
        samples(samples),
        model(model),
        jacobian(jacobian),
        n(static_cast<int>(initialParameters.size())),
        m(samples.size()),
        p(initialParameters),
        lambda(fit.InitialDamping),
        row(n, 0.0),
        residuals(m, 0.0),
        predictions(m, 0.0),
        jtr(n, 0.0),
        delta(n, 0.0),
        jtj(n, std::vector<double>(n, 0.0)),
        damped(n, std::vector<double>(n, 0.0)),
        jac(m, std::vector<double>(n, 0.0)),
        held(n, false) {
    // The start is clamped before the first evaluation, so the model is never evaluated outside
    // the box.
    box.ClampInPlace(p);
    for (const Sample& s : samples) scale += s.y * s.y;
  }

  FitResult Failed(std::string message, int it) const {
    return Failure(std::move(message), p, it, history);
  }

  // Residuals, JᵀJ and Jᵀr at p; the failure when the model cannot be
  // evaluated there.
  std::optional<FitResult> FormNormalEquations(int it, double& sse) {
    sse = 0.0;
    for (std::size_t s = 0; s < m; ++s) {
      const double pred = model(p, samples[s].x);
      // The first sample whose prediction is NaN ends the fit; the residual sign y − f makes δ =
      // (JᵀJ + λI)⁻¹Jᵀr a step to be added to p.
      if (std::isnan(pred)) return Failed("Math expression parser error res.", it);
      predictions[s] = pred;
      residuals[s] = samples[s].y - pred;
      sse += residuals[s] * residuals[s];
    }
    for (int k = 0; k < n; ++k) {
      jtr[k] = 0.0;
      std::fill(jtj[k].begin(), jtj[k].end(), 0.0);
    }
    for (std::size_t s = 0; s < m; ++s) {
      // An analytic Jacobian is used when one is given; otherwise a forward difference from the
      // stored prediction.
      const bool ok = jacobian
                          ? jacobian(p, samples[s].x, row)
                          : fit.NumericalJacobianRow(model, p, samples[s].x, row, predictions[s]);
      if (!ok) return Failed("Math expression parser error NumJac.", it);
      // The rows are kept whole for AtMinimum, which needs the Jacobian rather than its product.
      std::copy(row.begin(), row.end(), jac[s].begin());
      for (int k = 0; k < n; ++k) {
        jtr[k] += row[k] * residuals[s];
        for (int l = 0; l <= k; ++l) jtj[k][l] += row[k] * row[l];
      }
    }
    SymmetrizeLowerToUpper(jtj);
    return std::nullopt;
  }

  // Solves the damped system starting from damping d, raising it until the
  // matrix is positive definite; false after kMaxDampingTries.
  bool DampedSolve(double d) {
    // The damping grows geometrically: starting at 0.001 with a growth factor of 10, the twelfth
    // and last try uses 1e8. The raised value is not written back to lambda.
    for (int attempt = 0; attempt < kMaxDampingTries; ++attempt) {
      CopyMatrixWithDamping(jtj, damped, n, d);
      if (TrySolveSymmetricPositiveDefinite(damped, jtr, delta)) return true;
      d *= fit.DampingGrowthFactor;
    }
    return false;
  }

  // A small step alone also comes from a model so steep that a short step
  // still leaves much of the sum to remove; the stop needs a minimum too,
  // judged at the point the normal equations were formed.
  bool AtMinimum(double sse, std::span<const double> at) {
    const auto& lower = fit.Lower;
    const auto& upper = fit.Upper;
    for (int i = 0; i < n; ++i) {
      // The user bound vectors are 1-based (index i + 1) while at is 0-based; a missing or short
      // bound vector means no bound for that parameter.
      const auto k = static_cast<std::size_t>(i) + 1;
      held[i] =
          (k < fit.HasLower.size() && fit.HasLower[k] && k < lower.size() && at[i] <= lower[k]) ||
          (k < fit.HasUpper.size() && fit.HasUpper[k] && k < upper.size() && at[i] >= upper[k]);
    }
    return LeastSquaresStationarity::IsStationary(
        LeastSquaresStationarity::PromisedReduction(jac, residuals, held), sse, scale);
  }

  FitResult Converged(int it, double sse, double u) {
    history.push_back(u);
    FitResult result;
    result.Message = "Converged.";
    result.Parameters = p;
    // it is 0-based, so the count of completed iterations is it + 1; the final step length closes
    // the history.
    result.Iterations = it + 1;
    result.History = history;
    result.Sse = result.FinalSse = sse;
    result.StepNorm = u;
    result.Converged = true;
    return result;
  }

  // The damped Gauss–Newton step, taken whatever it does to the sum; the
  // result when the fit ends on it.
  std::optional<FitResult> GaussNewtonStep(int it, double sseCurrent, double& u) {
    // In this mode lambda never changes from InitialDamping, and the step is kept even when it
    // raises the sum.
    if (!DampedSolve(lambda)) {
      return Failed("Failed to solve normal equations (matrix not SPD / ill-conditioned).", it);
    }
    const std::vector<double> before = p;
    for (int k = 0; k < n; ++k) p[k] += delta[k];
    box.ClampInPlace(p);
    u = StepLength(before, p);
    // The stationarity test uses the sum and Jacobian formed at before; the sum at the new point
    // is computed afresh for the result.
    if (fit.IsStepSmall(before, p) && it + 1 >= fit.MinIterations &&
        AtMinimum(sseCurrent, before)) {
      const double sse = ComputeSSE(samples, model, p);
      if (std::isnan(sse)) return Failed("Expression parser error SSE.", it);
      return Converged(it, sse, u);
    }
    return std::nullopt;
  }

  // The Levenberg–Marquardt step: the damping rises until a step does not
  // raise the sum; the result when the fit ends on it.
  std::optional<FitResult> MarquardtStep(int it, double sseCurrent, double& u) {
    // The Jacobian and residuals in Run belong to this point; p is overwritten on acceptance, so
    // the minimum test needs the copy.
    const std::vector<double> formedAt = p;
    double factor = lambda;
    bool accepted = false;
    bool small = false;
    double sseNew = kNaN;
    // The trial damping runs λ, 10λ, …, 10⁴λ over the five attempts.
    for (int attempt = 0; attempt < kMaxStepAttempts; ++attempt) {
      if (!DampedSolve(factor)) {
        return Failed("Failed to solve normal equations (matrix not SPD / ill-conditioned).", it);
      }
      std::vector<double> q = p;
      for (int k = 0; k < n; ++k) q[k] += delta[k];
      box.ClampInPlace(q);
      sseNew = ComputeSSE(samples, model, q);
      if (std::isnan(sseNew)) return Failed("Expression parser error canSSE.", it);
      u = StepLength(p, q);
      small = fit.IsStepSmall(p, q);
      // A trial is accepted when it does not raise the sum beyond a rounding margin of (sse +
      // 1)·1e-12, or when the step is too small to matter.
      if (sseNew <= sseCurrent + (sseCurrent + 1.0) * 1e-12 || small) {
        p = std::move(q);
        // Example: accepted at factor 1e-3, lambda becomes 3e-4 for the next iteration, before the
        // floor below applies.
        lambda = 0.3 * factor;
        accepted = true;
        break;
      }
      factor *= 10.0;
    }
    if (!accepted) {
      return Failed(
          "Levenberg-Marquardt: Could not find an acceptable step after max damping attempts.", it);
    }
    if (small && it + 1 >= fit.MinIterations && AtMinimum(sseCurrent, formedAt)) {
      return Converged(it, sseNew, u);
    }
    // lambda never falls below InitialDamping: with InitialDamping 1e-3 the 3e-4 above is raised
    // back to 1e-3.
    lambda = std::max(fit.InitialDamping, lambda);
    return std::nullopt;
  }

  FitResult LimitReached() const {
    const double sse = ComputeSSE(samples, model, p);
    if (std::isnan(sse)) {
      // Reports max(MaxIterations, 0) iterations so that a non-positive limit does not produce a
      // negative count.
      return Failure("Expression parser error finalSSE.", p, std::max(fit.MaxIterations, 0),
                     history);
    }
    FitResult result;
    result.Message = "Reached MaxIterations without convergence.";
    result.FailureMessage = result.Message;
    result.Parameters = p;
    result.Iterations = fit.MaxIterations;
    result.History = history;
    result.Sse = result.FinalSse = sse;
    result.ReachedMaxIterations = true;
    return result;
  }
};

FitResult NR_REG_NL_3::Fit(const std::vector<Sample>& samples, const ModelFunc& model,
                           const std::vector<double>& initialParameters,
                           const JacobianFunc& jacobian, const REG::AbortPredicate& abort) const {
  if (!model) throw std::invalid_argument("Value cannot be null. (Parameter 'model')");
  if (samples.empty())
    throw std::invalid_argument("Need at least one sample. (Parameter 'samples')");
  if (initialParameters.empty()) {
    throw std::invalid_argument(
        "Parameter vector must be non-empty. (Parameter 'initialParameters')");
  }
  Run run(*this, samples, model, initialParameters, jacobian);
  // With MaxIterations ≤ 0 no step is taken and the result is LimitReached at the clamped start.
  for (int it = 0; it < MaxIterations; ++it) {
    if (abort && abort()) return FitResult::AbortedResult(run.p, it, run.history);
    double sse = 0.0;
    if (auto failed = run.FormNormalEquations(it, sse)) return *failed;
    double u = 0.0;
    // StepMode chooses the Levenberg–Marquardt step; otherwise the fixed-damping Gauss–Newton step
    // is used.
    if (auto ended = StepMode ? run.MarquardtStep(it, sse, u) : run.GaussNewtonStep(it, sse, u)) {
      return *ended;
    }
    run.history.push_back(u);
  }
  return run.LimitReached();
}

FitResult NR_REG_NL_3::Fit(REG::nlreg_strings_struct& model, int parameterCount, int N,
                           int independentCount, const REG::Matrix& X, const std::vector<double>& y,
                           const std::vector<double>& p0, int maxIterations, int minIterations,
                           double stepTolerance, double initialDamping, double dampingGrowthFactor,
                           double finiteDiffRelStep, bool stepMode,
                           const std::vector<double>& lower, const std::vector<double>& upper,
                           const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
                           const REG::AbortPredicate& abort, std::vector<MessageItem>* messages) {
  // An abort seen before any work returns p0 exactly as given.
  if (abort && abort()) {
    FitResult result;
    result.Message = "Execution Aborted.";
    result.FailureMessage = result.Message;
    result.Parameters = p0;
    result.Aborted = true;
    return result;
  }

  std::vector<Sample> samples(N > 0 ? N : 0);
  // Row i of X holds the independents in columns 1..independentCount; samples are stored 0-based.
  for (int i = 1; i <= N; ++i) {
    Sample& s = samples[i - 1];
    s.x.assign(X[i].begin() + 1, X[i].begin() + 1 + independentCount);
    s.y = y[i];
  }
  MathParser& parser = model.ModelParser;
  // After the first evaluation error every later call is NaN: the fit must
  // not wander on over values the parser could not compute.
  const ModelFunc f = [&parser, parameterCount](std::span<const double> p,
                                                std::span<const double> x) {
    // The parser's variables hold the parameters first, at 0..parameterCount − 1, and then the
    // independents; the error flag is read after they are set and before evaluating.
    for (int i = 0; i < parameterCount; ++i) parser.SetVariable(i, p[i]);
    for (std::size_t k = 0; k < x.size(); ++k) {
      parser.SetVariable(parameterCount + static_cast<int>(k), x[k]);
    }
    if (parser.ErrorFlag()) return std::numeric_limits<double>::quiet_NaN();
    return parser.EvaluateExpression(0);
  };

  NR_REG_NL_3 options;
  options.StepTolerance = stepTolerance;
  options.InitialDamping = initialDamping;
  options.DampingGrowthFactor = dampingGrowthFactor;
  options.FiniteDiffRelStep = finiteDiffRelStep;
  options.MaxIterations = maxIterations;
  options.MinIterations = minIterations;
  options.StepMode = stepMode;
  if (!hasLower.empty() || !hasUpper.empty()) {
    options.Lower = lower;
    options.Upper = upper;
    options.HasLower = hasLower;
    options.HasUpper = hasUpper;
  }

  // p0 is 1-based; the core fit works on the 0-based copy of p0[1..parameterCount].
  const std::vector<double> initial(p0.begin() + 1, p0.begin() + 1 + parameterCount);
  FitResult core = options.Fit(samples, f, initial, nullptr, abort);

  // Any parser error raised during the fit throws here, even when the core fit converged. The
  // message is added to the list first, so the report built from that list includes it along with
  // every variable's current value.
  if (parser.ErrorFlag()) {
    const std::string parserMessage = parser.ErrorMessage();
    if (messages != nullptr) {
      messages->emplace_back(MessageSeverity::Error, "Gauss-Newton Parser Error: " + parserMessage,
                             -1);
    }
    std::vector<std::pair<std::string, double>> values;
    const std::vector<std::string>& names = parser.VariableNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      values.emplace_back(names[i], parser.VariableValue(static_cast<int>(i)));
    }
    const std::span<const MessageItem> list = messages != nullptr
                                                  ? std::span<const MessageItem>(*messages)
                                                  : std::span<const MessageItem>();
    throw NumericalError(parserMessage + " \r\n " +
                         TessamarGeneral::ReportInnerExpressionVariablesAndMessages(values, list));
  }
  // An aborted fit returns the core result without the statistics.
  if (core.Aborted) return core;

  // Standard errors from a forward-difference Jacobian at the solution.
  const std::vector<double>& ph = core.Parameters;
  // jtj is sized 1-based for Gauss_Jordan, while J is filled 0-based from the first parameterCount
  // entries of probe.
  Matrix jtj(parameterCount + 1, std::vector<double>(parameterCount + 1, 0.0));
  std::vector<double> J(parameterCount, 0.0);
  std::vector<double> probe = ph;
  for (const Sample& s : samples) {
    // Central differences: the forward ones of the iteration carry an
    // error of the order of the step itself, which is as large as the
    // digits a standard error is read to.
    FiniteDifferenceJacobian::Gradient(
        std::span<double>(probe).first(static_cast<std::size_t>(parameterCount)),
        {.scheme = FiniteDifferenceJacobian::Scheme::kCentral},
        [finiteDiffRelStep](double pj) { return RelativeStep(pj, finiteDiffRelStep); },
        [&] { return f(probe, s.x); }, J);
    for (int a = 1; a <= parameterCount; ++a) {
      for (int b = 1; b <= parameterCount; ++b) jtj[a][b] += J[a - 1] * J[b - 1];
    }
  }
  Matrix inverse = jtj;
  std::vector<double> zeros(parameterCount + 1, 0.0);
  int singular = 0;
  NR_REG::Gauss_Jordan(parameterCount, inverse, zeros, singular);
  // A non-finite sum counts as 0, which gives zero standard errors rather than NaN ones.
  const double S = std::isfinite(core.Sse) ? core.Sse : 0.0;
  const double T = REG::Td(N - parameterCount);
  std::vector<double> se(parameterCount + 1, 0.0), half(parameterCount + 1, 0.0);
  for (int j = 1; j <= parameterCount; ++j) {
    if (singular != 0) {
      // No inverse, no interval: a number here would only look like one.
      se[j] = kNaN;
      half[j] = kNaN;
      continue;
    }
    // Example: inverse diagonal 0.04, S = 2 and N − parameterCount = 8 give se = √(0.04·2/8) =
    // 0.1.
    se[j] = std::sqrt(std::fabs(inverse[j][j]) * S / (N - parameterCount));
    half[j] = se[j] * T;
    // A non-finite half-width is replaced by 100 times the parameter, or by 1e100 when the
    // parameter itself is not finite.
    if (!std::isfinite(half[j])) {
      const double v = ph[j - 1];
      half[j] = std::isfinite(v) ? 100.0 * v : 1e100;
    }
  }
  if (singular != 0 && messages != nullptr) {
    messages->emplace_back(MessageSeverity::Warning,
                           "Warning: J^T J inversion failed; confidence intervals are not "
                           "available (NaN).",
                           -1);
  }

  // Running out of iterations is only a warning; any other non-converged end is reported as an
  // error with the core message.
  if (messages != nullptr && !core.Converged) {
    if (core.ReachedMaxIterations) {
      messages->emplace_back(
          MessageSeverity::Warning,
          "Gauss-Newton reached max iterations (" + std::to_string(maxIterations) + ").", -1);
    } else {
      messages->emplace_back(MessageSeverity::Error, "Gauss-Newton: " + core.Message, -1);
    }
  }

  FitResult result;
  result.Converged = core.Converged;
  result.ReachedMaxIterations = core.ReachedMaxIterations;
  result.Iterations = core.Iterations;
  // The parameters go back to the 1-based layout, with a zero placed at index 0.
  result.Parameters.assign(1, 0.0);
  result.Parameters.insert(result.Parameters.end(), ph.begin(), ph.end());
  result.StandardErrors = std::move(se);
  result.ConfidenceHalfWidths = std::move(half);
  result.FinalSse = core.Sse;
  result.StepNorm = core.StepNorm;
  result.History = core.History;
  result.Message = core.Message;
  if (!core.Converged) result.FailureMessage = core.Message;
  return result;
}

}  // namespace varkolin
