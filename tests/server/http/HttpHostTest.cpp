// The connection layer in this process: a host with short limits and a few
// routes of the test's own, spoken to over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/kernels/DenseMatrixBudget.h"
#include "server/http/HttpHost.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/http/ClientSocket.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Generous waits for what must happen: a sanitizer build on a loaded
// machine is slow, and these bound a wait, they measure nothing.
constexpr auto kPatience = 10s;

std::string Get(const std::string& path, int port, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
         "\r\n";
}

std::string Post(const std::string& path, int port, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A host on a free port running on its own thread, stopped on destruction.
class LocalHost {
 public:
  explicit LocalHost(const HttpHost::Limits& limits, std::size_t solvers = 2) {
    for (int attempt = 0; attempt < 20 && !bound_; ++attempt) {
      host_ = std::make_unique<HttpHost>("127.0.0.1", ServerProcess::FreePort());
      host_->SetLimits(limits);
      host_->SetSolverThreads(solvers);
      host_->SetRefusalLog([this](const std::string& line, bool) {
        std::lock_guard<std::mutex> lock(refusalLock_);
        refusals_.push_back(line);
      });
      host_->MapRoute("GET", "/ping",
                      [](HttpContext& c) { c.Response.SetContent("pong", "text/plain"); });
      // An answer of as many bytes as the query asks for.
      host_->MapRoute("GET", "/answer", [](HttpContext& c) {
        c.Response.SetContent(std::string(std::stoul(c.Request.QueryValue("size").value()), 'a'),
                              "text/plain");
      });
      host_->MapRoute(
          "POST", "/work",
          [this](HttpContext& c) {
            if (c.Cancel && c.Cancel->load()) ++startedCancelled_;
            ++started_;
            // Works until released or cancelled; the body says which.
            while (!release_.load() && !(c.Cancel && c.Cancel->load()))
              std::this_thread::sleep_for(5ms);
            if (c.Cancel && c.Cancel->load()) {
              if (c.ClientGone && c.ClientGone->load()) ++sawClientGone_;
              c.Response.Status = 503;
              c.Response.SetContent("cancelled", "text/plain");
              return;
            }
            c.Response.SetContent("done:" + c.Request.Body, "text/plain");
          },
          true, HttpHost::RouteKind::Solve);
      // Works until released, whatever its cancellation says.
      host_->MapRoute(
          "POST", "/stubborn",
          [this](HttpContext& c) {
            ++started_;
            while (!release_.load()) std::this_thread::sleep_for(5ms);
            c.Response.SetContent("done:" + c.Request.Body, "text/plain");
          },
          true, HttpHost::RouteKind::Solve);
      bound_ = host_->Bind();
    }
  }
  void Start() {
    runner_ = std::thread([this] { ran_ = host_->Run(); });
  }
  ~LocalHost() {
    release_ = true;
    host_->RequestStop();
    if (runner_.joinable()) runner_.join();
  }
  void Stop() {
    host_->RequestStop();
    if (runner_.joinable()) runner_.join();
  }
  int Port() const { return host_->Port(); }
  bool Bound() const { return bound_; }
  // Waits until a stop has begun: from then on every answer closes.
  bool WaitForStopBegun() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (host_->IsRunning() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return !host_->IsRunning();
  }
  bool Ran() const { return ran_; }
  void Release() { release_ = true; }
  int Started() const { return started_; }
  int SawClientGone() const { return sawClientGone_; }
  int StartedCancelled() const { return startedCancelled_; }
  std::vector<std::string> Refusals() {
    std::lock_guard<std::mutex> lock(refusalLock_);
    return refusals_;
  }
  // Waits until `n` solves run.
  bool WaitForStarted(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (started_ < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return started_ >= n;
  }

 private:
  std::unique_ptr<HttpHost> host_;
  std::thread runner_;
  bool bound_ = false;
  std::atomic<bool> ran_{false};
  std::atomic<bool> release_{false};
  std::atomic<int> started_{0};
  std::atomic<int> sawClientGone_{0};
  std::atomic<int> startedCancelled_{0};
  std::mutex refusalLock_;
  std::vector<std::string> refusals_;
};

HttpHost::Limits ShortLimits() {
  HttpHost::Limits limits;
  limits.Head = 400ms;
  limits.Idle = 300ms;
  limits.BodyGrace = 400ms;
  limits.MinBodyBytesPerSecond = 1000;
  limits.StopDeadline = 600ms;
  return limits;
}

TEST(HttpHostLimits, HeadThatDoesNotArriveInTimeIsAnswered408) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection slow(host.Port());
  ASSERT_TRUE(slow.Send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:"));
  const std::string answer = slow.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 408 ")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  const std::vector<std::string> refusals = host.Refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_TRUE(StartsWith(refusals[0], "Refused request with status 408: ")) << refusals[0];
}

TEST(HttpHostLimits, BodyDrippedBelowTheMinimumRateIsAnswered408) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection drip(host.Port());
  ASSERT_TRUE(drip.Send("POST /work HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.Port()) +
                        "\r\nContent-Length: 100000\r\n\r\n"));
  std::string answer;
  // A byte every 50 ms is 20 bytes a second, far below 1000.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
    drip.Send("x");
    answer = drip.ReadSome(50ms);
  }
  answer += drip.ReadAll(1s);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 408 ")) << answer;
  EXPECT_EQ(host.Started(), 0) << "the request never reached its route";
  const std::vector<std::string> refusals = host.Refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0],
            "Refused POST /work with status 408: The request body arrived too slowly.");
}

