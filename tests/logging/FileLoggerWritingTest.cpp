/*
 * Exercises FileLogger end to end: routing entries by level and category to file targets, the
 * exact line layout and escaping, the mark written at the head of files the drain creates,
 * synchronous error writes under a per-second budget, queue overflow reporting, and Dispose. Most
 * tests build a config through the LogFolderTest helpers, log through Log or LogInternal, then
 * call Flush before reading files, because queued entries reach disk only when drained. Layout and
 * escaping are checked by calling AppendLogEntryToBuilder directly, with no queue or file
 * involved. Tests that depend on time pass a FakeClock so windows and file names are fixed.
 */
#include <algorithm>
#include <barrier>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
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
using namespace std::string_literals;

// The three bytes the drain writes first into a file it creates; whole-file expectations read with
// ReadAll prepend it only for such files.
const std::string kMark = "\xEF\xBB\xBF";

class LogRouting : public LogFolderTest {};

TEST_F(LogRouting, QueuedEntryReachesEveryMatchingTargetAndNothingElse) {
  // The first two targets take entries without a category, filtered by level. The JSON targets
  // take only their category, with empty timestamp and level formats, so the message is written
  // bare.
  auto config = Config({Target(Path("a.log"), LogLevel::INF), Target(Path("b.log"), LogLevel::WRN),
                        Target(Path("job.json"), LogLevel::INF, "job-metric", "", ""),
                        Target(Path("upper.json"), LogLevel::DBG, "Job-Metric", "", "")});
  FileLogger logger(config);
  logger.Log(LogLevel::INF, "i1");
  logger.Log(LogLevel::WRN, "w1");
  logger.Log(LogLevel::DBG, "below every target");
  logger.LogInternal(LogLevel::INF, R"({"Success":true})", nullptr, "job-metric");
  // The DBG entry is below the job target's INF level, and the ERR entry of category "other"
  // matches no target, so neither appears in any file.
  logger.LogInternal(LogLevel::DBG, "below the job target", nullptr, "job-metric");
  logger.LogInternal(LogLevel::ERR, "no such category", nullptr, "other");
  logger.Flush();

  EXPECT_EQ(Lines(Path("a.log")), (LineList{"[INF] i1", "[WRN] w1"}));
  EXPECT_EQ(Lines(Path("b.log")), (LineList{"[WRN] w1"}));
  EXPECT_EQ(ReadAll(Path("job.json")), kMark + "{\"Success\":true}\n");
  // "Job-Metric" differs from the logged "job-metric" only in case, and no file is made, so
  // category matching is case-sensitive.
  EXPECT_FALSE(Exists(Path("upper.json")));
}

// 4 threads of 2500 entries give 10000 lines. Lines from different threads may interleave, but
// each thread's own order must hold.
TEST_F(LogRouting, ManyThreadsLoseNoLineAndKeepEachThreadsOrder) {
  FileLogger logger(Config({Target(Path("c.log"), LogLevel::INF, "c", "", "")}));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kPerThread; ++i) {
        logger.LogInternal(LogLevel::INF, std::to_string(t) + ":" + std::to_string(i), nullptr,
                           "c");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  logger.Flush();

  // Target c has empty formats, so each line is the bare "t:i" message parsed below.
  const LineList lines = Lines(Path("c.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // next[t] is the index expected next from thread t. A lost, repeated or reordered line from that
  // thread fails the equality at once.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    const int t = std::stoi(line.substr(0, line.find(':')));
    const int i = std::stoi(line.substr(line.find(':') + 1));
    ASSERT_EQ(i, next[t]) << line;
    ++next[t];
  }
}

class LogLineFormat : public LogFolderTest {};

// One row of the layout table. Rows with withError attach runtime_error("boom") to the entry, and
// expected is the whole text appended for it.
struct LayoutCase {
  const char* timestampFormat;
  const char* levelFormat;
  bool useLocalTime;
  LogLevel level;
  const char* message;  // nullptr: no message
  bool withError;
  const char* expected;
};

// Lets gtest name a failing case by its expected line instead of dumping the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.expected;
}

