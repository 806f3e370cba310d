/*
 * Loads a program text and decides what kind of problem it states. LoadSource runs its steps in a
 * fixed order: reset the kind fields, cut SourceCode into line spans, read the "#@name = value"
 * hints, mark non-executable lines, optionally rewrite decimal commas and recut, read the first
 * "[" ... "]" table, then count every line with the first matching rule of kLineRules. DecideKind
 * maps those counts to a Type and SubType through the first applicable rule of kKindRules,
 * ReadSolutionMethod reads that kind's method hint, and the consistency checks may still refuse.
 * The hint getters and line-shape tests serve the scan and other callers.
 */
#include "language/program/ProgramMetaData.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "language/program/HelperFastLinesParser.h"
#include "language/program/TessamarGeneral.h"
#include "language/text/InvariantNumber.h"
#include "language/text/LargeBuffer.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsLetterD(char c) {
  return c == 'd' || c == 'D';
}
bool IsWordChar(char32_t cp) {
  return cp == U'_' || Utf8Text::IsLetterOrDigit(cp);
}

// Names inside "f(...)" and "m(...)": a letter, then letters, digits or "_".
bool IsPlainName(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  // DecodeNext reads one UTF-8 code point and moves pos past it, so non-ASCII letters count. "_"
  // may follow the first letter but may not start the name: "a_1" passes, while "_a" and "1a"
  // fail.
  if (!Utf8Text::IsLetter(Utf8Text::DecodeNext(text, pos))) return false;
  while (pos < text.size()) {
    if (!IsWordChar(Utf8Text::DecodeNext(text, pos))) return false;
  }
  return true;
}

// Position of the ")" that closes the "(" at text[0], or npos.
std::size_t MatchingParen(std::string_view text) {
  int depth = 0;
  // Expects text[0] to be "(" and counts nesting depth, so for "(a(b))c" it returns 5, the second
  // ")". An unclosed "(" yields npos.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

// "<letter>(name) =" not followed by a second "=": the shape shared by root
// functions and "m(name) = value" lines. Returns the text after the "=".
bool MatchCallAssignment(std::string_view s, std::string_view& name, std::string_view& rest) {
  // Skips the single leading letter, which the caller has already checked, so s must not be empty.
  // Blanks may sit between that letter and "(", as in "f (x) = 1".
  const std::string_view afterLetter = Utf8Text::TrimStart(s.substr(1));
  if (afterLetter.empty() || afterLetter.front() != '(') return false;
  const std::size_t close = MatchingParen(afterLetter);
  if (close == npos) return false;
  // The name is trimmed inside the parentheses: "f( x ) = 1" gives "x", while "f(2) = 1" and
  // "f(a+b) = 1" fail IsPlainName.
  const std::string_view inner = Utf8Text::Trim(afterLetter.substr(1, close - 1));
  if (!IsPlainName(inner)) return false;
  const std::string_view after = Utf8Text::TrimStart(afterLetter.substr(close + 1));
  if (after.empty() || after.front() != '=') return false;
  // A second "=" makes the line a comparison, so "f(x) == 0" does not match. The rest handed back
  // keeps its leading blanks.
  if (after.size() > 1 && after[1] == '=') return false;
  name = inner;
  rest = after.substr(1);
  return true;
}

// A keyword at the start of s that ends at white space or at the end of s,
// so that "integrated = x^2" is not the command "integrate".
bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size() || !Utf8Text::EqualsIgnoreAsciiCase(s.substr(0, word.size()), word))
    return false;
  if (s.size() == word.size()) return true;
  std::size_t pos = word.size();
  // Decoding the code point after the word lets any white space the decoder knows end it:
  // "integrate y(x) 0 1" matches, while "integrated = x^2" does not.
  return Utf8Text::IsWhiteSpace(Utf8Text::DecodeNext(s, pos));
}

bool IsObjectiveLine(std::string_view s) {
  if (s.size() < 3) return false;
  const std::string_view head = s.substr(0, 3);
  if (!Utf8Text::EqualsIgnoreAsciiCase(head, "min") &&
      !Utf8Text::EqualsIgnoreAsciiCase(head, "fit"))
    return false;
  // Blanks may come between the keyword and ":", so "Min : x^2" and "fit: y" match. "minimize: x"
  // fails because "i" follows "min".
  const std::string_view rest = Utf8Text::TrimStart(s.substr(3));
  return !rest.empty() && rest.front() == ':';
}

bool IsLinearBlocker(std::string_view word) {
  // The length test skips the comparisons for names that cannot be one of the five words. The
  // match ignores ASCII case, so "If" blocks too.
  if (word.size() < 2 || word.size() > 4) return false;
  static constexpr std::array<std::string_view, 5> kWords = {"and", "or", "if", "then", "else"};
  for (std::string_view w : kWords) {
    if (Utf8Text::EqualsIgnoreAsciiCase(word, w)) return true;
  }
  return false;
}

// Byte classes of the quick line check below.
enum class ByteClass : unsigned char { Other, Blank, NameStart, Digit, Dot, Sign, Star, Equals };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  // The array is value-initialised, so every byte not set below is Other. That includes every byte
  // of 0x80 or more, and "(", "|", ":", "/" and "'".
  std::array<ByteClass, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::NameStart;
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::NameStart;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = ByteClass::Digit;
  classes[static_cast<unsigned char>('_')] = ByteClass::NameStart;
  classes[static_cast<unsigned char>(' ')] = ByteClass::Blank;
  classes[static_cast<unsigned char>('\t')] = ByteClass::Blank;
  classes[static_cast<unsigned char>('.')] = ByteClass::Dot;
  classes[static_cast<unsigned char>('+')] = ByteClass::Sign;
  classes[static_cast<unsigned char>('-')] = ByteClass::Sign;
  classes[static_cast<unsigned char>('*')] = ByteClass::Star;
  classes[static_cast<unsigned char>('=')] = ByteClass::Equals;
  return classes;
}
constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

