// The admin routes on the real program over a prepared log folder: the
// process description, the health check, the log listing and the log text,
// with every way out of the log folder refused.
#include <gtest/gtest.h>
#include <pwd.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

// Formats `at` as UTC text with strftime; the patterns used here ("%Y%m%d", "%Y%m") fit well
// inside the 32-byte buffer, so the result is never cut short.
std::string UtcStamp(std::time_t at, const char* pattern) {
  std::tm t{};
  gmtime_r(&at, &t);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, pattern, &t);
  return buffer;
}

// Sets both the access and the modification time to `when`. With AT_SYMLINK_NOFOLLOW, a link gets
// its own times changed rather than its target's. A failure is ignored and shows only as a wrong
// order in the tests.
void SetModified(const fs::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Peak resident memory of a process, KiB.
long PeakResidentKiB(pid_t pid) {
  // Finds the "VmHWM:" line of /proc/<pid>/status. stol skips the spaces after the label and stops
  // at " kB". The result is -1 when no such line is read, for example when the process is gone.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Each test gets a new temporary folder and a new server rooted at its "run" subfolder. The log
// folder is filled with files, links and a sibling before the server starts serving, so every
// route sees the same tree.
class AdminRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
    log_ = server_->LogFolder();
    // The run folder is where the files that lie outside the log folder are placed.
    const fs::path outside = temp_.Path() / "run";
    const std::time_t now = std::time(nullptr);
    WriteFile(outside / "notes.txt", "outside the log folder\n");
    // A sibling whose name starts like the log folder's.
    WriteFile(temp_.Path() / "run" / "log2" / "other.txt", "sibling\n");
    WriteFile(outside / "elsewhere" / "secret.txt", "behind a link\n");
    // The job files are dated one and two days back and sized 1023 and 1024 bytes. That pair
    // straddles the size formatting checked in ListsTheLogFilesNewestFirst ("1023 B" against "1.0
    // KB").
    jobName_ = "job/job-" + UtcStamp(now - 86400, "%Y%m%d") + ".json";
    WriteFile(log_ / jobName_, std::string(1023, 'j'));
    WriteFile(log_ / "job" / ("job-" + UtcStamp(now - 2 * 86400, "%Y%m%d") + ".json"),
              std::string(1024, 'k'));
    // An empty file named for the current month; the metric-log checks in
    // AnswersTheTextOfAFileInsideTheFolder read it.
    metricName_ = "mtr/mtr-" + UtcStamp(now, "%Y%m") + ".log";
    WriteFile(log_ / metricName_, "");
    // Two ways out of the folder: a file link to /etc/passwd and a directory link to a folder
    // outside. Both must be refused when read and left out of the listing.
    fs::create_symlink("/etc/passwd", log_ / "passwd.log");
    fs::create_directory_symlink(outside / "elsewhere", log_ / "linkdir");
    // Newer than anything the server writes: the default search would pick
    // it if it followed the link.
    WriteFile(outside / "elsewhere" / "newest.log", "newest, outside\n");
    // An hour in the future, so it is newer than any file the server writes during the test.
    SetModified(outside / "elsewhere" / "newest.log", now + 3600);
    fs::create_symlink(outside / "elsewhere" / "newest.log", log_ / "newest.log");
    SetModified(log_ / jobName_, now - 60);
    // An assertion in SetUp ends the test before its body runs, with the server's output attached.
    ASSERT_TRUE(server_->StartServing()) << server_->Output();
  }

  // StatusDescribesTheProcess stops the server itself, so only a server that is still running is
  // stopped here, and it must exit with code 0.
  void TearDown() override {
    if (server_->Running()) {
      EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
    }
  }

  // A request that gets no answer yields a null Document, which callers catch with IsObject.
  // Otherwise the status and content type are checked and the body is parsed; a body that does not
  // parse is also not an object.
  rapidjson::Document GetJson(const std::string& target) {
    httplib::Client client = server_->Client();
    const auto answer = client.Get(target);
    rapidjson::Document d;
    if (!answer) return d;
    EXPECT_EQ(answer->status, 200) << target;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
    d.Parse(answer->body.c_str());
    EXPECT_TRUE(d.IsObject()) << answer->body;
    return d;
  }

  std::pair<std::string, std::string> LogText(const std::string& file) {
    const rapidjson::Document d =
        GetJson("/api/admin/logs?file=" + httplib::detail::encode_query_param(file));
    if (!d.IsObject()) return {};
    return {d["logText"].GetString(), d["selectedFile"].GetString()};
  }

  TempFolder temp_;
  std::unique_ptr<ServerProcess> server_;
  fs::path log_;
  std::string jobName_, metricName_;
};

