// What a hostile or careless world can do to the logs through the real
// program: forge lines into them, flood them, fill them with one program,
// leave them cut by a crash, swap their files for FIFOs and links, or read
// them from another account.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The logger names its files by the UTC date.
std::string UtcStamp(const char* format, int monthsBack = 0) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_mon -= monthsBack;
  utc.tm_mday = monthsBack > 0 ? 1 : utc.tm_mday;
  timegm(&utc);
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

std::string RefusedPost(int port, const std::string& target) {
  RawConnection connection(port);
  connection.Send(
      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  return connection.ReadAll();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> Containing(const std::vector<std::string>& lines,
                                    const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::size_t LongestLine(const std::vector<std::string>& lines) {
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  return longest;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class LogSafety : public ServingTest {
 protected:
  std::vector<std::string> ErrorLog() const {
    return ReadLogLines(server_->LogFolder(), "err-varkolin-", ".log");
  }
};

TEST_F(LogSafety, ARefusedPathCannotForgeALineNorGrowTheLogUnbounded) {
  const int port = server_->Port();
  EXPECT_TRUE(
      StartsWith(RefusedPost(port, "/x%0A2030-01-01%2000:00:00%20[ERR]%20FORGED%20line%0D%1B[31m"),
                 "HTTP/1.1 403 "));
  EXPECT_TRUE(StartsWith(RefusedPost(port, "/" + std::string(7000, 'a')), "HTTP/1.1 403 "));
  const std::vector<std::string> daily = StopAndReadLog();
  const std::vector<std::string> errors = ErrorLog();
  for (const auto* log : {&daily, &errors}) {
    for (const std::string& line : *log) {
      EXPECT_FALSE(StartsWith(line, "2030-01-01")) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_EQ(Containing(*log,
                         "Refused POST /x\\u000A2030-01-01 00:00:00 [ERR] FORGED "
                         "line\\u000D\\u001B[31m with status 403")
                  .size(),
              1u);
    // The long path is cut: a refusal line stays short.
    const std::vector<std::string> longOne = Containing(*log, "Refused POST /aaaa");
    ASSERT_EQ(longOne.size(), 1u);
    EXPECT_LT(longOne[0].size(), 1000u);
    EXPECT_NE(longOne[0].find("more bytes] with status 403"), std::string::npos) << longOne[0];
  }
  EXPECT_EQ(ModeOf(server_->LogFolder()) & 077, 0u);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(server_->LogFolder())) {
    EXPECT_EQ(ModeOf(entry.path()) & 077, 0u) << entry.path();
  }
}

TEST_F(LogSafety, AFloodOfRefusalsIsLoggedUpToTheLimitAndSaidSo) {
  // Each refusal costs a client nothing; far more than the limit of 60
  // within the minute the limit counts.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(StartsWith(RefusedPost(server_->Port(), "/flood"), "HTTP/1.1 403 ")) << i;
  }
  const std::vector<std::string> daily = StopAndReadLog();
  EXPECT_LE(Containing(daily, "Refused POST /flood").size(), 60u);
  EXPECT_EQ(Containing(daily, "requests were refused within 60 s: further refusals are not logged")
                .size(),
            1u);
}

// A program a few megabytes long that fails: its report is in the answer and
// the program in its job record, while each log line carries an excerpt.
TEST_F(LogSafety, AFailedSolveLogsABoundedExcerptAndTheJobRecordKeepsTheProgram) {
  std::string program = "x = undefinedFunction(1)\n";
  while (program.size() < 2u * 1048576u)
    program += "y + 1 < 2 & 'quoted' + " + program.substr(0, 40) + "\n";
  httplib::Client client = server_->Client();
  const auto answer = client.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const std::vector<std::string> daily = StopAndReadLog();
  EXPECT_LT(LongestLine(daily), 8192u);
  EXPECT_LT(LongestLine(ErrorLog()), 8192u);
  EXPECT_EQ(Containing(daily, "on req-1 for ").size(), 1u);
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 1u);
  // Only what JSON needs escaping: the record is about as long as the program.
  EXPECT_LT(jobs[0].size(), program.size() + program.size() / 8);
  rapidjson::Document record;
  record.Parse(jobs[0].c_str(), jobs[0].size());
  ASSERT_FALSE(record.HasParseError());
  EXPECT_EQ(std::string(record["Source"].GetString(), record["Source"].GetStringLength()), program);
}

// Files the program finds in its log folder when it starts.
class LogFolderAtStart : public ::testing::Test {
 protected:
  fs::path Logs() const { return temp_.Path() / "run" / "log"; }
  bool Start(ServerProcess::Options options = {}) {
    server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
    return server_->StartServing(std::move(options));
  }
  std::string Get(const std::string& route) {
    httplib::Client client = server_->Client();
    const auto answer = client.Get(route);
    EXPECT_TRUE(answer) << route;
    return answer ? answer->body : std::string();
  }

  TempFolder temp_;
  std::unique_ptr<ServerProcess> server_;
};

// A job file cut inside a record by a kill -9: the next record must start a
// line of its own, or a line reader loses both.
TEST_F(LogFolderAtStart, AJobFileCutByACrashGetsALineEndBeforeTheNextRecord) {
  const std::string cut =
      "{\"Timestamp\":\"2026-01-01T00:00:00.0000000+00:00\",\"UserId\":1,\"Succ";
  WriteFile(Logs() / "job" / ("job-" + UtcStamp("%Y%m%d") + ".json"), "\xEF\xBB\xBF" + cut);
  ASSERT_TRUE(Start()) << server_->Output();
  httplib::Client client = server_->Client();
  ASSERT_TRUE(client.Post("/api/solve", "x = 1", "text/plain"));
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], cut);
  EXPECT_TRUE(StartsWith(jobs[1], "{\"Timestamp\":")) << jobs[1];
}

