#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/kernels/Box.h"
#include "engines/kernels/NR_REG.h"
#include "engines/kernels/SolveSummary.h"
#include "engines/regression/NlrSettings.h"
#include "language/expression/MathParser.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The regression solvers and the statistics and report parts they share.
// Everything is static: the state of one solve lives in its arguments and in
// the solve's own model record, never here.
class REG {
 public:
  using Matrix = ::varkolin::Matrix;

  REG() = delete;

  // The model of one nonlinear fit, owned by the solve's engine; arrays are
  // 1-based (element 0 left empty).
  struct nlreg_strings_struct {
    std::vector<std::string> ParameterNames = std::vector<std::string>(61);
    // As written in the program, never the repaired values.
    std::vector<double> InitialGuesses = std::vector<double>(61, 0.0);
    std::string DependentName;
    // Model variables that are data-table columns or explicit definitions.
    std::vector<std::string> IndependentNames = std::vector<std::string>(61);
    std::string ModelText;
    // Expression 0 is the model; parameter p is variable p − 1, independent
    // variable k is variable ParameterCount + k − 1.
    MathParser ModelParser;
    int IndependentCount = 0;
    int ParameterCount = 0;
    int ObservationCount = 0;
  };

  // Polled by the nonlinear fitters once per iteration; true stops the fit.
  using AbortPredicate = std::function<bool()>;

  // The six parts of the message block that closes every regression report.
  struct MessageBlock {
    std::string ErrorText;
    std::vector<std::string> MessageTexts;
    std::vector<MessageItem> MessageRows;
    int ErrorCount = 0;
    int WarningCount = 0;
    int InfoCount = 0;
  };

  // ---- Statistics ------------------------------------------------------

  // Two-sided 95% Student t critical value for the degrees of freedom,
  // exact for every count; NaN when there are none (a fit with as many
  // coefficients as points has no interval).
  static double Td(int degreesOfFreedom);

  // Fit statistics of a multilinear fit over the design matrix D (with its
  // constant column when withConstant) and the coefficients beta[1..p],
  // p = K + 1 with a constant, K without. conf becomes p + 1 elements. The
  // fitted values are the fit's own (D is fitted again for them): beta as
  // doubles cannot reproduce them for regressors far from 0.
  static void Eval_MR_statistics(const Matrix& D, const std::vector<double>& y, int K,
                                 const std::vector<double>& beta, int N, bool withConstant,
                                 double& R2, double& adjustedR2, double& RMSD, double& variance,
                                 std::vector<double>& conf);
  // The same from a finished fit (its coefficients, covariance and fitted
  // values), so neither a design matrix nor a second factorisation is needed.
  static void Eval_MR_statistics(const NR_REG::LinearFit& fit, const std::vector<double>& y, int N,
                                 bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                                 double& variance, std::vector<double>& conf);
  // The same for a polynomial of order m: data[i][1] = x, data[i][2] = y;
  // c[1..m+1] for x^0..x^m with a constant, c[1..m] for x^1..x^m without.
  static void Eval_PR_statistics(const Matrix& data, int m, const std::vector<double>& c, int N,
                                 bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                                 double& variance, std::vector<double>& conf);
  static void Eval_PR_statistics(const Matrix& data, const NR_REG::LinearFit& fit, int N,
                                 bool withConstant, double& R2, double& adjustedR2, double& RMSD,
                                 double& variance, std::vector<double>& conf);

  // The Warning a report carries when some of its fit statistics are not
  // finite numbers, naming them; nothing when all are.
  static std::optional<MessageItem> NonFiniteStatisticsWarning(double R2, double adjustedR2,
                                                               double RMSD, double variance);

  // "1st", "2nd", "3rd", "4th", "11th", "112th", "21st"; negatives get "th".
  static std::string GetOrdinalNumberString(int n);

  // ---- Message block ---------------------------------------------------