TEST(HttpHostLimits, IdleKeptAliveConnectionIsClosed) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection client(host.Port());
  ASSERT_TRUE(client.Send(Get("/ping", host.Port())));
  const std::string first = client.ReadSome(kPatience);
  EXPECT_TRUE(StartsWith(first, "HTTP/1.1 200 ")) << first;
  // Nothing more is sent: the server closes, so reading ends with no bytes
  // well before the patience runs out.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadAll(kPatience), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
}

TEST(HttpHostLimits, ConnectionsBeyondTheBoundAreRefusedAtOnce) {
  HttpHost::Limits limits = ShortLimits();
  limits.Head = 5s;
  limits.MaxConnections = 3;
  LocalHost host(limits, 3);
  ASSERT_TRUE(host.Bound());
  host.Start();
  // Three requests held in their route: once all three run, the host has
  // taken every connection it allows.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(host.Port()));
    ASSERT_TRUE(held.back()->Connected());
    ASSERT_TRUE(held.back()->Send(Post("/work", host.Port(), std::to_string(i))));
  }
  ASSERT_TRUE(host.WaitForStarted(3));
  RawConnection extra(host.Port());
  const std::string refused = extra.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(refused, "HTTP/1.1 503 ")) << refused;
  // The line follows the refusal's write, which its client may read first.
  const auto patience = std::chrono::steady_clock::now() + kPatience;
  while (host.Refusals().empty() && std::chrono::steady_clock::now() < patience)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host.Refusals(),
            std::vector<std::string>{"Refused request with status 503: Too many connections: 3 "
                                     "are open, as many as the server takes at once."});
  // The held requests are answered as usual.
  host.Release();
  EXPECT_TRUE(StartsWith(held[0]->ReadSome(kPatience), "HTTP/1.1 200 "));
}

TEST(HttpHostSolves, QuickRoutesAreAnsweredWhileEverySolverIsBusy) {
  LocalHost host(ShortLimits(), 1);
  ASSERT_TRUE(host.Bound());
  host.Start();
  std::vector<std::unique_ptr<RawConnection>> solves;
  for (int i = 0; i < 3; ++i) {
    solves.push_back(std::make_unique<RawConnection>(host.Port()));
    ASSERT_TRUE(solves.back()->Send(Post("/work", host.Port(), std::to_string(i))));
  }
  ASSERT_TRUE(host.WaitForStarted(1));
  // The one solver thread is held until released: an answer now proves the
  // ping did not wait for it.
  RawConnection ping(host.Port());
  ASSERT_TRUE(ping.Send(Get("/ping", host.Port())));
  const std::string pong = ping.ReadSome(kPatience);
  EXPECT_TRUE(StartsWith(pong, "HTTP/1.1 200 ")) << pong;
  EXPECT_EQ(host.Started(), 1);
  host.Release();
  for (auto& solve : solves) {
    const std::string answer = solve->ReadSome(kPatience);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer;
  }
}

