/*
 * Validates a nonlinear model's text before evaluation and formats its runtime error messages.
 * Each expression is syntax-checked and its variables must be a decision variable, an explicit
 * definition or a data-table column (KnownNames); the first failure is returned as a message, and
 * success is an empty optional. Explicit definitions are reordered in place by a topological sort
 * so each comes after the names it uses. ParserNames lays out parser slots as model names, then
 * explicit names, then (when fitting) table columns, and ExplicitValues depends on that order to
 * read explicit k from slot modelCount + k.
 */
#include "engines/optimisation/model/NlpModelChecks.h"

#include <utility>

#include "language/expression/MathCompiler.h"
#include "language/program/OrderedMap.h"
#include "language/program/TopologicalSorter.h"

namespace varkolin {

NlpModelChecks::Syntax NlpModelChecks::CheckSyntax(std::string_view text) {
  Syntax check;
  int count = 0;
  // No name set is supplied, and the count is discarded; only the variables, flag and message are
  // kept.
  MathCompiler::CheckSyntax2(text, static_cast<const std::unordered_set<std::string>*>(nullptr),
                             count, check.variables, check.ok, check.message);
  return check;
}

bool NlpModelChecks::KnownNames::operator()(const std::string& name) const {
  return Decision.count(name) != 0 || Explicit.count(name) != 0 || Columns.count(name) != 0;
}

NlpModelChecks::KnownNames NlpModelChecks::NamesOf(const std::vector<std::string>& modelNames,
                                                   const NlpParser::ExplicitPairs& definitions,
                                                   const std::optional<DataTableColumns>& table) {
  KnownNames known;
  known.Decision.insert(modelNames.begin(), modelNames.end());
  for (const auto& [name, expression] : definitions) known.Explicit.insert(name);
  if (table) {
    // Table columns are known by their keys.
    for (const auto& entry : *table) known.Columns.insert(entry.first);
  }
  return known;
}

NlpModelChecks::ObjectiveRead NlpModelChecks::ReadObjective(
    const std::string& objective, const std::vector<std::string>& modelNames,
    NlpParser::ExplicitPairs& definitions, const std::optional<DataTableColumns>& table) {
  // Variables stays empty and Error is set if any check fails; the definitions may come back
  // reordered.
  ObjectiveRead read{NamesOf(modelNames, definitions, table), {}, std::nullopt};
  read.Error = CheckObjectiveAndExplicits(objective, definitions, read.Known, read.Variables);
  return read;
}

std::optional<std::string> NlpModelChecks::CheckObjectiveAndExplicits(
    const std::string& objective, NlpParser::ExplicitPairs& definitions, const KnownNames& known,
    std::vector<std::string>& objectiveVariables) {
  Syntax check = CheckSyntax(objective);
  if (!check.ok) {
    return "Error parsing the objective function '" + objective + "' " + check.message;
  }
  for (const std::string& v : check.variables) {
    if (!known(v)) {
      return "Objective function '" + objective + "' references unknown variable '" + v + "'";
    }
  }
  // Runs only after the objective passed, so an objective error is reported before any explicit
  // error.
  if (std::optional<std::string> error = CheckAndOrderExplicits(definitions, known)) {
    return error;
  }
  objectiveVariables = std::move(check.variables);
  return std::nullopt;
}

std::optional<std::string> NlpModelChecks::CheckAndOrderExplicits(
    NlpParser::ExplicitPairs& definitions, const KnownNames& known) {
  for (const auto& [name, expression] : definitions) {
    const Syntax check = CheckSyntax(expression);
    if (!check.ok) {
      return "Error parsing the explicit expression '" + name + " = " + expression + "' " +
             check.message;
    }
    for (const std::string& v : check.variables) {
      if (!known(v)) {
        return "Error in explicit expression '" + name + " = " + expression +
               "': " + "Unknown variable name or symbol '" + v +
               "'. Explicit variables may reference only model variables, other explicit "
               "variables, or table columns.";
      }
    }
  }
  // With no definitions there is nothing to order.
  if (definitions.empty()) return std::nullopt;

  TopologicalSorter::DependencyMap dependencies;
  for (const auto& [name, expression] : definitions) {
    dependencies.TryAdd(name, NlpParser::DependencyNames(expression));
  }
  const TopologicalSorter::SortResult sorted =
      TopologicalSorter::OrderExplicitExpressions(dependencies);
  // A successful sort whose name count differs from the number of definitions is also rejected.
  if (!sorted.Success || !sorted.SortedNames || sorted.SortedNames->size() != definitions.size()) {
    return sorted.ErrorMessage ? "Explicit variables dependency error: " + *sorted.ErrorMessage
                               : std::string("Unknown dependency error among explicit variables.");
  }
  OrderedMap<std::string> byName;
  for (const auto& [name, expression] : definitions) byName.TryAdd(name, expression);
  NlpParser::ExplicitPairs ordered;
  for (const std::string& name : *sorted.SortedNames)
    ordered.emplace_back(name, *byName.Find(name));
  // The caller's definitions are replaced by the dependency order.
  definitions = std::move(ordered);
  return std::nullopt;
}

std::optional<std::string> NlpModelChecks::CheckConstraints(
    const std::vector<std::string>& equalities, const std::vector<std::string>& inequalities,
    const KnownNames& known, bool isFit) {
  struct Kind {
    const std::vector<std::string>& Texts;
    const char* Lower;  // in the middle of a sentence
    const char* Upper;  // at its start
  };
  const Kind kinds[] = {{equalities, "equality", "Equality"},
                        {inequalities, "inequality", "Inequality"}};
  std::vector<std::vector<std::string>> variables[2];
  for (int i = 0; i < 2; ++i) {
    const Kind& kind = kinds[i];
    for (std::size_t k = 0; k < kind.Texts.size(); ++k) {
      // Constraint numbers in messages are 1-based and counted separately for each kind.
      const std::string number = std::to_string(k + 1);
      const Syntax check = CheckSyntax(kind.Texts[k]);
      if (!check.ok) {
        return std::string("Error parsing the ") + kind.Lower + " constraint #" + number + ": '" +
               kind.Texts[k] + "' " + check.message;
      }
      for (const std::string& v : check.variables) {
        if (!known(v)) {
          return std::string(kind.Upper) + " constraint #" + number + ": '" + kind.Texts[k] +
                 "' references unknown variable '" + v + "'";
        }
      }
      variables[i].push_back(check.variables);
    }
  }
  // Column references are checked only after every constraint of both kinds has passed syntax and
  // name checks.
  if (!isFit) return std::nullopt;
  for (int i = 0; i < 2; ++i) {
    const Kind& kind = kinds[i];
    for (std::size_t k = 0; k < kind.Texts.size(); ++k) {
      const auto [found, column] = NlpParser::ExprReferencesAny(&known.Columns, &variables[i][k]);
      if (found) {
        return std::string("Error in ") + kind.Lower + " constraint #" + std::to_string(k + 1) +
               ": '" + kind.Texts[k] + "' " + kind.Lower + " constraint references table column '" +
               column + "'; constraints must only use the model variables.";
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> NlpModelChecks::ParserNames(const std::vector<std::string>& modelNames,
                                                     const NlpParser::ExplicitPairs& definitions,
                                                     const std::vector<std::string>& tableColumns,
                                                     bool isFit) {
  std::vector<std::string> names = modelNames;
  for (const auto& [name, expression] : definitions) names.push_back(name);
  // Explicit names follow model names, matching the slots ExplicitValues reads.
  if (isFit) names.insert(names.end(), tableColumns.begin(), tableColumns.end());
  return names;
}

OrderedMap<double> NlpModelChecks::ExplicitValues(const MathParser& parser, std::size_t modelCount,
                                                  const NlpParser::ExplicitPairs& definitions) {
  OrderedMap<double> values;
  const int m = static_cast<int>(modelCount);
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    // Definition k sits at slot modelCount + k: with three model variables the second explicit is
    // slot 4.
    values.Set(definitions[k].first, parser.VariableValue(m + static_cast<int>(k)));
  }
  return values;
}

std::string NlpModelChecks::EvalErrorText(int slot, std::string_view what, int number,
                                          std::string_view name, const std::string& parserMessage) {
  std::string text = "Runtime error while evaluating ";
  text += what;
  // The number is appended only when positive, and the name only when non-empty: "equality ", 2,
  // no name, slot 5 gives "…evaluating equality 2 (expr slot 5): …".
  if (number > 0) text += std::to_string(number);
  if (!name.empty()) {
    text += " '";
    text += name;
    text += "'";
  }
  text += " (expr slot " + std::to_string(slot) + "): " + parserMessage;
  return text;
}

std::string NlpModelChecks::PointSizeText(std::size_t values, std::size_t variables) {
  return "The point has " + std::to_string(values) + " values; the model has " +
         std::to_string(variables) + " decision variables.";
}

std::string NlpModelChecks::MissingCellText(const std::string& column, int row) {
  return "The data table column '" + column + "' has no value at row " + std::to_string(row) + ".";
}

std::string NlpModelChecks::ResidualErrorText(int row, const std::string& parserMessage) {
  return "Runtime error while evaluating objective residual at row " + std::to_string(row) + ": " +
         parserMessage;
}

}  // namespace varkolin
