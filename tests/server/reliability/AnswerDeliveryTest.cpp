// The real program and clients that do not read their answers as they
// should: some read nothing of a large answer while others solve beside
// them, and a half-closed HTTP/1.0 client that keeps urgent data inline.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/http/ClientSocket.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class AnswerDelivery : public ServingTest {
 protected:
  std::string SolveRequest(const std::string& version, const std::string& body) const {
    return "POST /api/solve " + version + "\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // A small system with a known answer, solved while the others wait.
  void ExpectNormalSolveAnswered() {
    httplib::Client client = server_->Client();
    const auto answer = client.Post("/api/solve", "x + y = 3\nx - y = 1\n", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find(R"("calculated_vals":{"x":2,"y":1})"), std::string::npos)
        << answer->body.substr(0, 400);
  }
};

// Clients that post a 30 MiB program, whose answer repeats it, and read
// nothing: each is dropped once it has taken nothing of its answer for the
// write grace (30 s), long before the answer's size at the minimum rate
// (32 minutes) has passed, while normal solves go on being answered and a
// client that reads gets the same answer whole.
TEST_F(AnswerDelivery, ClientsThatReadNothingAreDroppedWhileOthersAreAnswered) {
  const std::string program = "x = 1\n# " + std::string(30u << 20, 'a') + "\n";
  const std::string request = SolveRequest("HTTP/1.1", program);
  std::vector<std::unique_ptr<ClientSocket>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<ClientSocket>(server_->Port(),
                                                    ClientSocket::Options{.ReceiveBuffer = 4096}));
    ASSERT_TRUE(silent.back()->Send(request));
  }
  httplib::Client reader = server_->Client();
  const auto whole = reader.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_GT(whole->body.size(), program.size());
  EXPECT_NE(whole->body.find(R"("calculated_vals":{"x":1})"), std::string::npos);

  int normal = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5 * kPatience;
  for (const std::unique_ptr<ClientSocket>& client : silent) {
    // A normal solve every second until this client is dropped.
    while (!client->WaitForReset(1s)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "a client that reads nothing is kept";
      ASSERT_NO_FATAL_FAILURE(ExpectNormalSolveAnswered());
      ++normal;
    }
  }
  EXPECT_GT(normal, 0);
  ExpectNormalSolveAnswered();
  EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
}

// The server looks at a half-closed client while its solve runs by writing
// to it. An HTTP/1.0 client knows no interim answers: what it is sent ahead
// must be of its answer, and nothing else, even for a client that reads
// urgent data with the rest. The stop cancels the endless solve, and the
// client reads the true status whole.
TEST_F(AnswerDelivery, HalfClosedHttp10ClientReadsNothingButItsAnswer) {
  ClientSocket client(server_->Port(), {.UrgentInline = true});
  ASSERT_TRUE(client.Send(SolveRequest("HTTP/1.0", EndlessFit(30000, 100000))));
  client.HalfClose();
  // The look comes while the solve runs.
  std::string answer = client.ReadSome(kPatience);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  answer += client.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 503 Service Unavailable\r\n")) << answer;
  EXPECT_NE(answer.find("The server is stopping; the solve was cancelled."), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace varkolin::testing
