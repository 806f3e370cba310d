/*
 * Checks the per-window performance statistics against a hand-moved clock and fixed process
 * figures, with the timer off, so a window closes only when a test calls GetMetricsLineAndReset.
 * Each close returns one tab-separated line of twenty fields and appends one record to History.
 * Jobs added through AddSuccessJob, AddFailedJob and AddKnownErrorJob feed the open window, and
 * GetHealth reports a cumulative count that grows only as windows close. Because History is filled
 * from the month files at construction, the reload tests write those files before calling Make.
 */
#include "server/diagnostics/AppPerfStats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/diagnostics/MetricsReader.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/diagnostics/StatsFakes.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Splits on every tab and keeps empty fields, so a line with n tabs gives n+1 fields; "a\t\tb"
// gives "a", "" and "b". The text after the last tab is pushed after the loop.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Statistics over a hand-moved clock and set figures, with no timer and
// no metric files.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest()
      : clock_(std::make_shared<ManualClock>(Utc(2026, 3, 10, 12, 0))),
        figures_(std::make_shared<FixedFigures>()) {
    // This is 87 MiB plus 5000 bytes; the line shows 87 in field 6, so the leftover bytes are
    // dropped.
    figures_->Resident = 87LL * 1024 * 1024 + 5000;
    figures_->Descriptors = 41;
    figures_->ThreadCount = 19;
  }
  std::unique_ptr<AppPerfStats> Make(
      const std::string& pathTemplate = "/nonexistent/mtr-YYYYMM.log") {
    // The default template points into a folder that does not exist, so the reload finds nothing
    // and History starts empty.
    return std::make_unique<AppPerfStats>(
        nullptr, pathTemplate, AppPerfStats::Options{clock_, figures_, /*StartTimer=*/false});
  }

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<FixedFigures> figures_;
};

TEST_F(StatsTest, AnEmptyWindowHasNoAveragesNorExtremes) {
  auto stats = Make();
  clock_->Advance(10min);
  // With no jobs, the averages (fields 2 and 4) and the extremes (fields 10 to 13) are empty
  // rather than 0, while the counts are 0 and the uptime in field 9 is the 10 minutes advanced.
  EXPECT_EQ(stats->GetMetricsLineAndReset(),
            "0\t0\t\t0\t\t0.00\t87\t41\t19\t10\t\t\t\t\t0\t0\t0\t0\t0\t0");
  const std::vector<MetricsEntry> history = stats->History().ToArray();
  ASSERT_EQ(history.size(), 1u);
  // The record is stamped with the clock at the close, to the second.
  EXPECT_EQ(history[0].Timestamp, "2026-03-10 12:10:00");
}

TEST_F(StatsTest, SuccessesGiveTruncatedMeanAndExtremes) {
  auto stats = Make();
  // The sum 100 + 200 + 301 = 601 over 3 jobs gives 200.33, which the line truncates to "200",
  // while the extremes keep their fractions, as in "7.5".
  for (const float ms : {100.0f, 200.0f, 301.0f}) stats->AddSuccessJob(1, ms);
  stats->AddFailedJob(1, 7.5f);
  const std::vector<std::string> f = Fields(stats->GetMetricsLineAndReset());
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(f[0], "1");     // users
  EXPECT_EQ(f[1], "3");     // successes
  EXPECT_EQ(f[2], "200");   // 601 / 3 truncated
  EXPECT_EQ(f[3], "1");     // failures
  EXPECT_EQ(f[4], "7");     // 7.5 truncated
  EXPECT_EQ(f[10], "100");  // success minimum
  EXPECT_EQ(f[11], "301");
  EXPECT_EQ(f[12], "7.5");
  EXPECT_EQ(f[13], "7.5");
}

TEST_F(StatsTest, ProcessorShareIsOverTheNominalTenMinutes) {
  figures_->ProcessorCount = 2;
  figures_->ProcessorMs = 1000;
  auto stats = Make();
  figures_->ProcessorMs = 7000;  // 6 s in the window
  clock_->Advance(13min);        // a late close still divides by 10 minutes
  // The share is window processor time over ten minutes times the processor count: 6000 ms /
  // (600000 ms × 2) = 0.005, written "0.50" as a percentage even though 13 minutes ran.
  EXPECT_EQ(Fields(stats->GetMetricsLineAndReset())[5], "0.50");
  EXPECT_EQ(stats->History().ToArray(1)[0].CpuPercentUsage, 0.5f);
}

