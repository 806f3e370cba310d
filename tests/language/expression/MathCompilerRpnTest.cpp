/*
 * Tests the compiler stages that turn tokens into postfix instructions, check those instructions,
 * locate sub-expressions in them and write them back as text. Compile runs the whole path from
 * text. Parse builds instruction lists by hand from words. Most cases compare either kind of list
 * through Show's comma-separated rendering, or compare the text that ReconstructExpression writes.
 * A seeded random tree writer closes the loop: each generated list must come back unchanged after
 * being written as text and compiled again.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/text/InvariantNumber.h"
#include "tests/language/expression/CompilerTestText.h"

namespace varkolin {
namespace {

using test_support::Printable;
using test_support::Show;

// Keeps the compiled code together with the name table it was compiled against, because Show needs
// that same table to print variables by name.
struct Compiled {
  std::vector<Instruction> code;
  std::vector<std::string> names;
};

// Runs tokenize, token verification, compilation and postfix verification in that order. Each
// stage's failure is only an EXPECT that carries the text and message, so the later stages still
// run and the test reports every failing stage.
Compiled Compile(const std::string& text) {
  std::vector<Token> tokens;
  Compiled c;
  const auto r = MathCompiler::TokenizeExpression(text, tokens);
  EXPECT_TRUE(r.ok) << text << ": " << r.message;
  int count = 0;
  std::string message;
  // VerifyTokens fills c.names with the distinct variables it meets. CompileRpn then resolves each
  // variable against this table, so indices follow first appearance in the text.
  EXPECT_TRUE(MathCompiler::VerifyTokens(tokens, true, count, c.names, message))
      << text << ": " << message;
  c.code = MathCompiler::CompileRpn(tokens, c.names);
  EXPECT_TRUE(MathCompiler::VerifyRpn(c.code, message)) << text << ": " << message;
  return c;
}

// The inverse of Show for hand-written code: names in `names` are
// variables, numbers are constants, anything else an opcode member name.
std::vector<Instruction> Parse(const std::string& text, const std::vector<std::string>& names) {
  std::vector<Instruction> code;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    double v = 0.0;
    // Numbers are tried before names and opcodes, so a word such as "-3" becomes a single negative
    // constant; the case "2^-3" relies on this.
    if (InvariantNumber::TryParse(word, v)) {
      code.push_back({OpCode::Number, v, 0});
      continue;
    }
    bool found = false;
    // The first matching position wins, so a duplicated name always resolves to its earliest
    // index.
    for (std::size_t i = 0; i < names.size() && !found; ++i) {
      if (names[i] == word) {
        code.push_back({OpCode::Variable, 0.0, static_cast<int>(i)});
        found = true;
      }
    }
    // Each OpCode value below kOpCodeCount is compared by its printed name. A word that matches
    // nothing adds no instruction and only fails the expectation below.
    for (int v2 = 0; v2 < kOpCodeCount && !found; ++v2) {
      if (OpCodeName(static_cast<OpCode>(v2)) == word) {
        code.push_back({static_cast<OpCode>(v2), 0.0, 0});
        found = true;
      }
    }
    EXPECT_TRUE(found) << word;
  }
  return code;
}

struct CompileCase {
  const char* expr;
  const char* postfix;
  // Lets gtest print a failing case as its expression instead of raw pointer bytes.
  friend void PrintTo(const CompileCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerPostfix : public ::testing::TestWithParam<CompileCase> {};

TEST_P(MathCompilerPostfix, FollowsPrecedenceAndAssociativity) {
  const auto& c = GetParam();
  const auto compiled = Compile(c.expr);
  EXPECT_EQ(Show(compiled.code, compiled.names), c.postfix) << c.expr;
}

// Left-associative chains such as "1 - 2 - 3" emit each operator as soon as its right operand is
// done. Pow is right-associative, so both exponents come first. Unary minus binds looser than ^
// ("-x^2" gives Pow then Neg) but tighter than * and +. A minus directly before a literal exponent
// folds into the constant. "2x" shows implicit multiplication. In the comparison cases, < and >=
// bind tighter than == and <>, and And binds tighter than Or.
INSTANTIATE_TEST_SUITE_P(
    Operators, MathCompilerPostfix,
    ::testing::Values(
        CompileCase{"1 - 2 - 3", "1, 2, Sub, 3, Sub"},
        CompileCase{"2 ^ 3 ^ 2", "2, 3, 2, Pow, Pow"},
        CompileCase{"2 * 3 ^ 2", "2, 3, 2, Pow, Mul"},
        CompileCase{"a < b and c > d or e", "a, b, Smaller, c, d, Greater, And, e, Or"},
        CompileCase{"a or b and c", "a, b, c, And, Or"},
        CompileCase{"a == b < c", "a, b, c, Smaller, EqualEquals"},
        CompileCase{"a <> b >= c <= d", "a, b, c, GreaterEqual, d, SmallerEqual, NotEqual"},
        CompileCase{"-(x+1)^2", "x, 1, Add, 2, Pow, Neg"}, CompileCase{"2^-x", "2, x, Neg, Pow"},
        CompileCase{"-x^2", "x, 2, Pow, Neg"}, CompileCase{"-x*y", "x, Neg, y, Mul"},
        CompileCase{"-x+y", "x, Neg, y, Add"}, CompileCase{"-2^2", "2, 2, Pow, Neg"},
        CompileCase{"2^-3", "2, -3, Pow"}, CompileCase{"2x", "2, x, Mul"},
        CompileCase{"x/y*z", "x, y, Div, z, Mul"}));

// A function emits its arguments in order and then its opcode. An if emits condition, true value
// and false value, then If. So nested ifs put the inner If directly after its own three operands,
// wherever the nesting sits.
INSTANTIATE_TEST_SUITE_P(
    FunctionsAndIf, MathCompilerPostfix,
    ::testing::Values(CompileCase{"max(a, b)", "a, b, Max"},
                      CompileCase{"sin(x)^2", "x, Sin, 2, Pow"},
                      CompileCase{"max(1, min(x, 3)) + 1", "1, x, 3, Min, Max, 1, Add"},
                      CompileCase{"sqrt(-x)", "x, Neg, Sqrt"},
                      CompileCase{"-sin(x)", "x, Sin, Neg"},
                      CompileCase{"if c then a else b", "c, a, b, If"},
                      CompileCase{"if x > 0 then 1 else 2", "x, 0, Greater, 1, 2, If"},
                      CompileCase{"if a then if b then 1 else 2 else 3", "a, b, 1, 2, If, 3, If"},
                      CompileCase{"if a then 1 else if b then 2 else 3", "a, 1, b, 2, 3, If, If"},
                      CompileCase{"if (if a then b else c) then 1 else 2", "a, b, c, If, 1, 2, If"},
                      CompileCase{"if a then b + 1 else c", "a, b, 1, Add, c, If"},
                      CompileCase{"if a then b else c + 1", "a, b, c, 1, Add, If"},
                      CompileCase{"1 + if a then b else c", "1, a, b, c, If, Add"},
                      CompileCase{"x + (if c then a else b)", "x, c, a, b, If, Add"},
                      CompileCase{"max(if a then b else c, d)", "a, b, c, If, d, Max"}));

TEST(MathCompilerRpn, CompilerSkipsUnknownTokensAndStrayParentheses) {
  // Such arrays are refused by the token verifier; the compiler still must
  // not fail on them.
  std::vector<Token> raw;
  // The lexer refuses "x)(y" for its parentheses; these are its tokens.
  for (const char* part : {"x", ")", "(", "y"}) {
    // Tokens are built one by one from text here, because the lexer would refuse this parenthesis
    // order.
    raw.push_back(MathCompiler::AssignTokenProperties(part, part));
  }
  // With implicit multiplication on, the stray ")(" between x and y still yields a Mul, while the
  // parentheses themselves leave no instruction.
  const auto tokens = MathCompiler::NormalizeTokens(raw, true, true);
  const std::vector<std::string> names{"x", "y"};
  EXPECT_EQ(Show(MathCompiler::CompileRpn(tokens, names), names), "x, y, Mul");

  // ">>" lexes as one token that is no operator. The compiler drops it, leaving two loose
  // operands.
  ASSERT_TRUE(MathCompiler::LexExpression("a >> b", raw).ok);
  const std::vector<std::string> ab{"a", "b"};
  EXPECT_EQ(Show(MathCompiler::CompileRpn(MathCompiler::NormalizeTokens(raw, true, true), ab), ab),
            "a, b");
}

TEST(MathCompilerRpn, UnknownNamesGetIndexMinusOneAndAreRefusedWithACount) {
  std::vector<Token> tokens;
  ASSERT_TRUE(MathCompiler::TokenizeExpression("x + z", tokens).ok);
  const std::vector<std::string> names{"x"};
  // "z" is absent from the table, so the code is x, z, Add, and z's index is the middle
  // instruction's.
  const auto code = MathCompiler::CompileRpn(tokens, names);
  ASSERT_EQ(code.size(), 3u);
  EXPECT_EQ(code[1].VariableIndex, -1);

  std::string message;
  // Without a variable count, VerifyRpn checks only the stack shape, so the -1 index passes. Given
  // a count, every index must fall in [0, count).
  EXPECT_TRUE(MathCompiler::VerifyRpn(code, message));  // shape only
  EXPECT_FALSE(MathCompiler::VerifyRpn(code, message, 1));
  EXPECT_EQ(message, "SRPN Syntax Error: Invalid variable index -1 at instruction 1.");
  // A count of 0 refuses even index 0, because the range is empty.
  EXPECT_FALSE(MathCompiler::VerifyRpn(Parse("x", names), message, 0));
  EXPECT_EQ(message, "SRPN Syntax Error: Invalid variable index 0 at instruction 0.");
  EXPECT_TRUE(MathCompiler::VerifyRpn(Parse("x x Add", names), message, 1));
  // An unresolved variable is written with its raw index after VAR_.
  EXPECT_EQ(MathCompiler::ReconstructExpression(code, names), "x + VAR_-1");
}

TEST(MathCompilerRpn, NameLookupWorksForLongNameTables) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("v" + std::to_string(i));
  names.push_back("v7");  // a duplicate keeps the first position
  std::vector<Token> tokens;
  ASSERT_TRUE(MathCompiler::TokenizeExpression("v99 + v7 + w", tokens).ok);
  const auto code = MathCompiler::CompileRpn(tokens, names);
  EXPECT_EQ(code[0].VariableIndex, 99);
  EXPECT_EQ(code[1].VariableIndex, 7);
  // The code is v99, v7, Add, w, Add, so w sits at instruction 3.
  EXPECT_EQ(code[3].VariableIndex, -1);
}

struct VerifyCase {
  const char* code;
  const char* message;
  friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << Printable(c.code); }
};

class MathCompilerVerifyRpn : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(MathCompilerVerifyRpn, WordsTheFirstFault) {
  const auto& c = GetParam();
  // Presetting the message shows that a passing check overwrites it with the empty string.
  std::string message = "stale";
  // Only "x" is a name, so every other word in a case is a number or an opcode.
  const bool ok = MathCompiler::VerifyRpn(Parse(c.code, {"x"}), message);
  EXPECT_EQ(message, c.message) << c.code;
  EXPECT_EQ(ok, std::string(c.message).empty());
}

// Only the first fault is worded. "1 2 If" reports the if structure rather than a generic operand
// count. A lone "1 2" reports how many elements remain, and the empty list is accepted.
INSTANTIATE_TEST_SUITE_P(
    Code, MathCompilerVerifyRpn,
    ::testing::Values(
        VerifyCase{"", ""}, VerifyCase{"x", ""}, VerifyCase{"x 1 2 If", ""},
        VerifyCase{"1 2",
                   "SRPN Syntax Error: Unbalanced expression. Execution leaves 2 loose elements "
                   "on the stack."},
        VerifyCase{"Add",
                   "SRPN Syntax Error: Missing operands for operator 'Add' at instruction 0."},
        VerifyCase{"1 Max",
                   "SRPN Syntax Error: Missing operands for operator 'Max' at instruction 1."},
        VerifyCase{"1 2 If",
                   "SRPN Syntax Error: Invalid 'if' structure at instruction 2. Missing condition, "
                   "true-value, or false-value."},
        VerifyCase{"Sqrt",
                   "SRPN Syntax Error: Missing argument for function 'Sqrt' at instruction 0."},
        VerifyCase{
            "ArcCotanh",
            "SRPN Syntax Error: Missing argument for function 'ArcCotanh' at instruction 0."},
        VerifyCase{"x None",
                   "SRPN Syntax Error: Invalid instruction with OpCode 'None' at instruction 1."},
        VerifyCase{"x Greater",
                   "SRPN Syntax Error: Missing operands for operator 'Greater' at instruction 1."},
        VerifyCase{"x 1 Mul", ""}));

TEST(MathCompilerRpn, VerifierRefusesBytesThatNameNoOpCode) {
  std::string message;
  // A value cast to OpCode that matches no member is reported by its number, not by a name.
  const std::vector<Instruction> code{{OpCode::Number, 1.0, 0}, {static_cast<OpCode>(62), 0.0, 0}};
  EXPECT_FALSE(MathCompiler::VerifyRpn(code, message));
  EXPECT_EQ(message, "SRPN Syntax Error: Invalid instruction with OpCode '62' at instruction 1.");
}

TEST(MathCompilerRpn, SubExpressionStarts) {
  const std::vector<std::string> names{"x", "y", "z", "c"};
  // The code runs 0 x, 1 y, 2 z, 3 Mul, 4 Add, 5 c, 6 x, 7 y, 8 If, 9 Sqrt, 10 Sub. The start of
  // each end index is where the operand tree ending there begins. Mul at 3 covers y z, so it
  // starts at 1. If at 8 and Sqrt at 9 both start at c (5), and the final Sub covers everything
  // from 0.
  const auto code = Parse("x y z Mul Add c x y If Sqrt Sub", names);
  const int expected[] = {0, 1, 2, 1, 0, 5, 6, 7, 5, 5, 0};
  for (int end = 0; end < static_cast<int>(code.size()); ++end) {
    EXPECT_EQ(MathCompiler::GetSubExpressionStartIndex(code, end), expected[end]) << end;
  }
  // Indices outside the code, and an operator whose operands are missing, all give -1.
  EXPECT_EQ(MathCompiler::GetSubExpressionStartIndex(code, -1), -1);
  EXPECT_EQ(MathCompiler::GetSubExpressionStartIndex(code, 11), -1);
  EXPECT_EQ(MathCompiler::GetSubExpressionStartIndex(Parse("x Add", names), 1), -1);

  // Both ends of a slice are inclusive. An end past the code, or an end before the start, gives an
  // empty slice.
  EXPECT_EQ(Show(MathCompiler::SliceInstructions(code, 1, 3), names), "y, z, Mul");
  EXPECT_TRUE(MathCompiler::SliceInstructions(code, 3, 11).empty());
  EXPECT_TRUE(MathCompiler::SliceInstructions(code, 3, 2).empty());
}

// ---- MathCompilerReconstruction --------------------------------------------------------

struct TextCase {
  const char* code;
  const char* text;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << Printable(c.code); }
};

class MathCompilerReconstruction : public ::testing::TestWithParam<TextCase> {};

TEST_P(MathCompilerReconstruction, UsesTheFewestParentheses) {
  const auto& c = GetParam();
  // Seven names let each case use x to z and a to d directly as variable words.
  const std::vector<std::string> names{"x", "y", "z", "a", "b", "c", "d"};
  EXPECT_EQ(MathCompiler::ReconstructExpression(Parse(c.code, names), names), c.text) << c.code;
}

// Parentheses appear only where reading back would regroup. The right operand of Sub, Div or a
// comparison is wrapped when it has equal precedence. The left operand of Pow is wrapped, since
// Pow is right-associative. A right Add under Add or Sub is written bare. Boolean operators are
// written in capitals.
INSTANTIATE_TEST_SUITE_P(
    Operators, MathCompilerReconstruction,
    ::testing::Values(
        TextCase{"x y Add z Mul", "(x + y) * z"}, TextCase{"x y z Mul Add", "x + y * z"},
        TextCase{"x y z Add Add", "x + y + z"}, TextCase{"x y z Sub Add", "x + y - z"},
        TextCase{"x y z Add Sub", "x - (y + z)"}, TextCase{"x y Sub z Sub", "x - y - z"},
        TextCase{"x y z Mul Div", "x / (y * z)"}, TextCase{"x y z Div Mul", "x * y / z"},
        TextCase{"x y Pow z Pow", "(x ^ y) ^ z"}, TextCase{"x y z Pow Pow", "x ^ y ^ z"},
        TextCase{"a b c Smaller Smaller", "a < (b < c)"},
        TextCase{"a b Smaller c Smaller", "a < b < c"}, TextCase{"a b And c Or", "a AND b OR c"},
        TextCase{"a b c Or And", "a AND (b OR c)"}, TextCase{"a b Xor", "a XOR b"},
        TextCase{"a b NotEqual c EqualEquals", "a <> b == c"},
        TextCase{"a b c GreaterEqual SmallerEqual", "a <= (b >= c)"}));

// A negated or negative base of Pow is wrapped, while a negative exponent is not. A negated call
// is written bare for sin but wrapped for max. Numbers are printed in exponent form, as in 1E+21.
INSTANTIATE_TEST_SUITE_P(
    SignsAndLiterals, MathCompilerReconstruction,
    ::testing::Values(TextCase{"x Neg 2 Pow", "(-x) ^ 2"}, TextCase{"2 x Neg Pow", "2 ^ -x"},
                      TextCase{"-2 x Pow", "(-2) ^ x"}, TextCase{"x -2 Pow", "x ^ -2"},
                      TextCase{"-2 x Mul", "-2 * x"}, TextCase{"x y Add Neg", "-(x + y)"},
                      TextCase{"x Sin Neg", "-sin(x)"}, TextCase{"a b Max Neg", "-(max(a, b))"},
                      TextCase{"x Neg Neg", "--x"}, TextCase{"x 2 Pow Neg", "-(x ^ 2)"},
                      TextCase{"c a b If Neg", "-(if c then a else b)"},
                      TextCase{"0.5 1E+21 Add 1E-05 Mul", "(0.5 + 1E+21) * 1E-05"}));

// Calls are written in lowercase with comma-separated arguments, including Mod as mod(a, b). An if
// used as an operand of another operator is wrapped. An empty list gives empty text.
INSTANTIATE_TEST_SUITE_P(
    CallsAndIf, MathCompilerReconstruction,
    ::testing::Values(TextCase{"c a b If", "if c then a else b"},
                      TextCase{"x c a b If Add", "x + (if c then a else b)"},
                      TextCase{"c a b If x Mul", "(if c then a else b) * x"},
                      TextCase{"a b 1 2 If 3 If", "if a then if b then 1 else 2 else 3"},
                      TextCase{"a b Mod", "mod(a, b)"}, TextCase{"a b Min", "min(a, b)"},
                      TextCase{"x y Add Sqrt", "sqrt(x + y)"},
                      TextCase{"x ArcCotanh", "arccotanh(x)"}, TextCase{"x Log10", "log10(x)"},
                      TextCase{"a b Max 2 Pow", "max(a, b) ^ 2"},
                      TextCase{"x Sin 2 Pow", "sin(x) ^ 2"}, TextCase{"", ""}));

TEST(MathCompilerText, VariablesWithoutNamesAreNumbered) {
  const std::vector<Instruction> code{{OpCode::Variable, 0.0, 3}};
  // Without a table, and with a table too short for index 3, a variable falls back to VAR_ and its
  // index.
  EXPECT_EQ(MathCompiler::ReconstructExpression(code), "VAR_3");
  const std::vector<std::string> names{"x"};
  EXPECT_EQ(MathCompiler::ReconstructExpression(code, names), "VAR_3");
}

TEST(MathCompilerText, DamagedCodeNeverReadsOutOfBounds) {
  // Expected results for damaged lists: an operator without operands leaves just its symbol, None
  // writes nothing, and only the first of two loose values is written.
  EXPECT_EQ(MathCompiler::ReconstructExpression(Parse("Add", {})), " + ");
  EXPECT_EQ(MathCompiler::ReconstructExpression(Parse("None", {})), "");
  EXPECT_EQ(MathCompiler::ReconstructExpression(Parse("1 2", {})), "1");
}

TEST(MathCompilerText, OperatorStrings) {
  EXPECT_EQ(MathCompiler::GetOperatorString(OpCode::Add), "+");
  EXPECT_EQ(MathCompiler::GetOperatorString(OpCode::NotEqual), "<>");
  EXPECT_EQ(MathCompiler::GetOperatorString(OpCode::Xor), "XOR");
  // Opcodes with no infix symbol, such as If and Mod, map to "?".
  EXPECT_EQ(MathCompiler::GetOperatorString(OpCode::If), "?");
  EXPECT_EQ(MathCompiler::GetOperatorString(OpCode::Mod), "?");
}

// Random trees written as text by the reconstruction and compiled again
// give back the same code. Shapes the text cannot carry are not generated:
// an if as a condition (the language has no "if if"), Xor and Log10 (no
// spelling), a negated positive literal (it reads back as a negative
// literal), and a right operand of the same chain (x + (y - z) is written
// x + y - z, which reads back regrouped).
class TreeWriter {
 public:
  // A fixed seed makes the sequence of trees, and so any failure, repeat from run to run.
  explicit TreeWriter(unsigned seed) : rng_(seed) {}

  // Builds one tree into code_ in postfix order. The root has no parent.
  std::vector<Instruction> Make(int depth) {
    code_.clear();
    Node(depth, OpCode::None, false);
    return code_;
  }

 private:
  // parent and right describe the slot being filled, so the draw can refuse shapes that would read
  // back differently. Depth 0 always gives a leaf; otherwise a leaf comes with probability 25 in
  // 100.
  OpCode Node(int depth, OpCode parent, bool right) {
    std::uniform_int_distribution<int> pick(0, 99);
    if (depth == 0 || pick(rng_) < 25) return Leaf(parent);
    static constexpr OpCode kOps[] = {
        OpCode::Add,       OpCode::Sub,          OpCode::Mul,          OpCode::Div,
        OpCode::Pow,       OpCode::Greater,      OpCode::Smaller,      OpCode::EqualEquals,
        OpCode::NotEqual,  OpCode::GreaterEqual, OpCode::SmallerEqual, OpCode::And,
        OpCode::Or,        OpCode::If,           OpCode::Mod,          OpCode::Min,
        OpCode::Max,       OpCode::Neg,          OpCode::Sqrt,         OpCode::Sin,
        OpCode::ArcCotanh, OpCode::Round};
    std::uniform_int_distribution<std::size_t> which(0, std::size(kOps) - 1);
    OpCode op;
    // Redraws until the op is allowed in this slot. The loop ends because only Add, Sub, Mul, Div
    // or a nested If can be refused, and the list holds other ops.
    for (;;) {
      op = kOps[which(rng_)];
      const bool regroups =
          right && (((op == OpCode::Add || op == OpCode::Sub) && parent == OpCode::Add) ||
                    ((op == OpCode::Mul || op == OpCode::Div) && parent == OpCode::Mul));
      const bool ifCondition = op == OpCode::If && parent == OpCode::If && !right;
      if (!regroups && !ifCondition) break;
    }
    if (op == OpCode::If) {
      // Only the condition is marked with parent If and right false. The two branches pass None,
      // so any op, including another If, may fill them.
      Node(depth - 1, OpCode::If, false);  // condition: "right" false marks it
      Node(depth - 1, OpCode::None, true);
      Node(depth - 1, OpCode::None, true);
    } else if (op >= OpCode::Neg) {
      // The op is passed as parent so that Leaf knows when it sits under Neg.
      Node(depth - 1, op, false);
    } else {
      Node(depth - 1, op, false);
      Node(depth - 1, op, true);
    }
    // The op is pushed after its operands, which is what makes the list postfix.
    code_.push_back({op, 0.0, 0});
    return op;
  }

  // k from 0 to 4 picks one of the five variables named in the test. k from 5 to 9 picks a
  // constant from kValues.
  OpCode Leaf(OpCode parent) {
    std::uniform_int_distribution<int> pick(0, 9);
    const int k = pick(rng_);
    if (k < 5) {
      code_.push_back({OpCode::Variable, 0.0, k});
      return OpCode::Variable;
    }
    static constexpr double kValues[] = {2.0, -3.5, 0.25, 1e21, -1e-7};
    double v = kValues[k - 5];
    // Under Neg a positive literal is flipped. For example, k = 5 draws 2.0, which becomes -2.0,
    // so the shape the header comment excludes never appears.
    if (parent == OpCode::Neg && v > 0) v = -v;
    code_.push_back({OpCode::Number, v, 0});
    return OpCode::Number;
  }

  std::mt19937 rng_;
  // Reused by every Make call and cleared at its start.
  std::vector<Instruction> code_;
};

TEST(MathCompilerText, ReconstructedTextCompilesBackToTheSameCode) {
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  TreeWriter writer(20240607u);
  for (int n = 0; n < 3000; ++n) {
    const auto code = writer.Make(5);
    const std::string text = MathCompiler::ReconstructExpression(code, names);
    std::vector<Token> tokens;
    ASSERT_TRUE(MathCompiler::TokenizeExpression(text, tokens).ok) << text;
    int count = 0;
    // VerifyTokens orders its names by first appearance, which need not match the generator's
    // indices, so that list is set aside.
    std::vector<std::string> used;
    std::string message;
    ASSERT_TRUE(MathCompiler::VerifyTokens(tokens, true, count, used, message))
        << text << ": " << message;
    // Compiling against the fixed table gives each variable the same index the generator chose, so
    // the two renderings are comparable.
    const auto again = MathCompiler::CompileRpn(tokens, names);
    ASSERT_EQ(Show(again, names), Show(code, names)) << text;
  }
}

}  // namespace
}  // namespace varkolin
