#include "server/http/HttpHost.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "language/text/Utf8Text.h"
#include "server/LogText.h"
#include "server/ServerJson.h"
#include "server/http/ClientWatch.h"
#include "server/http/RequestBody.h"

namespace varkolin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Event loops, a thread each, that read, write and answer the quick routes.
// Under a load of many small requests they are most of the work: half the
// cores, two to four.
std::size_t IoThreads() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

// The backlog a burst of connects needs; the kernel lowers it to somaxconn.
constexpr int kMinBacklog = 512;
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
// After the stop deadline cancelled the solves, connections still open
// after this are closed whatever they do.
constexpr std::chrono::milliseconds kStopGrace{5000};
// How often the loops are looked at for a thread stuck in a long solve.
constexpr std::chrono::microseconds kWatchInterval{1000};
// Connections taken from the backlog at once before the acceptor waits again.
constexpr int kAcceptBatch = 64;
// Reader threads for the routes that read files. Each read is bounded by
// its route; two at a time bound the memory they take together, and the
// others wait in line without holding a thread.
constexpr std::size_t kReaderThreads = 2;
// Sent to a half-closed client while its request is solved, to learn
// whether it is still there without promising an outcome.
constexpr std::string_view kProbe = "HTTP/1.1 102 Processing\r\n\r\n";

