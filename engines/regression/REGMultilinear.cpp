#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "engines/regression/REG.h"

namespace varkolin {
namespace {

// Rows 1..N of the regressors, each read across the columns, for the
// report's inputs without a copy of the table. Written out rather than as
// views: the fuzzing build's compiler cannot use the standard library's.
class RowsAcrossColumns {
  using Columns = std::span<const std::vector<double>* const>;

 public:
  class Row {
   public:
    class Iterator {
     public:
      using value_type = double;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const std::vector<double>* const* column, int row) : column_(column), row_(row) {}
      double operator*() const { return (**column_)[static_cast<std::size_t>(row_)]; }
      Iterator& operator++() {
        ++column_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++column_;
        return before;
      }
      bool operator==(const Iterator& other) const { return column_ == other.column_; }

     private:
      const std::vector<double>* const* column_ = nullptr;
      int row_ = 0;
    };
    Row(Columns columns, int row) : columns_(columns), row_(row) {}
    Iterator begin() const { return {columns_.data(), row_}; }
    Iterator end() const { return {columns_.data() + columns_.size(), row_}; }

   private:
    Columns columns_;
    int row_;
  };

  class Iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(Columns columns, int row) : columns_(columns), row_(row) {}
    Row operator*() const { return {columns_, row_}; }
    Iterator& operator++() {
      ++row_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++row_;
      return before;
    }
    bool operator==(const Iterator& other) const { return row_ == other.row_; }

   private:
    Columns columns_;
    int row_ = 0;
  };

  RowsAcrossColumns(Columns columns, int rows) : columns_(columns), rows_(rows) {}
  Iterator begin() const { return {columns_, 1}; }
  Iterator end() const { return {columns_, rows_ + 1}; }

 private:
  Columns columns_;
  int rows_;
};

}  // namespace

std::pair<std::string, bool> REG::Solve_Multi_Linear_RegressionToJson(
    const ProgramMetaData& meta, std::span<const std::vector<double>* const> xColumns,
    const std::vector<double>& y, int N, bool throughOrigin, const std::vector<std::string>& xNames,
    const std::string& yName, const std::vector<MessageItem>& messages) {
  const int K = static_cast<int>(xColumns.size());
  const bool withConstant = !throughOrigin;
  // Through the origin two rows more than the regressors are required, as
  // with a constant: the count users were told, kept as it was.
  if ((withConstant && N - K < 1) || (!withConstant && N - K - 1 < 1)) {
    return {
        "Insufficient data sets for regression. Either reduce the number of independent "
        "variables or add data sets.\rCalculation aborted.",
        false};
  }
  // The caller hands over rows 1..N of every column; anything shorter would
  // be read past its end below.
  for (const std::vector<double>* column : xColumns) {
    if (column == nullptr || static_cast<int>(column->size()) <= N) {
      throw std::invalid_argument("A regressor column is shorter than the data.");
    }
  }
  if (static_cast<int>(y.size()) <= N) {
    throw std::invalid_argument("The observations are shorter than the data.");
  }

  const int p = withConstant ? K + 1 : K;
  std::vector<double> beta;
  // Once written, each fitted value is replaced by its residual and written
  // again: a large fit holds one array of its rows, not two, while its
  // report is written.
  std::vector<double> fitted;
  double R2 = 0, adjustedR2 = 0, RMSD = 0, variance = 0;
  double drift = 0;
  double condition = 1;
  std::vector<double> conf;
  {
    // The fit reads the table's columns where they lie and hands back the
    // covariance of its own factorisation: a design matrix of a row per
    // observation, or a second factorisation for the statistics, would be
    // the largest allocations of the solve after the report buffer.
    NR_REG::LinearFit fit = NR_REG::multiple_fit_columns(xColumns, withConstant, y, N);
    Eval_MR_statistics(fit, y, N, withConstant, R2, adjustedR2, RMSD, variance, conf);
    fitted = std::move(fit.Fitted);
    beta = std::move(fit.Coefficients);
    drift = fit.CoefficientDrift;
    condition = fit.Condition;
  }
  std::vector<MessageItem> shown = messages;
  if (auto warning = NonFiniteStatisticsWarning(R2, adjustedR2, RMSD, variance)) {
    shown.push_back(std::move(*warning));
  }
  if (auto warning = CoefficientDriftWarning(
          drift, fitted, RMSD * std::sqrt(N), "coefficients",
          "For coefficients that reproduce them, fit each regressor far from 0 minus its mean "
          "(or in scaled units).")) {
    shown.push_back(std::move(*warning));
  }
  if (auto warning = IllConditionedDesignWarning(condition)) shown.push_back(std::move(*warning));
  const MessageBlock block = AppendOverallStateAndMessages(shown);

  std::vector<std::string> captions;
  for (int j = 1; j <= K; ++j) {
    captions.push_back(j < static_cast<int>(xNames.size()) ? xNames[j] : std::string());
  }

  const RowsAcrossColumns rows(xColumns, N);
  const auto writeInputs = [&](HelperJsonWriter& inputs) {
    inputs.AddStringArray("XCaptions", captions);
    inputs.AddStr("YCaption", yName);
    inputs.AddDouble2DArray("XValues", rows, 0, 0);
    inputs.AddDoubleArray("YValues", std::span<const double>(y).subspan(1, N));
    inputs.AddBool("ThroughOrigin", throughOrigin);
    inputs.AddDictionary("Hints", meta.Hints);
  };
  const auto writeOutputs = [&](HelperJsonWriter& outputs) {
    outputs.AddDoubleArray("Coefficients", std::span<const double>(beta).subspan(1, p));
    outputs.AddDoubleArray("Conf", std::span<const double>(conf).subspan(1, p));
    outputs.StartNestedObject("Statistics");
    outputs.AddNumber("R2", R2);
    outputs.AddNumber("AdjustedR2", adjustedR2);
    outputs.AddNumber("RMSD", RMSD);
    outputs.AddNumber("Variance", variance);
    outputs.EndNestedObject();
    outputs.AddDoubleArray("CalculatedY", fitted);
    for (int i = 1; i <= N; ++i) fitted[i - 1] = y[i] - fitted[i - 1];
    outputs.AddDoubleArray("Residuals", fitted);
    outputs.AddDictionary("General", Return_MR_General_dic(K, N));
  };
  // Every number of the arrays at its longest ("-1.2345678901234567E-308"
  // and a comma), and the source plus room for its escaped line breaks.
  constexpr std::size_t kNumberBytes = 25;
  const std::size_t numbers = static_cast<std::size_t>(N) * (K + 3) + 2 * p;
  const std::size_t estimate =
      numbers * kNumberBytes + meta.SourceCode.size() + meta.SourceCode.size() / 8 + 4096;
  return WriteReport("MLREG", meta, writeInputs, writeOutputs, block, estimate);
}

}  // namespace varkolin
