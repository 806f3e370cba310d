#pragma once

#include "server/common/HttpMessage.h"

namespace varkolin {

// Host and Origin checks against cross-site requests and DNS rebinding:
// only the loopback names with the server's port are accepted.
class HostCheck {
 public:
  static bool HostAllowed(const HttpRequest& request, int port);
  // A request the protocol calls malformed rather than foreign: two Host
  // headers, or none on HTTP/1.1 (HTTP/1.0 may leave it out, and is then
  // refused as not allowed).
  static bool HostMalformed(const HttpRequest& request, bool http11);
  static bool OriginAllowed(const HttpRequest& request, int port);
};

}  // namespace varkolin
