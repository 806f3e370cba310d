#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/expression/TextMemo.h"

namespace varkolin {
namespace {

TEST(TextMemo, KeepsOneTextPerSlotAndNoLongText) {
  TextMemo<int, 1, 8> memo;
  EXPECT_EQ(memo.Find("a"), nullptr);
  memo.Remember("a", 1);
  ASSERT_NE(memo.Find("a"), nullptr);
  EXPECT_EQ(*memo.Find("a"), 1);
  // One slot: a second text replaces the first.
  memo.Remember("b", 2);
  EXPECT_EQ(memo.Find("a"), nullptr);
  ASSERT_NE(memo.Find("b"), nullptr);
  EXPECT_EQ(*memo.Find("b"), 2);
  // A text longer than the limit is neither kept nor does it evict.
  memo.Remember("123456789", 3);
  EXPECT_EQ(memo.Find("123456789"), nullptr);
  ASSERT_NE(memo.Find("b"), nullptr);
  // A prefix or an extension of a kept text is another text.
  EXPECT_EQ(memo.Find(""), nullptr);
  EXPECT_EQ(memo.Find("bb"), nullptr);
}

// More texts than the memo has slots, so that they evict one another;
// failing ones, non-ASCII names, and some longer than the memo keeps.
std::vector<std::string> Texts() {
  std::vector<std::string> texts = {"b1*(1-exp(-b2*x))",
                                    "(3 - 2*x1)*x1 - 2*x2 + 1",
                                    "x1*x2*x3 - 6",
                                    "-2^2",
                                    "-2*3",
                                    "2x + 3(y)",
                                    "exp(x1) - x2 - 2",
                                    "sin(x2) + x3^3 - 1",
                                    "x >= 1 and y <> 2",
                                    "if x > 1 then 2 else 3",
                                    "2e",
                                    "2e5",
                                    "größe * 2",
                                    "x_1 + ｘ2",
                                    "1.5e-3*x",
                                    "x !",
                                    "x y +",
                                    "*x",
                                    "",
                                    "   ",
                                    "sin(",
                                    "max(a, b) mod 3",
                                    "f(x) = x + 1",
                                    "x1(0) = -1",
                                    "foo(x)",
                                    std::string(200, 'a') + " + 1",
                                    "q + " + std::string(130, '1')};
  for (int i = 0; i < 60; ++i)
    texts.push_back("x" + std::to_string(i) + " * (y - " + std::to_string(i) + ")");
  return texts;
}

void ExpectSameTokens(const std::vector<Token>& got, const std::vector<Token>& expected,
                      const std::string& text) {
  ASSERT_EQ(got.size(), expected.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Text, expected[i].Text) << text << " token " << i;
    EXPECT_EQ(got[i].RawText, expected[i].RawText) << text << " token " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].Value),
              std::bit_cast<std::uint64_t>(expected[i].Value))
        << text << " token " << i;
    EXPECT_EQ(got[i].Kind, expected[i].Kind) << text << " token " << i;
    EXPECT_EQ(got[i].Op, expected[i].Op) << text << " token " << i;
  }
}

TEST(RememberedCompilation, TokensAreThoseOfAFreshLexEveryTime) {
  const std::vector<std::string> texts = Texts();
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      std::vector<Token> raw;
      const bool lexed = MathCompiler::LexExpression(text, raw).ok;
      std::vector<Token> tokens{Token{}};
      EXPECT_EQ(MathCompiler::TokenizeExpression(text, tokens).ok, lexed) << text;
      ExpectSameTokens(
          tokens, lexed ? MathCompiler::NormalizeTokens(raw, true, true) : std::vector<Token>{},
          text);
    }
  }
}

struct SyntaxAnswer {
  bool ok = false;
  int count = -1;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  std::string message;
};

SyntaxAnswer Check(const std::string& text, bool strict) {
  SyntaxAnswer a;
  a.names = {"stale"};
  a.message = "stale";
  a.ok = MathCompiler::CheckSyntax(text, strict, a.count, a.names, a.tokens, a.message);
  return a;
}

// The first answer a thread ever gives for a text cannot come from memory;
// every later answer in another thread, whatever was checked in between and
// with either strictness, must be the same.
TEST(RememberedCompilation, SyntaxChecksAnswerAsTheFirstTime) {
  const std::vector<std::string> texts = Texts();
  for (const bool strict : {true, false}) {
    for (const std::string& text : texts) {
      SyntaxAnswer first;
      std::thread([&] { first = Check(text, strict); }).join();
      for (int round = 0; round < 2; ++round) {
        const SyntaxAnswer again = Check(text, strict);
        Check(text, !strict);
        EXPECT_EQ(again.ok, first.ok) << text << " strict " << strict;
        EXPECT_EQ(again.count, first.count) << text;
        EXPECT_EQ(again.names, first.names) << text;
        EXPECT_EQ(again.message, first.message) << text;
        ExpectSameTokens(again.tokens, first.tokens, text);
      }
    }
  }
}

}  // namespace
}  // namespace varkolin
