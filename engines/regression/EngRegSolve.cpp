/*
 * Sends the first regression command to one of four solvers by its leading keyword and records a
 * summary of the run. SolveRegressionToJson frees the program's lines, resets both summaries and
 * calls SolveCommand. It then keeps the nonlinear fit's own summary when that fit filled one;
 * otherwise it builds one from the answer's text and flag. Each solver reads table columns through
 * ColumnValues, indexed from 1 with element 0 unused, and checks that they reach RowCount. It then
 * hands them to a REG routine that returns the report text and a success flag. Missing columns and
 * bad model expressions are thrown, while bad command syntax comes back as text with false.
 */
#include <stdexcept>

#include "engines/regression/EngReg.h"
#include "engines/regression/InterpolationInput.h"
#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/program/TesEnv.h"
#include "language/text/HelperArrays.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

bool StartsWithWord(const std::string& lowered, std::string_view word) {
  // rfind from position 0 can only match at index 0, so this is a prefix test that never scans the
  // rest; callers pass the keyword with its trailing space, so "nlinfit " does not match
  // "nlinfitx".
  return lowered.rfind(word, 0) == 0;
}

}  // namespace

std::pair<std::string, bool> EngReg::SolveRegressionToJson() {
  // The data step was the last reader of the program's lines; the solve
  // reads the table, the commands and the source. A large table's list of
  // lines would otherwise be held through the report's peak.
  decltype(MetaData.Lines)().swap(MetaData.Lines);
  // Only SolveNonlinear emplaces this, so a summary left by an earlier run must not survive into
  // this one.
  fitSummary_.reset();
  // Both branches below replace this, so it remains only when SolveCommand throws.
  summary_ = SolveSummary::Stopped(Termination::Failed, "The regression did not run.");
  std::pair<std::string, bool> answer = SolveCommand();
  if (fitSummary_) {
    summary_ = *fitSummary_;
    // A failed nonlinear fit that left no message of its own takes the answer's text as its
    // message.
    if (!answer.second && summary_.Message.empty()) summary_.Message = answer.first;
  } else {
    // The direct fits and the integration end in their report or in a plain text.
    summary_ = answer.second ? SolveSummary::Success()
                             : SolveSummary::Stopped(Termination::Failed, answer.first);
  }
  // The answer is returned unchanged; only the summary depends on which branch ran.
  return answer;
}

std::pair<std::string, bool> EngReg::SolveCommand() {
  // Cancellation state is reset before any solver runs, so the abort predicate handed to the
  // nonlinear fit starts from this run.
  Cancellation.ResetForRun();
  if (RegressionCommands.empty()) return {"No model found", false};
  // Empty text with false: the error is already in the message list.
  if (MessagesHaveError()) return {"", false};
  // Only the first entry of the commands is solved; later ones are ignored here.
  const std::string& command = RegressionCommands.begin()->second;
  // The keyword match ignores case, but the original command goes to the solver so that column
  // names keep their case.
  const std::string lowered = Utf8Text::AsciiLower(command);
  if (StartsWithWord(lowered, "nlinfit ")) return SolveNonlinear(command);
  if (StartsWithWord(lowered, "integrate ")) return SolveIntegration(command);
  if (StartsWithWord(lowered, "polyfit ")) return SolvePolynomial(command);
  // Any command without a recognised keyword, whatever its first word, is treated as multilinear.
  return SolveMultilinear(command);
}

// The column of a name, checked to hold rows 1..rows.
static const std::vector<double>& RequireRows(const std::vector<double>* column, int rows,
                                              const std::string& name) {
  // Element 0 is unused, so rows 1..rows need a size of at least rows+1; with rows 5, a column of
  // size 5 is rejected and one of size 6 passes.
  if (column == nullptr || static_cast<int>(column->size()) <= rows) {
    // Only a solve that skipped a clean data step can get here.
    throw std::runtime_error("No values for the variable " + name);
  }
  return *column;
}

// Rows 1..RowCount of a name, as a 0-based array.
static std::vector<double> RowsOf(const std::vector<double>* column, int rows,
                                  const std::string& name) {
  const std::vector<double>& values = RequireRows(column, rows, name);
  // Drops element 0: for rows 3 and a column [_, a, b, c], the result is [a, b, c].
  return std::vector<double>(values.begin() + 1, values.begin() + 1 + rows);
}

