#include "engines/equations/leq/EngLeq.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engines/kernels/ConditionEstimate.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Token.h"
#include "language/program/TesEnv.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/ElapsedTimeText.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

constexpr const char* kAbortedText = "LEQ Execution Aborted";

bool IsOperator(const Token& token, std::string_view text) {
  return token.Kind == TokenKind::Operator && token.Text == text;
}

bool IsSign(const Token& token) {
  return IsOperator(token, "+") || IsOperator(token, "-");
}

// A "+" or "-" after one of these is binary and so starts the next term;
// after anything else ("2*-3", "2^-3", a leading sign) it belongs to a factor.
bool EndsOperand(const Token& token) {
  return token.Kind == TokenKind::Number || token.Kind == TokenKind::Variable ||
         token.Kind == TokenKind::CloseParen;
}

// The tokens of one expression side, with the multiplications the normaliser
// inserted ("2x" → 2 * x) given an empty raw text, so that a quoted term
// reads as the user typed it.
std::vector<Token> NormalizeForReading(const std::vector<Token>& lexed) {
  std::vector<Token> tokens = MathCompiler::NormalizeTokens(lexed, true, false);
  std::size_t next = 0;
  for (Token& token : tokens) {
    if (next < lexed.size() && token.Text == lexed[next].Text &&
        token.RawText == lexed[next].RawText) {
      ++next;
    } else {
      token.RawText.clear();
    }
  }
  return tokens;
}

std::string JoinRawText(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += tokens[i].RawText;
  return std::string(Utf8Text::Trim(text));
}

std::string TermError(int lineNumber, std::string_view term, std::string_view reason) {
  std::string message;
  if (lineNumber > 0) message = "Line " + std::to_string(lineNumber) + ": ";
  message += "the term '";
  message += term;
  message += "' cannot be read as linear: ";
  message += reason;
  message +=
      ". A linear term is a product of numbers and at most one variable, such as 3*x, x/4 or 2.";
  return message;
}

// Reads tokens[from, to) as one term: numeric factors and at most one
// variable joined by "*" and "/", each factor optionally signed. A term of
// any other shape is refused as a whole rather than read in pieces, since
// reading "x*y" as "x + y" would solve a different system without a word.
bool ReadTerm(const std::vector<Token>& tokens, std::size_t from, std::size_t to, double value,
              double& coefficient, std::string& variable, std::string& reason) {
  variable.clear();
  bool hasVariable = false;
  bool expectFactor = true;
  bool divide = false;
  for (std::size_t i = from; i < to; ++i) {
    const Token& token = tokens[i];
    if (expectFactor) {
      if (i > from && IsSign(token)) {
        if (token.Text == "-") value = -value;
        continue;
      }
      if (token.Kind == TokenKind::Number) {
        if (divide) {
          if (token.Value == 0.0) {
            reason = "it divides by zero";
            return false;
          }
          value /= token.Value;
        } else {
          value *= token.Value;
        }
      } else if (token.Kind == TokenKind::Variable) {
        if (divide) {
          reason = "it divides by a variable";
          return false;
        }
        if (hasVariable) {
          reason = "it multiplies two variables";
          return false;
        }
        hasVariable = true;
        // The same unknown whatever the letter case it is written in.
        variable = Utf8Text::AsciiLower(token.Text);
      } else {
        reason = "'" + token.Text + "' has no place in it";
        return false;
      }
      expectFactor = false;
    } else if (IsOperator(token, "*") || IsOperator(token, "/")) {
      divide = token.Text == "/";
      expectFactor = true;
    } else if (token.Kind == TokenKind::Number || token.Kind == TokenKind::Variable) {
      reason = "a '*' or '/' is missing before '" + token.Text + "'";
      return false;
    } else {
      reason = "'" + token.Text + "' has no place in it";
      return false;
    }
  }
  if (expectFactor) {
    reason = "it ends without a factor";
    return false;
  }
  if (!std::isfinite(value)) {
    reason = "its value overflows";
    return false;
  }
  coefficient = value;
  return true;
}

