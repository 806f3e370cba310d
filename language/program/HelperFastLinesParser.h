#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varkolin {

// One recogniser per line form of the language. Each takes one program line,
// drops the text from its first "#" and the surrounding white space, and
// answers whether the line has its form; on a match every output is set (and
// trimmed), otherwise the outputs are cleared. They scan the line's own
// characters, never throw and never compile an expression.
class HelperFastLinesParser {
 public:
  // Byte range [Start, End) of a run of non-white characters.
  struct Range {
    std::size_t Start = 0;
    std::size_t End = 0;
  };

  // A "[" ... "]" block of a program text: its text including both brackets
  // (a view into the program text, which must outlive it: a table may be
  // megabytes), the byte position of the "[" and the length in bytes.
  struct TableBlock {
    std::string_view Text;
    std::size_t Position = 0;
    std::size_t Length = 0;
  };

  // d(y)/d(x) = rhs, or dy/dx = rhs.
  static bool DerivativeExpression(std::string_view line, std::string& dependent,
                                   std::string& independent, std::string& rightSide);
  // y' = rhs.
  static bool PrimeExpression(std::string_view line, std::string& name, std::string& rightSide);
  // name = rhs (everything after the first "=", so "x == 3" gives "= 3").
  static bool ExplicitExpression(std::string_view line, std::string& name, std::string& rightSide);
  // name | a : b.
  static bool VariableRange(std::string_view line, std::string& name, double& from, double& to);
  // name(0) = v.
  static bool InitialVarZeroValue(std::string_view line, std::string& name, double& value);
  // name | v.
  static bool VariableBarValue(std::string_view line, std::string& name, double& value);
  // name(f) = v.
  static bool FinalValue(std::string_view line, std::string& name, double& value);
  // f(x) = rhs.
  static bool FxExpression(std::string_view line, std::string& variable, std::string& rightSide);
  // polyfit|mlinfit|nlinfit|integrate, a blank, arguments.
  static bool RegressionCommand(std::string_view line, std::string& word, std::string& arguments);
  // m(p) = rest, or p | rest.
  static bool NonlinearRegressionVariableGuess(std::string_view line, std::string& parameter,
                                               std::string& rest);
  // integrate y(x) x0 xf [sections] [method].
  static bool IntegrateCommand(std::string_view line, std::string& y, std::string& x,
                               std::string& x0Text, std::string& xfText, std::string& method,
                               bool& sectionsGiven, int& sections);
  // min: [name =] expr, fit: [name =] expr.
  static bool NlpObjective(std::string_view line, std::string& keyword, std::string& name,
                           std::string& expression);
  // expr = 0, where expr is not a bare name.
  static bool NlpHEquality(std::string_view line, std::string& expression);
  // expr > 0.
  static bool NlpGInequality(std::string_view line, std::string& expression);
  // name | rest.
  static bool NlpGuessBounds(std::string_view line, std::string& name, std::string& rest);
  // name(tag) = v, the tag in any letter case.
  static bool TryParseTagValue(std::string_view line, std::string_view tag, std::string& name,
                               double& value);
  // name(0) = v [op ...], or in bar form name | v [op ...]; op is ">", ">="
  // or "=>", and "" when there is none.
  static bool TryParseConstraintNotation(std::string_view line, bool barForm, std::string& name,
                                         std::string& valueText, std::string& operatorText);

  // Every identifier occurrence of an expression, in order, duplicates kept;
  // the exponent letter of a number is not one.
  static std::vector<std::string> GetInnerVariablesNames(std::string_view text);

  // Not empty; a letter or "_", then letters, decimal digits or "_".
  static bool IsValidIdentifier(std::string_view text);

  // The text before the first "#", trimmed.
  static std::string_view StripComment(std::string_view line);

  static std::optional<std::string> NewLineToHtmlBR(std::optional<std::string_view> text);

  // Table blocks of a program text, in text order (brackets after a "#" on
  // their line do not count; blocks within one line are not tables).
  static std::vector<TableBlock> ParseDatatableBlocks(std::string_view programText);
  // A "#" lies between the start of the position's line and the position.
  static bool IsCommentedOut(std::string_view text, std::size_t position);
  // At least four characters and a line break strictly inside.
  static bool IsMultiLineTableStrict(std::string_view blockText);

  // Fills `ranges` with the first runs of non-white characters and returns
  // how many it stored; runs beyond the room are ignored.
  static int SplitByWhitespace(std::string_view text, std::span<Range> ranges);

  // Removes "(" and ")" from both ends while both are there ("((y))" → "y").
  static std::string_view StripEnclosingParens(std::string_view text);
};

}  // namespace varkolin