class LogLineLayouts : public LogFolderTest, public ::testing::WithParamInterface<LayoutCase> {};

// 2024-03-05 07:08:09.123 UTC in a zone two hours east of UTC.
TEST_P(LogLineLayouts, LineIsWrittenExactly) {
  SetTimeZone("ABC-2");
  const auto& c = GetParam();
  // The path is never opened, since AppendLogEntryToBuilder only formats; no category is set.
  auto target = Target("unused", LogLevel::DBG, std::nullopt, c.timestampFormat, c.levelFormat);
  target.UseLocalTime = c.useLocalTime;
  const LogEntry entry(Utc(2024, 3, 5, 7, 8, 9, 123), c.level,
                       c.message ? std::optional<std::string>(c.message) : std::nullopt,
                       c.withError ? std::make_exception_ptr(std::runtime_error("boom")) : nullptr,
                       std::nullopt);
  // The prefix checks that the entry is appended after existing text rather than replacing it.
  std::string line = "before|";
  FileLogger::AppendLogEntryToBuilder(line, entry, target);
  EXPECT_EQ(line, std::string("before|") + c.expected);
}

// Traced cases: local rows show hour 09, the UTC row 07; "fff" gives 123. Empty formats write the
// message alone; a tab in the format or message is kept. An error adds a line "type: what" after
// the message, even when the message is missing. Level 7, outside the enumeration, is written as
// its number.
INSTANTIATE_TEST_SUITE_P(
    LogLayouts, LogLineLayouts,
    ::testing::Values(
        LayoutCase{"yyyy-MM-dd HH:mm:ss ", "[{0}] ", true, LogLevel::INF, "started", false,
                   "2024-03-05 09:08:09 [INF] started\n"},
        LayoutCase{"yyyy-MM-dd HH:mm:ss.fff ", "[{0}] ", true, LogLevel::WRN, "slow", false,
                   "2024-03-05 09:08:09.123 [WRN] slow\n"},
        LayoutCase{"yyyy-MM-dd HH:mm:ss.fff ", "[{0}] ", false, LogLevel::DBG, "utc", false,
                   "2024-03-05 07:08:09.123 [DBG] utc\n"},
        LayoutCase{"", "", false, LogLevel::INF, "{\"k\":1}", false, "{\"k\":1}\n"},
        LayoutCase{"yyyy-MM-dd HH:mm\t", "", true, LogLevel::INF, "1\t2", false,
                   "2024-03-05 09:08\t1\t2\n"},
        LayoutCase{"", "[{0}] ", true, LogLevel::ERR, "failed", true,
                   "[ERR] failed\nstd::runtime_error: boom\n"},
        LayoutCase{"", "", true, LogLevel::FTL, nullptr, true, "\nstd::runtime_error: boom\n"},
        LayoutCase{"", "[{0}] ", true, LogLevel::FTL, nullptr, false, "[FTL] \n"},
        LayoutCase{"", "[{0}] ", true, static_cast<LogLevel>(7), "odd", false, "[7] odd\n"}));

// The file name's YYYYMMDD is filled from the clock's date, giving c-20240305.log, and both lines
// carry the clock's 07:08:09.123.
TEST_F(LogLineFormat, DrainedFileHoldsTheMarkThenExactLfLines) {
  FakeClock clock(Utc(2024, 3, 5, 7, 8, 9, 123));
  FileLogger logger(
      Config({Target(Path("c-YYYYMMDD.log"), LogLevel::INF, "c", "yyyy-MM-dd HH:mm:ss.fff ")}),
      clock.Function());
  logger.LogInternal(LogLevel::INF, "hello", nullptr, "c");
  // The exception is written on the next line as its type name and what() text, after the
  // warning's own line.
  logger.LogInternal(LogLevel::WRN, "warned",
                     std::make_exception_ptr(std::logic_error("bad state")), "c");
  logger.Flush();
  EXPECT_EQ(ReadAll(Path("c-20240305.log")),
            kMark +
                "2024-03-05 07:08:09.123 [INF] hello\n2024-03-05 07:08:09.123 [WRN] warned\n"
                "std::logic_error: bad state\n");
}