// Adds one side's terms: side = +1 keeps the left side as written, -1 moves
// the right side over.
bool ReadSide(std::string_view text, double side,
              std::unordered_map<std::string, double>& coefficients, double& constant,
              std::string& error, int lineNumber) {
  std::vector<Token> lexed;
  const MathCompiler::Result lex = MathCompiler::LexExpression(text, lexed);
  if (!lex.ok) {
    error = lex.message;
    return false;
  }
  const std::vector<Token> tokens = NormalizeForReading(lexed);

  std::size_t i = 0;
  const std::size_t n = tokens.size();
  std::string variable;
  std::string reason;
  while (i < n) {
    const std::size_t signStart = i;
    double sign = 1.0;
    while (i < n && IsSign(tokens[i])) {
      if (tokens[i].Text == "-") sign = -sign;
      ++i;
    }
    const std::size_t termStart = i;
    std::size_t termEnd = i;
    int depth = 0;
    for (; termEnd < n; ++termEnd) {
      const Token& token = tokens[termEnd];
      if (token.Kind == TokenKind::OpenParen) {
        ++depth;
      } else if (token.Kind == TokenKind::CloseParen) {
        --depth;
      } else if (depth <= 0 && termEnd > termStart && IsSign(token) &&
                 EndsOperand(tokens[termEnd - 1])) {
        break;
      }
    }

    double coefficient = 0.0;
    if (!ReadTerm(tokens, termStart, termEnd, sign, coefficient, variable, reason)) {
      const std::size_t shownFrom = termStart < termEnd ? termStart : signStart;
      error = TermError(lineNumber, JoinRawText(tokens, shownFrom, termEnd), reason);
      return false;
    }
    if (variable.empty()) {
      constant -= coefficient * side;
    } else {
      coefficients[variable] += coefficient * side;
    }
    i = termEnd;
  }
  return true;
}

// The plain shape nearly every equation has: ASCII names and numbers joined
// by "+", "-", "*", "/" and blanks. It is read here without building lexer
// tokens; a side of any other shape, and any term this reading would refuse,
// goes to the full reader above, which gives the same values and the exact
// message. The two readers must agree token for token: the scan below follows
// the lexer's number and name rules and the implicit "*" of "2x".
struct PlainToken {
  enum class Kind : unsigned char { Number, Name, Plus, Minus, Times, Divide };
  Kind kind;
  double value;
  std::string_view text;
};

bool IsAsciiNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsAsciiDigitChar(char c) {
  return c >= '0' && c <= '9';
}

// Names the lexer gives another role (functions, "and", "if", ...).
bool IsReservedName(std::string_view name) {
  if (name.size() <= OpCodeQuery::LongestFunctionName &&
      OpCodeInfoOf(OpCodeQuery::StringToOpCode(Utf8Text::AsciiLower(name))).Role ==
          OpCodeRole::Function)
    return true;
  for (std::string_view word : MathCompiler::BooleanOperators) {
    if (Utf8Text::EqualsIgnoreAsciiCase(name, word)) return true;
  }
  for (std::string_view word : MathCompiler::Verbs) {
    if (Utf8Text::EqualsIgnoreAsciiCase(name, word)) return true;
  }
  return false;
}

// A single line may hold millions of terms: like the lexer, the reader asks
// every so many tokens whether its solve was stopped, and gives up when it
// was (the caller tells that apart from a line of another shape).
constexpr std::size_t kTokensBetweenPolls = MathCompiler::TokensBetweenPolls;

