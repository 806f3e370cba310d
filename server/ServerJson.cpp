#include "server/ServerJson.h"

#include <array>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendUnitEscape(std::string& out, unsigned unit) {
  const char escape[] = {'\\', 'u', kHexDigits[(unit >> 12) & 15], kHexDigits[(unit >> 8) & 15],
                         kHexDigits[(unit >> 4) & 15], kHexDigits[unit & 15]};
  out.append(escape, sizeof escape);
}

// How each ASCII byte is written: 0 as it is, 'u' as a \u escape, any other
// letter as that two-character escape.
constexpr std::array<char, 128> kAsciiEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table[0x7F] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  for (char c : {'<', '>', '&', '\'', '+', '`'}) table[static_cast<unsigned char>(c)] = 'u';
  return table;
}();

}  // namespace

std::string ServerJson::Quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8 + 2);
  out += '"';
  // Runs of ASCII that need no escape, the bulk of a program text, are
  // copied in one piece; only the rest is decoded.
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80 && kAsciiEscapes[byte] == 0) {
      ++pos;
      continue;
    }
    out.append(utf8, run, pos - run);
    if (byte < 0x80) {
      const char escape = kAsciiEscapes[byte];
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
  return out;
}

std::string ServerJson::ErrorObject(const std::optional<std::string>& message) {
  return "{\"status\":\"Error\",\"output\":" + (message ? Quote(*message) : std::string("null")) + "}";
}

}  // namespace varkolin
