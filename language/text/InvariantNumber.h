#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varkolin {

// Numbers as the language and the reports write them: "." as decimal point
// whatever the machine's locale, and the same texts on every platform.
class InvariantNumber {
 public:
  // Reads [+|-] digits [. digits] [(e|E) [+|-] digits], or a form starting or
  // ending with the point ("5.", ".3"), with nothing before or after it. A
  // value too small for a double reads as a signed zero; one too large is
  // refused, and so are words such as "NaN" and "Infinity".
  static bool TryParse(std::string_view text, double& value);

  // TryParse, and also the words ToShortest writes for values that are not
  // finite: "Infinity", "-Infinity" and "NaN", exactly so. A bound of a
  // variable may be written out as infinite this way.
  static bool TryParseAllowingNonFinite(std::string_view text, double& value);

  // TryParse with blanks around the number allowed and "," between
  // well-formed groups of three digits of the integer part ("1,234.5");
  // anything else with a comma ("1,5") is refused, not guessed.
  static bool TryParseLenient(std::string_view text, double& value);
  // A whole 32-bit integer, blanks around it allowed.
  static bool TryParseInt32(std::string_view text, int& value);
  // The value of the longest prefix that TryParseLenient reads ("12.5kg"
  // is 12.5), 0 when none does, and ±infinity when that prefix is a number
  // too large for a double (never a shorter number it happens to start
  // with). One pass over the text.
  static double LeadingNumber(std::string_view text);

  // The shortest text that reads back to the same double, written the way
  // the reports show numbers: fixed form while the decimal exponent lies in
  // -4..14, else "1E+15" / "1.5E-05" (at least two exponent digits).
  // Non-finite values are "NaN", "Infinity", "-Infinity".
  static std::string ToShortest(double value);
  // ToShortest written into `out`, which must hold kShortestMaxLength
  // characters; returns the end of the text. For writers that put many
  // numbers into one buffer without a string per number.
  static constexpr std::size_t kShortestMaxLength = 32;
  static char* WriteShortest(double value, char* out);

  // General format with `precision` significant digits (precision 0 means
  // the shortest form): fixed unless the exponent is below -4 or not below
  // the precision, trailing zeros dropped. Halves round away from zero.
  static std::string FormatG(double value, int precision);

  // Fixed-point with exactly `decimals` digits after the point.
  static std::string FormatF(double value, int decimals);

  // Scientific with `decimals` digits after the point and an exponent of at
  // least three digits ("1.235E+003").
  static std::string FormatE(double value, int decimals);

  // Fixed-point with `decimals` digits and "," between groups of three.
  static std::string FormatN(double value, int decimals);

  // Integers in messages are plain decimal digits.
  static std::string FormatInt(long long value) { return std::to_string(value); }
};

}  // namespace varkolin