template <class Stop>
bool LexPlainSide(std::string_view text, std::vector<PlainToken>& tokens, Stop&& stop) {
  tokens.clear();
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t nextPoll = kTokensBetweenPolls;
  while (i < n) {
    if (tokens.size() >= nextPoll) {
      if (stop()) return false;
      nextPoll += kTokensBetweenPolls;
    }
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    const bool afterOperand = !tokens.empty() && (tokens.back().kind == PlainToken::Kind::Number ||
                                                  tokens.back().kind == PlainToken::Kind::Name);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const std::size_t start = i;
      while (i < n && IsAsciiNameChar(text[i])) ++i;
      if (i < n && static_cast<unsigned char>(text[i]) >= 0x80) return false;
      const std::string_view name = text.substr(start, i - start);
      // "2x" and "2 x" are 2 * x; "x y" reaches the full reader's refusal.
      if (afterOperand) tokens.push_back({PlainToken::Kind::Times, 0.0, {}});
      tokens.push_back({PlainToken::Kind::Name, 0.0, name});
      continue;
    }
    if (IsAsciiDigitChar(c) || (c == '.' && i + 1 < n && IsAsciiDigitChar(text[i + 1]))) {
      if (afterOperand) return false;
      // from_chars matches the lexer's number exactly here: digits with at
      // most one point, then an exponent only when digits follow its "e"
      // and sign ("1e" is 1 and a name). So it finds the end as well as the
      // value, and the digits are read once. TryParse decides only what
      // from_chars refuses: an underflow reads as zero, an overflow is no
      // number.
      const std::size_t start = i;
      double value = 0.0;
      const std::from_chars_result read =
          std::from_chars(text.data() + i, text.data() + n, value, std::chars_format::general);
      i = static_cast<std::size_t>(read.ptr - text.data());
      if (i <= start) return false;
      if (i < n && static_cast<unsigned char>(text[i]) >= 0x80) return false;
      if (read.ec != std::errc() &&
          !InvariantNumber::TryParse(text.substr(start, i - start), value))
        return false;
      if (!std::isfinite(value)) return false;
      tokens.push_back({PlainToken::Kind::Number, value, {}});
      continue;
    }
    PlainToken::Kind kind;
    switch (c) {
      case '+':
        kind = PlainToken::Kind::Plus;
        break;
      case '-':
        kind = PlainToken::Kind::Minus;
        break;
      case '*':
        kind = PlainToken::Kind::Times;
        break;
      case '/':
        kind = PlainToken::Kind::Divide;
        break;
      default:
        return false;
    }
    tokens.push_back({kind, 0.0, {}});
    ++i;
  }
  return !tokens.empty();
}

bool IsPlainSign(const PlainToken& t) {
  return t.kind == PlainToken::Kind::Plus || t.kind == PlainToken::Kind::Minus;
}
bool IsPlainOperand(const PlainToken& t) {
  return t.kind == PlainToken::Kind::Number || t.kind == PlainToken::Kind::Name;
}

// ReadSide and ReadTerm over plain tokens: the same terms, the same order of
// operations, so the coefficients come out bit for bit as the full reader's.
// Each variable term goes to addTerm(name as written, value); addTerm
// returns false to refuse the name. False leaves partial sums behind; the
// caller starts the line again, or ends the reading when stop() holds.
template <class AddTerm, class Stop>
bool ReadPlainSide(std::string_view text, double side, double& constant,
                   std::vector<PlainToken>& tokens, AddTerm&& addTerm, Stop&& stop) {
  if (!LexPlainSide(text, tokens, stop)) return false;
  const std::size_t n = tokens.size();
  std::size_t i = 0;
  std::size_t nextPoll = kTokensBetweenPolls;
  while (i < n) {
    if (i >= nextPoll) {
      if (stop()) return false;
      nextPoll = i + kTokensBetweenPolls;
    }
    double value = 1.0;
    while (i < n && IsPlainSign(tokens[i])) {
      if (tokens[i].kind == PlainToken::Kind::Minus) value = -value;
      ++i;
    }
    const std::size_t termStart = i;
    std::size_t termEnd = i;
    while (termEnd < n && !(termEnd > termStart && IsPlainSign(tokens[termEnd]) &&
                            IsPlainOperand(tokens[termEnd - 1])))
      ++termEnd;

    std::string_view variable;
    bool expectFactor = true;
    bool divide = false;
    for (std::size_t k = termStart; k < termEnd; ++k) {
      const PlainToken& token = tokens[k];
      if (expectFactor) {
        if (k > termStart && IsPlainSign(token)) {
          if (token.kind == PlainToken::Kind::Minus) value = -value;
          continue;
        }
        if (token.kind == PlainToken::Kind::Number) {
          if (divide) {
            if (token.value == 0.0) return false;
            value /= token.value;
          } else {
            value *= token.value;
          }
        } else if (token.kind == PlainToken::Kind::Name) {
          if (divide || !variable.empty()) return false;
          variable = token.text;
        } else {
          return false;
        }
        expectFactor = false;
      } else if (token.kind == PlainToken::Kind::Times || token.kind == PlainToken::Kind::Divide) {
        divide = token.kind == PlainToken::Kind::Divide;
        expectFactor = true;
      } else {
        return false;
      }
    }
    if (expectFactor || !std::isfinite(value)) return false;
    if (variable.empty()) {
      constant -= value * side;
    } else if (!addTerm(variable, value * side)) {
      return false;
    }
    i = termEnd;
  }
  return true;
}

