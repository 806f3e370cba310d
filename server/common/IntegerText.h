#pragma once

#include <optional>
#include <string_view>

namespace varkolin {

// Whole numbers written by a person: the port and retention settings, and
// the headers that ask the diagnostics routes for a number of records.
class IntegerText {
 public:
  // Optional blanks around, optional sign, decimal digits; 32-bit range.
  static std::optional<int> Parse(std::string_view text);
};

}  // namespace varkolin
