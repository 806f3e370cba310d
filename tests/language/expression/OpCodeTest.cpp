/*
 * Checks the opcode enumeration against its printed names and numeric values, then the value
 * ranges the OpCodeQuery sets accept, then how text spellings turn into opcodes. The tests share
 * no state and call only the free name functions and the static OpCodeQuery methods.
 */
#include <gtest/gtest.h>

#include <string>

#include "language/expression/OpCode.h"
#include "language/expression/OpCodeQuery.h"

namespace varkolin {
namespace {

TEST(OpCode, NamesFollowTheNumbering) {
  EXPECT_EQ(OpCodeName(OpCode::None), "None");
  EXPECT_EQ(OpCodeName(OpCode::Xor), "Xor");
  EXPECT_EQ(static_cast<int>(OpCode::If), 17);
  EXPECT_EQ(OpCodeName(OpCode::Neg), "Neg");
  EXPECT_EQ(static_cast<int>(OpCode::Neg), 21);
  EXPECT_EQ(OpCodeName(OpCode::Log10), "Log10");
  EXPECT_EQ(OpCodeName(OpCode::ArcCotanh), "ArcCotanh");
  EXPECT_EQ(static_cast<int>(OpCode::Round), 61);
  EXPECT_EQ(OpCodeName(OpCode::Round), "Round");
  // Round is 61, the last named value, so 62 gets the empty name and not a failure.
  EXPECT_EQ(OpCodeName(static_cast<OpCode>(62)), "");
  EXPECT_EQ(OpCodeLowerName(OpCode::ArcCotanh), "arccotanh");
}

TEST(OpCode, SetsCoverTheirRanges) {
  // All 256 values are swept, not just the named ones, so each set is shown to hold nothing
  // outside its range: 2 and 8 are not arithmetic, 17 (If) is no two-argument function, and 62 is
  // no one-argument function.
  for (int v = 0; v < 256; ++v) {
    const auto op = static_cast<OpCode>(v);
    EXPECT_EQ(OpCodeQuery::IsArithmeticOperator(op), v >= 3 && v <= 7) << v;
    EXPECT_EQ(OpCodeQuery::IsTwoArgumentFunction(op), v >= 18 && v <= 20) << v;
    EXPECT_EQ(OpCodeQuery::IsOneArgumentFunction(op), v >= 21 && v <= 61) << v;
  }
}

TEST(OpCode, SpellingsMapToOpCodes) {
  // Spellings are exact and case-sensitive: "=>" and "=<" give GreaterEqual and SmallerEqual, "><"
  // gives NotEqual, while punctuation, the assignment sign, then/else, an upper-case name and the
  // empty text all give None.
  const std::pair<const char*, OpCode> cases[] = {{"+", OpCode::Add},
                                                  {"^", OpCode::Pow},
                                                  {"==", OpCode::EqualEquals},
                                                  {"=>", OpCode::GreaterEqual},
                                                  {"=<", OpCode::SmallerEqual},
                                                  {"><", OpCode::NotEqual},
                                                  {"xor", OpCode::Xor},
                                                  {"if", OpCode::If},
                                                  {"neg", OpCode::Neg},
                                                  {"log10", OpCode::Log10},
                                                  {"log", OpCode::Log},
                                                  {"round", OpCode::Round},
                                                  {"arccosech", OpCode::ArcCosech},
                                                  {"(", OpCode::None},
                                                  {"=", OpCode::None},
                                                  {"then", OpCode::None},
                                                  {"else", OpCode::None},
                                                  {"SIN", OpCode::None},
                                                  {"", OpCode::None}};
  for (const auto& [text, op] : cases) EXPECT_EQ(OpCodeQuery::StringToOpCode(text), op) << text;
  // Every one-operand function answers to its lower-case member name.
  for (int v = 22; v <= 61; ++v) {
    // The sweep starts at 22; value 21, Neg, is covered by "neg" in the table above.
    const auto op = static_cast<OpCode>(v);
    EXPECT_EQ(OpCodeQuery::StringToOpCode(OpCodeLowerName(op)), op);
  }
}

}  // namespace
}  // namespace varkolin
