/*
 * Looks up request headers by name regardless of ASCII case, and sets response headers so that a
 * header of the same name is replaced in place rather than added a second time.
 */
#include "server/http/HttpMessage.h"

#include "language/text/Utf8Text.h"

namespace varkolin {

std::size_t HttpRequest::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : Headers) {
    if (Utf8Text::EqualsIgnoreAsciiCase(key, name)) ++count;
  }
  return count;
}

// i counts only the matching headers: with two Cookie headers, i = 1 gives the second and i = 2 an
// empty string, the same as for an absent header.
std::string HttpRequest::Header(std::string_view name, std::size_t i) const {
  for (const auto& [key, value] : Headers) {
    if (!Utf8Text::EqualsIgnoreAsciiCase(key, name)) continue;
    if (i == 0) return value;
    --i;
  }
  return std::string();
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
