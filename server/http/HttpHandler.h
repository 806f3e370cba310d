#pragma once

#include <functional>

#include "server/common/HttpMessage.h"

namespace varkolin {

// What answers a route, and where it runs.
using HttpHandler = std::function<void(HttpContext&)>;

enum class HttpRouteKind {
  Quick,  // answered on an I/O thread: it must not block
  Solve,  // takes a solver slot and may be cancelled
  Files,  // reads files: answered on a reader thread, never on an I/O thread
};

}  // namespace varkolin
