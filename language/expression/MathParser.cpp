// The expression store of MathParser: variables, compiled expressions and
// the error state. The evaluator is in MathParserEvaluate.cpp.
#include "language/expression/MathParser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// Shorthand for the integer formatter that every count and index in this file's messages goes
// through.
std::string Int(long long v) {
  return InvariantNumber::FormatInt(v);
}

// Keeps the low 32 bits of the steady clock's millisecond count and reads them as int, so a tick
// of 2^32 + 5 gives 5 and a tick between 2^31 and 2^32 gives a negative seed. The clock's epoch is
// unspecified, so the value says nothing about wall time.
int ClockSeed() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<int>(static_cast<std::uint32_t>(ms));
}

// Checked byte by byte, so any byte of a multibyte UTF-8 character fails the name. An empty name
// fails before name[0] is read. The loop checks the first character again, which the first test
// has already passed.
bool IsValidVariableName(const std::string& name) {
  if (name.empty() || !Utf8Text::IsAsciiLetter(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!Utf8Text::IsAsciiLetter(u) && !Utf8Text::IsAsciiDigit(u) && c != '_') return false;
  }
  return true;
}

// Joins the present arrays in argument order and keeps duplicates, so {"a"}, absent, {"a","b"}
// gives a, a, b, and the uniqueness check then sees the repeat.
std::vector<std::string> CombineStringArrays(
    std::initializer_list<const std::optional<std::vector<std::string>>*> arrays) {
  std::vector<std::string> all;
  for (const auto* a : arrays) {
    if (a->has_value()) all.insert(all.end(), (*a)->begin(), (*a)->end());
  }
  return all;
}

}  // namespace

// Both lists start with the same capacity of 20, which the growth rule in AddUpdateExpression
// relies on to keep them growing together. The generator is seeded with the seed's 32 bits read as
// unsigned.
MathParser::MathParser() : seed_(ClockSeed()), random_(static_cast<std::uint32_t>(seed_)) {
  expressions_.reserve(20);
  programs_.reserve(20);
}

// Delegates first, so the seed and the reservations exist before Initialize can record an error.
MathParser::MathParser(const std::vector<std::string>& names) : MathParser() {
  Initialize(names);
}

// ---- Variables ---------------------------------------------------------------

void MathParser::Initialize(const std::optional<std::vector<std::string>>& names,
                            const std::optional<std::vector<std::string>>& moreNames,
                            const std::optional<std::vector<std::string>>& secondMoreNames) {
  // Stored code addresses variables by index, so replacing the table under it would rebind or
  // orphan those indexes. The request is refused and both tables and the name index are left as
  // they were.
  if (!expressions_.empty()) {
    SetError(
        "Initialize Error: Cannot initialize variables when expressions are already set. "
        "Please clear " +
            Int(static_cast<long long>(expressions_.size())) + " expressions first.",
        false);
    return;
  }
  std::vector<std::string> all = CombineStringArrays({&names, &moreNames, &secondMoreNames});
  const Result check = AreUniqueVariableNames(all);
  // Both outcomes below replace the name table, so the name index is dropped before either; a kept
  // entry would map a name to an old slot.
  ForgetVariableIndex();
  if (!check.ok) {
    variableNames_.clear();
    variableValues_.clear();
    SetError("Initialize Error: Provided variable names are invalid. " + check.message +
                 " Variables have been cleared.",
             false);
    return;
  }
  // Values are sized from `all` before it is moved into the names, keeping the two tables the same
  // length.
  variableValues_.assign(all.size(), 0.0);
  variableNames_ = std::move(all);
}

// Keys are views into the strings of `names`, which stay alive and unchanged for the whole call.
// Each name is tested for form before repetition, so ["x", "1y"] fails on "1y" as invalid and
// ["x", "x"] fails on the second "x" as duplicated.
MathParser::Result MathParser::AreUniqueVariableNames(std::span<const std::string> names) {
  std::unordered_map<std::string_view, bool> seen;
  seen.reserve(names.size());
  for (const std::string& name : names) {
    if (!IsValidVariableName(name)) {
      return {"Variable name '" + name +
                  "' is not a valid variable name. Variable names must start with a letter and "
                  "can only contain letters, numbers, and underscores.",
              false};
    }
    if (!seen.emplace(name, true).second) {
      return {"Variable name '" + name + "' is duplicated. All variable names must be unique.",
              false};
    }
  }
  return {"", true};
}

