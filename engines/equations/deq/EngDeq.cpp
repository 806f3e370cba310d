/*
 * Turns program lines into typed rows, gathers the differential and explicit definitions into
 * 1-based arrays, and reads the initial, final and range lines to fix the independent variable and
 * interval. PopulateData drives the order: parse, count, fill, then interval lines, then
 * GenerateMessages. LoadDeqModel runs only when no Error message exists. LoadDeqModel puts
 * explicit definitions into dependency order before registering variables and expressions. This
 * keeps Parser's slot layout matching the arrays.
 */
#include "engines/equations/deq/EngDeq.h"

#include <algorithm>
#include <unordered_set>

#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

// Matches ignoring ASCII case against the compiler's function names, verbs and boolean operators.
// So a reference spelled like a function, such as SIN or sin, is never counted as a variable.
bool IsReservedWord(std::string_view name) {
  const auto matches = [name](const auto& words) {
    return std::any_of(words.begin(), words.end(), [name](std::string_view w) {
      return Utf8Text::EqualsIgnoreAsciiCase(w, name);
    });
  };
  return matches(MathCompiler::FunctionNames) || matches(MathCompiler::Verbs) ||
         matches(MathCompiler::BooleanOperators);
}

}  // namespace

EngDeq::EngDeq() = default;

bool EngDeq::IsProgramOkToRun() const {
  // An empty message list counts as not runnable, so a valid program must leave at least one
  // message, such as an Info.
  return !messageList_.empty() &&
         std::none_of(messageList_.begin(), messageList_.end(),
                      [](const MessageItem& m) { return m.Severity == MessageSeverity::Error; });
}

std::pair<std::string, std::string> EngDeq::SplitCodeAndComment(std::string_view line) {
  // Only the first '#' splits the line; any later '#' stays in the comment. Without '#', the code
  // comes back untrimmed, and ParseProgramRow trims it.
  const std::size_t hash = line.find('#');
  if (hash == std::string_view::npos) return {std::string(line), std::string()};
  return {std::string(Utf8Text::Trim(line.substr(0, hash))),
          std::string(Utf8Text::Trim(line.substr(hash + 1)))};
}

