/*
 * Accepts a request only when its Host, trimmed and lowercased, is exactly one loopback name
 * joined to the server's port. Every Origin header it carries must likewise be one of two http
 * loopback forms.
 */
#include "server/http/HostCheck.h"

#include <string>
#include <string_view>

#include "language/text/Utf8Text.h"

namespace varkolin {

bool HostCheck::HostAllowed(const HttpRequest& request, int port) {
  // No Host, or more than one, is refused.
  if (request.HeaderCount("Host") != 1) return false;
  // Every byte counts: a value cut short at a NUL must not pass for the
  // name before it.
  const std::string host = Utf8Text::AsciiLower(Utf8Text::Trim(request.Header("Host")));
  const std::string portText = std::to_string(port);
  // With port 8080, "LOCALHOST:8080 " passes, while "localhost" and "localhost:80" do not.
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    std::string allowed(name);
    allowed += ':';
    allowed += portText;
    if (host == allowed) return true;
  }
  return false;
}

bool HostCheck::HostMalformed(const HttpRequest& request, bool http11) {
  const std::size_t count = request.HeaderCount("Host");
  return count > 1 || (http11 && count == 0);
}

bool HostCheck::OriginAllowed(const HttpRequest& request, int port) {
  std::string loopback = "http://127.0.0.1:";
  loopback.append(std::to_string(port));
  std::string localhost = "http://localhost:";
  localhost.append(std::to_string(port));
  const std::size_t count = request.HeaderCount("Origin");
  // A request with no Origin header passes.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string origin = Utf8Text::AsciiLower(Utf8Text::Trim(request.Header("Origin", i)));
    if (origin != loopback && origin != localhost) return false;
  }
  return true;
}

}  // namespace varkolin
