#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varkolin {

// One request as the routes see it, read whole before a handler runs (the
// body within the host's cap).
struct HttpRequest {
  std::string Method;         // as sent, upper case by convention ("GET", "POST")
  std::string Path;           // the target's path, percent-decoded, without the query
  std::string Query;          // the target's text after "?" up to any "#", as sent
  std::string RemoteAddress;  // the peer's IP address as text
  std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
  std::string Body;

  // Header names compare without regard to ASCII case.
  std::size_t HeaderCount(std::string_view name) const;
  // The i-th value of a header, empty when there is none.
  std::string Header(std::string_view name, std::size_t i = 0) const;
  bool HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }
  // The first value of a query parameter, percent-decoded with "+" as a
  // blank; nullopt when the query does not name it.
  std::optional<std::string> QueryValue(std::string_view name) const;
};

// What became of an answer, known only once the host has written it or
// given up: a route that logs its answers logs this, not what it meant to send.
struct HttpDelivery {
  enum class Fate {
    Delivered,    // written whole to the client
    Refused,      // replaced by a refusal (Status, Reason) written whole instead
    Undelivered,  // the client got none of it, or not all (Reason says why)
  };
  Fate Outcome = Fate::Delivered;
  int Status = 200;           // the status sent, or meant to be sent
  std::size_t BodyBytes = 0;  // of what was sent (Refused: of the refusal)
  std::string Reason;
  // Undelivered: why the answer was replaced by a refusal, when it was
  // (Status and BodyBytes are then the refusal's); empty otherwise.
  std::string RefusedFor;
};

struct HttpResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // When set, called once with the answer's fate, on the connection's
  // thread, once what was written in its place (a refusal) has gone out or
  // failed.
  std::function<void(const HttpDelivery&)> Settled;

  // Replaces a header of that name (any case), or adds it.
  void SetHeader(std::string_view name, std::string value);
  void SetContent(std::string body, std::string contentType);
};

// What a route handler is given. On the routes that run on the solver pool
// Cancel turns true when the computation should stop: its client went away
// (ClientGone turns true as well) or a stop of the server ran out of time.
// Elsewhere both are null.
struct HttpContext {
  const HttpRequest& Request;
  HttpResponse& Response;
  const std::atomic<bool>* Cancel = nullptr;
  const std::atomic<bool>* ClientGone = nullptr;
};

}  // namespace varkolin
