#pragma once

#include <string>

namespace varkolin {

// The numbers are part of what callers store and compare; keep them fixed.
enum class MessageSeverity : int {
  Info = 0,
  Warning = 1,
  Error = 2,
};

// The member name as reports write it. A value outside the enumeration (a
// cast from a bad integer) is written as its number rather than guessed.
inline std::string MessageSeverityName(MessageSeverity severity) {
  switch (severity) {
    case MessageSeverity::Info:
      return "Info";
    case MessageSeverity::Warning:
      return "Warning";
    case MessageSeverity::Error:
      return "Error";
  }
  return std::to_string(static_cast<int>(severity));
}

}  // namespace varkolin