void AppendAsciiLower(std::string& out, std::string_view name) {
  out.assign(name);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
}

bool EqualsAsciiLowered(std::string_view written, std::string_view lower) {
  if (written.size() != lower.size()) return false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    char c = written[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The distinct variables of a system, numbered as first read. Dense systems
// name their unknowns in the same order on every line, so the name at the
// same place in the previous equation is tried before the hash table.
class NameNumbering {
 public:
  // The number of a lower-cased name, added when new.
  int Number(const std::string& lower) {
    const auto [it, added] = numbers_.emplace(lower, static_cast<int>(names_.size()));
    if (added) {
      names_.push_back(lower);
      plainChecked_.push_back(false);
    }
    return it->second;
  }

  // The number of a plain name as written, or -1 when the name is reserved
  // (the line then goes to the full reader). `place` counts the variable
  // terms of the current equation.
  int PlainNumber(std::string_view written, std::size_t place) {
    if (place < previous_.size()) {
      const int guess = previous_[place];
      if (plainChecked_[static_cast<std::size_t>(guess)] &&
          EqualsAsciiLowered(written, names_[static_cast<std::size_t>(guess)]))
        return Placed(guess);
    }
    AppendAsciiLower(key_, written);
    const auto it = numbers_.find(key_);
    if (it != numbers_.end() && plainChecked_[static_cast<std::size_t>(it->second)])
      return Placed(it->second);
    // Asked once per distinct name: the full lexer gives these names another
    // role, so a line that holds one is read by the full reader.
    if (IsReservedName(written)) return -1;
    const int number = Number(key_);
    plainChecked_[static_cast<std::size_t>(number)] = true;
    return Placed(number);
  }

  void StartEquation() { current_.clear(); }
  void EndEquation() { previous_.swap(current_); }

  // Forgets names added since `count` (a line that the plain reader gave up).
  void TruncateTo(std::size_t count) {
    while (names_.size() > count) {
      numbers_.erase(names_.back());
      names_.pop_back();
      plainChecked_.pop_back();
    }
    current_.clear();
  }

  const std::vector<std::string>& Names() const { return names_; }

 private:
  int Placed(int number) {
    current_.push_back(number);
    return number;
  }

  std::unordered_map<std::string, int> numbers_;
  std::vector<std::string> names_;
  std::vector<bool> plainChecked_;
  std::vector<int> previous_;
  std::vector<int> current_;
  std::string key_;
};

}  // namespace

bool EngLeq::IsLinearEquationLine(std::string_view line,
                                  std::unordered_map<std::string, double>& coefficients,
                                  double& constant, std::string& error, int lineNumber) {
  coefficients.clear();
  constant = 0.0;

  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos) {
    error = "Expression must contain exactly one '='";
    return false;
  }
  {
    std::vector<PlainToken> tokens;
    std::string key;
    const auto addTerm = [&](std::string_view variable, double value) {
      if (IsReservedName(variable)) return false;
      AppendAsciiLower(key, variable);
      coefficients[key] += value;
      return true;
    };
    const auto stop = [] { return CancellationState::IsThreadAbortRequested(); };
    if (ReadPlainSide(line.substr(0, equals), 1.0, constant, tokens, addTerm, stop) &&
        ReadPlainSide(line.substr(equals + 1), -1.0, constant, tokens, addTerm, stop)) {
      error.clear();
      return true;
    }
    coefficients.clear();
    constant = 0.0;
    // The full reader would only find the same stop again, a line later.
    if (stop()) {
      error = MathCompiler::AbortedMessage;
      return false;
    }
  }
  if (!ReadSide(line.substr(0, equals), 1.0, coefficients, constant, error, lineNumber) ||
      !ReadSide(line.substr(equals + 1), -1.0, coefficients, constant, error, lineNumber)) {
    return false;
  }
  error.clear();
  return true;
}