std::string_view View(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

struct Route {
  std::string Method;
  std::string Path;  // lower case
  HttpHost::Handler Handle;
  bool ReadsBody;
  HttpHost::RouteKind Kind;
};

std::string ReasonPhrase(int status) {
  if (status == 499) return "Client Closed Request";
  const std::string_view reason =
      View(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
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

// The whole answer as it goes on the wire. The length, the connection
// header and the framing are the host's, never a handler's.
// The status line and headers; the body goes out after them as it stands.
std::string SerializeHead(const HttpResponse& response, bool keepAlive) {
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

HttpResponse JsonError(int status, const std::string& message) {
  HttpResponse response;
  response.Status = status;
  response.SetContent(ServerJson::ErrorObject(message), kJsonType);
  return response;
}

// A body framed by a transfer coding we do not decode has no end we could
// find: reading on would take its bytes for a request of their own (and a
// proxy that reads the header otherwise would let one through unseen). So
// such a request is refused and its connection closed. 0: the framing is
// sound (no coding, or chunked once and last).
int TransferCodingRefusal(const HttpRequest& request, std::string& reason) {
  const std::size_t count = request.HeaderCount("Transfer-Encoding");
  std::size_t chunked = 0;
  bool other = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = request.Header("Transfer-Encoding", i);
    std::size_t from = 0;
    while (from <= value.size()) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      const std::string_view coding =
          Utf8Text::Trim(std::string_view(value).substr(from, comma - from));
      from = comma + 1;
      if (coding.empty()) continue;
      if (Utf8Text::EqualsIgnoreAsciiCase(coding, "chunked")) {
        ++chunked;
      } else {
        other = true;
      }
    }
  }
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

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// More descriptors than the soft limit's usual 1024 are needed for a few
// thousand connections; the hard limit is the system's word.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Backlog() {
  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  return std::max(kMinBacklog, somaxconn);
}

class Session;

}  // namespace

struct HttpHost::Impl {
  explicit Impl(HttpHost& owner) : Owner(owner) {
    for (std::size_t i = 0; i < IoThreads(); ++i) Loops.push_back(std::make_unique<Loop>());
    Control.emplace(asio::make_strand(Main().Io));
    Acceptor.emplace(AcceptIo);
    StopTimer.emplace(*Control);
    AcceptRetry.emplace(AcceptIo);
    Reaper.emplace(*Control);
  }

  HttpHost& Owner;
  std::vector<Route> Routes;
  std::unique_ptr<WebRoot> Web;
  RefusalLog Refusals;
  std::function<void()> Started;
  Limits Limit;
  std::size_t SolverThreads = 0;

  // The event loops: one thread each, every connection on one of them, so
  // the threads never hand work to each other. A solve runs on the thread
  // that read its request, which saves handing it to another thread and
  // back; should it take a while, a helper thread takes over serving the
  // rest of that loop until the solve ends (Watch).
  struct Loop {
    // No concurrency hint of one thread: a helper may serve the loop too.
    asio::io_context Io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;
    std::atomic<int> Running{0};  // threads serving the loop
    std::atomic<int> Solving{0};  // of those, the ones inside a solve
    std::atomic<std::uint64_t> SolveEnds{0};
    std::atomic<bool> HelpAsked{false};
    // The watcher's own view at its last look.
    bool SeenStuck = false;
    std::uint64_t SeenEnds = 0;
  };
  std::vector<std::unique_ptr<Loop>> Loops;
  std::atomic<std::size_t> NextLoop{0};
  Loop& Main() { return *Loops.front(); }

  // The stop timers and the connection checks live on one strand of the
  // first loop.
  std::optional<asio::strand<asio::io_context::executor_type>> Control;
  // Connections are taken on a thread of their own: a burst of connects
  // then delays no loop's requests.
  asio::io_context AcceptIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> AcceptGuard;
  std::thread AcceptThread;
  std::optional<tcp::acceptor> Acceptor;
  std::optional<asio::steady_timer> StopTimer;
  std::optional<asio::steady_timer> AcceptRetry;
  std::optional<asio::steady_timer> Reaper;
  // A running solve's client is looked at the moment its socket has news,
  // the reaper's look a fallback.
  ClientWatch Clients;
  // Under SessionsLock: the reaper runs while there are connections and
  // sleeps with the server when there are none.
  bool ReaperArmed = false;
  void ArmReaper();
  void Reap();

  // At most SolverSlots solves run at a time; the others wait in line.
  std::size_t SolverSlots = 1;
  std::mutex SolveLock;
  std::size_t ActiveSolves = 0;
  // Owning: a session waiting in line has no operation pending that would
  // keep it alive.
  std::deque<std::shared_ptr<Session>> WaitingSolves;
  bool TakeSolverSlot(const std::shared_ptr<Session>& session);
  void ReleaseSolverSlot();

  std::mutex HelpLock;
  // Helpers and the watcher wait on conditions of their own: a wake-up
  // meant for a helper (a solve handed over by notify_one) must never be
  // taken by the watcher, which would leave the solve and its slot waiting
  // until some later wake-up.
  std::condition_variable HelpWake;
  std::condition_variable WatchWake;
  std::deque<Loop*> HelpQueue;
  std::deque<std::shared_ptr<Session>> SolveQueue;
  bool ThreadsStop = false;
  std::vector<std::thread> Helpers;
  std::thread Watcher;
  // Solves running on a loop's own thread: the watcher looks while there
  // are any and sleeps otherwise.
  std::atomic<int> SolvesOnLoops{0};
  void SolveOnLoopBegins();
  void SolveOnLoopEnds() { --SolvesOnLoops; }
  void Watch();
  void Help();

  // The requests of file routes waiting for a reader, owning as the solves
  // waiting in line are.
  std::mutex ReadLock;
  std::condition_variable ReadWake;
  std::deque<std::shared_ptr<Session>> ReadQueue;
  bool ReadersStop = false;
  std::vector<std::thread> Readers;
  void QueueRead(std::shared_ptr<Session> session);
  void Read();

  std::mutex SessionsLock;
  std::unordered_map<Session*, std::weak_ptr<Session>> Sessions;

  std::mutex StateLock;
  bool Running = false;
  bool StopRequested = false;
  std::atomic<bool> Stopping{false};
  // Written and read on the control executor only.
  bool BacklogTaken = false;

  void Accept();
  void Admit(tcp::socket socket, Loop& loop);
  void RefuseConnection(tcp::socket& socket);
  void BeginStop();
  // The second half of the stop, once the backlog is taken and the
  // listener closed; on the control executor.
  void StopSessions();
  void CheckStopped();
  // Runs the action for each session, on its own executor or right here.
  template <class Action>
  void ForEachSession(Action action, bool onSessionExecutor = true);
  void Refused(const std::string& method, const std::string& path, int status,
               const std::string& reason) {
    if (Refusals) Refusals(HttpHost::RefusalText(method, path, status, reason));
  }
  const Route* Find(const std::string& method, const std::string& path, bool& pathKnown,
                    std::string& allowed) const;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpHost::Impl& host, HttpHost::Impl::Loop& loop)
      : stream_(std::move(socket)), host_(host), loop_(loop) {}

  ~Session() {
    {
      std::lock_guard<std::mutex> lock(host_.SessionsLock);
      host_.Sessions.erase(this);
    }
    if (host_.Stopping) asio::post(*host_.Control, [&host = host_] { host.CheckStopped(); });
  }

  void Start() {
    {
      std::lock_guard<std::mutex> lock(host_.SessionsLock);
      host_.Sessions.emplace(this, weak_from_this());
      host_.ArmReaper();
    }
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->WaitForRequest(true); });
  }

  // A stop began: a connection whose request has arrived, in whole or in
  // part, is answered and then closed. Its client sent the request to a
  // server that had taken the connection, so the request is owed its
  // answer. An idle one is not closed at once: its client was told it may
  // send another request and may be sending it right now, and a close
  // would reset that request unanswered. It is kept open a moment, and a
  // request that comes meanwhile is answered 503 with the close.
  void Shutdown() {
    closeAfter_ = true;
    if (state_ == State::Waiting && !RequestPending()) AwaitLateRequest();
  }

  // The stop ran out of time: a running solve is asked to end. Called from
  // any thread: the session's own executor is busy while it solves.
  void CancelSolve() {
    if (solving_) cancel_ = true;
  }

  auto GetExecutor() { return stream_.get_executor(); }

  // Bytes of a request are here, read or still in the socket.
  bool RequestPending() {
    if (buffer_.size() > 0) return true;
    beast::error_code ec;
    const std::size_t waiting = stream_.socket().available(ec);
    return !ec && waiting > 0;
  }

  void Close() {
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

 private:
  enum class State { Waiting, Head, Body, Quick, Solving, Writing, Lingering, Closed };

  // The time limits are kept as a deadline that one timer of the host looks
  // at for every connection a few times a second (a timer armed and
  // cancelled around every read and write costs more than the request
  // itself). Cut off, a late head or body is still owed its 408 answer, so
  // the read is cancelled, not the connection closed. A stale expiry (one
  // for an operation that has ended since) does nothing.
  void Arm(Clock::time_point when) {
    ++generation_;
    timedOut_ = false;
    deadline_.store(when.time_since_epoch().count());
  }
  void Arm(std::chrono::milliseconds after) { Arm(Clock::now() + after); }
  // True when the operation that just ended was cut off by its limit.
  bool Disarm() {
    deadline_.store(0);
    ++generation_;
    const bool timedOut = timedOut_;
    timedOut_ = false;
    return timedOut;
  }

 public:
  // From the host's timer: cuts off an operation whose deadline has passed.
  void ExpireIfLate(Clock::time_point now) {
    const Clock::rep deadline = deadline_.load();
    if (deadline == 0 || deadline > now.time_since_epoch().count()) return;
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), generation = generation_.load()] {
                 if (generation != self->generation_ || self->deadline_.load() == 0 ||
                     self->state_ == State::Closed)
                   return;
                 self->timedOut_ = true;
                 beast::error_code ignored;
                 self->stream_.socket().cancel(ignored);
               });
  }

 private:
  void AwaitLateRequest() {
    lateToStop_ = true;
    const Clock::time_point until = Clock::now() + kStopLinger;
    const Clock::rep armed = deadline_.load();
    if (armed == 0 || armed > until.time_since_epoch().count())
      deadline_.store(until.time_since_epoch().count());
  }

  void WaitForRequest(bool first) {
    if (state_ == State::Closed) return;
    const bool stopping = host_.Stopping;
    if (stopping) closeAfter_ = true;
    state_ = State::Waiting;
    request_ = HttpRequest{};
    head_ = false;
    unreadBody_ = false;
    parser_.emplace();
    parser_->body_limit(RequestBody::kMaxBytes);
    // A pipelined request may already be here.
    // A new connection has the head limit from its start, first byte
    // included; a kept-alive one waits for its next request's first byte
    // within the idle limit, and has the head limit from there.
    headDeadline_ = Clock::now() + host_.Limit.Head;
    if (buffer_.size() > 0) return ReadHead();
    if (first) {
      Arm(headDeadline_);
    } else {
      Arm(host_.Limit.Idle);
    }
    if (stopping && !RequestPending()) AwaitLateRequest();
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), first](
                                                       beast::error_code ec, std::size_t n) {
      self->Disarm();
      if (ec) return self->Close();
      self->buffer_.commit(n);
      if (!first) self->headDeadline_ = Clock::now() + self->host_.Limit.Head;
      self->ReadHead();
    });
  }

  void ReadHead() {
    if (state_ == State::Closed) return;
    state_ = State::Head;
    Arm(headDeadline_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              const bool timedOut = self->Disarm();
                              self->OnHead(timedOut ? beast::error::timeout : ec);
                            });
  }

  void TakeHead() {
    const auto& message = parser_->get();
    request_.Method = std::string(View(message.method_string()));
    request_.Path = HttpHost::DecodePath(View(message.target()));
    request_.Query = HttpHost::QueryText(View(message.target()));
    for (const auto& field : message) {
      request_.Headers.emplace_back(std::string(View(field.name_string())),
                                    std::string(View(field.value())));
    }
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    request_.RemoteAddress = ec ? std::string() : peer.address().to_string();
    keepAlive_ = message.keep_alive();
    // HTTP/1.0 knows no interim answers: such a client must not get one.
    interimAllowed_ = message.version() >= 11;
  }

  void OnHead(beast::error_code ec) {
    if (state_ == State::Closed) return;
    if (ec == http::error::body_limit) {
      TakeHead();
      return Refuse(request_.Method, request_.Path, 413, TooLargeText());
    }
    if (ec == beast::error::timeout) {
      return Refuse("", "", 408,
                    "The request head did not arrive within " +
                        std::to_string(host_.Limit.Head.count() / 1000) + " s.");
    }
    if (ec && IsParseError(ec) && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Refuse("", "", 400, "Bad request: " + ec.message() + ".");
    }
    if (ec) return Close();
    TakeHead();

    std::string codingReason;
    if (const int status = TransferCodingRefusal(request_, codingReason); status != 0) {
      return Refuse(request_.Method, request_.Path, status, codingReason);
    }
    // A request that began after the stop, on a connection kept open for
    // it, is answered but not served.
    if (lateToStop_) return Refuse(request_.Method, request_.Path, 503, "The server is stopping.");
    if (!host_.Owner.IsHostAllowed(request_) ||
        (request_.Method == "POST" && !host_.Owner.IsOriginAllowed(request_))) {
      return Refuse(request_.Method, request_.Path, 403, "Host or origin not allowed.");
    }
    const bool hasBody = !parser_->is_done();
    const std::string method = request_.Method == "HEAD" ? std::string("GET") : request_.Method;
    head_ = request_.Method == "HEAD";
    bool pathKnown = false;
    std::string allowed;
    route_ = host_.Find(method, Utf8Text::AsciiLower(request_.Path), pathKnown, allowed);
    if (route_ != nullptr && route_->ReadsBody && hasBody) {
      state_ = State::Body;
      bodyStart_ = Clock::now();
      bodyBytes_ = 0;
      // A client that waits for leave to send its body gets it only now,
      // once the request is known to be wanted and within the cap.
      if (Utf8Text::EqualsIgnoreAsciiCase(Utf8Text::Trim(request_.Header("Expect")),
                                          "100-continue")) {
        return WriteInterim();
      }
      return ReadBody();
    }
    // A body nobody reads is not read: the answer ends the connection.
    unreadBody_ = hasBody;
    if (route_ != nullptr) return Run();
    if (pathKnown) {
      HttpResponse response;
      response.Status = 405;
      response.SetHeader("Allow", allowed);
      return Answer(std::move(response));
    }
    if (method == "GET") return ServeStatic();
    HttpResponse notFound;
    notFound.Status = 404;
    Answer(std::move(notFound));
  }

  std::string TooLargeText() const {
    return "Request body is larger than " + std::to_string(RequestBody::kMaxBytes) + " bytes.";
  }

  void WriteInterim() {
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(host_.Limit.WriteGrace);
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->Disarm();
                        if (ec) return self->Close();
                        self->ReadBody();
                      });
  }

  void ReadBody() {
    if (state_ == State::Closed) return;
    // At least the minimum rate on average: a client that drips its body
    // runs out of time however steadily it drips.
    const auto allowance = std::chrono::milliseconds(static_cast<long long>(
        1000.0 * static_cast<double>(bodyBytes_) /
        static_cast<double>(std::max<std::size_t>(host_.Limit.MinBodyBytesPerSecond, 1))));
    const Clock::time_point deadline = bodyStart_ + host_.Limit.BodyGrace + allowance;
    if (deadline <= Clock::now()) return RefuseSlowBody();
    Arm(deadline);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            const bool timedOut = self->Disarm();
                            self->OnBody(timedOut ? beast::error::timeout : ec, n);
                          });
  }

  void RefuseSlowBody() {
    Refuse(request_.Method, request_.Path, 408, "The request body arrived too slowly.");
  }

  void OnBody(beast::error_code ec, std::size_t n) {
    if (state_ == State::Closed) return;
    bodyBytes_ += n;
    if (ec == http::error::body_limit)
      return Refuse(request_.Method, request_.Path, 413, TooLargeText());
    if (ec == beast::error::timeout) return RefuseSlowBody();
    if (ec && IsParseError(ec) && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Refuse(request_.Method, request_.Path, 400, "Bad request: " + ec.message() + ".");
    }
    if (ec) return Close();
    if (!parser_->is_done()) return ReadBody();
    request_.Body = std::move(parser_->get().body());
    Run();
  }

  void Run() {
    if (route_->Kind == HttpHost::RouteKind::Solve) return RunSolve();
    state_ = State::Quick;
    if (route_->Kind == HttpHost::RouteKind::Files) return host_.QueueRead(shared_from_this());
    HttpResponse response;
    HttpContext context{request_, response};
    Invoke(route_->Handle, context);
    Answer(std::move(response));
  }

  static void Invoke(const HttpHost::Handler& handler, HttpContext& context) {
    try {
      handler(context);
    } catch (...) {
      // The answer carries no text of the exception: it could hold
      // anything, and a header would be the wrong place for it.
      context.Response = HttpResponse{};
      context.Response.Status = 500;
      context.Response.SetContent("Internal Server Error", "text/plain; charset=utf-8");
    }
  }

  void ServeStatic() {
    state_ = State::Quick;
    HttpResponse response;
    response.Status = 404;
    if (host_.Web != nullptr) response = host_.Web->Answer(request_);
    Answer(std::move(response));
  }

  void RunSolve() {
    state_ = State::Solving;
    cancel_ = false;
    gone_ = false;
    probeSent_ = false;
    solving_ = true;
    if (host_.TakeSolverSlot(shared_from_this())) ExecuteSolve();
  }

 public:
  // On this session's executor, holding a solver slot: a solve that found
  // a slot free runs on the loop thread that read its request.
  void ExecuteSolve() {
    if (state_ == State::Closed) return host_.ReleaseSolverSlot();
    ++loop_.Solving;
    host_.SolveOnLoopBegins();
    HttpResponse response = Solve();
    --loop_.Solving;
    ++loop_.SolveEnds;
    host_.SolveOnLoopEnds();
    OnSolved(std::move(response));
  }

  // On a reader thread. Nothing else of the session runs meanwhile but a
  // stop's close, after which the answer is dropped.
  void ExecuteRead() {
    HttpResponse response;
    if (!closed_) {
      HttpContext context{request_, response};
      Invoke(route_->Handle, context);
    }
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), response = std::move(response)]() mutable {
                 if (self->state_ != State::Closed) self->Answer(std::move(response));
               });
  }

  // On a helper thread, holding a solver slot: a solve that waited in line
  // runs off the loops, so that its start stalls no loop. Nothing else of
  // the session runs meanwhile but a stop's close, which waits for the
  // solving flag (Close) and is seen here.
  void ExecuteSolveOffLoop() {
    // The client may have left while its request waited: one more look
    // now, so that a reset that came after the timer's last look is seen
    // before the solve starts.
    if (!closed_) CheckClient();
    HttpResponse response = closed_ ? HttpResponse{} : Solve();
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), response = std::move(response)]() mutable {
                 self->OnSolved(std::move(response));
               });
  }

 private:
  HttpResponse Solve() {
    HttpResponse response;
    HttpContext context{request_, response, &cancel_, &gone_};
    // Taken apart from the watch: its looks take the socket's lock.
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(socketLock_);
      if (!closed_) fd = stream_.socket().native_handle();
    }
    const std::uint64_t watch = host_.Clients.Watch(fd, [this] { CheckClient(); });
    Invoke(route_->Handle, context);
    host_.Clients.Unwatch(watch);
    host_.ReleaseSolverSlot();
    std::lock_guard<std::mutex> lock(socketLock_);
    solving_ = false;
    return response;
  }

 private:
  // The library cannot say that a client went away while nothing is read or
  // written, so the host's timer looks at the socket of every solve, running
  // or waiting for a slot (the session's own executor is busy solving). A
  // client that shut down its sending side may still be reading (a request
  // written in full, then half-closed), or may be gone; the only way to
  // tell is to write. An interim answer goes out at once, which a client
  // that is gone answers with a reset; the final status follows once the
  // outcome is known, so the client never reads a status that turns out
  // false. An HTTP/1.0 client cannot be sent one: its solve runs on, and a
  // failed write of the answer ends it.
 public:
  void CheckClient() {
    std::lock_guard<std::mutex> lock(socketLock_);
    if (!solving_ || gone_) return;
    const int fd = stream_.socket().native_handle();
    pollfd probe{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&probe, 1, 0) < 0) return;
    if ((probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return ClientLeft();
    if ((probe.revents & POLLRDHUP) != 0 && !probeSent_ && interimAllowed_) {
      probeSent_ = true;
      const ssize_t sent = ::send(fd, kProbe.data(), kProbe.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) return ClientLeft();
      probeUnsent_ = kProbe.size() - static_cast<std::size_t>(sent);
    }
  }

 private:
  void ClientLeft() {
    gone_ = true;
    cancel_ = true;
  }

  void OnSolved(HttpResponse response) {
    if (state_ == State::Closed) return;
    if (gone_) return Close();
    Answer(std::move(response));
  }

  void Answer(HttpResponse response) {
    const bool keep = keepAlive_ && !closeAfter_ && !unreadBody_ && !host_.Stopping;
    std::string head = SerializeHead(response, keep);
    // A probe the socket took only in part is completed first.
    if (probeUnsent_ > 0) head.insert(0, kProbe.substr(kProbe.size() - probeUnsent_));
    probeUnsent_ = 0;
    Write(std::move(head), head_ ? std::string() : std::move(response.Body), !keep);
  }

  void Refuse(const std::string& method, const std::string& path, int status,
              const std::string& reason) {
    host_.Refused(method, path, status, reason);
    HttpResponse response = JsonError(status, reason);
    std::string head = SerializeHead(response, false);
    Write(std::move(head), std::move(response.Body), true);
  }

  // The head and the body go out in one gathered write: a large answer is
  // not copied behind its head.
  void Write(std::string head, std::string body, bool close) {
    if (state_ == State::Closed) return;
    state_ = State::Writing;
    out_ = std::move(head);
    outBody_ = std::move(body);
    const auto allowance = std::chrono::milliseconds(static_cast<long long>(
        1000.0 * static_cast<double>(out_.size() + outBody_.size()) /
        static_cast<double>(std::max<std::size_t>(host_.Limit.MinBodyBytesPerSecond, 1))));
    Arm(host_.Limit.WriteGrace + allowance);
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(out_), asio::buffer(outBody_)};
    asio::async_write(stream_, pieces,
                      [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                        self->Disarm();
                        // A kept connection would hold a large answer
                        // until its next one.
                        self->outBody_ = std::string();
                        if (ec) return self->Close();
                        // An answer that let the client keep the connection
                        // is followed by a wait for its next request even in
                        // a stop: the client may have sent it already.
                        if (close) return self->Linger();
                        self->WaitForRequest(false);
                      });
  }

  // Closing with unread bytes from the client would reset the connection
  // and could destroy the answer before the client has read it: the
  // sending side is shut first and what still comes in is read away.
  void Linger() {
    if (state_ == State::Closed) return;
    state_ = State::Lingering;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // A stopping server does not wait long for clients that keep the
    // connection open after reading their answer.
    lingerUntil_ = Clock::now() + (host_.Stopping ? kStopLinger : kLinger);
    lingerCap_ = host_.Stopping ? lingerUntil_ : Clock::now() + kLingerCap;
    Drain();
  }

  void Drain() {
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

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpHost::Impl& host_;
  HttpHost::Impl::Loop& loop_;
  std::mutex socketLock_;
  std::atomic<Clock::rep> deadline_{0};
  std::atomic<std::uint64_t> generation_{0};
  bool timedOut_ = false;
  State state_ = State::Waiting;
  HttpRequest request_;
  const Route* route_ = nullptr;
  bool head_ = false;
  bool keepAlive_ = true;
  bool closeAfter_ = false;
  bool unreadBody_ = false;
  bool lateToStop_ = false;
  bool interimAllowed_ = false;
  std::size_t probeUnsent_ = 0;
  std::atomic<bool> solving_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> probeSent_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> gone_{false};
  Clock::time_point headDeadline_;
  Clock::time_point bodyStart_;
  std::size_t bodyBytes_ = 0;
  Clock::time_point lingerUntil_;
  Clock::time_point lingerCap_;
  std::string out_;
  std::string outBody_;
  std::array<char, 4096> scratch_{};
};

}  // namespace