TEST(HttpHostSolves, ClientThatGoesAwayCancelsItsSolve) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  {
    RawConnection client(host.Port());
    ASSERT_TRUE(client.Send(Post("/work", host.Port(), "x")));
    ASSERT_TRUE(host.WaitForStarted(1));
  }  // closed with the solve running
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (host.SawClientGone() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host.SawClientGone(), 1);
}

constexpr const char* kInterim = "HTTP/1.1 102 Processing\r\n\r\n";

// Reads until the host's interim answer to a half-closed client has come:
// proof that the host has looked at the connection since the half-close.
bool ReadInterim(RawConnection& client) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (seen.size() < std::string(kInterim).size() &&
         std::chrono::steady_clock::now() < deadline) {
    seen += client.ReadSome(100ms);
  }
  return seen == kInterim;
}

TEST(HttpHostSolves, HalfClosedClientGetsItsAnswer) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection client(host.Port());
  ASSERT_TRUE(client.Send(Post("/work", host.Port(), "half")));
  client.HalfClose();
  ASSERT_TRUE(host.WaitForStarted(1));
  ASSERT_TRUE(ReadInterim(client));
  host.Release();
  const std::string answer = client.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("\r\n\r\ndone:half"), std::string::npos) << answer;
  EXPECT_EQ(host.SawClientGone(), 0);
}

// The interim answer promises nothing: when the solve then ends otherwise,
// the client reads the status it ended with.
TEST(HttpHostSolves, HalfClosedClientReadsTheTrueStatusOfACancelledSolve) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection client(host.Port());
  ASSERT_TRUE(client.Send(Post("/work", host.Port(), "half")));
  client.HalfClose();
  ASSERT_TRUE(host.WaitForStarted(1));
  ASSERT_TRUE(ReadInterim(client));
  std::thread stopper([&host] { host.Stop(); });
  const std::string answer = client.ReadAll(kPatience);
  stopper.join();
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 503 ")) << answer;
  EXPECT_NE(answer.find("\r\n\r\ncancelled"), std::string::npos) << answer;
}

// A client that leaves while its request waits for a solver: its handler
// is told before it starts, so nothing is solved for nobody.
TEST(HttpHostSolves, WaitingSolveWhoseClientLeftStartsCancelled) {
  LocalHost host(ShortLimits(), 1);
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection holder(host.Port());
  ASSERT_TRUE(holder.Send(Post("/work", host.Port(), "holder")));
  ASSERT_TRUE(host.WaitForStarted(1));
  {
    RawConnection waiting(host.Port());
    ASSERT_TRUE(waiting.Send(Post("/work", host.Port(), "waiting")));
    waiting.HalfClose();
    // The interim answer shows the request is in line and looked after.
    ASSERT_TRUE(ReadInterim(waiting));
    waiting.Reset();
  }
  host.Release();
  EXPECT_TRUE(StartsWith(holder.ReadSome(kPatience), "HTTP/1.1 200 "));
  ASSERT_TRUE(host.WaitForStarted(2));
  EXPECT_EQ(host.StartedCancelled(), 1);
}

TEST(HttpHostStop, AcceptedSolvesAreAnsweredAndLateOnesCancelledAtTheDeadline) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection solve(host.Port());
  ASSERT_TRUE(solve.Send(Post("/work", host.Port(), "late")));
  ASSERT_TRUE(host.WaitForStarted(1));
  RawConnection idle(host.Port());
  ASSERT_TRUE(idle.Connected());
  std::thread stopper([&host] { host.Stop(); });
  // The solve never finishes on its own: the stop's deadline cancels it,
  // and its client still gets an answer.
  const std::string answer = solve.ReadAll(kPatience);
  stopper.join();
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 503 ")) << answer;
  EXPECT_NE(answer.find("cancelled"), std::string::npos);
  EXPECT_EQ(idle.ReadAll(kPatience), "") << "an idle connection is closed";
  EXPECT_TRUE(host.Ran());
  RawConnection after(host.Port());
  EXPECT_FALSE(after.Connected()) << "nothing listens after the stop";
}

TEST(HttpHostStop, SolveThatFinishesInTimeIsAnswered) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection solve(host.Port());
  ASSERT_TRUE(solve.Send(Post("/work", host.Port(), "kept")));
  ASSERT_TRUE(host.WaitForStarted(1));
  std::thread stopper([&host] { host.Stop(); });
  EXPECT_TRUE(host.WaitForStopBegun());
  host.Release();
  const std::string answer = solve.ReadAll(kPatience);
  stopper.join();
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_NE(answer.find("done:kept"), std::string::npos);
}

