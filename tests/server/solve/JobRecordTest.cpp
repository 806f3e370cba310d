#include "server/solve/JobRecord.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace varkolin {
namespace {

struct SourceCase {
  std::string source;
  std::string expected;  // what a JSON reader gets back
};
void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.source);
}

class JobRecordSource : public ::testing::TestWithParam<SourceCase> {};

// The record is a JSON line read by programs: whatever the program held, a
// reader gets it back, and the line is no longer than JSON makes it.
TEST_P(JobRecordSource, ReadsBackAsWrittenOnOneLine) {
  const SourceCase& c = GetParam();
  JobRecord record;
  record.Source = c.source;
  const std::string json = record.ToJson();
  EXPECT_EQ(json.find('\n'), std::string::npos);
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  ASSERT_FALSE(document.HasParseError()) << json;
  ASSERT_TRUE(document["Source"].IsString());
  EXPECT_EQ(std::string(document["Source"].GetString(), document["Source"].GetStringLength()),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Server, JobRecordSource,
                         ::testing::Values(SourceCase{"a + b < c & d > 'e'`",
                                                      "a + b < c & d > 'e'`"},
                                           SourceCase{"q\"b\\s\r\n\t\b\f", "q\"b\\s\r\n\t\b\f"},
                                           SourceCase{std::string("nul\0esc\x1b del\x7f", 13),
                                                      std::string("nul\0esc\x1b del\x7f", 13)},
                                           SourceCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                                      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                                           // Bytes outside UTF-8 cannot be carried by JSON text.
                                           SourceCase{"a\xFF"
                                                      "b\xE2\x82",
                                                      "a\xEF\xBF\xBD"
                                                      "b\xEF\xBF\xBD\xEF\xBF\xBD"}));

TEST(JobRecordSize, AProgramOfSpecialCharactersKeepsItsSize) {
  JobRecord record;
  const std::string program(100000, '+');
  record.Source = program;
  const std::string text = "<>&'+";
  std::string mixed;
  for (int i = 0; i < 20000; ++i) mixed += text;
  EXPECT_LT(record.ToJson().size(), program.size() + 200);
  record.Source = mixed;
  EXPECT_LT(record.ToJson().size(), mixed.size() + 200);
}

}  // namespace
}  // namespace varkolin