// Maps each declared name to its slot, then emplaces each given name with the next free slot. A
// new name is appended, an existing one keeps its slot, and a name repeated in the call keeps its
// last value. Example: names [a] and input (b,1), (a,2), (b,3) give names [a, b] and values [2,
// 3]. The name index is not touched here; IndexOfVariable catches up with appended names on its
// next call.
void MathParser::AddUpdateVariables(const std::vector<std::pair<std::string, double>>& variables) {
  std::unordered_map<std::string, std::size_t> slot;
  slot.reserve(variableNames_.size() + variables.size());
  for (std::size_t i = 0; i < variableNames_.size(); ++i) slot.emplace(variableNames_[i], i);
  for (const auto& [name, value] : variables) {
    auto [it, added] = slot.emplace(name, variableNames_.size());
    if (added) {
      variableNames_.push_back(name);
      variableValues_.push_back(value);
    }
    variableValues_[it->second] = value;
  }
}

// Records a non-domain error for SetVariable and hands back its false result, which keeps message
// building out of the inline setter.
bool MathParser::RefuseVariableIndex(int index) {
  SetError("SetVariables Error: Variable index " + Int(index) + " is out of bounds.", false);
  return false;
}

double MathParser::VariableValue(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= variableValues_.size()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return variableValues_[static_cast<std::size_t>(index)];
}

// ---- Expressions -------------------------------------------------------------

MathParser::Result MathParser::AddExpression(int index, std::string_view text,
                                             std::optional<bool> optimize) {
  // Compared as long long so that a negative index cannot wrap against the unsigned size; only an
  // exact append gets through.
  const auto count = static_cast<long long>(expressions_.size());
  if (index != count) {
    throw std::out_of_range("invalid index for AddExpression(" + Int(index) +
                            ",...). index must be " + Int(count) + ". ");
  }
  return AddUpdateExpression(index, text, optimize);
}

MathParser::Result MathParser::AddUpdateExpression(int index, std::string_view text,
                                                   std::optional<bool> optimize) {
  const auto count = static_cast<long long>(expressions_.size());
  if (index < 0) {
    return {"Index " + Int(index) +
                " for setting an expression is out of bounds. Negative index not allowed.",
            false};
  }
  if (index > count) {
    return {"Index " + Int(index) +
                " for setting an expression is out of bounds. Exceeds current expressions "
                "count. Next index for new expression must be " +
                Int(count) +
                ". To replace an existing expression, use an index within the current range "
                "[0-" +
                Int(count - 1) + "].",
            false};
  }

  // The stages run in order and each returns at its first failure, so nothing is stored or
  // recorded until every check has passed.
  std::vector<Token> tokens;
  const MathCompiler::Result lexed = MathCompiler::TokenizeExpression(text, tokens);
  if (!lexed.ok) {
    // The lexer refuses faulty parentheses only to spare building tokens for
    // them: they are a fault of the token syntax.
    const bool parentheses = lexed.message == MathCompiler::CheckParentheses(text).message;
    return {(parentheses ? "Tokens syntax error. " : "Tokenization error: ") + lexed.message,
            false};
  }

  int usedCount = 0;
  std::vector<std::string> usedNames;
  std::string message;
  if (!MathCompiler::VerifyTokens(tokens, true, usedCount, usedNames, message)) {
    return {"Tokens syntax error. " + message, false};
  }
  // Names are checked before compiling, so the lookup passed to the compiler finds each one. The
  // first unknown name in usedNames order is the one reported.
  for (const std::string& name : usedNames) {
    if (IndexOfVariable(name) < 0) {
      return {"Error: Math expression references an unknown variable: '" + name + "'.", false};
    }
  }

  // Verifying against the table size means Run never meets an index it
  // cannot read: the table only grows while expressions exist.
  const int variableCount = static_cast<int>(variableNames_.size());
  std::vector<Instruction> code = MathCompiler::CompileRpn(
      tokens, [this](std::string_view name) { return IndexOfVariable(name); });
  if (!MathCompiler::VerifyRpn(code, message, variableCount)) {
    return {"RPN validation failure. " + message, false};
  }
  int saved = 0;
  // An explicit argument overrides the parser's default, which starts as true.
  if (optimize.value_or(optimize_)) {
    std::vector<Instruction> optimized = MathCompiler::OptimizeRpn(code);
    if (!MathCompiler::VerifyRpn(optimized, message, variableCount)) {
      return {"RPN re-validation post opt failure. " + message, false};
    }
    // How many instructions the optimiser removed: 12 instructions optimised to 9 record 3.
    saved = static_cast<int>(code.size()) - static_cast<int>(optimized.size());
    code = std::move(optimized);
  }

  // The program's step positions index this final code, which is stored as Code, so runtime
  // messages quote the code that actually ran.
  Program program = BuildProgram(code);
  CompiledExpression record;
  record.Source = std::string(text);
  record.Tokens = std::move(tokens);
  // One stack slot per instruction, sized once here so that evaluation never allocates.
  record.Stack.assign(code.size(), 0.0);
  record.Code = std::move(code);
  record.InstructionsSaved = saved;
  if (index == count) {
    // Reserve both first so the two lists cannot end up different lengths;
    // by doubling, since reserving one more each time would move every
    // stored expression on every append (quadratic in a long system).
    if (expressions_.size() == expressions_.capacity() ||
        programs_.size() == programs_.capacity()) {
      // A capacity of 20 at size 20 grows to 40, then to 80; both lists always take the same new
      // capacity.
      const std::size_t grown = std::max<std::size_t>(20, 2 * expressions_.size());
      expressions_.reserve(grown);
      programs_.reserve(grown);
    }
    expressions_.push_back(std::move(record));
    programs_.push_back(std::move(program));
  } else {
    // A replacement moves the new record and program in at the same index, so the two lists stay
    // parallel.
    expressions_[static_cast<std::size_t>(index)] = std::move(record);
    programs_[static_cast<std::size_t>(index)] = std::move(program);
  }
  return {"", true};
}

