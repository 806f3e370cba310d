// What the logger does when its files are not what it left: cut short by a
// crash, replaced by a FIFO, stuck in the file system; and who may read them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
using LineList = std::vector<std::string>;

const std::string kMark = "\xEF\xBB\xBF";

class LogFileLeftBehind : public LogFolderTest {
 protected:
  static LoggerConfig::LogTargetConfig JobTarget(const std::string& path) {
    return Target(path, LogLevel::INF, "job-metric", "", "");
  }
};

struct LeftCase {
  const char* name;
  std::string before;    // what the earlier process left in the file
  std::string expected;  // the file after one more record
};
void PrintTo(const LeftCase& c, std::ostream* os) {
  *os << c.name;
}

class LogFileLeftBehindCases : public LogFileLeftBehind,
                               public ::testing::WithParamInterface<LeftCase> {};

// A process killed inside a write leaves part of a record; the next process
// must not glue its first record onto it, or both are lost to a line reader.
TEST_P(LogFileLeftBehindCases, NextRecordStartsOnALineOfItsOwn) {
  const LeftCase& c = GetParam();
  Touch(Path("job.json"), c.before);
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function());
  logger.LogInternal(LogLevel::INF, R"({"Job":2})", nullptr, "job-metric");
  logger.Flush();
  EXPECT_EQ(ReadAll(Path("job.json")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Logging, LogFileLeftBehindCases,
                         ::testing::Values(LeftCase{"cut", kMark + "{\"Job\":1}\n{\"Jo",
                                                    kMark + "{\"Job\":1}\n{\"Jo\n{\"Job\":2}\n"},
                                           LeftCase{"whole", kMark + "{\"Job\":1}\n",
                                                    kMark + "{\"Job\":1}\n{\"Job\":2}\n"},
                                           LeftCase{"only the mark", kMark,
                                                    kMark + "{\"Job\":2}\n"},
                                           LeftCase{"cut without a mark", "{", "{\n{\"Job\":2}\n"},
                                           LeftCase{"empty", "", "{\"Job\":2}\n"}));

// A FIFO nobody reads in place of a log file would block the writer for
// ever (and with it every flush and the stop): it is refused like a file
// that cannot be opened.
TEST_F(LogFileLeftBehind, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("job.json").c_str(), 0600), 0);
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function());
  ::testing::internal::CaptureStdout();
  logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
  logger.Flush();
  const std::string report = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(logger.LostEntries(), 1u);
  EXPECT_NE(report.find("is not a regular file"), std::string::npos) << report;
}

// A link planted in the log folder in place of a log file would send the
// lines to whatever file it names: it is refused like any file that cannot
// be opened, for the queued and the synchronous write alike, and each log
// counts the lines it lost, said with every report.
TEST_F(LogFileLeftBehind, ALinkInPlaceOfAFileIsNotWrittenThroughAndEachLogCountsItsLosses) {
  std::filesystem::create_directories(Path("outside"));
  std::ofstream(Path("outside/daily.txt")) << "kept\n";
  std::filesystem::create_symlink(Path("outside/daily.txt"), Path("daily.log"));
  // A link to a file not made yet.
  std::filesystem::create_symlink(Path("outside/job.txt"), Path("job.json"));
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  // At WRN the start-up sweep's INF line stays out of the daily file.
  FileLogger logger(Config({Target(Path("daily.log"), LogLevel::WRN),
                            Target(Path("err.log"), LogLevel::WRN), JobTarget(Path("job.json"))}),
                    clock.Function());

  ::testing::internal::CaptureStdout();
  logger.Log(LogLevel::WRN, "warned");
  logger.Log(LogLevel::ERR, "failed");  // tried at once first
  logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
  logger.LogInternal(LogLevel::INF, R"({"Job":2})", nullptr, "job-metric");
  logger.Flush();
  const std::string first = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  logger.LogInternal(LogLevel::INF, R"({"Job":3})", nullptr, "job-metric");
  logger.Flush();
  const std::string second = ::testing::internal::GetCapturedStdout();

  // The drain may have split the first lines between batches; the running
  // total of the last report is the same either way.
  for (const char* name : {"daily.log", "job.json"}) {
    const std::string report = "Failed to write log batch to " + Path(name) +
                               "\nException: std::runtime_error: " + Path(name) +
                               " is a symbolic link\nLines lost: ";
    EXPECT_TRUE(first.find(report + "2 (2 to this log since the start).\n") != std::string::npos ||
                first.find(report + "1 (2 to this log since the start).\n") != std::string::npos)
        << first;
  }
  EXPECT_EQ(second, "Failed to write log batch to " + Path("job.json") +
                        "\nException: std::runtime_error: " + Path("job.json") +
                        " is a symbolic link\nLines lost: 1 (3 to this log since the start).\n");

  EXPECT_EQ(ReadAll(Path("outside/daily.txt")), "kept\n");
  EXPECT_FALSE(Exists(Path("outside/job.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("daily.log")));
  EXPECT_EQ(Lines(Path("err.log")), (LineList{"[WRN] warned", "[ERR] failed"}));
  const auto losses = logger.LostEntriesByTarget();
  ASSERT_EQ(losses.size(), 3u);
  EXPECT_EQ(losses[0].PathTemplate, Path("daily.log"));
  EXPECT_EQ(losses[0].Lines, 2u);
  EXPECT_EQ(losses[1].Lines, 0u);
  EXPECT_EQ(losses[2].PathTemplate, Path("job.json"));
  EXPECT_EQ(losses[2].Lines, 3u);
  EXPECT_EQ(logger.LostEntries(), 5u);
}

// The logs quote the programs people solve.
TEST_F(LogFileLeftBehind, FilesAndFoldersAreMadeForTheOwnerOnly) {
  const mode_t saved = ::umask(022);
  {
    FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
    FileLogger logger(Config({JobTarget(Path("log/job/job.json"))}), clock.Function());
    logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
    logger.Flush();
  }
  ::umask(saved);
  for (const char* name : {"log", "log/job", "log/job/job.json"}) {
    struct stat info {};
    ASSERT_EQ(::stat(Path(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 077, 0u) << name;
  }
}

TEST_F(LogFileLeftBehind, DisposeEndsWhileTheWriterIsStuckAndSaysWhatWasLost) {
  logtest::HeldWriter stuck;
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  {
    FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function(), stuck.Writer());
    logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
    stuck.WaitUntilStuck();
    for (int i = 2; i <= 4; ++i) {
      logger.LogInternal(LogLevel::INF, "{\"Job\":" + std::to_string(i) + "}", nullptr,
                         "job-metric");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(logger.Dispose());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("3 queued lines were not written"), std::string::npos) << said;
    EXPECT_EQ(logger.LostEntries(), 3u);
    // Only now may the logger go: destruction waits for its writer.
    stuck.Release();
  }
  EXPECT_EQ(Lines(Path("job.json")), (LineList{"{\"Job\":1}"}));
}

}  // namespace
}  // namespace varkolin