// A FIFO as this month's metric file, a previous month of 20 MB without a
// line break, links out of the folder and a damaged line: the program
// listens, stops, and the diagnostics routes show none of what lies outside.
TEST_F(LogFolderAtStart, MetricAndJobFilesAreReadBoundedAndOnlyFromInside) {
  fs::create_directories(Logs() / "mtr");
  fs::create_directories(Logs() / "job");
  ASSERT_EQ(::mkfifo((Logs() / "mtr" / ("mtr-" + UtcStamp("%Y%m") + ".log")).c_str(), 0600), 0);
  WriteFile(Logs() / "mtr" / ("mtr-" + UtcStamp("%Y%m", 1) + ".log"),
            std::string(20 * 1048576, 'z'));
  WriteFile(temp_.Path() / "outside.txt", "SECRET-OUTSIDE\n");
  fs::create_symlink(temp_.Path() / "outside.txt", Logs() / "mtr" / "zz.log");
  fs::create_symlink(temp_.Path() / "outside.txt", Logs() / "job" / "zz.json");
  WriteFile(Logs() / "mtr" / "zy.log", "damaged \xFF\xFE line\n");
  ASSERT_TRUE(Start()) << server_->Output();

  const std::string metrics = Get("/metrics");
  const std::string jobs = Get("/jobs");
  for (const std::string* body : {&metrics, &jobs}) {
    EXPECT_EQ(body->find("SECRET-OUTSIDE"), std::string::npos) << *body;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(body->c_str(), body->size());
    EXPECT_FALSE(document.HasParseError())
        << rapidjson::GetParseError_En(document.GetParseError()) << "\n"
        << *body;
  }
  EXPECT_NE(metrics.find("damaged"), std::string::npos) << metrics;

  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  fs::remove(Logs() / "mtr" / ("mtr-" + UtcStamp("%Y%m") + ".log"));
  EXPECT_EQ(Containing(server_->DailyLog(), "over-long lines and the first").size(), 1u);
}

