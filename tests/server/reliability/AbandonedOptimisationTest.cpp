// An optimisation solve whose client hangs up while it runs, on the real
// program: the projected-gradient and the multiplier engine each stop, the
// request is logged as cancelled and its job record says so. The problems
// are made so that, run to their end, they would last far longer than the
// test waits: a solve that did not look at the stop request would never be
// logged in time.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds the waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

// 500 variables, each tied to its next four neighbours by an inequality that
// holds with equality at the start: all 2000 are active at once, so a
// single active Jacobian takes 3·500 evaluations of the 2000 constraints,
// and its Gram matrix and projections are dense systems of that order.
// The hints let both engines run for many minutes.
std::string EveryConstraintActive(const std::string& engine, const std::string& marker) {
  const int n = 500;
  std::string program = "# " + marker + "\n#@NlpSolver = " + engine +
                        "\n#@MaxElapseMs = 60000\n#@MaxIters = 100000\n"
                        "#@MaxNlpIterations = 1000\n#@MaxUnconstrainedIterations = 10000\n"
                        "min: ";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) program += " + ";
    program += "(x" + std::to_string(i) + " - " + std::to_string(i % 7 + 1) + ")^2";
  }
  program += "\n";
  for (int d = 1; d <= 4; ++d) {
    for (int i = 1; i <= n; ++i) {
      program +=
          "x" + std::to_string(i) + " + x" + std::to_string((i + d - 1) % n + 1) + " - 10 > 0\n";
    }
  }
  for (int i = 1; i <= n; ++i) program += "x" + std::to_string(i) + " | 5 -100 100\n";
  return program;
}

// The request number of the only request whose arrival line shows `bytes`.
std::string WaitForRequestNumber(const ServerProcess& server, std::size_t bytes) {
  const std::regex arrived("--> POST /api/solve from 127\\.0\\.0\\.1 \\(" + std::to_string(bytes) +
                           " bytes\\) \\[req-([0-9]+)\\]$");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : server.DailyLog()) {
      std::smatch match;
      if (std::regex_search(line, match, arrived)) return match[1].str();
    }
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

bool WaitForLine(const ServerProcess& server, const std::regex& pattern) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : server.DailyLog()) {
      if (std::regex_search(line, pattern)) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(AbandonedOptimisation, EachEngineStopsWhenItsClientHangsUp) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  for (const std::string engine : {"GR", "BA"}) {
    SCOPED_TRACE(engine);
    const std::string marker = "abandoned " + engine + " solve";
    const std::string program = EveryConstraintActive(engine, marker);
    RawConnection client(server.Port());
    ASSERT_TRUE(client.Send(
        "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
        "\r\nContent-Length: " + std::to_string(program.size()) + "\r\n\r\n" + program));
    const std::string number = WaitForRequestNumber(server, program.size());
    ASSERT_FALSE(number.empty()) << server.Output();
    // Gives the solve time to get past loading into the engine; whenever
    // the hang-up comes, the solve must end long before it would have.
    std::this_thread::sleep_for(2s);
    client.Reset();

    const std::string tag = "req-" + number;
    EXPECT_TRUE(WaitForLine(server, std::regex("\\[WRN\\] Cancelled on " + tag +
                                               " for [A-Za-z]+ after [0-9.]+ ms: the client "
                                               "disconnected\\.$")))
        << "the solve went on after its client left";
    EXPECT_TRUE(
        WaitForLine(server, std::regex("<-- POST /api/solve Status 499 .*\\[" + tag + "\\]$")));
  }
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();

  int cancelledRecords = 0;
  for (const std::string& record : server.JobLog()) {
    if (record.find("abandoned ") == std::string::npos) continue;
    EXPECT_NE(record.find("\"Cancelled\":true"), std::string::npos) << record;
    ++cancelledRecords;
  }
  EXPECT_EQ(cancelledRecords, 2);
}

}  // namespace
}  // namespace varkolin::testing