// A bad index returns an explanatory text instead of recording an error, so the error state is
// left alone. With storedText false, the text is rebuilt from the stored code and the current
// names, so it reflects any optimisation.
std::string MathParser::Source(int index, bool storedText) const {
  if (index < 0 || static_cast<std::size_t>(index) >= expressions_.size()) {
    return "Index " + Int(index) + " is out of bounds for expressions list.";
  }
  const CompiledExpression& e = expressions_[static_cast<std::size_t>(index)];
  if (storedText) return e.Source;
  return MathCompiler::ReconstructExpression(e.Code, variableNames_);
}

// Records a non-domain error and returns the NaN that EvaluateExpression passes back to its
// caller.
double MathParser::RefuseExpressionIndex(int index) {
  SetError("Index " + Int(index) + " is out of bounds for nparser expressions list.", false);
  return std::numeric_limits<double>::quiet_NaN();
}

int MathParser::IndexOfVariable(std::string_view name) {
  // A short table is searched in place; a long one (a system of thousands
  // of unknowns compiles one expression per unknown) is indexed once, so
  // that compiling all its expressions stays linear. Names are only ever
  // appended, so the index catches up with the table when it grew.
  constexpr std::size_t kLinearSearchNames = 16;
  // At 16 names or fewer, the map is neither read nor filled. Once the table passes 16, the next
  // lookup indexes every name at once.
  if (variableNames_.size() <= kLinearSearchNames) {
    for (std::size_t i = 0; i < variableNames_.size(); ++i) {
      if (variableNames_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  for (; variableIndexed_ < variableNames_.size(); ++variableIndexed_) {
    // emplace leaves an existing key alone, so if a name appears twice, its first slot is the one
    // found.
    variableIndex_.emplace(variableNames_[variableIndexed_], static_cast<int>(variableIndexed_));
  }
  // The map is keyed by std::string, so the view is copied into a string for the lookup.
  const auto it = variableIndex_.find(std::string(name));
  return it == variableIndex_.end() ? -1 : it->second;
}

void MathParser::ForgetVariableIndex() {
  variableIndex_.clear();
  variableIndexed_ = 0;
}

// Expressions go first and the name index goes with the names, so no stored code or cached slot
// outlives the table it referred to.
void MathParser::Clear() {
  expressions_.clear();
  programs_.clear();
  ForgetVariableIndex();
  variableNames_.clear();
  variableValues_.clear();
  ClearError();
}

// ---- Error state ---------------------------------------------------------------

std::string MathParser::ErrorMessage() const {
  // The flag gates the buffer: after ClearError the old bytes remain but are not returned.
  if (!errorFlag_ || errorLength_ == 0) return "";
  return std::string(errorBuffer_.data(), static_cast<std::size_t>(errorLength_));
}

void MathParser::SetError(std::string_view message, bool domainError) {
  // A fixed ASCII buffer keeps recording cheap and bounded whatever the
  // message; one character of the message is one byte here, so a non-ASCII
  // character (a whole UTF-8 sequence) becomes a single "?".
  int length = 0;
  std::size_t pos = 0;
  // Stops after 255 recorded characters, so a longer message is cut rather than rejected. Example:
  // "é" is two bytes, decoded as one code point above 0x7F, and recorded as one "?".
  while (pos < message.size() && length < kErrorBufferSize) {
    const char32_t cp = Utf8Text::DecodeNext(message, pos);
    errorBuffer_[static_cast<std::size_t>(length++)] = cp < 0x80 ? static_cast<char>(cp) : '?';
  }
  errorLength_ = length;
  errorFlag_ = true;
  domainErrorFlag_ = domainError;
}

// The buffer itself is not wiped; a zero length and a cleared flag make ErrorMessage return "".
void MathParser::ClearError() {
  errorFlag_ = false;
  domainErrorFlag_ = false;
  errorLength_ = 0;
}

}  // namespace varkolin