const Route* HttpHost::Impl::Find(const std::string& method, const std::string& path,
                                  bool& pathKnown, std::string& allowed) const {
  pathKnown = false;
  allowed.clear();
  for (const Route& route : Routes) {
    if (route.Path != path) continue;
    if (route.Method == method) return &route;
    pathKnown = true;
    if (allowed.find(route.Method) == std::string::npos)
      allowed += (allowed.empty() ? "" : ", ") + route.Method;
  }
  return nullptr;
}

template <class Action>
void HttpHost::Impl::ForEachSession(Action action, bool onSessionExecutor) {
  std::vector<std::shared_ptr<Session>> alive;
  {
    std::lock_guard<std::mutex> lock(SessionsLock);
    for (auto& [raw, weak] : Sessions) {
      if (std::shared_ptr<Session> session = weak.lock()) alive.push_back(std::move(session));
    }
  }
  for (std::shared_ptr<Session>& session : alive) {
    if (onSessionExecutor) {
      asio::post(session->GetExecutor(), [session, action] { action(*session); });
    } else {
      action(*session);
    }
  }
}

void HttpHost::Impl::ArmReaper() {
  if (ReaperArmed) return;
  ReaperArmed = true;
  asio::post(*Control, [this] { Reap(); });
}

// Every connection's deadline, looked at a few times a second: often enough
// for limits of seconds, and as often as the shortest limit needs.
void HttpHost::Impl::Reap() {
  const auto shortest = std::min({Limit.Head, Limit.Idle, Limit.BodyGrace, Limit.ClientCheck * 8});
  const auto tick =
      std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  Reaper->expires_after(tick);
  Reaper->async_wait([this](beast::error_code ec) {
    if (ec) return;
    const Clock::time_point now = Clock::now();
    ForEachSession(
        [now](Session& s) {
          s.ExpireIfLate(now);
          s.CheckClient();
        },
        false);
    {
      std::lock_guard<std::mutex> lock(SessionsLock);
      if (Sessions.empty()) {
        ReaperArmed = false;
        return;
      }
    }
    Reap();
  });
}

