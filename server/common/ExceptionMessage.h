#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>

namespace varkolin {

// What a program that ran out of memory is told: the library's own text
// ("std::bad_alloc") names a type, not the cause.
inline constexpr const char* kOutOfMemoryMessage =
    "Out of memory: the program is too large for the memory left.";

// The message of a caught error; none when it is not a std::exception (or
// there is no error), so each caller says what stands in for it.
inline std::optional<std::string> ExceptionMessage(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemoryMessage);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varkolin
