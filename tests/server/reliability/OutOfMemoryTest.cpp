// The real program running short of memory: a program whose matrices do not
// fit in the memory the process has left is told so in words, not with the
// library's type name, and the server goes on serving.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// The address space the process has mapped now, in bytes.
std::optional<rlim_t> MappedBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0)
      return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return std::nullopt;
}

// A linear system of n unknowns, each tied to the next: n * n doubles,
// twice, within one solve's budget for the sizes used here.
std::string ChainedLinearSystem(int n) {
  std::string program;
  for (int i = 1; i < n; ++i) {
    program += "x" + std::to_string(i) + " + 0.5*x" + std::to_string(i + 1) + " = " +
               std::to_string(i) + "\n";
  }
  return program + "x" + std::to_string(n) + " = 1\n";
}

TEST(OutOfMemory, AProgramTooLargeForTheMemoryLeftIsToldSo) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator ends the process on a failed allocation
  // instead of reporting it, so the limit below cannot be tried there.
  GTEST_SKIP() << "not under AddressSanitizer";
#else
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  // A little room beyond what the serving process maps already, far less
  // than the 549 MiB of the system below.
  const std::optional<rlim_t> mapped = MappedBytes(server.Pid());
  ASSERT_TRUE(mapped);
  const rlimit limit{*mapped + (rlim_t{200} << 20), *mapped + (rlim_t{200} << 20)};
  ASSERT_EQ(prlimit(server.Pid(), RLIMIT_AS, &limit, nullptr), 0);

  httplib::Client client = server.Client();
  client.set_read_timeout(std::chrono::seconds(120));
  const auto answer = client.Post("/api/solve", ChainedLinearSystem(6000), "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("Out of memory: the program is too large for the memory left."),
            std::string::npos)
      << answer->body.substr(answer->body.size() > 400 ? answer->body.size() - 400 : 0);
  EXPECT_EQ(answer->body.find("bad_alloc"), std::string::npos);

  const auto small = client.Post("/api/solve", "x = 1 + 1", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_NE(small->body.find("\"calculated_vals\":{\"x\":2}"), std::string::npos) << small->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
#endif
}

}  // namespace
}  // namespace varkolin::testing
