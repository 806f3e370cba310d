// Large log files read by the real program: the routes that read them
// answer within their bounds, several at once, while the same server goes
// on answering every other request.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

// A job file of records that each fit a line of /jobs, far more of them
// than one answer may carry: 40 records of 900 KiB.
constexpr int kRecords = 40;
constexpr std::size_t kRecordBytes = 900u << 10;
// What one answer of /jobs may weigh: the bytes it may read, quoted.
constexpr std::size_t kMaxJobsAnswerBytes = 20u << 20;
constexpr int kPings = 20;

class LargeLogRead : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    // Named after a day later than any the server writes: the newest file.
    const fs::path jobs = server_->LogFolder() / "job" / "job-29991231.json";
    fs::create_directories(jobs.parent_path());
    std::ofstream out(jobs, std::ios::binary);
    for (int i = 0; i < kRecords; ++i) {
      out << R"({"Timestamp":"2999-12-31T00:00:00","Source":")"
          << std::string(kRecordBytes, static_cast<char>('a' + i % 26)) << "\"}\n";
    }
    ASSERT_TRUE(out.good());
  }
};

struct Answer {
  int Status = 0;
  std::string Body;
};

Answer Get(const ServerProcess& server, const std::string& target) {
  httplib::Client client = server.Client();
  client.set_read_timeout(std::chrono::seconds(120));
  const auto answer = client.Get(target, {{"X-Record-Limit", "100"}});
  if (!answer) return {};
  return {answer->status, answer->body};
}

TEST_F(LargeLogRead, ReadsAreBoundedAndOtherRequestsAnsweredMeanwhile) {
  std::vector<std::future<Answer>> reads;
  for (const char* target : {"/jobs", "/api/admin/jobs", "/jobs", "/metrics",
                             "/api/admin/logs?file=job/job-29991231.json"}) {
    reads.push_back(
        std::async(std::launch::async, [this, target] { return Get(*server_, target); }));
  }
  // Each on a connection of its own, while the reads are under way or
  // waiting for a reader.
  for (int i = 0; i < kPings; ++i) {
    const Answer pong = Get(*server_, "/ping");
    EXPECT_EQ(pong.Status, 200);
    EXPECT_EQ(pong.Body, R"({"ping":"pong","status":"ok"})");
  }

  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Answer read = reads[i].get();
    ASSERT_EQ(read.Status, 200) << i;
    rapidjson::Document d;
    d.Parse(read.Body.c_str(), read.Body.size());
    ASSERT_FALSE(d.HasParseError()) << i << ": " << read.Body.substr(0, 200);
    if (i < 3) {
      ASSERT_TRUE(d.IsArray());
      EXPECT_GT(d.Size(), 0u);
      EXPECT_LT(d.Size(), static_cast<unsigned>(kRecords)) << "the reading stopped at its bound";
      EXPECT_LE(read.Body.size(), kMaxJobsAnswerBytes);
      const std::string first = d[0].GetString();
      EXPECT_EQ(first.size(), kRecordBytes + 47) << "records are whole";
    } else if (i == 4) {
      ASSERT_TRUE(d.IsObject());
      EXPECT_EQ(std::string(d["logText"].GetString()).rfind("[Log truncated: the first ", 0), 0u);
      EXPECT_EQ(std::string(d["selectedFile"].GetString()), "job/job-29991231.json");
    }
  }
}

}  // namespace
}  // namespace varkolin::testing
