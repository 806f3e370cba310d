/*
 * Checks a loaded DEQ program and builds the info and error messages shown for it.
 * GenerateMessages clears the list and takes a single LoadCensus of defined, differential and
 * referenced names, rebuilding UndefinedNames on the way. It then runs every check in a fixed
 * order, so their messages appear in that order. Each check reads the census or the engine's
 * loaded fields and adds messages. Line checks go through differential_data_ok and
 * explicit_data_ok, which recognise the line form, check the right side with the expression
 * compiler and require ASCII names.
 */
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
  // "x_1" passes, while "1x", "_x" and any name containing non-ASCII bytes fail.
  if (text.empty() || !Utf8Text::IsAsciiLetter(static_cast<unsigned char>(text.front())))
    return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return Utf8Text::IsAsciiLetter(u) || Utf8Text::IsAsciiDigit(u) || c == '_';
  });
}

// Callers pass 1 for the 1-based name arrays to skip slot 0. For example, {"", "y", "z"} from 1
// with ", " gives "y, z".
std::string Join(const std::vector<std::string>& items, std::size_t from, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += sep;
    out += items[i];
  }
  return out;
}

std::string Number(int value) {
  return InvariantNumber::FormatInt(value);
}

std::string Count(std::size_t count) {
  return InvariantNumber::FormatInt(static_cast<long long>(count));
}

// With no set of known names, only the syntax is judged; the count and the names found are
// discarded. error is left untouched on success.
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

