// The real program and memory: a program whose matrices would not fit
// beside those of the solves running now is refused, saying so, and a
// program whose matrices do not fit in the memory the process has left is
// told so in words, not with the library's type name; the server goes on
// serving either way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/programs/ChainedLinearSystem.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

// A nonlinear fit of n parameters to n + 1 rows: its Jacobian alone needs
// n * (n + 1) doubles.
[[maybe_unused]] std::string LargeFit(int n) {
  std::string rows, guesses, model = "nlinfit y = 0";
  for (int i = 1; i <= n + 1; ++i)
    rows += "0." + std::to_string(i) + " " + std::to_string(i) + "\n";
  for (int i = 1; i <= n; ++i) {
    const std::string a = "a" + std::to_string(i);
    guesses += "m(" + a + ") = 1\n";
    model += " + " + a + "*sin(" + std::to_string(i) + "*x)";
  }
  return "[\nx y\n" + rows + "]\n" + guesses + model + "\n";
}

using namespace std::chrono_literals;
using support::ChainedLinearSystem;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

// Two linear systems of 8188 unknowns hold all but 0.9 MiB of the 2048 MiB
// that solves may hold together: each its two copies of the matrix and the
// working copies of its program, just within its own 1024 MiB (8190 would
// leave no room for the second). A third system of more than a MiB is
// refused while they run, and served once they have ended; a small one is
// served all along.
TEST(ProcessMemoryBudget, ASystemThatDoesNotFitBesideTheRunningOnesIsRefused) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  const std::string large = ChainedLinearSystem(8188);
  const std::string largeRequest =
      "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(large.size()) +
      "\r\n\r\n" + large;
  const auto hold = [&](std::unique_ptr<RawConnection>& holder) {
    holder = std::make_unique<RawConnection>(server.Port());
    return holder->Send(largeRequest);
  };
  std::vector<std::unique_ptr<RawConnection>> holders(2);
  for (auto& holder : holders) ASSERT_TRUE(hold(holder));
  httplib::Client client = server.Client();
  client.set_read_timeout(std::chrono::seconds(120));
  const std::string medium = ChainedLinearSystem(300);
  const std::string refusal =
      "The linear system has 300 x 300 elements and would need 2 MiB of memory (2 copies of them "
      "while it is solved), but the solves running now hold 2048 MiB of the limit of 2048 MiB for "
      "all solves together. Try again when they have finished.";
  // Until both large systems hold their matrices the medium one is solved.
  // The bound is exact, so a large system that comes while a medium one
  // holds its bytes does not fit and is answered at once: it is sent
  // again, and the medium ones leave it room between them.
  std::string body;
  std::string holderAnswers;
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       body.find(refusal) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
    for (auto& holder : holders) {
      const std::string answered = holder->ReadSome(std::chrono::milliseconds(0));
      if (answered.empty()) continue;
      holderAnswers = answered.substr(0, 600);
      ASSERT_TRUE(hold(holder));
    }
    const auto answer = client.Post("/api/solve", medium, "text/plain");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    body = answer->body;
    if (body.find(refusal) == std::string::npos) std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(body.find(refusal), std::string::npos)
      << body.substr(0, 400) << "\nlast answer to a large system: " << holderAnswers;
  const auto small = client.Post("/api/solve", "x + y = 3\nx - y = 1\n", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_NE(small->body.find(R"("calculated_vals":{"x":2,"y":1})"), std::string::npos)
      << small->body.substr(0, 400);
  // Their clients leave: the large solves stop and give their memory back.
  for (auto& holder : holders) holder->Reset();
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       body.find("\"calculated_vals\"") == std::string::npos &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    const auto answer = client.Post("/api/solve", medium, "text/plain");
    ASSERT_TRUE(answer);
    body = answer->body;
  }
  EXPECT_NE(body.find("\"calculated_vals\""), std::string::npos) << body.substr(0, 400);
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
}

// Programs whose matrices need far more than the 200 MiB of room the server
// is left: a linear system (549 MiB) and a fit (a 275 MiB Jacobian).
class OutOfMemory : public ::testing::TestWithParam<std::string (*)()> {};

TEST_P(OutOfMemory, AProgramTooLargeForTheMemoryLeftIsToldSo) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator ends the process on a failed allocation
  // instead of reporting it, so the limit below cannot be tried there.
  GTEST_SKIP() << "not under AddressSanitizer";
#else
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  ASSERT_TRUE(LimitAddressSpace(server.Pid(), rlim_t{200} << 20));

  httplib::Client client = server.Client();
  client.set_read_timeout(std::chrono::seconds(120));
  const auto answer = client.Post("/api/solve", GetParam()(), "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const std::string& body = answer->body;
  const std::string tail = body.substr(body.size() > 600 ? body.size() - 600 : 0);
  EXPECT_NE(body.find("Out of memory: the program is too large for the memory left."),
            std::string::npos)
      << tail;
  EXPECT_EQ(body.find("bad_alloc"), std::string::npos) << tail;

  // The memory of the failed solve is given back.
  const auto small = client.Post("/api/solve", "x = 1 + 1", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_NE(small->body.find("\"calculated_vals\":{\"x\":2}"), std::string::npos) << small->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
#endif
}

INSTANTIATE_TEST_SUITE_P(LinearSystemAndFit, OutOfMemory,
                         ::testing::Values(
                             +[] { return ChainedLinearSystem(6000); },
                             +[] { return LargeFit(6000); }));

}  // namespace
}  // namespace varkolin::testing
