/*
 * Reads the parts of a parsed request that handlers ask for, and builds the headers of an answer.
 * Header lookups scan the Headers vector in arrival order and match names without regard to ASCII
 * case, so repeated headers stay distinct and can be counted and indexed. Query lookups split
 * Query on '&' and '=' and percent-decode each part when asked, keeping nothing between calls.
 */
#include "server/common/HttpMessage.h"

#include "language/text/Utf8Text.h"

namespace varkolin {

std::size_t HttpRequest::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : Headers) {
    if (Utf8Text::EqualsIgnoreAsciiCase(key, name)) ++count;
  }
  return count;
}

// The index i counts down over matching headers only: with two "Accept" headers, i = 1 returns the
// second and i = 2 returns the empty string.
std::string HttpRequest::Header(std::string_view name, std::size_t i) const {
  for (const auto& [key, value] : Headers) {
    if (!Utf8Text::EqualsIgnoreAsciiCase(key, name)) continue;
    if (i == 0) return value;
    --i;
  }
  return std::string();
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      // Two hex digits make one byte: "%2F" gives 2 * 16 + 15 = 47, which is '/'. The decoded
      // bytes are not checked as UTF-8.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::QueryValue(std::string_view name) const {
  std::string_view rest = Query;
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = pair.find('=');
    const std::string key = DecodeQueryPart(pair.substr(0, equals));
    // Keys are compared after decoding, so "a%20b=1" matches the name "a b". The first matching
    // pair wins, and a key without '=' yields an empty value rather than nullopt.
    if (key != name) continue;
    return equals == std::string_view::npos ? std::string()
                                            : DecodeQueryPart(pair.substr(equals + 1));
  }
  return std::nullopt;
}

void HttpResponse::SetHeader(std::string_view name, std::string value) {
  for (auto& [key, existing] : Headers) {
    if (Utf8Text::EqualsIgnoreAsciiCase(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  Headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::SetContent(std::string body, std::string contentType) {
  Body = std::move(body);
  SetHeader("Content-Type", std::move(contentType));
}

}  // namespace varkolin
