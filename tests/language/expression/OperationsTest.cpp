// The opcode table against the parts it drives: the lexer's function list,
// and folding against evaluation. Folding a constant must give what
// evaluating the same call gives, bit for bit and with the same refusal.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/expression/MathParser.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Operations.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

TEST(OpCodeTable, FunctionListIsTheLanguagesFunctions) {
  const std::set<std::string_view> expected = {
      "sqrt",    "sin",     "cos",     "tan",     "sec",       "cosec",     "cotan",
      "arcsin",  "arccos",  "arctan",  "arcsec",  "arccosec",  "arccotan",  "ln",
      "exp",     "log",     "abs",     "fix",     "int",       "rand",      "sign",
      "not",     "sinh",    "cosh",    "tanh",    "sech",      "cosech",    "coth",
      "arcsinh", "arccosh", "arctanh", "arcsech", "arccosech", "arccotanh", "exp2",
      "exp10",   "frac",    "cbrt",    "round",   "mod",       "min",       "max"};
  const std::set<std::string_view> listed(MathCompiler::FunctionNames.begin(),
                                          MathCompiler::FunctionNames.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(MathCompiler::FunctionNames.size(), expected.size()) << "a name listed twice";
}

// Each listed name lexes as a function in any letter case and stands for the
// opcode of that name, with the operand count the compiler will give it.
TEST(OpCodeTable, LexerReadsEveryListedNameAsItsOpCode) {
  for (const std::string_view name : MathCompiler::FunctionNames) {
    for (const std::string& written : {std::string(name), Utf8Text::AsciiUpper(name)}) {
      Token t = MathCompiler::AssignTokenProperties(written, written);
      EXPECT_EQ(t.Kind, TokenKind::Function) << written;
      EXPECT_EQ(t.Text, name);
      t.UpdateOpCode();
      EXPECT_EQ(OpCodeLowerName(t.Op), name);
      const bool twoArguments = name == "mod" || name == "min" || name == "max";
      EXPECT_EQ(OpCodeQuery::OperandCount(t.Op), twoArguments ? 2 : 1) << name;
    }
  }
  // Opcodes with a lower-case spelling that is no function name: the
  // folded minus, Log10 and the word operators.
  for (const char* word : {"neg", "log10", "xor", "and", "if"}) {
    EXPECT_NE(MathCompiler::AssignTokenProperties(word, word).Kind, TokenKind::Function) << word;
  }
}

// What one evaluation left behind.
struct Outcome {
  double value = 0.0;
  bool error = false;
  bool domainError = false;
  std::string message;
};

Outcome Evaluate(MathParser& p, int index) {
  p.ClearError();
  Outcome o;
  o.value = p.EvaluateExpression(index);
  o.error = p.ErrorFlag();
  o.domainError = p.DomainErrorFlag();
  o.message = p.ErrorMessage();
  return o;
}

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

double Parse(std::string_view text) {
  double v = 0.0;
  EXPECT_TRUE(InvariantNumber::TryParse(text, v)) << text;
  return v;
}

// Arguments inside and outside every domain, the signed zeros, and the
// arguments whose exponential overflows (710) or underflows to 0 (-746).
// Each is written as its evaluator message writes it, so the message of a
// constant call is the same optimised or not.
constexpr const char* kArguments[] = {"-1000", "-746", "-2.5", "-1", "-0.5", "-0",    "0",
                                      "0.5",   "1",    "1.5",  "2",  "710",  "1E-300"};
constexpr std::pair<const char*, const char*> kArgumentPairs[] = {
    {"5", "0"}, {"-7", "3"}, {"-0", "0"}, {"0", "-0"}, {"2.5", "-1"}, {"1E+308", "-1E+308"}};

class FunctionFoldsAsItEvaluates : public ::testing::TestWithParam<std::string_view> {};

TEST_P(FunctionFoldsAsItEvaluates, OnSampleArguments) {
  const std::string name(GetParam());
  const OpCode op = OpCodeQuery::StringToOpCode(name);
  const int operands = OpCodeQuery::OperandCount(op);
  std::vector<std::pair<std::string, std::string>> calls;
  if (operands == 1) {
    for (const char* a : kArguments) calls.emplace_back(a, "0");
  } else {
    for (const auto& [a, b] : kArgumentPairs) calls.emplace_back(a, b);
  }

  for (const auto& [a, b] : calls) {
    const std::string text = name + "(" + a + (operands == 2 ? ", " + b : "") + ")";
    SCOPED_TRACE(text);
    MathParser p;
    ASSERT_TRUE(p.AddExpression(0, text, false).ok);
    ASSERT_TRUE(p.AddExpression(1, text, true).ok);
    const Outcome evaluated = Evaluate(p, 0);
    const auto& optimised = p.Expressions()[1].Code;
    const bool folded = optimised.size() == 1 && optimised[0].Op == OpCode::Number;

    // The evaluator's step for this opcode is the table's function.
    Refusal refusal = Refusal::None;
    const double applied = Operations::Apply(op, Parse(a), Parse(b), refusal);
    if (op != OpCode::Rand) {
      EXPECT_EQ(evaluated.error, refusal != Refusal::None) << evaluated.message;
      if (refusal == Refusal::None) {
        EXPECT_TRUE(SameBits(evaluated.value, applied)) << evaluated.value << " " << applied;
      } else {
        EXPECT_EQ(evaluated.domainError, Operations::IsDomainError(refusal));
        const std::string tail = Operations::Describe(refusal, Parse(a), Parse(b)) + ".";
        EXPECT_TRUE(evaluated.message.ends_with(tail)) << evaluated.message;
      }
    }

    // An exponential that underflows is refused by evaluation but folds to
    // 0: folding asks only for a finite result.
    const bool underflow = evaluated.message.find("Underflow error") != std::string::npos;
    const bool folds = OpCodeInfoOf(op).Fold != FoldRule::Never;
    EXPECT_EQ(folded, folds && (underflow || (!evaluated.error && std::isfinite(evaluated.value))));
    if (underflow) {
      EXPECT_TRUE(folded && SameBits(optimised[0].Value, 0.0));
      continue;
    }
    if (op == OpCode::Rand) continue;  // a new number each time
    const Outcome run = Evaluate(p, 1);
    EXPECT_TRUE(SameBits(run.value, evaluated.value)) << run.value << " " << evaluated.value;
    EXPECT_EQ(run.error, evaluated.error);
    EXPECT_EQ(run.domainError, evaluated.domainError);
    EXPECT_EQ(run.message, evaluated.message);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, FunctionFoldsAsItEvaluates,
                         ::testing::ValuesIn(MathCompiler::FunctionNames),
                         [](const auto& info) { return std::string(info.param); });

// Powers fold to the platform power; evaluation multiplies small integer
// powers out, which here differs in the last bit. A folded constant keeps
// the platform's value, so that optimising never moves it.
TEST(OpCodeTable, PowersFoldToThePlatformPower) {
  MathParser p(std::vector<std::string>{"x"});
  ASSERT_TRUE(p.AddExpression(0, "1.3^3").ok);
  ASSERT_TRUE(p.AddExpression(1, "x^3").ok);
  p.SetVariable(0, 1.3);
  const auto& folded = p.Expressions()[0].Code;
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_TRUE(SameBits(folded[0].Value, std::pow(1.3, 3.0)));
  EXPECT_TRUE(SameBits(p.EvaluateExpression(1), (1.3 * 1.3) * 1.3));
  EXPECT_FALSE(SameBits(std::pow(1.3, 3.0), (1.3 * 1.3) * 1.3)) << "the case shows nothing";
}

}  // namespace
}  // namespace varkolin