std::pair<std::string, bool> EngReg::SolveNonlinear(const std::string& command) {
  REG::nlreg_strings_struct& model = NonlinearModel;
  // Skips the 8 characters of "nlinfit ", leaving "y = model" trimmed.
  const std::string_view rest = Utf8Text::Trim(std::string_view(command).substr(8));
  const std::size_t eq = rest.find('=');
  model.DependentName = std::string(Utf8Text::Trim(rest.substr(0, eq)));
  // Without '=', the whole rest becomes the dependent name and the model text is empty.
  model.ModelText = eq == std::string_view::npos ? std::string()
                                                 : std::string(Utf8Text::Trim(rest.substr(eq + 1)));
  // Each model variable is a parameter whose numbers hold, in order, the initial guess, a lower
  // bound and an upper bound.
  const int P = static_cast<int>(ModelVariables.size());
  const int N = RowCount;
  model.ParameterCount = P;
  model.ObservationCount = N;

  int count = 0;
  std::vector<std::string> names;
  bool ok = false;
  std::string message;
  // This first check only collects the names used in the model text.
  MathCompiler::CheckSyntax2(model.ModelText, nullptr, count, names, ok, message);
  // The names are taken to include every parameter; names {a, b, x} with P = 2 give 1 independent,
  // and a negative count is clamped to 0 below.
  model.IndependentCount = static_cast<int>(names.size()) - P;
  // Element 0 stays empty so that the names are 1-based; only names the table knows become
  // independents.
  model.IndependentNames.assign(1, "");
  for (const std::string& name : names) {
    if (IsKnown(name)) model.IndependentNames.push_back(name);
  }
  model.ParameterNames.assign(1, "");
  model.InitialGuesses.assign(1, 0.0);
  for (const auto& [name, numbers] : ModelVariables) {
    model.ParameterNames.push_back(name);
    model.InitialGuesses.push_back(numbers.empty() ? 0.0 : numbers[0]);
  }

  const std::vector<std::string> parameters(model.ParameterNames.begin() + 1,
                                            model.ParameterNames.end());
  const std::vector<std::string> independents(model.IndependentNames.begin() + 1,
                                              model.IndependentNames.end());
  model.ModelParser.Clear();
  // Parameters take parser variables 0..P-1 and independents the ones after, the layout
  // mrqcof_funcs writes into.
  model.ModelParser.Initialize(HelperArrays::CombineStringArrays(parameters, independents));
  std::vector<Token> tokens;
  if (!MathCompiler::CheckSyntax(model.ModelText, true, count, names, tokens, message)) {
    throw std::runtime_error("Error resolving nonlinear fit algebraic expression. " + message);
  }
  // The model goes in slot 0, the slot the fit evaluates.
  const MathParser::Result added = model.ModelParser.AddExpression(0, model.ModelText);
  if (!added.ok) {
    throw std::runtime_error("Error resolving nonlinear fit algebraic expression. " +
                             added.message);
  }

  const int K = model.IndependentCount > 0 ? model.IndependentCount : 0;
  std::vector<double> guesses(P + 1, 0.0), lower(P + 1, 0.0), upper(P + 1, 0.0);
  std::vector<bool> hasLower(P + 1, false), hasUpper(P + 1, false);
  int j = 0;
  // This walks the same map order as ParameterNames, so bound j belongs to parameter name j.
  for (const auto& [name, numbers] : ModelVariables) {
    ++j;
    guesses[j] = numbers.empty() ? 0.0 : numbers[0];
    if (numbers.size() >= 2) {
      lower[j] = numbers[1];
      hasLower[j] = true;
    }
    if (numbers.size() >= 3) {
      upper[j] = numbers[2];
      hasUpper[j] = true;
    }
  }
  const int rows = N > 0 ? N : 0;
  // X is 1-based in both rows and columns, with row 0 and column 0 left zero.
  REG::Matrix X(static_cast<std::size_t>(rows) + 1, std::vector<double>(K + 1, 0.0));
  // The loop also stops at the number of known names, so any column beyond them stays zero.
  for (int k = 1; k <= K && k < static_cast<int>(model.IndependentNames.size()); ++k) {
    const std::string& name = model.IndependentNames[k];
    const std::vector<double> column = RowsOf(ColumnValues(name), rows, name);
    for (int i = 1; i <= rows; ++i) X[i][k] = column[i - 1];
  }
  const std::vector<double> yRows =
      RowsOf(ColumnValues(model.DependentName), rows, model.DependentName);
  std::vector<double> y(static_cast<std::size_t>(rows) + 1, 0.0);
  for (int i = 1; i <= rows; ++i) y[i] = yRows[i - 1];
  const std::vector<std::string> xNames = model.IndependentNames;
  const std::string yName = model.DependentName;
  const std::string modelLine = yName + "=" + model.ModelText;
  // emplace creates the summary the fit fills, which is why SolveRegressionToJson prefers it; the
  // lambda lets the fit poll for an abort request.
  return REG::Solve_NonLinearRegression(
      MetaData, guesses, X, xNames, y, yName, modelLine, MessageList, lower, upper, hasLower,
      hasUpper, model, [this] { return Cancellation.IsAbortRequested(); }, fitSummary_.emplace());
}

