// A fit run out of memory in the real program: the answer says the program
// is too large for the memory left, never the library's type name, and the
// server goes on serving.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// The address space the process has mapped now, in bytes.
// Unused under AddressSanitizer, where the test that reads it is skipped.
[[maybe_unused]] std::optional<rlim_t> AddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * rlim_t{1024};
  }
  return std::nullopt;
}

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

TEST(FitOutOfMemory, IsToldInWordsAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator ends the process on a failed allocation
  // instead of reporting it, so the limit below cannot be tried there.
  GTEST_SKIP() << "not under AddressSanitizer";
#else
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  // A little room beyond what the serving process maps already, far less
  // than the 275 MiB Jacobian of the fit.
  const std::optional<rlim_t> mapped = AddressSpace(server.Pid());
  ASSERT_TRUE(mapped);
  const rlim_t room = *mapped + (rlim_t{200} << 20);
  const rlimit limit{room, room};
  ASSERT_EQ(prlimit(server.Pid(), RLIMIT_AS, &limit, nullptr), 0);

  httplib::Client client = server.Client();
  const auto answer = client.Post("/api/solve", LargeFit(6000), "text/plain");
  ASSERT_TRUE(answer);
  const std::string& body = answer->body;
  const std::string tail = body.substr(body.size() > 600 ? body.size() - 600 : 0);
  EXPECT_NE(body.find("the program is too large for the memory left"), std::string::npos) << tail;
  EXPECT_EQ(body.find("bad_alloc"), std::string::npos) << tail;

  const auto small = client.Post("/api/solve", "x = 1 + 1", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_NE(small->body.find("\"calculated_vals\":{\"x\":2}"), std::string::npos) << small->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
#endif
}

}  // namespace
}  // namespace varkolin::testing
