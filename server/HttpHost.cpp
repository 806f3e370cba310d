#include "HttpHost.h"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include "RequestBody.h"
#include "ServerJson.h"
#include "Utf8Text.h"

namespace varkolin {

namespace {

// The library's default sets SO_REUSEPORT, which would let a second copy of
// the server bind the same port and take half of the connections. With
// SO_REUSEADDR alone a restart still binds at once past TIME_WAIT sockets.
void ExclusivePortOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

bool HasBody(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  if (!request.has_header("Content-Length")) return false;
  const std::string declared = request.get_header_value("Content-Length");
  return Utf8Text::Trim(declared).find_first_not_of('0') != std::string_view::npos;
}

void WriteJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json; charset=utf-8");
}

}  // namespace

HttpHost::HttpHost(std::string address, int port) : address_(std::move(address)), port_(port) {
  server_.set_socket_options(ExclusivePortOptions);
  // Requests whose length is declared too large are refused before a byte
  // of the body is kept; chunked bodies are capped by RequestBody.
  server_.set_payload_max_length(RequestBody::kMaxBytes);
  server_.set_keep_alive_max_count(100);
  // Headers and body leave in separate writes; with Nagle's algorithm the
  // body would wait for the client's delayed ACK (~40 ms) on every answer.
  server_.set_tcp_nodelay(true);

  // What escapes a handler is answered plainly: the default handler would
  // copy the exception's text into a response header.
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.headers.clear();
    response.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });

  // Requests without a body are answered here, before the library's own
  // routing; those with one reach the catch-all content-reader routes below,
  // which hand the body to the route or drain it.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (HasBody(request) && (request.method == "POST" || request.method == "PUT" ||
                             request.method == "PATCH" || request.method == "DELETE")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Dispatch(request, response, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) { Dispatch(request, response, &reader); };
  server_.Post(".*", withBody);
  server_.Put(".*", withBody);
  server_.Patch(".*", withBody);
  server_.Delete(".*", withBody);
}

HttpHost::~HttpHost() { RequestStop(); }

void HttpHost::MapRoute(std::string method, std::string path, Handler handler, bool readsBody) {
  routes_.push_back(Route{std::move(method), Utf8Text::AsciiLower(path), std::move(handler), readsBody});
}

void HttpHost::UseStaticFiles(std::unique_ptr<WebRoot> webRoot) { webRoot_ = std::move(webRoot); }

bool HttpHost::Bind() { return server_.bind_to_port(address_, port_); }

bool HttpHost::Run() {
  // The library ignores a stop that comes before its accept loop runs; this
  // helper holds a request until the loop is up and issues exactly one stop.
  std::thread stopper([this] {
    std::unique_lock<std::mutex> lock(stopLock_);
    stopWake_.wait(lock, [this] { return stopRequested_ || runFinished_; });
    while (!runFinished_) {
      if (server_.is_running()) {
        server_.stop();
        break;
      }
      stopWake_.wait_for(lock, std::chrono::milliseconds(10));
    }
  });
  const bool ok = server_.listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    runFinished_ = true;
  }
  stopWake_.notify_all();
  stopper.join();
  return ok;
}

void HttpHost::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stopRequested_ = true;
  }
  stopWake_.notify_all();
}

bool HttpHost::IsRunning() const { return server_.is_running(); }

bool HttpHost::IsHostAllowed(const httplib::Request& request) const {
  if (request.get_header_value_count("Host") != 1) return false;
  const std::string host = Utf8Text::AsciiLower(Utf8Text::Trim(request.get_header_value("Host")));
  const std::string port = std::to_string(port_);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.size() == name.size() + 1 + port.size() && host.compare(0, name.size(), name) == 0 &&
        host[name.size()] == ':' && host.compare(name.size() + 1, port.size(), port) == 0) {
      return true;
    }
  }
  return false;
}

bool HttpHost::IsOriginAllowed(const httplib::Request& request) const {
  std::string loopback = "http://127.0.0.1:";
  loopback.append(std::to_string(port_));
  std::string localhost = "http://localhost:";
  localhost.append(std::to_string(port_));
  const std::size_t count = request.get_header_value_count("Origin");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string origin = Utf8Text::AsciiLower(Utf8Text::Trim(request.get_header_value("Origin", i)));
    if (origin != loopback && origin != localhost) return false;
  }
  return true;
}

void HttpHost::Dispatch(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader) {
  if (!IsHostAllowed(request) || (request.method == "POST" && !IsOriginAllowed(request))) {
    RequestBody::Drain(request, response, reader);
    WriteJson(response, 403, ServerJson::ErrorObject("Host or origin not allowed."));
    return;
  }

  const std::string path = Utf8Text::AsciiLower(request.path);
  bool pathKnown = false;
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.Path != path) continue;
    if (route.Method == request.method) {
      if (!route.ReadsBody) RequestBody::Drain(request, response, reader);
      HttpContext context{request, response, route.ReadsBody ? reader : nullptr};
      route.Handle(context);
      return;
    }
    pathKnown = true;
    if (allowed.find(route.Method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + route.Method;
  }

  RequestBody::Drain(request, response, reader);
  if (pathKnown) {
    response.status = 405;
    response.set_header("Allow", allowed);
    return;
  }
  if (request.method == "GET" || request.method == "HEAD") {
    ServeStatic(request, response);
    return;
  }
  response.status = 404;
}

void HttpHost::ServeStatic(const httplib::Request& request, httplib::Response& response) const {
  if (webRoot_ != nullptr) {
    if (std::optional<WebRoot::File> file = webRoot_->Lookup(request.path)) {
      response.status = 200;
      response.body = std::move(file->Body);
      response.set_header("Content-Type", file->ContentType);
      return;
    }
  }
  response.status = 404;
}

}  // namespace varkolin