  // Errors, then warnings, then infos, each in list order.
  static MessageBlock AppendOverallStateAndMessages(const std::vector<MessageItem>& messages);
  // "ErrorsCount", "WarningsCount", "InfosCount", "ErrorMessage",
  // "Messages", "MessageRows".
  static void WriteMessageBlock(HelperJsonWriter& writer, const MessageBlock& block);
  // Every regression report: the opening members, "Inputs", "Outputs" and
  // the message block. Returns (report text, true).
  static std::pair<std::string, bool> WriteReport(std::string_view progType,
                                                  const ProgramMetaData& meta,
                                                  HelperJsonWriter& inputs,
                                                  HelperJsonWriter& outputs,
                                                  const MessageBlock& block);
  // The same report written in one buffer: the callbacks write the members
  // of "Inputs" and "Outputs" straight into it, so a large fit holds no
  // second copy of its arrays. reserveBytes: the caller's estimate of the
  // report's size, 0 for none.
  using MemberWriter = std::function<void(HelperJsonWriter&)>;
  static std::pair<std::string, bool> WriteReport(
      std::string_view progType, const ProgramMetaData& meta, const MemberWriter& writeInputs,
      const MemberWriter& writeOutputs, const MessageBlock& block, std::size_t reserveBytes);

  // ---- Solvers ---------------------------------------------------------
  // Each answers (report, true), or (plain text, false) that is passed to
  // the user as it stands. A singular fit raises NumericalError.

  static std::pair<std::string, bool> Solve_Polynomial_RegressionToJson(
      const ProgramMetaData& meta, int N, const Matrix& data, const std::string& xName,
      const std::string& yName, bool throughOrigin, int m,
      const std::vector<MessageItem>& messages);

  // K regressor columns and the observations, each 1-based with rows 1..N
  // (the data table's own columns: nothing is copied out of them); xNames
  // 1-based. A column shorter than that raises std::invalid_argument.
  static std::pair<std::string, bool> Solve_Multi_Linear_RegressionToJson(
      const ProgramMetaData& meta, std::span<const std::vector<double>* const> xColumns,
      const std::vector<double>& y, int N, bool throughOrigin,
      const std::vector<std::string>& xNames, const std::string& yName,
      const std::vector<MessageItem>& messages);

  // Method 0 Akima, 1 natural cubic spline, 2 linear; xs ascending
  // (0-based, ys paired); n sections of Simpson's rule from x1 to x2.
  static std::pair<std::string, bool> Solve_Integration_RegressionToJson(
      const ProgramMetaData& meta, int method, const std::vector<double>& xs,
      const std::string& xName, const std::vector<double>& ys, const std::string& yName, int n,
      const std::vector<MessageItem>& messages, double x1, double x2);

  // ---- Nonlinear regression -------------------------------------------

  // One nlinfit command: guess repair, the fitter the program names or the
  // fallback chain, statistics and the NLREG report. Arrays are 1-based;
  // the four bound arrays may be empty (no bounds). The model record must
  // hold the parameter names; everything else in it is (re)set here. Only
  // the 50-point curve may raise, and it does not. The summary tells how
  // the fit ended.
  static std::pair<std::string, bool> Solve_NonLinearRegression(
      const ProgramMetaData& meta, std::vector<double> initialGuesses, const Matrix& X,
      const std::vector<std::string>& xNames, const std::vector<double>& y,
      const std::string& yName, const std::string& modelLine, std::vector<MessageItem>& messages,
      const std::vector<double>& lower, const std::vector<double>& upper,
      const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
      nlreg_strings_struct& model, const AbortPredicate& abort, SolveSummary& summary);

  // Parameters 1..count of the 1-based bound arrays as coordinates
  // 0..count − 1; a parameter whose flag is not set, or that an array does
  // not reach, is unbounded on that side.
  static Box ParameterBox(const std::vector<double>& lower, const std::vector<double>& upper,
                          const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
                          std::size_t count);