// One slot, held when the stop begins, and two solves in line behind it:
// they keep their places and run once the slot frees, within the deadline.
TEST(HttpHostStop, SolvesInLineKeepTheirPlacesAndRunAsTheSlotFrees) {
  HttpHost::Limits limits = ShortLimits();
  limits.StopDeadline = kPatience;
  LocalHost host(limits, 1);
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection running(host.Port());
  ASSERT_TRUE(running.Send(Post("/work", host.Port(), "first")));
  ASSERT_TRUE(host.WaitForStarted(1));
  std::vector<std::unique_ptr<RawConnection>> inLine;
  for (const char* body : {"second", "third"}) {
    inLine.push_back(std::make_unique<RawConnection>(host.Port()));
    ASSERT_TRUE(inLine.back()->Send(Post("/work", host.Port(), body)));
  }
  std::thread stopper([&host] { host.Stop(); });
  // The listener closes once the stop is under way.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (RawConnection(host.Port()).Connected() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  host.Release();
  EXPECT_NE(running.ReadAll(kPatience).find("done:first"), std::string::npos);
  for (const auto& [client, body] :
       {std::pair{inLine[0].get(), "done:second"}, std::pair{inLine[1].get(), "done:third"}}) {
    const std::string answer = client->ReadAll(kPatience);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer;
    EXPECT_NE(answer.find(body), std::string::npos) << answer;
  }
  stopper.join();
  EXPECT_EQ(host.StartedCancelled(), 0);
}

// A running solve that does not heed its cancellation keeps its slot past
// the deadline: the solves still in line are answered at the deadline,
// cancelled, without waiting for it.
TEST(HttpHostStop, SolvesStillInLineAtTheDeadlineAreAnsweredThen) {
  LocalHost host(ShortLimits(), 1);
  ASSERT_TRUE(host.Bound());
  host.Start();
  RawConnection running(host.Port());
  ASSERT_TRUE(running.Send(Post("/stubborn", host.Port(), "first")));
  ASSERT_TRUE(host.WaitForStarted(1));
  std::vector<std::unique_ptr<RawConnection>> inLine;
  for (const char* body : {"second", "third"}) {
    inLine.push_back(std::make_unique<RawConnection>(host.Port()));
    ASSERT_TRUE(inLine.back()->Send(Post("/work", host.Port(), body)));
  }
  std::thread stopper([&host] { host.Stop(); });
  for (const std::unique_ptr<RawConnection>& client : inLine) {
    const std::string answer = client->ReadAll(kPatience);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("cancelled"), std::string::npos) << answer;
  }
  EXPECT_EQ(host.StartedCancelled(), 2) << "a solve in line ran";
  host.Release();
  stopper.join();
  EXPECT_TRUE(host.Ran());
}

TEST(HttpHostStop, StopBeforeRunEndsRunAtOnce) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Stop();  // nothing runs yet: the stop waits for Run
  host.Start();
  host.Stop();
  EXPECT_TRUE(host.Ran());
}

// A client that reads nothing: its small receive window keeps the answer
// waiting in the server, not in the kernel.
constexpr ClientSocket::Options kSilent{.ReceiveBuffer = 4096};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Holds `mib` MiB of the process's memory budget as a solve's matrices do;
// the refusal when they do not fit beside what is held already.
std::optional<std::string> HoldAsSolve(DenseMatrixBudget& share, std::size_t mib) {
  return share.Hold(mib * kMiB, "The test's " + std::to_string(mib) + " MiB");
}

