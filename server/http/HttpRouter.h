#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/common/HttpMessage.h"
#include "server/http/HttpHandler.h"

namespace varkolin {

// The route table: paths compared without regard to case, a known path with
// the wrong method answered 405, HEAD routed as GET. Filled before the host
// serves and read-only afterwards, so the connections read it unlocked.
class HttpRouter {
 public:
  struct Route {
    std::string Method;
    std::string Path;  // lower case
    HttpHandler Handle;
    bool ReadsBody;
    HttpRouteKind Kind;
  };

  // What a request's method and path found.
  struct Match {
    const Route* Found = nullptr;
    // No route, but the path takes other methods: those, for a 405.
    bool PathKnown = false;
    std::string Allowed;
    // A HEAD request, answered as GET without the body.
    bool Head = false;
  };

  void Add(std::string method, std::string path, HttpHandler handler, bool readsBody,
           HttpRouteKind kind);
  Match Find(const std::string& method, std::string_view path) const;

  static HttpResponse MethodNotAllowed(const std::string& allowed);
  // Runs a handler; one that throws answers 500.
  static void Invoke(const HttpHandler& handler, HttpContext& context);

  // A request's path: the target without its query, percent-decoded.
  static std::string DecodePath(std::string_view target);
  // The target's query, after "?" and before any "#", as sent.
  static std::string QueryText(std::string_view target);

 private:
  std::vector<Route> routes_;
};

}  // namespace varkolin
