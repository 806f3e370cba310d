#include "server/http/HttpConnection.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"

namespace varkolin {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A connection with no request after its last answer was written, or after
// a refusal, is drained for at most this long before it is closed, so the
// answer is not lost to a reset.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr std::chrono::milliseconds kStopLinger{200};
// A client still sending a body that was refused (413 on its head) keeps
// being drained while its bytes keep coming, up to this: on a loaded
// machine 32 MiB can take longer than kLinger, and closing then would reset
// the connection before the client reads its answer.
constexpr std::chrono::milliseconds kLingerCap{30000};
// Answers up to this size are sent whatever the memory budget holds:
// refusing them would save little, while the pages, the service routes and
// the small solves are answered however many large answers wait.
constexpr std::size_t kAlwaysHeldAnswer = std::size_t{1} << 20;
// Bodies up to this size are read whatever the budget holds, for the same
// reason, though counted like any other: a program is a few kilobytes, and
// one such body per connection, within the connection bound, is a small part
// of the budget. Every larger body is refused once it does not fit, so that
// held bodies cannot take the room the small solves need. A body whose
// length is not known beforehand is held as it grows.
constexpr std::size_t kAlwaysHeldBody = std::size_t{64} << 10;

// What the connections hold beside the solves, as a refusal names it.
DenseMatrixBudget::Holder& UnreadAnswers() {
  static DenseMatrixBudget::Holder holder("answers not yet read by their clients");
  return holder;
}
DenseMatrixBudget::Holder& RequestBodies() {
  static DenseMatrixBudget::Holder holder("request bodies not yet answered");
  return holder;
}

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, Server& host)
    : stream_(std::move(socket)), host_(host) {}

HttpConnection::~HttpConnection() {
  if (settled_) Undelivered("the connection ended before it was written");
  ReleaseAnswer();
  ReleaseBody();
}

bool HttpConnection::RequestPending() {
  if (buffer_.size() > 0) return true;
  beast::error_code ec;
  const std::size_t waiting = stream_.socket().available(ec);
  return !ec && waiting > 0;
}

void HttpConnection::Close() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  closed_ = true;
  Disarm();
  // The host's timer may be looking at the socket of a solve.
  std::lock_guard<std::mutex> lock(socketLock_);
  solving_ = false;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void HttpConnection::EndAtStop() {
  if (state_ == State::Writing) return Drop();
  Close();
}

// The time limits are kept as a deadline that one timer of the host looks
// at for every connection a few times a second (a timer armed and cancelled
// around every read and write costs more than the request itself). Cut off,
// a late head or body is still owed its 408 answer, so the read is
// cancelled, not the connection closed. A stale expiry (one for an
// operation that has ended since) does nothing.
void HttpConnection::Arm(Clock::time_point when) {
  ++generation_;
  timedOut_ = false;
  deadline_.store(when.time_since_epoch().count());
}

// True when the operation that just ended was cut off by its limit.
bool HttpConnection::Disarm() {
  deadline_.store(0);
  ++generation_;
  const bool timedOut = timedOut_;
  timedOut_ = false;
  return timedOut;
}

