#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engines/equations/deq/EngDeq.h"
#include "language/expression/MathCompiler.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

// The names a program may declare: an ASCII letter, then ASCII letters,
// digits or '_'. Stricter than the line recognisers, which accept any
// letter, because the expression compiler accepts only these.
bool IsAsciiIdentifier(std::string_view text) {
  if (text.empty() || !Utf8Text::IsAsciiLetter(static_cast<unsigned char>(text.front())))
    return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return Utf8Text::IsAsciiLetter(u) || Utf8Text::IsAsciiDigit(u) || c == '_';
  });
}

std::string Join(const std::vector<std::string>& items, std::size_t from, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += sep;
    out += items[i];
  }
  return out;
}

bool CheckExpressionSyntax(const std::string& expression, std::string& error) {
  int count = 0;
  std::vector<std::string> names;
  bool ok = false;
  std::string message;
  MathCompiler::CheckSyntax2(expression,
                             static_cast<const std::unordered_set<std::string>*>(nullptr), count,
                             names, ok, message);
  if (!ok) error = message;
  return ok;
}

}  // namespace

bool EngDeq::differential_data_ok(std::string& code, std::string& error) const {
  error.clear();
  const std::string independentVar(Utf8Text::Trim(IndependentVar));
  std::string dependent, independent, rhs;
  if (HelperFastLinesParser::PrimeExpression(code, dependent, rhs)) {
    if (!IsAsciiIdentifier(dependent)) {
      error = "Invalid differential dependent variable format. y' = expression";
      return false;
    }
    independent = independentVar;
  } else if (HelperFastLinesParser::DerivativeExpression(code, dependent, independent, rhs)) {
    if (!independentVar.empty() && !independent.empty() && independent != independentVar) {
      error = "The independent differential variable has to be set to '" + independentVar +
              "' for all ODE's.";
      return false;
    }
  } else {
    error = "Syntax Error. Unknown line type. ";
    return false;
  }
  if (!CheckExpressionSyntax(rhs, error)) return false;
  if (!IsAsciiIdentifier(dependent)) {
    error = "Enter a valid variable name for the differential variable.";
    return false;
  }
  if (dependent == independentVar) {
    error = "The differential variable must be different than the independent variable.";
    return false;
  }
  if (independent.empty()) independent = independentVar;
  code = "d(" + dependent + ")/d(" + independent + ") = " + rhs;
  return true;
}

bool EngDeq::explicit_data_ok(const std::string& code, std::string& error) const {
  error.clear();
  const std::size_t eq = code.find('=');
  const std::string left(Utf8Text::Trim(std::string_view(code).substr(0, eq)));
  const std::string right(eq == std::string::npos
                              ? std::string_view()
                              : Utf8Text::Trim(std::string_view(code).substr(eq + 1)));
  if (!CheckExpressionSyntax(right, error)) return false;
  if (!IsAsciiIdentifier(left)) {
    error = "Variable format for '" + left +
            "' not valid.\rAll variables must start with a string character and may contain the "
            "chars A..Z, a..z, 0..9, or underscore";
    return false;
  }
  return true;
}

