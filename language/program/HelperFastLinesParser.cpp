/*
 * Recognises the line shapes of a program without a full parse, and scans whole program texts for
 * data-table blocks and identifier runs. Each line matcher first strips a '#' comment and the
 * surrounding blanks with StripComment, then splits at the first occurrence of its separator. It
 * checks the name part with IsValidIdentifier, reads numbers through InvariantNumber and returns
 * the trimmed pieces as new strings. Outputs are cleared on entry and filled only when the matcher
 * returns true, so a false return leaves empty strings and zero numbers. Text is read as UTF-8
 * through Utf8Text, so names may hold non-ASCII letters.
 */
#include "language/program/HelperFastLinesParser.h"

#include <array>
#include <cmath>
#include <cstring>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string_view Trim(std::string_view text) {
  return Utf8Text::Trim(text);
}

bool IsWordChar(char32_t cp) {
  return cp == U'_' || Utf8Text::IsLetterOrDigit(cp);
}

// Recogniser numbers take no thousands separators and must be finite.
bool ReadNumber(std::string_view text, double& value) {
  double v = 0;
  // Trims before parsing, so blanks around the number are accepted; on failure `value` keeps what
  // it held.
  if (!InvariantNumber::TryParse(Trim(text), v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool IsLetterD(char c) {
  return c == 'd' || c == 'D';
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point counts
// once: "é" (C3 A9) gives 1.
std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// name(tag) = number, the tag compared without regard to ASCII case.
bool MatchTagValue(std::string_view line, std::string_view tag, std::string& name, double& value) {
  name.clear();
  value = 0;
  const std::string_view s = HelperFastLinesParser::StripComment(line);
  const std::size_t open = s.find('(');
  // The first '(' is used; open == 0 refuses a line with nothing before it.
  if (open == npos || open == 0) return false;
  const std::string_view candidate = Trim(s.substr(0, open));
  const std::string_view rest = s.substr(open);
  // The pattern is '(' plus the tag plus ')', with no blanks allowed inside. For tag "0", "y(0) =
  // 2.5" gives open 1, candidate "y" and rest "(0) = 2.5"; rest[2] is ')' and the number after '='
  // is 2.5. "y( 0) = 2.5" fails.
  const std::size_t patternLength = tag.size() + 2;
  if (rest.size() < patternLength || rest[tag.size() + 1] != ')' ||
      !Utf8Text::EqualsIgnoreAsciiCase(rest.substr(1, tag.size()), tag)) {
    return false;
  }
  const std::string_view after = Utf8Text::TrimStart(rest.substr(patternLength));
  if (after.empty() || after.front() != '=') return false;
  double v = 0;
  if (!ReadNumber(after.substr(1), v) || !HelperFastLinesParser::IsValidIdentifier(candidate))
    return false;
  name = std::string(candidate);
  value = v;
  return true;
}

}  // namespace

// Everything from the first '#' on is dropped, wherever it stands, and blanks are then trimmed;
// every matcher below starts from this.
std::string_view HelperFastLinesParser::StripComment(std::string_view line) {
  const std::size_t hash = line.find('#');
  return Trim(hash == npos ? line : line.substr(0, hash));
}

// The first code point must be '_' or a letter, and each later one '_', a letter or a digit, as
// Utf8Text classifies them. DecodeNext advances pos, which is what ends the loop.
bool HelperFastLinesParser::IsValidIdentifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  const char32_t first = Utf8Text::DecodeNext(text, pos);
  if (first != U'_' && !Utf8Text::IsLetter(first)) return false;
  while (pos < text.size()) {
    if (!IsWordChar(Utf8Text::DecodeNext(text, pos))) return false;
  }
  return true;
}

// Matches dy/dx = rhs. For "d(y)/dt = -k*y", left is "d(y)/dt " and the numerator is "d(y)".
// Dropping the 'd' and the parentheses gives dependent "y"; the denominator "dt" gives independent
// "t", and rightSide is "-k*y". left.front() needs no trim because s is already trimmed.
bool HelperFastLinesParser::DerivativeExpression(std::string_view line, std::string& dependent,
                                                 std::string& independent, std::string& rightSide) {
  dependent.clear();
  independent.clear();
  rightSide.clear();
  const std::string_view s = StripComment(line);
  const std::size_t eq = s.find('=');
  if (eq == npos) return false;
  const std::string_view left = s.substr(0, eq);
  const std::size_t slash = left.find('/');
  if (left.empty() || slash == npos || !IsLetterD(left.front())) return false;
  const std::string_view numerator = Trim(left.substr(0, slash));
  const std::string_view denominator = Trim(left.substr(slash + 1));
  // The size test refuses a bare "d" with no name after it on either side of the slash.
  if (numerator.size() <= 1 || denominator.size() <= 1 || !IsLetterD(denominator.front()))
    return false;
  const std::string_view dep = StripEnclosingParens(Trim(numerator.substr(1)));
  const std::string_view ind = StripEnclosingParens(Trim(denominator.substr(1)));
  if (!IsValidIdentifier(dep) || !IsValidIdentifier(ind)) return false;
  dependent = std::string(dep);
  independent = std::string(ind);
  rightSide = std::string(Trim(s.substr(eq + 1)));
  return true;
}

// Matches y' = rhs. The name is what stands before the first apostrophe, which must come before
// the first '='. The text between the apostrophe and the '=' is not examined.
bool HelperFastLinesParser::PrimeExpression(std::string_view line, std::string& name,
                                            std::string& rightSide) {
  name.clear();
  rightSide.clear();
  const std::string_view s = StripComment(line);
  const std::size_t apostrophe = s.find('\'');
  const std::size_t eq = s.find('=');
  if (apostrophe == npos || apostrophe == 0 || eq == npos || eq < apostrophe) return false;
  const std::string_view candidate = Trim(s.substr(0, apostrophe));
  if (!IsValidIdentifier(candidate)) return false;
  name = std::string(candidate);
  rightSide = std::string(Trim(s.substr(eq + 1)));
  return true;
}

// Matches name = rhs at the first '='. The right side may be empty, so "x =" matches with an empty
// rightSide.
bool HelperFastLinesParser::ExplicitExpression(std::string_view line, std::string& name,
                                               std::string& rightSide) {
  name.clear();
  rightSide.clear();
  const std::string_view s = StripComment(line);
  const std::size_t eq = s.find('=');
  if (eq == npos || eq == 0) return false;
  const std::string_view candidate = Trim(s.substr(0, eq));
  if (candidate.find('/') != npos || candidate.find('\'') != npos || !IsValidIdentifier(candidate))
    return false;
  name = std::string(candidate);
  rightSide = std::string(Trim(s.substr(eq + 1)));
  return true;
}

// Matches name | from : to, as in "x | 0 : 10", which gives from 0 and to 10. The colon is the
// first one after the bar, and both numbers must be finite. Their order is not checked.
bool HelperFastLinesParser::VariableRange(std::string_view line, std::string& name, double& from,
                                          double& to) {
  name.clear();
  from = 0;
  to = 0;
  const std::string_view s = StripComment(line);
  const std::size_t bar = s.find('|');
  if (bar == npos || bar == 0) return false;
  const std::size_t colon = s.find(':', bar + 1);
  if (colon == npos) return false;
  const std::string_view candidate = Trim(s.substr(0, bar));
  double a = 0, b = 0;
  if (!IsValidIdentifier(candidate) || !ReadNumber(s.substr(bar + 1, colon - bar - 1), a) ||
      !ReadNumber(s.substr(colon + 1), b)) {
    return false;
  }
  name = std::string(candidate);
  from = a;
  to = b;
  return true;
}

// y(0) = value, with the tag exactly "0".
bool HelperFastLinesParser::InitialVarZeroValue(std::string_view line, std::string& name,
                                                double& value) {
  return MatchTagValue(line, "0", name, value);
}

// Matches name | value with no ':' after the bar. This keeps a range line such as "x | 0 : 10"
// from matching here.
bool HelperFastLinesParser::VariableBarValue(std::string_view line, std::string& name,
                                             double& value) {
  name.clear();
  value = 0;
  const std::string_view s = StripComment(line);
  const std::size_t bar = s.find('|');
  if (bar == npos || bar == 0) return false;
  const std::string_view candidate = Trim(s.substr(0, bar));
  const std::string_view rest = s.substr(bar + 1);
  double v = 0;
  if (rest.find(':') != npos || !ReadNumber(rest, v) || !IsValidIdentifier(candidate)) return false;
  name = std::string(candidate);
  value = v;
  return true;
}

// y(f) = value; y(F) matches too, since tags compare without ASCII case.
bool HelperFastLinesParser::FinalValue(std::string_view line, std::string& name, double& value) {
  return MatchTagValue(line, "f", name, value);
}

bool HelperFastLinesParser::FxExpression(std::string_view line, std::string& variable,
                                         std::string& rightSide) {
  variable.clear();
  rightSide.clear();
  const std::string_view s = StripComment(line);
  // At least six code points are needed, the length of the shortest full form such as "f(x)=1".
  // The count also guarantees s is not empty before s.front() is read.
  if (CountCodePoints(s) < 6 || (s.front() != 'f' && s.front() != 'F')) return false;
  const std::string_view afterF = Utf8Text::TrimStart(s.substr(1));
  if (afterF.empty() || afterF.front() != '(') return false;
  // The first ')' closes the name, so "f(g(x)) = 1" gives the candidate "g(x", which
  // IsValidIdentifier refuses.
  const std::size_t close = afterF.find(')');
  if (close == npos) return false;
  const std::string_view candidate = Trim(afterF.substr(1, close - 1));
  const std::string_view afterClose = Utf8Text::TrimStart(afterF.substr(close + 1));
  if (afterClose.empty() || afterClose.front() != '=' || !IsValidIdentifier(candidate))
    return false;
  variable = std::string(candidate);
  rightSide = std::string(Trim(afterClose.substr(1)));
  return true;
}

// The word ends at the first ASCII blank only, so a TAB does not split it. It is matched against
// the four words without ASCII case and returned as typed. A bare word with no blank after it is
// refused.
bool HelperFastLinesParser::RegressionCommand(std::string_view line, std::string& word,
                                              std::string& arguments) {
  word.clear();
  arguments.clear();
  const std::string_view s = StripComment(line);
  const std::size_t blank = s.find(' ');
  if (s.empty() || blank == npos) return false;
  const std::string_view first = s.substr(0, blank);
  static constexpr std::array<std::string_view, 4> kWords = {"polyfit", "mlinfit", "nlinfit",
                                                             "integrate"};
  for (std::string_view w : kWords) {
    if (Utf8Text::EqualsIgnoreAsciiCase(first, w)) {
      word = std::string(first);
      arguments = std::string(Trim(s.substr(blank + 1)));
      return true;
    }
  }
  return false;
}

// Accepts two forms. "m(a) = 1.5" is used when the line starts with m or M directly followed by
// '(' and holds an '='; otherwise the form is "a | 1.5". Both give parameter "a" and rest "1.5". A
// line taken as the m( form that fails its checks is refused without trying the bar form.
bool HelperFastLinesParser::NonlinearRegressionVariableGuess(std::string_view line,
                                                             std::string& parameter,
                                                             std::string& rest) {
  parameter.clear();
  rest.clear();
  const std::string_view s = StripComment(line);
  std::string_view candidate;
  std::string_view remainder;
  const std::size_t eq = s.find('=');
  if (eq != npos && s.size() >= 2 && (s[0] == 'm' || s[0] == 'M') && s[1] == '(') {
    const std::size_t close = s.find(')');
    // close <= 2 refuses empty parentheses "m()"; close > eq requires the ')' to come before the
    // '='.
    if (close == npos || close <= 2 || close > eq) return false;
    candidate = Trim(s.substr(2, close - 2));
    remainder = s.substr(eq + 1);
  } else {
    const std::size_t bar = s.find('|');
    if (bar == npos) return false;
    candidate = Trim(s.substr(0, bar));
    remainder = s.substr(bar + 1);
  }
  if (!IsValidIdentifier(candidate)) return false;
  parameter = std::string(candidate);
  rest = std::string(Trim(remainder));
  return true;
}

// Matches integrate y(x) x0 xf [sections] [method]. For example, "integrate y(x) 0 1 100 simpson"
// gives y "y", x "x", x0Text "0", xfText "1", sections 100 with sectionsGiven set, and method
// "simpson". The bounds are returned as text, not numbers.
bool HelperFastLinesParser::IntegrateCommand(std::string_view line, std::string& y, std::string& x,
                                             std::string& x0Text, std::string& xfText,
                                             std::string& method, bool& sectionsGiven,
                                             int& sections) {
  y.clear();
  x.clear();
  x0Text.clear();
  xfText.clear();
  method.clear();
  sectionsGiven = false;
  sections = 0;
  const std::string_view s = StripComment(line);
  // The keyword is the first nine bytes, compared without ASCII case; no blank is needed after it.
  if (s.size() < 9 || !Utf8Text::EqualsIgnoreAsciiCase(s.substr(0, 9), "integrate")) return false;
  const std::string_view r = Utf8Text::TrimStart(s.substr(9));
  const std::size_t open = r.find('(');
  const std::size_t close = r.find(')');
  if (open == npos || close == npos || close < open) return false;
  const std::string_view yText = Trim(r.substr(0, open));
  const std::string_view xText = Trim(r.substr(open + 1, close - open - 1));
  const std::string_view tail = r.substr(close + 1);
  // At most four tokens after ')' are split out; SplitByWhitespace ignores anything past the
  // fourth.
  std::array<Range, 4> ranges{};
  const int count = SplitByWhitespace(tail, ranges);
  if (count < 2 || !IsValidIdentifier(yText) || !IsValidIdentifier(xText)) return false;
  auto token = [&](int i) { return tail.substr(ranges[i].Start, ranges[i].End - ranges[i].Start); };
  std::string methodText;
  bool given = false;
  int n = 0;
  // A third token that parses as a 32-bit integer is the section count, and a fourth token is then
  // the method. Otherwise the third token is the method and any fourth is dropped, so "integrate
  // y(x) 0 1 simpson 100" gives method "simpson" and no sections.
  if (count >= 3) {
    if (InvariantNumber::TryParseInt32(token(2), n)) {
      given = true;
    } else {
      n = 0;
      methodText = std::string(token(2));
    }
  }
  if (count == 4 && methodText.empty()) methodText = std::string(token(3));
  y = std::string(yText);
  x = std::string(xText);
  x0Text = std::string(token(0));
  xfText = std::string(token(1));
  method = std::move(methodText);
  sectionsGiven = given;
  sections = n;
  return true;
}

// Matches keyword: objective, with min or fit before the first ':', returned as typed. "min: cost
// = x^2" gives name "cost" and expression "x^2". When the text before the first '=' is not an
// identifier, as in "min: x^2", the whole objective is the expression and name stays empty.
bool HelperFastLinesParser::NlpObjective(std::string_view line, std::string& keyword,
                                         std::string& name, std::string& expression) {
  keyword.clear();
  name.clear();
  expression.clear();
  const std::string_view s = StripComment(line);
  const std::size_t colon = s.find(':');
  if (colon == npos) return false;
  const std::string_view word = Trim(s.substr(0, colon));
  if (!Utf8Text::EqualsIgnoreAsciiCase(word, "min") &&
      !Utf8Text::EqualsIgnoreAsciiCase(word, "fit"))
    return false;
  const std::string_view objective = Trim(s.substr(colon + 1));
  keyword = std::string(word);
  const std::size_t eq = objective.find('=');
  if (eq != npos) {
    const std::string_view target = Trim(objective.substr(0, eq));
    if (IsValidIdentifier(target)) {
      name = std::string(target);
      expression = std::string(Trim(objective.substr(eq + 1)));
      return true;
    }
  }
  expression = std::string(objective);
  return true;
}

// Matches expr = 0. The right side must be exactly "0" after trimming, so "0.0" does not match.
// The left side must not be a lone identifier, so "x = 0" is refused here.
bool HelperFastLinesParser::NlpHEquality(std::string_view line, std::string& expression) {
  expression.clear();
  const std::string_view s = StripComment(line);
  const std::size_t eq = s.find('=');
  if (eq == npos) return false;
  const std::string_view left = Trim(s.substr(0, eq));
  if (Trim(s.substr(eq + 1)) != "0" || IsValidIdentifier(left)) return false;
  expression = std::string(left);
  return true;
}

// Matches expr > 0 at the first '>'. The rest must be exactly "0", so ">= 0" is refused. An empty
// left side still matches, giving an empty expression.
bool HelperFastLinesParser::NlpGInequality(std::string_view line, std::string& expression) {
  expression.clear();
  const std::string_view s = StripComment(line);
  const std::size_t gt = s.find('>');
  if (gt == npos || Trim(s.substr(gt + 1)) != "0") return false;
  expression = std::string(Trim(s.substr(0, gt)));
  return true;
}

// Matches name | rest, with rest returned trimmed and otherwise unparsed.
bool HelperFastLinesParser::NlpGuessBounds(std::string_view line, std::string& name,
                                           std::string& rest) {
  name.clear();
  rest.clear();
  const std::string_view s = StripComment(line);
  const std::size_t bar = s.find('|');
  if (bar == npos || bar == 0) return false;
  const std::string_view candidate = Trim(s.substr(0, bar));
  if (!IsValidIdentifier(candidate)) return false;
  name = std::string(candidate);
  rest = std::string(Trim(s.substr(bar + 1)));
  return true;
}

bool HelperFastLinesParser::TryParseTagValue(std::string_view line, std::string_view tag,
                                             std::string& name, double& value) {
  return MatchTagValue(line, tag, name, value);
}

// Matches name | ... when barForm is set, otherwise name(0) = ..., with "(0)" matched literally:
// no blanks inside and no other tag.
bool HelperFastLinesParser::TryParseConstraintNotation(std::string_view line, bool barForm,
                                                       std::string& name, std::string& valueText,
                                                       std::string& operatorText) {
  name.clear();
  valueText.clear();
  operatorText.clear();
  const std::string_view s = StripComment(line);
  const std::string_view separator = barForm ? "|" : "(0)";
  const std::size_t p = s.find(separator);
  if (p == npos || p == 0) return false;
  const std::string_view candidate = Trim(s.substr(0, p));
  if (!IsValidIdentifier(candidate)) return false;
  std::string_view a = Utf8Text::TrimStart(s.substr(p + separator.size()));
  if (!barForm) {
    if (a.empty() || a.front() != '=') return false;
    a = Trim(a.substr(1));
  }
  // The first '>' or '=' decides the form. If it is '>' or is followed by '>', the text before it
  // is the value and the operator is ">=", "=>" or ">", so "x | 0 >=" gives value "0" and ">=".
  // Anything after the operator is dropped. Otherwise, as for "x | a = b", the whole remainder is
  // the value and operatorText stays empty.
  const std::size_t q = a.find_first_of(">=");
  if (q != npos && (a[q] == '>' || (q + 1 < a.size() && a[q + 1] == '>'))) {
    const std::string_view two = a.substr(q, 2);
    operatorText = (two == ">=" || two == "=>") ? std::string(two) : std::string(">");
    valueText = std::string(Trim(a.substr(0, q)));
    name = std::string(candidate);
    return true;
  }
  const std::string_view value = Trim(a);
  // Only this plain-value branch refuses an empty value; the operator branch accepts an empty
  // valueText, as in "x | >=".
  if (value.empty()) return false;
  valueText = std::string(value);
  name = std::string(candidate);
  return true;
}

// Returns every identifier-shaped run of the text in order, with duplicates and function names
// included. An e or E is skipped when it is a number's exponent: preceded by a digit, or by '.'
// after a digit, and followed by a digit or by a sign and a digit. In "2.5e-3*x" the e is skipped
// and the result is just "x"; in "2 e5" the blank breaks the mantissa, so "e5" is a name.
std::vector<std::string> HelperFastLinesParser::GetInnerVariablesNames(std::string_view text) {
  std::vector<std::string> names;
  // The two code points before the current one; 0 stands for "none" and is
  // neither a digit nor a point.
  char32_t prev1 = 0, prev2 = 0;
  auto shift = [&](char32_t cp) {
    prev2 = prev1;
    prev1 = cp;
  };
  // Decodes into a copy of the position, so looking ahead never moves pos; false past the end.
  auto digitAt = [&](std::size_t at) {
    if (at >= text.size()) return false;
    std::size_t p = at;
    return Utf8Text::IsDecimalDigit(Utf8Text::DecodeNext(text, p));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = Utf8Text::DecodeNext(text, pos);
    if (cp == U'e' || cp == U'E') {
      const bool afterMantissa =
          Utf8Text::IsDecimalDigit(prev1) || (prev1 == U'.' && Utf8Text::IsDecimalDigit(prev2));
      const bool exponentDigits =
          digitAt(pos) ||
          (pos < text.size() && (text[pos] == '+' || text[pos] == '-') && digitAt(pos + 1));
      if (afterMantissa && exponentDigits) {
        shift(cp);
        continue;
      }
    }
    if (cp == U'_' || Utf8Text::IsLetter(cp)) {
      shift(cp);
      // Each code point of the name is shifted in as well, so prev1 and prev2 always hold the last
      // two code points read.
      std::size_t end = pos;
      while (end < text.size()) {
        std::size_t next = end;
        const char32_t c = Utf8Text::DecodeNext(text, next);
        if (!IsWordChar(c)) break;
        shift(c);
        end = next;
      }
      names.emplace_back(text.substr(start, end - start));
      pos = end;
      continue;
    }
    shift(cp);
  }
  return names;
}

// Each CR LF pair, lone LF or lone CR becomes one "<br/>", so "a\r\nb\rc" gives "a<br/>b<br/>c".
// With no text in, no text comes out.
std::optional<std::string> HelperFastLinesParser::NewLineToHtmlBR(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string out;
  out.reserve(text->size());
  const std::string_view t = *text;
  // One pass gives the same result as replacing CR LF, then LF, then CR.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      out += "<br/>";
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (t[i] == '\n') {
      out += "<br/>";
    } else {
      out += t[i];
    }
  }
  return out;
}

// Looks back from position, clamped to the text's end, towards the start of its line. It returns
// true when a '#' comes first and false at a CR, an LF or the start of the text. The character at
// position itself is not examined.
bool HelperFastLinesParser::IsCommentedOut(std::string_view text, std::size_t position) {
  std::size_t i = position < text.size() ? position : text.size();
  while (i > 0) {
    const char c = text[--i];
    if (c == '\r' || c == '\n') return false;
    if (c == '#') return true;
  }
  return false;
}

// blockText includes both brackets; the result is true when a CR or LF lies between them. Fewer
// than two characters between the brackets never count, so "[\n]" is refused.
bool HelperFastLinesParser::IsMultiLineTableStrict(std::string_view blockText) {
  if (blockText.size() < 4) return false;
  return blockText.substr(1, blockText.size() - 2).find_first_of("\r\n") != npos;
}

// Pairs each uncommented '[' with the next uncommented ']'. While a block is open only ']' is
// searched for, so a '[' inside a block is content, and a '[' that is never closed gives no block.
// Only blocks spanning lines are kept, and their views point into programText, which must outlive
// the result.
std::vector<HelperFastLinesParser::TableBlock> HelperFastLinesParser::ParseDatatableBlocks(
    std::string_view programText) {
  // Jumps from bracket to bracket with memchr; "commented" means a "#"
  // earlier on the same line, as IsCommentedOut decides it. The text between
  // two looks is searched once for its last line end and the "#" after it,
  // so many brackets on one long line cost no more than the line.
  std::vector<TableBlock> blocks;
  const char* const text = programText.data();
  const std::size_t size = programText.size();
  std::size_t scanned = 0;  // the comment state below holds up to here
  bool hashOnLine = false;
  // Must be called with nondecreasing positions, since it scans only the span since the last call.
  // lineStart becomes the byte after the last CR or LF in that span; if one was found, a new line
  // began and the remembered '#' is forgotten. Once a '#' is seen, the answer stays true until the
  // next line end. In "a#[x]\n[", the '[' at 2 is commented by the '#' at 1; at 6 the LF at 5
  // starts a new line with no '#', so that '[' opens a block.
  const auto commented = [&](std::size_t at) {
    std::size_t lineStart = scanned;
    for (const char end : {'\n', '\r'}) {
      if (const void* found = ::memrchr(text + scanned, end, at - scanned)) {
        const std::size_t next =
            static_cast<std::size_t>(static_cast<const char*>(found) - text) + 1;
        if (next > lineStart) lineStart = next;
      }
    }
    if (lineStart > scanned) hashOnLine = false;
    if (!hashOnLine) hashOnLine = std::memchr(text + lineStart, '#', at - lineStart) != nullptr;
    scanned = at;
    return hashOnLine;
  };
  bool open = false;
  std::size_t openAt = 0;
  std::size_t pos = 0;
  while (pos < size) {
    const void* found = std::memchr(text + pos, open ? ']' : '[', size - pos);
    if (found == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    // pos moves past every bracket found, commented or not, so a commented bracket is skipped
    // rather than found again.
    pos = at + 1;
    if (commented(at)) continue;
    if (!open) {
      open = true;
      openAt = at;
    } else {
      open = false;
      const std::string_view block = programText.substr(openAt, at - openAt + 1);
      if (IsMultiLineTableStrict(block)) blocks.push_back(TableBlock{block, openAt, block.size()});
    }
  }
  return blocks;
}

// Writes the byte ranges [Start, End) of the non-blank runs into ranges and returns their count; "
// 0  1\t2" gives {2,3}, {5,6}, {7,8} and 3. Once ranges is full, a further run ends the scan and
// the rest is ignored. A non-ASCII byte is decoded as one code point and tested against Unicode
// white space.
int HelperFastLinesParser::SplitByWhitespace(std::string_view text, std::span<Range> ranges) {
  int count = 0;
  std::size_t pos = 0;
  bool inRun = false;
  std::size_t runStart = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool white;
    if (byte < 0x80) {
      // Table rows are mostly ASCII: no decoding for them. The ASCII white
      // space is the blank and TAB..CR.
      white = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
      ++pos;
    } else {
      white = Utf8Text::IsWhiteSpace(Utf8Text::DecodeNext(text, pos));
    }
    if (!white && !inRun) {
      if (static_cast<std::size_t>(count) == ranges.size()) return count;
      inRun = true;
      runStart = at;
    } else if (white && inRun) {
      inRun = false;
      ranges[static_cast<std::size_t>(count++)] = Range{runStart, at};
    }
  }
  // A run that reaches the end of the text has no blank after it, so it is closed here.
  if (inRun) ranges[static_cast<std::size_t>(count++)] = Range{runStart, text.size()};
  return count;
}

// Drops one outer pair per pass and trims, so "( (y) )" becomes "y". The pair is judged by the
// first and last characters only.
std::string_view HelperFastLinesParser::StripEnclosingParens(std::string_view text) {
  while (text.size() > 1 && text.front() == '(' && text.back() == ')') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  return text;
}

}  // namespace varkolin
