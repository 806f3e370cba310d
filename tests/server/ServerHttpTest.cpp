// The real program on a free port, spoken to over HTTP; log lines are read
// from its files after a graceful stop, when every queued line is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

// The Content-Type every JSON answer must carry, compared as an exact string.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// 41 bytes long, the length the log and the job record must report. The system has the single
// solution a = 54, b = -4, c = -2.
const std::string kLeqProgram = "a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b";

// Text after the "yyyy-MM-dd HH:mm:ss [LVL] " prefix of lines with that level.
std::vector<std::string> Messages(const std::vector<std::string>& lines, const std::string& level) {
  std::vector<std::string> out;
  // Spaces on both sides of the level, so " [INF] " cannot match inside a message.
  const std::string tag = " [" + level + "] ";
  for (const std::string& line : lines) {
    // 19 is the length of "yyyy-MM-dd HH:mm:ss". A line must be longer than prefix plus tag, so
    // lines with nothing after the tag and lines of other levels are dropped.
    if (line.size() > 19 + tag.size() && line.compare(19, tag.size(), tag) == 0) {
      out.push_back(line.substr(19 + tag.size()));
    }
  }
  return out;
}

// Same full-line rule as in the connection tests: a pattern must cover the whole message.
bool AnyMatches(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return std::regex_match(l, re); });
}

// Puts a backslash before each regex metacharacter ("$&" is the whole match), so "a.b" becomes
// "a\.b" and is matched literally.
std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class ServerHttp : public ServingTest {
 protected:
  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server_->Port()); }
};

// A route, the exact body it must answer, and the byte count its log line must show.
struct ServiceRoute {
  const char* path;
  const char* body;
  // The byte count is checked as given; it is not the body's length (25 against 29 for the ping
  // body).
  int loggedSize;
};

// "/API/Ready" checks that route matching ignores case.
TEST_F(ServerHttp, ServiceRoutesAnswerFixedBodiesAndLogFixedSizes) {
  const std::vector<ServiceRoute> routes = {
      {"/ping", R"({"ping":"pong","status":"ok"})", 25},
      {"/api/ping", R"({"ping":"pong","status":"ok"})", 25},
      {"/version", R"({"version":"7.0.82","engine":"Varkolin"})", 68},
      {"/api/version", R"({"version":"7.0.82","engine":"Varkolin"})", 68},
      {"/ready", R"({"ready":true})", 14},
      {"/API/Ready", R"({"ready":true})", 14},
  };
  httplib::Client client = server_->Client();
  for (const ServiceRoute& route : routes) {
    const auto answer = client.Get(route.path);
    ASSERT_TRUE(answer) << route.path;
    EXPECT_EQ(answer->status, 200) << route.path;
    EXPECT_EQ(answer->body, route.body) << route.path;
    EXPECT_EQ(answer->get_header_value("Content-Type"), kJsonType) << route.path;
  }
  // Only INF messages, read after the stop, when every queued line is written.
  const std::vector<std::string> info = Messages(StopAndReadLog(), "INF");
  for (const ServiceRoute& route : routes) {
    // The path as requested, no request tag.
    EXPECT_TRUE(AnyMatches(info, "<-- GET " + Escaped(route.path) +
                                     R"( Status 200 \(\d+\.\d\d ms\) \[)" +
                                     std::to_string(route.loggedSize) + R"( bytes\])"))
        << route.path;
  }
  // No service request logs an arrival line, which is why their outcome lines carry no request
  // tag.
  EXPECT_FALSE(AnyMatches(info, "--> GET .*"));
}

TEST_F(ServerHttp, StartUpLinesAreLogged) {
  const std::vector<std::string> info = Messages(StopAndReadLog(), "INF");
  // Start-up lines are logged even when no request comes in.
  EXPECT_TRUE(AnyMatches(info, "Varkolin Server Initializing on .+ for .+"));
  EXPECT_TRUE(AnyMatches(info, "OS: .+"));
  // The logged address must name the port the server actually got.
  EXPECT_TRUE(AnyMatches(
      info, "Listening Address: http://127\\.0\\.0\\.1:" + std::to_string(server_->Port())));
}

struct MethodCase {
  const char* method;
  const char* path;
  int status;
};

