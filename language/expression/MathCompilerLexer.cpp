// Lexing and token normalisation of MathCompiler.
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "language/expression/MathCompiler.h"
#include "language/expression/TextMemo.h"
#include "language/program/CancellationState.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// The only white space that survives the character check.
bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n';
}

bool IsAllowedSymbol(char32_t c) {
  return c < 0x80 &&
         MathCompiler::AllowedSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

// The ASCII characters an expression may hold: letters, digits and the
// allowed symbols.
constexpr std::array<bool, 128> kAsciiAllowed = [] {
  std::array<bool, 128> allowed{};
  for (int c = 0; c < 128; ++c) {
    allowed[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        MathCompiler::AllowedSymbols.find(static_cast<char>(c)) != std::string_view::npos;
  }
  return allowed;
}();

bool IsComparisonRunChar(char c) {
  return c == '>' || c == '<' || c == '=' || c == ' ';
}

char32_t PeekCodePoint(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  return Utf8Text::DecodeNext(text, pos);
}

// Consumes decimal digits from `pos`; returns how many were taken.
std::size_t SkipDigits(std::string_view text, std::size_t& pos) {
  std::size_t count = 0;
  while (pos < text.size()) {
    // Nearly every character is ASCII, which needs no decoding.
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (!Utf8Text::IsAsciiDigit(b)) break;
      ++pos;
      ++count;
      continue;
    }
    std::size_t q = pos;
    if (!Utf8Text::IsDecimalDigit(Utf8Text::DecodeNext(text, q))) break;
    pos = q;
    ++count;
  }
  return count;
}

// End of a numeric literal starting at `start`. An exponent mark belongs to
// the number only when digits follow it (after an optional sign), so "2e"
// is the number 2 followed by the name e.
std::size_t ScanNumber(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  std::size_t digits = SkipDigits(text, pos);
  if (pos < text.size() && text[pos] == MathCompiler::DecimalSeparator) {
    ++pos;
    digits += SkipDigits(text, pos);
  }
  if (digits > 0 && pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t q = pos + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    if (SkipDigits(text, q) > 0) pos = q;
  }
  return pos;
}

std::size_t ScanIdentifier(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (!(Utf8Text::IsAsciiLetter(b) || Utf8Text::IsAsciiDigit(b) || b == '_')) break;
      ++pos;
      continue;
    }
    std::size_t q = pos;
    const char32_t c = Utf8Text::DecodeNext(text, q);
    if (!(Utf8Text::IsLetter(c) || Utf8Text::IsDecimalDigit(c) || c == U'_')) break;
    pos = q;
  }
  return pos;
}

// End of the token whose raw text starts at `segment` (white space before
// it included), which then moves there; npos when only white space is left.
std::size_t NextTokenEnd(std::string_view text, std::size_t& segment) {
  const std::size_t n = text.size();
  std::size_t k = segment;
  while (k < n && IsBlank(static_cast<unsigned char>(text[k]))) ++k;
  if (k == n) return std::string_view::npos;
  std::size_t afterFirst = k;
  const char32_t c = Utf8Text::DecodeNext(text, afterFirst);
  std::size_t end = afterFirst;
  if (Utf8Text::IsLetter(c) || c == U'_') {
    end = ScanIdentifier(text, afterFirst);
  } else if (Utf8Text::IsDecimalDigit(c) ||
             (c == static_cast<char32_t>(MathCompiler::DecimalSeparator) &&
              Utf8Text::IsDecimalDigit(PeekCodePoint(text, afterFirst)))) {
    end = ScanNumber(text, k);
  } else if (c == U'>' || c == U'<' || c == U'=') {
    // A comparison may be typed with blanks inside ("> ="); the run takes
    // them and the classifier decides whether it is a comparison at all.
    while (end < n && IsComparisonRunChar(text[end])) ++end;
  }
  segment = end;
  return end;
}

template <std::size_t N>
bool ContainsIgnoringCase(const std::array<std::string_view, N>& table, std::string_view lower) {
  for (const auto& entry : table) {
    if (entry == lower) return true;
  }
  return false;
}

