// The real program and the memory of requests: a request body, however
// small, is held against the process's memory budget from its head until
// its solve starts, and then as part of that solve's own share, so bodies
// that do not fit beside those held already are refused 503 and logged,
// while the small solves are still answered; and an answer refused for its
// memory after its solve is logged as the 503 its client read, with its
// request number, and counted as failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs/ChainedLinearSystem.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Answers up to this size are sent whatever the budget holds.
constexpr std::size_t kAlwaysSent = kMiB;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class RequestMemory : public ServingTest {
 protected:
  std::string Head(const std::string& framing) const {
    return "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
           "\r\nContent-Type: text/plain\r\n" + framing + "\r\n\r\n";
  }

  // A client that declares a body of `bytes` and asks leave to send it: the
  // server holds the whole body's memory from the head on, and grants the
  // leave only when it fits. Granted, it sends `ahead` bytes of it, which
  // buys that much time at the minimum rate before its body is late.
  std::string Declare(RawConnection& client, std::size_t bytes, std::size_t ahead) const {
    if (!client.Send(Head("Content-Length: " + std::to_string(bytes) + "\r\nExpect: 100-continue")))
      return "";
    std::string answer = client.ReadSome(kPatience);
    if (StartsWith(answer, "HTTP/1.1 100 ") && ahead > 0)
      client.Send("# " + std::string(ahead - 2, 'a'));
    return answer;
  }

  // Bodies of `bytes`, declared one after another until one does not fit
  // or more than `most` are taken, each sent but for its last `shortOf`
  // bytes; answers the refusal, whole.
  std::string HoldBodies(std::size_t bytes, std::size_t shortOf, std::size_t most,
                         std::size_t& taken) {
    taken = 0;
    for (;;) {
      holders_.push_back(std::make_unique<RawConnection>(server_->Port()));
      const std::string answer = Declare(*holders_.back(), bytes, bytes - shortOf);
      if (!StartsWith(answer, "HTTP/1.1 100 ")) return answer + holders_.back()->ReadAll(kPatience);
      if (++taken > most) return "more bodies taken than the budget holds";
    }
  }

  // Bodies of 31 MiB until one does not fit, each with 2 MiB sent (which
  // keeps it from being late for over two minutes): 2 MiB of the budget
  // are left.
  std::string FillWithBodies() { return HoldBodies(31 * kMiB, 29 * kMiB, 2048 / 31, held_); }

  std::vector<std::unique_ptr<RawConnection>> holders_;
  std::size_t held_ = 0;
};

// The value of `name` among a report's calculated values; NaN when absent.
double CalculatedValue(const std::string& report, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t values = report.find("\"calculated_vals\":{");
  const std::size_t at = values == std::string::npos ? values : report.find(key, values);
  return at == std::string::npos ? std::nan("")
                                 : std::strtod(report.c_str() + at + key.size(), nullptr);
}

// Bodies are held from their head: the first that does not fit beside the
// others is refused before a byte of it is read, saying what holds the
// memory; a body of no declared length is refused as it grows beyond the
// room left; once the holders are gone the same body is taken again.
TEST_F(RequestMemory, BodiesThatDoNotFitBesideTheHeldOnesAreRefused) {
  const std::string refusal = FillWithBodies();
  EXPECT_EQ(held_, 2048u / 31u);
  EXPECT_TRUE(StartsWith(refusal, "HTTP/1.1 503 ")) << refusal.substr(0, 300);
  const std::string text =
      "The request body would need 31 MiB of memory until it is answered, but the solves running "
      "now hold 0 MiB and request bodies not yet answered " +
      std::to_string(31 * held_) + " MiB of the limit of 2048 MiB. Try again later.";
  EXPECT_NE(refusal.find(text), std::string::npos) << refusal.substr(0, 400);

  // Sent in chunks, with no length beforehand: taken until it outgrows the
  // room the declared ones left.
  RawConnection chunked(server_->Port());
  ASSERT_TRUE(chunked.Send(Head("Transfer-Encoding: chunked")));
  const std::string chunk = std::string(kMiB, 'a');
  std::string grown;
  for (int i = 0; i < 16 && grown.empty(); ++i) {
    std::ostringstream size;
    size << std::hex << chunk.size();
    if (!chunked.Send(size.str() + "\r\n" + (i == 0 ? "# " + chunk.substr(2) : chunk) + "\r\n"))
      break;
    grown = chunked.ReadSome(0ms);
  }
  grown += chunked.ReadAll(kPatience);
  EXPECT_TRUE(StartsWith(grown, "HTTP/1.1 503 ")) << grown.substr(0, 300);
  EXPECT_TRUE(std::regex_search(
      grown, std::regex("The request body would need [0-9]+ MiB of memory until it is answered, "
                        "but the solves running now hold 0 MiB and request bodies not yet answered "
                        "[0-9]+ MiB of the limit of 2048 MiB\\. Try again later\\.")))
      << grown.substr(0, 400);

  for (auto& holder : holders_) holder->Reset();
  EXPECT_TRUE(WaitUntil(
      [&] {
        RawConnection again(server_->Port());
        return StartsWith(Declare(again, 31 * kMiB, 0), "HTTP/1.1 100 ");
      },
      kPatience))
      << "the memory of bodies whose clients left is not given back";

  const std::vector<std::string> log = StopAndReadLog();
  const auto refusals = std::count_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find(
               "[WRN] Refused POST /api/solve with status 503: The request body would need ") !=
           std::string::npos;
  });
  EXPECT_EQ(refusals, 2) << "each refused body is logged";
}