// A level outside the enumeration must not cost the other lines of its batch.
TEST_F(LogLineFormat, UnknownLevelValueIsWrittenAsItsNumberBesideTheRestOfTheBatch) {
  auto config = Config({Target(Path("c.log"), LogLevel::INF, "c")});
  // 100 is above every level, so no entry takes the synchronous path and all three are drained in
  // one batch.
  config->Log->Queue->SyncMinLevel = 100;
  FileLogger logger(config);
  logger.LogInternal(LogLevel::INF, "first", nullptr, "c");
  logger.LogInternal(static_cast<LogLevel>(7), "odd", nullptr, "c");
  logger.LogInternal(LogLevel::INF, "last", nullptr, "c");
  logger.Flush();
  EXPECT_EQ(Lines(Path("c.log")), (LineList{"[INF] first", "[7] odd", "[INF] last"}));
}

struct EscapeCase {
  std::string message;
  std::string expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.expected;
}

class LogLineEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LogLineEscapes, ControlCharactersOtherThanLineLayoutAreEscaped) {
  const auto& c = GetParam();
  LoggerConfig::LogTargetConfig target;
  target.TimestampFormat = "";
  target.LevelFormat = "";
  const LogEntry entry(Utc(2024, 3, 5), LogLevel::INF, c.message, nullptr, std::nullopt);
  std::string line;
  FileLogger::AppendLogEntryToBuilder(line, entry, target);
  EXPECT_EQ(line, c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    LogLayouts, LogLineEscapes,
    ::testing::Values(EscapeCase{"a\0b"s, "a\\u0000b"},
                      EscapeCase{"\x1B[31mred\x1B[0m", "\\u001B[31mred\\u001B[0m"},
                      EscapeCase{"\x01\x1F\x7F", "\\u0001\\u001F\\u007F"},
                      EscapeCase{"\x1B", "\\u001B"},
                      EscapeCase{"tab\tcr\r\nlf kept", "tab\tcr\r\nlf kept"},
                      // UTF-8 and stray high bytes are not control characters.
                      EscapeCase{"\xC3\xBC \xE2\x82\xAC \x80\xFF",
                                 "\xC3\xBC \xE2\x82\xAC \x80\xFF"},
                      // Text that is already escaped (a JSON line) passes unchanged.
                      EscapeCase{R"({"p":"a\u0000b\\c\t"})", R"({"p":"a\u0000b\\c\t"})"}));

// Plain text is passed over a word at a time: a control character at every
// offset from a word's start, alone and next to another, is still escaped,
// and what needs no escape (line layout, UTF-8, stray high bytes) is kept.
TEST(LogLineEscapesByOffset, EveryOffsetOfAWord) {
  // Each raw byte sequence paired with what must be written for it. The last four pass through
  // unchanged.
  const std::pair<std::string, std::string> specials[] = {{std::string(1, '\0'), "\\u0000"},
                                                          {"\x1B", "\\u001B"},
                                                          {"\x1F", "\\u001F"},
                                                          {"\x7F", "\\u007F"},
                                                          {"\t", "\t"},
                                                          {"\n", "\n"},
                                                          {"\xC3\xBC", "\xC3\xBC"},
                                                          {"\x80", "\x80"}};
  LoggerConfig::LogTargetConfig target;
  target.TimestampFormat = "";
  target.LevelFormat = "";
  for (const auto& [raw, written] : specials) {
    for (std::size_t before = 0; before < 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
        // The special appears twice in a row, so escaping one must not skip or swallow its
        // neighbour.
        const std::string message = std::string(before, 'a') + raw + raw + std::string(after, 'b');
        const LogEntry entry(Utc(2024, 3, 5), LogLevel::INF, message, nullptr, std::nullopt);
        std::string line;
        FileLogger::AppendLogEntryToBuilder(line, entry, target);
        EXPECT_EQ(line,
                  std::string(before, 'a') + written + written + std::string(after, 'b') + "\n")
            << before << " " << after << " " << written;
      }
    }
  }
}

