// The real program with an answer refused for its memory, whose refusal
// then does not reach its client: the write of the 503 fails as after a
// reset (a library preloaded into the program fails it; a client's own
// reset cannot be timed to fall between the solve's end and that write).
// The log says the answer was refused and that the refusal was not
// delivered, and has no answer line of a 503 the client never read; the
// statistics count the request failed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;
constexpr std::size_t kMiB = std::size_t{1} << 20;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class RefusalNotDelivered : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
    ServerProcess::Options options;
    options.Env = {{"LD_PRELOAD", VARKOLIN_SEND_FAULT_PRELOAD},
                   {"VARKOLIN_SEND_FAULT", "The answer would need "},
                   // The sanitizer runtime wants to be first in the list of
                   // libraries; the preloaded one comes before it.
                   {"ASAN_OPTIONS", SanitizerOptionsWith("verify_asan_link_order=0")}};
    ASSERT_TRUE(server_->StartServing(options)) << server_->Output();
  }

  void TearDown() override {
    if (server_ && server_->Running()) {
      EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
    }
  }

  // Bodies of 31 MiB declared with leave asked to send them, one after
  // another until one does not fit: the budget is then held but for less
  // than 31 MiB, with little memory really used. Each holder sends 2 MiB,
  // which buys it that much time at the minimum rate.
  void FillWithBodies() {
    const std::string head =
        "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(31 * kMiB) +
        "\r\nExpect: 100-continue\r\n\r\n";
    for (std::size_t held = 0; held <= 2048 / 31; ++held) {
      holders_.push_back(std::make_unique<RawConnection>(server_->Port()));
      ASSERT_TRUE(holders_.back()->Send(head));
      const std::string answer = holders_.back()->ReadSome(kPatience);
      if (!StartsWith(answer, "HTTP/1.1 100 ")) {
        ASSERT_TRUE(StartsWith(answer, "HTTP/1.1 503 ")) << answer;
        return;
      }
      ASSERT_TRUE(holders_.back()->Send("# " + std::string(2 * kMiB - 2, 'a')));
    }
    FAIL() << "more bodies taken than the budget holds";
  }

  TempFolder temp_;
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::unique_ptr<RawConnection>> holders_;
};

TEST_F(RefusalNotDelivered, IsLoggedAsNotDeliveredNotAsRead) {
  ASSERT_NO_FATAL_FAILURE(FillWithBodies());
  // Solved without a matrix, which would not fit either. The report
  // repeats the program, and each control character of its comment takes six
  // there ("\u0001"): just under half a MiB of body, which with the solve's
  // copies of it (three times the body) fills the 2 MiB the holders left,
  // has an answer of 3 MiB, more than that room.
  const std::string program =
      "r = 2\na = 3.14159*r*r\n# " + std::string(kMiB / 2 - 64, '\x01') + "\n";
  RawConnection client(server_->Port());
  ASSERT_TRUE(client.Send(
      "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
      "\r\n\r\n" + program));
  EXPECT_EQ(client.ReadAll(kPatience), "") << "the refusal reached its client";
  const std::string health = server_->HealthHolding(R"("jobsSuccess":0,"jobsFailed":1,)");
  EXPECT_NE(health.find(R"("jobsSuccess":0,"jobsFailed":1,)"), std::string::npos) << health;
  for (auto& holder : holders_) holder->Reset();

  EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  std::vector<std::string> mine;
  for (const std::string& line : server_->DailyLog()) {
    if (line.find("[req-1]") != std::string::npos || line.find("req-1 ") != std::string::npos)
      mine.push_back(line);
  }
  ASSERT_EQ(mine.size(), 4u) << ::testing::PrintToString(mine);
  EXPECT_NE(mine[0].find("--> POST /api/solve from 127.0.0.1 ("), std::string::npos) << mine[0];
  EXPECT_NE(mine[1].find("Success on req-1 for NLE0 after "), std::string::npos) << mine[1];
  EXPECT_TRUE(std::regex_search(
      mine[2], std::regex("\\[WRN\\] Refused POST /api/solve with status 503: The answer would "
                          "need [0-9]+ MiB of memory until its client reads it, .* \\[req-1\\]$")))
      << mine[2];
  EXPECT_TRUE(std::regex_search(
      mine[3], std::regex("\\[WRN\\] Answer not delivered on req-1 \\(Status 503, [0-9]+ bytes\\): "
                          "the connection failed after 0 of [0-9]+ bytes: Connection reset by "
                          "peer\\.$")))
      << mine[3];
}

}  // namespace
}  // namespace varkolin::testing