namespace {

// A solve holds the matrix and its factors at once (SolveSystem).
constexpr std::size_t kSolveCopies = 2;

// The statements: each line cut at "#" and trimmed, as
// TesEnv::TrimAndStripComment gives it, without a copy per line; with the
// 1-based line number of each.
void CollectStatements(const ProgramMetaData::LineList& lines,
                       std::vector<std::string_view>& statements, std::vector<int>& lineNumbers) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view statement = lines[i];
    if (const std::size_t hash = statement.find('#'); hash != std::string_view::npos)
      statement = statement.substr(0, hash);
    statement = Utf8Text::Trim(statement);
    if (statement.empty() || TesEnv::IsEmptyOrCommentOrHintLine(statement)) continue;
    statements.push_back(statement);
    lineNumbers.push_back(static_cast<int>(i) + 1);
  }
}

// The column of each name in the order first read: the names sorted by
// their bytes, which for UTF-8 is code-point order (digits, then "_", then
// letters). Both maps of the engine are filled on the way.
std::vector<std::size_t> ColumnsByName(const std::vector<std::string>& names,
                                       std::unordered_map<std::string, int>& variableIndex,
                                       std::map<int, std::string>& indexVariable) {
  std::vector<int> byName(names.size());
  for (std::size_t k = 0; k < byName.size(); ++k) byName[k] = static_cast<int>(k);
  std::sort(byName.begin(), byName.end(), [&](int a, int b) {
    return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
  });
  std::vector<std::size_t> column(names.size());
  for (std::size_t k = 0; k < byName.size(); ++k) {
    const std::string& name = names[static_cast<std::size_t>(byName[k])];
    column[static_cast<std::size_t>(byName[k])] = k;
    variableIndex.emplace(name, static_cast<int>(k));
    indexVariable.emplace(static_cast<int>(k), name);
  }
  return column;
}

}  // namespace