// The server's four targets: a program's control characters must not reach
// the text logs raw, while JSON and tab-separated lines keep their bytes.
TEST_F(LogLineFormat, ProgramTextReachesTheTextLogsEscapedAndJsonAndMetricLinesUnchanged) {
  FakeClock clock(Utc(2024, 3, 5, 7, 8, 9));
  FileLogger logger(
      Config({Target(Path("daily.log"), LogLevel::INF), Target(Path("err.log"), LogLevel::WRN),
              Target(Path("job/job.json"), LogLevel::INF, "job-metric", "", ""),
              Target(Path("mtr/mtr.log"), LogLevel::INF, "agg-metric", "yyyy-MM-dd HH:mm\t", "")}),
      clock.Function());
  logger.Log(LogLevel::ERR, "solve failed\0"s);  // the synchronous path, so the first line
  // The NUL and ESC inside the program text are escaped in both text logs.
  logger.Log(LogLevel::INF, "compiled \"x = 1\0\x1B[2J\""s);
  // The exception text's newline is kept, so "at 'y'" becomes a line of its own, while the BEL
  // byte 0x07 is escaped.
  logger.Log(LogLevel::WRN,
             std::make_exception_ptr(std::runtime_error("line 2: \"\x07\" unknown\nat 'y'")),
             "check failed\x7F");
  // The backslash sequences are already literal text, so the JSON target writes them byte for
  // byte.
  const std::string job = R"({"Program":"x = 1\u0000\u001B","Log":"a\tb\\n"})";
  logger.LogInternal(LogLevel::INF, job, nullptr, "job-metric");
  logger.LogInternal(LogLevel::INF, "solves\t3\t0.25", nullptr, "agg-metric");
  logger.Flush();

  // daily.log at INF gets all three entries plus the exception's two lines. err.log at WRN skips
  // the INF line.
  EXPECT_EQ(Lines(Path("daily.log")),
            (LineList{"[ERR] solve failed\\u0000", "[INF] compiled \"x = 1\\u0000\\u001B[2J\"",
                      "[WRN] check failed\\u007F",
                      "std::runtime_error: line 2: \"\\u0007\" unknown", "at 'y'"}));
  EXPECT_EQ(Lines(Path("err.log")),
            (LineList{"[WRN] check failed\\u007F",
                      "std::runtime_error: line 2: \"\\u0007\" unknown", "at 'y'"}));
  EXPECT_EQ(ReadAll(Path("job/job.json")), kMark + job + "\n");
  // The metric layout is the minute-resolution timestamp, a tab and the message, with no level.
  EXPECT_EQ(ReadAll(Path("mtr/mtr.log")), kMark + "2024-03-05 07:08\tsolves\t3\t0.25\n");
}

class LogFileMark : public LogFolderTest {};

TEST_F(LogFileMark, OnlyAFileTheDrainCreatesGetsTheMarkAndOnlyOnce) {
  // old.log exists before the logger starts, so the drain only appends to it and writes no mark
  // there.
  Touch(Path("old.log"), "earlier\n");
  FileLogger logger(Config({Target(Path("new.log"), LogLevel::INF, "c", "", ""),
                            Target(Path("old.log"), LogLevel::INF, "c", "", "")}));
  logger.LogInternal(LogLevel::INF, "one", nullptr, "c");
  logger.Flush();
  logger.LogInternal(LogLevel::INF, "two", nullptr, "c");
  logger.Flush();
  // new.log is created by the first drain and gets the mark once; the second drain appends without
  // repeating it.
  EXPECT_EQ(ReadAll(Path("new.log")), kMark + "one\ntwo\n");
  EXPECT_EQ(ReadAll(Path("old.log")), "earlier\none\ntwo\n");
}

