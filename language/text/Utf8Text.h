#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varkolin {

// Program texts arrive as UTF-8. Character classes and message excerpts work
// on whole code points so a quoted character is never half of one.
class Utf8Text {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;

  // Decodes the code point starting at `pos` and moves `pos` past it. A byte
  // that does not start a well-formed sequence decodes as U+FFFD and advances
  // by one, so a scan over any byte string always ends.
  static char32_t DecodeNext(std::string_view text, std::size_t& pos);

  // Length in bytes of the code point that starts at `pos` (1 for a bad byte).
  static std::size_t SequenceLength(std::string_view text, std::size_t pos);

  // The first position at or after `pos` whose byte is not ASCII (the size
  // of `text` when there is none). Program texts and answers are ASCII
  // nearly throughout and reach megabytes, so every scan that only needs to
  // stop at the other bytes skips eight at a time through this.
  static std::size_t AsciiRunEnd(std::string_view text, std::size_t pos);

  // A position at or after `pos`, eight bytes at a time, before which no
  // byte needs an escape inside a JSON string: it stops at the first word
  // that may hold a control byte, a quote, a backslash, DEL or a non-ASCII
  // byte, or at the last whole word. The caller goes on byte by byte from
  // there. Reports and log lines quote whole program texts.
  static std::size_t JsonPlainRunEnd(std::string_view text, std::size_t pos);

  static void AppendUtf8(std::string& out, char32_t cp);
  static std::string Encode(char32_t cp);

  // Unicode general categories L* (letter) and Nd (decimal digit).
  static bool IsLetter(char32_t cp);
  static bool IsDecimalDigit(char32_t cp);
  static bool IsLetterOrDigit(char32_t cp) { return IsLetter(cp) || IsDecimalDigit(cp); }
  // The Unicode white-space set (Zs, Zl, Zp and the C0/C1 spacing controls).
  static bool IsWhiteSpace(char32_t cp);

  static bool IsAsciiLetter(char32_t cp) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  }
  static bool IsAsciiDigit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

  // ASCII-only lower/upper casing: names the language knows are ASCII, and
  // casing anything else would change what a user typed.
  static std::string AsciiLower(std::string_view text);
  static std::string AsciiUpper(std::string_view text);
  static bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

  // The longest prefix of at most `maxBytes` bytes that ends on a code-point
  // boundary.
  static std::string_view PrefixBytes(std::string_view text, std::size_t maxBytes);

  // Removes Unicode white space at both ends.
  static std::string_view Trim(std::string_view text);
  static std::string_view TrimStart(std::string_view text);
  static std::string_view TrimEnd(std::string_view text);
};

}  // namespace varkolin
