#pragma once

#include <cstdint>
#include <string>

namespace varkolin {

// The member names double as the level texts of log lines.
enum class LogLevel : std::int32_t {
  DBG = 0,
  INF = 1,
  WRN = 2,
  ERR = 3,
  FTL = 4,
};

// The bracketed text of a line. A value outside the enumeration (a cast from
// an integer) is written as its number, so one bad caller cannot cost the
// other lines of its batch.
inline std::string LogLevelText(LogLevel level) {
  static const char* const kTexts[] = {"DBG", "INF", "WRN", "ERR", "FTL"};
  const auto value = static_cast<std::int32_t>(level);
  if (value >= 0 && value <= 4) return kTexts[value];
  return std::to_string(value);
}

// Levels are ordered by value.
inline bool IsAtOrAbove(LogLevel level, LogLevel floor) {
  return static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(floor);
}

}  // namespace varkolin
