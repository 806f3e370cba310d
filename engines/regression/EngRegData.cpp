/*
 * Carries out the data step. PopulateData resets the engine, takes the data table, sorts every
 * program line into a definition, a regression command or a model-variable guess, checks commands
 * and syntax, then compiles, orders and evaluates the definitions on each row. The step returns
 * early at several checkpoints, so compiling and evaluating only see definitions whose syntax and
 * names passed. Definitions share one index scheme, fixed by the ExplicitExpressions order:
 * ExplicitNames index j (1-based), Parser expression j - 1 and Parser variable columnCount + j -
 * 1. Every finding is recorded in MessageList.
 */
#include <cmath>
#include <exception>
#include <unordered_set>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/regression/EngReg.h"
#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/program/TesEnv.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

std::string Line(int n) {
  return std::to_string(n);
}

// The command word lowercased: the text up to the first blank, or all of it when there is none;
// e.g. "PolyFit x, y, 2" gives "polyfit".
std::string LowerWord(std::string_view command) {
  const std::size_t blank = command.find(' ');
  return Utf8Text::AsciiLower(command.substr(0, blank));
}

// Trims blanks, then strips '=' characters at either end; a blank left between an '=' and the name
// stays.
std::string_view TrimEquals(std::string_view text) {
  text = Utf8Text::Trim(text);
  while (!text.empty() && text.front() == '=') text.remove_prefix(1);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return text;
}

}  // namespace

void EngReg::PopulateData(ProgramMetaData meta) {
  // Nothing of an earlier program survives.
  MetaData = std::move(meta);
  KnownVectors = nullptr;
  ExplicitExpressions.clear();
  ExplicitLines.clear();
  ExplicitValues.clear();
  RegressionCommands.clear();
  ModelVariables.clear();
  // Index 0 is a placeholder, so both name lists are 1-based like EvaluationOrder and the list
  // formatter.
  ExplicitNames.assign(1, "");
  ModelVariableNames.assign(1, "");
  ExplicitDependencies.clear();
  EvaluationOrder.clear();
  MessageList.clear();
  RowCount = -1;
  PolynomialOrder = 0;
  Parser.Clear();
  columnNames_.clear();

  // The data table, or the reason it cannot be read.
  const DataTableInfo table = MetaData.DataTableInfo();
  if (table.IsValid && MetaData.DataTable) {
    // KnownVectors points into MetaData, which the engine owns, so it stays valid until the next
    // PopulateData replaces MetaData.
    KnownVectors = &*MetaData.DataTable;
    columnNames_ = table.ColumnNames;
  } else {
    AddError("Error parsing the data table starting at line " + Line(table.FirstLine + 1) + ". " +
                 table.Message,
             table.FirstLine + table.ErrorLine);
  }

  ScanLines();
  // RowCount is set before CheckCommands because the polyfit order check bounds the order by it.
  RowCount = table.RowCount;
  // A table that is there but could not be read leaves its columns unknown:
  // every command naming one would add an error that only repeats the
  // table's, and sends the user after the wrong line.
  if (table.BlockCount > 0 && !table.IsValid) return;
  CheckCommands();
  CheckExplicitSyntax();
  // Any error so far, including the table's and those of ScanLines, ends the step before anything
  // is compiled.
  if (MessagesHaveError()) return;

  // The names, in the order the program defines them.
  for (const auto& entry : ModelVariables) ModelVariableNames.push_back(entry.first);
  for (const auto& entry : ExplicitExpressions) ExplicitNames.push_back(entry.first);

  // The explicit definitions are compiled, ordered by what they use and
  // evaluated on every row.
  if (!LoadParser()) return;
  // Ordering reads ExplicitDependencies, which LoadParser fills only for accepted definitions.
  OrderDefinitions();
  for (const auto& entry : ExplicitExpressions) {
    // RowCount + 1 slots, so row i sits at index i as in the table columns; slot 0 stays 0.
    ExplicitValues.Set(entry.first, std::vector<double>(static_cast<std::size_t>(RowCount) + 1));
  }
  if (!EvaluateRows()) return;

  // Exactly one regression command.
  if (RegressionCommands.empty()) {
    // The command count is judged only after evaluation succeeds, so these errors come together
    // with the summary added next, not instead of it.
    AddError("Error: No regression command was entered. Use either polyfit or mlinfit or nlinfit. ",
             -1);
  } else if (RegressionCommands.size() > 1) {
    AddError(
        "Error: only one regression command is allowed. Use once either polyfit or mlinfit or "
        "nlinfit. ",
        -1);
  }

  // Reached even when the command count was wrong; every earlier return skips it.
  AddSummary();
}

