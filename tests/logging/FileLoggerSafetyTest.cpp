// What the logger does when its files are not what it left: cut short by a
// crash, replaced by a FIFO, stuck in the file system; and who may read them.
#include <sys/stat.h>
#include <unistd.h>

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