TEST_F(ServerHttp, KnownPathWithWrongMethodAnswers405) {
  // "/PING" answering 200 shows paths match in any case; unknown paths give 404, not 405, so 405
  // means a known path with the wrong method.
  const std::vector<MethodCase> cases = {
      {"POST", "/ping", 405},      {"POST", "/version", 405}, {"POST", "/api/ready", 405},
      {"GET", "/api/solve", 405},  {"GET", "/solver", 405},   {"PUT", "/api/solve", 405},
      {"DELETE", "/", 405},        {"GET", "/PING", 200},     {"POST", "/no-such-route", 404},
      {"GET", "/nothing.js", 404},
  };
  httplib::Client client = server_->Client();
  for (const MethodCase& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    // Only the methods that carry a body get one, with a text type, so the status depends on the
    // method alone.
    if (std::string(c.method) != "GET" && std::string(c.method) != "DELETE") {
      request.body = "x = 1";
      request.set_header("Content-Type", "text/plain");
    }
    const auto answer = client.send(request);
    ASSERT_TRUE(answer) << c.method << " " << c.path;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
  }
  // Refused requests run no handler and log nothing.
  const std::vector<std::string> info = Messages(StopAndReadLog(), "INF");
  // Neither an arrival nor an outcome line is written for the refused POST.
  EXPECT_FALSE(AnyMatches(info, ".*POST /ping.*"));
  // No arrival line at all: a refused request gets no request tag.
  EXPECT_FALSE(AnyMatches(info, "--> .*"));
}

struct HostCase {
  const char* method;
  std::string host;  // "{port}" is replaced by the server's port
  std::string origin;
  int status;
};

TEST_F(ServerHttp, ForeignHostOrPostOriginIsRefused) {
  const std::vector<HostCase> cases = {
      {"GET", "127.0.0.1:{port}", "", 200},
      {"GET", "localhost:{port}", "", 200},
      {"GET", "LOCALHOST:{port}", "", 200},
      {"GET", "[::1]:{port}", "", 200},
      {"GET", "evil.example:{port}", "", 403},
      {"GET", "127.0.0.1:1", "", 403},
      {"GET", "127.0.0.1", "", 403},
      {"GET", "127.0.0.1:{port}", "http://evil.example", 200},  // the Origin rule is for POST only
      {"POST", "127.0.0.1:{port}", "http://evil.example", 403},
      {"POST", "127.0.0.1:{port}", "null", 403},
      {"POST", "127.0.0.1:{port}", "http://127.0.0.1:1", 403},
      {"POST", "127.0.0.1:{port}", "https://127.0.0.1:{port}", 403},
      {"POST", "127.0.0.1:{port}", "http://127.0.0.1:{port}", 200},
      {"POST", "localhost:{port}", "http://localhost:{port}", 200},
  };
  const std::string port = std::to_string(server_->Port());
  // Takes its text by value, so each call returns a filled copy and the table stays untouched.
  const auto fill = [&port](std::string text) {
    for (std::size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
      text.replace(at, 6, port);
    }
    return text;
  };
  httplib::Client client = server_->Client();
  for (const HostCase& c : cases) {
    httplib::Request request;
    request.method = c.method;
    // GET goes to a route that answers GET and POST to the solve route, so a refusal can only come
    // from Host or Origin.
    request.path = std::string(c.method) == "GET" ? "/ping" : "/api/solve";
    // Set explicitly, it stands in for the Host the client would add itself.
    request.set_header("Host", fill(c.host));
    if (!c.origin.empty()) request.set_header("Origin", fill(c.origin));
    if (std::string(c.method) == "POST") {
      request.body = "x = 1";
      request.set_header("Content-Type", "text/plain");
    }
    const auto answer = client.send(request);
    ASSERT_TRUE(answer) << c.method << " Host " << fill(c.host) << " Origin " << c.origin;
    EXPECT_EQ(answer->status, c.status)
        << c.method << " Host " << fill(c.host) << " Origin " << c.origin;
    // Every refusal carries the same JSON body, whether Host or Origin caused it.
    if (c.status == 403) {
      EXPECT_EQ(answer->body, R"({"status":"Error","output":"Host or origin not allowed."})");
    }
  }
}