bool IsAsciiIdentifierTail(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The work of NormalizeTokens. With a mutable vector the tokens that pass
// unchanged are moved rather than copied: TokenizeExpression owns its raw
// tokens and drops them afterwards. Only the token being written is ever
// moved from, and later steps read nothing of it but its kind.
template <typename Tokens>
std::vector<Token> Normalize(Tokens tokens, bool insertImplicitMultiplication,
                             bool foldUnarySigns) {
  std::vector<Token> out;
  out.reserve(tokens.size() + tokens.size() / 2);
  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto& t = tokens[i];
    bool special = false;
    Token written;
    if (foldUnarySigns && t.Kind == TokenKind::Operator && (t.Text == "-" || t.Text == "+")) {
      bool unary = i == 0;
      if (!unary) {
        const TokenKind before = tokens[i - 1].Kind;
        unary = before == TokenKind::Operator || before == TokenKind::OpenParen ||
                before == TokenKind::BoolOperator || before == TokenKind::Separator ||
                before == TokenKind::Verb;
      }
      if (unary && t.Text == "+") continue;
      if (unary) {
        special = true;
        // A literal takes the sign only when no "^" follows it: -2^2 is
        // -(2^2), while -2*3 uses the number -2.
        const bool literal = i + 1 < n && tokens[i + 1].Kind == TokenKind::Number &&
                             !(i + 2 < n && tokens[i + 2].Text == "^");
        if (literal) {
          const Token& number = tokens[i + 1];
          written.Kind = TokenKind::Number;
          written.Value = -number.Value;
          written.Text = InvariantNumber::ToShortest(written.Value);
          written.RawText = t.RawText + number.RawText;
          ++i;
        } else {
          written.Kind = TokenKind::Function;
          written.Text = "neg";
          written.RawText = t.RawText;
          written.Op = OpCode::Neg;
        }
      }
    }
    if (special) {
      out.push_back(std::move(written));
    } else if constexpr (std::is_const_v<std::remove_reference_t<Tokens>>) {
      out.push_back(t);
    } else {
      out.push_back(std::move(t));
    }
    if (insertImplicitMultiplication && i + 1 < n &&
        MathCompiler::ShouldInsertImplicitMult(out.back(), tokens[i + 1])) {
      out.push_back(
          Token{std::string(1, '*'), std::string(1, '*'), 0.0, TokenKind::Operator, OpCode::Mul});
    }
  }
  for (Token& t : out) t.UpdateOpCode();
  return out;
}

}  // namespace

bool MathCompiler::IsFunctionName(std::string_view text) {
  if (text.size() > OpCodeQuery::LongestFunctionName) return false;
  // The spelling table answers in one lookup where a scan of the list would
  // compare a variable name with every function name of its length.
  const OpCode op = OpCodeQuery::StringToOpCode(Utf8Text::AsciiLower(text));
  return OpCodeInfoOf(op).Role == OpCodeRole::Function;
}

MathCompiler::Result MathCompiler::TokenizeExpression(std::string_view text,
                                                      std::vector<Token>& tokens) {
  // The tokens depend on the text alone.
  thread_local TextMemo<std::vector<Token>> memo;
  if (const std::vector<Token>* known = memo.Find(text)) {
    tokens = *known;
    return {"", true};
  }
  std::vector<Token> raw;
  Result r = LexExpression(text, raw);
  if (!r.ok) {
    tokens.clear();
    return r;
  }
  tokens = raw.empty() ? std::vector<Token>{} : Normalize<std::vector<Token>&>(raw, true, true);
  memo.Remember(text, tokens);
  return {"", true};
}

MathCompiler::Result MathCompiler::LexExpression(std::string_view text,
                                                 std::vector<Token>& tokens) {
  tokens.clear();
  if (Utf8Text::Trim(text).empty()) return {"Error. Empty math expression entered.", false};

  // Refuse the whole text before making any token, naming the first
  // offending character as a whole code point.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80 && kAsciiAllowed[b]) {
      ++pos;
      continue;
    }
    const char32_t c = Utf8Text::DecodeNext(text, pos);
    if (!(Utf8Text::IsLetterOrDigit(c) || IsAllowedSymbol(c))) {
      return {"invalid character '" + Utf8Text::Encode(c) + "'", false};
    }
  }

  if (Result parentheses = CheckParentheses(text); !parentheses.ok) return parentheses;

  // Counting the tokens first lets the array be allocated once: grown by
  // doubling, a long expression's tokens would be moved several times over
  // and held twice at the last move. The count also refuses a text of too
  // many tokens before any is made.
  std::size_t count = 0;
  for (std::size_t segment = 0; NextTokenEnd(text, segment) != std::string_view::npos;) {
    if (++count > MaxTokens) return {std::string(TooManyTokensMessage), false};
    if (count % TokensBetweenPolls == 0 && CancellationState::IsThreadAbortRequested())
      return {std::string(AbortedMessage), false};
  }
  tokens.reserve(count);
  std::size_t segment = 0;
  while (true) {
    const std::size_t start = segment;
    const std::size_t end = NextTokenEnd(text, segment);
    if (end == std::string_view::npos) break;
    const std::string_view raw = text.substr(start, end - start);
    tokens.push_back(AssignTokenProperties(Utf8Text::Trim(raw), raw, DecimalSeparator));
    if (tokens.size() % TokensBetweenPolls == 0 && CancellationState::IsThreadAbortRequested()) {
      tokens.clear();
      return {std::string(AbortedMessage), false};
    }
  }
  const std::size_t n = text.size();
  // Trailing white space belongs to the last token, so the raw texts joined
  // give back the input exactly.
  if (segment < n && !tokens.empty()) tokens.back().RawText.append(text.substr(segment));
  return {"", true};
}