void EngDeq::GenerateMessages() {
  messageList_.clear();
  const int n = DiffCount;
  const int m = ExplicitCount;
  const std::string independentVar(Utf8Text::Trim(IndependentVar));
  const auto error = [this](std::string text, int line = -1) {
    messageList_.emplace_back(MessageSeverity::Error, std::move(text), line);
  };
  const auto info = [this](std::string text) {
    messageList_.emplace_back(MessageSeverity::Info, std::move(text), -1);
  };

  std::unordered_set<std::string> diffSet, defined;
  for (int k = 1; k <= n; ++k) {
    const std::string& name = DiffNames[static_cast<std::size_t>(k)];
    if (!name.empty()) {
      diffSet.insert(name);
      defined.insert(name);
    }
  }
  for (int j = 1; j <= m; ++j) {
    const std::string& name = ExplicitNames[static_cast<std::size_t>(j)];
    if (!name.empty()) defined.insert(name);
  }

  UndefinedNames.clear();
  std::unordered_set<std::string> all = defined;
  std::map<std::string, std::set<int>> lineReferences;
  std::vector<std::pair<std::string, int>> mismatched;
  for (const DeqProgramRow& row : ProgramRows) {
    for (const std::string& name : row.ReferencedNames) {
      if (name.empty()) continue;
      all.insert(name);
      if (!defined.contains(name) && name != independentVar &&
          std::find(UndefinedNames.begin(), UndefinedNames.end(), name) == UndefinedNames.end()) {
        UndefinedNames.push_back(name);
      }
    }
    AddVariableLineReferences(lineReferences, row.ReferencedNames, row.LineNumber - 1);
    if (row.Kind == DeqRowKind::Differential && !row.IndependentName.empty() &&
        row.IndependentName != IndependentVar) {
      mismatched.emplace_back(row.IndependentName, row.LineNumber);
    }
  }
  if (!independentVar.empty()) all.insert(independentVar);

  std::vector<std::string> duplicates;
  {
    std::unordered_map<std::string, int> seen;
    std::vector<std::string> order;
    for (int k = 1; k <= n; ++k) order.push_back(DiffNames[static_cast<std::size_t>(k)]);
    for (int j = 1; j <= m; ++j) order.push_back(ExplicitNames[static_cast<std::size_t>(j)]);
    for (const std::string& name : order) {
      if (++seen[name] == 2) duplicates.push_back(name);
    }
  }

  const auto count = [](std::size_t c) {
    return InvariantNumber::FormatInt(static_cast<long long>(c));
  };
  const auto line = [](int l) { return InvariantNumber::FormatInt(l); };

  // 1: holds exactly when the independent variable is missing or is itself
  // one of the defined variables.
  if (all.size() - defined.size() != UndefinedNames.size() + 1)
    error("Number of undefined variables is different than counted. ");
  if (n > 0) info("Differential variables (" + line(n) + ") ; " + Join(DiffNames, 1, ", "));
  if (m > 0) info("Explicit variables (" + line(m) + ") ; " + Join(ExplicitNames, 1, ", "));
  if (!IndependentVar.empty()) info("Independent variable = " + IndependentVar);
  if (n + m == 0) error("No equations entered. ");
  for (const std::string& u : UndefinedNames) {
    const auto it = lineReferences.find(u);
    if (it == lineReferences.end()) continue;
    for (int k : it->second) {
      error("Undefined variable '" + u + "' found on line " + line(k + 1), k + 1);
    }
  }
  if (!UndefinedNames.empty()) {
    std::string text = count(UndefinedNames.size()) + (UndefinedNames.size() == 1
                                                           ? " Undefined variable exists; "
                                                           : " Undefined variables exist; ");
    text += Join(UndefinedNames, 0, ", ");
    error(std::move(text));
  }
  if (!InitialIndependentSet && !IndependentVar.empty()) {
    error("Initial value of the independent differential variable not set.  Example: " +
          IndependentVar + "(0) = 1");
  }
  if (!FinalIndependentSet && !IndependentVar.empty()) {
    error("Final value of the independent differential variable not set.  Example: " +
          IndependentVar + "(f) = 3");
  }
  if (!duplicates.empty()) {
    std::string text = duplicates.size() == 1 ? "Variable defined more than once: "
                                              : "Variables defined more than once: ";
    for (std::size_t i = 0; i < duplicates.size(); ++i) {
      text += duplicates[i];
      text += i + 1 < duplicates.size() ? ", " : " ";
    }
    error(std::move(text));
    error(count(duplicates.size()) + " Multiply defined variable/s exist. ");
  }
  for (const DeqProgramRow& row : ProgramRows) {
    std::string code = row.Code;
    std::string text;
    bool ok = true;
    if (row.Kind == DeqRowKind::Explicit) {
      ok = explicit_data_ok(code, text);
    } else if (row.Kind == DeqRowKind::Differential) {
      ok = differential_data_ok(code, text);
    }
    if (!ok) error("Error on Line #" + line(row.LineNumber) + ", " + text, row.LineNumber);
  }
  for (const DeqProgramRow& row : ProgramRows) {
    if (row.Kind == DeqRowKind::Unknown) {
      error("Error on Line #" + line(row.LineNumber) + ", Syntax Error. Unknown line type. ",
            row.LineNumber);
    }
  }
  const auto diffDistinct = static_cast<int>(diffSet.size());
  if (diffDistinct < n) error(line(n - diffDistinct) + " Duplicate implicit variable/s exist/s. ");
  const int explicitDistinct = static_cast<int>(defined.size()) - diffDistinct;
  if (explicitDistinct < m) {
    error(line(m - explicitDistinct) + " Duplicate explicit variable/s exist/s. ");
  }
  if (InitialLineIndependentName != FinalLineIndependentName) {
    error(
        "Inconsistent independent variable name based on the initial and final values of the "
        "independent variable. Independent variable name set to '" +
        InitialLineIndependentName + "' on initial value line, and set to '" +
        FinalLineIndependentName + "' on final value line. ");
  }
  if (!independentVar.empty() && !IsAsciiIdentifier(independentVar)) {
    error("The independent variable '" + IndependentVar + "' is not a valid variable name. ");
  } else if (independentVar.empty()) {
    error("No independent variable name was indicated. ");
  }
  if (!InitialIndependentSet)
    error("Initial integration data variable is empty or is not defined properly. ");
  if (!FinalIndependentSet)
    error("Final integration data variable is empty or is not defined properly. ");
  if (static_cast<int>(all.size()) < n + m) error("More equations than variables exist. ");
  if (X0 > Xf) {
    error("Final value of the integration variable must be greater than the initial value. ");
  }
  for (int k = 1; k <= n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (!InitialValueSet[i]) {
      error("Initial values have to be set for " + DiffNames[i] +
            ".  For example:  " + DiffNames[i] + "(0) = 12.3");
    }
  }
  int initialRows = 0, finalRows = 0;
  for (const DeqProgramRow& row : ProgramRows) {
    if (row.Kind == DeqRowKind::InitialValue || row.Kind == DeqRowKind::Range) ++initialRows;
    if (row.Kind == DeqRowKind::FinalValue || row.Kind == DeqRowKind::Range) ++finalRows;
  }
  if (initialRows > n + 1) {
    error(
        "Initial values defined for undefined differential variables or initial values defined "
        "more than once. ");
  }
  if (finalRows > 1) error("Final value has been defined more than once. ");
  if (!mismatched.empty()) {
    std::string text = "Independent differential variables not set to '" + IndependentVar +
                       "' in the following differential equation" +
                       (mismatched.size() > 1 ? "s" : "") + ": ";
    for (std::size_t i = 0; i < mismatched.size(); ++i) {
      if (i > 0) text += ", ";
      text += "line " + line(mismatched[i].second) + " having independent variable '" +
              mismatched[i].first + "'";
    }
    error(std::move(text), mismatched.back().second);
  }
}

}  // namespace varkolin