// Three bodies that all count as empty: nothing at all, whitespace only, and a form without the
// "program" field.
TEST_F(ServerHttp, EmptyProgramAnswers400ErrorJson) {
  httplib::Client client = server_->Client();
  const std::string expected = R"({"status":"Error","output":"Program content is empty."})";

  const auto empty = client.Post("/api/solve", "", "text/plain");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(empty->body, expected);
  EXPECT_EQ(empty->get_header_value("Content-Type"), kJsonType);

  // Spaces, tabs and line breaks alone count as an empty program.
  const auto blank = client.Post("/api/solve", " \r\n\t ", "text/plain");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 400);
  EXPECT_EQ(blank->body, expected);

  // A form without the field "program" reads as an empty program.
  const auto noField = client.Post("/api/solve", httplib::Params{{"other", "x = 1"}});
  ASSERT_TRUE(noField);
  EXPECT_EQ(noField->status, 400);
  EXPECT_EQ(noField->body, expected);

  const std::vector<std::string> info = Messages(StopAndReadLog(), "INF");
  // Requests are numbered in order of arrival, so the three posts are req-1 to req-3. Each gets an
  // arrival line and a 400 outcome line logging 50 bytes.
  for (int number = 1; number <= 3; ++number) {
    const std::string tag = R"( \[req-)" + std::to_string(number) + R"(\])";
    EXPECT_TRUE(AnyMatches(info, R"(--> POST /api/solve from 127\.0\.0\.1 \(\d+ bytes\))" + tag))
        << number;
    EXPECT_TRUE(
        AnyMatches(info, R"(<-- POST /api/solve Status 400 \(\d+\.\d\d ms\) \[50 bytes\])" + tag))
        << number;
  }
  // Checked after the stop above, so no record was still waiting to be written.
  EXPECT_TRUE(server_->JobLog().empty()) << "an empty program writes no job record";
}

TEST_F(ServerHttp, SolveLogsRequestOutcomeAndJobRecord) {
  httplib::Client client = server_->Client();
  const auto answer = client.Post("/api/solve", kLeqProgram, "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), kJsonType);
  // The system has the one solution a = 54, b = -4, c = -2.
  EXPECT_EQ(answer->body.rfind("{\"VKVer\"", 0), 0u) << answer->body.substr(0, 400);
  EXPECT_NE(answer->body.find("\"calculated_vals\":{\"a\":54,\"b\":-4,\"c\":-2}"),
            std::string::npos)
      << answer->body.substr(0, 400);

  const std::vector<std::string> log = StopAndReadLog();
  const std::vector<std::string> info = Messages(log, "INF");
  // 41 bytes is the length of kLeqProgram.
  EXPECT_TRUE(AnyMatches(info, R"(--> POST /api/solve from 127\.0\.0\.1 \(41 bytes\) \[req-1\])"));
  // Here the logged size equals the answer body's length.
  EXPECT_TRUE(AnyMatches(info, R"(<-- POST /api/solve Status 200 \(\d+\.\d\d ms\) \[)" +
                                   std::to_string(answer->body.size()) + R"( bytes\] \[req-1\])"));
  // Exactly one outcome line, the success's (at INF, where a failure would
  // be a WRN).
  std::vector<std::string> outcomes = Messages(log, "WRN");
  // WRN and INF messages together, so one count covers every level an outcome line may take.
  outcomes.insert(outcomes.end(), info.begin(), info.end());
  const std::regex outcome(R"((Success|Known error|Failed) on req-\d+ for .*)");
  const auto outcomeLines =
      std::count_if(outcomes.begin(), outcomes.end(),
                    [&](const std::string& l) { return std::regex_match(l, outcome); });
  // Exactly one across both levels: no duplicate and no extra failure line.
  EXPECT_EQ(outcomeLines, 1);
  // The outcome line carries the request tag and the duration with two decimals.
  EXPECT_TRUE(AnyMatches(info, R"(Success on req-1 for LREQ after \d+\.\d\d ms)"));

  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 1u);
  // Timestamp in UTC with seven fractional digits, then fixed fields. The line breaks of the
  // source appear as the two characters \n, and SourceLen is again 41.
  EXPECT_TRUE(std::regex_match(
      jobs[0],
      std::regex(R"(\{"Timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}\+00:00","UserId":1,)"
                 R"("Success":1,"ProgType":0,"ElapseMs":[0-9.E+-]+,"SourceLen":41,)"
                 R"("Source":"a \+ 2\*c = 50\\nb = -2 \+ c\\na \+ 23\*c = 12 \+ b"\})")))
      << jobs[0];
}