std::vector<std::string> EngDeq::GetFilteredReferencedVariables(std::string_view expression) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (std::string& name : HelperFastLinesParser::GetInnerVariablesNames(expression)) {
    if (IsReservedWord(name)) continue;
    // insert reports whether the name is new, so first-use order is kept and repeats are dropped
    // by exact, case-sensitive compare.
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

void EngDeq::AddVariableLineReference(std::map<std::string, std::set<int>>& map,
                                      const std::string& name, int lineIndex) {
  // operator[] creates an empty set for a new name; the set ignores a repeated line index.
  map[name].insert(lineIndex);
}

void EngDeq::AddVariableLineReferences(std::map<std::string, std::set<int>>& map,
                                       const std::vector<std::string>& names, int lineIndex) {
  for (const std::string& name : names) AddVariableLineReference(map, name, lineIndex);
}

EngDeq::DeqProgramRow EngDeq::ParseProgramRow(int lineNumber, std::string_view line) {
  DeqProgramRow row;
  row.LineNumber = lineNumber;
  auto [code, comment] = SplitCodeAndComment(line);
  row.Code = std::string(Utf8Text::Trim(code));
  row.Comment = std::move(comment);
  // A blank code part with any comment text gives a Comment row; with neither, an Empty row.
  if (row.Code.empty()) {
    // Hint lines are comments here; the dispatcher reads the hints.
    row.Kind = row.Comment.empty() ? DeqRowKind::Empty : DeqRowKind::Comment;
    return row;
  }

  const std::string& c = row.Code;
  std::string name, independent, rhs;
  double value = 0, value2 = 0;
  // The forms are tried in this order and the first match wins. The range, value and final
  // branches return early; only the explicit and differential branches fall through to the shared
  // tail below.
  if (HelperFastLinesParser::ExplicitExpression(c, name, rhs)) {
    row.Kind = DeqRowKind::Explicit;
  } else if (HelperFastLinesParser::PrimeExpression(c, name, rhs)) {
    row.Kind = DeqRowKind::Differential;
  } else if (HelperFastLinesParser::DerivativeExpression(c, name, independent, rhs)) {
    row.Kind = DeqRowKind::Differential;
    row.IndependentName = independent;
  } else if (HelperFastLinesParser::VariableRange(c, name, value, value2)) {
    row.Kind = DeqRowKind::Range;
    row.Name = name;
    row.Value = value;
    row.Value2 = value2;
    return row;
  } else if (HelperFastLinesParser::InitialVarZeroValue(c, name, value) ||
             HelperFastLinesParser::VariableBarValue(c, name, value)) {
    row.Kind = DeqRowKind::InitialValue;
    row.Name = name;
    row.Value = value;
    return row;
  } else if (HelperFastLinesParser::FinalValue(c, name, value)) {
    row.Kind = DeqRowKind::FinalValue;
    row.Name = name;
    row.Value = value;
    return row;
  } else {
    // Code matching no form keeps its Code and Comment text but gets no name.
    row.Kind = DeqRowKind::Unknown;
    return row;
  }
  // Shared tail for explicit and differential rows: the name, the right side and the filtered
  // names it uses.
  row.Name = name;
  row.Expression = rhs;
  row.ReferencedNames = GetFilteredReferencedVariables(rhs);
  return row;
}

void EngDeq::PopulateData(const ProgramMetaData& program) {
  // Every derived field is reset, so populating again leaves nothing stale from an earlier
  // program.
  IndependentVar.clear();
  InitialLineIndependentName.clear();
  FinalLineIndependentName.clear();
  X0 = Xf = 0;
  InitialIndependentSet = FinalIndependentSet = false;
  DiffCount = ExplicitCount = 0;
  ProgramRows.clear();
  Program = program;

  for (std::size_t i = 0; i < Program.Lines.size(); ++i) {
    ProgramRows.push_back(ParseProgramRow(static_cast<int>(i) + 1, Program.Lines[i]));
  }
  for (const DeqProgramRow& row : ProgramRows) {
    if (row.Kind == DeqRowKind::Differential) ++DiffCount;
    if (row.Kind == DeqRowKind::Explicit) ++ExplicitCount;
  }
  // Slot 0 stays empty, so n rows need n+1 entries. For example, 3 derivatives give arrays of 4
  // elements.
  const auto n1 = static_cast<std::size_t>(DiffCount + 1);
  const auto m1 = static_cast<std::size_t>(ExplicitCount + 1);
  DiffExpressions.assign(n1, std::string());
  DiffNames.assign(n1, std::string());
  InitialValues.assign(n1, 0.0);
  InitialValueSet.assign(n1, false);
  ExplicitExpressions.assign(m1, std::string());
  ExplicitNames.assign(m1, std::string());

  std::size_t i = 0, j = 0;
  for (const DeqProgramRow& row : ProgramRows) {
    if (row.Kind == DeqRowKind::Differential) {
      ++i;
      // Differential entries are trimmed again; explicit ones are stored as parsed.
      DiffExpressions[i] = std::string(Utf8Text::Trim(row.Expression));
      DiffNames[i] = std::string(Utf8Text::Trim(row.Name));
      InitialValues[i] = 0;
      // The last d(y)/d(x) line that names an x sets IndependentVar. The interval loop below can
      // still overwrite it.
      if (!row.IndependentName.empty()) IndependentVar = row.IndependentName;
    } else if (row.Kind == DeqRowKind::Explicit) {
      ++j;
      ExplicitExpressions[j] = row.Expression;
      ExplicitNames[j] = row.Name;
    }
  }

  // The interval lines come last on purpose: the independent variable is the
  // one the last interval line names, else the x of the last d(y)/d(x) line.
  for (const DeqProgramRow& row : ProgramRows) {
    switch (row.Kind) {
      case DeqRowKind::InitialValue: {
        // The search skips empty slot 0. With duplicate differential names, only the first slot
        // receives the value.
        const auto it = std::find(DiffNames.begin() + 1, DiffNames.end(), row.Name);
        if (it != DiffNames.end()) {
          const auto k = static_cast<std::size_t>(it - DiffNames.begin());
          InitialValues[k] = row.Value;
          InitialValueSet[k] = true;
        } else {
          // A value line naming no differential variable is read as the independent variable's
          // start.
          IndependentVar = InitialLineIndependentName = row.Name;
          X0 = row.Value;
          InitialIndependentSet = true;
        }
        break;
      }
      case DeqRowKind::FinalValue:
        Xf = row.Value;
        FinalIndependentSet = true;
        IndependentVar = FinalLineIndependentName = row.Name;
        break;
      case DeqRowKind::Range:
        IndependentVar = row.Name;
        X0 = row.Value;
        Xf = row.Value2;
        InitialIndependentSet = FinalIndependentSet = true;
        break;
      default:
        break;
    }
  }

  GenerateMessages();
  // Loading is skipped when validation left an Error, or left no message at all.
  if (!IsProgramOkToRun()) return;
  const auto [ok, error] = LoadDeqModel();
  if (!ok)
    messageList_.emplace_back(MessageSeverity::Error, "Error setting the DEQ model " + error, -1);
}

TopologicalSorter::DependencyMap EngDeq::BuildExplicitVariablesDependencyMap() const {
  TopologicalSorter::DependencyMap map;
  // Each explicit name maps to the filtered names its expression uses; reserved words never become
  // dependency edges.
  for (int j = 1; j <= ExplicitCount; ++j) {
    const auto k = static_cast<std::size_t>(j);
    map.Set(ExplicitNames[k], GetFilteredReferencedVariables(ExplicitExpressions[k]));
  }
  return map;
}

std::pair<bool, std::string> EngDeq::LoadDeqModel() {
  const int m = ExplicitCount;
  const int n = DiffCount;
  if (m > 0) {
    const TopologicalSorter::SortResult sorted =
        TopologicalSorter::OrderExplicitExpressions(BuildExplicitVariablesDependencyMap());
    // A cycle such as a = b + 1 together with b = a * 2 fails the whole load, with the sorter's
    // own message appended.
    if (!sorted.Success) {
      return {false,
              "Circular dependency detected: some explicit variable definitions refer back to "
              "themselves. Please adjust your definitions so that no variable depends (directly "
              "or indirectly) on itself. \r\n" +
                  sorted.ErrorMessage.value_or("")};
    }
    // The arrays are rebuilt only on a real reordering. Each rebuilt array starts with one
    // element, so slot 0 stays empty. A sorted name missing from ExplicitNames aborts the load.
    if (sorted.IsReordered && sorted.SortedNames) {
      std::vector<std::string> names(1), expressions(1);
      for (const std::string& name : *sorted.SortedNames) {
        const auto it = std::find(ExplicitNames.begin() + 1, ExplicitNames.end(), name);
        if (it == ExplicitNames.end()) {
          return {false, "Could not reorder explicit variables because the variable '" + name +
                             "' was not found in the current explicit-variable list."};
        }
        names.push_back(name);
        expressions.push_back(
            ExplicitExpressions[static_cast<std::size_t>(it - ExplicitNames.begin())]);
      }
      ExplicitNames = std::move(names);
      ExplicitExpressions = std::move(expressions);
    }
  }

  // Clearing first drops the earlier model before variables are registered again.
  Parser.Clear();
  std::vector<std::pair<std::string, double>> variables;
  // Registration order fixes the value layout: the independent variable first, then explicit 1..m,
  // then differential 1..n, all starting at 0.
  variables.emplace_back(IndependentVar, 0.0);
  for (int j = 1; j <= m; ++j)
    variables.emplace_back(ExplicitNames[static_cast<std::size_t>(j)], 0.0);
  for (int k = 1; k <= n; ++k) variables.emplace_back(DiffNames[static_cast<std::size_t>(k)], 0.0);
  Parser.AddUpdateVariables(variables);

  // Explicit expressions take slots 0..m-1 in dependency order, so each is evaluated after the
  // ones it uses.
  for (int j = 1; j <= m; ++j) {
    const MathParser::Result r =
        Parser.AddUpdateExpression(j - 1, ExplicitExpressions[static_cast<std::size_t>(j)], true);
    // The first failing expression stops the load and returns the parser's message.
    if (!r.ok) return {false, r.message};
  }
  // Derivatives follow at slots m..m+n-1. For example, with m=2 and n=3, the third derivative sits
  // at slot 2+3-1=4.
  for (int k = 1; k <= n; ++k) {
    const MathParser::Result r =
        Parser.AddUpdateExpression(m + k - 1, DiffExpressions[static_cast<std::size_t>(k)]);
    if (!r.ok) return {false, r.message};
  }
  return {true, std::string()};
}

}  // namespace varkolin
