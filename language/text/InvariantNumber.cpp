#include "language/text/InvariantNumber.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

const char* NonFiniteText(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "Infinity" : "-Infinity";
}

// Decimal digits of |value| as d1 d2 d3 ... with the point after d1 and the
// power of ten `exponent`. Digits carry no trailing zeros; zero is "0", 0.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

DecimalDigits SplitScientific(const char* first, const char* last) {
  // Input looks like "d.ddde+XX" or "de-XX" (no sign: callers pass |value|).
  DecimalDigits d;
  const char* p = first;
  while (p != last && *p != 'e') {
    if (*p != '.') d.digits.push_back(*p);
    ++p;
  }
  if (p != last) d.exponent = std::atoi(p + 1);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits == "0") d.exponent = 0;
  return d;
}

// The significant digits of |value|'s exact decimal expansion, at most
// (with a margin). With the value m 2^k for an odd m below 2^53, they are
// those of m 5^-k for k < 0 and of m 2^k otherwise: at most 16 for m and
// one per log10(5) (log10(2)) for each power.
int SignificantDigitsBound(double magnitude) {
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  int power = exponent - 53;
  while (mantissa != 0 && (mantissa & 1) == 0) {
    mantissa >>= 1;
    ++power;
  }
  const double perPower = power < 0 ? 0.69897000433601886 : 0.30102999566398120;
  return 20 + static_cast<int>(std::ceil(std::abs(power) * perPower));
}

// Every double has a finite decimal expansion of at most 767 significant
// digits; with all of them in hand rounding can be done exactly, halves away
// from zero, rather than inheriting the ties-to-even of the C library. Only
// as many are asked for as the value has: the rest would be zeros, and the
// time to_chars takes grows with the digits it writes.
DecimalDigits ExactDigits(double magnitude) {
  static constexpr int kAllDigits = 800;
  const int precision = std::min(kAllDigits, SignificantDigitsBound(magnitude));
  char buf[kAllDigits + 16];
  auto r =
      std::to_chars(buf, buf + sizeof buf - 1, magnitude, std::chars_format::scientific, precision);
  // SplitScientific reads the exponent with atoi, which stops at the end.
  *r.ptr = '\0';
  return SplitScientific(buf, r.ptr);
}

// Keeps `count` leading digits (count may be 0 or negative: the value then
// rounds to 0 or to one unit of the first kept place).
DecimalDigits RoundToDigits(DecimalDigits d, int count) {
  if (d.digits == "0") return d;
  if (count >= static_cast<int>(d.digits.size())) return d;
  bool up;
  if (count < 0) {
    up = false;
  } else {
    up = d.digits[static_cast<std::size_t>(count)] >= '5';
  }
  std::string kept = count > 0 ? d.digits.substr(0, static_cast<std::size_t>(count)) : "";
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
      kept[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      d.exponent += 1;
    } else {
      kept[static_cast<std::size_t>(i)] += 1;
    }
  }
  if (kept.empty()) {
    DecimalDigits zero;
    zero.digits = "0";
    return zero;
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  if (kept == "0") d.exponent = 0;
  d.digits = kept;
  return d;
}

std::string TwoDigitExponent(int exponent, int minDigits) {
  std::string s = exponent < 0 ? "-" : "+";
  std::string n = std::to_string(std::abs(exponent));
  if (static_cast<int>(n.size()) < minDigits)
    n.insert(0, static_cast<std::size_t>(minDigits) - n.size(), '0');
  return s + n;
}

// Built with push_back/append rather than `"." + text`: g++ 12 at -O3 raises
// a false -Wrestrict on the operator+ form.
void AppendFraction(std::string& s, const std::string& frac) {
  s.push_back('.');
  s += frac;
}

std::string WithSign(bool negative, std::string body) {
  if (negative) body.insert(body.begin(), '-');
  return body;
}

std::string FixedText(const DecimalDigits& d, int minDecimals) {
  std::string s;
  const int nd = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    s.push_back('0');
    std::string frac(static_cast<std::size_t>(-d.exponent - 1), '0');
    frac += d.digits == "0" ? "" : d.digits;
    if (static_cast<int>(frac.size()) < minDecimals)
      frac.append(static_cast<std::size_t>(minDecimals) - frac.size(), '0');
    if (!frac.empty()) AppendFraction(s, frac);
    return s;
  }
  const int intDigits = d.exponent + 1;
  if (nd <= intDigits) {
    s = d.digits + std::string(static_cast<std::size_t>(intDigits - nd), '0');
    if (minDecimals > 0) AppendFraction(s, std::string(static_cast<std::size_t>(minDecimals), '0'));
  } else {
    s = d.digits.substr(0, static_cast<std::size_t>(intDigits));
    std::string frac = d.digits.substr(static_cast<std::size_t>(intDigits));
    if (static_cast<int>(frac.size()) < minDecimals)
      frac.append(static_cast<std::size_t>(minDecimals) - frac.size(), '0');
    AppendFraction(s, frac);
  }
  return s;
}

