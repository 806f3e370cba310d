/*
 * Tests how FileLogger turns path templates into file names, sweeps old files and lists its files.
 * Every date comes from a FakeClock handed to the constructor and moved with Set. Names are
 * checked through RenderFilePathTemplate and UpdateAndCacheTemplate. CleanTargetDirectory returns
 * a {checked, deleted} pair, while RunRetentionCleanup reports its counts as an INF line in the
 * active file, which is awaited with WaitForText before it is read. Age is each file's birth time,
 * so files are made for real and the clock is moved forward past them.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

class LogPaths : public LogFolderTest {};

// Each token takes the clock's UTC fields; the name is rendered again for every call, so hour 13
// is given up to 13:59:59.999 and hour 14 from 14:00:00 with nothing else called in between.
TEST_F(LogPaths, TokensTakeTheUtcDateAndANameIsRenderedAgainAtTheNextFullHour) {
  FakeClock clock(Utc(2024, 3, 5, 13, 59, 59));
  FileLogger logger(Config({}), clock.Function());
  const std::string pattern = Path("h-YYYYMMDDHH-d-YYYYMMDD-m-YYYYMM.log");
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030513-d-20240305-m-202403.log"));
  clock.Set(Utc(2024, 3, 5, 13, 59, 59, 999));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030513-d-20240305-m-202403.log"));
  clock.Set(Utc(2024, 3, 5, 14, 0, 0));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024030514-d-20240305-m-202403.log"));
  // Crossing into April changes all three tokens at once: 2024040100, 20240401 and 202404.
  clock.Set(Utc(2024, 4, 1, 0, 0, 0));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("h-2024040100-d-20240401-m-202404.log"));
  // A blank template renders blank, not as a path in the program folder.
  EXPECT_EQ(logger.RenderFilePathTemplate(""), "");
}

TEST_F(LogPaths, UpdateUsesTheGivenInstantCreatesTheFolderAndCachesForThatHourOnly) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({}), clock.Function());
  const std::string pattern = Path("deep/er/x-YYYYMMDDHH.log");
  // The name follows the instant passed in (13:20), not the clock's 10:00, and the missing folders
  // deep/er are made on the way.
  EXPECT_EQ(logger.UpdateAndCacheTemplate(pattern, Utc(2024, 3, 5, 13, 20, 0)),
            Path("deep/er/x-2024030513.log"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("deep/er")));
  // A name rendered for a later hour is not the name of an earlier one.
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("deep/er/x-2024030510.log"));
  // Once the clock itself is in hour 13, the name for that hour is given, the same one
  // UpdateAndCacheTemplate rendered.
  clock.Set(Utc(2024, 3, 5, 13, 59, 59));
  EXPECT_EQ(logger.RenderFilePathTemplate(pattern), Path("deep/er/x-2024030513.log"));
}

TEST_F(LogPaths, RelativeTemplateResolvesAgainstTheProgramFolder) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({}), clock.Function());
  // On Linux /proc/self/exe links to the running test binary, so its parent is the folder a
  // relative template is joined to.
  const std::string programFolder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(logger.BaseDirectory(), programFolder);
  // The program folder, a slash and the name with YYYYMM taken from the clock's March 2024.
  EXPECT_EQ(logger.RenderFilePathTemplate("rel-YYYYMM.log"), programFolder + "/rel-202403.log");
}

TEST_F(LogPaths, FileNameFollowsTheUtcDateWhileTheLineCarriesLocalTime) {
  // In POSIX TZ syntax "ABC-2" is two hours east of UTC, so for the instant below the local date
  // and the UTC date differ.
  SetTimeZone("ABC-2");
  FakeClock clock(Utc(2024, 3, 1, 23, 30, 0));  // 01:30 on 2 March at UTC+2
  FileLogger logger(
      Config({Target(Path("d-YYYYMMDD.log"), LogLevel::INF, "c", "yyyy-MM-dd HH:mm ")}),
      clock.Function());
  logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
  logger.Flush();
  // The file takes 1 March from UTC while the prefix shows 2 March 01:30 local, followed by the
  // level tag.
  EXPECT_EQ(Lines(Path("d-20240301.log")), (LineList{"2024-03-02 01:30 [INF] x"}));
}

class LogRetention : public LogFolderTest {
 protected:
  // One day, used to step clock instants forward by whole days.
  static constexpr auto kDay = std::chrono::hours(24);
};

// File times cannot be set to the past for a birth time, so files are made
// now and the logger's clock is moved forward past them instead.
TEST_F(LogRetention, FileMadeExactlyAtTheCutOffIsKeptAndOneMadeAMomentEarlierIsDeleted) {
  std::filesystem::create_directory(Path("logs"));
  const std::string file = Path("logs/srv-20240301.log");
  Touch(file);
  // The file's real birth time is the logger's clock, so the start-up sweep run by the constructor
  // sees a file aged zero.
  const auto created = CreationTime(file);
  FakeClock clock(created);
  auto config = Config({Target(Path("logs/srv-YYYYMMDD.log"), LogLevel::WRN)});
  config->Log->Targets->front().RetainDays = 14;
  FileLogger logger(config, clock.Function());

  clock.Set(created + 14 * kDay - std::chrono::nanoseconds(1));  // made just after the cut-off
  // The cut-off is the clock less 14 days; here it falls one nanosecond before the birth time, so
  // the file stays.
  logger.RunRetentionCleanup();
  EXPECT_TRUE(Exists(file));
  // At exactly 14 days the cut-off equals the birth time; only a file made strictly before the
  // cut-off is deleted, so this one still stays.
  clock.Set(created + 14 * kDay);
  logger.RunRetentionCleanup();
  EXPECT_TRUE(Exists(file));
  // One nanosecond later the birth time is before the cut-off and the file goes.
  clock.Set(created + 14 * kDay + std::chrono::nanoseconds(1));
  logger.RunRetentionCleanup();
  EXPECT_FALSE(Exists(file));
}

TEST_F(LogRetention, OnlyWholeNameMatchesInTheTargetsOwnFolderAreJudgedAndByAgeNotByName) {
  // The real time is the clock because the files below get real birth times; Config({}) has no
  // targets, so the start-up sweep touches none of them.
  const auto start = std::chrono::system_clock::now();
  FakeClock clock(start);
  FileLogger logger(Config({}), clock.Function());
  struct File {
    const char* name;
    bool matches;
  };
  // Each entry says whether its name wholly matches logs/srv-YYYYMMDD.log; srv-20990101.log and
  // srv-.log match too, so the date part is not checked as a real date.
  const std::vector<File> files = {
      {"logs/srv-20240101.log", true},
      {"logs/srv-20990101.log", true},
      {"logs/srv-.log", true},
      {"logs/err-srv-20240101.log", false},  // another target's file beside this one
      {"logs/srv-20240101.log.1", false},
      {"logs/srv-20240101.txt", false},
      {"logs/other.log", false},
      {"logs/sub/srv-20240101.log", false},  // the folder only, no subfolders
      {"srv-20240101.log", false},           // the parent folder
      {"elsewhere/srv-20240101.log", false},
  };
  for (const char* folder : {"logs", "logs/sub", "elsewhere"})
    std::filesystem::create_directory(Path(folder));
  for (const auto& f : files) Touch(Path(f.name));
  // A folder whose name fits the template must be neither counted nor deleted.
  std::filesystem::create_directory(Path("logs/srv-folder.log"));
  const std::string pathTemplate = Path("logs/srv-YYYYMMDD.log");

  // A name dated years back is no reason to delete a file made today.
  EXPECT_EQ(logger.CleanTargetDirectory(pathTemplate, 14, start + 13 * kDay),
            (std::pair<std::int32_t, std::int32_t>{3, 0}));
  // The pair is {checked, deleted}: the three matching files are counted, and none is deleted,
  // because at 13 days each is younger than the 14 days kept.
  for (const auto& f : files) EXPECT_TRUE(Exists(Path(f.name))) << f.name;

  // At 15 days the same three are past the cut-off and all three go, while every non-matching file
  // and the folder survive.
  EXPECT_EQ(logger.CleanTargetDirectory(pathTemplate, 14, start + 15 * kDay),
            (std::pair<std::int32_t, std::int32_t>{3, 3}));
  for (const auto& f : files) EXPECT_EQ(Exists(Path(f.name)), !f.matches) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(Path("logs/srv-folder.log")));

  // A template whose folder does not exist gives {0, 0}, with no error.
  EXPECT_EQ(logger.CleanTargetDirectory(Path("missing/srv-YYYYMMDD.log"), 14, start + 15 * kDay),
            (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

TEST_F(LogRetention, AgeIsTheBirthTimeNotTheLastModification) {
  std::filesystem::create_directory(Path("logs"));
  Touch(Path("logs/probe"));
  // Birth time is not kept on every file system; without it birth and modification cannot be told
  // apart, so the test is skipped.
  if (!HasBirthTime(Path("logs/probe"))) GTEST_SKIP() << "this file system keeps no birth time";
  const auto start = std::chrono::system_clock::now();
  FakeClock clock(start);
  FileLogger logger(Config({}), clock.Function());
  // Written to long ago by its times, yet made today: kept. Touched in the
  // future, yet made more than the retention ago: deleted.
  Touch(Path("logs/srv-20240101.log"));
  // Modification time in 2000, birth time today.
  SetMtime(Path("logs/srv-20240101.log"), Utc(2000, 1, 1));
  Touch(Path("logs/srv-20240102.log"));
  // Modification time a year ahead, birth time today.
  SetMtime(Path("logs/srv-20240102.log"), start + 365 * kDay);

  // One day on, both are younger than 14 days by birth, so both are counted and neither deleted,
  // despite the first one's old modification time.
  EXPECT_EQ(logger.CleanTargetDirectory(Path("logs/srv-YYYYMMDD.log"), 14, start + kDay),
            (std::pair<std::int32_t, std::int32_t>{2, 0}));
  EXPECT_TRUE(Exists(Path("logs/srv-20240101.log")));
  // At 15 days both birth times are past the cut-off and both go, despite the second one's future
  // modification time.
  EXPECT_EQ(logger.CleanTargetDirectory(Path("logs/srv-YYYYMMDD.log"), 14, start + 15 * kDay),
            (std::pair<std::int32_t, std::int32_t>{2, 2}));
}

TEST_F(LogRetention, SweepCoversLogAndMetricTargetsEachWithItsOwnDaysAndLogsItsCounts) {
  const auto start = std::chrono::system_clock::now();
  FakeClock clock(start);
  // "a" takes the sweep's INF line; "b" at WRN writes no file of its own.
  auto config = Config({Target(Path("a-YYYYMMDD.log"), LogLevel::INF),
                        Target(Path("b-YYYYMMDD.log"), LogLevel::WRN)});
  // Each target keeps its own number of days: 30 for "a", 10 for "b".
  config->Log->Targets->at(0).RetainDays = 30;
  config->Log->Targets->at(1).RetainDays = 10;
  // The metric target has its own template and days and is swept together with the log targets.
  config->Metric->Target = LoggerConfig::MetricTargetConfig();
  config->Metric->Target->PathTemplate = Path("mtr/m-YYYYMM.log");
  config->Metric->Target->RetainDays = 10;
  FileLogger logger(config, clock.Function());
  // The file for the start date, made by the start-up sweep's INF line.
  const std::string firstActive = logger.RenderFilePathTemplate(Path("a-YYYYMMDD.log"));
  // Files are laid out only after the start-up sweep has run.
  ASSERT_TRUE(WaitForText(logger, firstActive, "[LOGGER_RETENTION_CLEANUP]"));
  for (const char* name :
       {"a-20240301.log", "b-20240301.log", "mtr/m-202401.log", "mtr/m-202403.log"}) {
    Touch(Path(name));
  }

  // Twenty days on: past the 10 days of "b" and of the metric target, within the 30 days of "a".
  clock.Set(start + 20 * kDay);
  // The new date renders a different file for "a", and this sweep's line lands there.
  const std::string active = logger.RenderFilePathTemplate(Path("a-YYYYMMDD.log"));
  logger.RunRetentionCleanup();
  ASSERT_TRUE(WaitForText(logger, active, "[LOGGER_RETENTION_CLEANUP]"));
  const std::string text = ReadAll(active);
  // Five checked (the two "a" files, the "b" file and both metric files) and three deleted ("b"
  // and both metric files); the file for the new date is not among those counted.
  EXPECT_NE(text.find("[INF] [LOGGER_RETENTION_CLEANUP] Retention cleanup (RunRetentionCleanup): "
                      "5 files checked, 3 files deleted.\n"),
            std::string::npos)
      << text;
  // Both "a" files survive, since "a" keeps 30 days.
  EXPECT_TRUE(Exists(firstActive));
  EXPECT_TRUE(Exists(Path("a-20240301.log")));
  EXPECT_FALSE(Exists(Path("b-20240301.log")));
  EXPECT_FALSE(Exists(Path("mtr/m-202401.log")));
  EXPECT_FALSE(Exists(Path("mtr/m-202403.log")));
}

class LogListing : public LogFolderTest {};

TEST_F(LogListing, ActivePathsAreTheRenderedOnesListedOnce) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  FileLogger logger(Config({Target(Path("a-YYYYMMDD.log"), LogLevel::INF),
                            Target(Path("a-YYYYMMDD.log"), LogLevel::WRN),
                            Target(Path("job/j-YYYYMMDD.json"), LogLevel::INF, "job-metric")}),
                    clock.Function());
  // The two targets sharing a template give one path; the job-metric target is listed too, in
  // target order.
  EXPECT_EQ(logger.GetActiveLogFilesPaths(),
            (LineList{Path("a-20240305.log"), Path("job/j-20240305.json")}));
}

TEST_F(LogListing, AllPathsFollowEachTemplatesPatternInTargetOrderWithoutDuplicates) {
  FakeClock clock(Utc(2024, 3, 5, 10, 0, 0));
  // At WRN the start-up sweep's INF line creates no file of its own here.
  auto config =
      Config({Target(Path("srv-YYYYMMDD.log"), LogLevel::WRN),
              Target(Path("err-srv-YYYYMMDD.log"), LogLevel::WRN),
              Target(Path("srv-YYYYMMDD.log"), LogLevel::WRN), Target("", LogLevel::INF, "blank")});
  // The metric template's files come after those of every log target.
  config->Metric->Target = LoggerConfig::MetricTargetConfig();
  config->Metric->Target->PathTemplate = Path("mtr/mtr-YYYYMM.log");
  FileLogger logger(config, clock.Function());
  // notes.txt and mtr/other.log fit no template, and the blank target matches nothing.
  for (const char* name : {"srv-20240301.log", "srv-20240302.log", "err-srv-20240301.log",
                           "notes.txt", "mtr/mtr-202402.log", "mtr/other.log"}) {
    Touch(Path(name));
  }
  const LineList all = logger.GetAllLogFilesPaths();
  // Two srv files, one err-srv file and one metric file: the repeated srv template adds none, and
  // err-srv files are not counted as srv ones.
  ASSERT_EQ(all.size(), 4u);
  // The order of files within one template is not fixed, so the two srv files are sorted before
  // comparing.
  LineList daily(all.begin(), all.begin() + 2);
  std::sort(daily.begin(), daily.end());
  EXPECT_EQ(daily, (LineList{Path("srv-20240301.log"), Path("srv-20240302.log")}));
  EXPECT_EQ(all[2], Path("err-srv-20240301.log"));
  EXPECT_EQ(all[3], Path("mtr/mtr-202402.log"));
}

}  // namespace
}  // namespace varkolin