bool EngLeq::IsLinearEquaionsSet() {
  VariableIndex.clear();
  IndexVariable.clear();
  messageList_.clear();
  Matrix.clear();
  Constants.clear();
  VariableCount = 0;

  std::vector<std::string_view> statements;
  std::vector<int> lineNumbers;
  CollectStatements(Program.Lines, statements, lineNumbers);
  const std::size_t equationCount = statements.size();

  // A solvable system has as many unknowns as equations, so its matrix is
  // known before the first line is read, and each term can go straight to
  // its cell (columns in the order names are first read, sorted at the end).
  // That is done only while the matrix is small beside the text; otherwise,
  // or once more names than equations turn up, the terms are listed and the
  // matrix is made after the checks, so that a short program cannot claim a
  // large matrix it will never use.
  struct Term {
    int number;
    double value;
  };
  std::vector<Term> terms;
  std::vector<std::size_t> rowEnds;
  const bool direct =
      equationCount * equationCount * sizeof(double) <= 4 * Program.SourceCode.size() + 4096;
  if (direct) {
    Matrix.assign(equationCount, std::vector<double>(equationCount, 0.0));
  } else {
    // A dense term takes some twenty bytes of text; room for that many spares
    // the copies of a growing list without holding much more than the text.
    terms.reserve(Program.SourceCode.size() / 16);
  }
  std::vector<double> constants;
  constants.reserve(equationCount);
  NameNumbering numbering;
  std::vector<PlainToken> tokens;
  std::unordered_map<std::string, double> coefficients;
  std::string error;
  // Summing a cell's terms in the order read, from 0, gives exactly the
  // per-equation sums by name of the one-line reader.
  const auto store = [&](std::size_t row, int number, double value) {
    if (direct) {
      if (static_cast<std::size_t>(number) < equationCount)
        Matrix[row][static_cast<std::size_t>(number)] += value;
    } else {
      terms.push_back({number, value});
    }
  };
  const auto fail = [&](std::string message) {
    messageList_.emplace_back(MessageSeverity::Error, std::move(message), -1);
    Matrix.clear();
    return false;
  };
  // Reading and laying out a large system takes as long as a good part of
  // its factorisation, so a solve whose client has gone stops here as well.
  const auto stopped = [&] {
    summary_ = SolveSummary::Stopped(Termination::Aborted, kAbortedText);
    return fail(summary_.Message);
  };

  for (std::size_t j = 0; j < equationCount; ++j) {
    if (StopRequested()) return stopped();
    const std::string_view statement = statements[j];
    const std::size_t equals = statement.find('=');
    if (equals != std::string_view::npos &&
        statement.find('=', equals + 1) == std::string_view::npos) {
      const std::size_t termsBefore = terms.size();
      const std::size_t namesBefore = numbering.Names().size();
      double constant = 0.0;
      std::size_t place = 0;
      numbering.StartEquation();
      const auto addTerm = [&](std::string_view variable, double value) {
        const int number = numbering.PlainNumber(variable, place++);
        if (number < 0) return false;
        store(j, number, value);
        return true;
      };
      const auto stop = [this] { return StopRequested(); };
      if (ReadPlainSide(statement.substr(0, equals), 1.0, constant, tokens, addTerm, stop) &&
          ReadPlainSide(statement.substr(equals + 1), -1.0, constant, tokens, addTerm, stop)) {
        numbering.EndEquation();
        rowEnds.push_back(terms.size());
        constants.push_back(constant);
        continue;
      }
      if (StopRequested()) return stopped();
      terms.resize(termsBefore);
      if (direct) std::fill(Matrix[j].begin(), Matrix[j].end(), 0.0);
      numbering.TruncateTo(namesBefore);
    }
    // Any other shape: the full reader gives the values, or the message.
    double constant = 0.0;
    // A stop seen inside the line is the solve's end, not a fault of the line.
    if (!IsLinearEquationLine(statement, coefficients, constant, error, lineNumbers[j]))
      return StopRequested() ? stopped() : fail(error);
    numbering.StartEquation();
    for (const auto& [name, coefficient] : coefficients)
      store(j, numbering.Number(name), coefficient);
    numbering.EndEquation();
    rowEnds.push_back(terms.size());
    constants.push_back(constant);
  }

  const std::vector<std::string>& names = numbering.Names();
  if (equationCount != names.size()) return fail("Equations count must match variable count.");

  // The matrix grows with the square of the equations: a short program of
  // many one-variable lines would otherwise take gigabytes before the LU.
  if (const std::optional<std::string> over =
          DenseMatrixOverBudget(equationCount, names.size(), "linear system", kSolveCopies))
    return fail(*over);
  const std::vector<std::size_t> column = ColumnsByName(names, VariableIndex, IndexVariable);

  const std::size_t count = names.size();
  VariableCount = static_cast<int>(count);
  Constants = std::move(constants);
  if (direct) {
    std::vector<double> firstRead(count);
    for (std::vector<double>& row : Matrix) {
      if (StopRequested()) return stopped();
      firstRead.swap(row);
      for (std::size_t k = 0; k < count; ++k) row[column[k]] = firstRead[k];
    }
    return true;
  }
  // Each row is made as it is filled: taking a large matrix's memory from
  // the system is much of the time of its solve, and a stop is seen between
  // rows.
  Matrix.clear();
  Matrix.reserve(equationCount);
  std::size_t t = 0;
  for (std::size_t j = 0; j < equationCount; ++j) {
    if (StopRequested()) return stopped();
    std::vector<double>& row = Matrix.emplace_back(count, 0.0);
    for (; t < rowEnds[j]; ++t)
      row[column[static_cast<std::size_t>(terms[t].number)]] += terms[t].value;
  }
  return true;
}

