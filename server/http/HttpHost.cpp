#include "server/http/HttpHost.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "server/common/LogText.h"
#include "server/http/ClientWatch.h"
#include "server/http/HostCheck.h"
#include "server/http/HttpListener.h"
#include "server/http/HttpRouter.h"
#include "server/http/HttpSession.h"
#include "server/http/ReaderPool.h"
#include "server/http/SessionTable.h"
#include "server/http/SolveScheduler.h"

namespace varkolin {

namespace asio = boost::asio;

namespace {

// Event loops, a thread each, that read, write and answer the quick routes.
// Under a load of many small requests they are most of the work: half the
// cores, two to four.
std::size_t IoThreads() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

// Reader threads for the routes that read files. Each read is bounded by
// its route; two at a time bound the memory they take together.
constexpr std::size_t kReaderThreads = 2;

}  // namespace

// Wires the roles: the listener hands each connection to a loop, where a
// session serves it; the sessions find their routes in the router and their
// solver slots in the scheduler. The host keeps the open sessions, their
// deadlines and the stop.
struct HttpHost::Impl final : HttpConnection::Server {
  explicit Impl(HttpHost& owner)
      : Owner(owner),
        Listener(LoopContexts(), [this](HttpListener::Socket socket, std::size_t loop) {
          Admit(std::move(socket), *Loops[loop]);
        }) {
    Control.emplace(asio::make_strand(Loops.front()->Io));
    StopTimer.emplace(*Control);
    Sessions.emplace(*Control, HostLimits);
  }

  // The event loops: one thread each, every connection on one of them, so
  // the threads never hand work to each other. A solve runs on the thread
  // that read its request; should it take a while, a helper thread takes
  // over serving the rest of that loop until the solve ends.
  struct Loop : SolveScheduler::Lane {
    // No concurrency hint of one thread: a helper may serve the loop too.
    asio::io_context Io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guard;
  };

  std::vector<asio::io_context*> LoopContexts() {
    for (std::size_t i = 0; i < IoThreads(); ++i) Loops.push_back(std::make_unique<Loop>());
    std::vector<asio::io_context*> contexts;
    for (const std::unique_ptr<Loop>& loop : Loops) contexts.push_back(&loop->Io);
    return contexts;
  }

  HttpHost& Owner;
  std::vector<std::unique_ptr<Loop>> Loops;
  HttpListener Listener;
  HttpRouter Router;
  std::unique_ptr<WebRoot> Web;
  RefusalLog Refusals;
  std::function<void()> Started;
  Limits HostLimits;
  std::size_t SolverThreads = 0;

  // The stop timers and the connection checks live on one strand of the
  // first loop.
  std::optional<asio::strand<asio::io_context::executor_type>> Control;
  std::optional<asio::steady_timer> StopTimer;
  std::optional<SessionTable> Sessions;

  std::mutex StateLock;
  bool Running = false;
  bool StopRequested = false;
  std::atomic<bool> StopBegun{false};
  // Written and read on the control executor only.
  bool BacklogTaken = false;
  // A running solve's client is looked at every few milliseconds, the
  // reaper's look a fallback.
  ClientWatch Watch;
  // Last, so that a session they still hold at the end finds the rest of
  // the host there as it goes.
  SolveScheduler Scheduler;
  ReaderPool Readers;