bool HttpHost::Impl::TakeSolverSlot(const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(SolveLock);
  if (ActiveSolves < SolverSlots) {
    ++ActiveSolves;
    return true;
  }
  WaitingSolves.push_back(session);
  return false;
}

// The slot passes to the first waiting solve.
void HttpHost::Impl::ReleaseSolverSlot() {
  std::lock_guard<std::mutex> lock(SolveLock);
  if (WaitingSolves.empty()) {
    --ActiveSolves;
    return;
  }
  std::shared_ptr<Session> next = std::move(WaitingSolves.front());
  WaitingSolves.pop_front();
  {
    std::lock_guard<std::mutex> helpLock(HelpLock);
    SolveQueue.push_back(std::move(next));
  }
  HelpWake.notify_one();
}

// Only the first solve of a quiet spell wakes the watcher; the lock makes
// sure the wake-up is not lost between the watcher's look and its sleep.
void HttpHost::Impl::SolveOnLoopBegins() {
  if (SolvesOnLoops++ > 0) return;
  { std::lock_guard<std::mutex> lock(HelpLock); }
  WatchWake.notify_all();
}

// Every millisecond while a loop's thread solves: a loop whose every thread
// has been inside one and the same solve since the last look gets a helper,
// so its other connections wait a millisecond or two at most. Quick solves
// end before the second look and cost no thread switch. With no solve on a
// loop the watcher sleeps: an idle server has no reason to wake.
void HttpHost::Impl::Watch() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(HelpLock);
      WatchWake.wait(lock, [this] { return ThreadsStop || SolvesOnLoops.load() > 0; });
      if (WatchWake.wait_for(lock, kWatchInterval, [this] { return ThreadsStop; })) return;
    }
    for (const std::unique_ptr<Loop>& loop : Loops) {
      const bool stuck = loop->Running.load() - loop->Solving.load() <= 0;
      const std::uint64_t ends = loop->SolveEnds.load();
      if (stuck && loop->SeenStuck && ends == loop->SeenEnds && !loop->HelpAsked.exchange(true)) {
        {
          std::lock_guard<std::mutex> lock(HelpLock);
          HelpQueue.push_back(loop.get());
        }
        HelpWake.notify_one();
      }
      loop->SeenStuck = stuck;
      loop->SeenEnds = ends;
    }
  }
}

