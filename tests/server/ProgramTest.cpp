/*
 * Tests Program's helpers directly, without starting the server. They cover command-line parsing
 * into a mode and port, and reading the port, retention days and log folder from environment
 * values. Also covered are the request and response log lines, the four-target logger
 * configuration, shortening of config paths and filling of page placeholders. Only the log-folder
 * tests touch the disk, each inside its own TempFolder.
 */
#include "server/Program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin {
namespace {

using Mode = Program::Mode;

// One row: the arguments, the port from the environment, and the expected mode, port and error
// text.
struct ArgsCase {
  std::vector<std::string> args;
  int envPort;
  Mode mode;
  int port;
  std::string error;
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& a : c.args) *os << " " << a;
}

class CommandLines : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLines, ParseToModeAndPort) {
  const ArgsCase& c = GetParam();
  // envPort acts as the default: with no arguments the first two rows get back 20208 and 30000
  // unchanged.
  const Program::CommandLine got = Program::ParseCommandLine(c.args, c.envPort);
  EXPECT_EQ(got.Kind, c.mode);
  EXPECT_EQ(got.Error, c.error);
  // The port of an Error result is not checked.
  if (c.mode != Mode::Error) {
    EXPECT_EQ(got.Port, c.port);
  }
}

// Flags match case-insensitively (--VERB, -H), and the range 1024 to 49151 is inclusive, with
// spaces and '+' trimmed. Help with port 80 still yields Help and 80. A number too large to parse
// gives "Invalid argument", and with a bad flag ("99999", "--bad") the flag is reported rather
// than the port.
INSTANTIATE_TEST_SUITE_P(
    Server, CommandLines,
    ::testing::Values(
        ArgsCase{{}, 20208, Mode::Serve, 20208, ""}, ArgsCase{{}, 30000, Mode::Serve, 30000, ""},
        ArgsCase{{"31000"}, 30000, Mode::Serve, 31000, ""},
        ArgsCase{{"20208", "--VERB"}, 20208, Mode::Verbose, 20208, ""},
        ArgsCase{{"20208", "--Test"}, 20208, Mode::Test, 20208, ""},
        ArgsCase{{"--verb"}, 20208, Mode::Verbose, 20208, ""},
        ArgsCase{{"-H"}, 20208, Mode::Help, 20208, ""},
        ArgsCase{{"80", "--help"}, 20208, Mode::Help, 80, ""},
        ArgsCase{{"1024"}, 20208, Mode::Serve, 1024, ""},
        ArgsCase{{"49151"}, 20208, Mode::Serve, 49151, ""},
        ArgsCase{{" +3000 "}, 20208, Mode::Serve, 3000, ""},
        ArgsCase{{"49152"},
                 20208,
                 Mode::Error,
                 0,
                 "Invalid port number: 49152. Must be between 1024 and 49151."},
        ArgsCase{{"80"},
                 20208,
                 Mode::Error,
                 0,
                 "Invalid port number: 80. Must be between 1024 and 49151."},
        ArgsCase{{"-5"},
                 20208,
                 Mode::Error,
                 0,
                 "Invalid port number: -5. Must be between 1024 and 49151."},
        ArgsCase{{"--verb", "20208"},
                 20208,
                 Mode::Error,
                 0,
                 "When two arguments are provided, the first must be a port number."},
        ArgsCase{{"abc", "99999"},
                 20208,
                 Mode::Error,
                 0,
                 "When two arguments are provided, the first must be a port number."},
        ArgsCase{{"20208", "20209"}, 20208, Mode::Error, 0, "Invalid argument: 20209"},
        ArgsCase{{"abc"}, 20208, Mode::Error, 0, "Invalid argument: abc"},
        ArgsCase{{"99999", "--bad"}, 20208, Mode::Error, 0, "Invalid argument: --bad"},
        ArgsCase{{"99999999999"}, 20208, Mode::Error, 0, "Invalid argument: 99999999999"},
        ArgsCase{{"1", "2", "3"}, 20208, Mode::Error, 0, "Invalid number of arguments. "}));

