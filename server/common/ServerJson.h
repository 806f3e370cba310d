#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// The compact JSON the routes write themselves (job records, error answers).
// Answers are escaped conservatively: quotes, backslashes and control
// characters, every non-ASCII character and the characters HTML treats
// specially (< > & ' + `) as \u escapes, so an answer can be pasted into a
// page or a shell line without changing meaning.
class ServerJson {
 public:
  // The quoted JSON string of well-formed UTF-8 text.
  static std::string Quote(std::string_view utf8);
  // The quoted JSON string with only the escapes JSON requires (and DEL):
  // for files read by programs, where the page-safe escapes would make a
  // program of plus signs six times its size. A byte that is not part of
  // well-formed UTF-8 is written as U+FFFD.
  static std::string QuoteJson(std::string_view utf8);
  // The same, appended to out: a large text is then escaped straight into
  // the record that holds it.
  static void AppendQuotedJson(std::string& out, std::string_view utf8);

  // {"status":"Error","output":...}; "output" is null without a message.
  static std::string ErrorObject(const std::optional<std::string>& message);
};

}  // namespace varkolin
