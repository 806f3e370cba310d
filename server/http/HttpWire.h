#pragma once

#include <boost/beast/core/error.hpp>

#include <string>

#include "server/common/HttpMessage.h"

namespace varkolin {

// The answer as it goes on the wire and the checks of a request's framing:
// what a connection writes and refuses, whoever asked for it.
class HttpWire {
 public:
  // The status line and headers; the body goes out after them as it stands.
  // The length, the connection header and the framing are the host's, never
  // a handler's.
  static std::string SerializeHead(const HttpResponse& response, bool keepAlive);
  // A refusal's answer: the reason as a JSON error object.
  static HttpResponse JsonError(int status, const std::string& message);
  // 0 when the body's framing is sound; otherwise the status to refuse the
  // request with, and the reason.
  static int TransferCodingRefusal(const HttpRequest& request, std::string& reason);
  // Whether the request expects something other than "100-continue", the
  // one expectation this server can meet.
  static bool UnmetExpectation(const HttpRequest& request);
  // A request the parser could not read, as opposed to a connection that
  // ended or failed.
  static bool IsParseError(const boost::beast::error_code& ec);
};

}  // namespace varkolin