ByteClass ClassOf(char c) {
  return kByteClasses[static_cast<unsigned char>(c)];
}
bool IsDigitOrDot(char c) {
  const ByteClass k = ClassOf(c);
  return k == ByteClass::Digit || k == ByteClass::Dot;
}
bool IsAsciiDigitByte(char c) {
  return c >= '0' && c <= '9';
}

// Past the run of decimal digits at `pos`, eight bytes at a time: the
// mantissas of a dense system are most of its text.
std::size_t SkipDigits(std::string_view s, std::size_t pos) {
  constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
  constexpr std::uint64_t kBelowTen =
      0x7676767676767676ULL;  // + 0x76 stays below 0x80 only for 0..9
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Tests eight bytes at once. After the XOR a digit byte holds 0 to 9, and adding kBelowTen sets
  // the high bit of any byte holding 10 or more; or-ing in the XOR result catches bytes whose high
  // bit was already set. Only whole blocks of eight digits are skipped, so "12345" returns pos
  // unchanged and the caller's byte loop finishes the run. Every byte is tested alike, so byte
  // order does not matter.
  while (pos + 8 <= s.size()) {
    std::uint64_t word;
    // memcpy reads the eight bytes without needing aligned storage.
    std::memcpy(&word, s.data() + pos, sizeof word);
    const std::uint64_t offset = word ^ kZeros;
    if (((offset + kBelowTen) | offset) & kHigh) break;
    pos += 8;
  }
  return pos;
}

// IsLinearBlocker, with the names that cannot be one let through at once.
bool IsBlockerWord(std::string_view word) {
  if (word.size() < 2 || word.size() > 4) return false;
  // Or-ing 0x20 lowers an ASCII capital, so "And" and "and" both pass the first-letter test. Any
  // name not starting with a, o, i, t or e is let through at once.
  const char first = static_cast<char>(word.front() | 0x20);
  if (first != 'a' && first != 'o' && first != 'i' && first != 't' && first != 'e') return false;
  return IsLinearBlocker(word);
}

enum class QuickLine { Undecided, Other, Linear };

// Most lines are decided by their bytes alone, in one pass. A line with none
// of "=", "|", ":" and "/" has no form but "other". A line made only of
// letters, digits, "_", blanks, tabs, ".", "+", "-", "*" and "=" has no
// parenthesis, bar, quote, colon or slash for the other forms, so it is an
// assignment when ClassifyAssignmentLine holds and "other" when not; the walk
// below is IsExpressionLinear on each side without decoding. Anything else
// takes the full chain of recognisers. The caller has ruled out the command
// words.
QuickLine ClassifyQuickly(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t eq = npos;
  bool twoEquals = false;
  bool leftLinear = true;
  bool linear = true;  // the current side so far
  // Counts the names in the current term. A second one, as in "x y" or "x*y", makes the side
  // non-linear, just as IsExpressionLinear rejects it.
  int variableFactors = 0;
  bool afterOperand = false;
  std::size_t pos = 0;
  while (pos < n) {
    switch (ClassOf(s[pos])) {
      case ByteClass::Blank:
        ++pos;
        break;
      case ByteClass::NameStart: {
        const std::size_t start = pos++;
        while (pos < n &&
               (ClassOf(s[pos]) == ByteClass::NameStart || ClassOf(s[pos]) == ByteClass::Digit))
          ++pos;
        // Once linear is false the side stays so, and the short-circuit stops counting; the next
        // "=" starts the right side afresh. Example "2x + 3y = 5": "x" and "y" each sit alone in
        // their term, so the line is Linear.
        if (linear && (IsBlockerWord(s.substr(start, pos - start)) || ++variableFactors > 1))
          linear = false;
        afterOperand = true;
        break;
      }
      case ByteClass::Digit:
      case ByteClass::Dot:
        ++pos;
        // SkipDigits takes whole eight-digit blocks first; the loop below finishes the remaining
        // digits and dots, so "12.50" is one number.
        pos = SkipDigits(s, pos);
        while (pos < n && IsDigitOrDot(s[pos])) ++pos;
        // An exponent belongs to the number: "1e-3" is not "1e" minus 3.
        if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
          std::size_t e = pos + 1;
          if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
          if (e < n && IsAsciiDigitByte(s[e])) {
            pos = e;
            while (pos < n && IsAsciiDigitByte(s[pos])) ++pos;
          }
        }
        afterOperand = true;
        break;
      case ByteClass::Sign:
        if (afterOperand) variableFactors = 0;  // a binary sign starts a new term
        afterOperand = false;
        ++pos;
        break;
      // A "*" joins factors of one term, so the count is kept: "x * y" has two names in one term.
      // After "*" a sign is unary, so "x*-y" is non-linear too.
      case ByteClass::Star:
        afterOperand = false;
        ++pos;
        break;
      case ByteClass::Equals:
        // Only the first "=" splits the sides. Any later "=" marks the line, and such a line is
        // never an assignment.
        if (eq == npos) {
          eq = pos;
          leftLinear = linear;
          linear = true;
          variableFactors = 0;
          afterOperand = false;
        } else {
          twoEquals = true;
        }
        ++pos;
        break;
      case ByteClass::Other:
        // Not a plain line: "other" only when no byte of it could start
        // another form (the bytes before this one were plain and had no "=").
        if (eq != npos) return QuickLine::Undecided;
        // For example "x(1)" has no later "=", "|", ":" or "/" and is Other, while "x(0) = 1" is
        // left Undecided.
        for (; pos < n; ++pos) {
          const char c = s[pos];
          if (c == '=' || c == '|' || c == ':' || c == '/') return QuickLine::Undecided;
        }
        return QuickLine::Other;
    }
  }
  // A line with no "=", a leading one ("= x") or a trailing one ("x =") is no assignment; these
  // are the same cases ClassifyAssignmentLine turns down. s arrives trimmed, so n - 1 is the last
  // non-blank byte.
  if (eq == npos || eq == 0 || eq == n - 1 || twoEquals) return QuickLine::Other;
  return leftLinear && linear ? QuickLine::Linear : QuickLine::Other;
}