// The nonlinear-regression sample of the workbench: Michaelis-Menten data
// whose least-squares fit is a = 1.3275, b = 0.02646 (the fit is checked
// to 4 digits against that independently known optimum).
TEST_F(ServerHttp, NonlinearRegressionSampleAnswersItsReport) {
  httplib::Client client = server_->Client();
  // A bracketed table with an "x y" header row and six rows, then the model line and the settings
  // m(a) = 2 and m(b) = 1.
  const std::string program =
      "[\nx      y\n0.5    1.255\n0.387  1.25\n0.24   1.189\n0.136  1.124\n0.04   0.783\n"
      "0.011  0.402\n]\nnlinfit y = a * x / (b + x)\nm(a) = 2\nm(b) = 1";
  const auto answer = client.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(answer->body.rfind("{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLREG\"", 0), 0u)
      << answer->body.substr(0, 400);
  std::smatch values;
  // Captures the two values inside the brackets, each taken up to the next comma or closing
  // bracket.
  ASSERT_TRUE(std::regex_search(answer->body, values,
                                std::regex(R"("ModelValues":\[([^,\]]+),([^,\]]+)\])")))
      << answer->body;
  // Both tolerances sit below the last digit given, so a is checked to 1.3275 and b to 0.02646.
  EXPECT_NEAR(std::stod(values[1].str()), 1.3275, 1e-4);
  EXPECT_NEAR(std::stod(values[2].str()), 0.02646, 1e-5);
  EXPECT_NE(answer->body.find("Solved using the primary nonlinear solver method LM."),
            std::string::npos);
}

TEST_F(ServerHttp, FormFieldsAndRawBodyGiveTheSameAnswer) {
  // Over 8 KB, where form bodies used to be refused: a long comment line.
  const std::string program = kLeqProgram + "\n# " + std::string(9000, 'k');
  httplib::Client client = server_->Client();
  const auto raw = client.Post("/api/solve", program, "text/plain");
  const auto urlEncoded = client.Post("/api/solve", httplib::Params{{"program", program}});
  // The program goes in as a multipart part named "program"; the two empty strings leave filename
  // and content type unset.
  const auto multipart =
      client.Post("/api/solve", httplib::MultipartFormDataItems{{"program", program, "", ""}});
  const auto otherRoute =
      client.Post("/ajaxSolveProgram.php", httplib::Params{{"program", program}});
  // One check for all four so that none of them is dereferenced empty below.
  ASSERT_TRUE(raw && urlEncoded && multipart && otherRoute);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(urlEncoded->status, 200);
  EXPECT_EQ(multipart->status, 200);
  EXPECT_EQ(otherRoute->status, 200);
  // Reports carry their own elapsed time; everything else must match.
  const auto timeless = [](const std::string& body) {
    return std::regex_replace(body, std::regex(R"("Elapsed time":"[^"]*")"),
                              "\"Elapsed time\":\"\"");
  };
  EXPECT_NE(raw->body.find("\"calculated_vals\":{\"a\":54,\"b\":-4,\"c\":-2}"), std::string::npos)
      << raw->body.substr(0, 200);
  EXPECT_TRUE(timeless(urlEncoded->body) == timeless(raw->body));
  EXPECT_TRUE(timeless(multipart->body) == timeless(raw->body));
  EXPECT_TRUE(timeless(otherRoute->body) == timeless(raw->body));

  // An optional compares equal to 0 only when it holds 0; any other outcome gives an empty list
  // and fails the count below.
  const std::vector<std::string> jobs =
      server_->Stop() == 0 ? server_->JobLog() : std::vector<std::string>{};
  // Four records: one per post, the form sent to the other route included.
  ASSERT_EQ(jobs.size(), 4u);
  const std::string length = "\"SourceLen\":" + std::to_string(program.size()) + ",";
  for (const std::string& job : jobs)
    EXPECT_NE(job.find(length), std::string::npos) << job.substr(0, 200);
}

TEST_F(ServerHttp, RepeatedFormFieldsAreJoinedWithComma) {
  httplib::Client client = server_->Client();
  // The two "program" values decode to "x = 1" and "2"; "Other" is not a field the server reads.
  const auto answer = client.Post("/api/solve", "program=x+%3D+1&program=2&Other=3",
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Stopped before reading, so the record has been written.
  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 1u);
  // Joined with a comma: "x = 1,2", 7 bytes.
  EXPECT_NE(jobs[0].find(R"("SourceLen":7,"Source":"x = 1,2"})"), std::string::npos) << jobs[0];
}

TEST_F(ServerHttp, BodyWithByteOrderMarkIsDecoded) {
  // "x = 2" in UTF-16 LE and in UTF-8, each behind its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("x = 2")) {
    utf16 += c;
    utf16 += '\0';
  }
  httplib::Client client = server_->Client();
  // Only checks that an answer arrived; the decoding is checked through the job records.
  ASSERT_TRUE(client.Post("/api/solve", utf16, "text/plain"));
  // 8 bytes: the UTF-8 byte-order mark and then the program.
  ASSERT_TRUE(client.Post("/api/solve", "\xEF\xBB\xBFx = 2", "text/plain"));
  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 2u);
  for (const std::string& job : jobs)
    EXPECT_NE(job.find(R"("SourceLen":5,"Source":"x = 2"})"), std::string::npos) << job;
}