TEST_F(StatsTest, TheLineWritesTheExampleWindow) {
  MetricsEntry e;
  e.UserCount = 1;
  e.SuccessJobsCount = 3;
  e.SuccessJobsAvgElapse = 412;
  e.CpuPercentUsage = 0.35f;
  e.MemoryUsageMB = 87;
  e.HandleCount = 41;
  e.ThreadCount = 19;
  e.UptimeMinutes = 130;
  e.SuccessJobsMinElapse = 120.5f;
  e.SuccessJobsMaxElapse = 980.25f;
  // An unset failure average leaves field 4 empty, while the failure count still writes "0".
  EXPECT_EQ(AppPerfStats::MetricEntryToTabDelimitedString(e),
            "1\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t\t0\t0\t0\t0\t0\t0");
  e.CpuPercentUsage = 1234.5f;
  e.FailedJobsMinElapse = 1e-5f;
  // Above 999 the share gets a thousands separator and two decimals; a tiny extreme is written in
  // exponent form.
  EXPECT_EQ(Fields(AppPerfStats::MetricEntryToTabDelimitedString(e))[5], "1,234.50");
  EXPECT_EQ(Fields(AppPerfStats::MetricEntryToTabDelimitedString(e))[12], "1E-05");
}

TEST_F(StatsTest, KnownErrorsCountAsJobsAndSuccessesWithoutDurations) {
  auto stats = Make();
  stats->AddKnownErrorJob(1);
  stats->AddKnownErrorJob(1);
  const std::vector<std::string> f = Fields(stats->GetMetricsLineAndReset());
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[2], "");
  EXPECT_EQ(f[4], "");
  // Known errors are counted in field 14 only and carry no duration, so both averages stay empty.
  EXPECT_EQ(f[14], "2");
  // Once the window closes, the "Overall" line counts the two known errors as jobs and successes,
  // with an average of 0 ms.
  EXPECT_NE(stats->GetHealth("/log", 20208)
                .find("Overall 2 jobs, with 100% success and Avg processing 0 ms\n"),
            std::string::npos);
}

TEST_F(StatsTest, HealthTextBeforeAndAfterAWindowCloses) {
  auto stats = Make();
  stats->AddSuccessJob(1, 100.0f);
  stats->AddSuccessJob(1, 300.0f);
  stats->AddFailedJob(1, 200.0f);
  stats->AddFailedJob(3, 200.0f);
  clock_->Advance(61s);
  // Before any close there is no "Overall" line. Users 1 and 3 make 2, and both "Since" and
  // "Uptime" are 1m1s. The columns are padded to widths of eight and ten.
  EXPECT_EQ(stats->GetHealth("/var/log/vk", 20208),
            "Server listening on port 20208 LogDir /var/log/vk\n"
            "Users   Jobs    Fails   Since     Uptime\n"
            "2       2       2       1m1s      1m1s      \n");
  clock_->Advance(9min);
  stats->GetMetricsLineAndReset();
  clock_->Advance(3s);
  // Four jobs with two successes give 50% once the window has closed; the new window is 3 s old,
  // and the uptime is 10m4s in total.
  EXPECT_EQ(stats->GetHealth("/var/log/vk", 20208),
            "Server listening on port 20208 LogDir /var/log/vk\n"
            "Overall 4 jobs, with 50% success and Avg processing 200 ms\n"
            "Users   Jobs    Fails   Since     Uptime\n"
            "0       0       0       3s        10m4s     \n");
}

TEST_F(StatsTest, UsersOfTheClosedWindowStayListedForOneWindow) {
  auto stats = Make();
  EXPECT_EQ(stats->GetCurrentDistinctUsers(), "");
  stats->AddSuccessJob(1, 1.0f);
  stats->AddKnownErrorJob(7);
  stats->AddFailedJob(1, 1.0f);
  // Users are listed in the order they were first seen, without repeats.
  EXPECT_EQ(stats->GetCurrentDistinctUsers(), "1,7");
  stats->GetMetricsLineAndReset();
  stats->AddSuccessJob(7, 1.0f);
  // After a close, users of the new window come first, followed by those of the window just
  // closed.
  EXPECT_EQ(stats->GetCurrentDistinctUsers(), "7,1");
  stats->GetMetricsLineAndReset();
  EXPECT_EQ(stats->GetCurrentDistinctUsers(), "7");
  stats->GetMetricsLineAndReset();
  EXPECT_EQ(stats->GetCurrentDistinctUsers(), "");
}