// executable counts every kept line, lone brackets included. Each other line then adds one to
// exactly one category through the line rules, and a regression command adds one more to its
// command's own count.
struct ScanCounts {
  int executable = 0;
  int tableOpenings = 0;
  int regressionCommands = 0;
  int linearPolyfit = 0;
  int polynomialPolyfit = 0;
  int mlinfit = 0;
  int nlinfit = 0;
  int integrate = 0;
  int differential = 0;
  int root = 0;
  int initialValues = 0;
  int objectives = 0;
  int linear = 0;
  int other = 0;
};

// ---- Line scan -----------------------------------------------------------

// What the scan has counted, and the names of initial values seen twice.
struct LineScan {
  ScanCounts n;
  std::unordered_set<std::string> initialNames;
  std::vector<std::string> duplicates;
  std::string name;  // a recogniser's output, reused between lines

  // emplace fails for a name already seen, so "x" given three times appears twice in duplicates.
  void RecordName(std::string_view initialName) {
    if (!initialNames.emplace(initialName).second) duplicates.emplace_back(initialName);
  }
};

// A line rule counts the line and answers true when the line is its form;
// the first rule that answers true decides.
using LineRule = bool (*)(std::string_view s, LineScan& scan);

bool CountPolyfit(std::string_view s, LineScan& scan) {
  if (!StartsWithWord(s, "polyfit")) return false;
  ++scan.n.regressionCommands;
  // "polyfit y x 1" counts under linearPolyfit; any other last character, as in "polyfit y x 2",
  // counts under polynomialPolyfit.
  ++(s.back() == '1' ? scan.n.linearPolyfit : scan.n.polynomialPolyfit);
  return true;
}

// The other regression commands, each counted under its own name.
bool CountRegressionCommand(std::string_view s, LineScan& scan) {
  static constexpr std::pair<std::string_view, int ScanCounts::*> kCommands[] = {
      {"mlinfit", &ScanCounts::mlinfit},
      {"nlinfit", &ScanCounts::nlinfit},
      {"integrate", &ScanCounts::integrate},
  };
  for (const auto& [word, count] : kCommands) {
    if (!StartsWithWord(s, word)) continue;
    ++scan.n.regressionCommands;
    // count points to a ScanCounts member, so this raises the field that the matched entry names.
    ++(scan.n.*count);
    return true;
  }
  return false;
}

// Decides most lines from their bytes alone, with the answer the rules
// below would give.
bool CountQuickly(std::string_view s, LineScan& scan) {
  const QuickLine quick = ClassifyQuickly(s);
  if (quick == QuickLine::Undecided) return false;
  ++(quick == QuickLine::Linear ? scan.n.linear : scan.n.other);
  return true;
}

bool CountDifferentialEquation(std::string_view s, LineScan& scan) {
  if (!ProgramMetaData::IsDifferentialEq(s)) return false;
  ++scan.n.differential;
  return true;
}

bool CountRootFunction(std::string_view s, LineScan& scan) {
  if (!ProgramMetaData::IsRootFunc(s)) return false;
  ++scan.n.root;
  return true;
}

bool CountNamedInitialValue(std::string_view s, LineScan& scan) {
  // IsInitialValueLineNlesF0 is tried before IsInitialValueLineMx, and whichever matches leaves
  // the name in scan.name for RecordName.
  if (!ProgramMetaData::IsInitialValueLineNlesF0(s, scan.name) &&
      !ProgramMetaData::IsInitialValueLineMx(s, scan.name)) {
    return false;
  }
  ++scan.n.initialValues;
  scan.RecordName(scan.name);
  return true;
}

bool CountBarInitialValue(std::string_view s, LineScan& scan) {
  // Any line with "|" that no earlier rule took counts as an initial value. The text before the
  // bar is its name; a bar at the start adds to the count without recording a name.
  const std::size_t bar = s.find('|');
  if (bar == npos) return false;
  ++scan.n.initialValues;
  const std::string_view barName = Utf8Text::Trim(s.substr(0, bar));
  if (!barName.empty()) scan.RecordName(barName);
  return true;
}

bool CountObjective(std::string_view s, LineScan& scan) {
  if (!IsObjectiveLine(s)) return false;
  ++scan.n.objectives;
  return true;
}

bool CountLineWithoutAssignment(std::string_view s, LineScan& scan) {
  // Reached only by lines the quick check could not decide. A line with no "=", or one that starts
  // with "=", is counted as other.
  const std::size_t eq = s.find('=');
  if (eq != npos && eq != 0) return false;
  ++scan.n.other;
  return true;
}

bool CountAssignment(std::string_view s, LineScan& scan) {
  // Always answers true, so each line that reaches the end of the chain is counted as linear or
  // other.
  ++(ProgramMetaData::ClassifyAssignmentLine(s) ? scan.n.linear : scan.n.other);
  return true;
}

// Order matters. The command words come first because ClassifyQuickly assumes they are ruled out,
// and CountAssignment, which always matches, must stay last.
constexpr LineRule kLineRules[] = {
    CountPolyfit,
    CountRegressionCommand,
    CountQuickly,
    CountDifferentialEquation,
    CountRootFunction,
    CountNamedInitialValue,
    CountBarInitialValue,
    CountObjective,
    CountLineWithoutAssignment,
    CountAssignment,
};