TEST_F(LogFileMark, BatchThatCannotOpenOneTargetReportsItAndStillWritesTheOthers) {
  // A folder at this path cannot be opened as a file. The failure is printed to stdout with the
  // path and a std::system_error, and ok.log in the same batch is still written.
  std::filesystem::create_directory(Path("blocked.log"));
  FileLogger logger(Config({Target(Path("blocked.log"), LogLevel::INF, "c"),
                            Target(Path("ok.log"), LogLevel::INF, "c")}));
  ::testing::internal::CaptureStdout();
  logger.LogInternal(LogLevel::INF, "kept", nullptr, "c");
  logger.Flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to write log batch to " + Path("blocked.log") +
                     "\nException: std::system_error: "),
            std::string::npos)
      << out;
  EXPECT_EQ(Lines(Path("ok.log")), (LineList{"[INF] kept"}));
}

class LogSyncWrite : public LogFolderTest {};

// Both targets start at WRN so that the start-up sweep's INF line stays out.
TEST_F(LogSyncWrite, ErrorsGoOnlyToThePrimaryWithinTheBudgetThenThroughTheQueue) {
  // The clock stays still, so every write below falls in one budget window until it is advanced.
  FakeClock clock(Utc(2024, 3, 5, 7, 8, 9));
  FileLogger logger(Config({Target(Path("daily.log"), LogLevel::WRN),
                            Target(Path("err.log"), LogLevel::WRN, std::nullopt, "", "E:{0} "),
                            Target(Path("c.log"), LogLevel::INF, "c")}),
                    clock.Function());
  // Routed to the "c" target, yet written at once to the primary in its layout.
  logger.LogInternal(LogLevel::ERR, "ec", nullptr, "c");
  for (int i = 2; i <= 20; ++i) logger.Log(LogLevel::ERR, "e" + std::to_string(i));
  // "ec" plus e2 to e20 make 20 lines written synchronously within the same clock second, before
  // any Flush.
  EXPECT_EQ(Lines(Path("daily.log")).size(), 20u) << "written before any drain";
  logger.Flush();
  // Entries written synchronously are not queued again, so the other targets never see them.
  EXPECT_FALSE(Exists(Path("err.log")));
  EXPECT_FALSE(Exists(Path("c.log")));

  logger.Log(LogLevel::ERR, "e21");  // over the budget: queued, so every matching target gets it
  logger.Flush();
  EXPECT_EQ(Lines(Path("err.log")), (LineList{"E:ERR e21"}));

  // 1001 ms starts a new window, so f1 is written synchronously to the primary only and err.log is
  // unchanged.
  clock.Advance(std::chrono::milliseconds(1001));  // a new window
  logger.Log(LogLevel::FTL, "f1");
  logger.Flush();
  EXPECT_EQ(Lines(Path("err.log")), (LineList{"E:ERR e21"}));

  const std::string daily = ReadAll(Path("daily.log"));
  // rfind with position 0 checks that the file starts with these lines, with no mark before them.
  EXPECT_NE(daily.rfind("[ERR] ec\n[ERR] e2\n", 0), std::string::npos)
      << "a file made by a synchronous write has no mark";
  EXPECT_EQ(daily.find(kMark), std::string::npos);
  const LineList lines = Lines(Path("daily.log"));
  // 22 lines: 20 synchronous, e21 through the queue, and f1 synchronous again.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[19], "[ERR] e20");
  EXPECT_EQ(lines[20], "[ERR] e21");
  EXPECT_EQ(lines[21], "[FTL] f1");
}