TEST_F(StatsTest, HealthDetailsShowTheWindowAndTheProcess) {
  figures_->ProcessorCount = 4;
  figures_->ProcessorMs = 500;
  auto stats = Make();
  stats->AddSuccessJob(1, 1.0f);
  stats->AddFailedJob(1, 1.0f);
  // Unlike the metric line, the share here divides by the window's real age: 12000 / (120000 × 4)
  // = 0.025, which is 2.5%.
  figures_->ProcessorMs = 500 + 12000;  // 12 s of 4 processors over 2 minutes: 2.5%
  clock_->Advance(2min);
  const AppPerfStats::HealthDetails h = stats->GetHealthDetails();
  EXPECT_EQ(h.WindowAge, "2m0s");
  EXPECT_EQ(h.Uptime, "2m0s");
  EXPECT_EQ(h.WindowSuccesses, 1);
  EXPECT_EQ(h.WindowFailures, 1);
  // The cumulative count takes this window's jobs only at the close, which is why it reads 2
  // afterwards.
  EXPECT_EQ(h.CumulativeJobs, 0u);
  EXPECT_EQ(h.ProcessId, 4242);
  EXPECT_EQ(h.CpuPercent, 2.5f);
  EXPECT_EQ(h.MemoryMb, 87);
  EXPECT_EQ(h.Threads, 19);
  EXPECT_EQ(h.Handles, 41);
  stats->GetMetricsLineAndReset();
  const AppPerfStats::HealthDetails fresh = stats->GetHealthDetails();
  EXPECT_EQ(fresh.CpuPercent, 0.0f) << "no time has passed in the new window";
  EXPECT_EQ(fresh.CumulativeJobs, 2u);
}

// The wall clock stepped back (by hand, or by a correction) moves neither
// the uptime nor the window's age back: both are spans of time run.
TEST_F(StatsTest, AWallClockStepBackLeavesTheUptimeRunning) {
  auto stats = Make();
  clock_->Advance(2min);
  // The clock is set back 40 days; the uptime still reads 3 minutes, so it is measured by time
  // run.
  clock_->Set(clock_->UtcNow() - 24h * 40);
  clock_->Advance(1min);
  const AppPerfStats::HealthDetails h = stats->GetHealthDetails();
  EXPECT_EQ(h.WindowAge, "3m0s");
  EXPECT_EQ(h.Uptime, "3m0s");
  stats->GetMetricsLineAndReset();
  ASSERT_FALSE(stats->History().ToArray().empty());
  // The closed record stores the same 3 minutes of uptime.
  EXPECT_EQ(stats->History().ToArray().back().UptimeMinutes, 3);
}

TEST_F(StatsTest, FiguresBeyondSixteenBitsSaturateAndTheLineStillReloads) {
  auto stats = Make();
  for (int i = 0; i < 40000; ++i) stats->AddSuccessJob(1, 1.0f);
  stats->AddFailedJob(1, 50000.0f);  // a mean above 32.7 s
  figures_->Resident = 40000LL * 1024 * 1024;
  clock_->Advance(24h * 23);  // uptime beyond 32767 minutes
  const std::string line = stats->GetMetricsLineAndReset();
  const std::vector<std::string> f = Fields(line);
  // There were 40000 successes, a failure mean of 50000, a memory of 40000 MB and an uptime of
  // 33120 minutes; each is capped at 32767.
  EXPECT_EQ(f[1], "32767");
  EXPECT_EQ(f[4], "32767");
  EXPECT_EQ(f[6], "32767");
  EXPECT_EQ(f[9], "32767");
  PinnedTimeZone utc("UTC0");
  // The stamp and tab make the line look like one from a file, so the reader can parse the capped
  // values back.
  const MetricsEntry back = MetricsReader::ParseLine("2026-04-02 12:00\t" + line);
  EXPECT_EQ(back.SuccessJobsCount, 32767);
  EXPECT_EQ(back.UptimeMinutes, 32767);
  // The cumulative count keeps every job.
  EXPECT_NE(stats->GetHealth("/l", 1).find("Overall 40001 jobs"), std::string::npos);
}