// A helper serves a loop until the loop has a free thread of its own again.
void HttpHost::Impl::Help() {
  for (;;) {
    Loop* loop = nullptr;
    std::shared_ptr<Session> solve;
    {
      std::unique_lock<std::mutex> lock(HelpLock);
      HelpWake.wait(lock,
                    [this] { return ThreadsStop || !HelpQueue.empty() || !SolveQueue.empty(); });
      if (!HelpQueue.empty()) {
        loop = HelpQueue.front();
        HelpQueue.pop_front();
      } else if (!SolveQueue.empty()) {
        solve = std::move(SolveQueue.front());
        SolveQueue.pop_front();
      } else {
        return;
      }
    }
    if (solve) {
      solve->ExecuteSolveOffLoop();
      continue;
    }
    ++loop->Running;
    loop->HelpAsked = false;
    while (!loop->Io.stopped() && loop->Running.load() - loop->Solving.load() < 2) {
      loop->Io.run_for(std::chrono::milliseconds(20));
    }
    --loop->Running;
    // A run_for that ends while this thread holds the loop's reactor hands
    // it back without always waking the loop's own thread, which may sleep
    // with a socket's readiness unread (a large answer then stalls half
    // written). A posted no-op wakes it to take the reactor over.
    asio::post(loop->Io, [] {});
  }
}

