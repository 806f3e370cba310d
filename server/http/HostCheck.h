#pragma once

#include "server/http/HttpMessage.h"

namespace varkolin {

// Host and Origin checks against cross-site requests and DNS rebinding:
// only the loopback names with the server's port are accepted.
class HostCheck {
 public:
  static bool HostAllowed(const HttpRequest& request, int port);
  static bool OriginAllowed(const HttpRequest& request, int port);
};

}  // namespace varkolin