MathCompiler::Result MathCompiler::CheckParentheses(std::string_view text) {
  // Every "(" and ")" of an expression is a token of its own, so counting
  // characters counts the tokens the verifier would count.
  int depth = 0;
  for (const char c : text) {
    if (c == '(') {
      if (++depth > MaxNestingDepth) {
        return {"too many nested parentheses. At most " +
                    InvariantNumber::FormatInt(MaxNestingDepth) + " levels are allowed",
                false};
      }
    } else if (c == ')' && --depth < 0) {
      return {"unequal number of parentheses. Too many ')'", false};
    }
  }
  if (depth > 0) return {"unequal number of parentheses. Too many '('", false};
  return {"", true};
}

Token MathCompiler::AssignTokenProperties(std::string_view trimmedText, std::string_view rawText,
                                          char decimalSeparator) {
  Token t;
  t.Text = std::string(trimmedText);
  t.RawText = std::string(rawText);
  t.Kind = TokenKind::Unknown;
  if (trimmedText.empty()) return t;

  double value = 0.0;
  if (InvariantNumber::TryParse(trimmedText, value) && std::isfinite(value)) {
    t.Kind = TokenKind::Number;
    t.Value = value;
    return t;
  }

  if (Utf8Text::SequenceLength(trimmedText, 0) == trimmedText.size()) {
    const char c = trimmedText[0];
    if (trimmedText.size() == 1 && OperatorChars.find(c) != std::string_view::npos) {
      t.Kind = TokenKind::Operator;
    } else if (c == '(') {
      t.Kind = TokenKind::OpenParen;
    } else if (c == ')') {
      t.Kind = TokenKind::CloseParen;
    } else if (c == ';' || (c == ',' && decimalSeparator != ',')) {
      t.Kind = TokenKind::Separator;
    } else {
      std::size_t pos = 0;
      if (Utf8Text::IsLetter(Utf8Text::DecodeNext(trimmedText, pos))) t.Kind = TokenKind::Variable;
    }
    return t;
  }

  const std::string lower = Utf8Text::AsciiLower(trimmedText);
  if (IsFunctionName(lower)) {
    t.Kind = TokenKind::Function;
    t.Text = lower;
    return t;
  }
  if (ContainsIgnoringCase(BooleanOperators, lower)) {
    t.Kind = TokenKind::BoolOperator;
    t.Text = lower;
    return t;
  }
  if (ContainsIgnoringCase(Verbs, lower)) {
    t.Kind = TokenKind::Verb;
    t.Text = lower;
    return t;
  }

  if (Utf8Text::IsAsciiLetter(static_cast<unsigned char>(trimmedText[0]))) {
    bool ascii = true;
    for (std::size_t i = 1; i < trimmedText.size() && ascii; ++i) {
      ascii = IsAsciiIdentifierTail(trimmedText[i]);
    }
    if (ascii) {
      t.Kind = TokenKind::Variable;
      return t;
    }
  }

  struct Comparison {
    char first;
    char second;
    const char* text;
  };
  static constexpr Comparison kComparisons[] = {
      {'>', '=', ">="}, {'=', '>', ">="}, {'<', '=', "<="}, {'=', '<', "<="},
      {'=', '=', "=="}, {'>', '<', "<>"}, {'<', '>', "<>"},
  };
  for (const auto& cmp : kComparisons) {
    if (IsMatchStartEndChars(trimmedText, cmp.first, cmp.second)) {
      t.Kind = TokenKind::Operator;
      t.Text = cmp.text;
      return t;
    }
  }
  return t;
}

bool MathCompiler::IsMatchStartEndChars(std::string_view text, char first, char second) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  };
  skipBlanks();
  if (i >= text.size() || text[i] != first) return false;
  ++i;
  skipBlanks();
  if (i >= text.size() || text[i] != second) return false;
  ++i;
  skipBlanks();
  return i == text.size();
}

bool MathCompiler::ShouldInsertImplicitMult(const Token& previous, const Token& next) {
  const TokenKind p = previous.Kind;
  const TokenKind n = next.Kind;
  if (p == TokenKind::Variable || p == TokenKind::Number) {
    return n == TokenKind::Variable || n == TokenKind::Function || n == TokenKind::OpenParen;
  }
  if (p == TokenKind::CloseParen) {
    return n == TokenKind::Variable || n == TokenKind::Function || n == TokenKind::OpenParen ||
           n == TokenKind::Number;
  }
  return false;
}

std::vector<Token> MathCompiler::NormalizeTokens(const std::vector<Token>& tokens,
                                                 bool insertImplicitMultiplication,
                                                 bool foldUnarySigns) {
  if (tokens.empty()) return {};
  if (!insertImplicitMultiplication && !foldUnarySigns) return tokens;
  return Normalize<const std::vector<Token>&>(tokens, insertImplicitMultiplication, foldUnarySigns);
}

std::vector<std::string> MathCompiler::GetExpressionVariables(std::span<const Token> tokens) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const Token& t : tokens) {
    if (t.Kind == TokenKind::Variable && seen.insert(t.Text).second) names.push_back(t.Text);
  }
  return names;
}

}  // namespace varkolin