void EngReg::ScanLines() {
  // The two characters that separate numbers in a guess list.
  const std::array<char, 2> separators = MetaData.VectorSeperator();
  // A second table block is refused as a whole by the table's error; its
  // lines are no statements, and a syntax error for each would bury that
  // one message.
  std::unordered_set<int> otherTableLines;
  if (MetaData.DataTableInfo().BlockCount > 1) {
    const auto blocks = HelperFastLinesParser::ParseDatatableBlocks(MetaData.SourceCode);
    for (std::size_t b = 1; b < blocks.size(); ++b) {
      const int open = TesEnv::GetLineNumberFromCharPosition(
          MetaData.SourceCode, static_cast<long long>(blocks[b].Position));
      const int close = TesEnv::GetLineNumberFromCharPosition(
          MetaData.SourceCode, static_cast<long long>(blocks[b].Position + blocks[b].Length));
      // Line numbers from the character positions are stored less one so they compare with the
      // 0-based index i below; only blocks after the first are collected.
      for (int line = open; line <= close; ++line) otherTableLines.insert(line - 1);
    }
  }
  for (std::size_t index = 0; index < MetaData.Lines.size(); ++index) {
    const int i = static_cast<int>(index);
    if (MetaData.IsLineIndexWithinDataTable(i) || MetaData.NonExecutableLines.contains(i) ||
        otherTableLines.contains(i)) {
      continue;
    }
    const std::string_view text = MetaData.Lines[index];
    const int n = i + 1;
    std::string name;
    std::string rest;
    // The tests run in this order and the first match decides; a line none of them matches is a
    // syntax error.
    if (HelperFastLinesParser::ExplicitExpression(text, name, rest)) {
      bool isColumn = false;
      for (const std::string& column : columnNames_) isColumn = isColumn || column == name;
      // A definition may not reuse a table column's name or an earlier definition's; the first is
      // kept and each repeat adds an error.
      if (isColumn || ExplicitExpressions.Contains(name)) {
        AddError("Error in line: " + Line(n) + "; duplicate definition of the variable " + name, n);
      } else {
        ExplicitExpressions.Set(name, rest);
        ExplicitLines.Set(name, n);
      }
    } else if (HelperFastLinesParser::RegressionCommand(text, name, rest)) {
      // Keyed by the 0-based line, so the map is in line order; more than one command is refused
      // only at the end of PopulateData.
      RegressionCommands[i] = name + " " + rest;
    } else if (HelperFastLinesParser::NonlinearRegressionVariableGuess(text, name, rest)) {
      std::vector<double> numbers;
      bool valid = true;
      std::string piece;
      // Parses the piece collected so far; blank pieces are skipped, so "1,,2" gives two numbers,
      // while any unparsable or non-finite piece marks the whole list invalid.
      auto flush = [&]() {
        const std::string_view trimmed = Utf8Text::Trim(piece);
        if (!trimmed.empty()) {
          double value = 0;
          if (InvariantNumber::TryParse(trimmed, value) && std::isfinite(value)) {
            numbers.push_back(value);
          } else {
            valid = false;
          }
        }
        piece.clear();
      };
      for (char ch : rest) {
        // Either separator ends a piece; e.g. with ',' as one, "1, 0, 10" gives guess 1, min 0 and
        // max 10.
        if (ch == separators[0] || ch == separators[1]) {
          flush();
        } else {
          piece += ch;
        }
      }
      flush();
      // An empty list or one with a bad piece is refused before the duplicate test, so a bad
      // repeat reports only the format error.
      if (!valid || numbers.empty()) {
        AddError("Error in line: " + Line(n) + "; nonlinear regression model variable '" + name +
                     "' should be given valid numeric values for initial guess, minimal value "
                     "and maximal value. \r\nUse either 'm(" +
                     name + ") = <guess>, <min>, <max>' or '" + name + " | <guess>, <min>, <max>'",
                 n);
      } else if (ModelVariables.Contains(name)) {
        AddError("Error in line: " + Line(n) + "; duplicate definition of the variable " + name, n);
      } else {
        ModelVariables.Set(name, std::move(numbers));
      }
    } else {
      AddError("Syntax error in line #" + Line(n), n);
    }
  }
}

