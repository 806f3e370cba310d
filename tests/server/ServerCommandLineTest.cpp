// The program's command line, run as a real process with standard input not
// a terminal: a bad command line prints its error, the usage text and the
// key prompt and ends at once with exit code 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// The exact usage text, line by line; the whole list is compared, so any change to the help text
// must be matched here.
const std::vector<std::string> kUsage = {
    "Varkolin DidadAzezezo Server",
    "Usage: varkolin [PORT] [--verb|--test]",
    "       --verb and --test are mutually exclusive.",
    "       With two arguments, the first must be the port.",
    "",
    "Arguments:",
    "  [PORT]       Optional listening port; default is 20208",
    "  --verb       Write INFO logs to the console",
    "  --test       Run 8 benchmark tests and exit",
    "  --help, -h   Display this help",
    "",
    "Examples:",
    "  varkolin",
    "  varkolin 20208",
    "  varkolin --verb",
    "  varkolin 20208 --verb",
    "  varkolin 20208 --test",
};

// Splits on '\n' only: a final newline adds no empty last line, blank lines inside stay, and a
// '\r' would stay on its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct UsageCase {
  std::vector<std::string> args;
  // An empty error marks a help request, where the output starts directly with the usage text.
  std::string error;  // empty: the usage text alone
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& a : c.args) *os << " " << a;
}

class UsageExit : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageExit, PrintsErrorAndUsageAndExitsZero) {
  const UsageCase& c = GetParam();
  TempFolder temp;
  // The log folder comes from this case's own TempFolder, so no two cases share a daily log.
  ServerProcess server(temp.Path());
  server.Launch({c.args, {{"VK_SRVR_LOG_DIR", server.LogFolder().string()}}, {}, {}});
  // nullopt means the program outlived the deadline, which here means it waited for a key.
  const std::optional<int> exitCode = server.WaitForExit();
  ASSERT_TRUE(exitCode.has_value())
      << "the program waited although standard input is not a terminal";
  EXPECT_EQ(*exitCode, 0);

  std::vector<std::string> lines = Lines(server.Output());
  std::size_t usageStart = 0;
  if (!c.error.empty()) {
    ASSERT_FALSE(lines.empty());
    // "yyyy-MM-dd HH:mm:ss [ERR] message", uncoloured when not a terminal.
    const std::string& first = lines[0];
    // "yyyy-MM-dd HH:mm:ss" takes 19 characters, so what follows must be " [ERR] " and the
    // message; the size check keeps substr(19) in range.
    ASSERT_GE(first.size(), 20u);
    EXPECT_EQ(first.substr(19), " [ERR] " + c.error);
    usageStart = 1;

    // The same error must also reach the daily log, with a timestamp of the same width.
    const std::vector<std::string> log = server.DailyLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.size() > 20 && line.substr(19) == " [ERR] " + c.error;
    })) << "error line missing from the daily log";
  }
  // min keeps the start within the list, and for help cases usageStart stays 0 so the whole output
  // is compared.
  const std::vector<std::string> usage(
      lines.begin() + static_cast<long>(std::min(usageStart, lines.size())), lines.end());
  std::vector<std::string> expected = kUsage;
  // The key prompt is printed although the wait ends at once.
  expected.insert(expected.end(), {"", "Press any key to exit..."});
  EXPECT_EQ(usage, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, UsageExit,
    ::testing::Values(UsageCase{{"abc"}, "Invalid argument: abc"},
                      UsageCase{{"80"}, "Invalid port number: 80. Must be between 1024 and 49151."},
                      UsageCase{{"20208", "--nope"}, "Invalid argument: --nope"},
                      UsageCase{{"20208", "--verb", "x"}, "Invalid number of arguments. "},
                      UsageCase{
                          {"--verb", "20208"},
                          "When two arguments are provided, the first must be a port number."},
                      UsageCase{{"99999", "--bad"}, "Invalid argument: --bad"},
                      UsageCase{{"-H"}, ""}, UsageCase{{"--help"}, ""}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
      // Test names allow only letters, digits and underscores, so every other character becomes
      // 'x': "--nope" gives Args_20208_xxnope.
      std::string name = "Args";
      for (const std::string& arg : info.param.args) {
        name += "_";
        for (char c : arg) name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'x';
      }
      return name;
    });

}  // namespace
}  // namespace varkolin::testing