TEST_F(LogSyncWrite, FailedSynchronousWriteFallsBackToTheQueue) {
  std::filesystem::create_directory(Path("primary.log"));  // cannot be opened as a file
  FileLogger logger(Config(
      {Target(Path("primary.log"), LogLevel::INF), Target(Path("c.log"), LogLevel::INF, "c")}));
  // The synchronous write to the primary fails, so the entry is queued and still reaches its
  // routed target c.log.
  logger.LogInternal(LogLevel::ERR, "must survive", nullptr, "c");
  logger.Flush();
  EXPECT_EQ(Lines(Path("c.log")), (LineList{"[ERR] must survive"}));
}

TEST_F(LogSyncWrite, ZeroBudgetTurnsSynchronousWritesOff) {
  auto config =
      Config({Target(Path("a.log"), LogLevel::WRN), Target(Path("b.log"), LogLevel::WRN)});
  // With a zero budget the ERR entry is queued instead, so both WRN targets receive it rather than
  // only the primary.
  config->General->MaxSyncWritesPerSecond = 0;
  FileLogger logger(config);
  logger.Log(LogLevel::ERR, "queued");
  logger.Flush();
  EXPECT_EQ(Lines(Path("a.log")), (LineList{"[ERR] queued"}));
  EXPECT_EQ(Lines(Path("b.log")), (LineList{"[ERR] queued"}));
}

class LogQueueFull : public LogFolderTest {};

// A queue that holds nothing drops every queued entry; warnings are written
// synchronously (SyncMinLevel WRN) within a budget of one a second, so the
// first warning itself is dropped when the budget is spent.
TEST_F(LogQueueFull, DropsAreCountedAndReportedAtMostOnceAMinute) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  auto config =
      Config({Target(Path("a.log"), LogLevel::WRN), Target(Path("c.log"), LogLevel::INF, "c")});
  config->Log->Queue->Capacity = 0;
  config->Log->Queue->SyncMinLevel = static_cast<int>(LogLevel::WRN);
  config->General->MaxSyncWritesPerSecond = 1;
  FileLogger logger(config, clock.Function());

  logger.Log(LogLevel::ERR, "e0");                        // spends the budget
  logger.LogInternal(LogLevel::INF, "a1", nullptr, "c");  // dropped; its warning is dropped too
  clock.Advance(std::chrono::seconds(30));
  logger.LogInternal(LogLevel::INF, "a2", nullptr, "c");  // dropped; too soon to warn
  EXPECT_EQ(Lines(Path("a.log")), (LineList{"[ERR] e0"}));

  // At 61 s, more than a minute has passed since the warning attempted at 0 s, even though that
  // warning was dropped. A new second also refills the budget.
  clock.Advance(std::chrono::seconds(31));
  // The report counts a1, a2 and a3, giving Dropped=3; the dropped warning itself is not counted.
  logger.LogInternal(LogLevel::INF, "a3", nullptr, "c");
  EXPECT_EQ(Lines(Path("a.log")),
            (LineList{"[ERR] e0", "[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=3."}));

  // Another 61 s allows the next report. The count restarted after the last one, so only a4 is
  // reported.
  clock.Advance(std::chrono::seconds(61));
  logger.LogInternal(LogLevel::INF, "a4", nullptr, "c");
  logger.Flush();
  EXPECT_EQ(Lines(Path("a.log")),
            (LineList{"[ERR] e0", "[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=3.",
                      "[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=1."}));
  // With capacity 0 nothing routed to c ever reaches the drain, so the file is never created.
  EXPECT_FALSE(Exists(Path("c.log")));
}

