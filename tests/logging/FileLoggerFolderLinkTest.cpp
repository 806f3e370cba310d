// A link planted in place of a folder of the logs (a target's folder inside
// the log folder): the writer, the retention sweep and the listing reach
// nothing through it, and the writer says so like for any file it cannot
// write.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/FileLogger.h"
#include "tests/logging/LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::FakeClock;
using logtest::LogFolderTest;
using logtest::Utc;
namespace fs = std::filesystem;

struct LinkCase {
  const char* name;
  bool targetExists;  // a link to a folder outside, or to nothing yet
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

// The log folder with "job" a link to the folder "outside" beside it.
class LinkedJobFolder : public LogFolderTest {
 protected:
  void Plant(bool targetExists) {
    if (targetExists) fs::create_directory(Path("outside"));
    fs::create_directory_symlink(Path("outside"), Path("job"));
  }

  static LoggerConfig::LogTargetConfig JobTarget(const std::string& path) {
    return Target(path, LogLevel::INF, "job-metric", "", "");
  }

  // Whatever the outside folder holds, by name.
  std::vector<std::string> Outside() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Path("outside"), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }
};

class LinkedTargetFolder : public LinkedJobFolder, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    LinkedJobFolder::SetUp();
    Plant(GetParam().targetExists);
  }
};

// Every job record quotes its program: none may land in the folder the link
// names, not even the folder itself, and the lines lost are said and
// counted as for a file link.
TEST_P(LinkedTargetFolder, TakesNoLineAndIsSaidAsALink) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(
      Config({Target(Path("daily.log"), LogLevel::WRN), JobTarget(Path("job/job-YYYYMMDD.json"))}),
      clock.Function());
  ::testing::internal::CaptureStdout();
  logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
  logger.Flush();
  logger.Log(LogLevel::WRN, "warned");
  logger.LogInternal(LogLevel::INF, R"({"Job":2})", nullptr, "job-metric");
  logger.Flush();
  const std::string report = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(report, "Failed to write log batch to " + Path("job/job-20240305.json") +
                        "\nException: std::runtime_error: " + Path("job") +
                        " is a symbolic link\nLines lost: 1 (1 to this log since the start).\n"
                        "Failed to write log batch to " +
                        Path("job/job-20240305.json") +
                        "\nException: std::runtime_error: " + Path("job") +
                        " is a symbolic link\nLines lost: 1 (2 to this log since the start).\n");
  EXPECT_EQ(Outside(), std::vector<std::string>());
  EXPECT_EQ(fs::exists(Path("outside")), GetParam().targetExists);
  EXPECT_TRUE(fs::is_symlink(Path("job")));
  EXPECT_EQ(Lines(Path("daily.log")), std::vector<std::string>{"[WRN] warned"});
  const auto losses = logger.LostEntriesByTarget();
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses[0].Lines, 0u);
  EXPECT_EQ(losses[1].Lines, 2u);
  EXPECT_EQ(logger.LostEntries(), 2u);
}

// The sweep judges and deletes files through the folder it holds: a linked
// folder is a folder it cannot list (said, and the sweep ends), and nothing
// behind it is deleted or listed, however old.
TEST_F(LinkedJobFolder, TheSweepAndTheListingReachNothingBehindIt) {
  Plant(true);
  Touch(Path("outside/job-20240101.json"), "outside\n");
  Touch(Path("a-20240101.log"));
  const auto start = std::chrono::system_clock::now();
  FakeClock clock(start);
  auto config = Config(
      {Target(Path("a-YYYYMMDD.log"), LogLevel::INF), JobTarget(Path("job/job-YYYYMMDD.json"))});
  for (auto& target : *config->Log->Targets) target.RetainDays = 14;
  FileLogger logger(config, clock.Function());
  const std::string firstActive = logger.RenderFilePathTemplate(Path("a-YYYYMMDD.log"));
  ASSERT_TRUE(WaitForText(logger, firstActive, "[LOGGER_RETENTION_CLEANUP]"));

  // Only the log folder's own files: none behind the link.
  const std::vector<std::string> listed = logger.GetAllLogFilesPaths();
  EXPECT_EQ(listed.size(), 2u);
  for (const std::string& path : listed) EXPECT_EQ(fs::path(path).parent_path(), dir_) << path;
  clock.Set(start + std::chrono::hours(24 * 100));
  try {
    logger.CleanTargetDirectory(Path("job/job-YYYYMMDD.json"), 14, clock.Function()());
    ADD_FAILURE() << "a linked folder was swept";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), Path("job") + " is a symbolic link");
  }
  const std::string active = logger.RenderFilePathTemplate(Path("a-YYYYMMDD.log"));
  logger.RunRetentionCleanup();
  ASSERT_TRUE(WaitForText(logger, active, "failed: "));
  EXPECT_NE(
      ReadAll(active).find(
          "[WRN] [LOGGER_RETENTION_CLEANUP] Retention cleanup (RunRetentionCleanup) failed: " +
          Path("job") + " is a symbolic link\n"),
      std::string::npos)
      << ReadAll(active);
  EXPECT_EQ(ReadAll(Path("outside/job-20240101.json")), "outside\n");
  // The log folder's own old file goes as ever.
  EXPECT_FALSE(Exists(Path("a-20240101.log")));
}