void HttpHost::Impl::QueueRead(std::shared_ptr<Session> session) {
  {
    std::lock_guard<std::mutex> lock(ReadLock);
    ReadQueue.push_back(std::move(session));
  }
  ReadWake.notify_one();
}

// Runs until the stop, and then until the line is empty: a queued request
// keeps its connection, and with it the host, alive.
void HttpHost::Impl::Read() {
  for (;;) {
    std::shared_ptr<Session> session;
    {
      std::unique_lock<std::mutex> lock(ReadLock);
      ReadWake.wait(lock, [this] { return ReadersStop || !ReadQueue.empty(); });
      if (ReadQueue.empty()) return;
      session = std::move(ReadQueue.front());
      ReadQueue.pop_front();
    }
    session->ExecuteRead();
  }
}

void HttpHost::Impl::Accept() {
  Loop& loop = *Loops[NextLoop++ % Loops.size()];
  Acceptor->async_accept(asio::make_strand(loop.Io),
                         [this, &loop](beast::error_code ec, tcp::socket socket) {
                           if (ec == asio::error::operation_aborted || !Acceptor->is_open()) return;
                           if (ec) {
                             // Out of descriptors or memory: try again shortly rather than spin.
                             AcceptRetry->expires_after(std::chrono::milliseconds(50));
                             AcceptRetry->async_wait([this](beast::error_code wait) {
                               if (!wait && Acceptor->is_open()) Accept();
                             });
                             return;
                           }
                           Admit(std::move(socket), loop);
                           // A burst of connects waits in the backlog: take all that are there
                           // before waiting for the next, each on the next loop.
                           for (int taken = 0; taken < kAcceptBatch; ++taken) {
                             Loop& next = *Loops[NextLoop++ % Loops.size()];
                             tcp::socket another(asio::make_strand(next.Io));
                             beast::error_code again;
                             Acceptor->accept(another, again);
                             if (again) break;
                             Admit(std::move(another), next);
                           }
                           Accept();
                         });
}

