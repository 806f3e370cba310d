#pragma once

#include <cstddef>
#include <functional>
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
  using IsKnown = std::function<bool(const std::string&)>;

  struct Syntax {
    bool ok = false;
    std::string message;
    std::vector<std::string> variables;
  };
  static Syntax CheckSyntax(std::string_view text);

  // Checks each explicit definition and puts them in dependency order; the
  // first error's text, or nothing.
  static std::optional<std::string> CheckAndOrderExplicits(NlpParser::ExplicitPairs& definitions,
                                                           const IsKnown& isKnown);

  // Checks the constraints' syntax and names; in a fit, a constraint may not
  // read a table column. The first error's text, or nothing.
  static std::optional<std::string> CheckConstraints(
      const std::vector<std::string>& equalities, const std::vector<std::string>& inequalities,
      const IsKnown& isKnown, const std::unordered_set<std::string>& columnNames, bool isFit);

  // Each explicit definition's value as the parser's last evaluation left
  // it: the definitions' variables follow the `modelCount` decision
  // variables.
  static OrderedMap<double> ExplicitValues(const MathParser& parser, std::size_t modelCount,
                                           const NlpParser::ExplicitPairs& definitions);

  // "Runtime error while evaluating " + what [+ number] [+ " '" + name +
  // "'"] + " (expr slot " + slot + "): " + the parser's message.
  static std::string EvalErrorText(int slot, std::string_view what, int number,
                                   std::string_view name, const std::string& parserMessage);
  static std::string PointSizeText(std::size_t values, std::size_t variables);
  static std::string MissingCellText(const std::string& column, int row);
  static std::string ResidualErrorText(int row, const std::string& parserMessage);
};

}  // namespace varkolin
