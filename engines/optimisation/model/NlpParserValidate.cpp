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
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::string R(double value) {
  return InvariantNumber::ToShortest(value);
}

std::string Number(long long value) {
  return std::to_string(value);
}

// Runs of non-white characters, in order.
std::vector<std::string_view> SplitAtWhiteSpace(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  std::size_t start = npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t cp = Utf8Text::DecodeNext(text, pos);
    if (Utf8Text::IsWhiteSpace(cp)) {
      if (start != npos) items.push_back(text.substr(start, at - start));
      start = npos;
    } else if (start == npos) {
      start = at;
    }
  }
  if (start != npos) items.push_back(text.substr(start));
  return items;
}

// A comparison written with two characters. Read by the constraint
// recognisers it would lose a character: "x - 2 >= 0" would become the
// equality "x - 2 >", "x - 2 => 0" the inequality "x - 2 =".
bool HasTwoCharacterComparison(std::string_view text) {
  return text.find(">=") != npos || text.find("<=") != npos || text.find("=>") != npos;
}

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

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

bool NlpParser::TryParseLineBounds(std::optional<std::string_view> line, double& init,
                                   double& lower, double& upper, std::string& error) {
  init = 0;
  lower = -kInfinity;
  upper = kInfinity;
  error.clear();
  if (!line || Utf8Text::Trim(*line).empty()) {
    error = "Line is empty.";
    return false;
  }
  const std::string_view t = Utf8Text::Trim(*line);
  const std::size_t bar = t.find('|');
  if (bar == npos) {
    error = "Format error: Missing '|' separator.";
    return false;
  }
  std::string_view values = t.substr(bar + 1);
  if (const std::size_t hash = values.find('#'); hash != npos) values = values.substr(0, hash);
  values = Utf8Text::Trim(values);
  if (values.empty()) {
    error = "Expected values after '|': init [lower upper]";
    return false;
  }

  static constexpr std::string_view kInvalid[] = {"Invalid initial guess '",
                                                  "Invalid lower bound '", "Invalid upper bound '"};
  double* const targets[] = {&init, &lower, &upper};
  const std::vector<std::string_view> items = SplitAtWhiteSpace(values);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k == 3) {
      error = "Too many values after '|'. Comments must start with '#'.";
      return false;
    }
    double value = 0;
    if (!InvariantNumber::TryParseAllowingNonFinite(items[k], value)) {
      error = std::string(kInvalid[k]) + std::string(items[k]) + "'";
      return false;
    }
    *targets[k] = value;
  }

  if (!(lower < upper)) {
    error = "Lower bound " + R(lower) + " must be less than upper bound " + R(upper) + ".";
    return false;
  }
  if (!std::isfinite(init)) {
    error = "Initial guess " + R(init) + " must be finite.";
    return false;
  }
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

  auto error = [&out](std::string text, int line) {
    out.errors.push_back({std::move(text), line});
  };

  if (program.Lines.empty()) {
    error("No source provided.", -1);
    return false;
  }

  const DataTableInfo table = program.DataTableInfo();
  std::vector<int> objectiveLines;
  std::string fitModel;

  // ---- Line pass -----------------------------------------------------------
  std::string keyword, name, expression, rest;
  for (std::size_t index = 0; index < program.Lines.size(); ++index) {
    const int i = static_cast<int>(index);
    if (program.NonExecutableLines.count(i) != 0 || program.IsLineIndexWithinDataTable(i)) continue;
    const std::string raw(program.Lines[index]);
    const std::string_view t = Utf8Text::Trim(raw);
    const int lineNumber = i + 1;

    if (HelperFastLinesParser::NlpObjective(t, keyword, name, expression)) {
      objectiveLines.push_back(i);
      if (objectiveLines.size() == 1) {
        out.objectiveLine = i;
        out.objectiveName = name;
        out.isFit = Utf8Text::EqualsIgnoreAsciiCase(keyword, "fit");
        if (out.isFit) {
          fitModel = expression;
          out.objectiveExpression = name + "-(" + expression + ")";
          if (name.empty()) {
            error(
                "Invalid syntax for 'fit:'. Expected format is 'fit: variable = expression'. For "
                "example: fit: y = a*x + b",
                lineNumber);
          }
        } else {
          out.objectiveExpression = expression;
        }
      }
      continue;
    }

    if (HelperFastLinesParser::NlpGuessBounds(t, name, rest)) {
      if (const GuessBounds* previous = out.guessBounds.Find(name)) {
        error("duplicate GuessBounds for variable '" + name + "' (previous at line " +
                  Number(previous->Line + 1) + ").",
              lineNumber);
        continue;
      }
      double init = 0, lower = 0, upper = 0;
      std::string reason;
      if (!TryParseLineBounds(t, init, lower, upper, reason)) {
        error("invalid GuessBounds for '" + name + "': " + reason, lineNumber);
        continue;
      }
      out.guessBounds.Set(name, GuessBounds{init, lower, upper, i});
      if (std::isinf(lower) || std::isinf(upper)) {
        const std::string l = lower == -kInfinity ? std::string("(-∞") : "(" + R(lower);
        const std::string u = upper == kInfinity ? std::string("+∞)") : R(upper) + ")";
        out.infos.push_back("Info: variable '" + name + "' using default bound(s) " + l + ", " + u +
                            ".");
        // Only a fit line above this one counts: the pass has not seen later lines.
        if (requireFiniteBounds || (out.objectiveLine >= 0 && out.isFit)) {
          error("bounds required for '" + name + "'. Use '" + name +
                    "|init lower upper' with finite numbers.",
                lineNumber);
        }
      }
      continue;
    }

    if (HelperFastLinesParser::ExplicitExpression(t, name, expression)) {
      if (const ExplicitDefinition* previous = out.explicitDefinitions.Find(name)) {
        error("duplicate explicit variable definition for '" + name + "' (previous at line " +
                  Number(previous->Line + 1) + ").",
              lineNumber);
      } else {
        out.explicitDefinitions.Set(name, ExplicitDefinition{expression, i});
      }
      continue;
    }

    const bool twoCharacterComparison =
        HasTwoCharacterComparison(HelperFastLinesParser::StripComment(t));
    if (!twoCharacterComparison && HelperFastLinesParser::NlpGInequality(t, expression)) {
      out.inequalities.push_back({expression, i});
      continue;
    }
    if (!twoCharacterComparison && HelperFastLinesParser::NlpHEquality(t, expression)) {
      out.equalities.push_back({expression, i});
      continue;
    }
    error("Unrecognized line: '" + raw + "'. " + UnrecognizedLineHint(raw), lineNumber);
  }

  // ---- Data table of a fit -------------------------------------------------
  if (out.isFit) {
    if (table.IsValid && program.DataTable) {
      const int tableLine = table.FirstLine + 1;
      bool conflict = false;
      for (const auto& [column, values] : *program.DataTable) {
        if (out.explicitDefinitions.Contains(column)) {
          error("The table starting at line " + Number(tableLine) + "; defines the variable " +
                    column + " which is also defined as an explicit variable.",
                tableLine);
          conflict = true;
        }
      }
      if (!conflict) {
        for (const auto& [column, values] : *program.DataTable) out.tableData.Set(column, values);
      }
    } else if (table.BlockCount > 0) {
      error(table.Message, table.FirstLine + table.ErrorLine);
    }
    for (const auto& entry : out.tableData) out.tableColumns.push_back(entry.first);
  }

  // ---- Objective count -----------------------------------------------------
  if (objectiveLines.size() > 1) {
    std::string numbers;
    for (std::size_t k = 0; k < objectiveLines.size(); ++k) {
      if (k > 0) numbers += ", ";
      numbers += Number(objectiveLines[k] + 1);
    }
    error("Line(s): " + numbers + " — Objective must appear exactly once; found " +
              Number(static_cast<long long>(objectiveLines.size())) + ".",
          -1);
  } else if (objectiveLines.empty()) {
    error("Line(s): n/a — Objective definition 'min: ...' or 'fit: ...' is missing.", -1);
  }

  if (out.equalities.empty() && out.inequalities.empty()) {
    out.infos.push_back(
        "No equality/inequality constraints provided; solving as an unconstrained (bounds-only) "
        "problem.");
  }

  // ---- Objective against the rest of the program ---------------------------
  const std::vector<std::string>& columns = table.ColumnNames;
  if (objectiveLines.size() == 1) {
    const std::string o = Number(out.objectiveLine + 1);
    const int objectiveLineNumber = out.objectiveLine + 1;
    const std::string& model = out.isFit ? fitModel : out.objectiveExpression;

    int count = 0;
    std::vector<std::string> variables;
    bool ok = false;
    std::string message;
    MathCompiler::CheckSyntax2(model, static_cast<const std::unordered_set<std::string>*>(nullptr),
                               count, variables, ok, message);
    if (!ok) {
      error("Error parsing the objective expression '" + model + "': " + message,
            objectiveLineNumber);
    } else {
      for (const std::string& v : variables) {
        if (!Contains(columns, v) && !out.explicitDefinitions.Contains(v) &&
            !out.guessBounds.Contains(v)) {
          error("Model variable '" + v +
                    "' used in the objective function has no guess/bounds line. Add a line: " + v +
                    "|initial lower upper",
                objectiveLineNumber);
        }
      }
      const std::string& y = out.objectiveName;
      if (out.isFit && !y.empty()) {
        if (Contains(variables, y)) {
          error("The LSQ target variable '" + y +
                    "' must not appear as a model (decision) variable on the right-hand side of '" +
                    y + " = " + model +
                    "'. It should be a data table column or an explicit variable derived from the "
                    "data "
                    "table.",
                objectiveLineNumber);
        }
        if (const GuessBounds* entry = out.guessBounds.Find(y)) {
          error("The LSQ target variable '" + y +
                    "' must not be a model (decision) variable with guess/bounds. It should be a "
                    "data "
                    "table column or explicit variable.",
                entry->Line + 1);
        }
      }
    }

    for (const auto& [n, bounds] : out.guessBounds) {
      if (const ExplicitDefinition* definition = out.explicitDefinitions.Find(n)) {
        error("variable '" + n +
                  "' is explicit but also listed as a model variable with initial guess (objective "
                  "at line " +
                  o + ").",
              definition->Line + 1);
      }
    }

    if (!requireFiniteBounds) {
      for (const auto& [n, bounds] : out.guessBounds) {
        if (std::isinf(bounds.Lower) && std::isinf(bounds.Upper)) {
          out.infos.push_back("Info: Objective variable '" + n +
                              "' has no explicit bounds in line " + Number(bounds.Line + 1) +
                              "; will be treated as unbounded [-∞, +∞].");
        }
      }
    }

    for (const auto& [n, definition] : out.explicitDefinitions) {
      if (const GuessBounds* bounds = out.guessBounds.Find(n)) {
        error("GuessBounds provided for explicit variable '" + n + "' (explicit at line " +
                  Number(definition.Line + 1) + "); explicit vars must not have bounds.",
              bounds->Line + 1);
      }
    }

    for (const std::string& c : columns) {
      if (const GuessBounds* bounds = out.guessBounds.Find(c)) {
        error("GuessBounds were provided for a discrete variable '" + c +
                  "' in the data table; discrete variables must not have bounds.",
              bounds->Line + 1);
      }
    }
  }

  if (!columns.empty()) {
    for (const auto& [n, definition] : out.explicitDefinitions) {
      if (Contains(columns, n)) {
        error("explicit variable '" + n +
                  "' conflicts with one of the data table column names; rename one of them.",
              definition.Line + 1);
      }
    }
  }

  // ---- Fit and table agreement ---------------------------------------------
  if (out.isFit) {
    if (table.BlockCount == 0) {
      error("Missing data table while trying to fit an LSQ optimization fit model.", -1);
    }
    if (!out.explicitDefinitions.Contains(out.objectiveName) &&
        !Contains(columns, out.objectiveName)) {
      error(
          "The target variable name " + out.objectiveName +
              " in the LSQ optimization fit model must be an explicit variable or know data table "
              "column.",
          -1);
    }
  } else if (table.BlockCount > 0) {
    error(
        "Error: Data table provided but objective is not an LSQ fit. Consider replacing 'min:' "
        "with "
        "'fit:'. ",
        -1);
  }

  // ---- Size ------------------------------------------------------------------
  const long long variableCount = static_cast<long long>(out.guessBounds.size());
  if (variableCount > kMaxDecisionVariables) {
    error("Problem too large: " + Number(variableCount) + " decision variables; at most " +
              Number(kMaxDecisionVariables) + " are allowed.",
          -1);
  }
  const long long constraintCount =
      static_cast<long long>(out.equalities.size() + out.inequalities.size());
  if (constraintCount > kMaxConstraints) {
    error("Problem too large: " + Number(constraintCount) + " constraints; at most " +
              Number(kMaxConstraints) + " are allowed.",
          -1);
  }
  if (out.isFit && table.RowCount > kMaxDataRows) {
    error("Problem too large: " + Number(table.RowCount) + " data rows; at most " +
              Number(kMaxDataRows) + " are allowed.",
          -1);
  }

  if (!out.errors.empty()) return false;
  out.infos.push_back(
      "Validated: 1 objective (line " + Number(out.objectiveLine + 1) + "), " +
      Number(static_cast<long long>(out.equalities.size())) + " equality, " +
      Number(static_cast<long long>(out.inequalities.size())) + " inequality, " +
      Number(variableCount) + " bounds, " +
      Number(static_cast<long long>(out.explicitDefinitions.size())) + " explicit vars, " +
      (out.isFit ? "tableBlock data rows " + Number(table.RowCount) : std::string()));
  return true;
}

}  // namespace varkolin
