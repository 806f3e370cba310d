#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// The texts of the statistics: numbers and times written and read the same
// way whatever the locale.
class MetricsText {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The shortest text that reads back as the same 32-bit float: fixed while
  // the decimal exponent lies in -4..8, else "1E-05" / "1.5E+09".
  static std::string Float(float value);
  // Two decimals, "," between groups of three ("1,234.50").
  static std::string N2(double value);
  // "0s", "59s", "1m1s", "1h0m", "1d1h" from 100-ns ticks.
  static std::string TimeSpan(std::int64_t ticks);
  static std::int64_t Ticks(std::chrono::nanoseconds duration) { return duration.count() / 100; }

  // Figures kept in 16 bits stop at the ends of the range instead of
  // wrapping: a wrapped figure turns negative and reads as nonsense, while
  // one written beyond the range would be refused by the reload.
  static std::int16_t Saturate16(long long value);

  // Optional blanks around, optional sign, decimal digits, in range.
  static std::optional<std::int16_t> ParseInt16(std::string_view text);
  static std::optional<std::int32_t> ParseInt32(std::string_view text);
  // A 32-bit float in the invariant format, "," group separators allowed.
  static std::optional<float> ParseFloat(std::string_view text);

  // Exactly "yyyy-MM-dd HH:mm" as the machine's local time, a real date;
  // the instant it names.
  static std::optional<std::time_t> ParseLocalMinute(std::string_view text);
  // "yyyy-MM-dd HH:mm" or with ":ss", in UTC.
  static std::string UtcMinute(std::time_t instant);
  static std::string UtcSecond(TimePoint instant);

  // The template with "YYYYMM" replaced by the UTC year and month of
  // `instant`, moved back `monthsBack` calendar months.
  static std::string MonthFile(const std::string& pathTemplate, TimePoint instant,
                               int monthsBack = 0);
};

}  // namespace varkolin
