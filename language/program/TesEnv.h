#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/program/OrderedMap.h"

namespace varkolin {

// Column name → values of a program's data table, in header order.
using DataTableColumns = OrderedMap<std::vector<double>>;

// Text routines shared by the program loader and the engines. All are pure
// functions; "null" texts are std::nullopt where the answer differs from the
// one for an empty text.
class TesEnv {
 public:
  // Lines at CR LF, LF or a lone CR; the piece after the last line end is
  // always a line. Null gives no lines, "" one empty line.
  static std::vector<std::string> SplitToLines(std::optional<std::string_view> text);
  // The lines of SplitToLines as views into `text`, in order, to f(line).
  template <class F>
  static void ForEachLine(std::string_view text, F&& f);

  // Text before the first "#", trimmed.
  static std::string TrimAndStripComment(std::optional<std::string_view> line);

  // Truncation toward zero, saturating at ±2147483647; NaN gives 0.
  static int Fix(double x);

  // 1-based line of a byte position. Line ends are counted exactly as
  // SplitToLines cuts them, so the answer indexes the same line array.
  static int GetLineNumberFromCharPosition(std::optional<std::string_view> text,
                                           long long position);

  // Empty, blank, or first non-blank character "#" (comments and hints).
  static bool IsEmptyOrCommentOrHintLine(std::optional<std::string_view> line);

  // Field n (from 1) of a text split at an exact separator text.
  static std::string GetToken(std::optional<std::string_view> text, int n,
                              std::optional<std::string_view> separator);

  static std::string StripHtmlToPlainText(std::optional<std::string_view> html);

  // The longest prefix that reads as a number, else 0 ("12.5kg" → 12.5);
  // ±infinity when that prefix is a number too large for a double.
  static double Val(std::optional<std::string_view> text);

  // Items reordered by their companion values (NaN first); items beyond the
  // values keep their places at the end.
  static std::vector<std::string> SortStringsByAscendingDoubles(
      const std::vector<double>& values, const std::vector<std::string>& items);

  static std::vector<std::string> CopyArray(const std::vector<std::string>& array) { return array; }
  static std::vector<double> CopyArray(const std::vector<double>& array) { return array; }

  // Decimal-comma conversion: a `from` character between two digits becomes
  // `to`, unless the digits before it end an identifier ("x1,y" stays, since
  // there the comma separates arguments).
  static std::optional<std::string> ReplaceSeparatorInNumbers(std::optional<std::string_view> text,
                                                              char from, char to);

  // Lenient number reading for hints, tables and Val: surrounding white
  // space, sign, digits, ".", exponent, and "," between well-formed groups of
  // three digits in the integer part ("1,000.5"). "1,5" and non-finite values
  // are refused.
  static bool TryParseNumber(std::string_view text, double& value);

  // A 32-bit integer: surrounding white space, optional sign, ASCII digits
  // only; overflow is refused.
  static bool TryParseInt32(std::string_view text, int& value);

  // Result of reading one table block.
  struct TableReadResult {
    std::optional<DataTableColumns> Table;  // null on any failure
    std::vector<std::string> ColumnNames;
    std::string Message;
    int ErrorLine = 0;  // block line, the "[" line being 1
    int RowCount = 0;
  };

  // Reads a "[" ... "]" block; with the placeholder every column starts with
  // an extra 0 so that row r is element r.
  static TableReadResult ReadTableString(std::optional<std::string_view> blockText,
                                         bool leadingPlaceholder);
};

template <class F>
void TesEnv::ForEachLine(std::string_view text, F&& f) {
  // The next CR and the next LF are each found with memchr and kept until
  // passed, so the text is searched once for each.
  const char* const data = text.data();
  const std::size_t size = text.size();
  const auto next = [&](char c, std::size_t from) {
    const void* found = from < size ? std::memchr(data + from, c, size - from) : nullptr;
    return found == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const char*>(found) - data);
  };
  std::size_t start = 0;
  std::size_t cr = next('\r', 0);
  std::size_t lf = next('\n', 0);
  while (true) {
    const std::size_t end = cr < lf ? cr : lf;
    if (end == size) break;
    f(text.substr(start, end - start));
    start = end + 1;
    if (end == cr && start == lf && lf < size) ++start;  // CR LF is one line end
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
  }
  f(text.substr(start));
}

}  // namespace varkolin
