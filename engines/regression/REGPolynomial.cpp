/*
 * Builds the JSON report for a polynomial regression of column 2 (y) on column 1 (x) of a 1-based
 * data matrix. Solve_Polynomial_RegressionToJson checks the point count against the degree. It
 * either returns an explanatory message flagged false or delegates to
 * SolvePolynomialRegressionJsonReport. That function runs one NR_REG::polynomial_fit and derives
 * residuals and statistics from it. It then appends warnings to a copy of the caller's messages
 * and writes inputs and outputs through WriteReport under the "PREG" tag.
 */
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "engines/regression/REG.h"

namespace varkolin {
namespace {

// data[r..N][column] as a 0-based array.
std::vector<double> ExtractColumn(const REG::Matrix& data, int column, int firstRow, int N) {
  std::vector<double> values;
  // A negative N reserves nothing, and a firstRow beyond N yields an empty vector.
  values.reserve(N > 0 ? N : 0);
  for (int i = firstRow; i <= N; ++i) values.push_back(data[i][column]);
  return values;
}

void WriteStatistics(HelperJsonWriter& writer, double R2, double adjustedR2, double RMSD,
                     double variance) {
  writer.AddNumber("R2", R2);
  writer.AddNumber("AdjustedR2", adjustedR2);
  writer.AddNumber("RMSD", RMSD);
  writer.AddNumber("Variance", variance);
}

}  // namespace

std::pair<std::string, bool> REG::Solve_Polynomial_RegressionToJson(
    const ProgramMetaData& meta, int N, const Matrix& data, const std::string& xName,
    const std::string& yName, bool throughOrigin, int m, const std::vector<MessageItem>& messages) {
  // Through the origin, N must be at least m; degree 3 passes with 3 points and fails with 2.
  if (throughOrigin) {
    if (N < m) {
      return {"Too few data points to perform " + GetOrdinalNumberString(m) +
                  " order polynomial regression through origin. Must have more than " +
                  std::to_string(m - 1) + " points. ",
              false};
    }
  } else if (m >= N) {
    return {"Too few data points to perform " + GetOrdinalNumberString(m) +
                " order polynomial regression. Must have more than " + std::to_string(m) +
                " points. ",
            false};
  }
  // The flag tells the caller whether the string is a report (true) or an error message (false).
  return {
      SolvePolynomialRegressionJsonReport(meta, N, data, xName, yName, throughOrigin, m, messages),
      true};
}

std::string REG::SolvePolynomialRegressionJsonReport(const ProgramMetaData& meta, int N,
                                                     const Matrix& data, const std::string& xName,
                                                     const std::string& yName, bool throughOrigin,
                                                     int m,
                                                     const std::vector<MessageItem>& messages) {
  const bool withConstant = !throughOrigin;
  // One factorisation serves the coefficients, the fitted values and the
  // covariance; the fitted values are the fit's own, never re-evaluated
  // from the coefficients in powers of x.
  const NR_REG::LinearFit fit = NR_REG::polynomial_fit(data, N, m, withConstant);
  const std::vector<double>& c = fit.Coefficients;
  // Counts fitted coefficients: m+1 with the constant, m through the origin. c holds them from
  // index 1, hence subspan(1, p) below.
  const int p = withConstant ? m + 1 : m;

  const std::vector<double>& fitted = fit.Fitted;
  std::vector<double> residuals(fitted.size());
  // fitted is 0-based while data rows start at 1, so row i maps to index i-1.
  for (int i = 1; i <= N; ++i) residuals[i - 1] = data[i][2] - fitted[i - 1];

  double R2 = 0, adjustedR2 = 0, RMSD = 0, variance = 0;
  std::vector<double> conf;
  // conf is filled here and read from index 1 like c.
  Eval_PR_statistics(data, fit, N, withConstant, R2, adjustedR2, RMSD, variance, conf);
  // A copy, so warnings are appended without changing the caller's list.
  std::vector<MessageItem> shown = messages;
  if (auto warning = NonFiniteStatisticsWarning(R2, adjustedR2, RMSD, variance)) {
    shown.push_back(std::move(*warning));
  }
  // When issued, the warning advises fitting in centred or scaled x to get coefficients that
  // reproduce the fitted values.
  if (auto warning = CoefficientDriftWarning(
          fit.CoefficientDrift, fitted, RMSD * std::sqrt(N), "coefficients in powers of " + xName,
          "For coefficients that reproduce them, fit in " + xName + " minus its mean (or in " +
              "scaled units of " + xName + ").")) {
    shown.push_back(std::move(*warning));
  }
  const MessageBlock block = AppendOverallStateAndMessages(shown);

  const auto writeInputs = [&](HelperJsonWriter& inputs) {
    inputs.AddStr("XCaption", xName);
    inputs.AddStr("YCaption", yName);
    inputs.AddBool("ThroughOrigin", throughOrigin);
    inputs.AddNumber("PolynomialDegree", m);
    inputs.AddDoubleArray("XValues", ExtractColumn(data, 1, 1, N));
    inputs.AddDoubleArray("YValues", ExtractColumn(data, 2, 1, N));
    // The derivative and integral sections are always written disabled, with zero bounds.
    inputs.StartNestedObject("Derivative");
    inputs.AddBool("Enabled", false);
    inputs.AddNumber("AtValue", 0);
    inputs.AddBool("AtAllPoints", false);
    inputs.EndNestedObject();
    inputs.StartNestedObject("Integral");
    inputs.AddBool("Enabled", false);
    inputs.AddNumber("From", 0);
    inputs.AddNumber("To", 0);
    inputs.EndNestedObject();
    inputs.AddDictionary("Hints", meta.Hints);
  };
  const auto writeOutputs = [&](HelperJsonWriter& outputs) {
    outputs.AddDoubleArray("Coefficients", std::span<const double>(c).subspan(1, p));
    outputs.AddDoubleArray("Conf", std::span<const double>(conf).subspan(1, p));
    outputs.StartNestedObject("Statistics");
    WriteStatistics(outputs, R2, adjustedR2, RMSD, variance);
    outputs.EndNestedObject();
    outputs.AddDoubleArray("CalculatedY", fitted);
    outputs.AddDoubleArray("Residuals", residuals);
  };
  // Only the text part of WriteReport's result is returned.
  return WriteReport("PREG", meta, writeInputs, writeOutputs, block, 0).first;
}

}  // namespace varkolin