void HttpHost::Impl::Admit(tcp::socket socket, Loop& loop) {
  std::size_t open = 0;
  {
    std::lock_guard<std::mutex> lock(SessionsLock);
    open = Sessions.size();
  }
  // A stop does not refuse here: what reaches Admit was taken from the
  // backlog, and a session started during the stop serves a request that
  // has arrived and closes otherwise.
  if (open >= Limit.MaxConnections) {
    RefuseConnection(socket);
  } else {
    std::make_shared<Session>(std::move(socket), *this, loop)->Start();
  }
}

// Beyond the bound a connection is answered at once and closed, rather than
// left waiting in a queue that would only grow.
void HttpHost::Impl::RefuseConnection(tcp::socket& socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

void HttpHost::Impl::BeginStop() {
  if (Stopping.exchange(true)) return;
  asio::post(AcceptIo, [this] {
    // Connections the kernel has completed are open to their clients, who
    // may have sent their requests already: closing the listener would
    // reset them unanswered. Take every one before closing it.
    for (;;) {
      Loop& next = *Loops[NextLoop++ % Loops.size()];
      tcp::socket waiting(asio::make_strand(next.Io));
      beast::error_code none;
      Acceptor->accept(waiting, none);
      if (none) break;
      Admit(std::move(waiting), next);
    }
    beast::error_code ignored;
    Acceptor->close(ignored);
    AcceptRetry->cancel();
    AcceptGuard.reset();
    asio::post(*Control, [this] { StopSessions(); });
  });
}

void HttpHost::Impl::StopSessions() {
  BacklogTaken = true;
  ForEachSession([](Session& s) { s.Shutdown(); });
  StopTimer->expires_after(Limit.StopDeadline);
  StopTimer->async_wait([this](beast::error_code ec) {
    if (ec) return;
    ForEachSession([](Session& s) { s.CancelSolve(); }, false);
    StopTimer->expires_after(kStopGrace);
    StopTimer->async_wait([this](beast::error_code late) {
      if (late) return;
      ForEachSession([](Session& s) { s.Close(); });
    });
  });
  CheckStopped();
}

// Once the last connection is gone nothing keeps the I/O threads busy and
// Run returns.
void HttpHost::Impl::CheckStopped() {
  std::lock_guard<std::mutex> lock(SessionsLock);
  if (Sessions.empty() && Stopping && BacklogTaken) {
    StopTimer->cancel();
    Reaper->cancel();
    // Nothing left to serve: each loop ends once its last handler has run.
    for (const std::unique_ptr<Loop>& loop : Loops) loop->Guard.reset();
  }
}

HttpHost::HttpHost(std::string address, int port)
    : address_(std::move(address)), port_(port), impl_(std::make_unique<Impl>(*this)) {}

HttpHost::~HttpHost() = default;

void HttpHost::MapRoute(std::string method, std::string path, Handler handler, bool readsBody,
                        RouteKind kind) {
  impl_->Routes.push_back(
      Route{std::move(method), Utf8Text::AsciiLower(path), std::move(handler), readsBody, kind});
}

void HttpHost::UseStaticFiles(std::unique_ptr<WebRoot> webRoot) {
  impl_->Web = std::move(webRoot);
}

void HttpHost::SetRefusalLog(RefusalLog log) {
  impl_->Refusals = std::move(log);
}

void HttpHost::SetLimits(const Limits& limits) {
  impl_->Limit = limits;
}

void HttpHost::SetStartedHook(std::function<void()> hook) {
  impl_->Started = std::move(hook);
}

void HttpHost::SetSolverThreads(std::size_t count) {
  impl_->SolverThreads = count;
}

bool HttpHost::Bind() {
  RaiseDescriptorLimit();
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(address_, ec);
  if (ec) return false;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port_));
  tcp::acceptor& acceptor = *impl_->Acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  // SO_REUSEADDR alone: a restart binds at once past TIME_WAIT sockets,
  // while a second copy of the server still cannot take the port (which
  // SO_REUSEPORT would allow, splitting the connections between them).
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(Backlog(), ec);
  // Taking the waiting connections one after another must not block.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  return true;
}

