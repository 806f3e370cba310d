#include "server/http/RequestBody.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace varkolin {
namespace {

struct DecodeCase {
  const char* name;
  std::string body;
  std::string text;
  std::size_t codePoints;
};

// The ASCII run is read eight bytes at a time: these put the first byte
// that is not ASCII at the edges of those words, and the bodies that need
// the careful decoder (marks, bad bytes) beside the ones that do not.
std::string Ascii(std::size_t n) {
  return std::string(n, 'a');
}

class RequestBodyDecodeText : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RequestBodyDecodeText, GivesTheTextAndItsCodePoints) {
  const DecodeCase& c = GetParam();
  const RequestBody::Text text = RequestBody::DecodeText(c.body);
  EXPECT_EQ(text.Utf8, c.text) << c.name;
  EXPECT_EQ(text.CodePoints, c.codePoints) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Server, RequestBodyDecodeText,
    ::testing::Values(
        DecodeCase{"empty", "", "", 0}, DecodeCase{"ascii", "x = 2\r\n", "x = 2\r\n", 7},
        DecodeCase{"two-byte after a word", Ascii(8) + "\xC3\xA9", Ascii(8) + "\xC3\xA9", 9},
        DecodeCase{"four-byte inside a word", Ascii(5) + "\xF0\x9F\x98\x80" + Ascii(9),
                   Ascii(5) + "\xF0\x9F\x98\x80" + Ascii(9), 15},
        DecodeCase{"three-byte at the end", Ascii(15) + "\xE2\x82\xAC", Ascii(15) + "\xE2\x82\xAC",
                   16},
        DecodeCase{"stray continuation byte", Ascii(8) + "\x80" + "b",
                   Ascii(8) + "\xEF\xBF\xBD" + "b", 10},
        DecodeCase{"sequence cut at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", 3},
        DecodeCase{"U+FFFD written out", "\xEF\xBF\xBD" + Ascii(1), "\xEF\xBF\xBD" + Ascii(1), 2},
        DecodeCase{"UTF-8 mark dropped", "\xEF\xBB\xBFx=1", "x=1", 3},
        DecodeCase{"UTF-16 LE with its mark", std::string("\xFF\xFEx\0=\0\xE9\0", 8), "x=\xC3\xA9",
                   3},
        DecodeCase{"leading NUL without a mark", std::string("\0x", 2), std::string("\0x", 2), 2}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace varkolin