bool EngLeq::StopRequested() const {
  return cancellation_->IsAbortRequested();
}

std::string EngLeq::FormatElapsedTime(double milliseconds) {
  return ElapsedTimeText::MillisecondsOrSeconds(milliseconds);
}

namespace {

// Rounding in the factorisation can cost up to about κ·ε of relative error
// in the values: from κ·ε = 1e-4 on, fewer than four significant digits are
// left to trust.
constexpr double kTrustedDigits = 4.0;
constexpr double kLeastReciprocalCondition = std::numeric_limits<double>::epsilon() * 1e4;

std::string UnsolvedText(int code) {
  const std::string head = "The linear system could not be solved: ";
  switch (code) {
    case LuSolver::kMatrixNotFinite:
      return head + "a coefficient is not a finite number.";
    case LuSolver::kRhsNotFinite:
      return head + "a constant is not a finite number.";
    case LuSolver::kOverflow:
      return head +
             "a value overflowed the range of a double (about 1.8E+308) in the elimination or in "
             "the solution. Scale the equations or the unknowns nearer to 1.";
    default:
      return head + "the LU solver failed with code " + std::to_string(code) + ".";
  }
}

}  // namespace

double EngLeq::SolveSystem() {
  // The factors in one block beside the matrix: the solve holds two copies
  // of the system, the count the memory budget allows for.
  LuSolver::Factors factors;
  solution_.clear();
  const auto started = std::chrono::steady_clock::now();
  int code = LuSolver::Factor(Matrix, factors, [this] { return StopRequested(); });
  if (code == LuSolver::kSuccess) code = LuSolver::Solve(factors, Constants, solution_);
  // The condition estimate ahead costs several solves more.
  if (code == LuSolver::kSuccess && StopRequested()) {
    solution_.clear();
    code = LuSolver::kCancelled;
  }
  solved_ = code == LuSolver::kSuccess;
  JudgeSolve(code, factors);
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return elapsedMs;
}

void EngLeq::JudgeSolve(int code, const LuSolver::Factors& factors) {
  // Only a true singularity is reported as one; it is the program's answer,
  // not an error.
  singular_ = !solved_ && code == LuSolver::kSingular;
  const bool finite =
      static_cast<int>(solution_.size()) >= VariableCount &&
      std::all_of(solution_.begin(), solution_.end(), [](double v) { return std::isfinite(v); });
  if (code == LuSolver::kCancelled) {
    summary_ = SolveSummary::Stopped(Termination::Aborted, kAbortedText);
    messageList_.emplace_back(MessageSeverity::Error, summary_.Message, -1);
  } else if (singular_) {
    summary_ = SolveSummary::Stopped(Termination::NotConverged, "Singular matrix detected. ");
  } else if (!solved_ || !finite) {
    // No values and no word why would read as an empty success.
    summary_ = SolveSummary::Stopped(Termination::NotConverged,
                                     UnsolvedText(solved_ ? LuSolver::kOverflow : code));
    messageList_.emplace_back(MessageSeverity::Error, summary_.Message, -1);
    solved_ = false;
  } else {
    summary_ = SolveSummary::Success();
    const double reciprocal = ConditionEstimate::ReciprocalOneNorm(
        ConditionEstimate::OneNorm(Matrix), factors.lu.get(), factors.permutation);
    if (reciprocal < kLeastReciprocalCondition) {
      // The values stay: they are the best the factors give, and a nearly
      // singular system may still be the one the user meant.
      messageList_.emplace_back(
          MessageSeverity::Warning,
          "The system is ill-conditioned (estimated condition number " +
              (reciprocal > 0.0 ? InvariantNumber::FormatG(1.0 / reciprocal, 3)
                                : std::string("above 1E+308")) +
              "): fewer than " + InvariantNumber::FormatG(kTrustedDigits, 1) +
              " significant digits of the values can be trusted.",
          -1);
    }
  }
}

