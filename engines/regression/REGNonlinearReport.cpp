/*
 * Computes goodness-of-fit figures, parameter confidence half-widths, a sampled model curve and a
 * JSON summary of settings for a nonlinear regression run. SetUpStatisticsParser reloads the
 * shared MathParser with the model text as expression 0. Eval_NLR_statistics and
 * Eval_NLR_y_x_range call it first, then fill variable slots by index: parameters first,
 * independents after. Parameter vectors, y, calculatedY and the rows and columns of X are 1-based,
 * with index 0 unused.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engines/regression/REG.h"
#include "language/report/ElapsedTimeText.h"
#include "language/text/HelperArrays.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

// Variable slot order is parameters in slots 0 to ParameterCount-1, then independents; callers'
// SetVariable indices depend on this. Element 0 of both name arrays is skipped.
void REG::SetUpStatisticsParser(MathParser& parser, const nlreg_strings_struct& model) {
  parser.Clear();
  const std::vector<std::string> parameters(
      model.ParameterNames.begin() + 1, model.ParameterNames.begin() + 1 + model.ParameterCount);
  const std::vector<std::string> independents(
      model.IndependentNames.begin() + 1,
      model.IndependentNames.begin() + 1 + model.IndependentCount);
  parser.Initialize(HelperArrays::CombineStringArrays(parameters, independents));
  // The model parser compiled the same text, so this cannot fail here.
  parser.AddExpression(0, model.ModelText);
}

void REG::Eval_NLR_statistics(MathParser& parser, const nlreg_strings_struct& model,
                              const Matrix& X, const std::vector<double>& y,
                              const std::vector<double>& parameters, int N, int parameterCount,
                              double& R2, double& adjustedR2, double& RMSD, double& variance,
                              std::vector<double>& calculatedY) {
  // Sized N+1 so results sit at indices 1..N like y; slot 0 stays 0.
  calculatedY.assign(static_cast<std::size_t>(N) + 1, 0.0);
  double mean = 0.0;
  for (int i = 1; i <= N; ++i) mean += y[i];
  mean /= N;
  SetUpStatisticsParser(parser, model);
  const int K = model.IndependentCount;
  for (int i = 1; i <= N; ++i) {
    // Parameter p goes to slot p-1 and independent k to slot parameterCount+k-1; with two
    // parameters and one x, the slots are a→0, b→1, x→2.
    for (int p = 1; p <= parameterCount; ++p) parser.SetVariable(p - 1, parameters[p]);
    for (int k = 1; k <= K; ++k) parser.SetVariable(parameterCount + k - 1, X[i][k]);
    calculatedY[i] = parser.EvaluateExpression(0);
  }
  double sse = 0.0;
  double sst = 0.0;
  for (int i = 1; i <= N; ++i) {
    sse += (y[i] - calculatedY[i]) * (y[i] - calculatedY[i]);
    sst += (y[i] - mean) * (y[i] - mean);
  }
  // Worked example: with sse 2 and sst 10, R2 is 0.8.
  R2 = 1.0 - sse / sst;
  // With as many parameters as points there are no residual degrees of freedom, so fixed values
  // replace the division by zero.
  if (N == parameterCount) {
    adjustedR2 = 0.0;
    variance = 1e99;
  } else {
    // Worked example: N=10, two parameters and R2=0.8 give 1 - 0.2*9/8 = 0.775.
    adjustedR2 = 1.0 - (1.0 - R2) * (N - 1.0) / (N - parameterCount);
    variance = sse / (N - parameterCount);
  }
  // This is sqrt(SSE)/N, not sqrt(SSE/N); sse 4 with N 4 gives 0.5.
  RMSD = std::sqrt(sse) / N;
}

void REG::Eval_NLR_mrqmin_conf_interval(const Matrix& /*X*/, const std::vector<double>& /*y*/,
                                        const std::vector<double>& parameters, int N,
                                        int parameterCount, std::vector<double>& confidence,
                                        const Matrix& covariance, double chiSquare) {
  const int df = N - parameterCount;
  const double t = Td(df);
  confidence.assign(static_cast<std::size_t>(parameterCount) + 1, 0.0);
  for (int p = 1; p <= parameterCount; ++p) {
    // Half-width is sqrt(C[p][p]*chiSquare/df) times Td(df); with C=0.5, chiSquare 8 and df 4 the
    // root is 1.
    double half = std::sqrt(covariance[p][p] * chiSquare / df) * t;
    // A non-finite width is replaced by 100 times the parameter, or by 1e100 when the parameter
    // itself is not finite.
    if (!std::isfinite(half)) half = std::isfinite(parameters[p]) ? 100.0 * parameters[p] : 1e100;
    confidence[p] = half;
  }
}

