/*
 * Builds the expression evaluator behind an optimisation model and evaluates it at given points.
 * Setup checks the objective and constraints, fixes the parser's variable list and loads each
 * expression into a numbered slot. Slot 0 holds the objective, then each explicit definition, then
 * the equalities, then the inequalities. Each evaluation writes the point with SetPoint and runs
 * EvaluateExplicits before any slot that may read an explicit name. For a fit with data rows, each
 * row's column values are loaded first, and the objective becomes the sum of the squared per-row
 * residuals.
 */
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engines/kernels/IntIndexed.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/model/NlpModelChecks.h"

namespace varkolin {
namespace {

// Joins names with ", " for error text, so {"a","b"} gives "a, b" and an empty list gives an empty
// string.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

using Evaluator = OptConNlpEngine::NlpParser;

// Marks the evaluator not ready and keeps the text in Error, then hands the same text back as a
// failed result so a caller can return it directly.
std::pair<std::string, bool> Evaluator::SetError(std::string text) {
  IsReady = false;
  Error = text;
  return {std::move(text), false};
}

// Forwards to the shared parser helper of the same name and adds nothing of its own.
std::pair<bool, std::string> Evaluator::ExprReferencesAny(
    const std::unordered_set<std::string>* set, const std::vector<std::string>* names) {
  return varkolin::NlpParser::ExprReferencesAny(set, names);
}

// Every stored input is replaced before any check runs, so a failed Setup still leaves the new
// inputs in place; each failure returns its message paired with false.
std::pair<std::string, bool> Evaluator::Setup(
    std::vector<std::string> modelNames, std::string objective, std::vector<std::string> equalities,
    std::vector<std::string> inequalities, ExplicitPairs explicitDefinitions,
    std::vector<std::string> tableColumns, std::optional<DataTableColumns> tableData, int rowCount,
    bool fitFlag, std::string targetName) {
  ModelNames = std::move(modelNames);
  ExplicitDefinitions = std::move(explicitDefinitions);
  TableColumns = std::move(tableColumns);
  TableData = std::move(tableData);
  RowCount = rowCount;
  TargetName = std::move(targetName);
  EqualityCount = static_cast<int>(equalities.size());
  InequalityCount = static_cast<int>(inequalities.size());
  ObjectiveColumns.clear();
  TargetIndex = -1;
  columnPositions_.clear();
  // columnPositions_ lines up with TableColumns by index; -1 marks a column the table lacks, or no
  // table at all, and SetRow turns that into a missing-cell error only when a row is read.
  for (const std::string& column : TableColumns)
    columnPositions_.push_back(TableData ? TableData->IndexOf(column) : -1);

  const NlpModelChecks::ObjectiveRead read =
      NlpModelChecks::ReadObjective(objective, ModelNames, ExplicitDefinitions, TableData);
  if (read.Error) return SetError(*read.Error);
  const NlpModelChecks::KnownNames& known = read.Known;
  // Only objective variables that name a table column are kept, in the order ReadObjective lists
  // them.
  for (const std::string& v : read.Variables) {
    if (known.Columns.count(v) != 0) ObjectiveColumns.push_back(v);
  }

  // Every fit with data rows is evaluated row by row, also when its
  // objective reaches the table only through explicit definitions
  // ("yc = y/2", "fit: yc = a*x + b"): otherwise the columns those
  // definitions read would not be declared.
  IsFit = fitFlag && rowCount > 0;
  // The constraints are checked against the names the objective read found and against IsFit, so
  // this check must come after IsFit is set.
  if (const std::optional<std::string> error =
          NlpModelChecks::CheckConstraints(equalities, inequalities, known, IsFit)) {
    return SetError(*error);
  }

  const std::vector<std::string> names =
      NlpModelChecks::ParserNames(ModelNames, ExplicitDefinitions, TableColumns, IsFit);
  Parser.Clear();
  // TargetIndex is the target's position in the same list later passed to Initialize, which makes
  // it a parser variable index; it stays -1 when not fitting or when the name is absent.
  if (IsFit) {
    const auto target = std::find(names.begin(), names.end(), TargetName);
    if (target != names.end()) TargetIndex = static_cast<int>(target - names.begin());
  }
  Parser.Initialize(names);
  if (Parser.ErrorFlag()) {
    return {"Error setting the parser variables. " + Parser.ErrorMessage() + " \r\nVariables: '" +
                Join(names) + "' ",
            false};
  }

  // The slots after 0 must keep the order that EvaluateConstraints computes, so reordering these
  // loops would make it read the wrong expressions.
  MathParser::Result added = Parser.AddExpression(0, objective, true);
  if (!added.ok)
    return {"Error setting the objective function '" + objective + "' " + added.message, false};
  // Example: with 2 explicit definitions, 1 equality and 2 inequalities, the definitions take
  // slots 1 and 2, the equality slot 3 and the inequalities slots 4 and 5.
  int slot = 1;
  for (const auto& [name, expression] : ExplicitDefinitions) {
    added = Parser.AddExpression(slot++, expression, true);
    if (!added.ok) {
      return SetError("Error setting explicit expression after reordering: '" + name + " = " +
                      expression + "' " + added.message);
    }
  }
  for (std::size_t k = 0; k < equalities.size(); ++k) {
    added = Parser.AddExpression(slot++, equalities[k], true);
    if (!added.ok) {
      return SetError("Error setting the equality constraint #" + std::to_string(k + 1) + ": '" +
                      equalities[k] + "' " + added.message);
    }
  }
  for (std::size_t k = 0; k < inequalities.size(); ++k) {
    added = Parser.AddExpression(slot++, inequalities[k], true);
    if (!added.ok) {
      return SetError("Error setting the inequality constraint #" + std::to_string(k + 1) + ": '" +
                      inequalities[k] + "' " + added.message);
    }
  }

  IsReady = true;
  Error.clear();
  return {"", true};
}

void Evaluator::ThrowIfEvalError(int slot, std::string_view what, int number,
                                 std::string_view name) const {
  NlpModelChecks::ThrowIfEvalError<OptConNlpEngine::NlpEvalException>(Parser, slot, what, number,
                                                                      name);
}

void Evaluator::SetPoint(const std::vector<double>& x) {
  NlpModelChecks::SetPoint<OptConNlpEngine::NlpEvalException>(Parser, ModelNames.size(), x);
}

void Evaluator::EvaluateExplicits() {
  NlpModelChecks::EvaluateExplicits<OptConNlpEngine::NlpEvalException>(Parser, ModelNames.size(),
                                                                       ExplicitDefinitions);
}

// Writes this row's value of each table column into parser variable first + c, right after the
// model and explicit variables; a column the table lacks, or a row the column does not hold,
// throws the engine's evaluation exception naming the cell.
void Evaluator::SetRow(int row) {
  const int first = static_cast<int>(ModelNames.size() + ExplicitDefinitions.size());
  for (int c = 0; c < ColumnCount(); ++c) {
    const std::string& column = IntIndexed<const std::string>{TableColumns}[c];
    const long position = IntIndexed<const long>{columnPositions_}[c];
    const std::vector<double>* values =
        TableData && position >= 0 ? &TableData->At(static_cast<std::size_t>(position)).second
                                   : nullptr;
    if (values == nullptr || !IntIndexed<const double>{*values}.Holds(row)) {
      throw OptConNlpEngine::NlpEvalException(NlpModelChecks::MissingCellText(column, row));
    }
    Parser.SetVariable(first + c, IntIndexed<const double>{*values}[row]);
  }
}

// Each row starts clean: an error left by an earlier call or an earlier
// row must not be reported against this one.
void Evaluator::PrepareRow(const std::vector<double>& x, int row) {
  Parser.ClearError();
  SetRow(row);
  SetPoint(x);
  EvaluateExplicits();
}

// For a fit, residuals of 1 and -2 give an objective of 5; otherwise slot 0 is evaluated once at x
// after the explicits.
double Evaluator::SolveObjective(const std::vector<double>& x) {
  Parser.ClearError();
  if (IsFit) {
    double sum = 0;
    for (double r : SolveResiduals(x)) sum += r * r;
    return sum;
  }
  SetPoint(x);
  EvaluateExplicits();
  const double value = Parser.EvaluateExpression(0);
  // The error check receives the slot index plus one, here 1 for slot 0, and every check in this
  // file uses the same offset.
  ThrowIfEvalError(1, "objective", 0, "");
  return value;
}

void Evaluator::SolveConstraints(const std::vector<double>& x, std::vector<double>& equalities,
                                 std::vector<double>& inequalities) {
  EvaluateConstraints(x, &equalities, &inequalities);
}

std::vector<double> Evaluator::SolveEqualities(const std::vector<double>& x) {
  std::vector<double> equalities;
  EvaluateConstraints(x, &equalities, nullptr);
  return equalities;
}

std::vector<double> Evaluator::SolveInequalities(const std::vector<double>& x) {
  std::vector<double> inequalities;
  EvaluateConstraints(x, nullptr, &inequalities);
  return inequalities;
}

// Either output may be null to skip that list. A non-null list is resized to its count and filled
// in declaration order: equality j comes from slot e + j and inequality j from slot e +
// EqualityCount + j.
void Evaluator::EvaluateConstraints(const std::vector<double>& x, std::vector<double>* equalities,
                                    std::vector<double>* inequalities) {
  Parser.ClearError();
  SetPoint(x);
  EvaluateExplicits();
  const int e = static_cast<int>(ExplicitDefinitions.size());
  if (equalities != nullptr) {
    equalities->assign(CountOf(EqualityCount), 0.0);
    for (int j = 1; j <= EqualityCount; ++j) {
      IntIndexed<double>{*equalities}[j - 1] = Parser.EvaluateExpression(e + j);
      ThrowIfEvalError(e + j + 1, "equality #", j, "");
    }
  }
  if (inequalities != nullptr) {
    inequalities->assign(CountOf(InequalityCount), 0.0);
    for (int j = 1; j <= InequalityCount; ++j) {
      IntIndexed<double>{*inequalities}[j - 1] = Parser.EvaluateExpression(e + EqualityCount + j);
      ThrowIfEvalError(e + EqualityCount + j + 1, "inequality #", j, "");
    }
  }
}

// With no rows the result is empty. Otherwise rows 1 through RowCount each give one residual, and
// each row is prepared fresh so values or errors from an earlier row cannot carry over.
std::vector<double> Evaluator::SolveResiduals(const std::vector<double>& x) {
  std::vector<double> residuals;
  if (RowCount <= 0) return residuals;
  residuals.reserve(CountOf(RowCount));
  for (int r = 1; r <= RowCount; ++r) {
    PrepareRow(x, r);
    residuals.push_back(Parser.EvaluateExpression(0));
    ThrowIfEvalError(1, "objective residual", 0, "");
  }
  return residuals;
}

// Pairs each residual with the observed value, read back from the target's parser variable once
// the row and explicits are set; an evaluation error is reported with its row number.
std::pair<std::vector<double>, std::vector<double>> Evaluator::SolveResidualsAndYobs(
    const std::vector<double>& x) {
  std::pair<std::vector<double>, std::vector<double>> result;
  for (int r = 1; r <= RowCount; ++r) {
    PrepareRow(x, r);
    const double residual = Parser.EvaluateExpression(0);
    if (Parser.ErrorFlag()) {
      throw OptConNlpEngine::NlpEvalException(
          NlpModelChecks::ResidualErrorText(r, Parser.ErrorMessage()));
    }
    result.first.push_back(residual);
    result.second.push_back(Parser.VariableValue(TargetIndex));
  }
  return result;
}

// Reads the current values of the explicit definitions, so the result reflects the last point and
// row that were evaluated.
OrderedMap<double> Evaluator::GetExplicitVariables() const {
  return NlpModelChecks::ExplicitValues(Parser, ModelNames.size(), ExplicitDefinitions);
}

}  // namespace varkolin