void EngReg::CheckCommands() {
  for (const auto& [index, command] : RegressionCommands) {
    const int n = index + 1;
    // A word none of the four matches adds no message here.
    const std::string word = LowerWord(command);
    if (word == "nlinfit") {
      CheckNonlinearCommand(command, n);
    } else if (word == "polyfit") {
      CheckPolynomialCommand(command, n);
    } else if (word == "mlinfit") {
      CheckMultilinearCommand(command, n);
    } else if (word == "integrate") {
      CheckIntegrateCommand(command, n);
    }
  }
}

void EngReg::CheckNonlinearCommand(const std::string& command, int n) {
  const std::size_t eq = command.find('=');
  // The model is the text after the first '='; without one the whole command is checked, so its
  // syntax error is reported along with the missing '=' below.
  const std::string model(Utf8Text::Trim(eq == std::string::npos
                                             ? std::string_view(command)
                                             : std::string_view(command).substr(eq + 1)));
  int count = 0;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  std::string message;
  const bool syntaxOk = MathCompiler::CheckSyntax(model, true, count, names, tokens, message);
  if (!syntaxOk) {
    AddError(
        "Syntax error in nonlinear regression model expression \r\n" + command + "\r\n" + message,
        n);
  }
  // P counts every guessed model variable of the program, not just those this model uses.
  const int P = static_cast<int>(ModelVariables.size());
  if (eq == std::string::npos) {
    // Without "=" there is no dependent variable to read.
    AddError("Error in nonlinear regression model expression \r\n" + command +
                 "\r\nThe model must be written as 'nlinfit dependent = expression'. ",
             n);
  } else {
    const std::size_t blank = command.find(' ');
    // The dependent name lies between the first blank and the first '='; when '=' comes first the
    // length is 0 and the name is empty.
    const std::string_view between =
        std::string_view(command).substr(blank + 1, eq > blank ? eq - blank - 1 : 0);
    const std::string dependent(TrimEquals(between));
    if (!IsKnown(dependent)) {
      AddError("Error in nonlinear regression model expression \r\n" + command +
                   "\r\nDependednt variable '" + dependent + "' must be a known vector. ",
               n);
    }
    // The variable counts mean nothing for a model that does not parse; its
    // syntax error above is the one to fix first.
    if (syntaxOk) {
      bool ok = false;
      MathCompiler::CheckSyntax2(model, nullptr, count, names, ok, message);
      const int c = static_cast<int>(names.size());
      int k = 0;
      for (const std::string& name : names) k += IsKnown(name) ? 1 : 0;
      // c - P is how many names the model must take from the data, and k of its names are known
      // vectors; e.g. if names holds a, b and x, with guesses for a and b and a column x, then c =
      // 3, P = 2 and k = 1, which passes.
      if (k == c - P && c - P > 0) {
        // Matching counts do not prove the right names were guessed: with guesses for a and w
        // instead of a and b the counts still match, and b is reported here.
        for (const std::string& name : names) {
          if (!IsKnown(name) && !ModelVariables.Contains(name)) {
            AddError("Error: the nonlinear model variable " + name +
                         " does not have an initial guess value set. Use the syntax \r\n<br/>\r\n "
                         "m(" +
                         name + ") = guess, min, max",
                     n);
          }
        }
      } else {
        AddError(
            "Error in nonlinear regression program: total number of variables in the "
            "regression model (" +
                std::to_string(c) + ") must be equal to the number of model variables (" +
                std::to_string(P) + ") and the independent known variables (" + std::to_string(k) +
                "). You may have missed setting up an initial guess or setup too many "
                "initial guess variables. ",
            n);
      }
    }
  }
  // Checked whatever happened above, with line -1 since no single line lacks the guesses.
  if (P == 0) {
    AddError("The nonlinear regression expression '" + model +
                 "' lacks defined independent model variables. Please add model variables and "
                 "provide an initial guess value. For example, 'm(w) = 1' sets an initial guess "
                 "of 1 for the model variable w.",
             -1);
  }
}

