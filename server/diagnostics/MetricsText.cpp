/*
 * Formats and parses the statistics' numbers and times without going through the locale. Parsing
 * is strict: integers are checked against the target range, and stamps are checked against a real
 * calendar. MonthFile uses the same UTC month arithmetic to name the month's file from a template.
 */
#include "server/diagnostics/MetricsText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

// Accepts surrounding blanks and one sign, then decimal digits only. "1.0", "1e3" and "0x10" all
// fail.
std::optional<long long> ParseWhole(std::string_view text) {
  text = Utf8Text::Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most 18 digits can never overflow a long long. With that bound in place, the range checks
  // in ParseInt16 and ParseInt32 see the true value.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool TwoDigits(std::string_view text, std::size_t at, int& value) {
  if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

std::string Pad2(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string DateText(const std::tm& t, bool seconds) {
  std::string text = std::to_string(t.tm_year + 1900) + "-" + Pad2(t.tm_mon + 1) + "-" +
                     Pad2(t.tm_mday) + " " + Pad2(t.tm_hour) + ":" + Pad2(t.tm_min);
  if (seconds) text += ":" + Pad2(t.tm_sec);
  return text;
}

}  // namespace

std::string MetricsText::Float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  // With no precision given, std::to_chars writes the shortest digits that read back as the same
  // float. The mantissa's digits and the exponent are then recombined by hand.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                  std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(done.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string body;
  // For example, 1234.5 gives digits "12345" with exponent 3 and becomes "1234.5". 100 gives "1"
  // with exponent 2 and is padded to "100". 0.00012 gives "12" with exponent -4 and becomes
  // "0.00012".
  if (exponent >= -4 && exponent < 9) {
    if (exponent < 0) {
      body = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
      body = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0');
    } else {
      body = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else {
    // 1.5e9 gives digits "15" with exponent 9 and becomes "1.5E+09". The exponent always has at
    // least two digits.
    body = digits.substr(0, 1);
    if (digits.size() > 1) body += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    body += std::string("E") + (exponent < 0 ? "-" : "+") + Pad2(magnitude);
  }
  return value < 0 ? "-" + body : body;
}

std::string MetricsText::N2(double value) {
  return InvariantNumber::FormatN(value, 2);
}

// A tick is 100 ns. 610,000,000 ticks make 61 s, which reads "1m1s". Only the two largest units
// from the first nonzero one are shown.
std::string MetricsText::TimeSpan(std::int64_t ticks) {
  constexpr std::int64_t kSecond = 10'000'000;
  const std::int64_t days = ticks / (86400 * kSecond);
  const std::int64_t hours = ticks / (3600 * kSecond) % 24;
  const std::int64_t minutes = ticks / (60 * kSecond) % 60;
  const std::int64_t seconds = ticks / kSecond % 60;
  if (days > 0) return std::to_string(days) + "d" + std::to_string(hours) + "h";
  if (hours > 0) return std::to_string(hours) + "h" + std::to_string(minutes) + "m";
  if (minutes > 0) return std::to_string(minutes) + "m" + std::to_string(seconds) + "s";
  return std::to_string(seconds) + "s";
}

// 40000 becomes 32767 and -40000 becomes -32768.
std::int16_t MetricsText::Saturate16(long long value) {
  if (value > std::numeric_limits<std::int16_t>::max())
    return std::numeric_limits<std::int16_t>::max();
  if (value < std::numeric_limits<std::int16_t>::min())
    return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(value);
}

std::optional<std::int16_t> MetricsText::ParseInt16(std::string_view text) {
  const std::optional<long long> value = ParseWhole(text);
  if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
      *value > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(*value);
}

std::optional<std::int32_t> MetricsText::ParseInt32(std::string_view text) {
  const std::optional<long long> value = ParseWhole(text);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

std::optional<float> MetricsText::ParseFloat(std::string_view text) {
  double value = 0;
  if (!InvariantNumber::TryParseLenient(text, value)) return std::nullopt;
  return static_cast<float>(value);
}

std::optional<std::time_t> MetricsText::ParseLocalMinute(std::string_view text) {
  // The separators must sit at fixed places, and every other character must be a digit.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':')
    return std::nullopt;
  int century = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!TwoDigits(text, 0, century) || !TwoDigits(text, 2, year) || !TwoDigits(text, 5, month) ||
      !TwoDigits(text, 8, day) || !TwoDigits(text, 11, hour) || !TwoDigits(text, 14, minute)) {
    return std::nullopt;
  }
  year += century * 100;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 2100 is not, so "2100-02-29 ..." fails here, before mktime could roll
  // it over into March.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59)
    return std::nullopt;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // With -1, mktime works out itself whether daylight saving applied at that local time. A result
  // of -1 is taken as failure.
  local.tm_isdst = -1;
  const std::time_t instant = std::mktime(&local);
  if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
  return instant;
}

std::string MetricsText::UtcMinute(std::time_t instant) {
  std::tm t{};
  gmtime_r(&instant, &t);
  return DateText(t, false);
}

std::string MetricsText::UtcSecond(TimePoint instant) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm t{};
  gmtime_r(&seconds, &t);
  return DateText(t, true);
}

std::string MetricsText::MonthFile(const std::string& pathTemplate, TimePoint instant,
                                   int monthsBack) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm t{};
  gmtime_r(&seconds, &t);
  // Months are counted from the year 1900, so stepping back crosses years. For example, tm_mon 1
  // (February) with `monthsBack` 3 lands on tm_mon 10 of the year before. That gives month 11 with
  // the year one lower.
  int month = t.tm_year * 12 + t.tm_mon - monthsBack;
  const int year = month / 12 + 1900;
  month = month % 12 + 1;
  const std::string stamp = std::to_string(year) + Pad2(month);
  std::string path = pathTemplate;
  // The search resumes after the inserted stamp, so the stamp's own digits are never matched
  // again.
  for (std::size_t at = path.find("YYYYMM"); at != std::string::npos;
       at = path.find("YYYYMM", at + stamp.size())) {
    path.replace(at, 6, stamp);
  }
  return path;
}

}  // namespace varkolin
