#include "server/common/ServerJson.h"

#include <array>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendUnitEscape(std::string& out, unsigned unit) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(unit >> 12) & 15],
                         kHexDigits[(unit >> 8) & 15],
                         kHexDigits[(unit >> 4) & 15],
                         kHexDigits[unit & 15]};
  out.append(escape, sizeof escape);
}

// How each ASCII byte is written: 0 as it is, 'u' as a \u escape, any other
// letter as that two-character escape. The page-safe table adds the
// characters HTML treats specially.
constexpr std::array<char, 128> kJsonEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  // Not required by JSON, but a raw DEL in a log file confuses terminals.
  table[0x7F] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

constexpr std::array<char, 128> kPageSafeEscapes = [] {
  std::array<char, 128> table = kJsonEscapes;
  for (char c : {'<', '>', '&', '\'', '+', '`'}) table[static_cast<unsigned char>(c)] = 'u';
  return table;
}();

void AppendQuotedWith(std::string& out, std::string_view utf8,
                      const std::array<char, 128>& asciiEscapes, bool escapeNonAscii) {
  out.reserve(out.size() + utf8.size() + utf8.size() / 8 + 2);
  out += '"';
  // Runs that need no escape, the bulk of a program text, are copied in one
  // piece; only the rest is decoded.
  const bool plainJson = &asciiEscapes == &kJsonEscapes;
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (plainJson) {
      pos = Utf8Text::JsonPlainRunEnd(utf8, pos);
      if (pos == utf8.size()) break;
    }
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80 && asciiEscapes[byte] == 0) {
      ++pos;
      continue;
    }
    if (byte >= 0x80 && !escapeNonAscii) {
      const std::size_t start = pos;
      // A well-formed sequence stays in the run; a stray byte would make
      // the whole record unreadable as JSON, so it becomes U+FFFD.
      if (Utf8Text::DecodeNext(utf8, pos) != Utf8Text::kReplacement || pos - start > 1) continue;
      out.append(utf8, run, start - run);
      AppendUnitEscape(out, Utf8Text::kReplacement);
      run = pos;
      continue;
    }
    out.append(utf8, run, pos - run);
    if (byte < 0x80) {
      const char escape = asciiEscapes[byte];
      if (escape == 'u') {
        AppendUnitEscape(out, byte);
      } else {
        out += '\\';
        out += escape;
      }
      ++pos;
    } else {
      const char32_t cp = Utf8Text::DecodeNext(utf8, pos);
      if (cp < 0x10000) {
        AppendUnitEscape(out, static_cast<unsigned>(cp));
      } else {
        const unsigned v = static_cast<unsigned>(cp) - 0x10000;
        AppendUnitEscape(out, 0xD800 + (v >> 10));
        AppendUnitEscape(out, 0xDC00 + (v & 0x3FF));
      }
    }
    run = pos;
  }
  out.append(utf8, run, pos - run);
  out += '"';
}

std::string QuoteWith(std::string_view utf8, const std::array<char, 128>& asciiEscapes,
                      bool escapeNonAscii) {
  std::string out;
  AppendQuotedWith(out, utf8, asciiEscapes, escapeNonAscii);
  return out;
}

}  // namespace

std::string ServerJson::Quote(std::string_view utf8) {
  return QuoteWith(utf8, kPageSafeEscapes, true);
}

std::string ServerJson::QuoteJson(std::string_view utf8) {
  return QuoteWith(utf8, kJsonEscapes, false);
}

void ServerJson::AppendQuotedJson(std::string& out, std::string_view utf8) {
  AppendQuotedWith(out, utf8, kJsonEscapes, false);
}

std::string ServerJson::ErrorObject(const std::optional<std::string>& message) {
  return "{\"status\":\"Error\",\"output\":" + (message ? Quote(*message) : std::string("null")) +
         "}";
}

}  // namespace varkolin
