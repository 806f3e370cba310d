#include "server/diagnostics/MetricsReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/server/ServerProcess.h"
#include "tests/server/diagnostics/StatsFakes.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

// A whole line of the metric file: the logger's stamp and the 20 fields.
const std::string kFullLine =
    "2026-03-01 10:20\t1\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t\t2\t0\t0\t0\t0\t0";

TEST(MetricsReader, ReadsEveryFieldOfAFullLine) {
  PinnedTimeZone utc("UTC0");
  const MetricsEntry e = MetricsReader::ParseLine(kFullLine);
  EXPECT_EQ(e.Timestamp, "2026-03-01 10:20");
  EXPECT_EQ(e.UserCount, 1);
  EXPECT_EQ(e.SuccessJobsCount, 3);
  EXPECT_EQ(e.SuccessJobsAvgElapse, std::optional<std::int16_t>(412));
  EXPECT_EQ(e.FailedJobsCount, 0);
  EXPECT_EQ(e.FailedJobsAvgElapse, std::nullopt);
  EXPECT_EQ(e.CpuPercentUsage, 0.35f);
  EXPECT_EQ(e.MemoryUsageMB, 87);
  EXPECT_EQ(e.HandleCount, 41);
  EXPECT_EQ(e.ThreadCount, 19);
  EXPECT_EQ(e.UptimeMinutes, 130);
  EXPECT_EQ(e.SuccessJobsMinElapse, std::optional<float>(120.5f));
  EXPECT_EQ(e.SuccessJobsMaxElapse, std::optional<float>(980.25f));
  EXPECT_EQ(e.FailedJobsMinElapse, std::nullopt);
  EXPECT_EQ(e.FailedJobsMaxElapse, std::nullopt);
  EXPECT_EQ(e.KnownErrorJobsCount, 2);
}

TEST(MetricsReader, ConvertsTheLocalStampToUtc) {
  PinnedTimeZone twoHoursAhead("XYZ-2");
  EXPECT_EQ(MetricsReader::ParseLine(kFullLine).Timestamp, "2026-03-01 08:20");
  const std::string justAfterMidnight = "2026-03-01 01:10" + kFullLine.substr(16);
  EXPECT_EQ(MetricsReader::ParseLine(justAfterMidnight).Timestamp, "2026-02-28 23:10");
}

TEST(MetricsReader, FifteenFieldsAreEnoughAndTheRestReadAsZero) {
  PinnedTimeZone utc("UTC0");
  const std::string fifteen =
      "2026-03-01 10:20\t1\t3\t412\t1\t7\t1,234.50\t87\t41\t19\t130\t\t\t7\t7.5";
  const MetricsEntry e = MetricsReader::ParseLine(fifteen);
  EXPECT_EQ(e.CpuPercentUsage, 1234.5f);
  EXPECT_EQ(e.FailedJobsMinElapse, std::optional<float>(7.0f));
  EXPECT_EQ(e.FailedJobsMaxElapse, std::optional<float>(7.5f));
  EXPECT_EQ(e.KnownErrorJobsCount, 0);
  EXPECT_EQ(e.SolverUserRateLimitFailures, 0);
  EXPECT_EQ(e.UserRateLimiterCleanupRemovedAvg, 0.0f);
}

