#include "server/ServerJson.h"

#include <cstdio>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

void AppendUnitEscape(std::string& out, unsigned unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
  out += buffer;
}

}  // namespace

std::string ServerJson::Quote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = Utf8Text::DecodeNext(utf8, pos);
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'<':
      case U'>':
      case U'&':
      case U'\'':
      case U'+':
      case U'`':
        AppendUnitEscape(out, static_cast<unsigned>(cp));
        continue;
      default:
        break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      AppendUnitEscape(out, static_cast<unsigned>(cp));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendUnitEscape(out, static_cast<unsigned>(cp));
    } else {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      AppendUnitEscape(out, 0xD800 + (v >> 10));
      AppendUnitEscape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
  return out;
}

std::string ServerJson::ErrorObject(const std::optional<std::string>& message) {
  return "{\"status\":\"Error\",\"output\":" + (message ? Quote(*message) : std::string("null")) + "}";
}

}  // namespace varkolin