  // What the sessions ask of the host.
  const Limits& Limit() const override { return HostLimits; }
  bool Stopping() const override { return StopBegun; }
  void Opened(const std::shared_ptr<HttpSession>& session) override { Sessions->Add(session); }
  void Closed(HttpSession* session) override {
    Sessions->Remove(session);
    if (StopBegun) asio::post(*Control, [this] { CheckStopped(); });
  }
  bool Allows(const HttpRequest& request) const override {
    return Owner.IsHostAllowed(request) &&
           (request.Method != "POST" || Owner.IsOriginAllowed(request));
  }
  const HttpRouter& Routes() const override { return Router; }
  HttpResponse StaticFile(const HttpRequest& request) const override {
    HttpResponse response;
    response.Status = 404;
    if (Web != nullptr) response = Web->Answer(request);
    return response;
  }
  // A refusal that did not reach its client is said so on a line of its
  // own, as the answer of a solve that did not is.
  void Refused(const std::string& method, const std::string& path, int status,
               const std::string& reason, bool hostile,
               const std::optional<HttpDelivery>& undelivered) override {
    if (!Refusals) return;
    Refusals(HttpHost::RefusalText(method, path, status, reason), hostile);
    if (!undelivered) return;
    Refusals("Answer not delivered (Status " + std::to_string(status) + ", " +
                 std::to_string(undelivered->BodyBytes) + " bytes): " + undelivered->Reason + ".",
             hostile);
  }
  void QueueRead(std::shared_ptr<HttpSession> session) override {
    Readers.Queue([session = std::move(session)] { session->ExecuteRead(); });
  }
  SolveScheduler& Solves() override { return Scheduler; }
  ClientWatch& Clients() override { return Watch; }

  void Admit(HttpListener::Socket socket, Loop& loop);
  // A helper serves a loop until the loop has a free thread of its own.
  static void Serve(Loop& loop);
  void BeginStop();
  // The second half of the stop, once the backlog is taken and the
  // listener closed; on the control executor.
  void StopSessions();
  void CheckStopped();
};

void HttpHost::Impl::Admit(HttpListener::Socket socket, Loop& loop) {
  const std::size_t open = Sessions->Count();
  // A stop does not refuse here: what reaches Admit was taken from the
  // backlog, and a session started during the stop serves a request that
  // has arrived and closes otherwise.
  if (open >= HostLimits.MaxConnections) {
    // A flood of connections is what the bound is for: its lines are held
    // to the cap like those of any other request a client can send without
    // end. The line follows the write, which says whether it was delivered.
    const std::optional<std::string> failed = HttpListener::Refuse(socket);
    std::optional<HttpDelivery> undelivered;
    if (failed) {
      undelivered = HttpDelivery{.Outcome = HttpDelivery::Fate::Undelivered,
                                 .Status = 503,
                                 .BodyBytes = 0,
                                 .Reason = *failed,
                                 .RefusedFor = {}};
    }
    Refused("", "", 503,
            "Too many connections: " + std::to_string(HostLimits.MaxConnections) +
                " are open, as many as the server takes at once.",
            true, undelivered);
  } else {
    std::make_shared<HttpSession>(std::move(socket), *this, loop)->Start();
  }
}

void HttpHost::Impl::Serve(Loop& loop) {
  while (!loop.Io.stopped() && loop.Running.load() - loop.Solving.load() < 2) {
    loop.Io.run_for(std::chrono::milliseconds(20));
  }
  // A run_for that ends while this thread holds the loop's reactor hands
  // it back without always waking the loop's own thread, which may sleep
  // with a socket's readiness unread (a large answer then stalls half
  // written). A posted no-op wakes it to take the reactor over.
  asio::post(loop.Io, [] {});
}

void HttpHost::Impl::BeginStop() {
  if (StopBegun.exchange(true)) return;
  // The solves in line keep their places: their clients sent them before
  // the stop, and they start as the running ones free their slots.
  Listener.Stop([this] { asio::post(*Control, [this] { StopSessions(); }); });
}

void HttpHost::Impl::StopSessions() {
  BacklogTaken = true;
  Sessions->ForEach([](HttpSession& s) { s.Shutdown(); });
  StopTimer->expires_after(HostLimits.StopDeadline);
  StopTimer->async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    // Out of time: a solve still in line will not start, and is answered
    // now, before the running ones' cancellations could pass it a slot.
    Scheduler.CloseLine();
    Sessions->ForEach([](HttpSession& s) { s.CancelSolve(); }, false);
    // A request still arriving would keep the stop waiting for as long as
    // its client takes: it is refused now, as one that came after the stop.
    Sessions->ForEach([](HttpSession& s) { s.CutRequest(); });
    StopTimer->expires_after(HostLimits.StopGrace);
    StopTimer->async_wait([this](boost::system::error_code late) {
      if (late) return;
      Sessions->ForEach([](HttpSession& s) { s.EndAtStop(); });
    });
  });
  CheckStopped();
}