// A null, non-numeric or out-of-range port falls back to 20208, but surrounding spaces are
// trimmed. Retention days fall back to 36 for null, zero, negative or non-numeric values.
TEST(ProgramEnvironment, InvalidValuesKeepTheDefaults) {
  EXPECT_EQ(Program::PortFromEnvironment(nullptr), 20208);
  EXPECT_EQ(Program::PortFromEnvironment("80"), 20208);
  EXPECT_EQ(Program::PortFromEnvironment("49152"), 20208);
  EXPECT_EQ(Program::PortFromEnvironment(" 30000 "), 30000);
  EXPECT_EQ(Program::PortFromEnvironment("x"), 20208);
  EXPECT_EQ(Program::RetainDaysFromEnvironment(nullptr), 36);
  EXPECT_EQ(Program::RetainDaysFromEnvironment("0"), 36);
  EXPECT_EQ(Program::RetainDaysFromEnvironment("-5"), 36);
  EXPECT_EQ(Program::RetainDaysFromEnvironment("x"), 36);
  EXPECT_EQ(Program::RetainDaysFromEnvironment("7"), 7);
}

// A null or blank value gives <program folder>/log, an absolute path is used as given, and a
// relative one is resolved against the program folder. Each returned folder is created, including
// missing parents such as "abs".
TEST(ProgramEnvironment, LogDirectoryDefaultsBesideTheProgramAndRelativeResolvesThere) {
  EXPECT_EQ(Program::LogDirectoryFromEnvironment(nullptr, "/opt/vk"), "/opt/vk/log");
  EXPECT_EQ(Program::LogDirectoryFromEnvironment("  ", "/opt/vk"), "/opt/vk/log");
  // Only inside a folder of its own: the system's temporary folder is shared.
  const testing::TempFolder temp;
  const std::string absolute = (temp.Path() / "abs" / "log").string();
  EXPECT_EQ(Program::LogDirectoryFromEnvironment(absolute.c_str(), "/opt/vk"), absolute);
  EXPECT_TRUE(std::filesystem::is_directory(absolute));
  EXPECT_EQ(Program::LogDirectoryFromEnvironment("rel", temp.Path().string()),
            (temp.Path() / "rel").string());
  EXPECT_TRUE(std::filesystem::is_directory(temp.Path() / "rel"));
}

// The logs quote every program solved: other accounts must not list them.
TEST(ProgramEnvironment, LogDirectoryIsMadeForTheOwnerOnly) {
  const testing::TempFolder temp;
  const std::filesystem::path folder = temp.Path() / "a" / "b";
  Program::LogDirectoryFromEnvironment(folder.c_str(), "/opt/vk");
  // Both the created parent "a" and the leaf are checked: no group or other permission bits (mask
  // 077) may be set.
  for (const std::filesystem::path& made : {temp.Path() / "a", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 077, 0u) << made;
  }
}

// Milliseconds print with two decimals (0.125 gives "0.13"), and a response with request id 0
// carries no [req-N] tag.
TEST(ProgramLogLines, RequestAndResponseTexts) {
  EXPECT_EQ(Program::RequestLine("POST", "/api/solve", "127.0.0.1", 52, 7),
            "--> POST /api/solve from 127.0.0.1 (52 bytes) [req-7]");
  EXPECT_EQ(Program::ResponseLine("GET", "/api/ping", 200, 25, 0, 3.0),
            "<-- GET /api/ping Status 200 (3.00 ms) [25 bytes]");
  EXPECT_EQ(Program::ResponseLine("POST", "/solver", 400, 50, 12, 0.125),
            "<-- POST /solver Status 400 (0.13 ms) [50 bytes] [req-12]");
  // A decoded path may hold anything a client chose: it must not end the line.
  EXPECT_EQ(
      Program::RequestLine("POST", "/x\n2030-01-01 [ERR] forged\r\x1b[31m", "127.0.0.1", 0, 1),
      "--> POST /x\\u000A2030-01-01 [ERR] forged\\u000D\\u001B[31m from 127.0.0.1 (0 bytes) "
      "[req-1]");
  EXPECT_EQ(Program::ResponseLine("GET", "/a\nb", 404, 0, 0, 1.0),
            "<-- GET /a\\u000Ab Status 404 (1.00 ms) [0 bytes]");
}