TEST_F(StatsTest, CountsEveryJobFromManyThreads) {
  auto stats = Make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < 1000; ++i) {
        if (i % 4 == 0) {
          stats->AddFailedJob(t, 2.0f);
        } else {
          stats->AddSuccessJob(1, 1.0f);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> f = Fields(stats->GetMetricsLineAndReset());
  // Threads 0 to 7 fail, and user 1 succeeds, so there are 8 distinct users.
  EXPECT_EQ(f[0], "8");
  // Each thread runs 1000 jobs with i % 4 == 0 on 250 of them, so 8 × 750 = 6000 successes and 8 ×
  // 250 = 2000 failures; no count is lost under contention.
  EXPECT_EQ(f[1], "6000");
  EXPECT_EQ(f[3], "2000");
}

// The reload reads the month files the logger writes, named by the UTC
// date, the previous month first.
class StatsReloadTest : public StatsTest {
 protected:
  // Puts `successes` in the field after the users so each reloaded record can be identified.
  std::string Line(const std::string& stamp, int successes) {
    return stamp + "\t1\t" + std::to_string(successes) +
           "\t\t0\t\t0.00\t1\t1\t1\t1\t\t\t\t\t0\t0\t0\t0\t0\t0\n";
  }
  void WriteLines(const std::string& name, int count, int marker) {
    // Each file begins with a UTF-8 byte order mark, which the reload must skip.
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < count; ++i) text += Line("2026-02-01 10:00", marker + i);
    WriteFile(temp_.Path() / name, text);
  }
  std::string Template() const { return (temp_.Path() / "mtr-YYYYMM.log").string(); }
  TempFolder temp_;
};

TEST_F(StatsReloadTest, FillsTheHistoryFromLastMonthThenThisMonth) {
  PinnedTimeZone utc("UTC0");
  clock_->Set(Utc(2026, 3, 10, 12, 0));
  WriteLines("mtr-202603.log", 500, 10000);
  WriteLines("mtr-202602.log", 700, 0);
  auto stats = Make(Template());
  const std::vector<MetricsEntry> history = stats->History().ToArray();
  // History holds 1008 records: the 500 lines of this month plus the last 508 of the previous
  // month.
  ASSERT_EQ(history.size(), 1008u);
  // 700 − 508 = 192 is the first line kept from the previous month, and its last line, 699, sits
  // at index 507.
  EXPECT_EQ(history.front().SuccessJobsCount, 192);  // the last 508 of last month's 700
  EXPECT_EQ(history[507].SuccessJobsCount, 699);
  EXPECT_EQ(history[508].SuccessJobsCount, 10000);
  EXPECT_EQ(history.back().SuccessJobsCount, 10499);
}

TEST_F(StatsReloadTest, AFullMonthLeavesThePreviousOneUnread) {
  PinnedTimeZone utc("UTC0");
  WriteLines("mtr-202603.log", 1010, 0);
  WriteLines("mtr-202602.log", 5, 20000);
  auto stats = Make(Template());
  const std::vector<MetricsEntry> history = stats->History().ToArray();
  ASSERT_EQ(history.size(), 1008u);
  // Of 1010 current lines only the last 1008 fit, so the first one kept is 1010 − 1008 = 2.
  EXPECT_EQ(history.front().SuccessJobsCount, 2);
}

TEST_F(StatsReloadTest, NamesTheMonthByTheUtcDateAheadOfUtc) {
  // Two hours ahead of UTC, 23:30 UTC on the last day of February is
  // already March locally; the logger still writes February's file.
  PinnedTimeZone twoHoursAhead("XYZ-2");
  clock_->Set(Utc(2026, 2, 28, 23, 30));
  WriteLines("mtr-202602.log", 3, 100);
  WriteLines("mtr-202601.log", 2, 200);
  WriteLines("mtr-202603.log", 4, 300);  // what a local-date reload would read
  auto stats = Make(Template());
  const std::vector<MetricsEntry> history = stats->History().ToArray();
  // January's 2 lines and February's 3 lines are read; the March file is never read.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history.front().SuccessJobsCount, 200);
  EXPECT_EQ(history.back().SuccessJobsCount, 102);
  // The file stamp of 10:00, read in a zone two hours ahead, comes back as 08:00.
  EXPECT_EQ(history.back().Timestamp, "2026-02-01 08:00");
}

}  // namespace
}  // namespace varkolin::testing