// Collects the names in document order, so the comparisons with Members also check the order of
// the members.
std::vector<std::string> Members(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (const auto& m : object.GetObject()) names.emplace_back(m.name.GetString());
  return names;
}

TEST_F(AdminRoutes, StatusDescribesTheProcess) {
  // The path is written in mixed case, yet the daily log is expected to record "/api/admin/status"
  // with status 200.
  const rapidjson::Document d = GetJson("/API/Admin/Status");
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(Members(d), (std::vector<std::string>{"running", "pid", "port", "ramMb", "os",
                                                  "userName", "machineName", "exePath", "logDir"}));
  EXPECT_TRUE(d["running"].GetBool());
  EXPECT_EQ(d["pid"].GetInt(), server_->Pid());
  EXPECT_EQ(d["port"].GetInt(), server_->Port());
  EXPECT_GT(d["ramMb"].GetInt(), 0);
  std::string os = d["os"].GetString();
  EXPECT_FALSE(os.empty());
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(os.find("win"), std::string::npos) << os;
  EXPECT_EQ(std::string(d["userName"].GetString()), getpwuid(geteuid())->pw_name);
  std::array<char, 256> host{};
  // The buffer starts zeroed and one byte is held back, so the name stays NUL-terminated even if
  // gethostname cuts it.
  gethostname(host.data(), host.size() - 1);
  EXPECT_EQ(std::string(d["machineName"].GetString()), host.data());
  // Both sides are compared as paths, with the binary's path made canonical first, so a relative
  // path or a link in it still matches.
  EXPECT_EQ(fs::path(d["exePath"].GetString()), fs::canonical(VARKOLIN_SERVER_BINARY));
  EXPECT_EQ(std::string(d["logDir"].GetString()), log_.string());

  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  const std::vector<std::string> daily = server_->DailyLog();
  EXPECT_TRUE(std::any_of(daily.begin(), daily.end(), [](const std::string& l) {
    return l.find("<-- GET /api/admin/status Status 200 (") != std::string::npos;
  }));
}

TEST_F(AdminRoutes, HealthCountsTheWindow) {
  httplib::Client client = server_->Client();
  // Four programs are posted in turn; the counts expected below are 2 successes and 1 failure.
  for (const char* program : {"x = 2", "x + y = 3\nx - y = 1", " ", "x + y = 1\nx + y = 2"}) {
    ASSERT_TRUE(client.Post("/api/solve", program, "text/plain"));
  }
  // The last answer's count follows its write.
  server_->HealthHolding(R"("jobsSuccess":2,"jobsFailed":1,)");
  const rapidjson::Document d = GetJson("/api/admin/health");
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(Members(d),
            (std::vector<std::string>{"healthy", "latencyMs", "jobsSuccess", "jobsFailed",
                                      "totalJobs", "sinceTime", "uptime"}));
  EXPECT_TRUE(d["healthy"].GetBool());
  EXPECT_GE(d["latencyMs"].GetDouble(), 0.0);
  EXPECT_EQ(d["jobsSuccess"].GetInt(), 2);
  EXPECT_EQ(d["jobsFailed"].GetInt(), 1);
  EXPECT_EQ(d["totalJobs"].GetInt(), 0) << "no window has closed yet";
  // Uptime since the window began is written either as seconds alone or as minutes followed by
  // seconds.
  EXPECT_TRUE(std::regex_match(d["sinceTime"].GetString(), std::regex("[0-9]+s|[0-9]+m[0-9]+s")));
}