// Whatever the memory budget holds, the pages and the small answers go out;
// a large answer that does not fit is refused with what holds the memory.
TEST(HttpHostAnswers, LargeAnswerBeyondTheMemoryBudgetIsRefusedAndSmallOnesAlwaysGo) {
  LocalHost host(ShortLimits());
  ASSERT_TRUE(host.Bound());
  host.Start();
  const std::string large = Get("/answer?size=" + std::to_string(2 * kMiB - 1000), host.Port());
  {
    DenseMatrixBudget first;
    DenseMatrixBudget second;
    ASSERT_EQ(HoldAsSolve(first, 1024), std::nullopt);
    ASSERT_EQ(HoldAsSolve(second, 1023), std::nullopt);
    RawConnection small(host.Port());
    ASSERT_TRUE(small.Send(Get("/answer?size=100000", host.Port())));
    const std::string answer = small.ReadSome(kPatience);
    EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer.substr(0, 200);

    RawConnection refused(host.Port());
    ASSERT_TRUE(refused.Send(large));
    const std::string text =
        "The answer would need 2 MiB of memory until its client reads it, but the solves running "
        "now hold 2047 MiB of the limit of 2048 MiB. Try again later.";
    const std::string refusal = refused.ReadAll(kPatience);
    EXPECT_TRUE(StartsWith(refusal, "HTTP/1.1 503 ")) << refusal.substr(0, 300);
    EXPECT_NE(refusal.find(text), std::string::npos) << refusal.substr(0, 300);
    EXPECT_EQ(host.Refusals(),
              std::vector<std::string>{"Refused GET /answer with status 503: " + text});
  }
  RawConnection served(host.Port());
  ASSERT_TRUE(served.Send(large));
  const std::string answer = served.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer.substr(0, 200);
  EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, 2 * kMiB - 1000);
}

// An answer its client has not read holds memory: the solves have that much
// less of the budget until the client takes it or leaves.
TEST(HttpHostAnswers, UnreadAnswerCountsAgainstTheMemoryBudgetUntilItsClientLeaves) {
  HttpHost::Limits limits = ShortLimits();
  limits.WriteGrace = 600s;  // the answer waits for as long as the test looks at it
  LocalHost host(limits);
  ASSERT_TRUE(host.Bound());
  host.Start();
  ClientSocket silent(host.Port(), kSilent);
  ASSERT_TRUE(silent.Send(Get("/answer?size=" + std::to_string(16 * kMiB), host.Port())));
  DenseMatrixBudget first;
  ASSERT_EQ(HoldAsSolve(first, 1024), std::nullopt);
  const auto besideTheAnswer = [] {
    DenseMatrixBudget second;
    return HoldAsSolve(second, 1016);
  };
  std::optional<std::string> refusal;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!(refusal = besideTheAnswer()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(
      refusal,
      "The test's 1016 MiB, but the solves running now hold 1024 MiB and answers not yet read "
      "by their clients 17 MiB of the limit of 2048 MiB for all solves together. Try again "
      "when they have finished.");
  silent.Reset();
  while (besideTheAnswer() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(besideTheAnswer(), std::nullopt);
}

// A client that reads nothing is dropped once it has taken nothing for the
// write grace, long before its answer's size at the minimum rate (here
// hours) has passed, and the memory goes back to the budget.
TEST(HttpHostAnswers, ClientThatReadsNothingIsDroppedAfterTheWriteGrace) {
  HttpHost::Limits limits = ShortLimits();
  limits.WriteGrace = 300ms;
  LocalHost host(limits);
  ASSERT_TRUE(host.Bound());
  host.Start();
  ClientSocket silent(host.Port(), kSilent);
  ASSERT_TRUE(silent.Send(Get("/answer?size=" + std::to_string(16 * kMiB), host.Port())));
  EXPECT_TRUE(silent.WaitForReset(kPatience));
  DenseMatrixBudget first;
  DenseMatrixBudget second;
  EXPECT_EQ(HoldAsSolve(first, 1024), std::nullopt);
  EXPECT_EQ(HoldAsSolve(second, 1024), std::nullopt);
  RawConnection next(host.Port());
  ASSERT_TRUE(next.Send(Get("/ping", host.Port())));
  EXPECT_TRUE(StartsWith(next.ReadSome(kPatience), "HTTP/1.1 200 "));
}

struct PathCase {
  const char* target;
  const char* path;
};

TEST(HttpHostPaths, TargetsAreDecodedWithoutTheirQuery) {
  const PathCase cases[] = {
      {"/ping", "/ping"},           {"/a%20b", "/a b"},      {"/x?y=1", "/x"},
      {"/%2e%2e/etc", "/../etc"},   {"/bad%zz", "/bad%zz"},  {"/end%4", "/end%4"},
      {"/plus+sign", "/plus+sign"}, {"/frag#ment", "/frag"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(HttpHost::DecodePath(c.target), c.path) << c.target;
}

}  // namespace
}  // namespace varkolin::testing
