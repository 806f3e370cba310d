#include <algorithm>
#include <string_view>
#include <utility>

#include "engines/regression/REG.h"

namespace varkolin {
namespace {


}  // namespace

std::pair<std::string, bool> REG::Solve_Multi_Linear_RegressionToJson(
    const ProgramMetaData& meta, const Matrix& X, const std::vector<double>& y,
    bool throughOrigin, const std::vector<std::string>& xNames, const std::string& yName,
    const std::vector<MessageItem>& messages) {
  const int N = y.empty() ? 0 : static_cast<int>(y.size()) - 1;
  int K = 0;
  for (std::size_t i = 1; i < X.size(); ++i) {
    if (!X[i].empty()) K = std::max(K, static_cast<int>(X[i].size()) - 1);
  }
  const bool withConstant = !throughOrigin;
  // Through the origin two rows more than the regressors are required, as
  // with a constant: the count users were told, kept as it was.
  if ((withConstant && N - K < 1) || (!withConstant && N - K - 1 < 1)) {
    return {"Insufficient data sets for regression. Either reduce the number of independent "
            "variables or add data sets.\rCalculation aborted.",
            false};
  }

  const int p = withConstant ? K + 1 : K;
  const int offset = withConstant ? 1 : 0;
  Matrix D(N + 1, std::vector<double>(p + 1, 0.0));
  for (int i = 1; i <= N; ++i) {
    if (withConstant) D[i][1] = 1.0;
    if (i >= static_cast<int>(X.size())) continue;
    for (int j = 1; j <= K; ++j) {
      D[i][j + offset] = j < static_cast<int>(X[i].size()) ? X[i][j] : 0.0;
    }
  }
  std::vector<double> observed = y;
  std::vector<double> beta;
  if (withConstant) {
    NR_REG::multiple_regression(D, observed, N, K, beta);
  } else {
    NR_REG::nc_multiple_regression(D, observed, N, K, beta);
  }

  std::vector<double> fitted(N);
  std::vector<double> residuals(N);
  for (int i = 1; i <= N; ++i) {
    long double value = 0.0L;
    for (int k = 1; k <= p; ++k) value += static_cast<long double>(beta[k]) * D[i][k];
    fitted[i - 1] = static_cast<double>(value);
    residuals[i - 1] = static_cast<double>(y[i] - value);
  }

  double R2 = 0, adjustedR2 = 0, RMSD = 0, variance = 0;
  std::vector<double> conf;
  Eval_MR_statistics(D, y, K, beta, N, withConstant, R2, adjustedR2, RMSD, variance, conf);
  std::vector<MessageItem> shown = messages;
  if (auto warning = NonFiniteStatisticsWarning(R2, adjustedR2, RMSD, variance)) {
    shown.push_back(std::move(*warning));
  }
  const MessageBlock block = AppendOverallStateAndMessages(shown);

  std::vector<std::string> captions;
  for (int j = 1; j <= K; ++j) {
    captions.push_back(j < static_cast<int>(xNames.size()) ? xNames[j] : std::string());
  }

  HelperJsonWriter inputs;
  inputs.AddStringArray("XCaptions", captions);
  inputs.AddStr("YCaption", yName);
  inputs.AddDouble2DArray("XValues", D, 1, 1 + offset);
  inputs.AddDoubleArray("YValues", std::span<const double>(y).subspan(1, N));
  inputs.AddBool("ThroughOrigin", throughOrigin);
  inputs.AddDictionary("Hints", meta.Hints);
  // The design matrix is written out: let it go before the report is put
  // together, where a large fit reaches its peak of memory.
  Matrix().swap(D);
  std::vector<double>().swap(observed);

  HelperJsonWriter statistics;
  statistics.AddNumber("R2", R2);
  statistics.AddNumber("AdjustedR2", adjustedR2);
  statistics.AddNumber("RMSD", RMSD);
  statistics.AddNumber("Variance", variance);

  HelperJsonWriter outputs;
  outputs.AddDoubleArray("Coefficients", std::span<const double>(beta).subspan(1, p));
  outputs.AddDoubleArray("Conf", std::span<const double>(conf).subspan(1, p));
  outputs.AddRawNestedObject("Statistics", statistics.FinalizeJson().value_or("{}"));
  outputs.AddDoubleArray("CalculatedY", fitted);
  outputs.AddDoubleArray("Residuals", residuals);
  outputs.AddDictionary("General", Return_MR_General_dic(K, N));
  std::vector<double>().swap(fitted);
  std::vector<double>().swap(residuals);

  return WriteReport("MLREG", meta, inputs, outputs, block);
}

}  // namespace varkolin