REG::CurveFailures REG::Eval_NLR_y_x_range(MathParser& parser, const nlreg_strings_struct& model,
                                           const Matrix& X, const std::vector<double>& parameters,
                                           int N, int parameterCount, int pointCount,
                                           std::vector<double>& xs, std::vector<double>& ys) {
  // Counts points whose evaluation raised the parser error flag, and keeps the x and message of
  // the first one only.
  CurveFailures failures;
  double xmin = std::numeric_limits<double>::infinity();
  double xmax = -std::numeric_limits<double>::infinity();
  for (int i = 1; i <= N; ++i) {
    xmin = std::min(xmin, X[i][1]);
    xmax = std::max(xmax, X[i][1]);
  }
  xs.assign(static_cast<std::size_t>(pointCount), 0.0);
  ys.assign(static_cast<std::size_t>(pointCount), 0.0);
  // Evenly spaced from xmin to xmax inclusive; with 5 points over 0..4 this gives 0,1,2,3,4.
  for (int j = 0; j < pointCount; ++j) xs[j] = (xmax - xmin) / (pointCount - 1) * j + xmin;
  // xs is filled before this check, so with several independents or a zero-width range the caller
  // gets xs, all-zero ys and no failures.
  if (model.IndependentCount > 1 || xmax == xmin) return failures;
  SetUpStatisticsParser(parser, model);
  // Parameters are set once; only slot parameterCount, the single x, changes per point.
  for (int p = 1; p <= parameterCount; ++p) parser.SetVariable(p - 1, parameters[p]);
  for (int j = 0; j < pointCount; ++j) {
    parser.SetVariable(parameterCount, xs[j]);
    // Cleared before each point so ErrorFlag reflects that point alone.
    parser.ClearError();
    const double value = parser.EvaluateExpression(0);
    if (parser.ErrorFlag()) {
      // One point of a drawing is not worth a good fit: mark it, go on.
      ys[j] = std::numeric_limits<double>::quiet_NaN();
      if (failures.Count == 0) {
        failures.FirstX = xs[j];
        failures.FirstMessage = parser.ErrorMessage();
      }
      ++failures.Count;
      continue;
    }
    ys[j] = value;
  }
  // Leaves no error from the last point behind for the parser's next user.
  parser.ClearError();
  return failures;
}

// Keys vary with method: 0 adds Chi-Sq and Alamda, 2 reports chiSquare as SSE and adds the damping
// settings, and only method 1 omits the tolerance.
std::string REG::GetNlrGenJson(const NlrSettings& settings, int N, int method, int parameterCount,
                               int independentCount, int iterations, double chiSquare,
                               double lambda, double elapsedMilliseconds) {
  HelperJsonWriter writer;
  writer.AddStr("Algorithm", GetNlrAlgorithmIndexName(method));
  writer.AddNumber("Sample size", N);
  writer.AddNumber("Model vars", parameterCount);
  writer.AddNumber("Indep vars", independentCount);
  writer.AddNumber("Iterations", iterations);
  writer.AddStr("Elapsed time", ElapsedTimeText::MillisecondsOrSeconds(elapsedMilliseconds));
  if (method == 0) {
    writer.AddNumber("Chi-Sq", chiSquare);
    writer.AddNumber("Alamda", lambda);
  }
  if (method == 2) writer.AddNumber("SSE", chiSquare);
  writer.AddNumber("#@NLR_SOLUTION_METHOD_INDEX", method);
  writer.AddNumber("#@NLR_maxiter", settings.MaxIter);
  writer.AddNumber("#@NLR_miniter", settings.MinIter);
  if (method != 1) writer.AddNumber("#@NLR_tol", settings.Tol);
  if (method == 2) {
    writer.AddNumber("#@NLR_GN_InitialDamping", settings.GnInitialDamping);
    writer.AddNumber("#@NLR_GN_DampingGrowthFactor", settings.GnDampingGrowthFactor);
    writer.AddNumber("#@NLR_GN_NumericJacFiniteDiffRelStep", settings.GnFiniteDiffRelStep);
    writer.AddStr("#@NLR_GN_StepMode", settings.GnLevenbergMarquardt ? "1 (LevenbergMarquardt)"
                                                                     : "0 (GaussNewtonDamped)");
  }
  // Falls back to an empty object when FinalizeJson yields no value.
  return writer.FinalizeJson().value_or("{}");
}

// Subtracts element-wise over a's length; throws when b is shorter and ignores b's extra elements.
std::vector<double> REG::SubstractArrays(std::span<const double> a, std::span<const double> b) {
  if (b.size() < a.size()) throw std::out_of_range("Index was outside the bounds of the array.");
  std::vector<double> difference(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) difference[i] = a[i] - b[i];
  return difference;
}

}  // namespace varkolin