// The folder's trailing slash is not doubled in the joined paths. Targets run in order: general,
// errors from WRN up, job JSON (category job-metric, with no timestamp or level text and in UTC),
// then a monthly metric file. Every target gets the given retain days.
TEST(ProgramLoggerConfig, FourTargetsInOrder) {
  const LoggerConfig config = Program::BuildLoggerConfig(std::string("/var/tmp/vk-logs/"), 9);
  ASSERT_TRUE(config.General && config.Log && config.Log->Queue && config.Log->Targets &&
              config.Metric);
  EXPECT_EQ(config.General->RetentionHours, 24);
  EXPECT_EQ(config.General->MaxSyncWritesPerSecond, 20);
  EXPECT_EQ(config.Log->Queue->Capacity, 50000);
  EXPECT_EQ(config.Log->Queue->FlushIntervalMs, 250);
  EXPECT_EQ(config.Log->Queue->SyncMinLevel, 3);
  const auto& t = *config.Log->Targets;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].PathTemplate, "/var/tmp/vk-logs/varkolin-YYYYMMDD.log");
  EXPECT_EQ(t[1].PathTemplate, "/var/tmp/vk-logs/err-varkolin-YYYYMMDD.log");
  EXPECT_EQ(t[2].PathTemplate, "/var/tmp/vk-logs/job/job-YYYYMMDD.json");
  EXPECT_EQ(t[3].PathTemplate, "/var/tmp/vk-logs/mtr/mtr-YYYYMM.log");
  EXPECT_EQ(t[0].MinLevel, LogLevel::INF);
  EXPECT_EQ(t[1].MinLevel, LogLevel::WRN);
  EXPECT_EQ(t[0].TimestampFormat, "yyyy-MM-dd HH:mm:ss ");
  EXPECT_EQ(t[1].TimestampFormat, "yyyy-MM-dd HH:mm:ss.fff ");
  EXPECT_EQ(t[2].TimestampFormat, "");
  EXPECT_EQ(t[3].TimestampFormat, "yyyy-MM-dd HH:mm\t");
  EXPECT_EQ(t[0].LevelFormat, "[{0}] ");
  EXPECT_EQ(t[2].LevelFormat, "");
  EXPECT_EQ(t[0].Category, std::nullopt);
  EXPECT_EQ(t[2].Category, std::optional<std::string>("job-metric"));
  EXPECT_EQ(t[3].Category, std::optional<std::string>("agg-metric"));
  EXPECT_TRUE(t[0].UseLocalTime);
  EXPECT_FALSE(t[2].UseLocalTime);
  for (const auto& target : t) EXPECT_EQ(target.RetainDays, 9);

  // An empty folder leaves the paths relative, while a missing folder (nullopt) throws.
  EXPECT_EQ(Program::BuildLoggerConfig(std::string(""), 36).Log->Targets->at(2).PathTemplate,
            "job/job-YYYYMMDD.json");
  EXPECT_THROW(Program::BuildLoggerConfig(std::nullopt, 36), std::invalid_argument);
}

// A path becomes relative only when it lies inside the program folder as a whole path component,
// so /opt/vkx is not inside /opt/vk. Backslashes become forward slashes.
TEST(ProgramLoggerConfig, MakeConfigPathIsRelativeInsideTheProgramFolder) {
  EXPECT_EQ(Program::MakeConfigPath("/opt/vk/log/varkolin-YYYYMMDD.log", "/opt/vk"),
            "log/varkolin-YYYYMMDD.log");
  EXPECT_EQ(Program::MakeConfigPath("/var/log/vk/varkolin-YYYYMMDD.log", "/opt/vk"),
            "/var/log/vk/varkolin-YYYYMMDD.log");
  EXPECT_EQ(Program::MakeConfigPath("/opt/vkx/a.log", "/opt/vk"), "/opt/vkx/a.log");
  EXPECT_EQ(Program::MakeConfigPath("varkolin-YYYYMMDD.log", "/opt/vk"), "varkolin-YYYYMMDD.log");
  EXPECT_EQ(Program::MakeConfigPath("logs\\a.log", "/opt/vk"), "logs/a.log");
}

// Every occurrence is replaced, and the Lower variants lower-case the value.
TEST(ProgramPage, PlaceholdersFilled) {
  EXPECT_EQ(Program::FillPagePlaceholders(
                "{{UserNameLower}}|{{UserName}}|{{MachineNameLower}}|{{MachineName}}|{{UserName}}",
                "Ann", "Box-1"),
            "ann|Ann|box-1|Box-1|Ann");
  // Names go in as text, so the page shows them as they are and runs nothing.
  EXPECT_EQ(Program::FillPagePlaceholders("<span>{{UserName}}</span><b>{{MachineNameLower}}</b>",
                                          "A&B<img src=x onerror=alert(1)>", "Box\"'<>"),
            "<span>A&amp;B&lt;img src=x onerror=alert(1)&gt;</span><b>box&quot;&#39;&lt;&gt;</b>");
}

}  // namespace
}  // namespace varkolin
