#include "server/http/HttpSession.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

#include "language/text/Utf8Text.h"
#include "server/http/HostCheck.h"
#include "server/http/HttpWire.h"
#include "server/http/RequestBody.h"

namespace varkolin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view View(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, Server& host, SolveScheduler::Lane& lane)
    : HttpConnection(std::move(socket), host), lane_(lane) {}

HttpSession::~HttpSession() {
  host_.Closed(this);
}

void HttpSession::Start() {
  host_.Opened(Self());
  beast::error_code ignored;
  stream_.socket().set_option(tcp::no_delay(true), ignored);
  asio::dispatch(stream_.get_executor(), [self = Self()] { self->WaitForRequest(true); });
}

// Its client sent the request to a server that had taken the connection, so
// the request is owed its answer. An idle connection is not closed at once:
// its client was told it may send another request and may be sending it
// right now, and a close would reset that request unanswered. It is kept
// open a moment; a request that comes meanwhile on a kept-alive connection
// is answered 503 with the close, a new connection's first one is served.
void HttpSession::Shutdown() {
  closeAfter_ = true;
  if (state_ == State::Waiting && !RequestPending()) AwaitLateRequest(!awaitingFirst_);
}

void HttpSession::WaitForRequest(bool first) {
  if (state_ == State::Closed) return;
  const bool stopping = host_.Stopping();
  if (stopping) closeAfter_ = true;
  state_ = State::Waiting;
  awaitingFirst_ = first;
  request_ = HttpRequest{};
  head_ = false;
  unreadBody_ = false;
  parser_.emplace();
  parser_->body_limit(RequestBody::kMaxBytes);
  // A pipelined request may already be here.
  // A new connection has the head limit from its start, first byte
  // included; a kept-alive one waits for its next request's first byte
  // within the idle limit, and has the head limit from there.
  headDeadline_ = Clock::now() + host_.Limit().Head;
  if (buffer_.size() > 0) return ReadHead();
  if (first) {
    Arm(headDeadline_);
  } else {
    Arm(host_.Limit().Idle);
  }
  if (stopping && !RequestPending()) AwaitLateRequest(!first);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = Self(), first](beast::error_code ec, std::size_t n) {
                            self->Disarm();
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            if (!first)
                              self->headDeadline_ = Clock::now() + self->host_.Limit().Head;
                            self->ReadHead();
                          });
}

void HttpSession::ReadHead() {
  if (state_ == State::Closed) return;
  state_ = State::Head;
  Arm(headDeadline_);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = Self()](beast::error_code ec, std::size_t) {
                            const bool timedOut = self->Disarm();
                            self->OnHead(timedOut ? beast::error::timeout : ec);
                          });
}

void HttpSession::TakeHead() {
  const auto& message = parser_->get();
  request_.Method = std::string(View(message.method_string()));
  request_.Path = HttpRouter::DecodePath(View(message.target()));
  request_.Query = HttpRouter::QueryText(View(message.target()));
  for (const auto& field : message) {
    request_.Headers.emplace_back(std::string(View(field.name_string())),
                                  std::string(View(field.value())));
  }
  beast::error_code ec;
  const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
  request_.RemoteAddress = ec ? std::string() : peer.address().to_string();
  keepAlive_ = message.keep_alive();
  // HTTP/1.0 knows no interim answers: such a client must not get one.
  http11_ = message.version() >= 11;
}

