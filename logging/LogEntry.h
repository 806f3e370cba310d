#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "logging/LogLevel.h"

namespace varkolin {

// One accepted message on its way through the log queue. Immutable once made.
class LogEntry {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  LogEntry(TimePoint timestamp, LogLevel level, std::optional<std::string> message,
           std::exception_ptr error, std::optional<std::string> category);

  TimePoint Timestamp() const { return timestamp_; }
  LogLevel Level() const { return level_; }
  const std::optional<std::string>& Message() const { return message_; }
  const std::exception_ptr& Exception() const { return error_; }
  const std::optional<std::string>& Category() const { return category_; }

  // Diagnostics form: "LogEntry { Timestamp = ..., Level = ..., ... }".
  std::string ToString() const;

  // The full text of an error: its type and message ("std::runtime_error:
  // disk full"); empty for no error.
  static std::string ErrorText(const std::exception_ptr& error);

  friend bool operator==(const LogEntry& a, const LogEntry& b);

 private:
  TimePoint timestamp_;
  LogLevel level_;
  std::optional<std::string> message_;
  std::exception_ptr error_;
  std::optional<std::string> category_;
};

}  // namespace varkolin
