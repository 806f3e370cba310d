// A fit run out of memory in the real program: the answer says the program
// is too large for the memory left, never the library's type name, and the
// server goes on serving.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(FitOutOfMemory, IsToldInWordsAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a failed allocation ends a process under AddressSanitizer";
#else
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  // Far less room than the 275 MiB Jacobian of the fit.
  ASSERT_TRUE(LimitAddressSpace(server.Pid(), rlim_t{200} << 20));

  httplib::Client client = server.Client();
  const auto answer = client.Post("/api/solve", LargeFit(6000), "text/plain");
  ASSERT_TRUE(answer);
  const std::string& body = answer->body;
  const std::string tail = body.substr(body.size() > 600 ? body.size() - 600 : 0);
  EXPECT_NE(body.find("the program is too large for the memory left"), std::string::npos) << tail;
  EXPECT_EQ(body.find("bad_alloc"), std::string::npos) << tail;
  // The memory of the failed solve is given back.
  const auto next = client.Post("/api/solve", "x = 1 + 1", "text/plain");
  ASSERT_TRUE(next);
  EXPECT_NE(next->body.find("\"calculated_vals\":{\"x\":2}"), std::string::npos) << next->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
#endif
}

}  // namespace
}  // namespace varkolin::testing
