/*
 * Implements the shared text helpers as stateless statics: line splitting and numbering, comment
 * stripping, field extraction, HTML flattening, number reading handed to InvariantNumber,
 * decimal-comma conversion and the data-table reader. ReadTableString walks a "[" ... "]" block
 * with a TableLineCursor, checks the header names and fills a DataTableColumns. It stops at the
 * first error with a message and a block line, so a failed read never returns a table.
 */
#include "language/program/TesEnv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "language/program/HelperFastLinesParser.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

bool IsWordChar(char32_t cp) {
  return cp == U'_' || Utf8Text::IsLetterOrDigit(cp);
}

// Cuts at the first "#" wherever it stands; nothing is quoted, so a "#" inside any text also
// starts a comment.
std::string_view CutAtHash(std::string_view line) {
  const std::size_t hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// Lines of a table block: CR, LF and VT end a line, and CR followed by LF or
// VT is a single line end. The piece after the last line end is a line too.
class TableLineCursor {
 public:
  explicit TableLineCursor(std::string_view text) : text_(text) {}

  // Yields each line once, then false. A text ending in a line end gives a final empty piece, so
  // "[\n]\n" yields "[", "]" and "". Unlike ForEachLine, VT also ends a line here.
  bool Next(std::string_view& line) {
    if (done_) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char ch = text_[pos_];
      if (ch == '\r' || ch == '\n' || ch == '\v') {
        line = text_.substr(start, pos_ - start);
        ++pos_;
        // CR LF and CR VT are one line end; LF CR is two.
        if (ch == '\r' && pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\v'))
          ++pos_;
        return true;
      }
      ++pos_;
    }
    line = text_.substr(start);
    done_ = true;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// A column name starts with a letter (not "_", unlike other names) and goes
// on with letters, decimal digits or "_".
bool IsValidColumnName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  // The first code point must be a letter; "_" and digits are accepted only after it, so "x_1"
  // passes while "_x" and "1x" fail.
  if (!Utf8Text::IsLetter(Utf8Text::DecodeNext(name, pos))) return false;
  while (pos < name.size()) {
    if (!IsWordChar(Utf8Text::DecodeNext(name, pos))) return false;
  }
  return true;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return joined;
}

bool StartsWithIgnoreCase(std::string_view text, std::size_t pos, std::string_view word) {
  // Both callers pass pos inside text, so the subtraction does not wrap; a word running past the
  // end fails.
  if (text.size() - pos < word.size()) return false;
  return Utf8Text::EqualsIgnoreAsciiCase(text.substr(pos, word.size()), word);
}

}  // namespace

std::vector<std::string> TesEnv::SplitToLines(std::optional<std::string_view> text) {
  std::vector<std::string> lines;
  // Null gives no lines, but "" still reaches ForEachLine, whose final call yields one empty line.
  if (!text) return lines;
  ForEachLine(*text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string TesEnv::TrimAndStripComment(std::optional<std::string_view> line) {
  if (!line) return "";
  return std::string(Utf8Text::Trim(CutAtHash(*line)));
}

// Examples: 2.9 gives 2, -2.9 gives -2, 3e9 and +infinity give 2147483647. The lower bound is one
// above the int minimum, so the range is symmetric.
int TesEnv::Fix(double x) {
  if (std::isnan(x)) return 0;
  if (x > 2147483647.0) return 2147483647;
  if (x < -2147483647.0) return -2147483647;
  return static_cast<int>(std::trunc(x));
}

int TesEnv::GetLineNumberFromCharPosition(std::optional<std::string_view> text,
                                          long long position) {
  // Position counts the bytes before the wanted point and is clamped to the text length; the
  // answer is 1 plus the line ends in that prefix.
  if (!text || text->empty() || position <= 0) return 1;
  const std::string_view t = *text;
  const std::size_t limit = std::min(static_cast<std::size_t>(position), t.size());
  // Without a CR every line end is one LF: count them at memory speed (a
  // table's closing line is megabytes into the text).
  if (std::memchr(t.data(), '\r', limit) == nullptr)
    return 1 + static_cast<int>(std::count(t.data(), t.data() + limit, '\n'));
  int line = 1;
  for (std::size_t i = 0; i < limit; ++i) {
    if (t[i] == '\r') {
      ++line;
      if (i + 1 < limit && t[i + 1] == '\n') ++i;
    } else if (t[i] == '\n') {
      ++line;
    }
  }
  return line;
}

bool TesEnv::IsEmptyOrCommentOrHintLine(std::optional<std::string_view> line) {
  if (!line) return true;
  const std::string_view rest = Utf8Text::TrimStart(*line);
  // Only leading white space is skipped: "  # note" is a comment line, "x # note" is not.
  return rest.empty() || rest.front() == '#';
}

std::string TesEnv::GetToken(std::optional<std::string_view> text, int n,
                             std::optional<std::string_view> separator) {
  // Fields count from 1 and empty fields count too. Example with "a;b;;c" and ";": n = 3 gives "",
  // n = 4 gives "c", n = 5 gives "".
  if (!text || !separator || text->empty() || separator->empty() || n <= 0) return "";
  const std::string_view t = *text;
  const std::string_view sep = *separator;
  std::size_t start = 0;
  for (int field = 1;; ++field) {
    const std::size_t next = t.find(sep, start);
    if (field == n)
      return std::string(t.substr(start, next == std::string_view::npos ? t.npos : next - start));
    if (next == std::string_view::npos) return "";
    start = next + sep.size();
  }
}

std::string TesEnv::StripHtmlToPlainText(std::optional<std::string_view> html) {
  if (!html) return "";
  const std::string_view h = *html;
  std::string out;
  out.reserve(h.size());
  // Tags, white space and "&nbsp;" only set pendingSpace. emit writes one space before the next
  // visible text and never at the start, so runs collapse and edge gaps vanish. Example: "<b>a</b>
  // b" gives "a b".
  bool pendingSpace = false;
  auto emit = [&](std::string_view piece) {
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += piece;
  };
  std::size_t pos = 0;
  while (pos < h.size()) {
    const char c = h[pos];
    if (c == '<') {
      const std::size_t close = h.find('>', pos);
      // An unclosed "<" swallows the rest of the text.
      pos = close == std::string_view::npos ? h.size() : close + 1;
      pendingSpace = true;
      continue;
    }
    if (c == '&') {
      if (StartsWithIgnoreCase(h, pos, "&nbsp;")) {
        pendingSpace = true;
        pos += 6;
        continue;
      }
      // These two numeric references are dropped without leaving a space, and they match
      // case-sensitively, unlike the named entities below.
      if (h.compare(pos, 7, "&#9940;") == 0) {
        pos += 7;
        continue;
      }
      if (h.compare(pos, 8, "&#10071;") == 0) {
        pos += 8;
        continue;
      }
      struct Entity {
        std::string_view name;
        std::string_view text;
      };
      static constexpr Entity kEntities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
      bool replaced = false;
      for (const Entity& e : kEntities) {
        if (StartsWithIgnoreCase(h, pos, e.name)) {
          emit(e.text);
          pos += e.name.size();
          replaced = true;
          break;
        }
      }
      // An "&" that starts no listed entity falls through and is copied as ordinary text.
      if (replaced) continue;
    }
    std::size_t next = pos;
    // Advances by a whole UTF-8 code point, so multi-byte characters are copied intact.
    const char32_t cp = Utf8Text::DecodeNext(h, next);
    if (Utf8Text::IsWhiteSpace(cp)) {
      pendingSpace = true;
    } else {
      emit(h.substr(pos, next - pos));
    }
    pos = next;
  }
  return out;
}

bool TesEnv::TryParseNumber(std::string_view text, double& value) {
  return InvariantNumber::TryParseLenient(text, value);
}

bool TesEnv::TryParseInt32(std::string_view text, int& value) {
  return InvariantNumber::TryParseInt32(text, value);
}

double TesEnv::Val(std::optional<std::string_view> text) {
  return text ? InvariantNumber::LeadingNumber(*text) : 0.0;
}

std::vector<std::string> TesEnv::SortStringsByAscendingDoubles(
    const std::vector<double>& values, const std::vector<std::string>& items) {
  // Only the first min(values, items) entries take part; with fewer than two, items come back
  // unchanged.
  const std::size_t n = std::min(values.size(), items.size());
  if (n < 2) return items;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A stable sort of indices keeps equal values in item order. Example: values {3, NaN, 1} with
  // items {a, b, c, d} give b, c, a, d.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double va = values[a], vb = values[b];
    if (std::isnan(va)) return !std::isnan(vb);
    if (std::isnan(vb)) return false;
    return va < vb;
  });
  std::vector<std::string> result;
  result.reserve(items.size());
  for (std::size_t p : order) result.push_back(items[p]);
  for (std::size_t p = n; p < items.size(); ++p) result.push_back(items[p]);
  return result;
}

std::optional<std::string> TesEnv::ReplaceSeparatorInNumbers(std::optional<std::string_view> text,
                                                             char from, char to) {
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  // The output starts as a copy and only single bytes equal to from are overwritten, so its length
  // equals the input's.
  std::string out(t);
  // Walk code points, remembering whether the digit run just passed follows
  // a letter or "_": then it ends a name such as "x1", and a comma after it
  // separates arguments.
  char32_t prev = 0;
  bool prevIsDigit = false;
  bool runInName = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t at = pos;
    const char32_t cp = Utf8Text::DecodeNext(t, pos);
    const bool digit = Utf8Text::IsDecimalDigit(cp);
    // A separator is replaced only when a digit precedes it, that digit run is not part of a name,
    // and a decimal digit follows it. Example with ',' to '.': "1,5+x1,2" becomes "1.5+x1,2".
    if (cp == static_cast<unsigned char>(from) && prevIsDigit && !runInName && pos < t.size()) {
      std::size_t look = pos;
      if (Utf8Text::IsDecimalDigit(Utf8Text::DecodeNext(t, look))) out[at] = to;
    }
    // runInName is set at the first digit of each run from the code point before it, and it holds
    // for the whole run.
    if (digit && !prevIsDigit) runInName = prev == U'_' || Utf8Text::IsLetter(prev);
    prevIsDigit = digit;
    prev = cp;
  }
  return out;
}