void EngReg::CheckPolynomialCommand(const std::string& command, int n) {
  // Expected tokens: the word, independent, dependent, order and an optional fifth; e.g. "polyfit
  // x, y, 2, origin" gives five.
  const std::vector<std::string> tokens = SplitCommandTokens(command);
  const std::size_t t = tokens.size();
  if (t != 4 && t != 5) {
    AddError("Syntax error in polynomial regression model expression \r\n" + command +
                 "\r\nCorrect syntax is: 'polyfit indepvar, depvar, order [, origin]'",
             n);
    return;
  }
  // Only the first unknown name is reported, and the order is parsed only when both names are
  // known.
  if (!IsKnown(tokens[1])) {
    AddError("Error in polynomial regression model. Polynomial independent variable " + tokens[1] +
                 " is not a known vector",
             n);
  } else if (!IsKnown(tokens[2])) {
    AddError("Error in polynomial regression model. Polynomial dependent variable " + tokens[2] +
                 " is not a known vector",
             n);
  } else {
    int order = 0;
    // A non-integer order leaves PolynomialOrder at 0; a parsed order is stored even when out of
    // range, and the error below then marks it.
    if (!InvariantNumber::TryParseInt32(tokens[3], order)) {
      PolynomialOrder = 0;
      AddError("Error in polynomial regression order request. Polynomial order " + tokens[3] +
                   " must be a valid integer greater than 0 and smaller than " + Line(RowCount),
               n);
    } else {
      PolynomialOrder = order;
      // The order must lie in 1..RowCount - 1; with RowCount 10 that is 1 to 9.
      if (order < 1 || order > RowCount - 1) {
        AddError("Error in polynomial regression order request. Polynomial order " +
                     std::to_string(order) + " must be greater than 0 and smaller than " +
                     Line(RowCount),
                 n);
      }
    }
  }
  // Checked apart from the name and order tests, so a bad fifth argument is reported alongside
  // them.
  if (t == 5 && Utf8Text::Trim(tokens[4]) != "origin") {
    AddError(
        "Error in polynomial model. The 4th optional argument to 'polyfit' can only be "
        "'origin' indicating that the regression model goes through the origin. ",
        n);
  }
}

void EngReg::CheckMultilinearCommand(const std::string& command, int n) {
  const std::vector<std::string> tokens = SplitCommandTokens(command);
  const std::size_t t = tokens.size();
  // At least the word and two names are needed.
  if (t < 3) {
    AddError("Syntax error in multilinear model expression \r\n" + command +
                 "\r\nCorrect syntax is: 'mlinfit indepvar, depvar, [, depvar]... [, origin]'",
             n);
    return;
  }
  for (std::size_t i = 1; i < t; ++i) {
    // "origin" is an option only as the last token; anywhere else it is checked as a name, and
    // each unknown name gets its own error.
    if (i == t - 1 && Utf8Text::Trim(tokens[i]) == "origin") continue;
    if (!IsKnown(tokens[i])) {
      AddError("Error in multilinear regression model.  model variable " + tokens[i] +
                   " is not a known vector or explicitly defined variable. ",
               n);
    }
  }
}

void EngReg::CheckIntegrateCommand(const std::string& command, int n) {
  std::string y, x, x1, x2, method;
  bool sectionsGiven = false;
  int sections = 0;
  if (!HelperFastLinesParser::IntegrateCommand(command, y, x, x1, x2, method, sectionsGiven,
                                               sections)) {
    AddError("Invalid integration model entered. Syntax error.", n);
    return;
  }
  // x is checked before y and the first unknown name ends the check, so the method is judged only
  // when both are known.
  if (!IsKnown(x)) {
    AddError("Error in integration command. Independent variable " + x +
                 " is not a known vector or explicitly defined variable",
             n);
    return;
  }
  if (!IsKnown(y)) {
    AddError("Error in integration command. Dependent variable " + y +
                 " is not a known vector or explicitly defined variable",
             n);
    return;
  }
  // A blank method is accepted; any other must equal one of IntegrationMethods exactly, case
  // included.
  if (!Utf8Text::Trim(method).empty()) {
    bool accepted = false;
    for (std::string_view name : IntegrationMethods) accepted = accepted || method == name;
    if (!accepted) {
      AddError("Invalid integration method name '" + method + "'. Must be one of: ccs, akm, lin. ",
               n);
    }
  }
}