// Accepts the prime form or the derivative form and rewrites code into the canonical form. For
// example, "y' = -k*y" with independent variable t becomes "d(y)/d(t) = -k*y".
bool EngDeq::differential_data_ok(std::string& code, std::string& error) const {
  error.clear();
  const std::string independentVar(Utf8Text::Trim(IndependentVar));
  std::string dependent, independent, rhs;
  if (HelperFastLinesParser::PrimeExpression(code, dependent, rhs)) {
    // The prime form gets its own message here; the check further down repeats it for the
    // derivative form.
    if (!IsAsciiIdentifier(dependent)) {
      error = "Invalid differential dependent variable format. y' = expression";
      return false;
    }
    independent = independentVar;
  } else if (HelperFastLinesParser::DerivativeExpression(code, dependent, independent, rhs)) {
    // A mismatch is reported only when both names are non-empty, so a program without an
    // independent variable accepts any name.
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
  // The derivative form may omit the independent name; the program's name is used instead, and it
  // can itself be empty.
  if (independent.empty()) independent = independentVar;
  code = "d(" + dependent + ")/d(" + independent + ") = " + rhs;
  return true;
}

bool EngDeq::explicit_data_ok(const std::string& code, std::string& error) const {
  error.clear();
  // With no '=', the substring up to npos takes the whole line as the left side, and the right
  // side is empty.
  const std::size_t eq = code.find('=');
  const std::string left(Utf8Text::Trim(std::string_view(code).substr(0, eq)));
  const std::string right(eq == std::string::npos
                              ? std::string_view()
                              : Utf8Text::Trim(std::string_view(code).substr(eq + 1)));
  // The syntax is checked before the name, so a line with both faults reports the expression
  // error.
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
  using Check = void (EngDeq::*)(const LoadCensus&);
  // In the order their messages appear.
  static constexpr Check kChecks[] = {
      &EngDeq::CheckNamesCounted,
      &EngDeq::ReportVariables,
      &EngDeq::CheckSomethingEntered,
      &EngDeq::CheckUndefinedNames,
      &EngDeq::CheckRangeGiven,
      &EngDeq::CheckDefinedOnce,
      &EngDeq::CheckLines,
      &EngDeq::CheckRepeatedNames,
      &EngDeq::CheckIndependentName,
      &EngDeq::CheckRangeRead,
      &EngDeq::CheckEnoughVariables,
      &EngDeq::CheckRangeDirection,
      &EngDeq::CheckInitialValues,
      &EngDeq::CheckValueLineCounts,
      &EngDeq::CheckEquationsIndependent,
  };
  // Cleared first, so each call lists only this pass's messages.
  messageList_.clear();
  const LoadCensus census = TakeLoadCensus();
  for (const Check check : kChecks) (this->*check)(census);
}

// Defined holds the non-empty differential and explicit names. All adds every referenced name and
// the independent variable. UndefinedNames is rebuilt as the referenced names that are neither
// defined nor the independent variable, each listed once in the order first seen.
EngDeq::LoadCensus EngDeq::TakeLoadCensus() {
  const std::string independentVar(Utf8Text::Trim(IndependentVar));
  LoadCensus census;
  for (int k = 1; k <= DiffCount; ++k) {
    const std::string& name = DiffNames[static_cast<std::size_t>(k)];
    if (!name.empty()) {
      census.Differential.insert(name);
      census.Defined.insert(name);
    }
  }
  for (int j = 1; j <= ExplicitCount; ++j) {
    const std::string& name = ExplicitNames[static_cast<std::size_t>(j)];
    if (!name.empty()) census.Defined.insert(name);
  }
  UndefinedNames.clear();
  census.All = census.Defined;
  for (const DeqProgramRow& row : ProgramRows) {
    for (const std::string& name : row.ReferencedNames) {
      if (name.empty()) continue;
      census.All.insert(name);
      if (!census.Defined.contains(name) && name != independentVar &&
          std::find(UndefinedNames.begin(), UndefinedNames.end(), name) == UndefinedNames.end()) {
        UndefinedNames.push_back(name);
      }
    }
  }
  // Added after the loop, so the independent variable is in All but never in UndefinedNames.
  if (!independentVar.empty()) census.All.insert(independentVar);
  return census;
}

// Example: defined {y}, referenced {y, k, t} and independent t give All {y, k, t}, so 3 - 1 = 2,
// which equals one undefined name plus 1, and no error is added.
void EngDeq::CheckNamesCounted(const LoadCensus& census) {
  // Holds exactly when the independent variable is missing or is itself one
  // of the defined variables.
  if (census.All.size() - census.Defined.size() != UndefinedNames.size() + 1)
    AddError("Number of undefined variables is different than counted. ");
}

void EngDeq::ReportVariables(const LoadCensus&) {
  if (DiffCount > 0) {
    // Example: "Differential variables (2) ; y, z".
    AddInfo("Differential variables (" + Number(DiffCount) + ") ; " + Join(DiffNames, 1, ", "));
  }
  if (ExplicitCount > 0) {
    AddInfo("Explicit variables (" + Number(ExplicitCount) + ") ; " + Join(ExplicitNames, 1, ", "));
  }
  if (!IndependentVar.empty()) AddInfo("Independent variable = " + IndependentVar);
}

void EngDeq::CheckSomethingEntered(const LoadCensus&) {
  if (DiffCount + ExplicitCount == 0) AddError("No equations entered. ");
}

// The line references are stored 0-based (LineNumber - 1) and reported as k + 1. The sorted set
// gives each name its lines in ascending order. A name with no recorded line gets only the
// summary.
void EngDeq::CheckUndefinedNames(const LoadCensus&) {
  if (UndefinedNames.empty()) return;
  std::map<std::string, std::set<int>> lineReferences;
  for (const DeqProgramRow& row : ProgramRows) {
    AddVariableLineReferences(lineReferences, row.ReferencedNames, row.LineNumber - 1);
  }
  for (const std::string& u : UndefinedNames) {
    const auto it = lineReferences.find(u);
    if (it == lineReferences.end()) continue;
    for (int k : it->second) {
      AddError("Undefined variable '" + u + "' found on line " + Number(k + 1), k + 1);
    }
  }
  std::string text =
      Count(UndefinedNames.size()) + (UndefinedNames.size() == 1 ? " Undefined variable exists; "
                                                                 : " Undefined variables exist; ");
  text += Join(UndefinedNames, 0, ", ");
  AddError(std::move(text));
}

void EngDeq::CheckRangeGiven(const LoadCensus&) {
  if (IndependentVar.empty()) return;
  // Skipped when no independent variable is named; CheckRangeRead reports the same two flags
  // without that condition.
  if (!InitialIndependentSet) {
    AddError("Initial value of the independent differential variable not set.  Example: " +
             IndependentVar + "(0) = 1");
  }
  if (!FinalIndependentSet) {
    AddError("Final value of the independent differential variable not set.  Example: " +
             IndependentVar + "(f) = 3");
  }
}

// Example: y and z each declared twice give "Variables defined more than once: y, z " followed by
// "2 Multiply defined variable/s exist. ".
void EngDeq::CheckDefinedOnce(const LoadCensus&) {
  // Names defined twice, differential before explicit, in the order they
  // reached their second definition; both kinds share one name space.
  std::unordered_map<std::string, int> seen;
  std::vector<std::string> twice;
  const auto count = [&](const std::string& name) {
    if (++seen[name] == 2) twice.push_back(name);
  };
  for (int k = 1; k <= DiffCount; ++k) count(DiffNames[static_cast<std::size_t>(k)]);
  for (int j = 1; j <= ExplicitCount; ++j) count(ExplicitNames[static_cast<std::size_t>(j)]);
  if (twice.empty()) return;
  std::string text = twice.size() == 1 ? "Variable defined more than once: "
                                       : "Variables defined more than once: ";
  for (std::size_t i = 0; i < twice.size(); ++i) {
    text += twice[i];
    text += i + 1 < twice.size() ? ", " : " ";
  }
  AddError(std::move(text));
  AddError(Count(twice.size()) + " Multiply defined variable/s exist. ");
}

// Two passes: explicit and differential rows first, then every unknown-kind row, so the
// unknown-line errors follow the others. The code is copied because differential_data_ok rewrites
// it, and the rewrite is discarded here.
void EngDeq::CheckLines(const LoadCensus&) {
  for (const DeqProgramRow& row : ProgramRows) {
    std::string code = row.Code;
    std::string text;
    bool ok = true;
    if (row.Kind == DeqRowKind::Explicit) {
      ok = explicit_data_ok(code, text);
    } else if (row.Kind == DeqRowKind::Differential) {
      ok = differential_data_ok(code, text);
    }
    if (!ok) {
      AddError("Error on Line #" + Number(row.LineNumber) + ", " + text, row.LineNumber);
    }
  }
  for (const DeqProgramRow& row : ProgramRows) {
    if (row.Kind == DeqRowKind::Unknown) {
      AddError("Error on Line #" + Number(row.LineNumber) + ", Syntax Error. Unknown line type. ",
               row.LineNumber);
    }
  }
}

// Example: differential names y, y, z give 2 distinct against DiffCount 3, so "1 Duplicate
// implicit ...". An explicit name that repeats a differential name also lowers the explicit
// distinct count.
void EngDeq::CheckRepeatedNames(const LoadCensus& census) {
  const auto diffDistinct = static_cast<int>(census.Differential.size());
  if (diffDistinct < DiffCount) {
    AddError(Number(DiffCount - diffDistinct) + " Duplicate implicit variable/s exist/s. ");
  }
  const int explicitDistinct = static_cast<int>(census.Defined.size()) - diffDistinct;
  if (explicitDistinct < ExplicitCount) {
    AddError(Number(ExplicitCount - explicitDistinct) + " Duplicate explicit variable/s exist/s. ");
  }
}

void EngDeq::CheckIndependentName(const LoadCensus&) {
  if (InitialLineIndependentName != FinalLineIndependentName) {
    AddError(
        "Inconsistent independent variable name based on the initial and final values of the "
        "independent variable. Independent variable name set to '" +
        InitialLineIndependentName + "' on initial value line, and set to '" +
        FinalLineIndependentName + "' on final value line. ");
  }
  const std::string independentVar(Utf8Text::Trim(IndependentVar));
  // The trimmed name is tested, but the message shows it untrimmed.
  if (!independentVar.empty() && !IsAsciiIdentifier(independentVar)) {
    AddError("The independent variable '" + IndependentVar + "' is not a valid variable name. ");
  } else if (independentVar.empty()) {
    AddError("No independent variable name was indicated. ");
  }
}

void EngDeq::CheckRangeRead(const LoadCensus&) {
  if (!InitialIndependentSet)
    AddError("Initial integration data variable is empty or is not defined properly. ");
  if (!FinalIndependentSet)
    AddError("Final integration data variable is empty or is not defined properly. ");
}

// All includes the independent variable and any referenced undefined names.
void EngDeq::CheckEnoughVariables(const LoadCensus& census) {
  if (static_cast<int>(census.All.size()) < DiffCount + ExplicitCount)
    AddError("More equations than variables exist. ");
}

void EngDeq::CheckRangeDirection(const LoadCensus&) {
  // Equal bounds pass, so an interval of no length is accepted.
  if (X0 > Xf) {
    AddError("Final value of the integration variable must be greater than the initial value. ");
  }
}

void EngDeq::CheckInitialValues(const LoadCensus&) {
  for (int k = 1; k <= DiffCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (!InitialValueSet[i]) {
      AddError("Initial values have to be set for " + DiffNames[i] +
               ".  For example:  " + DiffNames[i] + "(0) = 12.3");
    }
  }
}

void EngDeq::CheckValueLineCounts(const LoadCensus&) {
  int initialRows = 0, finalRows = 0;
  for (const DeqProgramRow& row : ProgramRows) {
    // A range row counts as both an initial and a final line. The allowance is one initial line
    // per differential plus one for the independent variable; for example, DiffCount 2 allows 3
    // initial lines and reports 4.
    if (row.Kind == DeqRowKind::InitialValue || row.Kind == DeqRowKind::Range) ++initialRows;
    if (row.Kind == DeqRowKind::FinalValue || row.Kind == DeqRowKind::Range) ++finalRows;
  }
  if (initialRows > DiffCount + 1) {
    AddError(
        "Initial values defined for undefined differential variables or initial values defined "
        "more than once. ");
  }
  if (finalRows > 1) AddError("Final value has been defined more than once. ");
}

void EngDeq::CheckEquationsIndependent(const LoadCensus&) {
  // Each differential equation that names an independent variable other
  // than the program's, with its line.
  std::vector<std::pair<std::string, int>> mismatched;
  for (const DeqProgramRow& row : ProgramRows) {
    // Compared against the untrimmed IndependentVar, unlike differential_data_ok, which trims it.
    // The error is attached to the last mismatched line.
    if (row.Kind == DeqRowKind::Differential && !row.IndependentName.empty() &&
        row.IndependentName != IndependentVar) {
      mismatched.emplace_back(row.IndependentName, row.LineNumber);
    }
  }
  if (mismatched.empty()) return;
  std::string text = "Independent differential variables not set to '" + IndependentVar +
                     "' in the following differential equation" +
                     (mismatched.size() > 1 ? "s" : "") + ": ";
  for (std::size_t i = 0; i < mismatched.size(); ++i) {
    if (i > 0) text += ", ";
    text += "line " + Number(mismatched[i].second) + " having independent variable '" +
            mismatched[i].first + "'";
  }
  AddError(std::move(text), mismatched.back().second);
}

}  // namespace varkolin