INSTANTIATE_TEST_SUITE_P(Logging, LinkedTargetFolder,
                         ::testing::Values(LinkCase{"ToAFolderOutside", true},
                                           LinkCase{"ToNothingYet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class LinkedFile : public LogFolderTest {};

// A link in place of an old file: the sweep neither judges nor deletes what
// it names, and the listing leaves it out.
TEST_F(LinkedFile, IsNeitherSweptNorListed) {
  fs::create_directories(Path("logs"));
  fs::create_directories(Path("outside"));
  Touch(Path("outside/kept.txt"), "kept\n");
  fs::create_symlink(Path("outside/kept.txt"), Path("logs/srv-20240101.log"));
  const auto start = std::chrono::system_clock::now();
  FakeClock clock(start);
  FileLogger logger(Config({Target(Path("logs/srv-YYYYMMDD.log"), LogLevel::FTL)}),
                    clock.Function());
  EXPECT_EQ(logger.GetAllLogFilesPaths(), std::vector<std::string>());
  EXPECT_EQ(logger.CleanTargetDirectory(Path("logs/srv-YYYYMMDD.log"), 14,
                                        start + std::chrono::hours(24 * 100)),
            (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_EQ(ReadAll(Path("outside/kept.txt")), "kept\n");
  EXPECT_TRUE(fs::is_symlink(Path("logs/srv-20240101.log")));
}

// The log folder configured as a link (a log path linked onto a data disk):
// the link is followed once, when the logger is built, and the folder it
// led to then is the one written and listed from then on.
class LinkedLogFolder : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    fs::create_directories(Path("disk/logs"));
    fs::create_directories(Path("elsewhere"));
    fs::create_directory_symlink(Path("disk/logs"), Path("logs"));
  }

  // At WRN the start-up sweep's INF line, written at a moment the test
  // cannot pin, stays out of the folder.
  std::shared_ptr<LoggerConfig> DailyAndJobs() const {
    return Config(
        {Target(Path("logs/daily-YYYYMMDD.log"), LogLevel::WRN),
         Target(Path("logs/job/job-YYYYMMDD.json"), LogLevel::INF, "job-metric", "", "")});
  }

  static void LogBoth(FileLogger& logger, LogLevel level, const std::string& text, int job) {
    logger.Log(level, text);
    logger.LogInternal(LogLevel::INF, "{\"Job\":" + std::to_string(job) + "}", nullptr,
                       "job-metric");
    logger.Flush();
  }
};

// Queued and synchronous lines alike, before and after the link is pointed
// elsewhere: every one lands in the folder first named, none is lost.
TEST_F(LinkedLogFolder, IsFollowedOnceAndHeldFromThenOn) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(DailyAndJobs(), clock.Function());
  LogBoth(logger, LogLevel::WRN, "queued", 1);
  fs::remove(Path("logs"));
  fs::create_directory_symlink(Path("elsewhere"), Path("logs"));
  LogBoth(logger, LogLevel::ERR, "at once", 2);

  EXPECT_EQ(Lines(Path("disk/logs/daily-20240305.log")),
            (std::vector<std::string>{"[WRN] queued", "[ERR] at once"}));
  EXPECT_EQ(Lines(Path("disk/logs/job/job-20240305.json")),
            (std::vector<std::string>{R"({"Job":1})", R"({"Job":2})"}));
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_EQ(logger.LostEntries(), 0u);
  EXPECT_EQ(logger.GetAllLogFilesPaths(),
            (std::vector<std::string>{Path("logs/daily-20240305.log"),
                                      Path("logs/job/job-20240305.json")}));
}

// Deleted under the logger, the folder is made again where the link led,
// so the link is whole again and no line is lost.
TEST_F(LinkedLogFolder, DeletedIsMadeAgainWhereTheLinkLed) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(DailyAndJobs(), clock.Function());
  fs::remove_all(Path("disk/logs"));
  LogBoth(logger, LogLevel::ERR, "after the folder went", 1);

  EXPECT_EQ(Lines(Path("disk/logs/daily-20240305.log")),
            std::vector<std::string>{"[ERR] after the folder went"});
  EXPECT_EQ(Lines(Path("disk/logs/job/job-20240305.json")),
            std::vector<std::string>{R"({"Job":1})"});
  EXPECT_EQ(logger.LostEntries(), 0u);
}

}  // namespace
}  // namespace varkolin