  // 95% half-widths of an MRQMIN fit from its covariance and χ².
  static void Eval_NLR_mrqmin_conf_interval(const Matrix& X, const std::vector<double>& y,
                                            const std::vector<double>& parameters, int N,
                                            int parameterCount, std::vector<double>& confidence,
                                            const Matrix& covariance, double chiSquare);

  // Largest accepted section count: enough for any tabulated data, small
  // enough that the samples of the report stay a sensible size.
  static constexpr int kMaxIntegrationSections = 1000000;

 private:
  // One nlinfit call, step by step (REGNonlinear.cpp).
  struct NlrRun;

  // {"Independent variables": K, "Sample data": N}, in this order.
  static std::vector<std::pair<std::string, int>> Return_MR_General_dic(int K, int N);

  // The Warning a linear or polynomial report carries when its coefficients,
  // as doubles, no longer reproduce the fitted values it shows (drift is
  // the largest difference; residualRms is √(SSE/N)): `coefficients` names
  // them in the text, `advice` says how to fit so that they do. Nothing
  // when they reproduce them.
  static std::optional<MessageItem> CoefficientDriftWarning(double drift,
                                                            std::span<const double> fitted,
                                                            double residualRms,
                                                            const std::string& coefficients,
                                                            const std::string& advice);

  // The Warning a multilinear report carries when its design, centred and
  // scaled, has a condition number so large (condition, as the fit gives
  // it) that the rounding of the data alone may move the standard errors
  // beyond their second digit; nothing below that.
  static std::optional<MessageItem> IllConditionedDesignWarning(double condition);

  static std::string SolvePolynomialRegressionJsonReport(const ProgramMetaData& meta, int N,
                                                         const Matrix& data,
                                                         const std::string& xName,
                                                         const std::string& yName,
                                                         bool throughOrigin, int m,
                                                         const std::vector<MessageItem>& messages);

  // Syntax of the text after the first "=" (the whole line without one).
  static bool check_nonlinear_regression_data_entry(const std::string& modelLine,
                                                    std::string& message);

  // "MRQMIN", "LM", "GaussNewton", else "Unknown".
  static std::string GetNlrAlgorithmIndexName(int method);

  // The statistics parser: cleared, the model's parameters then its
  // independent variables, the model text as expression 0.
  static void SetUpStatisticsParser(MathParser& parser, const nlreg_strings_struct& model);

  // R², adjusted R², RMSD, variance and ŷ[1..N] of a fit.
  static void Eval_NLR_statistics(MathParser& parser, const nlreg_strings_struct& model,
                                  const Matrix& X, const std::vector<double>& y,
                                  const std::vector<double>& parameters, int N, int parameterCount,
                                  double& R2, double& adjustedR2, double& RMSD, double& variance,
                                  std::vector<double>& calculatedY);

  // The model over pointCount evenly spaced x from the smallest to the
  // largest X[i][1] (0-based arrays). A point where the model cannot be
  // evaluated is NaN; the count of such points and the first one's x and
  // parser message are returned so the caller can warn.
  struct CurveFailures {
    int Count = 0;
    double FirstX = 0.0;
    std::string FirstMessage;
  };
  static CurveFailures Eval_NLR_y_x_range(MathParser& parser, const nlreg_strings_struct& model,
                                          const Matrix& X, const std::vector<double>& parameters,
                                          int N, int parameterCount, int pointCount,
                                          std::vector<double>& xs, std::vector<double>& ys);

  // The compact "General" object of the NLREG report.
  // The limits and steps printed are those the fit used.
  static std::string GetNlrGenJson(const NlrSettings& settings, int N, int method,
                                   int parameterCount, int independentCount, int iterations,
                                   double chiSquare, double lambda, double elapsedMilliseconds);

  // a[i] − b[i] over a's length; b must be at least as long.
  static std::vector<double> SubstractArrays(std::span<const double> a, std::span<const double> b);

  // Largest accepted NLR_maxiter: enough for any fit that converges at all,
  // small enough that a typo cannot keep a request busy for hours.
  static constexpr int kMaxNlrIterations = 100000;
};

}  // namespace varkolin