std::string EngLeq::GenerateJsonLeqReport(bool indented) {
  std::optional<HelperJsonWriter> writer;
  summary_ = SolveSummary::Stopped(Termination::Failed, "The report was not written.");
  cancellation_->ResetForRun();
  try {
    // Solved before the report is begun: the factors are then gone before
    // the report quotes the program, and the peak holds the system once.
    // A failure of the solve still ends the report where it did.
    std::exception_ptr solveFailure;
    double elapsedMs = 0.0;
    try {
      elapsedMs = SolveSystem();
    } catch (...) {
      solveFailure = std::current_exception();
    }
    writer.emplace(indented);
    // The quoted program, a line break escaped per line, and a value per
    // variable: room for it all, so a large report is never copied to grow.
    const std::size_t source = Program.SourceCode.size();
    writer->ReserveBytes(source + source / 8 + 64 * IndexVariable.size() + 65536);

    writer->AddStr("VKVer", kProductVersion);
    writer->AddStr("ProgType", "LEQ");
    writer->AddNumber("ProgSubTypeID", static_cast<int>(Program.SubType));
    writer->AddStr("Source", Program.SourceCode);
    writer->AddNumber("Equations_count", VariableCount);
    std::vector<std::string> names;
    names.reserve(IndexVariable.size());
    for (const auto& entry : IndexVariable) names.push_back(entry.second);
    writer->AddStringArray("Variables", names);

    const int reportingDigits = Program.GetHintValueAsInteger("Report_fix_digits", 10);

    if (solveFailure) std::rethrow_exception(solveFailure);

    writer->AddStr("IsSingularMatrix", singular_ ? "true" : "false");
    if (solved_) {
      std::vector<std::pair<std::string, double>> values;
      values.reserve(names.size());
      for (std::size_t k = 0; k < names.size() && k < solution_.size(); ++k) {
        values.emplace_back(names[k], solution_[k]);
      }
      writer->AddDictionary("calculated_vals", values);
    }

    writer->AddDictionary("Hints", Program.Hints);
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"Number of equations", std::to_string(VariableCount)},
        {"Reporting digits", std::to_string(reportingDigits)},
        {"Elapsed time", FormatElapsedTime(elapsedMs)}};
    writer->AddDictionary("Settings", settings);

    TessamarGeneral::AppendOverallStateAndMessages(*writer, messageList_, &Program, std::nullopt);
    std::optional<std::string> report = writer->FinalizeJson();
    if (!report) {
      summary_ = SolveSummary::Stopped(Termination::Failed, "The report was not written.");
      return "";
    }
    // The report quotes the whole program: moved, not copied.
    return std::move(*report);
  } catch (const std::exception& e) {
    if (!writer) return "";
    try {
      // C++ exceptions carry no source or stack text: those parts stay empty.
      const std::string errorText =
          std::string("Varkolin LEQ Exception Error. ") + ExceptionText(e) + " \r\n" + " \r\n";
      summary_ = SolveSummary::Stopped(Termination::Failed, errorText);
      HelperJsonWriter block(indented);
      TessamarGeneral::AppendOverallStateAndMessages(block, messageList_, &Program, errorText);
      writer->AddNestedObject("Error", block);
      return writer->FinalizeJson().value_or("");
    } catch (...) {
      // An empty report is answered by the caller with its own failure page.
      return "";
    }
  } catch (...) {
    return "";
  }
}

}  // namespace varkolin