class RefusedLine : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedLine, FailsToParse) {
  EXPECT_THROW(MetricsReader::ParseLine(GetParam()), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, RefusedLine,
    ::testing::Values(
        // 14 fields
        "2026-03-01 10:20\t1\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t",
        // field 1 beyond 16 bits
        "2026-03-01 10:20\t40000\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t",
        // blank field 2
        "2026-03-01 10:20\t1\t\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t",
        // stamp with seconds, and not a date
        "2026-03-01 10:20:00\t1\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t",
        "2026-02-30 10:20\t1\t3\t412\t0\t\t0.35\t87\t41\t19\t130\t120.5\t980.25\t\t",
        // a word for the processor share, a comma in the wrong place
        "2026-03-01 10:20\t1\t3\t412\t0\t\tabc\t87\t41\t19\t130\t120.5\t980.25\t\t",
        "2026-03-01 10:20\t1\t3\t412\t0\t\t1,5\t87\t41\t19\t130\t120.5\t980.25\t\t"));

TEST(MetricsReader, CrLfAndAMissingFinalBreakSplitAlike) {
  PinnedTimeZone utc("UTC0");
  TempFolder temp;
  const std::string a = kFullLine, b = "2026-03-01 10:30" + kFullLine.substr(16);
  WriteFile(temp.Path() / "lf.log", "\xEF\xBB\xBF" + a + "\n" + b);
  WriteFile(temp.Path() / "crlf.log", a + "\r\n" + b + "\r\n");
  for (const char* name : {"lf.log", "crlf.log"}) {
    const MetricsReader::ReadResult r =
        MetricsReader::ReadLastEntriesFromLogFile((temp.Path() / name).string(), 1008);
    EXPECT_EQ(r.TotalLines, 2) << name;
    EXPECT_EQ(r.ParsedLines, 2) << name;
    EXPECT_EQ(r.FailedLines, 0) << name;
    ASSERT_EQ(r.Entries.size(), 2u) << name;
    EXPECT_EQ(r.Entries[1].Timestamp, "2026-03-01 10:30") << name;
  }
}

TEST(MetricsReader, ParsesOnlyTheLastLinesUpToTheMaximum) {
  PinnedTimeZone utc("UTC0");
  TempFolder temp;
  std::string text;
  for (int i = 0; i < 1100; ++i) {
    text += "2026-03-01 10:20\t1\t" + std::to_string(i) + "\t\t0\t\t0\t1\t1\t1\t1\t\t\t\t\n";
  }
  text += "   \n";  // blank: counted as a line and as a failed one
  WriteFile(temp.Path() / "m.log", text);
  const MetricsReader::ReadResult r =
      MetricsReader::ReadLastEntriesFromLogFile((temp.Path() / "m.log").string(), 1008);
  EXPECT_EQ(r.TotalLines, 1101);
  EXPECT_EQ(r.ParsedLines, 1007);
  EXPECT_EQ(r.FailedLines, 1);
  ASSERT_EQ(r.Entries.size(), 1007u);
  EXPECT_EQ(r.Entries.front().SuccessJobsCount, 93);
  EXPECT_EQ(r.Entries.back().SuccessJobsCount, 1099);
}

TEST(MetricsReader, AMissingFileReadsAsNothing) {
  const MetricsReader::ReadResult r =
      MetricsReader::ReadLastEntriesFromLogFile("/nonexistent/mtr-202603.log", 1008);
  EXPECT_TRUE(r.Entries.empty());
  EXPECT_EQ(r.TotalLines + r.ParsedLines + r.FailedLines, 0);
}

// The history is reloaded at start-up from the metric folder of the log
// folder: a link in place of that folder or of its file feeds it nothing
// from where the link points.
TEST(MetricsReader, ALinkInPlaceOfTheFolderOrTheFileReadsAsNothing) {
  PinnedTimeZone utc("UTC0");
  TempFolder temp;
  WriteFile(temp.Path() / "outside" / "mtr-202603.log", kFullLine + "\n");
  fs::create_directories(temp.Path() / "log" / "mtr");
  fs::create_directory_symlink(temp.Path() / "outside", temp.Path() / "log" / "linked");
  fs::create_symlink(temp.Path() / "outside" / "mtr-202603.log",
                     temp.Path() / "log" / "mtr" / "mtr-202603.log");
  for (const char* folder : {"linked", "mtr"}) {
    const MetricsReader::ReadResult r = MetricsReader::ReadLastEntriesFromLogFile(
        (temp.Path() / "log" / folder / "mtr-202603.log").string(), 1008);
    EXPECT_TRUE(r.Entries.empty()) << folder;
    EXPECT_EQ(r.TotalLines, 0) << folder;
  }
  // The same file read by its own name still reads.
  EXPECT_EQ(MetricsReader::ReadLastEntriesFromLogFile(
                (temp.Path() / "outside" / "mtr-202603.log").string(), 1008)
                .ParsedLines,
            1);
}

// A damaged or replaced metric file must neither block the start nor be
// read whole: a FIFO reads as nothing, an over-long line is skipped and
// counted (and fails when among the last lines), and of a large file only
// its end is read, from its first whole line on.
TEST(MetricsReader, ReadsOnlyRegularFilesWithBoundedLinesAndOnlyTheEndOfALargeOne) {
  PinnedTimeZone utc("UTC0");
  TempFolder temp;
  const std::string fifo = (temp.Path() / "fifo.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const MetricsReader::ReadResult none = MetricsReader::ReadLastEntriesFromLogFile(fifo, 1008);
  EXPECT_EQ(none.TotalLines + none.ParsedLines + none.FailedLines, 0);

  WriteFile(
      temp.Path() / "long.log",
      kFullLine + "\n" + std::string(MetricsReader::kMaxLineBytes + 1, 'x') + "\n" + kFullLine);
  const MetricsReader::ReadResult longLine =
      MetricsReader::ReadLastEntriesFromLogFile((temp.Path() / "long.log").string(), 1008);
  EXPECT_EQ(longLine.TotalLines, 3);
  EXPECT_EQ(longLine.ParsedLines, 2);
  EXPECT_EQ(longLine.FailedLines, 1);
  EXPECT_EQ(longLine.SkippedLines, 1);

  // Lines of exactly 100 bytes: the tail starts inside one, which is passed
  // over, and every later line is read.
  std::string line = "2026-03-01 10:20\t1\t3\t\t0\t\t0\t1\t1\t1\t1\t\t\t\t";
  line += std::string(99 - line.size(), ' ') + "\n";
  std::string big;
  const std::size_t count = MetricsReader::kReloadTailBytes / 100 + 50;
  for (std::size_t i = 0; i < count; ++i) big += line;
  WriteFile(temp.Path() / "big.log", big);
  const MetricsReader::ReadResult tail =
      MetricsReader::ReadLastEntriesFromLogFile((temp.Path() / "big.log").string(), 1008);
  const auto whole = static_cast<std::int32_t>(MetricsReader::kReloadTailBytes / 100);
  EXPECT_EQ(tail.TotalLines, whole);
  EXPECT_EQ(tail.ParsedLines, 1008);
  EXPECT_EQ(tail.SkippedBytes, big.size() - MetricsReader::kReloadTailBytes - 1);
}

}  // namespace
}  // namespace varkolin::testing
