// Which pairs of inputs an expression's second derivatives can couple, read
// from the compiled code: each case lists every pair whose mixed derivative
// is not identically zero, so a pattern that drops one would make a
// difference scheme skip a real curvature.
#include "language/expression/CurvaturePattern.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "language/expression/MathParser.h"

namespace varkolin {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

struct PatternCase {
  const char* expression;
  Pairs expected;  // over x, y, z = inputs 0, 1, 2
};
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.expression;
}

class CurvaturePatternOf : public ::testing::TestWithParam<PatternCase> {};

TEST_P(CurvaturePatternOf, EveryPairWithANonzeroSecondDerivative) {
  const PatternCase& c = GetParam();
  MathParser parser(std::vector<std::string>{"x", "y", "z", "k"});
  const MathParser::Result added = parser.AddExpression(0, c.expression);
  ASSERT_TRUE(added.ok) << added.message;
  CurvaturePattern pattern(3);
  // k is a datum: it stands for no input.
  CurvaturePattern::Inputs dependsOn;
  ASSERT_TRUE(pattern.Add(parser.Expressions()[0].Code, {{0}, {1}, {2}, {}}, dependsOn));
  EXPECT_EQ(pattern.Pairs(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, CurvaturePatternOf,
    ::testing::Values(PatternCase{"x + 2*y - z*k", {}},
                      PatternCase{"x^2 + y^2 + z^2", {{0, 0}, {1, 1}, {2, 2}}},
                      PatternCase{"x*y + z", {{0, 1}}}, PatternCase{"x*x", {{0, 0}}},
                      PatternCase{"(x + y)*z", {{0, 2}, {1, 2}}},
                      PatternCase{"x/y", {{0, 1}, {1, 1}}}, PatternCase{"k/x + y", {{0, 0}}},
                      PatternCase{"x^y", {{0, 0}, {0, 1}, {1, 1}}},
                      PatternCase{"exp(x + y) + sin(z)", {{0, 0}, {0, 1}, {1, 1}, {2, 2}}},
                      PatternCase{"-(x - y)^k", {{0, 0}, {0, 1}, {1, 1}}},
                      PatternCase{"if x > 0 then y else k", {{0, 0}, {0, 1}, {1, 1}}},
                      PatternCase{"max(x, y*k)", {{0, 0}, {0, 1}, {1, 1}}}));

TEST(CurvaturePattern, DerivedVariablesCarryTheirInputsAndSquaresCoupleAll) {
  // u = x*y, then u + z: the pair of u's factors is kept, z stays linear;
  // squaring u + z couples everything it depends on.
  MathParser parser(std::vector<std::string>{"x", "y", "z", "u"});
  ASSERT_TRUE(parser.AddExpression(0, "x*y").ok);
  ASSERT_TRUE(parser.AddExpression(1, "u + z").ok);
  CurvaturePattern pattern(3);
  std::vector<CurvaturePattern::Inputs> inputsOf{{0}, {1}, {2}, {}};
  CurvaturePattern::Inputs dependsOn;
  ASSERT_TRUE(pattern.Add(parser.Expressions()[0].Code, inputsOf, dependsOn));
  EXPECT_EQ(dependsOn, (CurvaturePattern::Inputs{0, 1}));
  inputsOf[3] = dependsOn;
  ASSERT_TRUE(pattern.Add(parser.Expressions()[1].Code, inputsOf, dependsOn));
  EXPECT_EQ(dependsOn, (CurvaturePattern::Inputs{0, 1, 2}));
  EXPECT_EQ(pattern.Pairs(), (Pairs{{0, 1}}));
  pattern.CoupleAll(dependsOn);
  EXPECT_EQ(pattern.Pairs(), (Pairs{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}));
}

TEST(CurvaturePattern, CodeItCannotReadGivesNoPattern) {
  CurvaturePattern pattern(2);
  CurvaturePattern::Inputs dependsOn{7};
  const std::vector<CurvaturePattern::Inputs> inputsOf{{0}, {1}};
  // An operator short of operands, a value left over, an input out of range.
  const Instruction x{OpCode::Variable, 0, 0};
  const Instruction y{OpCode::Variable, 0, 1};
  const Instruction mul{OpCode::Mul, 0, 0};
  EXPECT_FALSE(pattern.Add(std::vector<Instruction>{x, mul}, inputsOf, dependsOn));
  EXPECT_TRUE(dependsOn.empty());
  EXPECT_FALSE(pattern.Add(std::vector<Instruction>{x, y}, inputsOf, dependsOn));
  EXPECT_FALSE(pattern.Add(std::vector<Instruction>{x}, {{5}}, dependsOn));
  EXPECT_FALSE(
      pattern.Add(std::vector<Instruction>{Instruction{OpCode::None, 0, 0}}, inputsOf, dependsOn));
}

}  // namespace
}  // namespace varkolin