void HttpSession::OnHead(beast::error_code ec) {
  if (state_ == State::Closed || RefusedAtStop()) return;
  if (ec == http::error::body_limit) {
    TakeHead();
    return Refuse(request_.Method, request_.Path, 413, TooLargeText());
  }
  if (ec == beast::error::timeout) {
    return Refuse("", "", 408,
                  "The request head did not arrive within " +
                      std::to_string(host_.Limit().Head.count() / 1000) + " s.");
  }
  if (ec && HttpWire::IsParseError(ec) && ec != http::error::end_of_stream &&
      ec != http::error::partial_message) {
    return Refuse("", "", 400, "Bad request: " + ec.message() + ".");
  }
  if (ec) return Close();
  TakeHead();

  std::string codingReason;
  if (const int status = HttpWire::TransferCodingRefusal(request_, codingReason); status != 0) {
    return Refuse(request_.Method, request_.Path, status, codingReason);
  }
  if (HostCheck::HostMalformed(request_, http11_)) {
    return Refuse(request_.Method, request_.Path, 400,
                  "Bad request: an HTTP/1.1 request has exactly one Host header.");
  }
  // A request that began after the stop, on a connection kept open for
  // it, is answered but not served.
  if (lateToStop_)
    return Refuse(request_.Method, request_.Path, 503, "The server is stopping.", false);
  if (!host_.Allows(request_)) {
    return Refuse(request_.Method, request_.Path, 403, "Host or origin not allowed.");
  }
  if (HttpWire::UnmetExpectation(request_)) {
    return Refuse(request_.Method, request_.Path, 417,
                  "Expectation failed: only \"100-continue\" can be met.");
  }
  const bool hasBody = !parser_->is_done();
  const HttpRouter::Match match = host_.Routes().Find(request_.Method, request_.Path);
  head_ = match.Head;
  route_ = match.Found;
  if (route_ != nullptr && route_->ReadsBody && hasBody) {
    // The parser makes room for the whole of a declared length at once.
    if (std::optional<std::string> refused = HoldBody(parser_->content_length().value_or(0)))
      return Refuse(request_.Method, request_.Path, 503, *refused);
    state_ = State::Body;
    bodyStart_ = Clock::now();
    bodyBytes_ = 0;
    // A client that waits for leave to send its body gets it only now,
    // once the request is known to be wanted and within the cap. HTTP/1.0
    // knows no such leave: the expectation is ignored.
    if (http11_ && Utf8Text::EqualsIgnoreAsciiCase(Utf8Text::Trim(request_.Header("Expect")),
                                                   "100-continue")) {
      return WriteInterim();
    }
    return ReadBody();
  }
  // A body nobody reads is not read: the answer ends the connection.
  unreadBody_ = hasBody;
  if (route_ != nullptr) return Run();
  if (match.PathKnown) return Answer(HttpRouter::MethodNotAllowed(match.Allowed));
  if (!match.Head && request_.Method != "GET") {
    HttpResponse notFound;
    notFound.Status = 404;
    return Answer(std::move(notFound));
  }
  state_ = State::Quick;
  Answer(host_.StaticFile(request_));
}

std::string HttpSession::TooLargeText() const {
  return "Request body is larger than " + std::to_string(RequestBody::kMaxBytes) + " bytes.";
}

void HttpSession::WriteInterim() {
  out_ = "HTTP/1.1 100 Continue\r\n\r\n";
  Arm(host_.Limit().WriteGrace);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = Self()](beast::error_code ec, std::size_t) {
                      self->Disarm();
                      if (self->RefusedAtStop()) return;
                      if (ec) return self->Close();
                      self->ReadBody();
                    });
}

void HttpSession::ReadBody() {
  if (state_ == State::Closed) return;
  const Clock::time_point deadline = bodyStart_ + host_.Limit().BodyGrace + Allowance(bodyBytes_);
  if (deadline <= Clock::now()) return RefuseSlowBody();
  Arm(deadline);
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = Self()](beast::error_code ec, std::size_t n) {
                          const bool timedOut = self->Disarm();
                          self->OnBody(timedOut ? beast::error::timeout : ec, n);
                        });
}

void HttpSession::RefuseSlowBody() {
  Refuse(request_.Method, request_.Path, 408, "The request body arrived too slowly.");
}

void HttpSession::CutRequest() {
  if (state_ != State::Head && state_ != State::Body) return;
  cutByStop_ = true;
  beast::error_code ignored;
  stream_.socket().cancel(ignored);
}

// A request cut by the stop had begun before its deadline: it is refused
// as one the server is no longer serving, not as one its client sent too
// slowly. The head may not be whole, and then names no method or path.
bool HttpSession::RefusedAtStop() {
  if (!cutByStop_) return false;
  cutByStop_ = false;
  Refuse(state_ == State::Body ? request_.Method : std::string(),
         state_ == State::Body ? request_.Path : std::string(), 503, "The server is stopping.",
         false);
  return true;
}