TEST_F(AdminRoutes, ListsTheLogFilesNewestFirst) {
  const rapidjson::Document d = GetJson("/api/admin/logs?file=" + jobName_);
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(Members(d), (std::vector<std::string>{"logDir", "logText", "selectedFile",
                                                  "isMetricLog", "files"}));
  const auto& files = d["files"].GetArray();
  ASSERT_GE(files.Size(), 3u);
  // Starting at the largest value lets the first entry pass. After that, each lastModifiedUnix
  // must not exceed the one before it.
  long long previous = std::numeric_limits<long long>::max();
  std::map<std::string, std::string> sizes;
  for (const auto& f : files) {
    EXPECT_EQ(Members(f),
              (std::vector<std::string>{"relativePath", "fullPath", "sizeBytes", "sizeFormatted",
                                        "lastModified", "lastModifiedUnix"}));
    EXPECT_LE(f["lastModifiedUnix"].GetInt64(), previous);
    previous = f["lastModifiedUnix"].GetInt64();
    sizes[f["relativePath"].GetString()] = f["sizeFormatted"].GetString();
    EXPECT_EQ(fs::path(f["fullPath"].GetString()), log_ / f["relativePath"].GetString());
    EXPECT_TRUE(
        std::regex_match(f["lastModified"].GetString(),
                         std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
  }
  // The map is keyed by relativePath. A name that was never listed reads back as "", so the
  // comparison fails.
  EXPECT_EQ(sizes[jobName_], "1023 B");
  EXPECT_EQ(sizes["job/job-" + UtcStamp(std::time(nullptr) - 2 * 86400, "%Y%m%d") + ".json"],
            "1.0 KB");
  EXPECT_EQ(sizes.count("passwd.log"), 0u) << "only the logger's own files are listed";
}

TEST_F(AdminRoutes, AnswersTheTextOfAFileInsideTheFolder) {
  // One file is asked for in three ways: relative, absolute inside the folder, and with a
  // backslash separator ("job\" plus the rest of the name). Each answers the same text and the
  // same selectedFile.
  EXPECT_EQ(LogText(jobName_), std::make_pair(std::string(1023, 'j'), jobName_));
  EXPECT_EQ(LogText((log_ / jobName_).string()), std::make_pair(std::string(1023, 'j'), jobName_));
  EXPECT_EQ(LogText("job\\" + jobName_.substr(4)),
            std::make_pair(std::string(1023, 'j'), jobName_));
  // A missing file gives a bracketed message in place of text, and the request is echoed as
  // selectedFile.
  EXPECT_EQ(LogText("missing.log"),
            std::make_pair(std::string("[Log File Not Found: 'missing.log']"),
                           std::string("missing.log")));

  const rapidjson::Document metric = GetJson("/api/admin/logs?file=" + metricName_);
  ASSERT_TRUE(metric.IsObject());
  EXPECT_TRUE(metric["isMetricLog"].GetBool());
  ASSERT_TRUE(metric.HasMember("headers"));
  // The header list holds 21 names, and the seventh (index 6) is "CPU %". A job log carries no
  // headers member at all.
  EXPECT_EQ(metric["headers"].Size(), 21u);
  EXPECT_EQ(std::string(metric["headers"][6].GetString()), "CPU %");
  const rapidjson::Document job = GetJson("/api/admin/logs?file=" + jobName_);
  EXPECT_FALSE(job["isMetricLog"].GetBool());
  EXPECT_FALSE(job.HasMember("headers"));
}

TEST_F(AdminRoutes, RefusesEveryPathOutsideTheFolder) {
  const std::string sibling = (temp_.Path() / "run" / "log2" / "other.txt").string();
  // The requests cover climbing out with "..", an absolute path, ".." after a subfolder, a
  // backslash form, a sibling whose path only shares a prefix with the folder, a file link, and a
  // directory link named both relatively and absolutely. Each gets the same denial with its
  // request echoed.
  for (const std::string& request :
       {std::string("../notes.txt"), std::string("../../../../etc/passwd"),
        std::string("/etc/passwd"), std::string("job/../../notes.txt"),
        std::string("..\\notes.txt"), sibling, std::string("passwd.log"),
        std::string("linkdir/secret.txt"), (log_ / "linkdir" / "secret.txt").string()}) {
    EXPECT_EQ(LogText(request),
              std::make_pair("[Access Denied: Path '" + request + "' is outside log directory]",
                             request));
  }
}

// What is read is opened as a regular file before it is looked at: a FIFO
// (which would block its reader for as long as nobody writes to it) is no
// log file, while a link that stays inside the folder is followed.
TEST_F(AdminRoutes, ReadsOnlyRegularFilesAndLinksThatStayInside) {
  // The FIFO gets the not-found answer rather than leaving the request waiting. The link
  // "alias.log" answers the job file's text under its own name, and the directory "job" counts as
  // not found.
  ASSERT_EQ(mkfifo((log_ / "pipe.log").c_str(), 0600), 0);
  EXPECT_EQ(LogText("pipe.log"), std::make_pair(std::string("[Log File Not Found: 'pipe.log']"),
                                                std::string("pipe.log")));
  fs::create_symlink(log_ / jobName_, log_ / "alias.log");
  EXPECT_EQ(LogText("alias.log"), std::make_pair(std::string(1023, 'j'), std::string("alias.log")));
  EXPECT_EQ(LogText("job"),
            std::make_pair(std::string("[Log File Not Found: 'job']"), std::string("job")));
}

TEST_F(AdminRoutes, DefaultSearchTakesTheNewestFileWithoutLeavingTheFolder) {
  // The only entry newer than the server's own files is the link to outside/elsewhere/newest.log.
  // The selection must be neither that link nor its text, and it must be a regular file inside the
  // folder.
  const auto [text, selected] = LogText("");
  EXPECT_NE(selected, "newest.log");
  EXPECT_EQ(text.find("newest, outside"), std::string::npos);
  EXPECT_FALSE(selected.empty());
  EXPECT_TRUE(fs::is_regular_file(log_ / selected)) << selected;
}

TEST_F(AdminRoutes, AHugeLogIsAnsweredByItsTail) {
  constexpr std::size_t kSize = 100u << 20;
  {
    std::ofstream out(log_ / "big.log", std::ios::binary);
    std::string line(99, 'b');
    line += '\n';
    // There are 100 MiB of 100-byte lines, so exactly 1,048,576 lines are written and the size is
    // exactly kSize.
    for (std::size_t written = 0; written < kSize; written += line.size()) out << line;
  }
  const std::size_t size = fs::file_size(log_ / "big.log");
  const long before = PeakResidentKiB(server_->Pid());
  const auto [text, selected] = LogText("big.log");
  const long after = PeakResidentKiB(server_->Pid());
  EXPECT_EQ(selected, "big.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("^\\[Log truncated: the first ([0-9]+) of ([0-9]+) bytes are not shown\\]\n")))
      << text.substr(0, 100);
  const std::size_t hidden = std::stoull(m[1]);
  EXPECT_EQ(std::stoull(m[2]), size);
  const std::string shown = text.substr(static_cast<std::size_t>(m.length(0)));
  // The hidden count plus the shown text must add up to the file size. hidden % 100 == 0 holds
  // only if the cut falls at a line's start. The growth in peak resident memory must stay below 80
  // MiB (80 * 1024 KiB), below the file's size.
  EXPECT_EQ(hidden + shown.size(), size);
  EXPECT_LE(shown.size(), 8u << 20);
  EXPECT_EQ(hidden % 100, 0u) << "the text starts at a line";
  EXPECT_LT(after - before, 80L * 1024) << "peak resident memory grew by KiB";
}

}  // namespace
}  // namespace varkolin::testing
