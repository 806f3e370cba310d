#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/optimisation/model/NlpParser.h"
#include "language/expression/MathParser.h"
#include "language/program/OrderedMap.h"

namespace varkolin {

// What the program's two evaluators (the shared model and the multiplier
// engine's own) check and say alike. Each keeps the order of its own steps
// and throws its own exception type with these texts.
class NlpModelChecks {
 public:
  struct Syntax {
    bool ok = false;
    std::string message;
    std::vector<std::string> variables;
  };
  static Syntax CheckSyntax(std::string_view text);

  // The names a model's expressions may read: its decision variables, its
  // explicit definitions and the table's columns.
  struct KnownNames {
    std::unordered_set<std::string> Decision;
    std::unordered_set<std::string> Explicit;
    std::unordered_set<std::string> Columns;
    bool operator()(const std::string& name) const;
  };
  static KnownNames NamesOf(const std::vector<std::string>& modelNames,
                            const NlpParser::ExplicitPairs& definitions,
                            const std::optional<DataTableColumns>& table);

  // Checks the objective (its syntax, then that it reads only known names)
  // and then the explicit definitions, putting those in dependency order.
  // The first error's text, or nothing; `objectiveVariables` then holds the
  // names the objective reads, in its order.
  static std::optional<std::string> CheckObjectiveAndExplicits(
      const std::string& objective, NlpParser::ExplicitPairs& definitions, const KnownNames& known,
      std::vector<std::string>& objectiveVariables);

  // The model's known names, then the objective and explicit definitions
  // checked against them; Error holds the first error's text, if any.
  struct ObjectiveRead {
    KnownNames Known;
    std::vector<std::string> Variables;  // what the objective reads, in its order
    std::optional<std::string> Error;
  };
  static ObjectiveRead ReadObjective(const std::string& objective,
                                     const std::vector<std::string>& modelNames,
                                     NlpParser::ExplicitPairs& definitions,
                                     const std::optional<DataTableColumns>& table);

  // Checks the constraints' syntax and names; in a fit, a constraint may not
  // read a table column. The first error's text, or nothing.
  static std::optional<std::string> CheckConstraints(const std::vector<std::string>& equalities,
                                                     const std::vector<std::string>& inequalities,
                                                     const KnownNames& known, bool isFit);

  // The parser's variables in slot order: the decision variables, the
  // explicit definitions in their order and, in a fit, the table columns.
  static std::vector<std::string> ParserNames(const std::vector<std::string>& modelNames,
                                              const NlpParser::ExplicitPairs& definitions,
                                              const std::vector<std::string>& tableColumns,
                                              bool isFit);

  // The point's values into the parser's first slots; a point shorter than
  // the model throws Exception.
  template <class Exception>
  static void SetPoint(MathParser& parser, std::size_t modelCount, const std::vector<double>& x) {
    if (x.size() < modelCount) throw Exception(PointSizeText(x.size(), modelCount));
    for (std::size_t i = 0; i < modelCount; ++i) parser.SetVariable(static_cast<int>(i), x[i]);
  }

  // Throws Exception with EvalErrorText when the parser holds an error.
  template <class Exception>
  static void ThrowIfEvalError(const MathParser& parser, int slot, std::string_view what,
                               int number, std::string_view name) {
    if (!parser.ErrorFlag()) return;
    throw Exception(EvalErrorText(slot, what, number, name, parser.ErrorMessage()));
  }

  // Evaluates the explicit definitions in their order (expression slots 1..)
  // into their variables, after the `modelCount` decision variables; the
  // first that fails throws Exception.
  template <class Exception>
  static void EvaluateExplicits(MathParser& parser, std::size_t modelCount,
                                const NlpParser::ExplicitPairs& definitions) {
    const int m = static_cast<int>(modelCount);
    for (std::size_t k = 1; k <= definitions.size(); ++k) {
      const int slot = static_cast<int>(k);
      parser.SetVariable(m + slot - 1, parser.EvaluateExpression(slot));
      ThrowIfEvalError<Exception>(parser, slot + 1, "explicit variable", 0,
                                  definitions[k - 1].first);
    }
  }

  // Each explicit definition's value as the parser's last evaluation left
  // it: the definitions' variables follow the `modelCount` decision
  // variables.
  static OrderedMap<double> ExplicitValues(const MathParser& parser, std::size_t modelCount,
                                           const NlpParser::ExplicitPairs& definitions);

  static std::string MissingCellText(const std::string& column, int row);
  static std::string ResidualErrorText(int row, const std::string& parserMessage);

 private:
  // Checks each explicit definition and puts them in dependency order; the
  // first error's text, or nothing.
  static std::optional<std::string> CheckAndOrderExplicits(NlpParser::ExplicitPairs& definitions,
                                                           const KnownNames& known);

  // "Runtime error while evaluating " + what [+ number] [+ " '" + name +
  // "'"] + " (expr slot " + slot + "): " + the parser's message.
  static std::string EvalErrorText(int slot, std::string_view what, int number,
                                   std::string_view name, const std::string& parserMessage);

  static std::string PointSizeText(std::size_t values, std::size_t variables);
};

}  // namespace varkolin