template <class LineRange>
LineScan ScanLines(const LineRange& lines) {
  LineScan scan;
  // Set by a line that is exactly "[" and cleared by one that is exactly "]", after trimming and
  // comment cutting. So "[ # data" opens a table, but "[1 2" does not.
  bool insideTable = false;
  for (const std::string_view line : lines) {
    std::string_view s = Utf8Text::Trim(line);
    // Table rows are data, not statements: nothing in them is cut.
    if (!insideTable) {
      const std::size_t hash = s.find('#');
      if (hash != npos) s = Utf8Text::TrimEnd(s.substr(0, hash));
    }
    // Inside a table the "#" is kept, yet a row that starts with "#" is still skipped here, as are
    // "//" lines.
    if (s.empty() || s.front() == '#' || s.starts_with("//")) continue;
    ++scan.n.executable;
    if (s == "[") {
      ++scan.n.tableOpenings;
      insideTable = true;
      continue;
    }
    if (s == "]") {
      insideTable = false;
      continue;
    }
    // Table rows go through the rules too, so a row such as "1 2" adds to other. The first rule
    // that answers true ends the loop.
    for (const LineRule rule : kLineRules) {
      if (rule(s, scan)) break;
    }
  }
  return scan;
}

// ---- Kind decision -------------------------------------------------------

// A refusal is the load's failure text.
using Refusal = std::optional<std::string>;

bool IsRegression(const ScanCounts& n) {
  // executable counts brackets and rows, so "[", two rows, "]" and one command make the minimum of
  // five.
  return n.regressionCommands > 0 && n.tableOpenings > 0 && n.differential == 0 && n.root == 0 &&
         n.executable >= 5;
}

// The first command kind given exactly once names the regression.
Refusal DecideRegression(ProgramMetaData& program, const ScanCounts& n) {
  const std::pair<int, ProgramSubType> commands[] = {
      {n.linearPolyfit, ProgramSubType::reg_lin}, {n.polynomialPolyfit, ProgramSubType::reg_pol},
      {n.mlinfit, ProgramSubType::reg_mlin},      {n.nlinfit, ProgramSubType::reg_nlin},
      {n.integrate, ProgramSubType::reg_integ},
  };
  program.Type = ProgramType::RGT;
  // The search follows the list order and wants a count of exactly one. Two "polyfit ... 1" lines
  // with one mlinfit line give reg_mlin; two such polyfit lines alone are refused.
  for (const auto& [count, subType] : commands) {
    if (count == 1) {
      program.SubType = subType;
      return std::nullopt;
    }
  }
  // Type is already RGT here; Fail in LoadSource resets it along with the refusal.
  return "Error: Unknown problem type.";
}

bool HasObjective(const ScanCounts& n) {
  return n.objectives > 0;
}

Refusal DecideNonlinearProgram(ProgramMetaData& program, const ScanCounts&) {
  program.Type = ProgramType::NLP;
  program.MethodIndexGiven = program.Hints.Contains("NlpSolver");
  program.MethodIndexInvalid = false;
  // NlpFallbackChain[0] is the sub-type unless the "NlpSolver" hint names another one. Contains is
  // tested before the hint is dereferenced.
  program.SubType = static_cast<ProgramSubType>(TessamarGeneral::NlpFallbackChain[0]);
  if (!program.MethodIndexGiven) return std::nullopt;
  const std::string& solver = *program.Hints.Find("NlpSolver");
  // "GR", "AL" and "BA" match in any ASCII case. Any other value, an empty one included, sets
  // MethodIndexInvalid and keeps the fallback sub-type.
  if (Utf8Text::EqualsIgnoreAsciiCase(solver, "GR")) {
    program.SubType = ProgramSubType::opt_grg;
  } else if (Utf8Text::EqualsIgnoreAsciiCase(solver, "AL")) {
    program.SubType = ProgramSubType::opt_al;
  } else if (Utf8Text::EqualsIgnoreAsciiCase(solver, "BA")) {
    program.SubType = ProgramSubType::opt_nlp;
  } else {
    program.MethodIndexInvalid = true;
  }
  return std::nullopt;
}

bool IsLinearSystem(const ScanCounts& n) {
  // Any line counted as other, such as a lone name, turns a set of linear equations away from LEQ.
  return n.root == 0 && n.differential == 0 && n.tableOpenings == 0 && n.linear > 0 && n.other == 0;
}

bool IsTableWithoutCommand(const ScanCounts& n) {
  return n.regressionCommands == 0 && n.tableOpenings > 0;
}

Refusal RefuseTableWithoutCommand(ProgramMetaData&, const ScanCounts&) {
  return "Error: Data table detected, but no regression or optimization commands entered.";
}

bool HasDifferentialEquation(const ScanCounts& n) {
  return n.differential > 0;
}

bool HasSeveralRootFunctions(const ScanCounts& n) {
  return n.root > 1;
}

bool HasOneRootFunction(const ScanCounts& n) {
  return n.root == 1;
}

bool HasOtherLines(const ScanCounts& n) {
  return n.other > 0;
}

struct KindRule {
  bool (*applies)(const ScanCounts& n);
  ProgramType type;
  ProgramSubType subType;
  // For a kind whose sub-type takes more than the counts of the rule: sets
  // both, or refuses.
  Refusal (*decide)(ProgramMetaData& program, const ScanCounts& n) = nullptr;
};

// The first rule that applies decides the kind.
constexpr KindRule kKindRules[] = {
    {IsRegression, ProgramType::RGT, ProgramSubType::unknown, DecideRegression},
    {HasObjective, ProgramType::NLP, ProgramSubType::unknown, DecideNonlinearProgram},
    {IsLinearSystem, ProgramType::LEQ, ProgramSubType::leq},
    {IsTableWithoutCommand, ProgramType::Unknown, ProgramSubType::unknown,
     RefuseTableWithoutCommand},
    {HasDifferentialEquation, ProgramType::DEQ, ProgramSubType::deq},
    {HasSeveralRootFunctions, ProgramType::NLE, ProgramSubType::nles},
    {HasOneRootFunction, ProgramType::NLE, ProgramSubType::nle1},
    {HasOtherLines, ProgramType::NLE, ProgramSubType::nle0},
};