// Today's daily log a FIFO nobody reads: the writer must not block in it, so
// the program still serves and a stop still ends it.
TEST_F(LogFolderAtStart, TodaysLogAsAFifoNeitherBlocksServingNorTheStop) {
  fs::create_directories(Logs());
  const fs::path fifo = Logs() / ("varkolin-" + UtcStamp("%Y%m%d") + ".log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(Start()) << server_->Output();
  httplib::Client client = server_->Client();
  const auto answer = client.Post("/api/solve", "x = 1", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  EXPECT_NE(server_->Output().find("is not a regular file"), std::string::npos)
      << server_->Output();
}

// Links planted in the log folder as today's daily log and job log, naming
// files outside it: nothing is written through them, the lines they would
// have taken are said lost on standard output and counted by /health, and
// the solves are answered as ever.
TEST_F(LogFolderAtStart, TodaysLogsAsLinksOutOfTheFolderAreNotWrittenThrough) {
  constexpr int kSolves = 3;
  fs::create_directories(Logs() / "job");
  const fs::path daily = Logs() / ("varkolin-" + UtcStamp("%Y%m%d") + ".log");
  const fs::path job = Logs() / "job" / ("job-" + UtcStamp("%Y%m%d") + ".json");
  const fs::path outsideDaily = temp_.Path() / "outside-daily.txt";
  const fs::path outsideJob = temp_.Path() / "outside-job.txt";
  WriteFile(outsideDaily, "OUTSIDE\n");
  WriteFile(outsideJob, "OUTSIDE\n");
  fs::create_symlink(outsideDaily, daily);
  fs::create_symlink(outsideJob, job);
  ASSERT_TRUE(Start()) << server_->Output();

  httplib::Client client = server_->Client();
  for (int i = 1; i <= kSolves; ++i) {
    const auto answer = client.Post("/api/solve", "x = " + std::to_string(i), "text/plain");
    ASSERT_TRUE(answer) << server_->Output();
    EXPECT_EQ(answer->status, 200);
  }
  // Counted once the job log's writer has met the link.
  std::string health;
  EXPECT_TRUE(WaitUntil([&] {
    health = Get("/health");
    return health.find("Log lines lost: " + std::to_string(kSolves) + " to job-YYYYMMDD.json\n") !=
           std::string::npos;
  })) << health;
  EXPECT_NE(health.find(" to varkolin-YYYYMMDD.log\n"), std::string::npos) << health;
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();

  EXPECT_EQ(ReadFile(outsideDaily), "OUTSIDE\n");
  EXPECT_EQ(ReadFile(outsideJob), "OUTSIDE\n");
  EXPECT_TRUE(fs::is_symlink(daily));
  EXPECT_TRUE(fs::is_symlink(job));
  const std::string output = server_->Output();
  for (const fs::path& link : {daily, job}) {
    EXPECT_NE(output.find("Failed to write log batch to " + link.string() +
                          "\nException: std::runtime_error: " + link.string() +
                          " is a symbolic link\nLines lost: "),
              std::string::npos)
        << output;
  }
}

// The log folder as configured: a folder, or a link to one elsewhere (a log
// path linked onto a data disk), which the program follows when it starts.
struct FolderKind {
  const char* name;
  bool linked;
};
void PrintTo(const FolderKind& kind, std::ostream* os) {
  *os << kind.name;
}

class LogFolderKinds : public LogFolderAtStart, public ::testing::WithParamInterface<FolderKind> {
 protected:
  void SetUp() override {
    if (!GetParam().linked) return;
    fs::create_directories(Real());
    fs::create_directories(Logs().parent_path());
    fs::create_directory_symlink(Real(), Logs());
  }
  // Where the files are.
  fs::path Real() const { return GetParam().linked ? temp_.Path() / "disk" / "log" : Logs(); }
};

// Every solve's lines and record land in the folder the configured path
// names, none is counted lost, and the readers of the logs find them there.
TEST_P(LogFolderKinds, TakesEveryLineAndShowsIt) {
  constexpr int kSolves = 3;
  ASSERT_TRUE(Start()) << server_->Output();
  httplib::Client client = server_->Client();
  for (int i = 1; i <= kSolves; ++i) {
    const auto answer = client.Post("/api/solve", "x = " + std::to_string(i), "text/plain");
    ASSERT_TRUE(answer) << server_->Output();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_TRUE(WaitUntil([&] {
    return ReadLogLines(Real() / "job", "job-", ".json").size() ==
           static_cast<std::size_t>(kSolves);
  })) << server_->Output();
  const std::string health = Get("/health");
  EXPECT_EQ(health.find("Log lines lost"), std::string::npos) << health;
  rapidjson::Document jobs;
  jobs.Parse(Get("/jobs").c_str());
  ASSERT_TRUE(jobs.IsArray());
  EXPECT_EQ(jobs.Size(), static_cast<rapidjson::SizeType>(kSolves));
  rapidjson::Document logs;
  const std::string logsText = Get("/api/admin/logs");
  logs.Parse(logsText.c_str());
  ASSERT_TRUE(logs.IsObject()) << logsText;
  EXPECT_FALSE(std::string(logs["selectedFile"].GetString()).empty()) << logsText;
  std::vector<std::string> listed;
  for (const auto& file : logs["files"].GetArray())
    listed.push_back(file["relativePath"].GetString());
  const std::string today = UtcStamp("%Y%m%d");
  for (const std::string& name : {"varkolin-" + today + ".log", "job/job-" + today + ".json"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
        << name << " in " << logsText;
  }
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();

  const std::vector<std::string> daily = ReadLogLines(Real(), "varkolin-", ".log");
  EXPECT_EQ(Containing(daily, "--> POST /api/solve").size(), static_cast<std::size_t>(kSolves));
  EXPECT_EQ(Containing(daily, "<-- POST /api/solve").size(), static_cast<std::size_t>(kSolves));
  EXPECT_EQ(fs::is_symlink(Logs()), GetParam().linked);
}

// A link planted as the job folder, naming a folder outside the log folder:
// no job record (each quotes its program) lands behind it, the records it
// would have taken are said lost like those of a linked file, and neither
// the job route nor the log listing shows what lies behind it.
TEST_P(LogFolderKinds, AJobFolderLinkedOutOfTheLogFolderTakesNoRecord) {
  constexpr int kSolves = 3;
  const fs::path outside = temp_.Path() / "outside-job";
  WriteFile(outside / "job-20200101.json", "{\"OUTSIDE\":1}\n");
  fs::create_directories(Logs());
  fs::create_directory_symlink(outside, Logs() / "job");
  ASSERT_TRUE(Start()) << server_->Output();

  httplib::Client client = server_->Client();
  for (int i = 1; i <= kSolves; ++i) {
    const auto answer = client.Post("/api/solve", "x = " + std::to_string(i), "text/plain");
    ASSERT_TRUE(answer) << server_->Output();
    EXPECT_EQ(answer->status, 200);
  }
  std::string health;
  EXPECT_TRUE(WaitUntil([&] {
    health = Get("/health");
    return health.find("Log lines lost: " + std::to_string(kSolves) + " to job-YYYYMMDD.json\n") !=
           std::string::npos;
  })) << health;
  EXPECT_EQ(Get("/jobs"), "[]");
  const std::string logs = Get("/api/admin/logs");
  EXPECT_EQ(logs.find("outside-job"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("OUTSIDE"), std::string::npos) << logs;
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();

  std::vector<std::string> behind;
  for (const fs::directory_entry& entry : fs::directory_iterator(outside))
    behind.push_back(entry.path().filename().string());
  EXPECT_EQ(behind, std::vector<std::string>{"job-20200101.json"});
  EXPECT_EQ(ReadFile(outside / "job-20200101.json"), "{\"OUTSIDE\":1}\n");
  EXPECT_TRUE(fs::is_symlink(Logs() / "job"));
  const std::string file = (Logs() / "job" / ("job-" + UtcStamp("%Y%m%d") + ".json")).string();
  EXPECT_NE(server_->Output().find("Failed to write log batch to " + file +
                                   "\nException: std::runtime_error: " + (Logs() / "job").string() +
                                   " is a symbolic link\nLines lost: "),
            std::string::npos)
      << server_->Output();
}

INSTANTIATE_TEST_SUITE_P(LogSafety, LogFolderKinds,
                         ::testing::Values(FolderKind{"AsAFolder", false},
                                           FolderKind{"AsALinkToAFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up sweep with every file old by the program's clock (40 days
// ahead of the files' own times): it deletes the log folder's old file, but
// nothing behind a link planted as the job folder, and says why it stopped.
TEST_F(LogFolderAtStart, TheStartUpSweepDeletesNothingThroughALinkedJobFolder) {
  if (!fs::exists(kFakeTime)) {
    GTEST_SKIP() << kFakeTime << " is missing: the set-up installs it with the faketime package";
  }
  const fs::path outside = temp_.Path() / "outside-job";
  WriteFile(outside / "job-20200101.json", "kept\n");
  WriteFile(Logs() / "varkolin-20200101.log", "old\n");
  fs::create_directory_symlink(outside, Logs() / "job");
  ServerProcess::Options options;
  options.Env = {{"LD_PRELOAD", kFakeTime},
                 {"FAKETIME", "+40d"},
                 {"DONT_FAKE_MONOTONIC", "1"},
                 {"ASAN_OPTIONS", SanitizerOptionsWith("verify_asan_link_order=0")},
                 {"TZ", "UTC"}};
  ASSERT_TRUE(Start(options)) << server_->Output();
  const std::string said =
      "[WRN] [LOGGER_RETENTION_CLEANUP] Retention cleanup "
      "(RunRetentionCleanup) failed: " +
      (Logs() / "job").string() + " is a symbolic link";
  EXPECT_TRUE(WaitUntil([&] { return !Containing(server_->DailyLog(), said).empty(); }))
      << ::testing::PrintToString(server_->DailyLog());
  ASSERT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  EXPECT_EQ(ReadFile(outside / "job-20200101.json"), "kept\n");
  EXPECT_FALSE(fs::exists(Logs() / "varkolin-20200101.log"));
}

}  // namespace
}  // namespace varkolin::testing