void HttpSession::OnBody(beast::error_code ec, std::size_t n) {
  if (state_ == State::Closed || RefusedAtStop()) return;
  bodyBytes_ += n;
  if (ec == http::error::body_limit)
    return Refuse(request_.Method, request_.Path, 413, TooLargeText());
  if (ec == beast::error::timeout) return RefuseSlowBody();
  if (ec && HttpWire::IsParseError(ec) && ec != http::error::end_of_stream &&
      ec != http::error::partial_message) {
    return Refuse(request_.Method, request_.Path, 400, "Bad request: " + ec.message() + ".");
  }
  if (ec) return Close();
  // A body of no declared length grows as it comes.
  if (std::optional<std::string> refused = HoldBody(parser_->get().body().capacity()))
    return Refuse(request_.Method, request_.Path, 503, *refused);
  if (!parser_->is_done()) return ReadBody();
  request_.Body = std::move(parser_->get().body());
  Run();
}

void HttpSession::Run() {
  if (route_->Kind == HttpRouteKind::Solve) return RunSolve();
  state_ = State::Quick;
  if (route_->Kind == HttpRouteKind::Files) return host_.QueueRead(Self());
  HttpResponse response;
  HttpContext context{request_, response};
  HttpRouter::Invoke(route_->Handle, context);
  Answer(std::move(response));
}

// Nothing else of the session runs meanwhile but a stop's close, after
// which the answer is dropped.
void HttpSession::ExecuteRead() {
  HttpResponse response;
  if (!closed_) {
    HttpContext context{request_, response};
    HttpRouter::Invoke(route_->Handle, context);
  }
  asio::post(stream_.get_executor(), [self = Self(), response = std::move(response)]() mutable {
    if (self->state_ != State::Closed) self->Answer(std::move(response));
  });
}

void HttpSession::Answer(HttpResponse response) {
  // The request is not kept while its client reads the answer.
  Free(request_.Body);
  ReleaseBody();
  const bool keep = keepAlive_ && !closeAfter_ && !unreadBody_ && !host_.Stopping();
  std::string head = HttpWire::SerializeHead(response, keep);
  std::string body = head_ ? std::string() : std::move(response.Body);
  if (std::optional<std::string> refused = HoldAnswer(head.size() + body.size())) {
    Free(body);
    // A route that logs its answers logs the refusal too, as its own.
    if (response.Settled) return SendRefusal(503, *refused, std::move(response.Settled));
    return Refuse(request_.Method, request_.Path, 503, *refused);
  }
  Write(probe_.Complete(std::move(head)), std::move(body), !keep, std::move(response.Settled),
        response.Status);
}

// Logged once written, as a solve's answers are: a client that never got
// its refusal is not said to have read it.
void HttpSession::Refuse(const std::string& method, const std::string& path, int status,
                         const std::string& reason, bool hostile) {
  Server* host = &host_;
  WriteRefusal(status, reason,
               [host, method, path, status, reason, hostile](const HttpDelivery& fate) {
                 std::optional<HttpDelivery> undelivered;
                 if (fate.Outcome != HttpDelivery::Fate::Delivered) undelivered = fate;
                 host->Refused(method, path, status, reason, hostile, undelivered);
               });
}

void HttpSession::SendRefusal(int status, const std::string& reason,
                              const std::function<void(const HttpDelivery&)>& settled) {
  // The route learns of the refusal once it is written: a client that
  // never got it did not read a 503 either.
  std::function<void(const HttpDelivery&)> told;
  if (settled) {
    told = [settled, reason](const HttpDelivery& fate) {
      HttpDelivery refusal = fate;
      if (fate.Outcome == HttpDelivery::Fate::Delivered) {
        refusal.Outcome = HttpDelivery::Fate::Refused;
        refusal.Reason = reason;
      } else {
        refusal.RefusedFor = reason;
      }
      settled(refusal);
    };
  }
  WriteRefusal(status, reason, std::move(told));
}

void HttpSession::WriteRefusal(int status, const std::string& reason,
                               std::function<void(const HttpDelivery&)> told) {
  ReleaseBody();
  HttpResponse response = HttpWire::JsonError(status, reason);
  std::string head = probe_.Complete(HttpWire::SerializeHead(response, false));
  Write(std::move(head), std::move(response.Body), true, std::move(told), status);
}

}  // namespace varkolin
