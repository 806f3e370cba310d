#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "WebRoot.h"

namespace varkolin {

// One request as a route handler sees it. Reader is null when the request
// carries no body; a handler that reads the body goes through RequestBody.
struct HttpContext {
  const httplib::Request& Request;
  httplib::Response& Response;
  const httplib::ContentReader* Reader;
};

// The HTTP listener on one loopback address and port, with the route table,
// the static web files and the request checks every answer passes through.
//
// Routing is our own, on top of the library: paths are compared without
// regard to case, a known path with the wrong method answers 405, routes win
// over static files, and bodies are read only by routes that want them,
// within kMaxRequestBodyBytes.
class HttpHost {
 public:
  using Handler = std::function<void(HttpContext&)>;

  HttpHost(std::string address, int port);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Registration happens before Bind; the table is read-only afterwards.
  // readsBody: the handler reads the body itself; other routes get it
  // drained and discarded.
  void MapRoute(std::string method, std::string path, Handler handler, bool readsBody = false);
  void UseStaticFiles(std::unique_ptr<WebRoot> webRoot);

  // Takes the port exclusively (a second copy cannot share it). False when
  // the address or port cannot be bound.
  bool Bind();
  // Serves until a stop request; true after an orderly stop.
  bool Run();
  // From any thread, any number of times, also before Run has started.
  void RequestStop();
  bool IsRunning() const;

  int Port() const { return port_; }

  // Host and Origin checks against cross-site requests and DNS rebinding:
  // only the loopback names with this port are accepted.
  bool IsHostAllowed(const httplib::Request& request) const;
  bool IsOriginAllowed(const httplib::Request& request) const;

 private:
  struct Route {
    std::string Method;
    std::string Path;  // lower case
    Handler Handle;
    bool ReadsBody;
  };

  void Dispatch(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader);
  void ServeStatic(const httplib::Request& request, httplib::Response& response) const;

  std::string address_;
  int port_;
  httplib::Server server_;
  std::vector<Route> routes_;
  std::unique_ptr<WebRoot> webRoot_;

  std::mutex stopLock_;
  bool stopRequested_ = false;
  bool runFinished_ = false;
  std::condition_variable stopWake_;
};

}  // namespace varkolin
