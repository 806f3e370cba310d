/*
 * Holds one log entry (time stamp, level, optional message, optional exception, optional category)
 * and renders it as one line of text. The exception stays a std::exception_ptr and becomes text
 * only when asked, by rethrowing it and naming its demangled type.
 */
#include "logging/LogEntry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#include "logging/LogTimeFormat.h"

namespace varkolin {

namespace {

// Falls back to the mangled name when demangling fails; the buffer __cxa_demangle allocates is
// released with std::free.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace

LogEntry::LogEntry(TimePoint timestamp, LogLevel level, std::optional<std::string> message,
                   std::exception_ptr error, std::optional<std::string> category)
    : timestamp_(timestamp),
      level_(level),
      message_(std::move(message)),
      error_(std::move(error)),
      category_(std::move(category)) {}

std::string LogEntry::ErrorText(const std::exception_ptr& error) {
  // A null pointer gives an empty string, so ToString then writes "Exception = " with nothing
  // after it.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return TypeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    // An exception not derived from std::exception has no message, so only its type is named.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? TypeName(*type) : std::string("unknown exception");
  }
}

std::string LogEntry::ToString() const {
  std::string text = "LogEntry { Timestamp = ";
  text += LogTimeFormat::Format(timestamp_, "MM/dd/yyyy HH:mm:ss", false);
  text += ", Level = ";
  text += LogLevelText(level_);
  text += ", Message = ";
  text += message_.value_or("");
  text += ", Exception = ";
  text += ErrorText(error_);
  text += ", Category = ";
  text += category_.value_or("");
  text += " }";
  return text;
}

// Errors compare by identity: distinct exceptions with the same text are unequal.
bool operator==(const LogEntry& a, const LogEntry& b) {
  return a.timestamp_ == b.timestamp_ && a.level_ == b.level_ && a.message_ == b.message_ &&
         a.error_ == b.error_ && a.category_ == b.category_;
}

}  // namespace varkolin
