#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "server/common/ServerJson.h"

namespace varkolin {
namespace {

// What the job log's readers expect of one ASCII character, written out from
// the rule rather than from the code: JSON's own escapes, \u for the other
// control characters and for the characters HTML and shells treat specially.
std::string ExpectedAscii(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F || std::string("<>&'+`").find(c) != std::string::npos) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "\\u%04X", byte);
    return unit;
  }
  return std::string(1, c);
}

TEST(ServerJsonQuote, EveryAsciiCharacterInsideARun) {
  for (int c = 0; c < 0x80; ++c) {
    const char ch = static_cast<char>(c);
    const std::string text = std::string("ab") + ch + "cd" + ch;
    const std::string expected = "\"ab" + ExpectedAscii(ch) + "cd" + ExpectedAscii(ch) + "\"";
    EXPECT_EQ(ServerJson::Quote(text), expected) << "character " << c;
  }
}

TEST(ServerJsonQuote, NonAsciiAndMalformedBytesAmidLongRuns) {
  std::string text;
  std::string expected = "\"";
  for (int i = 0; i < 200; ++i) {
    text += "x1 = 2.5*y\n\xC3\xA9";
    expected += "x1 = 2.5*y\\n\\u00E9";
  }
  // A lone continuation byte and a truncated sequence are U+FFFD each; the
  // astral character is a surrogate pair; the text ends inside a run.
  text += "\x80z\xE2\x82\xF0\x9F\x98\x80 end";
  expected += "\\uFFFDz\\uFFFD\\uFFFD\\uD83D\\uDE00 end\"";
  EXPECT_EQ(ServerJson::Quote(text), expected);
  EXPECT_EQ(ServerJson::Quote(""), "\"\"");
}

// The job log's form reads plain text eight bytes at a time: every
// character that needs an escape or a decoding is found at every offset
// from a word's start, alone and next to another, and a text that ends
// inside a word keeps its tail.
TEST(ServerJsonQuoteJson, EscapesAtEveryOffsetOfAWord) {
  const std::pair<std::string, std::string> specials[] = {{"\"", "\\\""},
                                                          {"\\", "\\\\"},
                                                          {"\n", "\\n"},
                                                          {"\t", "\\t"},
                                                          {std::string(1, '\x01'), "\\u0001"},
                                                          {"\x1F", "\\u001F"},
                                                          {"\x7F", "\\u007F"},
                                                          {"\xC3\xA9", "\xC3\xA9"},
                                                          {"\x80", "\\uFFFD"},
                                                          {"<", "<"}};
  for (const auto& [raw, written] : specials) {
    for (std::size_t before = 0; before < 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
        const std::string text = std::string(before, 'a') + raw + raw + std::string(after, 'b');
        const std::string expected =
            "\"" + std::string(before, 'a') + written + written + std::string(after, 'b') + "\"";
        EXPECT_EQ(ServerJson::QuoteJson(text), expected)
            << before << " " << after << " " << written;
      }
    }
  }
  const std::string plain(1000, 'z');
  EXPECT_EQ(ServerJson::QuoteJson(plain), "\"" + plain + "\"");
}

}  // namespace
}  // namespace varkolin
