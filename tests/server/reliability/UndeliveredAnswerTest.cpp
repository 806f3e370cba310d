// The real program and a client that reads none of its large answer: once
// it is dropped after the write grace, the log says that its answer was not
// delivered, by its request number, instead of an answer line with the
// status it never read, and the statistics count the request failed.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/http/ClientSocket.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing. The server drops
// a client that takes nothing for 30 s.
constexpr auto kPatience = 300s;

TEST_F(ServingTest, AnAnswerNobodyReadIsLoggedAsNotDelivered) {
  // The answer repeats the program: far more than the socket buffers take.
  const std::string program = "x = 1\n# " + std::string(30u << 20, 'a') + "\n";
  ClientSocket silent(server_->Port(), {.ReceiveBuffer = 4096});
  ASSERT_TRUE(silent.Send(
      "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
      "\r\n\r\n" + program));
  ASSERT_TRUE(silent.WaitForReset(kPatience)) << "a client that reads nothing is kept";
  // A client that reads gets the same answer, and is logged as answered.
  httplib::Client reader = server_->Client();
  reader.set_read_timeout(std::chrono::seconds(120));
  const auto whole = reader.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  const std::string health = server_->HealthHolding(R"("jobsSuccess":1,"jobsFailed":1,)");
  EXPECT_NE(health.find(R"("jobsSuccess":1,"jobsFailed":1,)"), std::string::npos) << health;

  const std::vector<std::string> log = StopAndReadLog();
  std::vector<std::string> answers;
  for (const std::string& line : log) {
    if (line.find("<-- POST /api/solve") != std::string::npos ||
        line.find("not delivered") != std::string::npos)
      answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 2u) << ::testing::PrintToString(answers);
  EXPECT_TRUE(std::regex_search(
      answers[0],
      std::regex("\\[WRN\\] Answer not delivered on req-1 \\(Status 200, [0-9]+ bytes\\): its "
                 "client took [0-9]+ of [0-9]+ bytes within the time it had and was dropped\\.$")))
      << answers[0];
  EXPECT_TRUE(std::regex_search(
      answers[1], std::regex("<-- POST /api/solve Status 200 \\([0-9.]+ ms\\) \\[[0-9]+ bytes\\] "
                             "\\[req-2\\]$")))
      << answers[1];
}

}  // namespace
}  // namespace varkolin::testing
