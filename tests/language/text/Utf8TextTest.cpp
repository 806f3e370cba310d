#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

TEST(Utf8Text, DecodesWholeCodePointsAndReplacesBadBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3";
  std::size_t pos = 0;
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), U'a');
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), U'\u00E9');
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), U'\u20AC');
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), U'\U0001F600');
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), Utf8Text::kReplacement);  // stray 0xFF
  EXPECT_EQ(Utf8Text::DecodeNext(text, pos), Utf8Text::kReplacement);  // truncated sequence
  EXPECT_EQ(pos, text.size());
  std::size_t p = 0;
  EXPECT_EQ(Utf8Text::DecodeNext("\xC0\xAF", p), Utf8Text::kReplacement) << "overlong '/'";
  p = 0;
  EXPECT_EQ(Utf8Text::DecodeNext("\xED\xA0\x80", p), Utf8Text::kReplacement) << "surrogate";
}

TEST(Utf8Text, AsciiRunEndStopsAtTheFirstOtherByteWherever) {
  // Every length up to three words, with the first non-ASCII byte (the lead
  // of "é", or a stray continuation byte) at every offset and at none: the
  // eight-byte steps and the byte-wise tail must agree on the position.
  for (std::size_t length = 0; length <= 24; ++length) {
    const std::string ascii(length, 'a');
    for (std::size_t start = 0; start <= length; ++start) {
      EXPECT_EQ(Utf8Text::AsciiRunEnd(ascii, start), length) << length << " from " << start;
    }
    for (std::size_t at = 0; at < length; ++at) {
      for (const char* other : {"\xC3\xA9", "\x80"}) {
        std::string text = ascii;
        text.replace(at, 1, other);
        for (std::size_t start = 0; start <= at; ++start) {
          EXPECT_EQ(Utf8Text::AsciiRunEnd(text, start), at) << length << " at " << at;
        }
      }
    }
  }
}

TEST(Utf8Text, CharacterClassesFollowUnicode) {
  EXPECT_TRUE(Utf8Text::IsLetter(U'x'));
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u00E9'));  // é
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u03B1'));  // α
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u4E2D'));  // CJK
  EXPECT_FALSE(Utf8Text::IsLetter(U'_'));
  EXPECT_FALSE(Utf8Text::IsLetter(U'\u00A0'));
  EXPECT_FALSE(Utf8Text::IsLetter(U'7'));
  EXPECT_TRUE(Utf8Text::IsDecimalDigit(U'7'));
  EXPECT_TRUE(Utf8Text::IsDecimalDigit(U'\u0663'));   // Arabic-Indic three
  EXPECT_FALSE(Utf8Text::IsDecimalDigit(U'\u00B2'));  // superscript two is No, not Nd
  EXPECT_TRUE(Utf8Text::IsWhiteSpace(U'\u00A0'));
  EXPECT_TRUE(Utf8Text::IsWhiteSpace(U'\t'));
  EXPECT_FALSE(Utf8Text::IsWhiteSpace(U'x'));
}

TEST(Utf8Text, PrefixNeverSplitsACodePoint) {
  const std::string text = "ab\xE2\x82\xAC";  // "ab€"
  EXPECT_EQ(Utf8Text::PrefixBytes(text, 2), "ab");
  EXPECT_EQ(Utf8Text::PrefixBytes(text, 3), "ab");
  EXPECT_EQ(Utf8Text::PrefixBytes(text, 4), "ab");
  EXPECT_EQ(Utf8Text::PrefixBytes(text, 5), text);
}

TEST(Utf8Text, TrimAndCase) {
  EXPECT_EQ(Utf8Text::Trim(" \t\xC2\xA0x y\r\n"), "x y");
  EXPECT_EQ(Utf8Text::Trim("   "), "");
  EXPECT_EQ(Utf8Text::AsciiLower("SIN\xC3\x89"), "sin\xC3\x89");
  EXPECT_TRUE(Utf8Text::EqualsIgnoreAsciiCase("NLE_max_iter", "nle_MAX_ITER"));
  EXPECT_FALSE(Utf8Text::EqualsIgnoreAsciiCase("abc", "abd"));
}

// Trimming from the end reads bytes backwards; it must cut exactly where a
// forward decode of the whole text would, whatever bytes come before.
std::string_view ForwardTrimEnd(std::string_view text) {
  std::size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    if (!Utf8Text::IsWhiteSpace(Utf8Text::DecodeNext(text, pos))) keep = pos;
  }
  return text.substr(0, keep);
}

TEST(Utf8Text, TrimEndCutsWhereAForwardDecodeWould) {
  const std::vector<std::string> cases = {
      "x\xE2\x80\xA8",      // line separator
      "x\xE3\x80\x80 \t",   // ideographic space then ASCII
      "x\xE2\x80\x8B",      // zero-width space is not white space
      "x\x80\x80",          // stray continuation bytes stay
      "x\xE0\x80\x80",      // an overlong form is not a space
      "x\xF0\xE2\x80\x80",  // a broken lead before a space
      "\xC2\x85\xC2\xA0",   // nothing but white space
      "x\xC3\xA0",          // a letter ending in 0xA0
  };
  for (const std::string& text : cases)
    EXPECT_EQ(Utf8Text::TrimEnd(text), ForwardTrimEnd(text)) << text;

  // Random texts over the bytes that matter: leads, continuations, ASCII.
  const char alphabet[] = {' ',    '\t',   'x',    '\x80', '\x85', '\xA0', '\xA8', '\x9A',
                           '\xC2', '\xE1', '\xE2', '\xE3', '\xF0', '\x81', '\x9F'};
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text(random() % 8, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    ASSERT_EQ(Utf8Text::TrimEnd(text), ForwardTrimEnd(text)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace varkolin