std::pair<std::string, bool> EngReg::SolveIntegration(const std::string& command) {
  std::string y, x, x1Text, x2Text, method;
  bool sectionsGiven = false;
  int sections = 0;
  if (!HelperFastLinesParser::IntegrateCommand(command, y, x, x1Text, x2Text, method, sectionsGiven,
                                               sections)) {
    return {"Invalid integration model entered. ", false};
  }
  double x1 = 0;
  double x2 = 0;
  // An empty bound or one that cannot be read as a number stops the run with a message instead of
  // throwing.
  if (x1Text.empty() || !InvariantNumber::TryParseLenient(x1Text, x1)) {
    return {"Invalid x1 value for the integration model. Must be numeric. ", false};
  }
  if (x2Text.empty() || !InvariantNumber::TryParseLenient(x2Text, x2)) {
    return {"Invalid x2 value for the integration model. Must be numeric. ", false};
  }
  // A blank method skips the check and maps to code 0 below.
  if (!Utf8Text::Trim(method).empty()) {
    bool accepted = false;
    for (std::string_view name : IntegrationMethods) accepted = accepted || method == name;
    if (!accepted) {
      return {"Invalid integration method name '" + method + "'. Must be one of: ccs, akm, lin. ",
              false};
    }
  }
  // Without a given count, 100 sections are used.
  const int n = sectionsGiven ? sections : 100;
  // ccs gives 1 and lin gives 2; akm and a blank method give 0.
  const int code = method == "ccs" ? 1 : method == "lin" ? 2 : 0;
  std::vector<double> xs = RowsOf(ColumnValues(x), RowCount, x);
  std::vector<double> ys = RowsOf(ColumnValues(y), RowCount, y);
  // The points are reordered in pairs by ascending x before integrating, so the table's row order
  // does not matter.
  InterpolationInput::SortTogether(xs, ys);
  return REG::Solve_Integration_RegressionToJson(MetaData, code, xs, x, ys, y, n, MessageList, x1,
                                                 x2);
}

std::pair<std::string, bool> EngReg::SolvePolynomial(const std::string& command) {
  const std::vector<std::string> tokens = SplitCommandTokens(command);
  // The command needs at least the keyword, an x name and a y name.
  if (tokens.size() < 3) return {"Invalid polynomial regression model entered. ", false};
  // A trailing "origin" token asks for a fit through the origin; the order comes from
  // PolynomialOrder, not from the command.
  const bool origin = tokens.back() == "origin";
  const int N = RowCount;
  const std::vector<double> x = RowsOf(ColumnValues(tokens[1]), N, tokens[1]);
  const std::vector<double> y = RowsOf(ColumnValues(tokens[2]), N, tokens[2]);
  // Columns 1 and 2 of each 1-based row hold x and y; column 0 stays zero.
  REG::Matrix data(static_cast<std::size_t>(N) + 1, std::vector<double>(3, 0.0));
  for (int i = 1; i <= N; ++i) {
    data[i][1] = x[i - 1];
    data[i][2] = y[i - 1];
  }
  return REG::Solve_Polynomial_RegressionToJson(MetaData, N, data, tokens[1], tokens[2], origin,
                                                PolynomialOrder, MessageList);
}

std::pair<std::string, bool> EngReg::SolveMultilinear(const std::string& command) {
  const std::vector<std::string> tokens = SplitCommandTokens(command);
  const bool origin = !tokens.empty() && tokens.back() == "origin";
  // Tokens are the keyword, K x names, the y name and an optional "origin"; "fit x1 x2 y origin"
  // gives 5 - 2 - 1 = 2.
  const int K = static_cast<int>(tokens.size()) - 2 - (origin ? 1 : 0);
  // Fewer than two tokens, or only a keyword and "origin", is rejected.
  if (K < 0) return {"Invalid multilinear regression model entered. ", false};
  const int N = RowCount;
  std::vector<const std::vector<double>*> xColumns;
  std::vector<std::string> xNames(1, "");
  // The table's own columns go to the fit: no copy of a column on the way.
  for (int j = 1; j <= K; ++j) {
    // These point at full 1-based columns, element 0 included, and not at 0-based copies.
    xColumns.push_back(&RequireRows(ColumnValues(tokens[j]), N, tokens[j]));
    xNames.push_back(tokens[j]);
  }
  const std::string& yName = tokens[K + 1];
  const std::vector<double>& y = RequireRows(ColumnValues(yName), N, yName);
  return REG::Solve_Multi_Linear_RegressionToJson(MetaData, xColumns, y, N, origin, xNames, yName,
                                                  MessageList);
}

}  // namespace varkolin