void EngReg::CheckExplicitSyntax() {
  for (const auto& [name, expression] : ExplicitExpressions) {
    int count = 0;
    std::vector<std::string> names;
    std::vector<Token> tokens;
    std::string message;
    // Syntax only; whether the names used exist is checked in LoadParser, once all names are
    // gathered.
    if (!MathCompiler::CheckSyntax(expression, true, count, names, tokens, message)) {
      AddError("Syntax error for explicit expression " + name + "\r\n" + message,
               GetExplicitVarriableLine(name));
    }
  }
}

bool EngReg::LoadParser() {
  Parser.Clear();
  // The parser's variable slots are the columns first, then the explicit names without the
  // placeholder, so explicit name j sits at slot columns + j - 1.
  std::vector<std::string> explicitNames(ExplicitNames.begin() + 1, ExplicitNames.end());
  Parser.Initialize(columnNames_, explicitNames);
  if (Parser.ErrorFlag()) {
    AddError("Error when defining the variables of the program. " + Parser.ErrorMessage(), -1);
    return false;
  }
  // A definition may use any column or any explicit name, including one defined later;
  // OrderDefinitions settles the evaluation order.
  std::unordered_set<std::string> known(columnNames_.begin(), columnNames_.end());
  known.insert(explicitNames.begin(), explicitNames.end());
  bool ok = true;
  for (const auto& [name, expression] : ExplicitExpressions) {
    int count = 0;
    std::vector<std::string> names;
    bool syntaxOk = false;
    std::string message;
    // Names are checked here, before the expression is stored: a refused
    // expression must not leave the store one short, or every later
    // definition would be evaluated through its neighbour's code.
    MathCompiler::CheckSyntax2(expression, &known, count, names, syntaxOk, message);
    if (syntaxOk) {
      // Each accepted expression takes the next free index, so when none is refused expression k
      // belongs to ExplicitNames[k + 1].
      const MathParser::Result added = Parser.AddExpression(Parser.ExpressionCount(), expression);
      if (!added.ok) {
        syntaxOk = false;
        message = added.message;
      }
    }
    // Every definition is tried so all refusals are reported; a single refusal makes the load fail
    // and ends the step.
    if (!syntaxOk) {
      AddError("Error when defining " + name + " " + message, GetExplicitVarriableLine(name));
      ok = false;
      continue;
    }
    // Only accepted definitions enter the dependency map the sorter reads.
    ExplicitDependencies.Set(name, names);
  }
  return ok;
}

void EngReg::OrderDefinitions() {
  // The placeholder at index 0 is not a definition.
  const int count = static_cast<int>(ExplicitNames.size()) - 1;
  const TopologicalSorter::SortResult sorted =
      TopologicalSorter::OrderExplicitExpressions(ExplicitDependencies);
  if (sorted.Success && sorted.SortedNames) {
    int step = 0;
    for (const std::string& name : *sorted.SortedNames) {
      const long position = ExplicitExpressions.IndexOf(name);
      if (position < 0) continue;
      // Maps each step to a 1-based ExplicitNames index; e.g. with "a = b + 1" defined before "b =
      // x * 2", the sorter gives b then a, so step 1 maps to 2 and step 2 to 1.
      EvaluationOrder[++step] = static_cast<int>(position) + 1;
    }
    if (step == count) return;
    EvaluationOrder.clear();  // the sorter left a definition out: fall back below
  } else {
    AddError(
        "An explicit variable definition cannot depend on its own value, either directly or "
        "indirectly. Please check your variable definitions to resolve the issue. " +
            sorted.ErrorMessage.value_or(""),
        -1);
  }
  // After a cycle the error is recorded, but evaluation still follows, in definition order.
  for (int s = 1; s <= count; ++s) EvaluationOrder[s] = s;
}