TEST_F(ServerHttp, BodyOverTheCapAnswers413AndServerGoesOn) {
  // 32 MiB, which is 33554432 bytes as written in the expected message.
  const std::size_t cap = 32u * 1024u * 1024u;
  const std::string expected =
      R"({"status":"Error","output":"Request body is larger than 33554432 bytes."})";
  httplib::Client client = server_->Client();

  // Declared length over the cap.
  const std::string big(cap + 1, 'x');
  const auto declared = client.Post("/api/solve", big, "text/plain");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);
  EXPECT_EQ(declared->body, expected);

  // Chunked, with no length announced: cut off while reading.
  std::size_t sent = 0;
  const std::string block(1024 * 1024, 'y');
  httplib::Client chunkedClient = server_->Client();
  const auto chunked = chunkedClient.Post(
      "/api/solve",
      [&](std::size_t, httplib::DataSink& sink) {
        // Writes 1 MiB blocks until more than cap plus one block has gone out; that is 34 blocks,
        // then the body is ended.
        if (sent > cap + block.size()) {
          sink.done();
          return true;
        }
        sent += block.size();
        // The result of write goes back to the client; a false value stops the sending once the
        // server has closed.
        return sink.write(block.data(), block.size());
      },
      "text/plain");
  if (chunked) {  // the server may close before the client has sent everything
    EXPECT_EQ(chunked->status, 413);
    EXPECT_EQ(chunked->body, expected);
  }

  // A URL-encoded form over the cap as well.
  const auto form =
      client.Post("/api/solve", "program=" + big, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 413);

  // A new client on a new connection: the server still answers after the three refusals.
  httplib::Client after = server_->Client();
  const auto ping = after.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

TEST_F(ServerHttp, MainPageHasNamesFilledAndBuiltInAssetsAreServed) {
  httplib::Client client = server_->Client();
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The exact Content-Type string, charset included.
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // On the page served at "/", the name placeholders are replaced.
  EXPECT_EQ(page->body.find("{{UserNameLower}}"), std::string::npos);
  EXPECT_EQ(page->body.find("{{MachineNameLower}}"), std::string::npos);

  // The same built-in page, found by the tail of its resource name, is served raw.
  const auto raw = client.Get("/wwwroot/solver.html");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  // The raw copy keeps its placeholders, which tells it apart from the page served at "/".
  EXPECT_NE(raw->body.find("{{UserNameLower}}"), std::string::npos);

  const auto icon = client.Get("/FAVICON.ICO");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/x-icon");
  // The first four bytes of an ICO header: two zero bytes, then type 1.
  EXPECT_EQ(icon->body.substr(0, 4), std::string("\0\0\1\0", 4));

  const auto admin = client.Get("/html");  // the first resource ending so
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->status, 200);
  // The ampersand appears escaped as "&amp;" in the page.
  EXPECT_NE(admin->body.find("Varkolin DidadAzezezo Admin &amp; Diagnostics"), std::string::npos);

  // Pages and assets are not logged.
  const std::vector<std::string> info = Messages(StopAndReadLog(), "INF");
  // The optional group also matches "GET / ", so the main page is covered as well.
  EXPECT_FALSE(AnyMatches(info, R"(.*GET /(wwwroot/solver\.html|FAVICON\.ICO|html)? .*)"));
}

// A copy of the program in a folder of its own, so a "wwwroot" beside it and
// the default log folder belong to this test alone.
class ServerWebFolder : public ::testing::Test {
 protected:
  // Runs before each test: a copy of the binary in its own folder, with owner permissions added so
  // the copy can run.
  void SetUp() override {
    programFolder_ = temp_.Path() / "app";
    fs::create_directories(programFolder_);
    // Placed in programFolder_ so that any wwwroot or log folder beside it belongs to this test
    // alone.
    binary_ = programFolder_ / "varkolin";
    fs::copy_file(VARKOLIN_SERVER_BINARY, binary_);
    fs::permissions(binary_, fs::perms::owner_all, fs::perm_options::add);
  }
  TempFolder temp_;
  fs::path programFolder_;
  fs::path binary_;
};

