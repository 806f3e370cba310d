/*
 * Tests FileLogger's path rendering, retention sweep and file listing against a FakeClock pinned
 * to fixed UTC instants. Names come from RenderFilePathTemplate and UpdateAndCacheTemplate.
 * CleanTargetDirectory gives a {checked, deleted} pair, and RunRetentionCleanup logs its counts as
 * an INF line in the active file. Each file's age is set with SetMtime, and a file goes once its
 * modification time is before the clock less the retention days.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileLogger.h"
#include "LogTestSupport.h"

namespace varkolin {
namespace {

using logtest::FakeClock;
using logtest::LogFolderTest;
using logtest::Utc;
using LineList = std::vector<std::string>;

class LogPaths : public LogFolderTest {};

// Each token takes the clock's UTC fields; 13:59:59.999 still gives hour 13, and 14:00:00 gives
// 14.
TEST_F(LogPaths, TokensTakeTheUtcDateAndANameIsRenderedAgainAtTheNextFullHour) {
  FakeClock clock(Utc(2024, 3, 5, 13, 59, 59));
  FileLogger logger(Config({}), clock.Function());
  const std::string pattern = Path("h-YYYYMMDDHH-d-YYYYMMDD-m-YYYYMM.log");
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030513-d-20240305-m-202403.log"));
  clock.Set(Utc(2024, 3, 5, 13, 59, 59, 999));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030513-d-20240305-m-202403.log"));
  clock.Set(Utc(2024, 3, 5, 14, 0, 0));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030514-d-20240305-m-202403.log"));
  clock.Set(Utc(2024, 4, 1, 0, 0, 0));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024040100-d-20240401-m-202404.log"));
  // A blank template renders blank.
  EXPECT_EQ(logger.RenderFilePathTemplate(""), "");
}

TEST_F(LogPaths, UpdateUsesTheGivenInstantCreatesTheFolderAndCachesUntilTheHourEnds) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({}), clock.Function());
  const std::string pattern = Path("deep/er/x-YYYYMMDDHH.log");
  // Rendered for 13:20 while the clock says 10:00: the cache keeps that
  // name until 14:00.
  EXPECT_EQ(logger.UpdateAndCacheTemplate(pattern, Utc(2024, 3, 5, 13, 20, 0)), Path("deep/er/x-2024030513.log"));
  // UpdateAndCacheTemplate makes the missing folders on the way.
  EXPECT_TRUE(std::filesystem::is_directory(Path("deep/er")));
  // The clock's own hour would give x-2024030510.log; the name cached for hour 13 is returned
  // instead.
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("deep/er/x-2024030513.log"));
}

TEST_F(LogPaths, RelativeTemplateResolvesAgainstTheProgramFolder) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({}), clock.Function());
  // /proc/self/exe is Linux's link to the running binary; its parent is where relative templates
  // resolve.
  const std::string programFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(logger.BaseDirectory(), programFolder);
  EXPECT_EQ(logger.RenderFilePathTemplate("rel-YYYYMM.log"), programFolder + "/rel-202403.log");
}

TEST_F(LogPaths, FileNameFollowsTheUtcDateWhileTheLineCarriesLocalTime) {
  // Two hours ahead of UTC: the local date is 2 March while UTC is still 1 March.
  SetTimeZone("ABC-2");
  FakeClock clock(Utc(2024, 3, 1, 23, 30, 0));  // 01:30 on 2 March at UTC+2
  FileLogger logger(Config({Target(Path("d-YYYYMMDD.log"), LogLevel::INF, "c", "yyyy-MM-dd HH:mm ")}),
                    clock.Function());
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
  logger.Flush();
  // The file is named by the UTC date, and the line is stamped with local time.
  EXPECT_EQ(Lines(Path("d-20240301.log")), (LineList{"2024-03-02 01:30 [INF] x"}));
}

class LogRetention : public LogFolderTest {};

TEST_F(LogRetention, DeletesOnlyMatchingFilesOlderThanTheCutOff) {
  FakeClock clock(Utc(2000, 1, 1));  // the start-up sweep sees nothing as old
  FileLogger logger(Config({}), clock.Function());
  const auto now = Utc(2024, 3, 15, 12, 0, 0);
  const auto cutoff = Utc(2024, 3, 1, 12, 0, 0);  // 14 days before
  struct File {
    const char* name;
    logtest::TimePoint mtime;
    bool kept;
  };
  // Five names wholly match logs/srv-YYYYMMDD.log, and three of those have modification times
  // before the cut-off.
  const std::vector<File> files = {
      {"srv-20240101.log", Utc(2024, 1, 1), false},
      {"srv-20240229.log", cutoff - std::chrono::seconds(1), false},
      {"srv-20240301.log", cutoff, true},  // exactly at the cut-off
      {"srv-20240315.log", now, true},
      {"srv-20990101.log", Utc(2023, 1, 1), false},  // judged by age, not by name
      {"err-srv-20240101.log", Utc(2024, 1, 1), true},
      {"srv-20240101.txt", Utc(2024, 1, 1), true},
      {"other.log", Utc(2024, 1, 1), true},
  };
  std::filesystem::create_directory(Path("logs"));
  for (const auto& f : files) {
    // Each file is made and then given the listed modification time.
    Touch(Path(std::string("logs/") + f.name));
    SetMtime(Path(std::string("logs/") + f.name), f.mtime);
  }
  // A folder with a matching name and an old time must be neither counted nor removed.
  std::filesystem::create_directory(Path("logs/srv-folder.log"));
  SetMtime(Path("logs/srv-folder.log"), Utc(2024, 1, 1));

  const auto counts = logger.CleanTargetDirectory(Path("logs/srv-YYYYMMDD.log"), 14, now);
  // Five matches checked; 1 January, 29 February and the 2099-named file deleted; the file exactly
  // at the cut-off kept.
  EXPECT_EQ(counts, (std::pair<std::int32_t, std::int32_t>{5, 3}));
  for (const auto& f : files) EXPECT_EQ(Exists(Path(std::string("logs/") + f.name)), f.kept) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(Path("logs/srv-folder.log")));

  // A template whose folder does not exist gives {0, 0}, with no error.
  EXPECT_EQ(logger.CleanTargetDirectory(Path("missing/srv-YYYYMMDD.log"), 14, now),
            (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

TEST_F(LogRetention, SweepCoversLogAndMetricTargetsAndLogsItsCounts) {
  FakeClock clock(Utc(2024, 3, 15, 12, 0, 0));
  auto config = Config({Target(Path("a-YYYYMMDD.log"), LogLevel::INF)});
  // "a" keeps 10 days and the metric target 30.
  config->Log->Targets->front().RetainDays = 10;
  config->Metric->Target = LoggerConfig::MetricTargetConfig();
  config->Metric->Target->PathTemplate = Path("mtr/m-YYYYMM.log");
  config->Metric->Target->RetainDays = 30;
  FileLogger logger(config, clock.Function());
  // The clock's date, 15 March, names the active file.
  const std::string active = Path("a-20240315.log");
  // Files are laid out only after the start-up sweep has run.
  ASSERT_TRUE(WaitForText(logger, active, "[LOGGER_RETENTION_CLEANUP]"));

  Touch(Path("a-20240301.log"));
  // 14 days before the clock, past the 10 days of "a", so it goes.
  SetMtime(Path("a-20240301.log"), Utc(2024, 3, 1));
  Touch(Path("mtr/m-202401.log"));
  // 44 days before the clock, past the metric target's 30, so it goes.
  SetMtime(Path("mtr/m-202401.log"), Utc(2024, 1, 31));
  Touch(Path("mtr/m-202403.log"));
  // 14 days before the clock, within the metric target's 30, so it stays.
  SetMtime(Path("mtr/m-202403.log"), Utc(2024, 3, 1));

  logger.RunRetentionCleanup();
  // The file is read straight after Flush, so the sweep's line must be in it by then.
  logger.Flush();
  const std::string text = ReadAll(active);
  // Four checked (both "a" files and both metric files) and two deleted; the active file was
  // written just now, after every cut-off.
  EXPECT_NE(text.find("[INF] [LOGGER_RETENTION_CLEANUP] Retention cleanup (RunRetentionCleanup): "
                      "4 files checked, 2 files deleted.\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(Exists(Path("a-20240301.log")));
  EXPECT_FALSE(Exists(Path("mtr/m-202401.log")));
  EXPECT_TRUE(Exists(Path("mtr/m-202403.log")));
  EXPECT_TRUE(Exists(active));
}

class LogListing : public LogFolderTest {};

TEST_F(LogListing, ActivePathsAreTheRenderedOnesListedOnce) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({Target(Path("a-YYYYMMDD.log"), LogLevel::INF), Target(Path("a-YYYYMMDD.log"), LogLevel::WRN),
                            Target(Path("job/j-YYYYMMDD.json"), LogLevel::INF, "job-metric")}),
                    clock.Function());
  // The two targets sharing a template give one path; the job-metric target follows, in target
  // order.
  EXPECT_EQ(logger.GetActiveLogFilesPaths(), (LineList{Path("a-20240305.log"), Path("job/j-20240305.json")}));
}

TEST_F(LogListing, AllPathsFollowEachTemplatesPatternInTargetOrderWithoutDuplicates) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  // At WRN the start-up sweep's INF line creates no file of its own here.
  auto config = Config({Target(Path("srv-YYYYMMDD.log"), LogLevel::WRN), Target(Path("err-srv-YYYYMMDD.log"), LogLevel::WRN),
                        Target(Path("srv-YYYYMMDD.log"), LogLevel::WRN), Target("", LogLevel::INF, "blank")});
  config->Metric->Target = LoggerConfig::MetricTargetConfig();
  // The metric template's files are listed after those of every log target.
  config->Metric->Target->PathTemplate = Path("mtr/mtr-YYYYMM.log");
  FileLogger logger(config, clock.Function());
  for (const char* name : {"srv-20240301.log", "srv-20240302.log", "err-srv-20240301.log", "notes.txt",
                           "mtr/mtr-202402.log", "mtr/other.log"}) {
    Touch(Path(name));
  }
  const LineList all = logger.GetAllLogFilesPaths();
  // Two srv files, one err-srv file and one metric file; the repeated and the blank templates add
  // nothing.
  ASSERT_EQ(all.size(), 4u);
  // Files within one template come in no fixed order, so the two srv files are sorted before
  // comparing.
  LineList daily(all.begin(), all.begin() + 2);
  std::sort(daily.begin(), daily.end());
  EXPECT_EQ(daily, (LineList{Path("srv-20240301.log"), Path("srv-20240302.log")}));
  EXPECT_EQ(all[2], Path("err-srv-20240301.log"));
  EXPECT_EQ(all[3], Path("mtr/mtr-202402.log"));
}

}  // namespace
}  // namespace varkolin
