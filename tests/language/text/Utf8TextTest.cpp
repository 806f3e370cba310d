#include <gtest/gtest.h>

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

TEST(Utf8Text, CharacterClassesFollowUnicode) {
  EXPECT_TRUE(Utf8Text::IsLetter(U'x'));
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u00E9'));   // é
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u03B1'));   // α
  EXPECT_TRUE(Utf8Text::IsLetter(U'\u4E2D'));   // CJK
  EXPECT_FALSE(Utf8Text::IsLetter(U'_'));
  EXPECT_FALSE(Utf8Text::IsLetter(U'\u00A0'));
  EXPECT_FALSE(Utf8Text::IsLetter(U'7'));
  EXPECT_TRUE(Utf8Text::IsDecimalDigit(U'7'));
  EXPECT_TRUE(Utf8Text::IsDecimalDigit(U'\u0663'));  // Arabic-Indic three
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

}  // namespace
}  // namespace varkolin