// Once the last connection is gone nothing keeps the I/O threads busy and
// Run returns.
void HttpHost::Impl::CheckStopped() {
  if (Sessions->Count() == 0 && StopBegun && BacklogTaken) {
    StopTimer->cancel();
    Sessions->StopLooking();
    // Nothing left to serve: each loop ends once its last handler has run.
    for (const std::unique_ptr<Loop>& loop : Loops) loop->Guard.reset();
  }
}

HttpHost::HttpHost(std::string address, int port)
    : address_(std::move(address)), port_(port), impl_(std::make_unique<Impl>(*this)) {}

HttpHost::~HttpHost() = default;

void HttpHost::MapRoute(std::string method, std::string path, Handler handler, bool readsBody,
                        RouteKind kind) {
  impl_->Router.Add(std::move(method), std::move(path), std::move(handler), readsBody, kind);
}

void HttpHost::UseStaticFiles(std::unique_ptr<WebRoot> webRoot) {
  impl_->Web = std::move(webRoot);
}

void HttpHost::SetRefusalLog(RefusalLog log) {
  impl_->Refusals = std::move(log);
}

void HttpHost::SetLimits(const Limits& limits) {
  impl_->HostLimits = limits;
}

void HttpHost::SetStartedHook(std::function<void()> hook) {
  impl_->Started = std::move(hook);
}

void HttpHost::SetSolverThreads(std::size_t count) {
  impl_->SolverThreads = count;
}

bool HttpHost::Bind() {
  return impl_->Listener.Bind(address_, port_);
}

bool HttpHost::Run() {
  Impl& impl = *impl_;
  if (!impl.Listener.IsOpen()) return false;
  // Two cores are left to reading and answering, and to the browser and
  // the other programs of the machine: with every core solving, a request
  // waits several milliseconds for the scheduler.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  impl.Scheduler.SetSlots(impl.SolverThreads != 0 ? impl.SolverThreads
                                                  : std::max(1u, cores > 2 ? cores - 2 : 1u));
  std::vector<SolveScheduler::Lane*> lanes;
  for (const std::unique_ptr<Impl::Loop>& loop : impl.Loops) {
    loop->Guard.emplace(asio::make_work_guard(loop->Io));
    loop->Running = 1;
    lanes.push_back(loop.get());
  }
  {
    std::lock_guard<std::mutex> lock(impl.StateLock);
    impl.Running = true;
    if (impl.StopRequested) asio::post(*impl.Control, [&impl] { impl.BeginStop(); });
  }
  impl.Listener.Start();
  std::vector<std::thread> owners;
  for (std::size_t i = 1; i < impl.Loops.size(); ++i) {
    owners.emplace_back([loop = impl.Loops[i].get()] { loop->Io.run(); });
  }
  // As many helpers as there may be threads stuck in solves, and then some.
  impl.Scheduler.Start(
      std::move(lanes), impl.Scheduler.Slots() + impl.Loops.size(),
      [](SolveScheduler::Lane& lane) { Impl::Serve(static_cast<Impl::Loop&>(lane)); });
  impl.Readers.Start(kReaderThreads);
  // Runs once the first loop turns: every thread is up by then, and the
  // acceptor takes whatever already waits in the backlog.
  if (impl.Started) asio::post(*impl.Control, [&impl] { impl.Started(); });
  impl.Loops.front()->Io.run();
  for (std::thread& t : owners) t.join();
  impl.Listener.Join();
  impl.Scheduler.Stop();
  impl.Readers.Stop();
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
  return impl_->Running && !impl_->StopBegun;
}

bool HttpHost::IsHostAllowed(const HttpRequest& request) const {
  return HostCheck::HostAllowed(request, port_);
}

bool HttpHost::IsOriginAllowed(const HttpRequest& request) const {
  return HostCheck::OriginAllowed(request, port_);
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
  return HttpRouter::QueryText(target);
}

std::string HttpHost::DecodePath(std::string_view target) {
  return HttpRouter::DecodePath(target);
}

}  // namespace varkolin
