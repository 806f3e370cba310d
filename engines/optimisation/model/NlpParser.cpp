/*
 * Builds one validated optimisation model inside a single MathParser and evaluates it at points.
 * The constructor checks the objective and explicit definitions, lays out the parser's variables
 * and expression slots, and records any failure in IsReady and Error rather than throwing. Each
 * evaluation clears the parser's error, writes the point into the variable slots (and, for a fit,
 * a table row), evaluates the explicit definitions in order, then reads the slot it needs,
 * throwing NlpEvalException on a parser error. Constraint rows found affine are computed from
 * gradients taken once, on the first constraint evaluation.
 */
#include "engines/optimisation/model/NlpParser.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "engines/optimisation/model/NlpModelChecks.h"
#include "language/expression/CurvaturePattern.h"
#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

bool IsReservedWord(const std::string& name) {
  // The name is lowered before the comparison, so a name in any letter case matches a lower-case
  // entry of the compiler's word lists.
  const std::string lower = Utf8Text::AsciiLower(name);
  for (std::string_view word : MathCompiler::FunctionNames) {
    if (word == lower) return true;
  }
  for (std::string_view word : MathCompiler::BooleanOperators) {
    if (word == lower) return true;
  }
  for (std::string_view word : MathCompiler::Verbs) {
    if (word == lower) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += separator;
    text += names[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> NlpParser::DependencyNames(std::string_view expression) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (std::string& name : HelperFastLinesParser::GetInnerVariablesNames(expression)) {
    // Reserved words and repeats are dropped, keeping the first occurrence: "a*b + sin(a)" yields
    // a, b.
    if (IsReservedWord(name) || !seen.insert(name).second) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::pair<bool, std::string> NlpParser::ExprReferencesAny(
    const std::unordered_set<std::string>* set, const std::vector<std::string>* names) {
  // A null or empty set, or null names, means no match rather than an error; the name returned is
  // the first one in `names` order, not in set order.
  if (set == nullptr || set->empty() || names == nullptr) return {false, ""};
  for (const std::string& name : *names) {
    if (set->count(name) != 0) return {true, name};
  }
  return {false, ""};
}

NlpParser::NlpParser(std::vector<std::string> modelNames, std::string objective,
                     std::vector<std::string> equalities, std::vector<std::string> inequalities,
                     ExplicitPairs explicitDefinitions, std::optional<DataTableColumns> tableData,
                     int rowCount, bool isFit, std::string targetName)
    : ModelNames(std::move(modelNames)),
      ExplicitDefinitions(std::move(explicitDefinitions)),
      RowCount(rowCount),
      TableData(std::move(tableData)),
      IsFit(isFit),
      TargetName(std::move(targetName)) {
  if (TableData) {
    // The columns are copied in TableData's own order, which lets SetRow take column c as entry c.
    for (const auto& entry : *TableData) TableColumns.push_back(entry.first);
  }
  // On failure, Fail has already set IsReady false and Error; only success needs both reset here.
  if (Build(std::move(objective), std::move(equalities), std::move(inequalities))) {
    IsReady = true;
    Error.clear();
  }
}

bool NlpParser::Fail(std::string text) {
  IsReady = false;
  Error = std::move(text);
  return false;
}

bool NlpParser::Build(std::string objective, std::vector<std::string> equalities,
                      std::vector<std::string> inequalities) {
  IsReady = true;
  TargetIndex = -1;
  // These counts fix where the inequality slots begin: with E definitions and 2 equalities, the
  // first inequality is slot 1+E+2.
  EqualityCount = static_cast<int>(equalities.size());
  InequalityCount = static_cast<int>(inequalities.size());

  // ReadObjective receives the definitions by reference and puts them into dependency order, so
  // the list built below follows the same order ParserNames uses.
  const NlpModelChecks::ObjectiveRead read =
      NlpModelChecks::ReadObjective(objective, ModelNames, ExplicitDefinitions, TableData);
  if (read.Error) return Fail(*read.Error);
  const NlpModelChecks::KnownNames& known = read.Known;
  // Slot layout: 0 the objective, then the definitions, equalities and inequalities; with E=2, one
  // equality and one inequality this fills slots 0 to 4.
  std::vector<std::string> expressions{objective};
  for (const auto& [name, expression] : ExplicitDefinitions) expressions.push_back(expression);
  expressions.insert(expressions.end(), equalities.begin(), equalities.end());
  expressions.insert(expressions.end(), inequalities.begin(), inequalities.end());

  const std::vector<std::string> names =
      NlpModelChecks::ParserNames(ModelNames, ExplicitDefinitions, TableColumns, IsFit);
  Parser.Clear();
  if (IsFit) {
    // The target may be a decision variable, a definition or a column; the first match is kept,
    // and SolveResidualsAndYobs reads that variable after each row.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == TargetName) {
        TargetIndex = static_cast<int>(i);
        break;
      }
    }
    if (TargetIndex < 0) {
      return Fail("LSQ target variable '" + TargetName +
                  "' was no found in the set of variables in the parser. List of variables: " +
                  Join(names, ", "));
    }
  }
  Parser.Initialize(names);

  // The first expression that fails to compile stops the build, and its slot is reported counting
  // from 0.
  for (std::size_t slot = 0; slot < expressions.size(); ++slot) {
    const MathParser::Result added =
        Parser.AddExpression(static_cast<int>(slot), expressions[slot], true);
    if (!added.ok) {
      return Fail("Error setting/parsing expression " + std::to_string(slot) + ": '" +
                  expressions[slot] + "' " + added.message);
    }
  }

  // The constraints' names are checked only after every expression has compiled, so a compile
  // error is reported first.
  if (const std::optional<std::string> error =
          NlpModelChecks::CheckConstraints(equalities, inequalities, known, IsFit)) {
    return Fail(*error);
  }
  return true;
}

std::string NlpParser::ErrorMessage() const {
  // Whitespace-only texts count as absent; when both texts are present they are joined with one
  // space.
  const bool construction = !IsReady && !Utf8Text::Trim(Error).empty();
  const std::string parserMessage = Parser.ErrorFlag() ? Parser.ErrorMessage() : std::string();
  const bool parser = !Utf8Text::Trim(parserMessage).empty();
  if (construction && parser) return Error + " " + parserMessage;
  if (construction) return Error;
  if (parser) return parserMessage;
  return "";
}

void NlpParser::ThrowIfEvalError(int slot, std::string_view what, int number,
                                 std::string_view name) const {
  NlpModelChecks::ThrowIfEvalError<NlpEvalException>(Parser, slot, what, number, name);
}

void NlpParser::SetPoint(const std::vector<double>& x) {
  NlpModelChecks::SetPoint<NlpEvalException>(Parser, ModelNames.size(), x);
}

void NlpParser::EvaluateExplicits() {
  NlpModelChecks::EvaluateExplicits<NlpEvalException>(Parser, ModelNames.size(),
                                                      ExplicitDefinitions);
}

void NlpParser::SetRow(int row) {
  if (!IsFit) return;
  // Columns follow the M decision variables and the E definitions: with M=3 and E=2, column 0 is
  // parser variable 5.
  const int first = static_cast<int>(ModelNames.size() + ExplicitDefinitions.size());
  for (std::size_t c = 0; c < TableColumns.size(); ++c) {
    // TableColumns are TableData's keys in order: column c is entry c.
    const std::vector<double>* values =
        TableData && c < TableData->size() ? &TableData->At(c).second : nullptr;
    // `row` indexes each column's values directly (SolveResiduals passes 1 through RowCount); a
    // row beyond a column's data, or a column absent from TableData, throws instead of leaving the
    // previous value in place.
    if (values == nullptr || static_cast<std::size_t>(row) >= values->size()) {
      throw NlpEvalException(NlpModelChecks::MissingCellText(TableColumns[c], row));
    }
    Parser.SetVariable(first + static_cast<int>(c), (*values)[static_cast<std::size_t>(row)]);
  }
}

double NlpParser::ResidualAtRow(const std::vector<double>& x, int row) {
  // The error is cleared first so that an earlier failure is not reported as this row's. The row
  // is set before the definitions run, so definitions that read columns see this row.
  Parser.ClearError();
  SetRow(row);
  SetPoint(x);
  EvaluateExplicits();
  const double residual = Parser.EvaluateExpression(0);
  if (Parser.ErrorFlag()) {
    throw NlpEvalException(NlpModelChecks::ResidualErrorText(row, Parser.ErrorMessage()));
  }
  return residual;
}

double NlpParser::SolveObjective(const std::vector<double>& x) {
  if (IsFit) {
    double sum = 0;
    // A fit's slot 0 holds the residual, and its objective is the sum of squares: residuals 1 and
    // -2 give 5.
    for (double r : SolveResiduals(x)) sum += r * r;
    return sum;
  }
  Parser.ClearError();
  SetPoint(x);
  EvaluateExplicits();
  const double value = Parser.EvaluateExpression(0);
  if (Parser.ErrorFlag()) {
    throw NlpEvalException("Runtime error while evaluating objective function: " +
                           Parser.ErrorMessage());
  }
  return value;
}

std::vector<double> NlpParser::SolveH(const std::vector<double>& x) {
  // before = E places the first equality at slot E+1; SolveG adds EqualityCount to start after the
  // equalities.
  return SolveConstraintRows(x, static_cast<int>(ExplicitDefinitions.size()), EqualityCount,
                             "equality");
}

std::vector<double> NlpParser::SolveG(const std::vector<double>& x) {
  return SolveConstraintRows(x, static_cast<int>(ExplicitDefinitions.size()) + EqualityCount,
                             InequalityCount, "inequality");
}

std::vector<double> NlpParser::SolveConstraintRows(const std::vector<double>& x, int before,
                                                   int count, std::string_view kind) {
  // Taking the affine rows moves the parser's point to the origin, so this runs before SetPoint
  // writes x.
  if (!affineTaken_) TakeAffineRows();
  Parser.ClearError();
  SetPoint(x);
  EvaluateExplicits();
  std::vector<double> values(static_cast<std::size_t>(count));
  // Turns a slot offset into the row numbering shared by equalities and inequalities; for SolveG
  // this equals EqualityCount.
  const int firstRow = before - static_cast<int>(ExplicitDefinitions.size());
  for (int j = 1; j <= count; ++j) {
    double& value = values[static_cast<std::size_t>(j - 1)];
    // An affine row with a finite value skips the interpreter; any other row is evaluated in slot
    // before+j, and errors name it 1-based within its kind.
    if (AffineRowValue(firstRow + j - 1, x, value)) continue;
    value = Parser.EvaluateExpression(before + j);
    if (Parser.ErrorFlag()) {
      throw NlpEvalException("Runtime error while evaluating " + std::string(kind) + " #" +
                             std::to_string(j) + ": " + Parser.ErrorMessage());
    }
  }
  return values;
}

std::vector<double> NlpParser::SolveResiduals(const std::vector<double>& x) {
  std::vector<double> residuals;
  // A negative RowCount reserves nothing, and the loop below then runs zero times.
  residuals.reserve(static_cast<std::size_t>(std::max(RowCount, 0)));
  for (int r = 1; r <= RowCount; ++r) residuals.push_back(ResidualAtRow(x, r));
  return residuals;
}

std::pair<std::vector<double>, std::vector<double>> NlpParser::SolveResidualsAndYobs(
    const std::vector<double>& x) {
  std::pair<std::vector<double>, std::vector<double>> result;
  for (int r = 1; r <= RowCount; ++r) {
    result.first.push_back(ResidualAtRow(x, r));
    // Read after the row's explicit definitions, so a derived observation
    // is this row's.
    result.second.push_back(Parser.VariableValue(TargetIndex));
  }
  return result;
}

std::optional<std::vector<std::pair<int, int>>> NlpParser::CurvaturePairs() const {
  // Without a completed build the slots may not match the layout that CurvaturePairsOf assumes.
  if (!IsReady) return std::nullopt;
  return CurvaturePairsOf(Parser, ModelNames.size(), ExplicitDefinitions.size(), EqualityCount,
                          InequalityCount, IsFit);
}

std::optional<std::vector<std::pair<int, int>>> NlpParser::CurvaturePairsOf(
    const MathParser& parser, std::size_t modelCount, std::size_t explicitCount, int equalityCount,
    int inequalityCount, bool isFit) {
  const std::vector<CompiledExpression>& expressions = parser.Expressions();
  const std::size_t m = modelCount;
  const std::size_t e = explicitCount;
  const std::size_t slots =
      1 + e + static_cast<std::size_t>(equalityCount) + static_cast<std::size_t>(inequalityCount);
  // Fewer compiled expressions than the layout needs gives no answer rather than a read past the
  // end.
  if (expressions.size() < slots) return std::nullopt;
  CurvaturePattern pattern(m);
  // One entry per parser variable; each decision variable stands for itself, and table columns
  // stay empty, so they couple no decision variables.
  std::vector<CurvaturePattern::Inputs> inputsOf(parser.VariableNames().size());
  for (std::size_t v = 0; v < m && v < inputsOf.size(); ++v) inputsOf[v] = {static_cast<int>(v)};
  CurvaturePattern::Inputs dependsOn;
  // Each definition reads only the ones before it, so one pass in their
  // order knows what every derived variable stands for.
  for (std::size_t d = 0; d < e; ++d) {
    if (!pattern.Add(expressions[1 + d].Code, inputsOf, dependsOn)) return std::nullopt;
    if (m + d < inputsOf.size()) inputsOf[m + d] = dependsOn;
  }
  for (std::size_t slot = 0; slot < slots; ++slot) {
    // The definitions were already added to the pattern in the first pass; adding them again would
    // only repeat their pairs.
    if (slot >= 1 && slot <= e) continue;
    if (!pattern.Add(expressions[slot].Code, inputsOf, dependsOn)) return std::nullopt;
    // A fit's objective is the sum of its squared residuals.
    if (slot == 0 && isFit) pattern.CoupleAll(dependsOn);
  }
  return pattern.Pairs();
}

OrderedMap<double> NlpParser::GetExplicitVariables() const {
  return NlpModelChecks::ExplicitValues(Parser, ModelNames.size(), ExplicitDefinitions);
}

}  // namespace varkolin
