// Routes that read files are answered by reader threads: however long a
// read takes, the loops go on answering every other connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http/HttpHost.h"
#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds a wait for what must happen; it measures nothing.
constexpr auto kPatience = 10s;
// More than the loops a host may have, so that reads on the loops would
// hold every one of them.
constexpr int kReads = 6;

std::string Get(const std::string& path, int port) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A host whose file route reads until released.
class ReadingHost {
 public:
  ReadingHost() {
    for (int attempt = 0; attempt < 20 && !bound_; ++attempt) {
      host_ = std::make_unique<HttpHost>("127.0.0.1", ServerProcess::FreePort());
      host_->MapRoute("GET", "/ping",
                      [](HttpContext& c) { c.Response.SetContent("pong", "text/plain"); });
      host_->MapRoute(
          "GET", "/read",
          [this](HttpContext& c) {
            ++started_;
            while (!release_.load()) std::this_thread::sleep_for(5ms);
            c.Response.SetContent("read", "text/plain");
          },
          false, HttpHost::RouteKind::Files);
      bound_ = host_->Bind();
    }
    if (bound_) runner_ = std::thread([this] { ran_ = host_->Run(); });
  }
  ~ReadingHost() {
    release_ = true;
    Stop();
  }
  void Stop() {
    host_->RequestStop();
    if (runner_.joinable()) runner_.join();
  }
  bool Bound() const { return bound_; }
  bool Ran() const { return ran_; }
  int Port() const { return host_->Port(); }
  int Started() const { return started_; }
  void Release() { release_ = true; }
  bool WaitForStarted(int n) const {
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
};

// kReads requests of the file route, each on a connection of its own.
std::vector<std::unique_ptr<RawConnection>> SendReads(const ReadingHost& host) {
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < kReads; ++i) {
    readers.push_back(std::make_unique<RawConnection>(host.Port()));
    EXPECT_TRUE(readers.back()->Send(Get("/read", host.Port())));
  }
  return readers;
}

void ExpectRead(const std::string& answer) {
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find("\r\n\r\nread"), std::string::npos) << answer;
}

TEST(HttpHostFileRoutes, OtherConnectionsAreAnsweredWhileReadsRun) {
  ReadingHost host;
  ASSERT_TRUE(host.Bound());
  const std::vector<std::unique_ptr<RawConnection>> readers = SendReads(host);
  ASSERT_TRUE(host.WaitForStarted(1));

  RawConnection ping(host.Port());
  ASSERT_TRUE(ping.Send(Get("/ping", host.Port())));
  const std::string pong = ping.ReadSome(kPatience);
  EXPECT_TRUE(StartsWith(pong, "HTTP/1.1 200 ")) << pong;
  EXPECT_NE(pong.find("\r\n\r\npong"), std::string::npos) << pong;
  EXPECT_LT(host.Started(), kReads) << "the reads wait for a reader, not for a loop";

  host.Release();
  for (const auto& reader : readers) {
    ExpectRead(reader->ReadSome(kPatience));
  }
  EXPECT_EQ(host.Started(), kReads);
}

// A stop answers the reads that were taken in, and ends once they are.
TEST(HttpHostFileRoutes, AStopAnswersTheReadsInLineAndCloses) {
  ReadingHost host;
  ASSERT_TRUE(host.Bound());
  const std::vector<std::unique_ptr<RawConnection>> readers = SendReads(host);
  ASSERT_TRUE(host.WaitForStarted(1));
  std::thread stopper([&host] { host.Stop(); });
  host.Release();
  for (const auto& reader : readers) {
    ExpectRead(reader->ReadAll(kPatience));
  }
  stopper.join();
  EXPECT_TRUE(host.Ran());
}

}  // namespace
}  // namespace varkolin::testing