Refusal DecideKind(ProgramMetaData& program, const ScanCounts& n) {
  // Order decides overlaps. A program with a table and an objective but no command is NLP, not
  // refused. A table, a polyfit line and "y' = ..." skip RGT and fall to DEQ. A rule with decide
  // sets both fields itself.
  for (const KindRule& rule : kKindRules) {
    if (!rule.applies(n)) continue;
    if (rule.decide != nullptr) return rule.decide(program, n);
    program.Type = rule.type;
    program.SubType = rule.subType;
    return std::nullopt;
  }
  // Reached when no rule applies, for example in a program made only of "m(x) = 1" lines, which
  // count as initial values and nothing else.
  return "Error: Unable to classify program type. Please check your equations and commands for "
         "correctness and "
         "supported formats.";
}

// Only the kinds with a choice of method read one; the others keep the
// flags their decision set.
void ReadSolutionMethod(ProgramMetaData& program) {
  struct MethodHint {
    ProgramType type;
    std::string_view name;
    int defaultValue;
    int max;
  };
  static constexpr MethodHint kMethodHints[] = {
      {ProgramType::DEQ, "DEQ_SOLUTION_METHOD_INDEX", 0, 4},
      {ProgramType::NLE, "NLE_SOLUTION_METHOD_INDEX", 1, 3},
      {ProgramType::RGT, "NLR_SOLUTION_METHOD_INDEX", 1, 2},
  };
  // Index 0 for kinds outside the table. For DEQ, NLE and RGT the hint must be an integer in
  // 0..max. Example for NLE: absent gives 1, not given; "2" gives 2; "7" gives 1, given and
  // invalid.
  program.SolutionMethodIndex = 0;
  for (const MethodHint& hint : kMethodHints) {
    if (hint.type != program.Type) continue;
    const ProgramMetaData::HintInteger h =
        program.GetHintValueAsInteger(hint.name, hint.defaultValue, 0, hint.max);
    program.SolutionMethodIndex = h.Value;
    program.MethodIndexGiven = h.Present;
    program.MethodIndexInvalid = h.Invalid;
  }
}

// ---- Consistency checks, in order ----------------------------------------

using ConsistencyCheck = Refusal (*)(const ProgramMetaData& program, const LineScan& scan);

Refusal RefuseDuplicateInitialValues(const ProgramMetaData&, const LineScan& scan) {
  // Quotes each name and separates them with commas: "Error: Duplicate initial value/guess for
  // variable(s): 'x', 'y'."
  if (scan.duplicates.empty()) return std::nullopt;
  std::string message = "Error: Duplicate initial value/guess for variable(s): ";
  for (std::size_t i = 0; i < scan.duplicates.size(); ++i) {
    if (i > 0) message += ", ";
    message += "'" + scan.duplicates[i] + "'";
  }
  return message + ".";
}

// One initial value per differential equation and one for the independent
// variable.
Refusal RefuseDeqInitialValueCount(const ProgramMetaData& program, const LineScan& scan) {
  const ScanCounts& n = scan.n;
  // The extra value is for the independent variable, so two equations need three initial-value
  // lines.
  if (program.Type != ProgramType::DEQ || n.initialValues == n.differential + 1) {
    return std::nullopt;
  }
  return "Error: " + std::to_string(n.differential) + " differential equation(s) found but " +
         std::to_string(n.initialValues) +
         " initial value(s) provided; DEQ requires exactly one initial value per differential "
         "equation.";
}

Refusal RefuseSystemGuessCount(const ProgramMetaData& program, const LineScan& scan) {
  const ScanCounts& n = scan.n;
  // Only the nles sub-type, two or more f(...) lines, needs one guess per equation; nle1 and nle0
  // are not checked.
  if (program.SubType != ProgramSubType::nles || n.initialValues == n.root) return std::nullopt;
  return "Error: " + std::to_string(n.root) + " nonlinear equation(s) found but " +
         std::to_string(n.initialValues) +
         " initial guess(es) provided; each equation requires exactly one initial guess.";
}

constexpr ConsistencyCheck kConsistencyChecks[] = {
    RefuseDuplicateInitialValues,
    RefuseDeqInitialValueCount,
    RefuseSystemGuessCount,
};

}  // namespace

// Clears the kind along with the refusal. The consistency checks in LoadSource return without it
// and keep the decided kind.
ProgramMetaData::LoadResult ProgramMetaData::Fail(std::string message) {
  Type = ProgramType::Unknown;
  SubType = ProgramSubType::unknown;
  return LoadResult{std::move(message), false};
}

void ProgramMetaData::CutLines(bool present) {
  // Lines holds offsets and lengths into SourceCode, not copies, so it must be rebuilt whenever
  // SourceCode is replaced. An absent text leaves no lines.
  Lines.spans_.clear();
  if (!present) return;
  const char* const base = SourceCode.data();
  TesEnv::ForEachLine(SourceCode, [&](std::string_view line) {
    Lines.spans_.push_back({static_cast<std::size_t>(line.data() - base), line.size()});
  });
}

void ProgramMetaData::MarkNonExecutableLines() {
  NonExecutableLines.clear();
  // Stays true when there are no lines, or when every line is empty, a comment or a hint.
  IsEmptyProgram = true;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (TesEnv::IsEmptyOrCommentOrHintLine(Lines[i])) {
      NonExecutableLines.insert(NonExecutableLines.end(), static_cast<int>(i));
    } else {
      IsEmptyProgram = false;
    }
  }
}

ProgramMetaData::LoadResult ProgramMetaData::LoadProgram(std::optional<std::string_view> text) {
  const std::less<const char*> before;
  // If the view points into SourceCode, clearing SourceCode below would pull the text from under
  // it, so a copy is made and loaded by move. std::less gives a total order even for pointers into
  // different objects.
  if (text && !before(text->data(), SourceCode.data()) &&
      before(text->data(), SourceCode.data() + SourceCode.size()))
    return LoadProgram(std::string(*text));  // a view of the text this program holds
  SourceCode.clear();
  if (text) {
    LargeBuffer::Reserve(SourceCode, text->size());
    SourceCode.assign(*text);
  }
  return LoadSource(text.has_value());
}

