/*
 * Unit tests of server pieces used without a running program: JSON quoting and error objects,
 * job-record serialisation, text decoding by byte-order mark with code-point counting, URL-encoded
 * form values, lookup of embedded web files and content types by extension. Most are table-driven:
 * TextCase and FormCase rows are fed to TEST_P suites. Their PrintTo overloads make gtest show a
 * failing row by its input alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "language/text/Utf8Text.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ServerJson.h"
#include "server/http/EmbeddedResourcesFileProvider.h"
#include "server/http/RequestBody.h"
#include "server/http/WebRoot.h"
#include "server/solve/JobRecord.h"

namespace varkolin {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};
// PrintToString escapes control and non-ASCII bytes, so a failing row stays readable.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.input);
}

class JsonQuoting : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonQuoting, EscapesLikeTheJobLogReaderExpects) {
  EXPECT_EQ(ServerJson::Quote(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, JsonQuoting,
    ::testing::Values(TextCase{"plain x = 2", "\"plain x = 2\""},
                      TextCase{"a\"b\\c", R"("a\"b\\c")"},
                      TextCase{"l1\r\nl2\tx", R"("l1\r\nl2\tx")"},
                      TextCase{std::string("\x01\x7f", 2), R"("\u0001\u007F")"},
                      TextCase{"<a href='x'>&+`",
                               R"("\u003Ca href=\u0027x\u0027\u003E\u0026\u002B\u0060")"},
                      TextCase{"\xC3\xA9\xE2\x82\xAC", R"("\u00E9\u20AC")"},
                      TextCase{"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"}));

TEST(ServerJsonObjects, ErrorObject) {
  EXPECT_EQ(ServerJson::ErrorObject(std::string("Program content is empty.")),
            R"({"status":"Error","output":"Program content is empty."})");
  // An absent message is written as JSON null, not as an empty string.
  EXPECT_EQ(ServerJson::ErrorObject(std::nullopt), R"({"status":"Error","output":null})");
}

TEST(JobRecordJson, MembersInOrderCompact) {
  // UserId is never set here yet is written as 1. The source's "<" stays literal, unlike in
  // ServerJson::Quote, while its newline is escaped.
  JobRecord record;
  // 2026-01-31T08:05:09.1234567Z
  record.Timestamp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(1769846709) + std::chrono::nanoseconds(123456700)));
  record.Success = 2;
  record.ProgType = 40;
  record.ElapseMs = 12.5;
  record.SourceLen = 9;
  record.Source = "min: x<1\n";
  EXPECT_EQ(
      record.ToJson(),
      R"({"Timestamp":"2026-01-31T08:05:09.1234567+00:00","UserId":1,"Success":2,"ProgType":40,)"
      R"("ElapseMs":12.5,"SourceLen":9,"Source":"min: x<1\n"})");
}

TEST(JobRecordJson, TimestampBeforeAFullSecond) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  // A whole second still prints all seven fraction digits, and the offset is written as +00:00,
  // not Z.
  EXPECT_EQ(JobRecord::RoundTripUtc(time), "1970-01-01T00:00:00.0000000+00:00");
}

class BomDecoding : public ::testing::TestWithParam<TextCase> {};

// The rows cover no mark (bytes pass through), a UTF-8 mark, UTF-16 LE and BE (one with a
// surrogate pair), and UTF-32 LE and BE. FF FE 00 00 is read as UTF-32 LE rather than UTF-16 LE,
// since the row yields just "x". Bad bytes and a lone surrogate each become EF BF BD.
TEST_P(BomDecoding, MarkDecidesEncodingAndIsDropped) {
  EXPECT_EQ(BomTextDecoder::Decode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Server, BomDecoding,
    ::testing::Values(TextCase{"x = 2", "x = 2"}, TextCase{"\xEF\xBB\xBFx = 2", "x = 2"},
                      TextCase{std::string("\xFF\xFEx\0=\0\xE9\0", 8), "x=\xC3\xA9"},
                      TextCase{std::string("\xFE\xFF\0x\0=\xD8\x3D\xDE\x00", 10),
                               "x=\xF0\x9F\x98\x80"},
                      TextCase{std::string("\xFF\xFE\0\0x\0\0\0", 8), "x"},
                      TextCase{std::string("\0\0\xFE\xFF\0\0\0x", 8), "x"},
                      TextCase{"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
                      TextCase{std::string("\xFF\xFE\x00\xD8x\0", 6), "\xEF\xBF\xBDx"}));

TEST(BomDecoding, CharacterCountCountsCodePoints) {
  EXPECT_EQ(BomTextDecoder::CharacterCount(""), 0u);
  // "x = " is four code points, the two-byte and the four-byte sequence one each: 6.
  EXPECT_EQ(BomTextDecoder::CharacterCount("x = \xC3\xA9\xF0\x9F\x98\x80"), 6u);
  // Long plain runs are counted eight bytes at a time: the count must still
  // be one per decoded sequence, a bad byte counting one, wherever the
  // sequences fall against the eight-byte steps.
  std::mt19937 random(20208);
  const std::vector<std::string> pieces = {
      "a",        "x = 1\n", "0123456789abcdef", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF",
      "\xE2\x82", "\x80"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    std::size_t expected = 0;
    // The expected count is the number of DecodeNext steps needed to reach the end, one per
    // sequence or bad byte.
    for (std::size_t pos = 0; pos < text.size(); ++expected) {
      Utf8Text::DecodeNext(text, pos);
    }
    EXPECT_EQ(BomTextDecoder::CharacterCount(text), expected) << testing::PrintToString(text);
  }
}

struct FormCase {
  std::string body;
  std::vector<std::string> values;
};
void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.body;
}

class UrlEncodedForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(UrlEncodedForms, ValuesOfTheProgramField) {
  // The rows show a case-insensitive field name, + as a space, an empty value, repeated fields in
  // order, a bare key as "", no match for "programme", malformed % escapes kept as written and an
  // invalid byte replaced with EF BF BD.
  EXPECT_EQ(RequestBody::UrlEncodedValues(GetParam().body, "program"), GetParam().values)
      << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(Server, UrlEncodedForms,
                         ::testing::Values(FormCase{"program=x+%3D+2%0Ay%3D1", {"x = 2\ny=1"}},
                                           FormCase{"a=1&program=&b=2", {""}},
                                           FormCase{"program=1&program=2", {"1", "2"}},
                                           FormCase{"Program=%C3%A9", {"\xC3\xA9"}},
                                           FormCase{"program", {""}}, FormCase{"programme=1&&", {}},
                                           FormCase{"program=50%25+%zz%", {"50% %zz%"}},
                                           FormCase{"program=%FF", {"\xEF\xBF\xBD"}}));

TEST(EmbeddedResources, LookupByNameEndingInTableOrder) {
  const EmbeddedResourcesFileProvider provider;
  // A path's slashes become dots and the resource whose name ends that way is returned. Its Length
  // must equal the size of its stream.
  const auto info = provider.GetFileInfo("/wwwroot/solver.html");
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string(info->Resource->Name), "VarkolinDidadAzezezo.wwwroot.solver.html");
  EXPECT_EQ(info->Name, "solver.html");
  EXPECT_EQ(info->Length, static_cast<long long>(info->CreateReadStream().size()));

  const auto tail = provider.GetFileInfo("/html");
  ASSERT_TRUE(tail);
  // "/html" ends several names: the first in table order wins.
  EXPECT_EQ(std::string(tail->Resource->Name), "VarkolinDidadAzezezo.wwwroot.admin.html");

  const auto icon = provider.GetFileInfo("\\FAVICON.ICO");
  ASSERT_TRUE(icon);
  // A backslash separator and upper-case letters still find the file.
  EXPECT_EQ(std::string(icon->Resource->Name), "VarkolinDidadAzezezo.wwwroot.favicon.ico");

  EXPECT_FALSE(provider.GetFileInfo("/nothing.js"));
  EXPECT_FALSE(provider.GetFileInfo("/"));
  EXPECT_FALSE(provider.GetFileInfo("/..."));

  EXPECT_NE(EmbeddedResourcesFileProvider::FindByNameEnding("solver.html"), nullptr);
  EXPECT_EQ(EmbeddedResourcesFileProvider::FindByNameEnding(".secret"), nullptr);
}

TEST(WebRootTypes, ContentTypeByExtension) {
  // Only the text after the last dot counts, in any case; an unknown or missing extension gives
  // application/octet-stream.
  EXPECT_EQ(WebRoot::ContentTypeFor("a.html"), "text/html");
  EXPECT_EQ(WebRoot::ContentTypeFor("a.min.js"), "text/javascript");
  EXPECT_EQ(WebRoot::ContentTypeFor("A.CSS"), "text/css");
  EXPECT_EQ(WebRoot::ContentTypeFor("favicon.ico"), "image/x-icon");
  EXPECT_EQ(WebRoot::ContentTypeFor("data.bin"), "application/octet-stream");
  EXPECT_EQ(WebRoot::ContentTypeFor("noextension"), "application/octet-stream");
}

}  // namespace
}  // namespace varkolin
