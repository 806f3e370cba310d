#pragma once

#include <chrono>
#include <string>

namespace varkolin {

// Text forms used by log lines: custom date-time patterns ("yyyy-MM-dd
// HH:mm:ss.fff ") and the composite level pattern ("[{0}] "). Both are written
// with invariant conventions whatever the process locale, and neither throws
// on a malformed pattern: what cannot be read as a specifier is copied
// literally, so a bad format never costs a log line.
class LogTimeFormat {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Pattern letters: y M d H h m s f F t z K g, quotes '...' and "...",
  // backslash escapes and the single-specifier prefix %; anything else is
  // literal.
  static std::string Format(TimePoint utc, const std::string& pattern, bool localTime);

  // "{0}" (with optional ",alignment" and ":format") takes the argument;
  // "{{" and "}}" are braces.
  static std::string FormatComposite(const std::string& pattern, const std::string& argument0);

  // 100-ns ticks since the Unix epoch, floored.
  static long long Ticks(TimePoint utc);
};

}  // namespace varkolin