TEST_F(ServerWebFolder, DiskCopyBesideTheProgramWinsOverBuiltIn) {
  const fs::path web = programFolder_ / "wwwroot";
  // The disk page carries three placeholders.
  WriteFile(web / "solver.html", "<p>disk {{UserNameLower}} {{UserName}} {{MachineName}}</p>");
  WriteFile(web / "extra.txt", "extra file");
  // A dot file and a nested file, to check which names on disk are served.
  WriteFile(web / ".secret", "secret");
  WriteFile(web / "sub" / "deep.js", "deep()");

  // The "run" folder is handed to ServerProcess; the binary is the copy from SetUp.
  ServerProcess server(temp_.Path() / "run");
  ServerProcess::Options options;
  options.Binary = binary_;
  // On a failed start the server's output is printed.
  ASSERT_TRUE(server.StartServing(options)) << server.Output();
  httplib::Client client = server.Client();

  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Each placeholder must be replaced by a non-empty text without braces or spaces.
  EXPECT_TRUE(std::regex_match(page->body, std::regex("<p>disk [^{} ]+ [^{} ]+ [^{} ]+</p>")))
      << page->body;
  const auto again = client.Get("/Solver.HTML");  // the route, any case: filled too
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, page->body);

  const auto extra = client.Get("/extra.txt");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->status, 200);
  EXPECT_EQ(extra->body, "extra file");
  // Content types follow the extension: .txt gives text/plain and .js gives text/javascript.
  EXPECT_EQ(extra->get_header_value("Content-Type"), "text/plain");

  const auto deep = client.Get("/sub/deep.js");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->body, "deep()");
  EXPECT_EQ(deep->get_header_value("Content-Type"), "text/javascript");

  // A dot file and paths that climb out of wwwroot, plain or percent-encoded, all answer 404.
  for (const char* hidden :
       {"/.secret", "/sub/../.secret", "/%2e%2e/%2e%2e/etc/passwd", "/../app/varkolin"}) {
    const auto refused = client.Get(hidden);
    ASSERT_TRUE(refused) << hidden;
    EXPECT_EQ(refused->status, 404) << hidden;
  }

  // The page is read anew on every request: without the disk copy the
  // built-in page is served.
  fs::remove(web / "solver.html");
  // The disk file is gone; the same route now serves the built-in page.
  const auto builtIn = client.Get("/");
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->status, 200);
  EXPECT_NE(builtIn->body.find("Varkolin Solver"), std::string::npos);

  EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

TEST_F(ServerWebFolder, RelativeLogFolderIsUnderTheProgramFolder) {
  // The working directory lies elsewhere; the logs still land beside the program.
  const fs::path elsewhere = temp_.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  ServerProcess server(temp_.Path() / "run");
  ServerProcess::Options options;
  options.Binary = binary_;
  options.WorkingDirectory = elsewhere;
  // A relative log folder; the checks below show it resolved against the program folder and not
  // the working directory.
  options.Env["VK_SRVR_LOG_DIR"] = "rel-logs";
  ASSERT_TRUE(server.StartServing(options)) << server.Output();
  EXPECT_EQ(server.Stop(), std::optional<int>(0));
  // Log files named varkolin-*.log were written under the program folder.
  EXPECT_FALSE(ReadLogLines(programFolder_ / "rel-logs", "varkolin-", ".log").empty());
  // Nothing was created under the working directory.
  EXPECT_FALSE(fs::exists(elsewhere / "rel-logs"));
}

TEST_F(ServerWebFolder, WorkingDirectoryWebFolderServesWhenNoneBesideTheProgram) {
  // SetUp puts no wwwroot beside the program copy, so the working directory's folder is the only
  // one on disk.
  const fs::path cwd = temp_.Path() / "cwd";
  WriteFile(cwd / "wwwroot" / "solver.html", "<p>from the working directory</p>");
  ServerProcess server(temp_.Path() / "run");
  ServerProcess::Options options;
  options.Binary = binary_;
  options.WorkingDirectory = cwd;
  ASSERT_TRUE(server.StartServing(options)) << server.Output();
  httplib::Client client = server.Client();
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  // Served unchanged, because this page holds no placeholders.
  EXPECT_EQ(page->body, "<p>from the working directory</p>");
  EXPECT_EQ(server.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace varkolin::testing