// Every body counts, however small: with 2 MiB of the budget left, two
// bodies of a MiB less a byte are taken and the third is refused 503, saying
// why, and logged. A small program is still taken, solved and answered: its
// body, its matrix and its answer are held beyond the budget.
TEST_F(RequestMemory, EveryBodyCountsAndTheSmallSolvesAreStillAnswered) {
  FillWithBodies();
  ASSERT_EQ(held_, 2048u / 31u);
  std::size_t taken = 0;
  const std::string refusal = HoldBodies(kMiB - 1, 1, 8, taken);
  EXPECT_EQ(taken, 2u);
  EXPECT_TRUE(StartsWith(refusal, "HTTP/1.1 503 ")) << refusal.substr(0, 300);
  const std::string text =
      "The request body would need 1 MiB of memory until it is answered, but the solves running "
      "now hold 0 MiB and request bodies not yet answered 2048 MiB of the limit of 2048 MiB. Try "
      "again later.";
  EXPECT_NE(refusal.find(text), std::string::npos) << refusal.substr(0, 400);

  httplib::Client client = server_->Client();
  client.set_read_timeout(kPatience);
  const auto answer =
      client.Post("/api/solve", "a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b\n", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find(R"("calculated_vals":{"a":54,"b":-4,"c":-2})"), std::string::npos)
      << answer->body.substr(0, 400);

  const std::vector<std::string> log = StopAndReadLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const std::string& line) {
                            return line.find("[WRN] Refused POST /api/solve with status 503: " +
                                             text) != std::string::npos;
                          }),
            1);
}

// A started solve's program joins the solve's own share: with 2 MiB of the
// budget left, a linear system whose matrices take half of it and whose
// program's body a sixth, its working copies (three times the program) the
// rest, is solved, and so is its answer sent. Counted apart, the body would
// leave its matrices no room.
TEST_F(RequestMemory, AStartedSolvesProgramTakesNoRoomFromItsMatrices) {
  FillWithBodies();
  ASSERT_EQ(held_, 2048u / 31u);
  // Two copies of 257 x 257 doubles: just over a MiB, so held against the
  // budget rather than beyond it.
  constexpr int kUnknowns = 257;
  std::string program = support::ChainedLinearSystem(kUnknowns) + "# ";
  program += std::string(320 * 1024 - program.size() - 1, 'a') + "\n";
  httplib::Client client = server_->Client();
  client.set_read_timeout(kPatience);
  const auto answer = client.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 400);
  // x(n) = 1 and x(i) = i - x(i+1)/2: each step halves the error before it.
  double expected = 1.0;
  EXPECT_EQ(CalculatedValue(answer->body, "x" + std::to_string(kUnknowns)), expected)
      << answer->body.substr(0, 600);
  for (int i = kUnknowns - 1; i >= 1; --i) expected = i - expected / 2;
  EXPECT_NEAR(CalculatedValue(answer->body, "x1"), expected, 1e-12 * expected);
}

// With the budget held by bodies, a program of a MiB is still taken, but
// not solved: its working copies and its answer, which repeats it, do not
// fit. Its client reads a 503 saying why, and the log says the same of that
// request, by its number, with the 503 as its answer line; the statistics
// count it failed, not solved.
TEST_F(RequestMemory, AProgramRefusedForItsCopiesIsLoggedAsTheRefusalItsClientRead) {
  FillWithBodies();
  // A body of a MiB leaves a MiB: room for the program's body, not for
  // the copies the solve makes of it.
  RawConnection last(server_->Port());
  ASSERT_TRUE(StartsWith(Declare(last, kMiB, kMiB / 2), "HTTP/1.1 100 "));
  const std::string start = "r = 2\na = 3.14159*r*r\n# ";
  const std::string program = start + std::string(kAlwaysSent - start.size() - 1, 'a') + "\n";
  ASSERT_EQ(program.size(), kAlwaysSent);
  httplib::Client client = server_->Client();
  client.set_read_timeout(kPatience);
  const auto answer = client.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  const std::regex why(
      "The program would need 3 MiB of memory more while it is solved, but the solves running "
      "now hold 0 MiB and request bodies not yet answered [0-9]+ MiB of the limit of 2048 MiB "
      "for all solves together\\. Try again when they have finished\\.");
  EXPECT_TRUE(std::regex_search(answer->body, why)) << answer->body.substr(0, 400);
  const std::string health = server_->HealthHolding(R"("jobsSuccess":0,"jobsFailed":1,)");
  EXPECT_NE(health.find(R"("jobsSuccess":0,"jobsFailed":1,)"), std::string::npos) << health;

  const std::vector<std::string> log = StopAndReadLog();
  std::vector<std::string> mine;
  for (const std::string& line : log) {
    if (line.find("[req-1]") != std::string::npos || line.find("req-1 ") != std::string::npos)
      mine.push_back(line);
  }
  ASSERT_EQ(mine.size(), 3u) << ::testing::PrintToString(mine);
  EXPECT_NE(mine[0].find("--> POST /api/solve from 127.0.0.1 ("), std::string::npos) << mine[0];
  EXPECT_TRUE(
      std::regex_search(mine[1], std::regex("\\[WRN\\] Refused POST /api/solve with status 503: " +
                                            std::string("The program would need .* \\[req-1\\]$"))))
      << mine[1];
  EXPECT_TRUE(std::regex_search(
      mine[2], std::regex("<-- POST /api/solve Status 503 \\([0-9.]+ ms\\) \\[[0-9]+ bytes\\] "
                          "\\[req-1\\]$")))
      << mine[2];
}

}  // namespace
}  // namespace varkolin::testing
