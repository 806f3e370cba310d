/*
 * Parses a person's decimal number into an int and returns nullopt, never throwing, on malformed
 * or out-of-range text.
 */
#include "server/common/IntegerText.h"

#include <limits>

namespace varkolin {

namespace {

bool IsAsciiBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::optional<int> IntegerText::Parse(std::string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound is INT_MAX + 1 so that "-2147483648" survives the loop; "2147483648" is then
    // refused by the range check below. Leaving early also keeps a long run of digits from
    // overflowing long long.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
    return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace varkolin