ProgramMetaData::LoadResult ProgramMetaData::LoadProgram(std::string&& text) {
  // The string is taken over without a copy, and LoadSource then reads from SourceCode.
  SourceCode = std::move(text);
  return LoadSource(true);
}

ProgramMetaData::LoadResult ProgramMetaData::LoadSource(bool present) {
  Type = ProgramType::Unknown;
  SubType = ProgramSubType::leq;
  SolutionMethodIndex = 0;
  MethodIndexGiven = false;
  MethodIndexInvalid = false;
  DataTable.reset();
  tableInfo_ = varkolin::DataTableInfo();

  // Hints are read before the decimal-comma rewrite and are not read again after it.
  CutLines(present);
  Hints = ReadHintsOf(Lines);
  MarkNonExecutableLines();
  if (IsEmptyProgram)
    return Fail("Error: Source code is empty or contains no executable statements.");

  // When the hint is set, SourceCode is replaced by the result of ReplaceSeparatorInNumbers before
  // the table is read and the lines are scanned. CutLines must run again because the old spans
  // index the replaced text.
  if (GetHintValueAsBoolean("comma_decimal_symbol", false)) {
    SourceCode = *TesEnv::ReplaceSeparatorInNumbers(SourceCode, ',', '.');
    CutLines(true);
  }
  ReadDataTable();

  // The scan reads the recut Lines, so it sees table rows and numbers after any rewrite.
  const LineScan scan = ScanLines(Lines);
  if (Refusal refusal = DecideKind(*this, scan.n)) return Fail(std::move(*refusal));
  ReadSolutionMethod(*this);
  // Checks run in kConsistencyChecks order and the first refusal wins. They return without Fail,
  // so Type and SubType keep the decided kind.
  for (const ConsistencyCheck check : kConsistencyChecks) {
    if (Refusal refusal = check(*this, scan)) return LoadResult{std::move(*refusal), false};
  }
  return LoadResult{"", true};
}

void ProgramMetaData::ReadDataTable() {
  const std::vector<HelperFastLinesParser::TableBlock> blocks =
      HelperFastLinesParser::ParseDatatableBlocks(SourceCode);
  if (blocks.empty()) {
    tableInfo_ = varkolin::DataTableInfo();
    DataTable.reset();
    return;
  }
  const HelperFastLinesParser::TableBlock& first = blocks.front();
  // Only the first block is read into DataTable; any further blocks only add to the count and set
  // the duplicate message.
  TesEnv::TableReadResult read = TesEnv::ReadTableString(first.Text, true);
  const int openLine =
      TesEnv::GetLineNumberFromCharPosition(SourceCode, static_cast<long long>(first.Position));
  const int closeLine = TesEnv::GetLineNumberFromCharPosition(
      SourceCode, static_cast<long long>(first.Position + first.Length));
  DataTable = std::move(read.Table);
  const bool valid = read.Message.empty();
  // FirstLine and LastLine are stored one below the numbers GetLineNumberFromCharPosition returns,
  // the form IsLineIndexWithinDataTable compares against. The table is valid when the reader left
  // no message.
  tableInfo_ = varkolin::DataTableInfo(std::move(read.ColumnNames), read.Message,
                                       static_cast<int>(blocks.size()), openLine - 1, closeLine - 1,
                                       read.RowCount, valid, read.ErrorLine);
  if (blocks.size() > 1) {
    const int secondLine = TesEnv::GetLineNumberFromCharPosition(
        SourceCode, static_cast<long long>(blocks[1].Position));
    tableInfo_.Message =
        "Duplicate data table: Only one table region is allowed per program. Found " +
        std::to_string(blocks.size()) + " blocks enclosed in [ ]. Data table conflict at line " +
        std::to_string(secondLine) + ": A data table is already defined at line " +
        std::to_string(openLine) + ". ";
    tableInfo_.IsValid = false;
    tableInfo_.ErrorLine = secondLine - openLine + 1;
  }
}

bool ProgramMetaData::IsLineIndexWithinDataTable(int index) const {
  // The FirstLine >= 0 test keeps any index out of a table whose first line is negative.
  return tableInfo_.FirstLine <= index && index <= tableInfo_.LastLine && tableInfo_.FirstLine >= 0;
}

ProgramMetaData::HintTable ProgramMetaData::ReadHints(const std::vector<std::string>& lines) {
  return ReadHintsOf(lines);
}

template <class LineRange>
ProgramMetaData::HintTable ProgramMetaData::ReadHintsOf(const LineRange& lines) {
  HintTable table;
  for (const std::string_view line : lines) {
    // Leading blanks are allowed before "#@" and between "@" and the name: "  #@ NlpSolver = GR "
    // gives name "NlpSolver" and value "GR".
    const std::string_view t = Utf8Text::TrimStart(line);
    if (t.size() < 3 || t[0] != '#' || t[1] != '@') continue;
    const std::string_view rest = Utf8Text::TrimStart(t.substr(2));
    // The first "=" splits the line, so "#@a = b=c" gives value "b=c"; "#@ = 3" has no name and is
    // skipped.
    const std::size_t eq = rest.find('=');
    if (eq == npos || eq == 0) continue;
    const std::string_view name = Utf8Text::TrimEnd(rest.substr(0, eq));
    bool valid = !name.empty();
    // Each code point of the name must be a letter, digit or "_" as IsWordChar sees them, so "#@my
    // hint = 1" is skipped because of its blank.
    for (std::size_t pos = 0; valid && pos < name.size();)
      valid = IsWordChar(Utf8Text::DecodeNext(name, pos));
    if (!valid) continue;
    table.Set(name, std::string(Utf8Text::Trim(rest.substr(eq + 1))));
  }
  return table;
}

