#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/common/HttpMessage.h"
#include "server/http/HttpHandler.h"
#include "server/http/HttpLimits.h"
#include "server/http/WebRoot.h"

namespace varkolin {

// The HTTP listener on one loopback address and port, with the route table,
// the static web files and the request checks every answer passes through.
//
// Connections cost no thread while they wait: a few event loops, a thread
// each, read requests and write answers for all of them, with time limits
// on the way in. The routes that compute (the solves) take one of a limited
// number of solver slots (the others wait in line); a solve that finds a
// slot runs on its loop's thread, and a helper thread serves the rest of
// that loop should it take more than a moment, so the service routes and
// the pages are answered while every slot is busy. A solve whose client
// goes away is told so through its context and stops. The routes that read
// files (a log folder may hold anything, on a disk of any speed) are
// answered by a few reader threads of their own, one request at a time
// each, so that no read holds up a loop.
//
// Routing is our own: paths are compared without regard to case, a known
// path with the wrong method answers 405, HEAD is answered as GET without
// a body, routes win over static files, and bodies are read whole only for
// the routes that take one, within RequestBody::kMaxBytes.
class HttpHost {
 public:
  using Handler = HttpHandler;
  using RouteKind = HttpRouteKind;
  using Limits = HttpLimits;
  // Refused requests (403, 408, 413, 400, 503 in a stop or over the
  // connection bound) are reported through this, one line each, without the
  // body. `hostile` tells the requests refused for what they are (foreign,
  // malformed, too slow or too large) or for what a flood of them would
  // cost, which can come without end, from those refused only because the
  // server is stopping, each owed its line.
  using RefusalLog = std::function<void(const std::string& line, bool hostile)>;

  HttpHost(std::string address, int port);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Registration happens before Bind; the table is read-only afterwards.
  // readsBody: the handler gets the body; other routes answer a request
  // that carries one and then close the connection.
  void MapRoute(std::string method, std::string path, Handler handler, bool readsBody = false,
                RouteKind kind = RouteKind::Quick);
  void UseStaticFiles(std::unique_ptr<WebRoot> webRoot);
  void SetRefusalLog(RefusalLog log);
  void SetLimits(const Limits& limits);
  // Called once, on a host thread, when Run serves: the port is bound and
  // connections are being taken.
  void SetStartedHook(std::function<void()> hook);
  // How many solves may run at once; 0 (the default) means one per core
  // but two.
  void SetSolverThreads(std::size_t count);

  // Takes the port exclusively (a second copy cannot share it). False when
  // the address or port cannot be bound.
  bool Bind();
  // Serves until a stop request; true after an orderly stop.
  bool Run();
  // From any thread, any number of times, also before Run has started. New
  // connections are refused, idle ones closed, and every request already
  // being answered is answered. Solves still waiting for a slot keep their
  // places and start as slots free; at Limits::StopDeadline the running
  // solves are cancelled and those still waiting answered as cancelled.
  void RequestStop();
  bool IsRunning() const;

  int Port() const { return port_; }

  // Host and Origin checks against cross-site requests and DNS rebinding:
  // only the loopback names with this port are accepted.
  bool IsHostAllowed(const HttpRequest& request) const;
  bool IsOriginAllowed(const HttpRequest& request) const;

  // A request's path: the target without its query, percent-decoded.
  static std::string DecodePath(std::string_view target);
  // The target's query, after "?" and before any "#", as sent.
  static std::string QueryText(std::string_view target);
  // The log line of a refused request (method and path may be empty when
  // the request could not be read that far).
  static std::string RefusalText(std::string_view method, std::string_view path, int status,
                                 std::string_view reason);

  struct Impl;

 private:
  std::string address_;
  int port_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varkolin