TesEnv::TableReadResult TesEnv::ReadTableString(std::optional<std::string_view> blockText,
                                                bool leadingPlaceholder) {
  TableReadResult r;
  // Null or all-blank input fails with ErrorLine 0; every other error carries a 1-based block
  // line.
  if (!blockText || Utf8Text::Trim(*blockText).empty()) {
    r.Message = "Input string is empty.";
    r.ErrorLine = 0;
    return r;
  }
  TableLineCursor cursor(*blockText);
  std::string_view line;
  cursor.Next(line);
  int k = 1;
  if (Utf8Text::Trim(line) != "[") {
    r.Message = "First line must be [";
    r.ErrorLine = 1;
    return r;
  }

  std::string_view header;
  bool headerFound = false;
  while (cursor.Next(line)) {
    ++k;
    header = Utf8Text::Trim(CutAtHash(line));
    if (!header.empty()) {
      headerFound = true;
      break;
    }
  }
  if (!headerFound) {
    r.Message = "Variable names row not found.";
    r.ErrorLine = 1;
    return r;
  }

  using Range = HelperFastLinesParser::Range;
  // A whitespace-split text of length L holds at most (L + 1) / 2 tokens, so header.size() / 2 + 1
  // ranges are enough.
  std::vector<Range> nameRanges(header.size() / 2 + 1);
  const int nameCount = HelperFastLinesParser::SplitByWhitespace(header, nameRanges);
  DataTableColumns table;
  std::vector<std::string> names;
  for (int i = 0; i < nameCount; ++i) {
    const std::string_view name =
        header.substr(nameRanges[i].Start, nameRanges[i].End - nameRanges[i].Start);
    if (!IsValidColumnName(name)) {
      r.Message = "Invalid variable name '" + std::string(name) + "' in the variables names row";
      r.ErrorLine = k;
      return r;
    }
    std::vector<double> column;
    if (leadingPlaceholder) column.push_back(0.0);
    if (!table.TryAdd(name, std::move(column))) {
      r.Message = "Duplicate variable name '" + std::string(name) + "' in the variables names row";
      r.ErrorLine = k;
      return r;
    }
    names.emplace_back(name);
  }
  r.ColumnNames = names;
  const std::size_t c = names.size();

  // Columns by position, so a row does not look its names up.
  std::vector<std::vector<double>*> columns;
  // The lookups run only after every name is added, so no insertion happens while these pointers
  // are in use.
  for (const std::string& name : names) columns.push_back(table.Find(name));
  // Room for every row at once: growing by doubling would hold up to twice
  // the table while it is read. A row of c values takes at least 2c bytes,
  // so a block of blank lines under a wide header cannot reserve more than
  // a few times its own size.
  if (c > 0) {
    const auto lineCount =
        static_cast<std::size_t>(std::count(blockText->begin(), blockText->end(), '\n'));
    // Example: a 1,000-byte block with 20 LF characters and 4 columns reserves min(20, 125) + 1 =
    // 21 rows on top of any placeholder.
    const std::size_t rows = std::min(lineCount, blockText->size() / (2 * c)) + 1;
    for (std::vector<double>* column : columns) column->reserve(column->size() + rows);
  }

  std::vector<Range> ranges(c + 1);
  while (true) {
    // Running out of lines before a "]" line fails at the last line read.
    if (!cursor.Next(line)) {
      r.Message = "Last line must be ]";
      r.ErrorLine = k;
      return r;
    }
    ++k;
    const std::string_view row = Utf8Text::Trim(CutAtHash(line));
    // Blank and comment-only rows are skipped but still counted in k, so error lines match the
    // block's own lines.
    if (row.empty()) continue;
    if (row == "]") break;
    const int count = HelperFastLinesParser::SplitByWhitespace(row, ranges);
    for (int t = 0; t < count; ++t) {
      const std::string_view token = row.substr(ranges[t].Start, ranges[t].End - ranges[t].Start);
      // The width check comes before parsing, so a surplus token is reported as extra data even
      // when it is not a number.
      if (static_cast<std::size_t>(t) >= c) {
        r.Message = "Error in datatable on row " + std::to_string(k) +
                    ": Found too many data entries for this row. The table header only defines " +
                    std::to_string(c) + " variables (" + JoinNames(names) +
                    "). Please remove the extra data or update the header.";
        r.ErrorLine = k;
        return r;
      }
      double value = 0;
      if (!TryParseNumber(token, value)) {
        r.Message = "Invalid number '" + std::string(token) + "' in row " + std::to_string(k);
        r.ErrorLine = k;
        return r;
      }
      columns[static_cast<std::size_t>(t)]->push_back(value);
    }
    // A short row fails after its values were pushed; the partial columns go away with table,
    // because only the success path moves it into r.Table.
    if (static_cast<std::size_t>(count) < c) {
      r.Message = "Missing data entry on row " + std::to_string(k) + ". The header defines " +
                  std::to_string(c) + " variables (" + JoinNames(names) + "), but row " +
                  std::to_string(k) + " has only " + std::to_string(count) + " value/s.";
      r.ErrorLine = k;
      return r;
    }
    // Counts data rows only, not the header or skipped lines.
    ++r.RowCount;
  }
  r.Message = "";
  r.ErrorLine = 0;
  r.Table = std::move(table);
  return r;
}

}  // namespace varkolin