const std::string* ProgramMetaData::NonEmptyHint(std::string_view name) const {
  const std::string* value = Hints.Find(name);
  // An empty value counts as absent here, so "#@x =" leaves every getter that uses this at its
  // default.
  return value == nullptr || value->empty() ? nullptr : value;
}

bool ProgramMetaData::GetHintValueAsBoolean(std::string_view name, bool defaultValue) const {
  const std::string* value = NonEmptyHint(name);
  if (value == nullptr) return defaultValue;
  const char c = value->front();
  // Only the first character decides: "yes", "True", "1" and "10" are true, while "no" and "0" are
  // false.
  return c == 'y' || c == 'Y' || c == 't' || c == 'T' || c == '1';
}

int ProgramMetaData::GetHintValueAsInteger(std::string_view name, int defaultValue) const {
  const std::string* value = NonEmptyHint(name);
  int parsed = 0;
  // An unparsable value, like an absent one, yields defaultValue with no sign of the failure.
  return value != nullptr && InvariantNumber::TryParseInt32(*value, parsed) ? parsed : defaultValue;
}

ProgramMetaData::HintInteger ProgramMetaData::GetHintValueAsInteger(std::string_view name,
                                                                    int defaultValue, int min,
                                                                    int max) const {
  // Uses Find, not NonEmptyHint, so an empty value goes to the parser rather than counting as
  // absent.
  const std::string* value = Hints.Find(name);
  if (value == nullptr) return HintInteger{defaultValue, false, false};
  int parsed = 0;
  // Present and Invalid separate the cases. Absent gives the default with both false; a readable
  // value in min..max is returned as given; anything else gives the default marked invalid.
  if (InvariantNumber::TryParseInt32(*value, parsed) && parsed >= min && parsed <= max)
    return HintInteger{parsed, true, false};
  return HintInteger{defaultValue, true, true};
}

double ProgramMetaData::GetHintValueAsDouble(std::string_view name, double defaultValue) const {
  const std::string* value = NonEmptyHint(name);
  double parsed = 0;
  // Falls back to defaultValue when the value is empty or does not parse.
  return value != nullptr && InvariantNumber::TryParseLenient(*value, parsed) ? parsed
                                                                              : defaultValue;
}

