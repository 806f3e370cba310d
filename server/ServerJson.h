#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// The compact JSON the routes write themselves (job records, error answers).
// Strings are escaped conservatively: quotes, backslashes and control
// characters, every non-ASCII character and the characters HTML treats
// specially (< > & ' + `) as \u escapes, so a record can be pasted into a
// page or a shell line without changing meaning.
class ServerJson {
 public:
  // The quoted JSON string of well-formed UTF-8 text.
  static std::string Quote(std::string_view utf8);

  // {"status":"Error","output":...}; "output" is null without a message.
  static std::string ErrorObject(const std::optional<std::string>& message);
};

}  // namespace varkolin