std::string ScientificText(const DecimalDigits& d, int minDecimals, int minExponentDigits) {
  std::string s(1, d.digits[0]);
  std::string frac = d.digits.substr(1);
  if (static_cast<int>(frac.size()) < minDecimals)
    frac.append(static_cast<std::size_t>(minDecimals) - frac.size(), '0');
  if (!frac.empty()) AppendFraction(s, frac);
  s.push_back('E');
  s += TwoDigitExponent(d.exponent, minExponentDigits);
  return s;
}

// General form shared by ToShortest (switch at 15) and FormatG (switch at the
// precision).
std::string GeneralText(const DecimalDigits& d, bool negative, int scientificFrom) {
  std::string body = (d.exponent >= -5 + 1 && d.exponent < scientificFrom)
                         ? FixedText(d, 0)
                         : ScientificText(d, 0, 2);
  return WithSign(negative, std::move(body));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool InvariantNumber::TryParse(std::string_view text, double& value) {
  // Validate the exact grammar first: from_chars alone would accept "inf",
  // "nan" and hexadecimal forms, and refuses a leading "+".
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t mantissaStart = i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++intDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  const std::size_t mantissaEnd = i;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;

  const std::string_view body = text.substr(mantissaStart);
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range is either an underflow (reads as zero) or an overflow
    // (refused): tell them apart by the decimal exponent of the first
    // significant digit.
    long long firstSignificant = 0;
    bool found = false;
    long long position = static_cast<long long>(intDigits) - 1;
    for (std::size_t k = mantissaStart; k < mantissaEnd; ++k) {
      if (text[k] == '.') continue;
      if (text[k] != '0') {
        firstSignificant = position;
        found = true;
        break;
      }
      --position;
    }
    if (!found) {
      v = 0;
    } else {
      long long exponent = 0;
      if (mantissaEnd < n) {
        std::size_t k = mantissaEnd + 1;
        bool expNegative = false;
        if (text[k] == '+' || text[k] == '-') expNegative = text[k++] == '-';
        for (; k < n; ++k) {
          exponent = exponent * 10 + (text[k] - '0');
          if (exponent > 100000000LL) break;  // far beyond any double
        }
        if (expNegative) exponent = -exponent;
      }
      if (firstSignificant + exponent < 0) {
        v = 0;
      } else {
        return false;
      }
    }
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

bool InvariantNumber::TryParseAllowingNonFinite(std::string_view text, double& value) {
  if (text == "Infinity") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-Infinity") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return TryParse(text, value);
}

std::string InvariantNumber::ToShortest(double value) {
  char buffer[kShortestMaxLength];
  return std::string(buffer, WriteShortest(value, buffer));
}

char* InvariantNumber::WriteShortest(double value, char* out) {
  if (!std::isfinite(value)) {
    const std::string_view text = NonFiniteText(value);
    return std::copy(text.begin(), text.end(), out);
  }
  // The same digits and layout as GeneralText over ShortestDigits, without
  // the strings: at most 17 significant digits and a three-digit exponent.
  char scientific[kShortestMaxLength];
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                     std::chars_format::scientific);
  char digits[24];
  int count = 0;
  const char* p = scientific;
  for (; p != written.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  if (p != written.ptr) {
    ++p;
    if (*p == '+') ++p;
    std::from_chars(p, written.ptr, exponent);
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  if (count == 1 && digits[0] == '0') exponent = 0;

  if (std::signbit(value)) *out++ = '-';
  if (exponent >= -4 && exponent < 15) {
    if (exponent < 0) {
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, -exponent - 1, '0');
      return std::copy(digits, digits + count, out);
    }
    const int whole = exponent + 1;
    if (count <= whole) {
      out = std::copy(digits, digits + count, out);
      return std::fill_n(out, whole - count, '0');
    }
    out = std::copy(digits, digits + whole, out);
    *out++ = '.';
    return std::copy(digits + whole, digits + count, out);
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    out = std::copy(digits + 1, digits + count, out);
  }
  *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

std::string InvariantNumber::FormatG(double value, int precision) {
  if (precision <= 0) return ToShortest(value);
  if (!std::isfinite(value)) return NonFiniteText(value);
  const DecimalDigits d = RoundToDigits(ExactDigits(std::fabs(value)), precision);
  return GeneralText(d, std::signbit(value), precision);
}

std::string InvariantNumber::FormatF(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (decimals < 0) decimals = 0;
  DecimalDigits d = ExactDigits(std::fabs(value));
  d = RoundToDigits(d, d.exponent + 1 + decimals);
  std::string body = FixedText(d, decimals);
  const bool negative = std::signbit(value);
  return WithSign(negative, std::move(body));
}

std::string InvariantNumber::FormatE(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  if (decimals < 0) decimals = 0;
  const DecimalDigits d = RoundToDigits(ExactDigits(std::fabs(value)), decimals + 1);
  std::string body = ScientificText(d, decimals, 3);
  return WithSign(std::signbit(value), std::move(body));
}

std::string InvariantNumber::FormatN(double value, int decimals) {
  std::string fixed = FormatF(value, decimals);
  if (!std::isfinite(value)) return fixed;
  const std::size_t start = fixed[0] == '-' ? 1 : 0;
  std::size_t end = fixed.find('.');
  if (end == std::string::npos) end = fixed.size();
  for (std::size_t k = end; k > start + 3; k -= 3)
    fixed.insert(fixed.begin() + static_cast<std::ptrdiff_t>(k - 3), ',');
  return fixed;
}

namespace {

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool InvariantNumber::TryParseLenient(std::string_view text, double& value) {
  const std::string_view t = Utf8Text::Trim(text);
  if (t.find(',') == std::string_view::npos) {
    return TryParse(t, value) && std::isfinite(value);
  }
  // Commas are thousands separators only between digit groups of the
  // integer part, and every group after the first has exactly three digits;
  // anything else ("1,5") is a mistake to refuse, not a number to guess.
  std::size_t i = 0;
  std::string plain;
  plain.reserve(t.size());
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain += t[i++];
  std::size_t group = 0;
  bool first = true;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (IsAsciiDigit(c)) {
      ++group;
      plain += c;
    } else if (c == ',') {
      if (group == 0 || (first && group > 3) || (!first && group != 3)) return false;
      first = false;
      group = 0;
    } else {
      break;
    }
  }
  if (!first && group != 3) return false;
  plain.append(t.substr(i));
  return TryParse(plain, value) && std::isfinite(value);
}

bool InvariantNumber::TryParseInt32(std::string_view text, int& value) {
  const std::string_view t = Utf8Text::Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (!IsAsciiDigit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = static_cast<int>(v);
  return true;
}

namespace {

// The length of the longest prefix of t (which starts with no blank) that
// has the form TryParseLenient reads, 0 when none has: sign, integer digits
// with well-formed thousands groups, point, fraction, exponent. One pass,
// so a long text costs no more than reading it.
std::size_t NumberPrefixLength(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  std::size_t best = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t intDigits = 0;
  std::size_t group = 0;
  bool grouped = false;
  for (; i < n; ++i) {
    if (IsAsciiDigit(t[i])) {
      ++intDigits;
      ++group;
      if (!grouped) {
        best = i + 1;
      } else if (group == 3) {
        best = i + 1;
      } else if (group > 3) {
        return best;  // "1,2345": no longer prefix can mend the group
      }
    } else if (t[i] == ',') {
      if (group == 0 || (!grouped && group > 3) || (grouped && group != 3)) return best;
      grouped = true;
      group = 0;
    } else {
      break;
    }
  }
  if (grouped && group != 3) return best;
  std::size_t fracDigits = 0;
  if (i < n && t[i] == '.') {
    ++i;
    if (intDigits > 0) best = i;  // "5."
    for (; i < n && IsAsciiDigit(t[i]); ++i, ++fracDigits) best = i + 1;
  }
  if (intDigits + fracDigits == 0) return best;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < n && IsAsciiDigit(t[i]); ++i) best = i + 1;
  }
  return best;
}

}  // namespace

double InvariantNumber::LeadingNumber(std::string_view text) {
  if (text.empty()) return 0;
  const std::string_view t = Utf8Text::TrimStart(text);
  const std::size_t length = NumberPrefixLength(t);
  if (length == 0) return 0;
  double value = 0;
  if (TryParseLenient(t.substr(0, length), value)) return value;
  // The number is too large for a double. Some shorter prefix would read
  // ("3e400" as 3e40), but that is not the number written.
  return t[0] == '-' ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
}

}  // namespace varkolin