TEST_F(LogQueueFull, UnroutedEntriesAreNotCountedAsDrops) {
  FakeClock clock(Utc(2024, 3, 5, 7, 0, 0));
  auto config =
      Config({Target(Path("a.log"), LogLevel::WRN), Target(Path("c.log"), LogLevel::INF, "c")});
  config->Log->Queue->Capacity = 0;
  config->Log->Queue->SyncMinLevel = static_cast<int>(LogLevel::WRN);
  FileLogger logger(config, clock.Function());
  // Entries of a category that no target takes are discarded before the queue, so they add nothing
  // to the drop count.
  for (int i = 0; i < 5; ++i) logger.LogInternal(LogLevel::INF, "nowhere", nullptr, "other");
  // Only this entry is counted. Its warning is the first, so it is written at once to a.log.
  logger.LogInternal(LogLevel::INF, "counted", nullptr, "c");
  EXPECT_EQ(Lines(Path("a.log")),
            (LineList{"[WRN] LOGGER_QUEUE_FULL: Dropping messages. Dropped=1."}));
}

class LogDispose : public LogFolderTest {};

TEST_F(LogDispose, SecondDisposeIsHarmlessAndErrorsInBetweenStillReachThePrimary) {
  FileLogger logger(
      Config({Target(Path("a.log"), LogLevel::INF), Target(Path("b.log"), LogLevel::INF)}));
  logger.Log(LogLevel::INF, "before");
  // After Dispose, ERR entries still reach the primary synchronously, but INF entries are refused
  // and b.log gets nothing more. The second Dispose and the Flush must return without effect.
  logger.Dispose();
  logger.Log(LogLevel::ERR, "late");
  logger.Log(LogLevel::INF, "refused");
  logger.Dispose();
  logger.Flush();
  EXPECT_EQ(Lines(Path("a.log")), (LineList{"[INF] before", "[ERR] late"}));
  EXPECT_EQ(Lines(Path("b.log")), (LineList{"[INF] before"}));
}

TEST_F(LogDispose, TwoThreadsDisposingAtOnceBothReturnAndNothingQueuedIsLost) {
  // Five rounds repeat the race, since a single run may miss a bad interleaving.
  for (int round = 0; round < 5; ++round) {
    const std::string file = Path("r" + std::to_string(round) + ".log");
    FileLogger logger(Config({Target(file, LogLevel::INF, "c", "", "")}));
    for (int i = 0; i < 1000; ++i)
      logger.LogInternal(LogLevel::INF, std::to_string(i), nullptr, "c");

    std::atomic<bool> done{false};
    // Keeps logging while both Dispose calls run, so disposal races with callers still enqueuing.
    std::thread chatter([&] {
      while (!done.load()) logger.LogInternal(LogLevel::INF, "x", nullptr, "c");
    });
    // Releases both disposing threads at the same moment to force concurrent Dispose calls.
    std::barrier start(2);
    std::thread first([&] {
      start.arrive_and_wait();
      logger.Dispose();
    });
    std::thread second([&] {
      start.arrive_and_wait();
      logger.Dispose();
    });
    first.join();
    second.join();
    done.store(true);
    chatter.join();

    // The file is read without Flush, so Dispose itself must have drained the queue.
    const LineList lines = Lines(file);
    ASSERT_GE(lines.size(), 1000u);
    // The 1000 entries queued before the race are the first lines, in order; any "x" lines
    // accepted later follow them.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i));
  }
}

TEST_F(LogDispose, LoggerWithoutTargetsWritesNothingAndStopsCleanly) {
  // A default config has no log targets; only the metric path template is set here.
  auto config = std::make_shared<LoggerConfig>();
  config->Metric->Target->PathTemplate = Path("mtr/metric-YYYYMMDD.log");
  {
    FileLogger logger(config);
    logger.Log(LogLevel::FTL, "nowhere");
    logger.Flush();
    EXPECT_TRUE(std::filesystem::is_directory(Path("mtr"))) << "the metric folder is made at start";
    EXPECT_TRUE(logger.GetActiveLogFilesPaths().empty());
  }
  // After the logger is destroyed at the end of the block, the metric folder exists but holds no
  // file.
  EXPECT_TRUE(std::filesystem::is_empty(Path("mtr")));
}

}  // namespace
}  // namespace varkolin
