/*
 * Loads an NLE program: each text line becomes a classified row, and implicit (f(x)) and explicit
 * definitions are gathered into 1-based arrays whose slot 0 stays empty. Guess and range lines are
 * applied once all implicit names are known. GenerateMessages then runs a fixed table of checks
 * over a census of names. The checks share messageList_, ProgramRows, Constraints and
 * ExplicitReferences; ExplicitReferences is filled while lines are checked and read by the last
 * step. That step, run only when no error was reported, sorts explicit definitions by dependency
 * and compiles every expression into the parser. Cancellation is polled between lines and between
 * checks.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "language/expression/MathCompiler.h"
#include "language/expression/Token.h"
#include "language/expression/TokenKind.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/program/TesEnv.h"
#include "language/program/TessamarGeneral.h"
#include "language/text/HelperArrays.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// What a load stopped at the request of its solve reports: the words the
// solvers use for a stop.
constexpr const char* kAbortedText = "NLE Execution Aborted";

// Comma-separated names from index first on; passing 1 skips the empty slot 0 of the engine's
// arrays.
std::string Join(const std::vector<std::string>& names, std::size_t first = 0) {
  std::string joined;
  for (std::size_t i = first; i < names.size(); ++i) {
    if (i > first) joined += ", ";
    joined += names[i];
  }
  return joined;
}

// Elements 1.. of a 1-based array.
std::vector<std::string> Tail(const std::vector<std::string>& names) {
  if (names.size() <= 1) return {};
  return std::vector<std::string>(names.begin() + 1, names.end());
}

// Names the expression evaluator accepts: the parser refuses anything else,
// so the validation refuses it first with a message the user can act on.
bool IsAsciiName(std::string_view name) {
  if (name.empty() || !Utf8Text::IsAsciiLetter(static_cast<unsigned char>(name.front())))
    return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return Utf8Text::IsAsciiLetter(u) || Utf8Text::IsAsciiDigit(u) || c == '_';
  });
}

// True for a function name, verb or boolean operator of the expression language, compared without
// regard to ASCII case, so such words are never counted as variables.
bool IsLanguageWord(std::string_view word) {
  auto matches = [word](const auto& set) {
    return std::any_of(set.begin(), set.end(), [word](std::string_view w) {
      return Utf8Text::EqualsIgnoreAsciiCase(w, word);
    });
  };
  return matches(MathCompiler::FunctionNames) || matches(MathCompiler::Verbs) ||
         matches(MathCompiler::BooleanOperators);
}

// Insertion-ordered set of names.
class OrderedNames {
 public:
  // A repeated name is ignored, so Order keeps first appearances only.
  void Add(const std::string& name) {
    if (set_.insert(name).second) order_.push_back(name);
  }
  bool Contains(const std::string& name) const { return set_.contains(name); }
  const std::vector<std::string>& Order() const { return order_; }
  const std::unordered_set<std::string>& Set() const { return set_; }

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> set_;
};

// Names are added in the order the lexer yields them.
void AddExpressionVariables(OrderedNames& names, const std::string& expression) {
  std::vector<Token> tokens;
  // A text the lexer refuses contributes no names; its own line check
  // reports why. Normalising changes no name, and the raw tokens of a long
  // expression cost half as much.
  if (!MathCompiler::LexExpression(expression, tokens).ok) return;
  for (const Token& token : tokens) {
    if (token.Kind == TokenKind::Variable) names.Add(token.Text);
  }
}

}  // namespace

EngNle::EngNle() {
  ResetIterationTrace();
}

void EngNle::PopulateData(const ProgramMetaData& program) {
  PopulateData(&program);
}

// Reloads from the engine's stored copy when the previous load did not end with ProgramOk; with no
// stored program the load runs with nothing and reports that.
void EngNle::ReloadIfNotLoaded() {
  if (!ProgramOk) PopulateData(Program ? &*Program : nullptr);
}

void EngNle::PopulateData(const ProgramMetaData* program) {
  // The drivers reload from the engine's own copy; copy before assigning.
  if (program != nullptr) {
    ProgramMetaData copy = *program;
    Program = std::move(copy);
  } else {
    Program.reset();
  }
  ClearObject();

  std::vector<std::pair<std::string, std::string>> implicitList;
  std::vector<std::pair<std::string, std::string>> explicitList;
  std::vector<std::size_t> guessRows;

  // With no program there are no rows, and CheckProgramAndMethod later reports the missing
  // program.
  const std::size_t lineCount = Program ? Program->Lines.size() : 0;
  for (std::size_t i = 0; i < lineCount; ++i) {
    // The checks below report the stop.
    if (Cancellation.IsAbortRequested()) break;
    NleProgramRow row;
    row.Line = Program->Lines[i];
    row.LineNumber = static_cast<int>(i) + 1;
    const std::string_view line = row.Line;
    const std::size_t hash = line.find('#');
    // Everything after the first '#' is a comment; npos keeps the whole line as the statement.
    row.Statement = std::string(Utf8Text::Trim(line.substr(0, hash)));
    if (hash != std::string_view::npos)
      row.Comment = std::string(Utf8Text::Trim(line.substr(hash + 1)));

    if (row.Statement.empty()) {
      row.RowType = row.Comment.empty() ? NleRowType::UDTEmpty : NleRowType::UDTRemark;
    } else {
      ClassifyRow(row);
      switch (row.RowType) {
        case NleRowType::UDTImplicit:
          implicitList.emplace_back(row.Name, row.Expression);
          break;
        case NleRowType::UDTExplicit:
          explicitList.emplace_back(row.Name, row.Expression);
          break;
        case NleRowType::UDTAnonymousExpression:
          AnonymousExpressions.push_back(
              AnonymousExpression{row.Statement, row.LineNumber, false, 0});
          break;
        case NleRowType::UDTInitialGuess:
        case NleRowType::UDTInitialGuessUpperLimit:
        case NleRowType::UDTInitialGuessLowerLimit:
        case NleRowType::UDTInitialGuessLowerUpperLimit:
          // The row's index after AddProgramRow; guess lines are applied after all lines are read,
          // because a guess may come before the f(x) line that defines its name.
          guessRows.push_back(ProgramRows.size());
          break;
        default:
          break;
      }
    }
    AddProgramRow(std::move(row));
  }

  // From here the counts and arrays follow declaration order; the explicit ones are reordered by
  // dependency only when the final load step succeeds.
  ImplicitCount = static_cast<int>(implicitList.size());
  ExplicitCount = static_cast<int>(explicitList.size());
  const auto n = static_cast<std::size_t>(ImplicitCount);
  const auto e = static_cast<std::size_t>(ExplicitCount);
  ImplicitVariables.assign(n + 1, std::string());
  ImplicitExpressions.assign(n + 1, std::string());
  for (std::size_t i = 0; i < n; ++i) {
    ImplicitVariables[i + 1] = implicitList[i].first;
    ImplicitExpressions[i + 1] = implicitList[i].second;
  }
  ExplicitVariables.assign(e + 1, std::string());
  ExplicitExpressions.assign(e + 1, std::string());
  for (std::size_t j = 0; j < e; ++j) {
    ExplicitVariables[j + 1] = explicitList[j].first;
    ExplicitExpressions[j + 1] = explicitList[j].second;
  }
  ExplicitValues.assign(e + 1, 0.0);
  ReferenceResiduals.assign(n + 1, 0.0);
  InitialGuesses.assign(n + 1, 0.0);
  GuessGiven.assign(n + 1, false);
  Constraints.clear();
  // Emptied so explicit_data_ok refills it from this program's lines alone.
  ExplicitReferences.clear();

  std::unordered_map<std::string, std::size_t> implicitPosition;
  for (std::size_t p = 1; p <= n; ++p) {
    // try_emplace keeps the first position of a name defined twice; the duplicate itself is
    // reported by the checks.
    if (!ImplicitVariables[p].empty()) implicitPosition.try_emplace(ImplicitVariables[p], p);
  }
  for (std::size_t index : guessRows) {
    const NleProgramRow& row = ProgramRows[index];
    switch (row.RowType) {
      case NleRowType::UDTInitialGuessLowerLimit:
        // Range lines apply whatever name they carry, and a later range line overrides an earlier
        // one.
        RangeMin = row.Lower;
        break;
      case NleRowType::UDTInitialGuessUpperLimit:
        RangeMax = row.Upper;
        break;
      case NleRowType::UDTInitialGuessLowerUpperLimit:
        RangeMin = row.Lower;
        RangeMax = row.Upper;
        break;
      case NleRowType::UDTInitialGuess: {
        const auto found = implicitPosition.find(row.Name);
        // A guess for a name that is not an implicit variable is ignored here.
        if (found == implicitPosition.end()) break;
        InitialGuesses[found->second] = TesEnv::Val(row.GuessText);
        GuessGiven[found->second] = true;
        SetInitialGuessLineConstrainedState(row.Name, row.Statement, row.LineNumber);
        break;
      }
      default:
        break;
    }
  }

  // A single equation's range gives its estimate when no guess line does.
  if (RangeMin != RangeMax && n == 1 && !GuessGiven[1]) {
    InitialGuesses[1] = (RangeMin + RangeMax) * 0.5;
    GuessGiven[1] = true;
  }

  GenerateMessages();
}

// Resets load state before a new load; Constraints and ExplicitReferences are emptied by
// PopulateData instead.
void EngNle::ClearObject() {
  ProgramOk = false;
  HasLoadError = false;
  LoadErrorText.clear();
  Parser.ClearError();
  ImplicitCount = 0;
  ExplicitCount = 0;
  ProgramRows.clear();
  AnonymousExpressions.clear();
  RangeMin = 0;
  RangeMax = 0;
  RootValues.clear();
  ReferenceResiduals.clear();
  std::fill(ExplicitValues.begin(), ExplicitValues.end(), 0.0);
  // The term evaluators belong to the equations of the program loaded last.
  termParserReady_ = false;
}

// Each parser is tried in turn and the first one that accepts the statement decides the type, so
// min, max and range tags come before guess notation, which comes before f(x) and plain
// assignments. Anything left is an anonymous expression.
void EngNle::ClassifyRow(NleProgramRow& row) {
  const std::string& s = row.Statement;
  row.ReferencedNames = GetFilteredReferencedVariables(s);

  std::string name, text, op;
  double a = 0, b = 0;
  if (HelperFastLinesParser::TryParseTagValue(s, "min", name, a)) {
    row.RowType = NleRowType::UDTInitialGuessLowerLimit;
    row.Name = name;
    row.Lower = a;
  } else if (HelperFastLinesParser::TryParseTagValue(s, "max", name, b)) {
    row.RowType = NleRowType::UDTInitialGuessUpperLimit;
    row.Name = name;
    row.Upper = b;
  } else if (HelperFastLinesParser::VariableRange(s, name, a, b)) {
    row.RowType = NleRowType::UDTInitialGuessLowerUpperLimit;
    row.Name = name;
    row.Lower = a;
    row.Upper = b;
  } else if (HelperFastLinesParser::TryParseConstraintNotation(s, false, name, text, op) ||
             HelperFastLinesParser::TryParseConstraintNotation(s, true, name, text, op)) {
    row.RowType = NleRowType::UDTInitialGuess;
    row.Name = name;
    row.GuessText = text;
    row.SignText = op;
  } else if (HelperFastLinesParser::FxExpression(s, name, text)) {
    row.RowType = NleRowType::UDTImplicit;
    row.Name = name;
    row.Expression = std::string(Utf8Text::Trim(text));
  } else if (HelperFastLinesParser::ExplicitExpression(s, name, text)) {
    row.RowType = NleRowType::UDTExplicit;
    row.Name = name;
    row.Expression = std::string(Utf8Text::Trim(text));
  } else {
    row.RowType = NleRowType::UDTAnonymousExpression;
    row.Expression = s;
  }
}

// Classifies one line the way PopulateData does and returns the row type as an int; a line holding
// only a blank comment counts as empty. No engine state is changed.
int EngNle::EquationType(std::string_view line, std::string& name) {
  NleProgramRow row;
  const std::size_t hash = line.find('#');
  row.Statement = std::string(Utf8Text::Trim(line.substr(0, hash)));
  if (row.Statement.empty()) {
    const bool hasComment =
        hash != std::string_view::npos && !Utf8Text::Trim(line.substr(hash + 1)).empty();
    row.RowType = hasComment ? NleRowType::UDTRemark : NleRowType::UDTEmpty;
  } else {
    ClassifyRow(row);
  }
  name = row.Name;
  return static_cast<int>(row.RowType);
}

// Reads the sign of a guess line: ">=" or "=>" marks the name physically constrained and ">" marks
// it absolutely constrained. Other signs leave Constraints unchanged. When both forms parse, the
// bar form is applied last.
void EngNle::SetInitialGuessLineConstrainedState(const std::string& name,
                                                 const std::string& statement, int line) {
  for (const bool barForm : {false, true}) {
    std::string parsedName, value, op;
    if (!HelperFastLinesParser::TryParseConstraintNotation(statement, barForm, parsedName, value,
                                                           op))
      continue;
    if (op == ">=" || op == "=>") {
      Constraints[name] = {line, ConstrainedType::physically_constrained};
    } else if (op == ">") {
      Constraints[name] = {line, ConstrainedType::absolutely_constrained};
    }
  }
}

// The checks keep running after errors so every problem is reported at once; only LoadWhenClean
// stops on earlier errors. A stop adds the abort error and ends the run, and ProgramOk is true
// only when no message has Error severity.
bool EngNle::GenerateMessages() {
  using Check = void (EngNle::*)(LoadCensus&);
  // In the order their messages appear. The method is settled before the
  // line checks, which depend on it.
  static constexpr Check kChecks[] = {
      &EngNle::ReportVariables,
      &EngNle::CheckSomethingEntered,
      &EngNle::CheckDefinedOnce,
      &EngNle::CheckProgramAndMethod,
      &EngNle::CheckRepeatedNames,
      &EngNle::CheckEnoughVariables,
      &EngNle::CheckGuessesGiven,
      &EngNle::SettleMethod,
      &EngNle::CheckLines,
      &EngNle::CheckGuessLineCount,
      &EngNle::CheckSingleRange,
      &EngNle::CheckUndefinedNames,
      &EngNle::CheckNoAnonymousInSystem,
      &EngNle::LoadWhenClean,
  };
  messageList_.clear();
  LoadCensus census = TakeLoadCensus();
  for (const Check check : kChecks) {
    // A program of many long lines takes a while to check and to compile,
    // and its client may have gone meanwhile: a stop is seen between steps,
    // and the long steps look for it between lines.
    if (Cancellation.IsAbortRequested()) {
      AddMessage(MessageSeverity::Error, kAbortedText, -1);
      break;
    }
    (this->*check)(census);
  }
  ProgramOk = NoErrors();
  return ProgramOk;
}

// Names are collected per definition, expression names before the defined name, implicit lines
// first. For x = a + b, the order is a, b, x. Undefined names are those never defined on any line,
// in that order. allVariables_ is kept for the anonymous-expression syntax check.
EngNle::LoadCensus EngNle::TakeLoadCensus() {
  OrderedNames all;
  // A stop cuts the census short; GenerateMessages then reports it before the first check runs.
  for (int i = 1; i <= ImplicitCount && !Cancellation.IsAbortRequested(); ++i) {
    AddExpressionVariables(all, ImplicitExpressions[i]);
    all.Add(ImplicitVariables[i]);
  }
  for (int j = 1; j <= ExplicitCount && !Cancellation.IsAbortRequested(); ++j) {
    AddExpressionVariables(all, ExplicitExpressions[j]);
    all.Add(ExplicitVariables[j]);
  }
  allVariables_ = all.Set();
  std::unordered_set<std::string> defined;
  for (const std::string& name : Tail(ImplicitVariables)) defined.insert(name);
  for (const std::string& name : Tail(ExplicitVariables)) defined.insert(name);
  LoadCensus census;
  census.Names = all.Order();
  for (const std::string& name : census.Names) {
    if (!defined.contains(name)) census.Undefined.push_back(name);
  }
  return census;
}

void EngNle::ReportVariables(LoadCensus& census) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  if (n > 0) {
    AddMessage(
        MessageSeverity::Info,
        "Implicit variables (" + InvariantNumber::FormatInt(n) + ") " + Join(ImplicitVariables, 1),
        -1);
  }
  if (e > 0) {
    AddMessage(
        MessageSeverity::Info,
        "Explicit variables (" + InvariantNumber::FormatInt(e) + ") " + Join(ExplicitVariables, 1),
        -1);
  }
  if (!census.Names.empty()) {
    AddMessage(MessageSeverity::Info,
               "All variables (" +
                   InvariantNumber::FormatInt(static_cast<long long>(census.Names.size())) + ") " +
                   Join(census.Names),
               -1);
  }
}

void EngNle::CheckSomethingEntered(LoadCensus&) {
  if (ImplicitCount + ExplicitCount + static_cast<int>(AnonymousExpressions.size()) == 0) {
    AddMessage(MessageSeverity::Error, "No equations entered. ", -1);
  }
}

// A name is listed once even if it is defined three or more times, because it is added only when
// its count reaches 2.
void EngNle::CheckDefinedOnce(LoadCensus&) {
  // Names defined twice, in the order they reached their second definition;
  // both kinds of definition share one name space.
  std::unordered_map<std::string, int> definitions;
  std::vector<std::string> twice;
  for (const NleProgramRow& row : ProgramRows) {
    if (row.RowType != NleRowType::UDTImplicit && row.RowType != NleRowType::UDTExplicit) continue;
    if (++definitions[row.Name] == 2) twice.push_back(row.Name);
  }
  if (twice.empty()) return;
  std::string text = twice.size() == 1 ? "Variable defined more than once: "
                                       : "Variables defined more than once: ";
  for (std::size_t i = 0; i < twice.size(); ++i)
    text += twice[i] + (i + 1 < twice.size() ? ", " : " ");
  AddMessage(MessageSeverity::Error, text, -1);
}

void EngNle::CheckProgramAndMethod(LoadCensus&) {
  if (!Program) {
    AddMessage(MessageSeverity::Error, "NLE Program not initialized properly. ", -1);
  } else if (Program->SolutionMethodIndex == 3 && ImplicitCount == 1) {
    AddMessage(MessageSeverity::Error,
               "The Constraint solution method is not allowed for less than 2 NLE equations", -1);
  }
}

// A name repeated across kinds, such as f(x) and x = ..., is left to CheckDefinedOnce; a repeat
// within one kind is reported by both checks.
void EngNle::CheckRepeatedNames(LoadCensus&) {
  // Names repeated within one kind of definition: the number of such names.
  const auto countRepeated = [](const std::vector<std::string>& names) {
    std::unordered_map<std::string, int> seen;
    int repeated = 0;
    for (std::size_t i = 1; i < names.size(); ++i) {
      if (++seen[names[i]] == 2) ++repeated;
    }
    return repeated;
  };
  if (const int d = countRepeated(ImplicitVariables); d > 0) {
    AddMessage(MessageSeverity::Error,
               InvariantNumber::FormatInt(d) + " Duplicate implicit variables exist.", -1);
  }
  if (const int d = countRepeated(ExplicitVariables); d > 0) {
    AddMessage(MessageSeverity::Error,
               InvariantNumber::FormatInt(d) + " Duplicate explicit variables exist.", -1);
  }
}

void EngNle::CheckEnoughVariables(LoadCensus& census) {
  // Counts distinct names against definitions: defining x twice with no other name gives 1 name
  // for 2 definitions.
  if (static_cast<int>(census.Names.size()) < ImplicitCount + ExplicitCount) {
    AddMessage(MessageSeverity::Error, "More equations than variables exist.", -1);
  }
}

void EngNle::CheckGuessesGiven(LoadCensus&) {
  for (int i = 1; i <= ImplicitCount; ++i) {
    // GuessGiven is set by a guess line or by the range midpoint of a single equation.
    if (GuessGiven[i]) continue;
    const std::string& x = ImplicitVariables[i];
    AddMessage(MessageSeverity::Error,
               "Initial guess value has to be set for " + x + ".  Example:  " + x + "(0) = 12", -1);
  }
}

void EngNle::SettleMethod(LoadCensus& census) {
  // A sign constraint without an explicit method choice selects the
  // constrained method.
  if (Program) {
    if (Constraints.empty() || Program->MethodIndexGiven) {
      SolutionMethod = static_cast<NleSolutionMethod>(Program->SolutionMethodIndex);
    } else {
      SolutionMethod = NleSolutionMethod::constrained;
      // Rewrites the program's index so later checks and the stored program agree on the
      // constrained method, index 3.
      Program->SolutionMethodIndex = 3;
    }
  }
  census.ConstrainedMethod = SolutionMethod == NleSolutionMethod::constrained ||
                             (Program && Program->SolutionMethodIndex == 3);
}

// A stop returns silently; the loop in GenerateMessages sees it before the next check and adds the
// abort message.
void EngNle::CheckLines(LoadCensus& census) {
  for (const NleProgramRow& row : ProgramRows) {
    if (Cancellation.IsAbortRequested()) return;
    std::string message;
    bool ok = true;
    switch (row.RowType) {
      case NleRowType::UDTExplicit:
        ok = explicit_data_ok(row.Statement, message);
        break;
      case NleRowType::UDTImplicit:
        ok = nonlinear_data_ok(row.Statement, message);
        break;
      case NleRowType::UDTAnonymousExpression:
        ok = anonymous_expression_ok(row.Statement, message);
        break;
      case NleRowType::UDTInitialGuess:
        // Every guess line is counted, including lines whose name is not an implicit variable.
        ++census.GuessLines;
        // Needs census.ConstrainedMethod, which SettleMethod has set by now.
        CheckGuessLine(row, census.ConstrainedMethod);
        break;
      default:
        break;
    }
    if (!ok) {
      const int k = row.LineNumber;
      AddMessage(MessageSeverity::Error,
                 "Error in Line #" + InvariantNumber::FormatInt(k) + ", " + message, k);
    }
  }
}

void EngNle::CheckGuessLine(const NleProgramRow& row, bool constrainedMethod) {
  const int k = row.LineNumber;
  // An overflowing guess such as 1e999 gives a non-finite value and is refused.
  if (!std::isfinite(TesEnv::Val(row.GuessText))) {
    AddMessage(MessageSeverity::Error,
               "Error in Line #" + InvariantNumber::FormatInt(k) + ", the initial guess '" +
                   std::string(Utf8Text::Trim(row.GuessText)) + "' for " + row.Name +
                   " is too large to be a number.",
               k);
  }
  if (Constraints.contains(row.Name) && !constrainedMethod) {
    AddMessage(MessageSeverity::Error,
               "The NLE program includes constraints, but the requested solution method does "
               "not support "
               "them. Either add the hint line '#@NLE_SOLUTION_METHOD_INDEX = 3' to specify "
               "a compatible "
               "method, or remove the constraint section starting with > after the variable "
               "assignment "
               "on line " +
                   InvariantNumber::FormatInt(k) + ".",
               k);
  }
}

void EngNle::CheckGuessLineCount(LoadCensus& census) {
  // With three guess lines for two equations the count is 3 > 2 and an error is reported; a single
  // equation is never checked here.
  if (ImplicitCount > 1 && census.GuessLines > ImplicitCount) {
    AddMessage(MessageSeverity::Error,
               "One or more initial values have been defined more than once. ", -1);
  }
}

// A single equation needs a lower and an upper bound, each given either on its own line or by the
// combined range line.
void EngNle::CheckSingleRange(LoadCensus&) {
  if (ImplicitCount != 1) return;
  const auto has = [this](NleRowType a, NleRowType b) {
    return std::any_of(ProgramRows.begin(), ProgramRows.end(), [&](const NleProgramRow& row) {
      return row.RowType == a || row.RowType == b;
    });
  };
  const std::string& x = ImplicitVariables[1];
  if (!has(NleRowType::UDTInitialGuessLowerLimit, NleRowType::UDTInitialGuessLowerUpperLimit)) {
    AddMessage(
        MessageSeverity::Error,
        "Minimum estimated value has to be defined for the nonlinear variable.  For example:  " +
            x + "(min) = 2",
        -1);
  }
  if (!has(NleRowType::UDTInitialGuessUpperLimit, NleRowType::UDTInitialGuessLowerUpperLimit)) {
    AddMessage(
        MessageSeverity::Error,
        "Maximum estimated value has to be defined for the nonlinear variable.  For example:  " +
            x + "(max) = 3",
        -1);
  }
}

void EngNle::CheckUndefinedNames(LoadCensus& census) {
  // Every line that uses an undefined name, then the count.
  const std::vector<std::string>& undefined = census.Undefined;
  if (undefined.empty()) return;
  // Name to the set of row indexes that reference it; index + 1 is reported as the line number.
  std::map<std::string, std::set<int>> lines;
  for (std::size_t i = 0; i < ProgramRows.size(); ++i) {
    AddVariableLineReferences(lines, ProgramRows[i].ReferencedNames, static_cast<int>(i));
  }
  for (const std::string& v : undefined) {
    const auto found = lines.find(v);
    // An undefined name that no row lists among its filtered references gets no line message but
    // is still counted below.
    if (found == lines.end()) continue;
    for (int index : found->second) {
      AddMessage(
          MessageSeverity::Error,
          "Undefined variable '" + v + "' found on line " + InvariantNumber::FormatInt(index + 1),
          index + 1);
    }
  }
  const auto u = static_cast<long long>(undefined.size());
  AddMessage(MessageSeverity::Error,
             InvariantNumber::FormatInt(u) +
                 (u == 1 ? " Undefined variable exists; " : " Undefined variables exist; ") +
                 Join(undefined),
             -1);
}

void EngNle::CheckNoAnonymousInSystem(LoadCensus&) {
  // A system of equations reports nothing but its roots.
  if (ImplicitCount <= 0) return;
  for (const AnonymousExpression& a : AnonymousExpressions) {
    AddMessage(MessageSeverity::Error,
               "Anonymous expressions are not allowed when solving nonlinear equations. Please "
               "correct line #" +
                   InvariantNumber::FormatInt(a.LineNumber),
               a.LineNumber);
  }
}

void EngNle::LoadWhenClean(LoadCensus&) {
  // Only a program that passed everything else is ordered and loaded.
  if (!NoErrors()) return;
  // On failure the parser text follows the message; a circular dependency also lands here.
  const auto [text, ok] = ConfirmCircularDependencyAndLoadSolverCalcParser();
  if (!ok) AddMessage(MessageSeverity::Error, "Error setting the NLE program. \r\n" + text, -1);
}

bool EngNle::NoErrors() const {
  return std::none_of(messageList_.begin(), messageList_.end(),
                      [](const MessageItem& m) { return m.Severity == MessageSeverity::Error; });
}

void EngNle::CleanErrorFlags() {
  HasLoadError = false;
  LoadErrorText.clear();
  Parser.ClearError();
}

// Checks one explicit definition: it needs an '=', a name of ASCII letters, digits and underscores
// starting with a letter, and a right side that passes CheckSyntax.
bool EngNle::explicit_data_ok(const std::string& statement, std::string& message) {
  std::string name, rightSide;
  if (!HelperFastLinesParser::ExplicitExpression(statement, name, rightSide)) {
    message = "No assignment sign '=' entered to the equation.";
    return false;
  }
  const std::string expression(Utf8Text::Trim(rightSide));
  // Stored whatever the outcome, so the dependency order sees every name.
  ExplicitReferences.Set(name, GetFilteredReferencedVariables(expression));
  if (!IsAsciiName(name)) {
    message =
        "Invalid name '" + name + "'. Must start with a letter and use only letters, digits, or _.";
    return false;
  }
  int count = 0;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  return MathCompiler::CheckSyntax(expression, true, count, names, tokens, message);
}

bool EngNle::nonlinear_data_ok(const std::string& statement, std::string& message) {
  std::string variable, rightSide;
  if (!HelperFastLinesParser::FxExpression(statement, variable, rightSide)) {
    message =
        "Nonlinear Equation format should be \r\n     f(x) = expression\r\n  where x represents "
        "nonlinear "
        "variable.";
    return false;
  }
  int count = 0;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  return MathCompiler::CheckSyntax(Utf8Text::Trim(rightSide), true, count, names, tokens, message);
}

// Checked against allVariables_, so TakeLoadCensus must run before CheckLines.
bool EngNle::anonymous_expression_ok(const std::string& statement, std::string& message) const {
  int count = 0;
  std::vector<std::string> names;
  bool ok = false;
  MathCompiler::CheckSyntax2(statement, &allVariables_, count, names, ok, message);
  return ok;
}

// Records the failure text as the engine's load error and returns it with false.
std::pair<std::string, bool> EngNle::LoadFailure(std::string text) {
  HasLoadError = true;
  LoadErrorText = text;
  return {std::move(text), false};
}

// Sorts explicit definitions so each follows every definition it uses, rewrites the explicit
// arrays in that order and compiles the parser. The parser's variable slots are the implicit names
// then the explicit names. Its expression slots hold the explicit expressions at 0..e-1, then the
// equations at e..e+n-1, and, only when there are no equations, the anonymous expressions at e
// onward. Evaluate and Fx rely on this layout.
std::pair<std::string, bool> EngNle::ConfirmCircularDependencyAndLoadSolverCalcParser() {
  const int n = ImplicitCount;
  // Keyed by name, so the expressions can be matched to the sorted order.
  OrderedMap<std::string> expressionOf;
  for (std::size_t j = 1; j < ExplicitVariables.size(); ++j)
    expressionOf.Set(ExplicitVariables[j], ExplicitExpressions[j]);

  const TopologicalSorter::SortResult sorted =
      TopologicalSorter::OrderExplicitExpressions(ExplicitReferences);
  if (!sorted.Success || !sorted.SortedNames) {
    // The hyphen of "self‑references" is U+2011 (non-breaking), as users
    // have always seen it.
    return {
        "Circular dependency detected: some variables ultimately depend on themselves. \r\nPlease "
        "update your "
        "variables assignments to remove self\u2011references. \r\n" +
            sorted.ErrorMessage.value_or(std::string()),
        false};
  }

  // Dependency order from here on; explicit values follow it.
  const std::vector<std::string>& order = *sorted.SortedNames;
  const int e = static_cast<int>(order.size());
  // The count now follows the sorted list rather than the line count.
  ExplicitCount = e;
  ExplicitVariables.assign(static_cast<std::size_t>(e) + 1, std::string());
  ExplicitExpressions.assign(static_cast<std::size_t>(e) + 1, std::string());
  for (int j = 1; j <= e; ++j) {
    ExplicitVariables[j] = order[j - 1];
    const std::string* expression = expressionOf.Find(order[j - 1]);
    // A name the sort returns without a definition gets an empty expression.
    ExplicitExpressions[j] = expression != nullptr ? *expression : std::string();
  }
  ExplicitValues.assign(static_cast<std::size_t>(e) + 1, 0.0);

  // Variables are declared before any expression is added, so every expression can refer to any
  // name.
  Parser.Clear();
  Parser.Initialize(Tail(ImplicitVariables), Tail(ExplicitVariables));
  if (Parser.ErrorFlag()) return LoadFailure(Parser.ErrorMessage());

  for (int j = 1; j <= e; ++j) {
    if (Cancellation.IsAbortRequested()) return LoadFailure(kAbortedText);
    const MathParser::Result added = Parser.AddExpression(j - 1, ExplicitExpressions[j]);
    if (Parser.ErrorFlag())
      return LoadFailure("Explicit expression #" + InvariantNumber::FormatInt(j) + "\r" +
                         Parser.ErrorMessage());
    if (!added.ok)
      return LoadFailure("Explicit expression #" + InvariantNumber::FormatInt(j) + "\r" +
                         added.message);
  }
  for (int m = 1; m <= n; ++m) {
    if (Cancellation.IsAbortRequested()) return LoadFailure(kAbortedText);
    const MathParser::Result added = Parser.AddExpression(e + m - 1, ImplicitExpressions[m]);
    if (!added.ok)
      return LoadFailure("Nonlinear equation # " + InvariantNumber::FormatInt(m) + "\r" +
                         added.message);
  }
  if (n == 0) {
    for (std::size_t i = 0; i < AnonymousExpressions.size(); ++i) {
      if (Cancellation.IsAbortRequested()) return LoadFailure(kAbortedText);
      const AnonymousExpression& a = AnonymousExpressions[i];
      const MathParser::Result added = Parser.AddExpression(e + static_cast<int>(i), a.Expression);
      if (!added.ok) {
        // The anonymous index in the message is 0-based.
        return LoadFailure("Anonymous equation #" +
                           InvariantNumber::FormatInt(static_cast<long long>(i)) + " at line #" +
                           InvariantNumber::FormatInt(a.LineNumber) + ": " + added.message +
                           "\r\n" + a.Expression);
      }
    }
  }
  return {std::string(), true};
}

// Kind of constraint per implicit variable, 1-based with slot 0 unused: the ConstrainedType value
// as an int for a constrained name and 0 for the others.
std::vector<int> EngNle::get_nles_roots_constraints() const {
  std::vector<int> kinds(static_cast<std::size_t>(std::max(ImplicitCount, 0)) + 1, 0);
  for (int i = 1; i <= ImplicitCount && i < static_cast<int>(ImplicitVariables.size()); ++i) {
    const auto found = Constraints.find(ImplicitVariables[i]);
    if (found != Constraints.end()) kinds[i] = static_cast<int>(found->second.second);
  }
  return kinds;
}

// Any enumerator not named here is given as its number.
std::string EngNle::SolutionMethodString() const {
  switch (SolutionMethod) {
    case NleSolutionMethod::fastnewt:
      return "fastnewt";
    case NleSolutionMethod::safenewt:
      return "safenewt";
    case NleSolutionMethod::safebroydn:
      return "safebroydn";
    case NleSolutionMethod::constrained:
      return "constrained";
  }
  return std::to_string(static_cast<int>(SolutionMethod));
}

// Drops the first element only when it is blank and others follow, so a 1-based array loses its
// empty slot 0; otherwise the input is returned as is.
std::vector<std::string> EngNle::SkipOne(const std::vector<std::string>& a) {
  if (a.size() > 1 && Utf8Text::Trim(a[0]).empty()) return HelperArrays::SkipString(a, 1);
  return a;
}

void EngNle::AppendOverallStateAndMessages(HelperJsonWriter& writer,
                                           const std::optional<std::string>& errorText) const {
  TessamarGeneral::AppendOverallStateAndMessages(writer, messageList_,
                                                 Program ? &*Program : nullptr, errorText);
}

// Names used in a statement, excluding language words, with duplicates removed and first
// appearances kept in order.
std::vector<std::string> EngNle::GetFilteredReferencedVariables(std::string_view statement) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (std::string& name : HelperFastLinesParser::GetInnerVariablesNames(statement)) {
    if (IsLanguageWord(name)) continue;
    if (seen.insert(name).second) result.push_back(std::move(name));
  }
  return result;
}

void EngNle::AddVariableLineReference(std::map<std::string, std::set<int>>& map,
                                      const std::string& name, int lineIndex) {
  map[name].insert(lineIndex);
}

void EngNle::AddVariableLineReferences(std::map<std::string, std::set<int>>& map,
                                       const std::vector<std::string>& names, int lineIndex) {
  for (const std::string& name : names) AddVariableLineReference(map, name, lineIndex);
}

// Only the text before the first '#' is scanned, so names in a comment are not recorded.
void EngNle::StoreVariableLines(std::string_view line, std::map<std::string, std::set<int>>& map,
                                int lineIndex) {
  const std::size_t hash = line.find('#');
  AddVariableLineReferences(map, GetFilteredReferencedVariables(line.substr(0, hash)), lineIndex);
}

}  // namespace varkolin
