/*
 * Checks MathCompiler::OptimizeRpn, which rewrites postfix code by folding constants, dropping
 * neutral operands and merging literals along chains of one operator. Each worked example is
 * compiled, optimised, printed with Show, and compared bit for bit with ReferenceOptimize, a slow
 * rewriter applying the same rules one at a time and rescanning from the start. The result must
 * still pass VerifyRpn. Fixed tests cover empty, malformed, very long and very deep code, and a
 * final test compares both rewriters on 40000 random programs from RandomCode.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Operations.h"
#include "language/text/InvariantNumber.h"
#include "tests/language/expression/CompilerTestText.h"

namespace varkolin {
namespace {

using test_support::Printable;
using test_support::Show;

// Runs the compiler's stages in order: tokenising, verifying tokens (which fills names, later used
// by Show to print variables), building postfix code and verifying it. It reports a failing stage
// without stopping, so the caller still gets the code.
std::vector<Instruction> CompileOnly(const std::string& text, std::vector<std::string>& names) {
  std::vector<Token> tokens;
  EXPECT_TRUE(MathCompiler::TokenizeExpression(text, tokens).ok) << text;
  int count = 0;
  std::string message;
  EXPECT_TRUE(MathCompiler::VerifyTokens(tokens, true, count, names, message)) << message;
  auto code = MathCompiler::CompileRpn(tokens, names);
  EXPECT_TRUE(MathCompiler::VerifyRpn(code, message)) << message;
  return code;
}

// Compares values by bit pattern, so 0.0 and -0.0 differ and two identical NaNs match, which a
// plain == would get the other way round.
bool SameCode(const std::vector<Instruction>& a, const std::vector<Instruction>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Op != b[i].Op || a[i].VariableIndex != b[i].VariableIndex ||
        std::bit_cast<std::uint64_t>(a[i].Value) != std::bit_cast<std::uint64_t>(b[i].Value)) {
      return false;
    }
  }
  return true;
}

// ---- Reference -------------------------------------------------------------
// The rewrite rules applied the plain way: scan from the first instruction,
// rewrite at the first position where a rule applies, and start the scan
// again from the first instruction, until a whole pass changes nothing.
// Cubic at worst; used only on small expressions to check the optimiser
// gives the same code. Constants fold through the opcode table's own
// folding, which OperationsTest holds against the evaluator.

using Code = std::vector<Instruction>;

// Walks back from end, keeping missing, the number of values still needed. Codes 1 and 2 lower it
// by one, codes 3–16 and 18–20 raise it by one, code 17 raises it by two, and other codes leave it
// alone. The first position where missing reaches zero is the start of the operand ending at end;
// -1 means the code ran out first or end was out of range. Example: a code in 3–16 at end, then 2,
// then 1 moves missing 1→2→1→0, so the start is end − 2.
int RefStart(const Code& w, int end) {
  if (end < 0 || end >= static_cast<int>(w.size())) return -1;
  int missing = 1;
  for (int p = end; p >= 0; --p) {
    const int v = static_cast<int>(w[static_cast<std::size_t>(p)].Op);
    if (v == 1 || v == 2) {
      --missing;
    } else if ((v >= 3 && v <= 16) || (v >= 18 && v <= 20)) {
      ++missing;
    } else if (v == 17) {
      missing += 2;
    }
    if (missing == 0) return p;
  }
  return -1;
}

// True only when the range is one instruction and that instruction is a Number, so an operand
// counts as constant only when it is a literal.
bool IsSingleNumber(const Code& w, int from, int to) {
  return from == to && w[static_cast<std::size_t>(from)].Op == OpCode::Number;
}

// One rewrite at position i, or false when none applies there.
bool RefRewriteAt(Code& w, int i) {
  const auto at = [&](int p) -> Instruction& { return w[static_cast<std::size_t>(p)]; };
  const auto erase = [&](int from, int to) {  // inclusive
    w.erase(w.begin() + from, w.begin() + to + 1);
  };
  const OpCode x = at(i).Op;
  // Only these eight operators are tried as binary rewrites; requiring i > 1 leaves room for two
  // operands before the operator.
  const bool binary = x == OpCode::Add || x == OpCode::Sub || x == OpCode::Mul ||
                      x == OpCode::Div || x == OpCode::Pow || x == OpCode::Mod ||
                      x == OpCode::Min || x == OpCode::Max;
  if (i > 1 && binary) {
    // rs is where the right operand starts and ls where the left one starts; if either is not
    // found, nothing is rewritten at this position.
    const int rs = RefStart(w, i - 1);
    const int ls = rs > 0 ? RefStart(w, rs - 1) : -1;
    if (rs >= 0 && ls >= 0) {
      // ac and bc say whether each operand is a single literal. a and b hold its value, or 0 when
      // it is not one, which is why every rule tests the flag before the value.
      const bool ac = IsSingleNumber(w, ls, rs - 1);
      const bool bc = IsSingleNumber(w, rs, i - 1);
      const double a = ac ? at(ls).Value : 0.0;
      const double b = bc ? at(rs).Value : 0.0;
      // Replaces the span from the left operand to the operator with one Number; for example 2, 3,
      // Mul at positions 0–2 becomes 6.
      const auto constant = [&](double v) {
        erase(ls, i);
        w.insert(w.begin() + ls, Instruction{OpCode::Number, v, 0});
        return true;
      };
      const auto leaveLeft = [&] {
        erase(rs, i);
        return true;
      };
      // Erases the operator before the left operand, because erasing the left operand first would
      // shift the operator away from position i.
      const auto leaveRight = [&] {
        erase(i, i);
        erase(ls, rs - 1);
        return true;
      };
      // Fold gives no value for pairs it does not fold, as for 1/0 or 0^-1 below; then no other
      // rule applies to two literals.
      if (ac && bc) {
        if (const auto r = Operations::Fold(x, a, b)) return constant(*r);
      } else if (ac || bc) {
        switch (x) {
          case OpCode::Add:
            if (ac && a == 0) return leaveRight();
            if (bc && b == 0) return leaveLeft();
            break;
          case OpCode::Sub:
            if (bc && b == 0) return leaveLeft();
            break;
          case OpCode::Mul:
            if (ac && a == 1) return leaveRight();
            if (bc && b == 1) return leaveLeft();
            break;
          case OpCode::Div:
            if (bc && b == 1) return leaveLeft();
            break;
          case OpCode::Pow:
            if (bc && b == 1) return leaveLeft();
            // x^0 and 1^x become 1 whatever the other operand is, while 0^x is kept, as the cases
            // below expect.
            if ((bc && b == 0) || (ac && a == 1)) return constant(1.0);
            // x^0.5 keeps the left operand, turns the operator into Sqrt and erases only the 0.5.
            if (bc && b == 0.5) {
              at(i).Op = OpCode::Sqrt;
              erase(rs, i - 1);
              return true;
            }
            break;
          default:
            break;
        }
        // Chains. The inner node ends at `innerEnd`; Z ends just before it.
        const auto innerParts = [&](int innerEnd, int& ys, int& zs) {
          zs = RefStart(w, innerEnd - 1);
          ys = zs > 0 ? RefStart(w, zs - 1) : -1;
        };
        // Handles (Y op Z) op b with op Add or Mul: b merges into whichever of Y or Z is a
        // literal, Y first. Example: x+1+2 is x, 1, Add, 2, Add, so i = 4, rs = 3 and ls = 0. Z is
        // the 1 at position 1; it becomes 3 and positions 3–4 go, leaving x, 3, Add.
        if ((x == OpCode::Add || x == OpCode::Mul) && bc && at(rs - 1).Op == x) {
          int ys = 0, zs = 0;
          innerParts(rs - 1, ys, zs);
          // A merge whose result is not finite is refused and the next candidate is tried, so
          // chains that would overflow stay as written.
          const auto merge = [&](int p) {
            const double m = x == OpCode::Add ? at(p).Value + b : at(p).Value * b;
            if (!std::isfinite(m)) return false;
            at(p).Value = m;
            erase(rs, i);
            return true;
          };
          if (IsSingleNumber(w, ys, zs - 1) && merge(ys)) return true;
          if (IsSingleNumber(w, zs, rs - 2) && merge(zs)) return true;
        }
        // Handles a op (Y op Z). The operator at i is erased before the literal at ls so that ls
        // still points at it.
        if ((x == OpCode::Add || x == OpCode::Mul) && ac && at(i - 1).Op == x) {
          int ys = 0, zs = 0;
          innerParts(i - 1, ys, zs);
          const auto merge = [&](int p) {
            const double m = x == OpCode::Add ? a + at(p).Value : a * at(p).Value;
            if (!std::isfinite(m)) return false;
            at(p).Value = m;
            erase(i, i);
            erase(ls, ls);
            return true;
          };
          if (IsSingleNumber(w, ys, zs - 1) && merge(ys)) return true;
          if (IsSingleNumber(w, zs, i - 2) && merge(zs)) return true;
        }
        // Handles (Y − Z) − b: a literal Z becomes Z + b, or else a literal Y becomes Y − b. So
        // x-1-2 gives x, 3, Sub and (1-x)-2 gives -1, x, Sub.
        if (x == OpCode::Sub && bc && at(rs - 1).Op == OpCode::Sub) {
          int ys = 0, zs = 0;
          innerParts(rs - 1, ys, zs);
          if (IsSingleNumber(w, zs, rs - 2) && std::isfinite(at(zs).Value + b)) {
            at(zs).Value += b;
            return leaveLeft();
          }
          if (IsSingleNumber(w, ys, zs - 1) && std::isfinite(at(ys).Value - b)) {
            at(ys).Value -= b;
            return leaveLeft();
          }
        }
        // Handles (Y / Z) / b with b non-zero: a literal Z becomes Z·b when that is finite and
        // non-zero, or else a literal Y becomes Y / b. So x/2/4 gives x, 8, Div, while (x/0)/2 is
        // left because its product is zero.
        if (x == OpCode::Div && bc && b != 0 && at(rs - 1).Op == OpCode::Div) {
          int ys = 0, zs = 0;
          innerParts(rs - 1, ys, zs);
          if (IsSingleNumber(w, zs, rs - 2) && std::isfinite(at(zs).Value * b) &&
              at(zs).Value * b != 0) {
            at(zs).Value *= b;
            return leaveLeft();
          }
          if (IsSingleNumber(w, ys, zs - 1) && std::isfinite(at(ys).Value / b)) {
            at(ys).Value /= b;
            return leaveLeft();
          }
        }
      }
    }
    return false;
  }
  // A one-argument function applied to a literal folds into one Number when Fold gives a value;
  // otherwise the call stays, as for sqrt(-4) or ln(0).
  if (i >= 1 && OpCodeQuery::IsOneArgumentFunction(x) && at(i - 1).Op == OpCode::Number) {
    if (const auto r = Operations::Fold(x, at(i - 1).Value, 0.0)) {
      at(i - 1) = Instruction{OpCode::Number, *r, 0};
      erase(i, i);
      return true;
    }
  }
  return false;
}

// After a rewrite, again is true, so the inner loop ends and the outer loop rescans from position
// 0. The function returns once a full pass rewrites nothing.
Code ReferenceOptimize(Code w) {
  for (bool again = true; again;) {
    again = false;
    for (int i = 0; i < static_cast<int>(w.size()) && !again; ++i) again = RefRewriteAt(w, i);
  }
  return w;
}

// ---- Worked examples -------------------------------------------------------

struct OptCase {
  const char* expr;
  const char* optimised;
  friend void PrintTo(const OptCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerOptimised : public ::testing::TestWithParam<OptCase> {};

// The same input must give the expected text, code identical to the reference bit for bit, and
// code that still verifies.
TEST_P(MathCompilerOptimised, MatchesTheRulesAndTheReference) {
  const auto& c = GetParam();
  std::vector<std::string> names;
  const auto code = CompileOnly(c.expr, names);
  const auto optimised = MathCompiler::OptimizeRpn(code);
  EXPECT_EQ(Show(optimised, names), c.optimised) << c.expr;
  const auto reference = ReferenceOptimize(code);
  EXPECT_TRUE(SameCode(optimised, reference)) << c.expr << ": " << Show(reference, names);
  std::string message;
  EXPECT_TRUE(MathCompiler::VerifyRpn(optimised, message)) << message;
}

// Operators fold only when Fold gives a value. Division or mod by zero, 0^-1 and a negative base
// to a fractional power stay as code, as do the comparison, If and And here, while 0.5^2000
// underflows to 0.
INSTANTIATE_TEST_SUITE_P(
    Folding, MathCompilerOptimised,
    ::testing::Values(
        OptCase{"2*3+x", "6, x, Add"}, OptCase{"x*(3*2)", "x, 6, Mul"}, OptCase{"1/0", "1, 0, Div"},
        OptCase{"mod(5, 0)", "5, 0, Mod"}, OptCase{"mod(-7, 3)", "-1"},
        OptCase{"min(2, 3) + max(2, 3)", "5"}, OptCase{"0/2", "0"}, OptCase{"0^-1", "0, -1, Pow"},
        OptCase{"(-8)^(1/3)", "-8, 0.3333333333333333, Pow"}, OptCase{"0.5^2000", "0"},
        OptCase{"2^10", "1024"}, OptCase{"1 > 2", "1, 2, Greater"},
        OptCase{"if 1 then 2 else 3", "1, 2, 3, If"}, OptCase{"1 and 0", "1, 0, And"}));

// Out-of-domain or overflowing calls such as sqrt(-4), ln(0), arcsin(2) and exp(1000) stay, as do
// rand, fix, neg and sec even on a constant. round takes halves to the even neighbour: 2.5 gives
// 2, 3.5 gives 4 and -2.5 gives -2.
INSTANTIATE_TEST_SUITE_P(
    Functions, MathCompilerOptimised,
    ::testing::Values(
        OptCase{"sqrt(4)", "2"}, OptCase{"sqrt(-4)", "-4, Sqrt"}, OptCase{"ln(0)", "0, Ln"},
        OptCase{"log(100)", "2"}, OptCase{"frac(-2.5)", "0.5"}, OptCase{"round(2.5)", "2"},
        OptCase{"round(3.5)", "4"}, OptCase{"round(-2.5)", "-2"}, OptCase{"sin(0)", "0"},
        OptCase{"rand(1)", "1, Rand"}, OptCase{"fix(2.7)", "2.7, Fix"}, OptCase{"-(3)", "3, Neg"},
        OptCase{"sec(0)", "0, Sec"}, OptCase{"exp(-1000)", "0"}, OptCase{"exp(1000)", "1000, Exp"},
        OptCase{"arcsin(2)", "2, ArcSin"}, OptCase{"arctanh(1)", "1, ArcTanh"},
        OptCase{"arccosh(1)", "0"}, OptCase{"sign(-3) + abs(-2)", "1"}, OptCase{"cbrt(-8)", "-2"},
        OptCase{"exp2(3) + exp10(2)", "108"}, OptCase{"sqrt(sqrt(16))", "2"}));

// A literal 0, 1 or 0.5 on the matching side drops out, while 0-x, 0^x and max with a literal
// stay. In x^(1/2) the 1/2 folds to 0.5 first, which lets the Sqrt rule apply.
INSTANTIATE_TEST_SUITE_P(Identities, MathCompilerOptimised,
                         ::testing::Values(OptCase{"x+0", "x"}, OptCase{"0+x", "x"},
                                           OptCase{"x-0", "x"}, OptCase{"x*1", "x"},
                                           OptCase{"1*x", "x"}, OptCase{"x/1", "x"},
                                           OptCase{"x^1", "x"}, OptCase{"x^0", "1"},
                                           OptCase{"1^x", "1"}, OptCase{"x^0.5", "x, Sqrt"},
                                           OptCase{"0-x", "0, x, Sub"}, OptCase{"0^x", "0, x, Pow"},
                                           OptCase{"max(x, 3)", "x, 3, Max"},
                                           OptCase{"x^(1/2)", "x, Sqrt"}));

// Zero times or divided by something that is not a constant is left for the
// evaluator: the other operand may be infinite or fail (x/0, ln(0)).
INSTANTIATE_TEST_SUITE_P(ZeroIsNoShortcut, MathCompilerOptimised,
                         ::testing::Values(OptCase{"x*0", "x, 0, Mul"}, OptCase{"0*x", "0, x, Mul"},
                                           OptCase{"0/x", "0, x, Div"},
                                           OptCase{"0/(1/0)", "0, 1, 0, Div, Div"},
                                           OptCase{"ln(0)*0", "0, Ln, 0, Mul"},
                                           OptCase{"0*(1/0)", "0, 1, 0, Div, Mul"},
                                           OptCase{"0 * 5", "0"}));

// x/0.5/4 merges 0.5·4 = 2. (x - -1e308) - 1e308 merges -1e308 + 1e308 = 0, and the x - 0 identity
// then removes it.
INSTANTIATE_TEST_SUITE_P(
    Chains, MathCompilerOptimised,
    ::testing::Values(OptCase{"x+1+2", "x, 3, Add"}, OptCase{"2*(x*3)", "x, 6, Mul"},
                      OptCase{"x-1-2", "x, 3, Sub"}, OptCase{"x/2/4", "x, 8, Div"},
                      OptCase{"2+(3+x)", "5, x, Add"}, OptCase{"(1-x)-2", "-1, x, Sub"},
                      OptCase{"(1/x)/4", "0.25, x, Div"}, OptCase{"x/0.5/4", "x, 2, Div"},
                      OptCase{"x-1-2-3-4", "x, 10, Sub"}, OptCase{"(x/0)/2", "x, 0, Div, 2, Div"},
                      // A merge that makes a neutral constant lets an identity finish.
                      OptCase{"(-3+x)+3", "x"}, OptCase{"(x*2)*0.5", "x"},
                      OptCase{"x + 1e308 + -1e308", "x"},
                      // Merges that would overflow are not made.
                      OptCase{"(x + 1e308) + 1e308", "x, 1E+308, Add, 1E+308, Add"},
                      OptCase{"(x*1e200)*1e200", "x, 1E+200, Mul, 1E+200, Mul"},
                      OptCase{"1e200*(x*1e200)", "1E+200, x, 1E+200, Mul, Mul"},
                      OptCase{"(x - 1e308) - 1e308", "x, 1E+308, Sub, 1E+308, Sub"},
                      OptCase{"(x - -1e308) - 1e308", "x"},
                      OptCase{"(x/1e-200)/1e-200", "x, 1E-200, Div, 1E-200, Div"}));

// Empty code, and code with no literal operand, come back identical.
TEST(MathCompilerOptimizer, EmptyAndMinimalCodeComeBackUnchanged) {
  EXPECT_TRUE(MathCompiler::OptimizeRpn({}).empty());
  std::vector<std::string> names;
  const auto code = CompileOnly("x + y * sin(z)", names);
  EXPECT_TRUE(SameCode(MathCompiler::OptimizeRpn(code), code));
}

// ReconstructExpression adds parentheses only where the postfix order needs them, so -2^x shows as
// -(2 ^ x) and a folded negative base keeps its group, (-2) ^ x.
TEST(MathCompilerOptimizer, OptimisedCodeReadsBackAsText) {
  const std::pair<const char*, const char*> cases[] = {{"2*x^2+1", "2 * x ^ 2 + 1"},
                                                       {"x*(3*2)", "x * 6"},
                                                       {"(x+1+2)*(y/2/4)", "(x + 3) * y / 8"},
                                                       {"-2^x + (-2)^x", "-(2 ^ x) + (-2) ^ x"}};
  for (const auto& [text, shown] : cases) {
    std::vector<std::string> names;
    const auto code = MathCompiler::OptimizeRpn(CompileOnly(text, names));
    EXPECT_EQ(MathCompiler::ReconstructExpression(code, names), shown) << text;
  }
}

// Number then Add leaves the operator one operand short; the optimiser returns such code
// unchanged.
TEST(MathCompilerOptimizer, MalformedCodeIsReturnedAsItCame) {
  const std::vector<Instruction> code{{OpCode::Number, 1.0, 0}, {OpCode::Add, 0.0, 0}};
  EXPECT_TRUE(SameCode(MathCompiler::OptimizeRpn(code), code));
}

// x+1+...+1 compiles to a left-nested chain, and each + 1 merges into the literal before it, so
// 5000 ones become the single literal 5000.
TEST(MathCompilerOptimizer, LongChainsFoldCompletely) {
  std::string text = "x";
  for (int i = 0; i < 5000; ++i) text += "+1";
  std::vector<std::string> names;
  EXPECT_EQ(Show(MathCompiler::OptimizeRpn(CompileOnly(text, names)), names), "x, 5000, Add");

  // 2*(...) and 0.5*(...) alternate, as deep as a text may nest; each pair
  // merges to 1 and vanishes.
  std::string product = "x";
  for (int i = 0; i < MathCompiler::MaxNestingDepth; ++i)
    product = (i % 2 == 0 ? "2*(" : "0.5*(") + product + ")";
  EXPECT_EQ(Show(MathCompiler::OptimizeRpn(CompileOnly(product, names)), names), "x");
}

// Texts nest at most MaxNestingDepth deep, but code does not come from texts
// alone, and a chain of one-operand functions is as deep as it is long.
TEST(MathCompilerOptimizer, DeepNestingNeedsNoDeepRecursion) {
  // The chain is built directly as code, 20000 Sin instructions after one variable, with nothing
  // to fold. The size must stay depth + 1, and reconstruction must give the nested text back.
  const int depth = 20000;
  std::vector<Instruction> code{{OpCode::Variable, 0.0, 0}};
  std::string text;
  for (int i = 0; i < depth; ++i) {
    code.push_back({OpCode::Sin, 0.0, 0});
    text += "sin(";
  }
  text += "x";
  for (int i = 0; i < depth; ++i) text += ")";
  const std::vector<std::string> names{"x"};
  const auto optimised = MathCompiler::OptimizeRpn(code);
  ASSERT_EQ(optimised.size(), static_cast<std::size_t>(depth + 1));
  const std::string rebuilt = MathCompiler::ReconstructExpression(optimised, names);
  EXPECT_EQ(rebuilt, text);
}

// ---- Equivalence on random expressions -------------------------------------

class RandomCode {
 public:
  // Generates random postfix code from a fixed seed, so each run sees the same programs;
  // chainHeavy biases operators towards Add, Sub, Mul and Div, which the chain rules rewrite.
  RandomCode(unsigned seed, bool chainHeavy) : rng_(seed), chainHeavy_(chainHeavy) {}

  // Clears the buffer and appends one tree; Node appends operands before their operator, which
  // gives postfix order.
  Code Make(int depth) {
    code_.clear();
    Node(depth);
    return code_;
  }

 private:
  void Node(int depth) {
    std::uniform_int_distribution<int> pick(0, 99);
    // A node becomes a leaf at depth 0 or with 20 percent chance, so a tree has at most depth
    // levels of operators.
    if (depth == 0 || pick(rng_) < 20) {
      Leaf();
      return;
    }
    static constexpr OpCode kChain[] = {OpCode::Add, OpCode::Sub, OpCode::Mul, OpCode::Div};
    // Add, Sub, Mul and Div appear twice, which gives them twice the weight of each other
    // operator.
    static constexpr OpCode kAll[] = {
        OpCode::Add,     OpCode::Sub,     OpCode::Mul,  OpCode::Div,     OpCode::Pow,
        OpCode::Mod,     OpCode::Min,     OpCode::Max,  OpCode::Neg,     OpCode::Sqrt,
        OpCode::Ln,      OpCode::Exp,     OpCode::Frac, OpCode::Round,   OpCode::Sign,
        OpCode::ArcCosh, OpCode::ArcTanh, OpCode::Sec,  OpCode::Greater, OpCode::And,
        OpCode::If,      OpCode::Add,     OpCode::Mul,  OpCode::Sub,     OpCode::Div};
    OpCode op;
    if (chainHeavy_ && pick(rng_) < 85) {
      op = kChain[std::uniform_int_distribution<std::size_t>(0, 3)(rng_)];
    } else {
      op = kAll[std::uniform_int_distribution<std::size_t>(0, std::size(kAll) - 1)(rng_)];
    }
    // If takes three operands, one-argument functions take one, and all others take two.
    const int arity = op == OpCode::If ? 3 : (OpCodeQuery::IsOneArgumentFunction(op) ? 1 : 2);
    for (int k = 0; k < arity; ++k) Node(depth - 1);
    code_.push_back({op, 0.0, 0});
  }

  void Leaf() {
    static constexpr double kValues[] = {0.0, 1.0,  -1.0,  2.0,    0.5,    3.0,  -2.5,
                                         4.0, 10.0, 1e308, -1e308, 1e-300, 0.25, -0.0};
    std::uniform_int_distribution<int> pick(0, 99);
    // 30 percent of leaves are variables with index 0 to 2 from a second draw. The rest are
    // literals from kValues, which holds neutral constants, values near overflow and underflow,
    // and -0.0, whose sign SameCode tells apart.
    if (pick(rng_) < 30) {
      code_.push_back({OpCode::Variable, 0.0, pick(rng_) % 3});
    } else {
      code_.push_back(
          {OpCode::Number,
           kValues[std::uniform_int_distribution<std::size_t>(0, std::size(kValues) - 1)(rng_)],
           0});
    }
  }

  std::mt19937 rng_;
  bool chainHeavy_;
  Code code_;
};

TEST(MathCompilerOptimizer, SameCodeAsRescanningFromTheStart) {
  const std::vector<std::string> names{"x", "y", "z"};
  int rewritten = 0;
  for (const bool chainHeavy : {false, true}) {
    // Two fixed seeds, one per setting, give the same 40000 programs on every run.
    RandomCode gen(chainHeavy ? 7u : 11u, chainHeavy);
    for (int n = 0; n < 20000; ++n) {
      const Code code = gen.Make(6);
      // ASSERT stops at the first mismatch and prints the input, the reference result and the
      // optimiser's result.
      const Code expected = ReferenceOptimize(code);
      const Code actual = MathCompiler::OptimizeRpn(code);
      ASSERT_TRUE(SameCode(actual, expected))
          << "input:     " << Show(code, names) << "\nexpected:  " << Show(expected, names)
          << "\nactual:    " << Show(actual, names);
      // An input counts as rewritten when its length changed; the final check requires this for
      // more than half of the 40000 inputs.
      if (expected.size() != code.size()) ++rewritten;
    }
  }
  // The comparison means something only when most inputs were rewritten.
  EXPECT_GT(rewritten, 20000);
}

}  // namespace
}  // namespace varkolin
