/*
 * Checks the lines of an NLP program and fills a ValidationOutputs record. It does this in two
 * stages. First, one pass offers each executable line outside the data table to a fixed list of
 * recognisers: objective, guess/bounds, explicit definition, inequality, then equality. Second, a
 * fixed list of whole-program checks reads what that pass collected. An NlpValidation value
 * carries the program, the outputs being filled and the objective line indices from one stage to
 * the next. Errors carry 1-based line numbers, or -1 for findings about the whole program, and
 * ValidateNlpSourceLines returns true only when no error was recorded.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/optimisation/model/NlpParser.h"
#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// Default value of an unset bound side, and the marker of an unbounded side in messages and
// checks.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Formats bounds and guesses for messages through InvariantNumber::ToShortest.
std::string R(double value) {
  return InvariantNumber::ToShortest(value);
}

// Decimal text of counts and 1-based line numbers.
std::string Number(long long value) {
  return std::to_string(value);
}

// Runs of non-white characters, in order.
std::vector<std::string_view> SplitAtWhiteSpace(std::string_view text) {
  // Decodes the text code point by code point, so non-ASCII white space also separates items.
  // `start` holds the byte offset of the current run, or npos between runs; for example, "1  -2 5"
  // gives "1", "-2" and "5".
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  std::size_t start = npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = Utf8Text::DecodeNext(text, pos);
    if (Utf8Text::IsWhiteSpace(cp)) {
      // `at` is the byte offset of the white character, so the run ends just before it.
      if (start != npos) items.push_back(text.substr(start, at - start));
      start = npos;
    } else if (start == npos) {
      start = at;
    }
  }
  // A run that reaches the end of the text has no closing white space and is pushed here.
  if (start != npos) items.push_back(text.substr(start));
  return items;
}

// A comparison written with two characters. Read by the constraint
// recognisers it would lose a character: "x - 2 >= 0" would become the
// equality "x - 2 >", "x - 2 => 0" the inequality "x - 2 =".
bool HasTwoCharacterComparison(std::string_view text) {
  return text.find(">=") != npos || text.find("<=") != npos || text.find("=>") != npos;
}

// The hint is chosen by the first test that matches, so any '<' or '>' wins over '='; "x >= 2"
// gets the inequality hint.
std::string UnrecognizedLineHint(std::string_view raw) {
  if (raw.find('>') != npos || raw.find('<') != npos) {
    return "Inequality constraints must be written in the form 'expr > 0'. Please rewrite the "
           "expression accordingly.";
  }
  if (raw.find('=') != npos) {
    return "Equality constraints must be written in the form 'expr = 0'. Please rewrite the "
           "expression accordingly.";
  }
  return "Remove it or prefix with # to comment it out.";
}

// Linear scan with exact, case-sensitive comparison.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// ---- The validator's walk ------------------------------------------------

using Outputs = NlpParser::ValidationOutputs;

// What the line pass found and the whole-program checks read.
struct NlpValidation {
  // Held by reference; the program and the outputs must outlive this value.
  const ProgramMetaData& program;
  Outputs& out;
  // When true, every guess/bounds line with an infinite side is an error, and
  // NoteUnboundedVariables adds no notes.
  bool requireFiniteBounds;
  // A copy of the program's table description, taken at construction.
  DataTableInfo table;
  // 0-based indices of every objective line in source order; only the first one fills the outputs.
  std::vector<int> objectiveLines;
  // The right-hand side of a fit line; for a fit, out.objectiveExpression holds the residual form
  // instead.
  std::string fitModel;
  // Recognisers' outputs, kept between lines so that their buffers are reused.
  std::string keyword, name, expression, rest;

  NlpValidation(const ProgramMetaData& p, Outputs& o, bool finiteBounds)
      : program(p), out(o), requireFiniteBounds(finiteBounds), table(p.DataTableInfo()) {}

  void Error(std::string text, int line) { out.errors.push_back({std::move(text), line}); }
  // Checks guarded by this test do nothing when CountObjectives has already reported zero or
  // several objectives.
  bool OneObjective() const { return objectiveLines.size() == 1; }
  const std::vector<std::string>& Columns() const { return table.ColumnNames; }
  // The text the objective's variables are read from: a fit's model.
  const std::string& ObjectiveModel() const {
    // For a fit, the residual text would also list the target, so variables are read from the
    // model alone.
    return out.isFit ? fitModel : out.objectiveExpression;
  }
};

// `raw` refers to the copy made in ReadLines, and `text` is a view into it; both are valid only
// during that line's iteration.
struct SourceLine {
  int index;
  const std::string& raw;
  std::string_view text;  // trimmed
  int Number() const { return index + 1; }
};

void ResetOutputs(Outputs& out) {
  // -1 marks that no objective has been seen; NoteDefaultBounds and the program checks read it.
  out.objectiveLine = -1;
  out.objectiveExpression.clear();
  out.guessBounds.clear();
  out.explicitDefinitions.clear();
  out.equalities.clear();
  out.inequalities.clear();
  out.tableColumns.clear();
  out.tableData.clear();
  out.isFit = false;
  out.objectiveName.clear();
  out.refused = false;
}

// ---- Line recognisers, in the order they are tried -----------------------

// Later objective lines are only counted; the count check reports them.
bool TakeObjective(NlpValidation& v, const SourceLine& line) {
  // NlpObjective fills the keyword, name and expression buffers.
  if (!HelperFastLinesParser::NlpObjective(line.text, v.keyword, v.name, v.expression))
    return false;
  // Recorded before the count test, so every objective line is counted.
  v.objectiveLines.push_back(line.index);
  // A second or later objective is still taken, so it is not also reported as unrecognised.
  if (v.objectiveLines.size() != 1) return true;
  Outputs& out = v.out;
  out.objectiveLine = line.index;
  out.objectiveName = v.name;
  // The keyword is compared ignoring ASCII case; any other keyword takes the plain minimisation
  // branch.
  out.isFit = Utf8Text::EqualsIgnoreAsciiCase(v.keyword, "fit");
  if (!out.isFit) {
    out.objectiveExpression = v.expression;
    return true;
  }
  v.fitModel = v.expression;
  // For name y and expression a*x + b, the objective becomes y-(a*x + b).
  out.objectiveExpression = v.name + "-(" + v.expression + ")";
  // With an empty name the outputs are still filled, and the error is raised at this line.
  if (v.name.empty()) {
    v.Error(
        "Invalid syntax for 'fit:'. Expected format is 'fit: variable = expression'. For "
        "example: fit: y = a*x + b",
        line.Number());
  }
  return true;
}

// Called only when a side is infinite. The note is always added; an error is added as well when
// finite bounds are required or a fit line came earlier.
void NoteDefaultBounds(NlpValidation& v, const SourceLine& line, double lower, double upper) {
  const std::string& name = v.name;
  // For example, bounds -inf and 10 give "(-∞, 10)".
  const std::string l = lower == -kInfinity ? std::string("(-∞") : "(" + R(lower);
  const std::string u = upper == kInfinity ? std::string("+∞)") : R(upper) + ")";
  v.out.infos.push_back("Info: variable '" + name + "' using default bound(s) " + l + ", " + u +
                        ".");
  // Only a fit line above this one counts: the pass has not seen later lines.
  if (v.requireFiniteBounds || (v.out.objectiveLine >= 0 && v.out.isFit)) {
    v.Error("bounds required for '" + name + "'. Use '" + name +
                "|init lower upper' with finite numbers.",
            line.Number());
  }
}

// The first of two lines for one variable stays.
bool TakeGuessBounds(NlpValidation& v, const SourceLine& line) {
  if (!HelperFastLinesParser::NlpGuessBounds(line.text, v.name, v.rest)) return false;
  const std::string& name = v.name;
  // A second line for the same name is taken and reported with both line numbers, and the first
  // entry stays.
  if (const NlpParser::GuessBounds* previous = v.out.guessBounds.Find(name)) {
    v.Error("duplicate GuessBounds for variable '" + name + "' (previous at line " +
                Number(previous->Line + 1) + ").",
            line.Number());
    return true;
  }
  double init = 0, lower = 0, upper = 0;
  std::string reason;
  // The whole trimmed line is parsed again, not the recogniser's `rest`.
  if (!NlpParser::TryParseLineBounds(line.text, init, lower, upper, reason)) {
    v.Error("invalid GuessBounds for '" + name + "': " + reason, line.Number());
    return true;
  }
  v.out.guessBounds.Set(name, NlpParser::GuessBounds{init, lower, upper, line.index});
  // "x|0" leaves both sides at their infinite defaults and so gets a note.
  if (std::isinf(lower) || std::isinf(upper)) NoteDefaultBounds(v, line, lower, upper);
  return true;
}

bool TakeExplicitDefinition(NlpValidation& v, const SourceLine& line) {
  if (!HelperFastLinesParser::ExplicitExpression(line.text, v.name, v.expression)) return false;
  // As with guess/bounds, the first definition of a name is kept and the second is reported.
  if (const NlpParser::ExplicitDefinition* previous = v.out.explicitDefinitions.Find(v.name)) {
    v.Error("duplicate explicit variable definition for '" + v.name + "' (previous at line " +
                Number(previous->Line + 1) + ").",
            line.Number());
  } else {
    v.out.explicitDefinitions.Set(v.name, NlpParser::ExplicitDefinition{v.expression, line.index});
  }
  return true;
}

// A comparison of two characters is no constraint of either kind.
bool TakeConstraint(NlpValidation& v, const SourceLine& line,
                    bool (*recognise)(std::string_view, std::string&),
                    std::vector<NlpParser::ConstraintLine>& constraints) {
  // The comment is stripped first, so a two-character comparison inside a trailing comment alone
  // does not block the line.
  if (HasTwoCharacterComparison(HelperFastLinesParser::StripComment(line.text)) ||
      !recognise(line.text, v.expression)) {
    // Returning false lets the next recogniser try; a line that none takes is reported by
    // ReadLines.
    return false;
  }
  // Stored as the recogniser returned it, with the 0-based line index.
  constraints.push_back({v.expression, line.index});
  return true;
}

bool TakeInequality(NlpValidation& v, const SourceLine& line) {
  return TakeConstraint(v, line, HelperFastLinesParser::NlpGInequality, v.out.inequalities);
}

bool TakeEquality(NlpValidation& v, const SourceLine& line) {
  return TakeConstraint(v, line, HelperFastLinesParser::NlpHEquality, v.out.equalities);
}

using LineRecogniser = bool (*)(NlpValidation& v, const SourceLine& line);
// Order matters: any_of stops at the first recogniser that returns true, so an objective line is
// never offered to the constraint recognisers.
constexpr LineRecogniser kLineRecognisers[] = {
    TakeObjective, TakeGuessBounds, TakeExplicitDefinition, TakeInequality, TakeEquality,
};

void ReadLines(NlpValidation& v) {
  const ProgramMetaData& program = v.program;
  for (std::size_t index = 0; index < program.Lines.size(); ++index) {
    const int i = static_cast<int>(index);
    // Lines the metadata marks non-executable and rows of the data table are neither recognised
    // nor reported.
    if (program.NonExecutableLines.count(i) != 0 || program.IsLineIndexWithinDataTable(i)) continue;
    // Copied so that the SourceLine reference and view stay valid for this iteration.
    const std::string raw(program.Lines[index]);
    const SourceLine line{i, raw, Utf8Text::Trim(raw)};
    const bool taken =
        std::ranges::any_of(kLineRecognisers, [&](LineRecogniser take) { return take(v, line); });
    if (!taken) {
      // The message quotes the untrimmed line.
      v.Error("Unrecognized line: '" + raw + "'. " + UnrecognizedLineHint(raw), line.Number());
    }
  }
}

// ---- Whole-program checks, in order --------------------------------------

// A table column that an explicit definition also names keeps every column
// out of the fit's data.
void CollectFitTable(NlpValidation& v) {
  // Only fits collect table data, so tableData and tableColumns stay empty for a min program.
  if (!v.out.isFit) return;
  const DataTableInfo& table = v.table;
  Outputs& out = v.out;
  // Each conflicting column is reported at the table's first line, 1-based.
  if (table.IsValid && v.program.DataTable) {
    const int tableLine = table.FirstLine + 1;
    bool conflict = false;
    for (const auto& [column, values] : *v.program.DataTable) {
      if (out.explicitDefinitions.Contains(column)) {
        v.Error("The table starting at line " + Number(tableLine) + "; defines the variable " +
                    column + " which is also defined as an explicit variable.",
                tableLine);
        conflict = true;
      }
    }
    // The copy is all or nothing: a single conflict leaves tableData empty.
    if (!conflict) {
      for (const auto& [column, values] : *v.program.DataTable) out.tableData.Set(column, values);
    }
  } else if (table.BlockCount > 0) {
    // Reported at FirstLine plus ErrorLine, as the table description gives them.
    v.Error(table.Message, table.FirstLine + table.ErrorLine);
  }
  // Column names follow tableData's iteration order.
  for (const auto& entry : out.tableData) out.tableColumns.push_back(entry.first);
}

void CountObjectives(NlpValidation& v) {
  const std::vector<int>& lines = v.objectiveLines;
  if (lines.empty()) {
    // Objective lines at indices 3 and 7 would give "Line(s): 4, 8 — ... found 2."
    v.Error("Line(s): n/a — Objective definition 'min: ...' or 'fit: ...' is missing.", -1);
    return;
  }
  if (lines.size() == 1) return;
  std::string numbers;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) numbers += ", ";
    numbers += Number(lines[k] + 1);
  }
  v.Error("Line(s): " + numbers + " — Objective must appear exactly once; found " +
              Number(static_cast<long long>(lines.size())) + ".",
          -1);
}

void NoteUnconstrained(NlpValidation& v) {
  // Only adds a note; the problem is still accepted without constraints.
  if (!v.out.equalities.empty() || !v.out.inequalities.empty()) return;
  v.out.infos.push_back(
      "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
      "problem.");
}

// A fit's target is data: it may not be read by the model or have bounds.
void CheckFitTargetIsData(NlpValidation& v, const std::vector<std::string>& variables) {
  const Outputs& out = v.out;
  const std::string& y = out.objectiveName;
  // An empty target was already reported at the fit line.
  if (!out.isFit || y.empty()) return;
  const int objectiveLineNumber = out.objectiveLine + 1;
  // For example, "fit: y = a*y + b" lists y among the model's variables.
  if (Contains(variables, y)) {
    v.Error("The LSQ target variable '" + y +
                "' must not appear as a model (decision) variable on the right-hand side of '" + y +
                " = " + v.ObjectiveModel() +
                "'. It should be a data table column or an explicit variable derived from the "
                "data "
                "table.",
            objectiveLineNumber);
  }
  // Reported at the guess/bounds line of the target, not at the objective line.
  if (const NlpParser::GuessBounds* entry = out.guessBounds.Find(y)) {
    v.Error("The LSQ target variable '" + y +
                "' must not be a model (decision) variable with guess/bounds. It should be a "
                "data "
                "table column or explicit variable.",
            entry->Line + 1);
  }
}

void CheckObjectiveVariables(NlpValidation& v) {
  if (!v.OneObjective()) return;
  const Outputs& out = v.out;
  const int objectiveLineNumber = out.objectiveLine + 1;
  const std::string& model = v.ObjectiveModel();
  int count = 0;
  std::vector<std::string> variables;
  bool ok = false;
  std::string message;
  // No set of known names is passed; the names returned in `variables` are checked one by one
  // below.
  MathCompiler::CheckSyntax2(model, static_cast<const std::unordered_set<std::string>*>(nullptr),
                             count, variables, ok, message);
  // On a parse failure the variable checks and the fit-target check are skipped.
  if (!ok) {
    v.Error("Error parsing the objective expression '" + model + "': " + message,
            objectiveLineNumber);
    return;
  }
  for (const std::string& name : variables) {
    // A name is accepted if it is a table column, an explicit variable or a guess/bounds entry.
    if (!Contains(v.Columns(), name) && !out.explicitDefinitions.Contains(name) &&
        !out.guessBounds.Contains(name)) {
      v.Error("Model variable '" + name +
                  "' used in the objective function has no guess/bounds line. Add a line: " + name +
                  "|initial lower upper",
              objectiveLineNumber);
    }
  }
  CheckFitTargetIsData(v, variables);
}

// A name in both maps is reported here at its explicit line, and again by
// CheckExplicitWithoutBounds at its bounds line.
void CheckDecisionVariablesNotExplicit(NlpValidation& v) {
  if (!v.OneObjective()) return;
  const std::string o = Number(v.out.objectiveLine + 1);
  for (const auto& [n, bounds] : v.out.guessBounds) {
    if (const NlpParser::ExplicitDefinition* definition = v.out.explicitDefinitions.Find(n)) {
      v.Error("variable '" + n +
                  "' is explicit but also listed as a model variable with initial guess (objective "
                  "at line " +
                  o + ").",
              definition->Line + 1);
    }
  }
}

void NoteUnboundedVariables(NlpValidation& v) {
  // Only variables with both sides infinite get this note; with finite bounds required,
  // NoteDefaultBounds has already raised errors.
  if (!v.OneObjective() || v.requireFiniteBounds) return;
  for (const auto& [n, bounds] : v.out.guessBounds) {
    if (std::isinf(bounds.Lower) && std::isinf(bounds.Upper)) {
      v.out.infos.push_back("Info: Objective variable '" + n + "' has no explicit bounds in line " +
                            Number(bounds.Line + 1) + "; will be treated as unbounded [-∞, +∞].");
    }
  }
}

void CheckExplicitWithoutBounds(NlpValidation& v) {
  if (!v.OneObjective()) return;
  for (const auto& [n, definition] : v.out.explicitDefinitions) {
    if (const NlpParser::GuessBounds* bounds = v.out.guessBounds.Find(n)) {
      v.Error("GuessBounds provided for explicit variable '" + n + "' (explicit at line " +
                  Number(definition.Line + 1) + "); explicit vars must not have bounds.",
              bounds->Line + 1);
    }
  }
}

// Any column that also has a guess/bounds line is reported at that line.
void CheckColumnsWithoutBounds(NlpValidation& v) {
  if (!v.OneObjective()) return;
  for (const std::string& c : v.Columns()) {
    if (const NlpParser::GuessBounds* bounds = v.out.guessBounds.Find(c)) {
      v.Error("GuessBounds were provided for a discrete variable '" + c +
                  "' in the data table; discrete variables must not have bounds.",
              bounds->Line + 1);
    }
  }
}

// Runs for every program with a table, fit or not.
void CheckExplicitAgainstColumns(NlpValidation& v) {
  // Runs even when there is no single objective.
  if (v.Columns().empty()) return;
  for (const auto& [n, definition] : v.out.explicitDefinitions) {
    if (Contains(v.Columns(), n)) {
      v.Error("explicit variable '" + n +
                  "' conflicts with one of the data table column names; rename one of them.",
              definition.Line + 1);
    }
  }
}

void CheckFitAgainstTable(NlpValidation& v) {
  const Outputs& out = v.out;
  if (!out.isFit) {
    // A min program with a table is an error; a fit without a table is one too.
    if (v.table.BlockCount > 0) {
      v.Error(
          "Error: Data table provided but objective is not an LSQ fit. Consider replacing 'min:' "
          "with "
          "'fit:'. ",
          -1);
    }
    return;
  }
  if (v.table.BlockCount == 0) {
    v.Error("Missing data table while trying to fit an LSQ optimization fit model.", -1);
  }
  // The fit target must be an explicit variable or a table column.
  if (!out.explicitDefinitions.Contains(out.objectiveName) &&
      !Contains(v.Columns(), out.objectiveName)) {
    v.Error(
        "The target variable name " + out.objectiveName +
            " in the LSQ optimization fit model must be an explicit variable or know data table "
            "column.",
        -1);
  }
}

// One request's work stays bounded. A program refused for its size is told
// that alone: the notes and findings of a solve that will not happen would
// only mislead.
void CheckProblemSize(NlpValidation& v) {
  Outputs& out = v.out;
  std::vector<NlpParser::LineError> refusals;
  const auto refuse = [&](long long count, const char* what, long long limit) {
    refusals.push_back({"Problem too large: " + Number(count) + " " + what + "; at most " +
                            Number(limit) + " are allowed.",
                        -1});
  };
  // Decision variables are counted as guess/bounds entries.
  const auto variableCount = static_cast<long long>(out.guessBounds.size());
  if (variableCount > NlpParser::kMaxDecisionVariables)
    refuse(variableCount, "decision variables", NlpParser::kMaxDecisionVariables);
  const auto constraintCount =
      static_cast<long long>(out.equalities.size() + out.inequalities.size());
  if (constraintCount > NlpParser::kMaxConstraints)
    refuse(constraintCount, "constraints", NlpParser::kMaxConstraints);
  // Data rows are limited only for fits.
  if (out.isFit && v.table.RowCount > NlpParser::kMaxDataRows)
    refuse(v.table.RowCount, "data rows", NlpParser::kMaxDataRows);
  if (refusals.empty()) return;
  // Errors are replaced, not appended; this is the only step that removes earlier errors. It works
  // only because this check runs last.
  out.errors = std::move(refusals);
  out.infos.clear();
  out.refused = true;
}

using ProgramCheck = void (*)(NlpValidation& v);
// Every check runs in this order, whether or not the line pass found errors.
constexpr ProgramCheck kProgramChecks[] = {
    CollectFitTable,
    CountObjectives,
    NoteUnconstrained,
    CheckObjectiveVariables,
    CheckDecisionVariablesNotExplicit,
    NoteUnboundedVariables,
    CheckExplicitWithoutBounds,
    CheckColumnsWithoutBounds,
    CheckExplicitAgainstColumns,
    CheckFitAgainstTable,
    CheckProblemSize,
};

std::string ValidatedText(const NlpValidation& v) {
  const Outputs& out = v.out;
  return "Validated: 1 objective (line " + Number(out.objectiveLine + 1) + "), " +
         Number(static_cast<long long>(out.equalities.size())) + " equality, " +
         Number(static_cast<long long>(out.inequalities.size())) + " inequality, " +
         Number(static_cast<long long>(out.guessBounds.size())) + " bounds, " +
         Number(static_cast<long long>(out.explicitDefinitions.size())) + " explicit vars, " +
         (out.isFit ? "tableBlock data rows " + Number(v.table.RowCount) : std::string());
}

}  // namespace

bool NlpParser::TryParseLineBounds(std::optional<std::string_view> line, double& init,
                                   double& lower, double& upper, std::string& error) {
  // The outputs get their defaults before any failure, so "x|5" keeps lower -inf and upper +inf.
  init = 0;
  lower = -kInfinity;
  upper = kInfinity;
  error.clear();
  if (!line || Utf8Text::Trim(*line).empty()) {
    error = "Line is empty.";
    return false;
  }
  const std::string_view t = Utf8Text::Trim(*line);
  // Values start after the first '|'.
  const std::size_t bar = t.find('|');
  if (bar == npos) {
    error = "Format error: Missing '|' separator.";
    return false;
  }
  std::string_view values = t.substr(bar + 1);
  // A '#' after the bar starts a comment that is not parsed.
  if (const std::size_t hash = values.find('#'); hash != npos) values = values.substr(0, hash);
  values = Utf8Text::Trim(values);
  if (values.empty()) {
    error = "Expected values after '|': init [lower upper]";
    return false;
  }

  static constexpr std::string_view kInvalid[] = {"Invalid initial guess '",
                                                  "Invalid lower bound '", "Invalid upper bound '"};
  double* const targets[] = {&init, &lower, &upper};
  // Item k fills target k and picks message k; a fourth item is rejected.
  const std::vector<std::string_view> items = SplitAtWhiteSpace(values);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k == 3) {
      error = "Too many values after '|'. Comments must start with '#'.";
      return false;
    }
    double value = 0;
    // Non-finite spellings are accepted here, so an infinite bound can be written; the guess is
    // checked for finiteness below.
    if (!InvariantNumber::TryParseAllowingNonFinite(items[k], value)) {
      error = std::string(kInvalid[k]) + std::string(items[k]) + "'";
      return false;
    }
    *targets[k] = value;
  }

  // The negated test also rejects NaN and equal bounds, such as "x|1 2 2".
  if (!(lower < upper)) {
    error = "Lower bound " + R(lower) + " must be less than upper bound " + R(upper) + ".";
    return false;
  }
  if (!std::isfinite(init)) {
    error = "Initial guess " + R(init) + " must be finite.";
    return false;
  }
  // "x|0 1 5" fails here: the guess 0 is below the lower bound 1.
  if (init < lower) {
    error = "Initial guess " + R(init) + " must be greater than or equal to lower bound " +
            R(lower) + ".";
    return false;
  }
  if (init > upper) {
    error =
        "Initial guess " + R(init) + " must be less than or equal to upper bound " + R(upper) + ".";
    return false;
  }
  return true;
}

bool NlpParser::ValidateNlpSourceLines(const ProgramMetaData& program, ValidationOutputs& out,
                                       bool requireFiniteBounds) {
  // Errors and infos are not cleared here.
  ResetOutputs(out);
  if (program.Lines.empty()) {
    // An empty program gets only this error.
    out.errors.push_back({"No source provided.", -1});
    return false;
  }
  NlpValidation validation(program, out, requireFiniteBounds);
  ReadLines(validation);
  for (const ProgramCheck check : kProgramChecks) check(validation);
  // Notes stay in the outputs even on failure, unless the size check cleared them.
  if (!out.errors.empty()) return false;
  out.infos.push_back(ValidatedText(validation));
  return true;
}

}  // namespace varkolin