bool HttpHost::Run() {
  Impl& impl = *impl_;
  if (!impl.Acceptor->is_open()) return false;
  // Two cores are left to reading and answering, and to the browser and
  // the other programs of the machine: with every core solving, a request
  // waits several milliseconds for the scheduler.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  impl.SolverSlots =
      impl.SolverThreads != 0 ? impl.SolverThreads : std::max(1u, cores > 2 ? cores - 2 : 1u);
  for (const std::unique_ptr<Impl::Loop>& loop : impl.Loops) {
    loop->Guard.emplace(asio::make_work_guard(loop->Io));
    loop->Running = 1;
  }
  {
    std::lock_guard<std::mutex> lock(impl.StateLock);
    impl.Running = true;
    if (impl.StopRequested) asio::post(*impl.Control, [&impl] { impl.BeginStop(); });
  }
  impl.AcceptGuard.emplace(asio::make_work_guard(impl.AcceptIo));
  asio::post(impl.AcceptIo, [&impl] { impl.Accept(); });
  impl.AcceptThread = std::thread([&impl] { impl.AcceptIo.run(); });
  std::vector<std::thread> owners;
  for (std::size_t i = 1; i < impl.Loops.size(); ++i) {
    owners.emplace_back([loop = impl.Loops[i].get()] { loop->Io.run(); });
  }
  // As many helpers as there may be threads stuck in solves, and then some.
  for (std::size_t i = 0; i < impl.SolverSlots + impl.Loops.size(); ++i) {
    impl.Helpers.emplace_back([&impl] { impl.Help(); });
  }
  impl.Watcher = std::thread([&impl] { impl.Watch(); });
  for (std::size_t i = 0; i < kReaderThreads; ++i) {
    impl.Readers.emplace_back([&impl] { impl.Read(); });
  }
  // Runs once the first loop turns: every thread is up by then, and the
  // acceptor takes whatever already waits in the backlog.
  if (impl.Started) asio::post(*impl.Control, [&impl] { impl.Started(); });
  impl.Main().Io.run();
  for (std::thread& t : owners) t.join();
  impl.AcceptThread.join();
  {
    std::lock_guard<std::mutex> lock(impl.HelpLock);
    impl.ThreadsStop = true;
  }
  impl.HelpWake.notify_all();
  impl.WatchWake.notify_all();
  for (std::thread& t : impl.Helpers) t.join();
  impl.Helpers.clear();
  impl.Watcher.join();
  {
    std::lock_guard<std::mutex> lock(impl.ReadLock);
    impl.ReadersStop = true;
  }
  impl.ReadWake.notify_all();
  for (std::thread& t : impl.Readers) t.join();
  impl.Readers.clear();
  {
    std::lock_guard<std::mutex> lock(impl.StateLock);
    impl.Running = false;
  }
  return true;
}

void HttpHost::RequestStop() {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> lock(impl.StateLock);
  impl.StopRequested = true;
  if (impl.Running) asio::post(*impl.Control, [&impl] { impl.BeginStop(); });
}

bool HttpHost::IsRunning() const {
  std::lock_guard<std::mutex> lock(impl_->StateLock);
  return impl_->Running && !impl_->Stopping;
}

bool HttpHost::IsHostAllowed(const HttpRequest& request) const {
  if (request.HeaderCount("Host") != 1) return false;
  // Every byte counts: a value cut short at a NUL must not pass for the
  // name before it.
  const std::string host = Utf8Text::AsciiLower(Utf8Text::Trim(request.Header("Host")));
  const std::string port = std::to_string(port_);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    std::string allowed(name);
    allowed += ':';
    allowed += port;
    if (host == allowed) return true;
  }
  return false;
}

bool HttpHost::IsOriginAllowed(const HttpRequest& request) const {
  std::string loopback = "http://127.0.0.1:";
  loopback.append(std::to_string(port_));
  std::string localhost = "http://localhost:";
  localhost.append(std::to_string(port_));
  const std::size_t count = request.HeaderCount("Origin");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string origin = Utf8Text::AsciiLower(Utf8Text::Trim(request.Header("Origin", i)));
    if (origin != loopback && origin != localhost) return false;
  }
  return true;
}

std::string HttpHost::RefusalText(std::string_view method, std::string_view path, int status,
                                  std::string_view reason) {
  std::string text = "Refused ";
  if (method.empty()) {
    text += "request";
  } else {
    text += method;
    text += ' ';
    text += LogText::Field(path);
  }
  text += " with status " + std::to_string(status) + ": ";
  text += reason;
  return text;
}

std::string HttpHost::QueryText(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  if (query == std::string_view::npos || target[query] == '#') return std::string();
  target.remove_prefix(query + 1);
  return std::string(target.substr(0, target.find('#')));
}

std::string HttpHost::DecodePath(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
        hex(target[i + 2]) >= 0) {
      path += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

}  // namespace varkolin
