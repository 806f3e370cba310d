#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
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

class LogFolderGone : public LogFolderTest {};

// The folder is made when a name is rendered, and a name is rendered again
// only once an hour; the clock stands still here, so only the append itself
// can bring the folder back.
TEST_F(LogFolderGone, QueuedJobRecordLandsInTheFolderMadeAgain) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(
      Config({Target(Path("log/job/job-YYYYMMDD.json"), LogLevel::INF, "job-metric", "", "")}),
      clock.Function());
  logger.LogInternal(LogLevel::INF, R"({"Job":1})", nullptr, "job-metric");
  logger.Flush();
  std::filesystem::remove_all(Path("log/job"));

  logger.LogInternal(LogLevel::INF, R"({"Job":2})", nullptr, "job-metric");
  logger.Flush();
  EXPECT_EQ(ReadAll(Path("log/job/job-20240305.json")), kMark + "{\"Job\":2}\n");
  EXPECT_EQ(logger.LostEntries(), 0u);
}

TEST_F(LogFolderGone, SynchronousErrorLandsInTheDailyFolderMadeAgainWithAllItsParents) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  // At WRN the start-up sweep's INF line stays out of the file.
  FileLogger logger(Config({Target(Path("log/daily/varkolin-YYYYMMDD.log"), LogLevel::WRN)}),
                    clock.Function());
  std::filesystem::remove_all(Path("log"));

  logger.Log(LogLevel::ERR, "after the folder went");
  EXPECT_EQ(ReadAll(Path("log/daily/varkolin-20240305.log")), "[ERR] after the folder went\n")
      << "written at once, not left to the queue";
  EXPECT_EQ(logger.LostEntries(), 0u);
}

// Stands for a disk with a given number of free bytes: a write takes what
// fits and the next one fails with ENOSPC, as on a real full disk.
class FullDisk {
 public:
  FullDisk() : state_(std::make_shared<State>()) {}

  void Free() { state_->freeBytes.store(-1); }
  void Fill(long long freeBytes) { state_->freeBytes.store(freeBytes); }
  // The next failing write also makes the cutting back fail: the descriptor
  // is swapped for a pipe, which cannot be truncated.
  void BreakNextCutBack() { state_->breakCutBack.store(true); }

  FileLogger::FileWriter Writer() const {
    auto state = state_;
    return [state](int fd, const char* data, std::size_t size) -> ssize_t {
      const long long free = state->freeBytes.load();
      if (free < 0) return ::write(fd, data, size);
      if (free == 0) {
        if (state->breakCutBack.exchange(false)) {
          int pipeEnds[2];
          if (::pipe(pipeEnds) == 0) {
            ::dup2(pipeEnds[1], fd);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
          }
        }
        errno = ENOSPC;
        return -1;
      }
      const ssize_t written = ::write(fd, data, std::min(size, static_cast<std::size_t>(free)));
      if (written > 0) state->freeBytes.fetch_sub(written);
      return written;
    };
  }

 private:
  struct State {
    std::atomic<long long> freeBytes{-1};
    std::atomic<bool> breakCutBack{false};
  };
  std::shared_ptr<State> state_;
};

class LogFullDisk : public LogFolderTest {
 protected:
  static auto JobTarget(const std::string& path) {
    return Target(path, LogLevel::INF, "job-metric", "", "");
  }
  static void Job(FileLogger& logger, int n) {
    logger.LogInternal(LogLevel::INF, Record(n), nullptr, "job-metric");
  }
  static std::string Record(int n) {
    return R"({"Job":)" + std::to_string(n) + R"(,"Success":true})";
  }

  FullDisk disk_;
};

TEST_F(LogFullDisk, RecordsThatDoNotFitAreCutBackWholeCountedAndTheNextOneStartsAFreshLine) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function(), disk_.Writer());
  Job(logger, 1);
  logger.Flush();

  disk_.Fill(10);  // part of the next record fits
  ::testing::internal::CaptureStdout();
  Job(logger, 2);
  Job(logger, 3);
  logger.Flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to write log batch to " + Path("job.json") +
                     "\nException: std::system_error: "),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadAll(Path("job.json")), kMark + Record(1) + "\n");
  EXPECT_EQ(logger.LostEntries(), 2u);

  disk_.Free();
  Job(logger, 4);
  logger.Flush();
  EXPECT_EQ(Lines(Path("job.json")), (LineList{Record(1), Record(4)}));
  EXPECT_EQ(logger.LostEntries(), 2u);
}

struct NewFileCase {
  long long freeBytes;
  const char* what;
};

void PrintTo(const NewFileCase& c, std::ostream* os) {
  *os << c.what;
}

class LogFullDiskNewFile : public LogFullDisk, public ::testing::WithParamInterface<NewFileCase> {};

// A file that the failed append made is taken away again, so that the next
// append makes it afresh with its mark rather than leaving a file without one.
TEST_P(LogFullDiskNewFile, FileMadeByAFailedAppendIsRemoved) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function(), disk_.Writer());
  ::testing::internal::CaptureStdout();
  disk_.Fill(GetParam().freeBytes);
  Job(logger, 1);
  logger.Flush();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(Exists(Path("job.json")));
  EXPECT_EQ(logger.LostEntries(), 1u);

  disk_.Free();
  Job(logger, 2);
  logger.Flush();
  EXPECT_EQ(ReadAll(Path("job.json")), kMark + Record(2) + "\n");
}

INSTANTIATE_TEST_SUITE_P(LogFullDisk, LogFullDiskNewFile,
                         ::testing::Values(NewFileCase{0, "nothing fits"},
                                           NewFileCase{2, "part of the mark fits"},
                                           NewFileCase{3, "only the mark fits"},
                                           NewFileCase{10, "part of the record fits"}));

// The synchronous write falls back to the queue; when the disk is still full
// for the drain too, the entry is lost once, counted once, and no part of it
// stays in the file.
TEST_F(LogFullDisk, FailedSynchronousWriteLeavesNoPartOfTheLine) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  Touch(Path("daily.log"), "[ERR] earlier\n");
  FileLogger logger(Config({Target(Path("daily.log"), LogLevel::WRN)}), clock.Function(),
                    disk_.Writer());
  ::testing::internal::CaptureStdout();
  disk_.Fill(5);
  logger.Log(LogLevel::ERR, "does not fit");
  logger.Flush();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadAll(Path("daily.log")), "[ERR] earlier\n");
  EXPECT_EQ(logger.LostEntries(), 1u);

  disk_.Free();
  logger.Log(LogLevel::ERR, "fits");
  EXPECT_EQ(ReadAll(Path("daily.log")), "[ERR] earlier\n[ERR] fits\n");
}

// Should the cut back itself fail, the part written stays; the next record
// must still begin on a line of its own rather than complete the broken one.
TEST_F(LogFullDisk, PartLeftByAFailedCutBackIsClosedBeforeTheNextRecord) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  FileLogger logger(Config({JobTarget(Path("job.json"))}), clock.Function(), disk_.Writer());
  Job(logger, 1);
  logger.Flush();

  ::testing::internal::CaptureStdout();
  disk_.Fill(10);
  disk_.BreakNextCutBack();
  Job(logger, 2);
  logger.Flush();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(logger.LostEntries(), 1u);

  disk_.Free();
  Job(logger, 3);
  logger.Flush();
  Job(logger, 4);
  logger.Flush();
  EXPECT_EQ(Lines(Path("job.json")),
            (LineList{Record(1), Record(2).substr(0, 10), Record(3), Record(4)}));
}

}  // namespace
}  // namespace varkolin