namespace {

// Pieces of a hint value between ";" and " " (a tab does not separate).
std::vector<std::string_view> SplitHintList(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    // Runs of separators leave no empty pieces: "1;; 2 3" gives "1", "2" and "3". A tab stays
    // inside a piece.
    if (i == value.size() || value[i] == ';' || value[i] == ' ') {
      if (i > start) pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

std::vector<int> ProgramMetaData::GetHintValueAsIntegersArray(
    std::string_view name, const std::vector<int>& defaultValue) const {
  const std::string* value = NonEmptyHint(name);
  if (value == nullptr) return defaultValue;
  // Once a value is present, the result holds one entry per piece, with 0 for a piece that does
  // not parse. "1;x;3" gives {1, 0, 3}, and ";" gives an empty list, not the default.
  std::vector<int> result;
  for (std::string_view piece : SplitHintList(*value)) {
    int parsed = 0;
    result.push_back(InvariantNumber::TryParseInt32(piece, parsed) ? parsed : 0);
  }
  return result;
}

std::vector<double> ProgramMetaData::GetHintValueAsDoublesArray(
    std::string_view name, const std::vector<double>& defaultValue) const {
  const std::string* value = NonEmptyHint(name);
  if (value == nullptr) return defaultValue;
  std::vector<double> result;
  for (std::string_view piece : SplitHintList(*value)) {
    double parsed = 0;
    // As with the integers, a piece that does not parse becomes 0.0 and keeps its place.
    result.push_back(InvariantNumber::TryParseLenient(piece, parsed) ? parsed : 0.0);
  }
  return result;
}

std::optional<std::vector<std::string>> ProgramMetaData::GetHintValueAsStringsList(
    std::string_view name) const {
  const std::string* value = NonEmptyHint(name);
  if (value == nullptr) return std::nullopt;
  std::vector<std::string> result;
  // Each piece is trimmed, which removes any tabs around it that the split kept.
  for (std::string_view piece : SplitHintList(*value)) result.emplace_back(Utf8Text::Trim(piece));
  return result;
}

std::array<char, 2> ProgramMetaData::VectorSeperator() const {
  // With comma decimals the comma cannot separate vector items, so ";" takes its place; the second
  // separator is a blank either way.
  if (GetHintValueAsBoolean("comma_decimal_symbol", false)) return {';', ' '};
  return {',', ' '};
}

bool ProgramMetaData::IsDifferentialEq(std::string_view s) {
  // y' = ...
  const std::size_t apostrophe = s.find('\'');
  // An apostrophe after the first character, followed by "=" with blanks allowed, is enough: "y' =
  // -y" and "y '= 2" match, while "'y = 1" does not.
  if (apostrophe != npos && apostrophe != 0) {
    const std::string_view after = Utf8Text::TrimStart(s.substr(apostrophe + 1));
    if (!after.empty() && after.front() == '=') return true;
  }
  const std::string_view t = Utf8Text::TrimStart(s);
  if (t.empty() || !IsLetterD(t.front())) return false;
  const std::size_t dAt = s.size() - t.size();
  // The first "/" of the line, wherever it is, must be followed by blanks and then a "d" or "D".
  const std::size_t slash = s.find('/');
  if (slash == npos) return false;
  const std::string_view denominator = Utf8Text::TrimStart(s.substr(slash + 1));
  if (denominator.empty() || !IsLetterD(denominator.front())) return false;

  // d(y)/d(x) ...
  const std::string_view afterD = Utf8Text::TrimStart(t.substr(1));
  // Blanks may stand around the parentheses, so "d (y) / d (t) = y" matches.
  if (!afterD.empty() && afterD.front() == '(' && slash > 0) {
    const std::string_view inner = Utf8Text::TrimStart(denominator.substr(1));
    if (!inner.empty() && inner.front() == '(') return true;
  }
  // dy/dx = ...
  if (slash >= dAt + 2) {
    // Needs at least one character between the leading d and "/". It then skips the word
    // characters after the denominator's d and wants "=": "dy/dx = y" and "dC/dt2 = -C" match,
    // while "d/dx = 1" and "dy/d x = 1" do not.
    std::size_t pos = 1;
    while (pos < denominator.size()) {
      std::size_t next = pos;
      if (!IsWordChar(Utf8Text::DecodeNext(denominator, next))) break;
      pos = next;
    }
    const std::string_view rest = Utf8Text::TrimStart(denominator.substr(pos));
    if (!rest.empty() && rest.front() == '=') return true;
  }
  return false;
}

bool ProgramMetaData::IsRootFunc(std::string_view s) {
  const std::string_view t = Utf8Text::TrimStart(s);
  // Only a leading "f" or "F" qualifies, then MatchCallAssignment decides: "f(x) = x^2 - 2"
  // matches, while "f(x) == 0", "f(2) = 1" and "fx(x) = 1" do not.
  if (t.empty() || (t.front() != 'f' && t.front() != 'F')) return false;
  std::string_view name, rest;
  return MatchCallAssignment(t, name, rest);
}

bool ProgramMetaData::IsInitialValueLineMx(std::string_view s, std::string& name) {
  name.clear();
  const std::string_view t = Utf8Text::TrimStart(s);
  // Only a lowercase "m" starts this form, unlike the "f" or "F" of IsRootFunc.
  if (t.empty() || t.front() != 'm') return false;
  std::string_view inner, rest;
  if (!MatchCallAssignment(t, inner, rest)) return false;
  const std::size_t hash = rest.find('#');
  const std::string_view number = Utf8Text::Trim(hash == npos ? rest : rest.substr(0, hash));
  double value = 0;
  // The value after "=" must be a finite number, with any text after a "#" set aside: "m(k) = 0.5"
  // gives "k", while "m(k) = a" is no initial value.
  if (number.empty() || !InvariantNumber::TryParse(number, value) || !std::isfinite(value))
    return false;
  name = std::string(inner);
  return true;
}

bool ProgramMetaData::IsInitialValueLineNlesF0(std::string_view s, std::string& name) {
  std::string valueText, operatorText;
  // Tries the parenthesised notation first, then the bar notation. The value and operator texts
  // are dropped, and only name is kept.
  return HelperFastLinesParser::TryParseConstraintNotation(s, false, name, valueText,
                                                           operatorText) ||
         HelperFastLinesParser::TryParseConstraintNotation(s, true, name, valueText, operatorText);
}

bool ProgramMetaData::ClassifyAssignmentLine(std::string_view text) {
  const std::string_view t = Utf8Text::Trim(text);
  const std::size_t eq = t.find('=');
  if (t.empty() || eq == npos || eq == 0 || eq == t.size() - 1) return false;
  // Splits at the first "=" of the trimmed text, and an empty side fails. An "=" on the right
  // fails IsExpressionLinear: "2x + 3y = 7" is linear, while "x*y = 1" and "x == 1" are not.
  return IsExpressionLinear(t.substr(0, eq)) && IsExpressionLinear(t.substr(eq + 1));
}

bool ProgramMetaData::IsExpressionLinear(std::string_view side) {
  // Any power, division, parenthesis, comparison or further "=" makes the side non-linear at once,
  // so "x/2" and "sin(x)" are rejected.
  if (side.find_first_of("^/()<>=") != npos) return false;
  // Walk the side as terms joined by binary "+" and "-"; within a term every
  // name is a factor of one product, written with "*" or implied ("2x y").
  int variableFactors = 0;
  bool afterOperand = false;
  std::size_t pos = 0;
  while (pos < side.size()) {
    const std::size_t start = pos;
    // DecodeNext moves pos past one code point, so the loop also steps over characters it does not
    // classify.
    const char32_t cp = Utf8Text::DecodeNext(side, pos);
    if (Utf8Text::IsWhiteSpace(cp)) continue;
    if (cp == U'_' || Utf8Text::IsLetter(cp)) {
      while (pos < side.size()) {
        const char c = side[pos];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_') {
          ++pos;  // ASCII needs no decoding; nearly every name is ASCII
          continue;
        }
        // A non-ASCII byte is decoded to see whether it continues the name as a letter or digit.
        if (static_cast<unsigned char>(c) < 0x80) break;
        std::size_t next = pos;
        if (!IsWordChar(Utf8Text::DecodeNext(side, next))) break;
        pos = next;
      }
      // The whole name is checked, so "and" blocks but "android" does not.
      if (IsLinearBlocker(side.substr(start, pos - start))) return false;
      if (++variableFactors > 1) return false;
      afterOperand = true;
    } else if ((cp >= U'0' && cp <= U'9') || cp == U'.') {
      while (pos < side.size() && ((side[pos] >= '0' && side[pos] <= '9') || side[pos] == '.'))
        ++pos;
      // An exponent belongs to the number: "1e-3" is not "1e" minus 3.
      if (pos < side.size() && (side[pos] == 'e' || side[pos] == 'E')) {
        std::size_t e = pos + 1;
        if (e < side.size() && (side[e] == '+' || side[e] == '-')) ++e;
        if (e < side.size() && side[e] >= '0' && side[e] <= '9') {
          pos = e;
          while (pos < side.size() && side[pos] >= '0' && side[pos] <= '9') ++pos;
        }
      }
      afterOperand = true;
    } else if (cp == U'+' || cp == U'-') {
      if (afterOperand) variableFactors = 0;  // a binary sign starts a new term
      afterOperand = false;
    } else {
      // Any other character, "*" included, ends the operand, so a following "-" is unary; "x*-y"
      // still puts two names in one term.
      afterOperand = false;
    }
  }
  return true;
}

}  // namespace varkolin
