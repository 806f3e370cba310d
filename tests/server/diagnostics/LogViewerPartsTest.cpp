// The admin log viewer's route on the real program: a file read in parts
// from its end back to its start gives the file, line by line, and whatever
// the request names, the answer is valid JSON.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "parts/viewer-parts.log";

struct Answer {
  int Status = 0;
  rapidjson::Document Json;
  std::string Body;
};

// Parsed with the encoding checked: an answer that is not UTF-8 fails.
Answer Get(const ServerProcess& server, const std::string& target) {
  Answer answer;
  httplib::Client client = server.Client();
  client.set_read_timeout(std::chrono::seconds(120));
  const auto response = client.Get(target);
  if (!response) return answer;
  answer.Status = response->status;
  answer.Body = response->body;
  answer.Json.Parse<rapidjson::kParseValidateEncodingFlag>(answer.Body.c_str(), answer.Body.size());
  return answer;
}

std::string Text(const rapidjson::Value& json, const char* member) {
  return json.HasMember(member) && json[member].IsString() ? json[member].GetString() : "<none>";
}

class LogViewerParts : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    // Lines of different lengths, one longer than the parts asked for, and
    // characters of two and three bytes that a part's edge may fall into.
    for (int i = 0; i < 400; ++i) {
      content_ +=
          "line " + std::to_string(i) + " " + std::string(i % 37, 'x') + " \xC3\xA9\xE2\x82\xAC\n";
      if (i == 250) content_ += std::string(700, 'L') + "\xC3\xA9 end of the long line\n";
    }
    const fs::path file = server_->LogFolder() / kFile;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content_;
  }

  std::string content_;
};

TEST_F(LogViewerParts, PartsFromTheEndBackToTheStartGiveTheWholeFile) {
  constexpr std::uint64_t kTail = 512;
  std::string joined;
  std::string end;
  int parts = 0;
  for (;; ++parts) {
    ASSERT_LT(parts, 200) << "the parts do not reach the start";
    const Answer part = Get(*server_, std::string("/api/admin/logs?file=") + kFile +
                                          "&tail=" + std::to_string(kTail) + end);
    ASSERT_EQ(part.Status, 200);
    ASSERT_FALSE(part.Json.HasParseError())
        << rapidjson::GetParseError_En(part.Json.GetParseError());
    EXPECT_EQ(Text(part.Json, "selectedFile"), kFile);
    const std::uint64_t start = part.Json["partStart"].GetUint64();
    const std::uint64_t stop = part.Json["partEnd"].GetUint64();
    EXPECT_EQ(part.Json["fileSize"].GetUint64(), content_.size());
    const std::string text = Text(part.Json, "logText");
    ASSERT_LE(stop - start, kTail);
    ASSERT_LT(start, stop) << "every part shows something";
    // A part is the file's bytes between its offsets, and it begins at a
    // line's start, except where one line is longer than a part.
    EXPECT_EQ(text, content_.substr(start, stop - start));
    if (start > 0 && content_[start - 1] != '\n') {
      EXPECT_EQ(content_.substr(start, 4), "LLLL");
    }
    joined = text + joined;
    if (start == 0) break;
    end = "&end=" + std::to_string(start);
  }
  EXPECT_EQ(joined, content_);
  EXPECT_GT(parts, 10);
}

TEST_F(LogViewerParts, WithoutATailTheWholeFileAsBefore) {
  const Answer whole = Get(*server_, std::string("/api/admin/logs?file=") + kFile);
  ASSERT_EQ(whole.Status, 200);
  ASSERT_FALSE(whole.Json.HasParseError());
  EXPECT_EQ(Text(whole.Json, "logText"), content_);
  EXPECT_FALSE(whole.Json.HasMember("partStart"));
  // A tail larger than the file is the whole file, from offset 0.
  const Answer all =
      Get(*server_, std::string("/api/admin/logs?file=") + kFile + "&tail=100000000");
  ASSERT_FALSE(all.Json.HasParseError());
  EXPECT_EQ(Text(all.Json, "logText"), content_);
  EXPECT_EQ(all.Json["partStart"].GetUint64(), 0u);
}

// Bytes that are not UTF-8 in the requested name come back replaced, in
// every text that repeats the request.
TEST_F(LogViewerParts, ARequestNameThatIsNotUtf8StillGetsValidJson) {
  const struct {
    const char* Query;
    const char* Expected;
  } cases[] = {
      {"%FF%FE/../../x",
       "[Access Denied: Path '\xEF\xBF\xBD\xEF\xBF\xBD/../../x' is outside log directory]"},
      {"missing-%C3.log", "[Log File Not Found: 'missing-\xEF\xBF\xBD.log']"},
      {"%ED%A0%80.log&tail=100",
       "[Log File Not Found: '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.log']"},
  };
  for (const auto& c : cases) {
    const Answer answer = Get(*server_, std::string("/api/admin/logs?file=") + c.Query);
    ASSERT_EQ(answer.Status, 200) << c.Query;
    ASSERT_FALSE(answer.Json.HasParseError())
        << c.Query << ": " << rapidjson::GetParseError_En(answer.Json.GetParseError());
    EXPECT_EQ(Text(answer.Json, "logText"), c.Expected) << c.Query;
  }
}

}  // namespace
}  // namespace varkolin::testing
