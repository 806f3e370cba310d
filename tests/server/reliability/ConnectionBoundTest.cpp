// The real program at its bound of 4000 open connections: the ones over it
// are answered 503 at once and logged as the other refusals are, within the
// cap on refusal lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBound = 4000;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Descriptors for the bound's connections and those over it.
bool RaiseDescriptorLimit(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < needed) return false;
  limit.rlim_cur = std::max(limit.rlim_cur, needed);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& tail) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
  }));
}

TEST(ConnectionBound, ConnectionsOverTheBoundAreRefusedAndLoggedWithinTheCap) {
  if (!RaiseDescriptorLimit(kBound + 1200)) GTEST_SKIP() << "too few file descriptors allowed";
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  // Each held connection's solve runs, or waits for a solver, until its
  // client leaves: nothing else of the server ends it.
  const std::string fit = EndlessFit(50, 1000000000);
  const std::string request =
      "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(fit.size()) + "\r\n\r\n" +
      fit;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < kBound; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(held.back()->Send(request)) << "connection " << i;
  }
  // The server takes connections in the order they came: every one from
  // here on is over the bound. They come until the cap on refusal lines
  // says it leaves lines out (60 a minute).
  const std::string line =
      "[WRN] Refused request with status 503: Too many connections: 4000 are open, as many as "
      "the server takes at once.";
  const std::string capped =
      "[WRN] More than 60 requests were refused within 60 s: further refusals are not logged "
      "until then.";
  const auto capSaid = [&] { return CountOf(server.DailyLog(), capped) > 0; };
  std::size_t over = 0;
  do {
    // The log is written in batches: a look every ten refusals.
    for (int i = 0; i < 10; ++i, ++over) {
      RawConnection extra(server.Port());
      const std::string refused = extra.ReadAll(60s);
      ASSERT_TRUE(StartsWith(refused, "HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    }
  } while (over < 1000 && (over <= 60 || !capSaid()));
  for (auto& connection : held) connection->Reset();
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
  const std::vector<std::string> log = server.DailyLog();
  EXPECT_GE(CountOf(log, capped), 1u) << over << " connections over the bound";
  const std::size_t logged = CountOf(log, line);
  EXPECT_GE(logged, 60u);
  EXPECT_LT(logged, over) << "the cap leaves lines out";
}

}  // namespace
}  // namespace varkolin::testing