bool EngReg::EvaluateRows() {
  const int columnCount = static_cast<int>(columnNames_.size());
  std::vector<const std::vector<double>*> columns;
  // Columns are looked up once; a name the table lacks stays null.
  for (const std::string& name : columnNames_) columns.push_back(KnownVectors->Find(name));
  std::vector<std::vector<double>*> values(ExplicitNames.size(), nullptr);
  for (std::size_t j = 1; j < ExplicitNames.size(); ++j) {
    values[j] = ExplicitValues.Find(ExplicitNames[j]);
  }
  const int steps = static_cast<int>(EvaluationOrder.size());
  std::vector<int> order(steps + 1, 0);
  for (const auto& [step, j] : EvaluationOrder) order[step] = j;

  // Rows run 1..RowCount, matching the placeholder at index 0 of each column.
  for (int i = 1; i <= RowCount; ++i) {
    int current = 0;
    try {
      for (int m = 0; m < columnCount; ++m) {
        const std::vector<double>* column = columns[m];
        // A missing or too short column gives NaN for this row.
        const bool present = column != nullptr && static_cast<int>(column->size()) > i;
        Parser.SetVariable(m, present ? (*column)[i] : std::nan(""));
      }
      for (int s = 1; s <= steps; ++s) {
        const int j = order[s];
        // current names the definition in progress for the exception message; it is 0 while the
        // row's columns are being set.
        current = j;
        const double value = Parser.EvaluateExpression(j - 1);
        const std::string& text = *ExplicitExpressions.Find(ExplicitNames[j]);
        if (Parser.ErrorFlag()) {
          AddError("Error: Error solving expression '" + std::string(Utf8Text::Trim(text)) +
                       "' for data point #" + std::to_string(i) + "; " + Parser.ErrorMessage(),
                   -1);
          // The first failing row and definition end the whole step.
          return false;
        }
        if (!std::isfinite(value)) {
          AddError("Error: Error solving expression '" + std::string(Utf8Text::Trim(text)) +
                       "' for data point #" + std::to_string(i) +
                       "; Calculations resulted with invalid numeric '" +
                       InvariantNumber::ToShortest(value) + "'",
                   -1);
          return false;
        }
        // The value goes into its parser slot, so definitions later in the order read this row's
        // value, and into row i of its column.
        Parser.SetVariable(columnCount + j - 1, value);
        (*values[j])[i] = value;
      }
    } catch (const std::exception& e) {
      const std::string text =
          current > 0
              ? std::string(Utf8Text::Trim(*ExplicitExpressions.Find(ExplicitNames[current])))
              : std::string();
      AddError("Error: Error solving for point #" + std::to_string(i) + " for expression '" + text +
                   "'.  \r\n" + ExceptionText(e),
               -1);
      return false;
    }
  }
  return true;
}

void EngReg::AddSummary() {
  auto info = [this](std::string text) {
    MessageList.emplace_back(MessageSeverity::Info, std::move(text), -1);
  };
  // The column count comes from the table itself, 0 when it could not be read.
  const std::size_t columns = KnownVectors == nullptr ? 0 : KnownVectors->size();
  info(std::to_string(columns) + " Known vectors variables " + GetKnownVectorsAsCommaDelimitted());
  const std::size_t explicitCount = ExplicitExpressions.size();
  info(std::to_string(explicitCount) + " Explicit expressions " +
       (explicitCount > 0 ? GetArrayElementsAsCommaDelimitted(ExplicitNames) : std::string()));
  for (const auto& entry : RegressionCommands) {
    const std::string& command = entry.second;
    const std::string trimmed(Utf8Text::Trim(command));
    // An nlinfit command gets the model-variable line before its own; other commands get only the
    // command line.
    if (Utf8Text::AsciiLower(trimmed).rfind("nlinfit ", 0) == 0) {
      info(std::to_string(ModelVariables.size()) + " Model Variables " +
           GetArrayElementsAsCommaDelimitted(ModelVariableNames));
    }
    info("Regression command: " + command);
  }
}

}  // namespace varkolin