void HttpConnection::ExpireIfLate(Clock::time_point now) {
  const Clock::rep deadline = deadline_.load();
  if (deadline == 0 || deadline > now.time_since_epoch().count()) return;
  asio::post(stream_.get_executor(), [self = shared_from_this(), generation = generation_.load()] {
    if (generation != self->generation_ || self->deadline_.load() == 0 ||
        self->state_ == State::Closed)
      return;
    self->timedOut_ = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

void HttpConnection::AwaitLateRequest(bool keptAlive) {
  if (keptAlive) lateToStop_ = true;
  const Clock::time_point until = Clock::now() + kStopLinger;
  const Clock::rep armed = deadline_.load();
  if (armed == 0 || armed > until.time_since_epoch().count())
    deadline_.store(until.time_since_epoch().count());
}

std::chrono::milliseconds HttpConnection::Allowance(std::size_t bytes) const {
  return std::chrono::milliseconds(static_cast<long long>(
      1000.0 * static_cast<double>(bytes) /
      static_cast<double>(std::max<std::size_t>(host_.Limit().MinBodyBytesPerSecond, 1))));
}

std::optional<std::string> HttpConnection::HoldAnswer(std::size_t bytes) {
  ReleaseAnswer();
  std::optional<std::string> refused =
      UnreadAnswers().Hold(bytes,
                           "The answer would need " + DenseMatrixBudget::MibText(bytes) +
                               " MiB of memory until its client reads it",
                           bytes <= kAlwaysHeldAnswer);
  if (!refused) heldAnswer_ = bytes;
  return refused;
}

void HttpConnection::KeepAnswer(std::size_t bytes) {
  ReleaseAnswer();
  UnreadAnswers().Hold(bytes, "", true);
  heldAnswer_ = bytes;
}

void HttpConnection::ReleaseAnswer() {
  if (heldAnswer_ == 0) return;
  UnreadAnswers().Release(heldAnswer_);
  heldAnswer_ = 0;
}

std::optional<std::string> HttpConnection::HoldBody(std::size_t bytes) {
  if (bytes <= heldBody_) return std::nullopt;
  std::optional<std::string> refused =
      RequestBodies().Hold(bytes - heldBody_,
                           "The request body would need " + DenseMatrixBudget::MibText(bytes) +
                               " MiB of memory until it is answered",
                           bytes <= kAlwaysHeldBody);
  if (!refused) heldBody_ = bytes;
  return refused;
}

void HttpConnection::PassBody(DenseMatrixBudget& share) {
  share.TakeOver(RequestBodies(), heldBody_);
  heldBody_ = 0;
}

void HttpConnection::ReleaseBody() {
  if (heldBody_ == 0) return;
  RequestBodies().Release(heldBody_);
  heldBody_ = 0;
}

void HttpConnection::Free(std::string& text) {
  std::string().swap(text);
}

// The head and the body go out in gathered writes: a large answer is not
// copied behind its head. They go out piece by piece, as the client takes
// them, so that a client that takes nothing is seen.
void HttpConnection::Write(std::string head, std::string body, bool close,
                           std::function<void(const HttpDelivery&)> settled, int status) {
  settled_ = std::move(settled);
  status_ = status;
  out_ = std::move(head);
  outBody_ = std::move(body);
  if (state_ == State::Closed)
    return Undelivered("the connection was closed before it was written");
  state_ = State::Writing;
  const std::size_t bytes = out_.size() + outBody_.size();
  if (heldAnswer_ == 0) {
    UnreadAnswers().Hold(bytes, "", true);
    heldAnswer_ = bytes;
  }
  written_ = 0;
  closeAfterWrite_ = close;
  writeEnd_ = Clock::now() + host_.Limit().WriteGrace + Allowance(bytes);
  WriteSome();
}

// The whole answer has its time at the minimum rate; a client that takes
// none of it for the grace is dropped before that, so a client that reads
// nothing holds the answer's memory for the grace whatever its size.
void HttpConnection::WriteSome() {
  Arm(std::min(writeEnd_, Clock::now() + host_.Limit().WriteGrace));
  const std::size_t headLeft = written_ < out_.size() ? out_.size() - written_ : 0;
  const std::array<asio::const_buffer, 2> pieces{
      asio::buffer(out_) + (out_.size() - headLeft),
      asio::buffer(outBody_) + (written_ - (out_.size() - headLeft))};
  stream_.async_write_some(pieces,
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             const bool late = self->Disarm();
                             self->written_ += n;
                             const std::size_t whole = self->out_.size() + self->outBody_.size();
                             if (ec) {
                               self->Undelivered(self->FailureText(late, ec, whole));
                               self->Written();
                               return late ? self->Drop() : self->Close();
                             }
                             if (self->written_ < whole) return self->WriteSome();
                             if (self->settled_) {
                               self->settled_({.Outcome = HttpDelivery::Fate::Delivered,
                                               .Status = self->status_,
                                               .BodyBytes = self->outBody_.size(),
                                               .Reason = {},
                                               .RefusedFor = {}});
                               self->settled_ = nullptr;
                             }
                             self->Written();
                             // An answer that let the client keep the connection is followed by
                             // a wait for its next request even in a stop: the client may have
                             // sent it already.
                             if (self->closeAfterWrite_) return self->Linger();
                             self->WaitForRequest(false);
                           });
}

std::string HttpConnection::FailureText(bool late, const boost::system::error_code& ec,
                                        std::size_t whole) const {
  const std::string sent = std::to_string(written_) + " of " + std::to_string(whole) + " bytes";
  if (late) {
    return "its client took " + sent + " within the time it had and was dropped";
  }
  if (closed_) return "the connection was closed as the server stopped, after " + sent;
  return "the connection failed after " + sent + ": " + ec.message();
}

void HttpConnection::Undelivered(std::string reason) {
  if (!settled_) return;
  const std::function<void(const HttpDelivery&)> settled = std::move(settled_);
  settled_ = nullptr;
  settled({.Outcome = HttpDelivery::Fate::Undelivered,
           .Status = status_,
           .BodyBytes = outBody_.size(),
           .Reason = std::move(reason),
           .RefusedFor = {}});
}

// The answer's memory goes back at once: a kept connection would hold it
// until its next answer.
void HttpConnection::Written() {
  Free(outBody_);
  ReleaseAnswer();
}

void HttpConnection::Drop() {
  if (state_ == State::Closed) return;
  beast::error_code ignored;
  stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  Close();
}

// Closing with unread bytes from the client would reset the connection and
// could destroy the answer before the client has read it: the sending side
// is shut first and what still comes in is read away.
void HttpConnection::Linger() {
  if (state_ == State::Closed) return;
  state_ = State::Lingering;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // A stopping server does not wait long for clients that keep the
  // connection open after reading their answer.
  const bool stopping = host_.Stopping();
  lingerUntil_ = Clock::now() + (stopping ? kStopLinger : kLinger);
  lingerCap_ = stopping ? lingerUntil_ : Clock::now() + kLingerCap;
  Drain();
}

void HttpConnection::Drain() {
  if (state_ == State::Closed) return;
  if (Clock::now() >= lingerUntil_) return Close();
  Arm(lingerUntil_);
  stream_.async_read_some(
      asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->Disarm();
        if (ec) return self->Close();
        // Still sending: give it the linger time again, within the cap.
        self->lingerUntil_ =
            std::min(self->lingerCap_, std::max(self->lingerUntil_, Clock::now() + kLinger));
        self->Drain();
      });
}

}  // namespace varkolin
