#include "server/http/HttpWire.h"

#include <boost/beast/http.hpp>

#include <algorithm>
#include <string_view>

#include "language/text/Utf8Text.h"
#include "server/common/ServerJson.h"

namespace varkolin {

namespace http = boost::beast::http;

namespace {

std::string ReasonPhrase(int status) {
  if (status == 499) return "Client Closed Request";
  const boost::beast::string_view text =
      http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  const std::string_view reason(text.data(), text.size());
  return reason == "<unknown-status>" ? std::string("Status") : std::string(reason);
}

// Header names and values from a handler never carry a line break: that
// would let a value start a header or a body of its own.
std::string HeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

// Calls `visit` with every non-empty member of a comma-separated header,
// over all of its lines, trimmed.
template <class Visit>
void ForEachListMember(const HttpRequest& request, std::string_view name, Visit visit) {
  const std::size_t count = request.HeaderCount(name);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = request.Header(name, i);
    std::size_t from = 0;
    while (from <= value.size()) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      const std::string_view member =
          Utf8Text::Trim(std::string_view(value).substr(from, comma - from));
      from = comma + 1;
      if (!member.empty()) visit(member);
    }
  }
}

}  // namespace

std::string HttpWire::SerializeHead(const HttpResponse& response, bool keepAlive) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.Status) + " " + ReasonPhrase(response.Status) + "\r\n";
  for (const auto& [name, value] : response.Headers) {
    if (Utf8Text::EqualsIgnoreAsciiCase(name, "Content-Length") ||
        Utf8Text::EqualsIgnoreAsciiCase(name, "Connection") ||
        Utf8Text::EqualsIgnoreAsciiCase(name, "Transfer-Encoding")) {
      continue;
    }
    out += HeaderText(name);
    out += ": ";
    out += HeaderText(value);
    out += "\r\n";
  }
  // A 304 has no body, and a length there would claim the file's.
  if (response.Status != 304)
    out += "Content-Length: " + std::to_string(response.Body.size()) + "\r\n";
  if (!keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

HttpResponse HttpWire::JsonError(int status, const std::string& message) {
  HttpResponse response;
  response.Status = status;
  response.SetContent(ServerJson::ErrorObject(message), "application/json; charset=utf-8");
  return response;
}

// A body framed by a transfer coding we do not decode has no end we could
// find: reading on would take its bytes for a request of their own (and a
// proxy that reads the header otherwise would let one through unseen). So
// such a request is refused and its connection closed.
int HttpWire::TransferCodingRefusal(const HttpRequest& request, std::string& reason) {
  std::size_t chunked = 0;
  bool other = false;
  ForEachListMember(request, "Transfer-Encoding", [&](std::string_view coding) {
    if (Utf8Text::EqualsIgnoreAsciiCase(coding, "chunked")) {
      ++chunked;
    } else {
      other = true;
    }
  });
  if (other) {
    reason = "Only the chunked transfer coding is implemented.";
    return 501;
  }
  if (chunked > 1) {
    reason = "Bad request: the chunked transfer coding is applied more than once.";
    return 400;
  }
  return 0;
}

bool HttpWire::UnmetExpectation(const HttpRequest& request) {
  bool unmet = false;
  ForEachListMember(request, "Expect", [&](std::string_view member) {
    unmet = unmet || !Utf8Text::EqualsIgnoreAsciiCase(member, "100-continue");
  });
  return unmet;
}

bool HttpWire::IsParseError(const boost::beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace varkolin
