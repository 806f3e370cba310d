/*
 * Tests the front of the compiler: syntax checking of expression text, the lexer's bounds on
 * nesting and token count, and the wording of token-verifier messages. Most cases go through
 * CheckSyntax, which runs the token checks and then the postfix verifier, and compare its first
 * message word for word. Outputs are preset to stale values to show that each call overwrites
 * them. Other tests call LexExpression, NormalizeTokens and VerifyTokens directly, or build Token
 * arrays by hand, to reach messages that ordinary text never produces.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/expression/MathParser.h"
#include "tests/language/expression/CompilerTestText.h"

namespace varkolin {
namespace {

using test_support::Printable;
using test_support::Show;

struct SyntaxCase {
  const char* expr;
  const char* message;  // "" when the expression is accepted
  friend void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerSyntaxMessages : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(MathCompilerSyntaxMessages, AreWordedExactly) {
  const auto& c = GetParam();
  int count = -1;
  std::vector<std::string> names{"stale"};
  std::vector<Token> tokens;
  // Presetting the message shows that an accepted expression leaves it empty rather than
  // untouched.
  std::string message = "stale";
  const bool ok = MathCompiler::CheckSyntax(c.expr, true, count, names, tokens, message);
  EXPECT_EQ(message, c.message) << c.expr;
  EXPECT_EQ(ok, std::string(c.message).empty()) << c.expr;
}

// A leading - or + is a unary sign and is accepted. Other operators, math or boolean, are refused
// at the start with separate wordings.
INSTANTIATE_TEST_SUITE_P(FirstToken, MathCompilerSyntaxMessages,
                         ::testing::Values(SyntaxCase{"*x", "cannot begin with an operator"},
                                           SyntaxCase{"and x",
                                                      "cannot begin with a boolean operator"},
                                           SyntaxCase{"-x", ""}, SyntaxCase{"+x", ""}));

// Messages name the offending pair of tokens. "(x) 2" is accepted because implicit multiplication
// joins a closing parenthesis and a number, while "2 3" and "x 2" are still refused.
INSTANTIATE_TEST_SUITE_P(
    Pairs, MathCompilerSyntaxMessages,
    ::testing::Values(
        SyntaxCase{"x + * y", "two operators in sequence not allowed; + *"},
        // The leading "+" is a dropped unary sign, so "*" opens the text.
        SyntaxCase{"+ *", "cannot begin with an operator"},
        SyntaxCase{"( * x)", "missing number between parentheses and operator '( *'"},
        SyntaxCase{"(and x)", "missing number between parentheses and operator '( and'"},
        SyntaxCase{"x*()", "missing expression between parentheses '( )'"},
        SyntaxCase{"(x+)", "missing expression between operator and parentheses ')'"},
        SyntaxCase{"x or or y", "two boolean operators in sequence not allowed; or or"},
        SyntaxCase{"max(1, -)", "missing expression after unary '-'"},
        SyntaxCase{"(x and)", "missing expression between boolean operator and parentheses ')'"},
        SyntaxCase{"x + and y", "operator cannot precede a boolean operator; '+ and'"},
        SyntaxCase{"x and * y", "boolean operator cannot precede a math operator; 'and *'"},
        SyntaxCase{"2 3", "missing operator; 2 3"}, SyntaxCase{"x 2", "missing operator; x 2"},
        SyntaxCase{"(x) 2", ""},
        SyntaxCase{"if then 1 else 2", "no elements found between if/then verbs"},
        SyntaxCase{"if a then else 2", "no elements found between then/else verbs"}));

// Argument counts are checked per function, and both "," and ";" separate arguments. "foo(x)"
// passes here, although without implicit multiplication the strict verifier refuses it as an
// unknown function.
INSTANTIATE_TEST_SUITE_P(
    Functions, MathCompilerSyntaxMessages,
    ::testing::Values(
        SyntaxCase{"sin x", "Missing '(' after function 'sin' at token index 0."},
        SyntaxCase{"x + sin", "Missing '(' after function 'sin' at token index 2."},
        SyntaxCase{"sin()",
                   "Function 'sin' expects exactly 1 argument but 0 were provided: sin ( )"},
        SyntaxCase{"max(1)",
                   "Function 'max' expects exactly 2 arguments but 1 were provided: max ( 1 )"},
        SyntaxCase{"min(1, 2, 3)",
                   "Function 'min' expects exactly 2 arguments but 3 were "
                   "provided: min ( 1 , 2 , 3 )"},
        SyntaxCase{"rand()",
                   "Function 'rand' expects exactly 1 argument but 0 were provided: rand ( )"},
        SyntaxCase{"sin(1; 2)",
                   "Function 'sin' expects exactly 1 argument but 2 were provided: sin ( 1 ; 2 )"},
        SyntaxCase{"max(1, min(2, 3))", ""}, SyntaxCase{"sin(max(1, 2))", ""},
        SyntaxCase{"rand(1)", ""}, SyntaxCase{"foo(x)", ""}));

// if, then and else are counted against each other and must pair at the same parenthesis level. A
// single "=" is refused with a different wording inside an if condition than elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Verbs, MathCompilerSyntaxMessages,
    ::testing::Values(
        SyntaxCase{"if x > 0 then 1 else 2", ""},
        SyntaxCase{"if x", "unequal number of 'if' and 'then' statements"},
        SyntaxCase{"if x then 1", "unequal number of 'then' and 'else' statements"},
        SyntaxCase{"(if x then 1) else 2",
                   "The 'else' verb must correctly follow a 'then' at the exact same parenthesis "
                   "level."},
        SyntaxCase{"then 1",
                   "The 'then' verb must correctly follow an 'if' at the exact same parenthesis "
                   "level."},
        SyntaxCase{"if a then 1 else if b then 2 else 3", ""},
        SyntaxCase{"if a then if b then 1 else 2 else 3", ""},
        SyntaxCase{"if (if a then b else c) then 1 else 2", ""},
        SyntaxCase{"if x then", "expression cannot end with 'then'"},
        SyntaxCase{"if x = 1 then 1 else 2",
                   "invalid token '=' inside the 'if' condition statement; only '==' is valid for "
                   "equality conditioning operator ('=' is invalid)"},
        SyntaxCase{"x = 1", "invalid token '='; use '==' for equality comparison"}));

INSTANTIATE_TEST_SUITE_P(
    EndOfExpression, MathCompilerSyntaxMessages,
    ::testing::Values(SyntaxCase{"x ==", "expression cannot end with =="},
                      SyntaxCase{"x +", "extra operator at the end of the expression; +"},
                      SyntaxCase{"x -", "extra operator at the end of the expression; -"},
                      SyntaxCase{"x and", "extra operator at the end of the expression; and"},
                      SyntaxCase{"-", "missing expression after unary '-'"},
                      SyntaxCase{"x * -", "missing expression after unary '-'"},
                      // Passes the token checks; the postfix verifier refuses it.
                      SyntaxCase{"x >",
                                 "SRPN Syntax Error: Missing operands for operator 'Greater' at "
                                 "instruction 1."}));

// ">>" lexes as one token, which is then refused as a number or variable. 1e400 lies beyond the
// range of double. A name may not begin with an underscore.
INSTANTIATE_TEST_SUITE_P(
    BadTokens, MathCompilerSyntaxMessages,
    ::testing::Values(
        SyntaxCase{"x $", "invalid character '$'"},
        SyntaxCase{"a >> b",
                   "Invalid number or variable '>>'. Check for a missing operator or mistyped "
                   "text."},
        SyntaxCase{"1e400",
                   "Invalid number or variable '1e400'. Check for a missing operator or mistyped "
                   "text."},
        SyntaxCase{"_a + 1",
                   "Invalid number or variable '_a'. Check for a missing operator or mistyped "
                   "text."}));

// Parentheses are balanced as they come: a ")" without an open partner is
// refused where it stands, even when a later "(" evens the totals. They are
// checked before anything else about the tokens, so a faulty text costs no
// more than one look at its characters.
INSTANTIATE_TEST_SUITE_P(
    Parentheses, MathCompilerSyntaxMessages,
    ::testing::Values(SyntaxCase{"((x)", "unequal number of parentheses. Too many '('"},
                      SyntaxCase{"x)", "unequal number of parentheses. Too many ')'"},
                      SyntaxCase{"x)(", "unequal number of parentheses. Too many ')'"},
                      SyntaxCase{"x)(y", "unequal number of parentheses. Too many ')'"},
                      SyntaxCase{"(x))+((y)", "unequal number of parentheses. Too many ')'"},
                      SyntaxCase{")x", "unequal number of parentheses. Too many ')'"},
                      SyntaxCase{"x+sin(", "unequal number of parentheses. Too many '('"},
                      SyntaxCase{"*x+(", "unequal number of parentheses. Too many '('"},
                      // The characters are looked at first.
                      SyntaxCase{"x $ (", "invalid character '$'"}, SyntaxCase{"(x)+(y)", ""}));

std::string Repeat(std::string_view part, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

// Writes depth copies of open, the inner text, then depth closings. Nested(2, "sin(") gives
// "sin(sin(x))", so each "sin(" counts as one open level.
std::string Nested(int depth, std::string_view open = "(", std::string_view inner = "x") {
  return Repeat(open, depth) + std::string(inner) + Repeat(")", depth);
}

const std::string kTooDeep = "too many nested parentheses. At most 1000 levels are allowed";

struct NestingCase {
  const char* name;
  std::string text;
  std::string message;  // "" when accepted
  // Prints the case name instead of the whole text, which can run to millions of characters.
  friend void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }
};

class MathCompilerNesting : public ::testing::TestWithParam<NestingCase> {};

// The bound is on depth alone: long flat texts pass whatever their length,
// and the messages are those of the syntax check.
TEST_P(MathCompilerNesting, IsBoundedByDepthNotLength) {
  const auto& c = GetParam();
  int count = -1;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  std::string message = "stale";
  // Both the message and the result are checked, so a case counts as accepted only when the
  // message is empty.
  const bool ok = MathCompiler::CheckSyntax(c.text, true, count, names, tokens, message);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(ok, c.message.empty());
}

// "sin((" opens two levels, so 500 copies reach exactly 1000, and the extra "(x)" makes 1001. A
// run of 2,000,000 "(" is refused for depth at level 1001, before its imbalance is noticed. In the
// last case too, depth is reported ahead of the imbalance.
INSTANTIATE_TEST_SUITE_P(
    Depths, MathCompilerNesting,
    ::testing::Values(NestingCase{"JustUnder", Nested(999), ""},
                      NestingCase{"AtTheBound", Nested(1000), ""},
                      NestingCase{"JustOver", Nested(1001), kTooDeep},
                      NestingCase{"CallsAtTheBound", Nested(1000, "sin("), ""},
                      NestingCase{"CallsJustOver", Nested(1001, "sin("), kTooDeep},
                      NestingCase{"CallsAndGroupsAtTheBound",
                                  Repeat("sin((", 500) + "x" + Repeat("))", 500), ""},
                      NestingCase{"CallsAndGroupsJustOver",
                                  Repeat("sin((", 500) + "(x)" + Repeat("))", 500), kTooDeep},
                      // Depth is what is open at once, not how many pairs there are.
                      NestingCase{"ManyShallowGroups", "x" + Repeat("+(x*(x-1))", 10000), ""},
                      NestingCase{"LongFlatSum", "1" + Repeat("+1", 100000), ""},
                      NestingCase{"LongFlatProductOfNames", "x" + Repeat("*x", 20000), ""},
                      // A text of nothing but "(" is refused at the first level too many,
                      // and one that only closes at its first ")".
                      NestingCase{"OnlyOpening", Repeat("(", 2000000), kTooDeep},
                      NestingCase{"OpeningWithinTheBound", Repeat("(", 1000) + "x",
                                  "unequal number of parentheses. Too many '('"},
                      NestingCase{"OnlyClosing", Repeat(")", 2000000),
                                  "unequal number of parentheses. Too many ')'"},
                      NestingCase{"DeepButOneShort", Nested(1000) + ")",
                                  "unequal number of parentheses. Too many ')'"},
                      NestingCase{"DeepButOneOpen", "(" + Nested(999),
                                  "unequal number of parentheses. Too many '('"},
                      NestingCase{"TooDeepAndUnbalanced", Repeat("(", 1001) + "x", kTooDeep}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kTooManyTokens = "Out of memory: the program is too large for the memory left.";

// The count is of the lexer's tokens: a blank and a name is one token.
std::string Names(std::size_t count) {
  // Names(n) gives n tokens, for example "x x x" for n = 3.
  std::string text = "x";
  for (std::size_t i = 1; i < count; ++i) text += " x";
  return text;
}

TEST(MathCompilerTokenBound, AtTheBoundTheLexerMakesEveryTokenAndOneMoreIsRefused) {
  std::vector<Token> tokens;
  const auto atBound = MathCompiler::LexExpression(Names(MathCompiler::MaxTokens), tokens);
  EXPECT_TRUE(atBound.ok) << atBound.message;
  // Exactly MaxTokens tokens lex successfully, and every one of them is kept.
  EXPECT_EQ(tokens.size(), MathCompiler::MaxTokens);

  // The vector still holds the previous call's tokens, so the emptiness check below shows that a
  // refused lex clears it.
  const auto over = MathCompiler::LexExpression(Names(MathCompiler::MaxTokens + 1), tokens);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.message, kTooManyTokens);
  EXPECT_TRUE(tokens.empty());
}

// 8 MiB of "()" (what a request body may hold) once took some 200 times its
// size in tokens before the verifier refused its first pair.
TEST(MathCompilerTokenBound, ABodyOfEmptyPairsIsRefusedByEveryEntry) {
  // 4 Mi pairs make 8 Mi characters, and each pair is two tokens.
  const std::string pairs = Repeat("()", 4 * 1024 * 1024);
  // The vector starts non-empty so the test can see that the refusal clears it.
  std::vector<Token> tokens{Token{}};
  const auto tokenized = MathCompiler::TokenizeExpression(pairs, tokens);
  EXPECT_EQ(tokenized.message, kTooManyTokens);
  EXPECT_FALSE(tokenized.ok);
  EXPECT_TRUE(tokens.empty());

  int count = -1;
  std::vector<std::string> names{"stale"};
  std::string message;
  EXPECT_FALSE(MathCompiler::CheckSyntax(pairs, true, count, names, tokens, message));
  EXPECT_EQ(message, kTooManyTokens);
  // On this failure CheckSyntax resets count to 0 and empties the stale names.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(names.empty());

  // MathParser prefixes the lexer's message with "Tokenization error: " and stores no expression
  // for the refused text.
  MathParser parser({"x"});
  const auto added = parser.AddExpression(0, pairs);
  EXPECT_FALSE(added.ok);
  EXPECT_EQ(added.message, "Tokenization error: " + kTooManyTokens);
  EXPECT_EQ(parser.ExpressionCount(), 0);
}

TEST(MathCompilerNesting, TheLexerRefusesBeforeMakingTokens) {
  // Pre-filled so that the emptiness check proves the depth refusal happens before any token is
  // kept.
  std::vector<Token> tokens{Token{}};
  const auto lexed = MathCompiler::LexExpression(Nested(1001), tokens);
  EXPECT_FALSE(lexed.ok);
  EXPECT_EQ(lexed.message, kTooDeep);
  EXPECT_TRUE(tokens.empty());
  // CheckParentheses applies the same bound on its own: 1000 levels pass and 1001 do not.
  EXPECT_TRUE(MathCompiler::CheckParentheses(Nested(1000)).ok);
  EXPECT_EQ(MathCompiler::CheckParentheses(Nested(1001)).message, kTooDeep);
}

TEST(MathCompilerSyntax, ReportsDistinctVariablesInOrder) {
  int count = 0;
  std::vector<std::string> names;
  std::vector<Token> tokens;
  std::string message;
  ASSERT_TRUE(
      MathCompiler::CheckSyntax("b*a + b + A + sin(a)", true, count, names, tokens, message));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "A"}));
  EXPECT_EQ(tokens.size(), 12u);
}

TEST(MathCompilerSyntax, FailureClearsTheNames) {
  int count = 7;
  std::vector<std::string> names{"x"};
  std::string message;
  std::vector<Token> tokens;
  // A failure zeroes count and empties names, whatever they held before.
  EXPECT_FALSE(MathCompiler::CheckSyntax("x y +", true, count, names, tokens, message));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(names.empty());
  // Here the token array is also left empty.
  EXPECT_FALSE(MathCompiler::CheckSyntax("x !", true, count, names, tokens, message));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(tokens.empty());
}

TEST(MathCompilerSyntax, CheckSyntax2ChecksNamesAgainstTheSet) {
  int count = 0;
  std::vector<std::string> names;
  bool ok = true;
  std::string message;
  const std::unordered_set<std::string> onlyA{"a"};
  // CheckSyntax2 reports through ok and message. Given a set, every variable used must be in it.
  MathCompiler::CheckSyntax2("a*b", &onlyA, count, names, ok, message);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message,
            "Variable 'b' is used in the expression but not provided in the variables "
            "dictionary.");

  // A null set skips the name check, so both variables are accepted and counted.
  MathCompiler::CheckSyntax2("a*b", nullptr, count, names, ok, message);
  EXPECT_TRUE(ok);
  EXPECT_EQ(message, "");
  EXPECT_EQ(count, 2);

  // Syntax faults are reported in the usual wording, whatever the set.
  MathCompiler::CheckSyntax2("x +", &onlyA, count, names, ok, message);
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "extra operator at the end of the expression; +");

  // A caller's own notion of equality, here ignoring case.
  const auto anyCaseA = [](const std::string& n) { return n == "a" || n == "A"; };
  // A predicate can stand in for the set.
  MathCompiler::CheckSyntax2("A*a", anyCaseA, count, names, ok, message);
  EXPECT_TRUE(ok);
}

// Token arrays built without implicit multiplication meet the rules that the
// inserted "*" otherwise hides.
std::string VerifyWithoutMultiplication(const std::string& text, bool strict) {
  std::vector<Token> raw;
  EXPECT_TRUE(MathCompiler::LexExpression(text, raw).ok);
  // The second argument turns implicit multiplication off, which is why the "missing operator"
  // rules become reachable.
  const auto tokens = MathCompiler::NormalizeTokens(raw, false, true);
  int count = 0;
  std::vector<std::string> names;
  std::string message;
  // Only the message is returned. The result is ignored because an empty message already means
  // acceptance.
  MathCompiler::VerifyTokens(tokens, strict, count, names, message);
  return message;
}

TEST(MathCompilerSyntax, RulesForTokensWithoutImplicitMultiplication) {
  EXPECT_EQ(VerifyWithoutMultiplication("x y", true), "missing operator between variables; x y");
  EXPECT_EQ(VerifyWithoutMultiplication("x sin(y)", true),
            "missing operator between variables; x sin");
  EXPECT_EQ(VerifyWithoutMultiplication("(a)b", true),
            "missing operator; function or variable name not allowed after closing parentheses; "
            ") b");
  EXPECT_EQ(VerifyWithoutMultiplication("foo(x)", true), "unknown function 'foo'");
  // With strict off, the unknown function is accepted.
  EXPECT_EQ(VerifyWithoutMultiplication("foo(x)", false), "");
  EXPECT_EQ(VerifyWithoutMultiplication("2(x)", true), "missing operator; 2 (");
  EXPECT_EQ(VerifyWithoutMultiplication("(x)2", true), "missing operator; ) 2");
  EXPECT_EQ(VerifyWithoutMultiplication("2x", true), "missing operator; 2 x");
  EXPECT_EQ(VerifyWithoutMultiplication("(x)(y)", true),
            "missing operator between parentheses ') ('");
}

Token Make(TokenKind kind, const std::string& text, double value = 0.0) {
  Token t;
  t.Kind = kind;
  t.Text = text;
  t.RawText = text;
  t.Value = value;
  // Value is written again after UpdateOpCode so the token carries exactly the value given, even
  // where it disagrees with Text.
  t.UpdateOpCode();
  t.Value = value;  // keep a deliberately wrong value
  return t;
}

std::string Verify(const std::vector<Token>& tokens) {
  int count = 0;
  std::vector<std::string> names;
  std::string message;
  // Verifies strictly, so unknown functions are refused.
  MathCompiler::VerifyTokens(tokens, true, count, names, message);
  return message;
}

TEST(MathCompilerSyntax, HandBuiltTokenArrays) {
  // An empty array is refused with its own message.
  EXPECT_EQ(Verify({}), "No expression entered.");
  // The token's Text and Value disagree, 2 against 3, and the message quotes both.
  EXPECT_EQ(Verify({Make(TokenKind::Number, "2", 3.0)}),
            "number token '2' does not match its parsed numeric value 2. Check for formatting "
            "issues.");
  EXPECT_EQ(Verify({Make(TokenKind::Number, "abc")}),
            "invalid number token 'abc'. Check for formatting issues.");
  EXPECT_EQ(Verify({Make(TokenKind::Function, "foo"), Make(TokenKind::OpenParen, "("),
                    Make(TokenKind::Variable, "x"), Make(TokenKind::CloseParen, ")")}),
            "Unsupported function 'foo' at token 0.");
  // A known function name used as a variable is refused, whatever follows it.
  EXPECT_EQ(Verify({Make(TokenKind::Variable, "sin"), Make(TokenKind::Operator, "+"),
                    Make(TokenKind::Number, "1", 1.0)}),
            "missing '(' after a function or function name is used as a variable name (sin).");
  // Texts with faulty parentheses are refused before they become tokens;
  // the verifier still words them in arrays built by hand.
  EXPECT_EQ(Verify({Make(TokenKind::CloseParen, ")"), Make(TokenKind::Variable, "x")}),
            "cannot begin with a close paren ')'");
  EXPECT_EQ(Verify({Make(TokenKind::Variable, "x"), Make(TokenKind::Operator, "+"),
                    Make(TokenKind::Function, "sin"), Make(TokenKind::OpenParen, "(")}),
            "Unmatched '(' for function 'sin' starting at token index 2.");
}

}  // namespace
}  // namespace varkolin
