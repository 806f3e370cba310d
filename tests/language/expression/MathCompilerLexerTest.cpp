/*
 * Checks the expression lexer of MathCompiler. TokenizeExpression turns text into normalised
 * tokens: it inserts implicit multiplication, folds unary signs into numbers or turns them into
 * neg, joins comparison runs, and lowercases names other than variables. LexExpression gives the
 * raw tokens, and NormalizeTokens applies the two rewrites on request. Parameterised suites
 * compare either the space-joined token texts or the kind and opcode of a single token. Fixed
 * tests check values, raw texts and exact failure messages, and two tests show that a stop flag,
 * per thread or server-wide, aborts lexing and leaves no tokens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/program/CancellationState.h"
#include "language/program/TessamarGeneral.h"
#include "tests/language/expression/CompilerTestText.h"

namespace varkolin {
namespace {

using test_support::Printable;
using test_support::Show;

// Records a failed tokenisation as a non-fatal expectation and still returns whatever tokens were
// produced, so the caller's comparison runs and shows the result.
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  const auto r = MathCompiler::TokenizeExpression(text, tokens);
  EXPECT_TRUE(r.ok) << text << ": " << r.message;
  return tokens;
}

// Joins token Text values with one space, so an expected string such as "2 3" means two tokens
// with nothing inserted between them, while "2 * x" means a * was inserted.
std::string Texts(const std::vector<Token>& tokens) {
  std::string s;
  for (const auto& t : tokens) {
    if (!s.empty()) s += ' ';
    s += t.Text;
  }
  return s;
}

struct TextsCase {
  const char* expr;
  const char* texts;
  // gtest prints the parameter through Printable, so bytes outside the plain set appear as \xNN
  // escapes in test names and failure output.
  friend void PrintTo(const TextsCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerTokenTexts : public ::testing::TestWithParam<TextsCase> {};

TEST_P(MathCompilerTokenTexts, MatchTheLanguageRules) {
  const auto& c = GetParam();
  EXPECT_EQ(Texts(Tokenize(c.expr)), c.texts) << c.expr;
}

// Multiplication goes between a number, name or closing parenthesis and a following name, number
// or opening parenthesis, except as these rows show: two numbers ("2 3") or a name then a number
// ("x 2") stay apart. An unknown name before "(" is a variable times a group, and "1e+" is 1 times
// the variable e because the exponent has no digits.
INSTANTIATE_TEST_SUITE_P(
    ImplicitMultiplication, MathCompilerTokenTexts,
    ::testing::Values(TextsCase{"2x", "2 * x"}, TextsCase{"2(x+1)", "2 * ( x + 1 )"},
                      TextsCase{"(a)(b)", "( a ) * ( b )"}, TextsCase{"(a)2", "( a ) * 2"},
                      TextsCase{"x sin(y)", "x * sin ( y )"}, TextsCase{"x y", "x * y"},
                      TextsCase{"2 3", "2 3"}, TextsCase{"x 2", "x 2"},
                      TextsCase{"foo(x)", "foo * ( x )"}, TextsCase{"2e", "2 * e"},
                      TextsCase{"1e+", "1 * e +"}, TextsCase{"1e5x", "1e5 * x"}));

// A sign at the start of an operand folds into a following number ("-2*3" gives the token -2) and
// otherwise becomes neg. Before ^ it is not folded, so "-2^2" keeps neg and the power applies
// first. A unary plus disappears, and a folded number's Text is rewritten in shortest form, so
// -1e5 reads -100000.
INSTANTIATE_TEST_SUITE_P(
    UnarySigns, MathCompilerTokenTexts,
    ::testing::Values(TextsCase{"-x", "neg x"}, TextsCase{"--3", "neg -3"},
                      TextsCase{"-+3", "neg 3"}, TextsCase{"+x", "x"},
                      TextsCase{"-2^2", "neg 2 ^ 2"}, TextsCase{"2^-3", "2 ^ -3"},
                      TextsCase{"2^-x", "2 ^ neg x"}, TextsCase{"-1e5", "-100000"},
                      TextsCase{"x - 2", "x - 2"}, TextsCase{"(-2)", "( -2 )"},
                      TextsCase{"-2*3", "-2 * 3"}, TextsCase{"max(1, -2)", "max ( 1 , -2 )"},
                      TextsCase{"if a then -1 else +2", "if a then -1 else 2"},
                      TextsCase{"a and -b", "a and neg b"}, TextsCase{"-", "neg"},
                      TextsCase{"-2 3", "-2 3"}));

// Comparison characters separated only by blanks join into one operator, with >< read as <>, => as
// >= and =< as <=. Runs that match no comparison, such as >> or =>=, are kept whole as one token.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, MathCompilerTokenTexts,
    ::testing::Values(TextsCase{"x<>y", "x <> y"}, TextsCase{"x>< y", "x <> y"},
                      TextsCase{"x < > y", "x <> y"}, TextsCase{"x=>1", "x >= 1"},
                      TextsCase{"x = < 1", "x <= 1"}, TextsCase{"a = = b", "a == b"},
                      TextsCase{"a >> b", "a >> b"}, TextsCase{"a=>=b", "a =>= b"},
                      TextsCase{"a = b", "a = b"}, TextsCase{"a<-1", "a < -1"}));

// Function names and keywords are lowercased while variables keep their case. log10 and xor lex as
// variables with * inserted around them, "2.5.3" splits at the second point, and tabs and line
// breaks count as blanks.
INSTANTIATE_TEST_SUITE_P(
    NamesAndNumbers, MathCompilerTokenTexts,
    ::testing::Values(TextsCase{"SIN(X)", "sin ( X )"}, TextsCase{"2.5.3", "2.5 .3"},
                      TextsCase{"5.", "5."}, TextsCase{"x2", "x2"},
                      TextsCase{"log10(x)", "log10 * ( x )"}, TextsCase{"a XOR b", "a * XOR * b"},
                      TextsCase{"IF a THEN b ELSE c", "if a then b else c"},
                      TextsCase{"a AND b Or c", "a and b or c"}, TextsCase{"x\t+\r\ny", "x + y"},
                      TextsCase{"\xC3\xA9 + 1", "\xC3\xA9 + 1"}));

struct KindCase {
  const char* expr;
  TokenKind kind;
  OpCode op;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerTokenClass : public ::testing::TestWithParam<KindCase> {};

// Each row must lex to exactly one token; kind and opcode are checked together, since a verb such
// as then or an operator such as = has a kind but no opcode.
TEST_P(MathCompilerTokenClass, IsClassifiedAsExpected) {
  const auto& c = GetParam();
  const auto tokens = Tokenize(c.expr);
  ASSERT_EQ(tokens.size(), 1u) << c.expr << " -> " << Texts(tokens);
  EXPECT_EQ(tokens[0].Kind, c.kind) << c.expr;
  EXPECT_EQ(tokens[0].Op, c.op) << c.expr;
}

// 1e400 overflows and is Unknown, while 1e-400 underflows to a Number. nan and Infinity are plain
// variable names. A lone two-byte letter is a variable, but followed by a digit, or when it is a
// non-ASCII digit, it is Unknown.
INSTANTIATE_TEST_SUITE_P(
    Tokens, MathCompilerTokenClass,
    ::testing::Values(KindCase{"1e400", TokenKind::Unknown, OpCode::None},
                      KindCase{"_a", TokenKind::Unknown, OpCode::None},
                      KindCase{"\xC3\xA9"
                               "1",
                               TokenKind::Unknown, OpCode::None},              // é1
                      KindCase{"\xD9\xA3", TokenKind::Unknown, OpCode::None},  // Arabic-Indic 3
                      KindCase{"\xC3\xA9", TokenKind::Variable, OpCode::Variable},  // é alone
                      KindCase{"nan", TokenKind::Variable, OpCode::Variable},
                      KindCase{"Infinity", TokenKind::Variable, OpCode::Variable},
                      KindCase{"1e-400", TokenKind::Number, OpCode::Number},
                      KindCase{">>", TokenKind::Unknown, OpCode::None},
                      KindCase{"=", TokenKind::Operator, OpCode::None},
                      KindCase{"<>", TokenKind::Operator, OpCode::NotEqual},
                      KindCase{"_", TokenKind::Unknown, OpCode::None},
                      KindCase{".", TokenKind::Unknown, OpCode::None},
                      KindCase{",", TokenKind::Separator, OpCode::None},
                      KindCase{";", TokenKind::Separator, OpCode::None},
                      KindCase{"Then", TokenKind::Verb, OpCode::None},
                      KindCase{"If", TokenKind::Verb, OpCode::If},
                      KindCase{"OR", TokenKind::BoolOperator, OpCode::Or},
                      KindCase{"xor", TokenKind::Variable, OpCode::Variable},
                      KindCase{"ArcCotanH", TokenKind::Function, OpCode::ArcCotanh}));

// The tokens are 1e-400, +, 2.5e2, - and the folded -1e5. The underflowing number carries 0, the
// folded one gets a shortest-form Text but keeps its raw spelling with the blank before it, and an
// operator token's Value is 0.
TEST(MathCompilerLexer, NumberTokensCarryTheirValue) {
  const auto tokens = Tokenize("1e-400 + 2.5e2 - -1e5");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].Value, 0.0);
  EXPECT_EQ(tokens[2].Value, 250.0);
  EXPECT_EQ(tokens[4].Value, -100000.0);
  EXPECT_EQ(tokens[4].Text, "-100000");
  EXPECT_EQ(tokens[4].RawText, " -1e5");
  EXPECT_EQ(tokens[1].Value, 0.0);  // not a number
}

// GetExpressionVariables lists X and x as two names in order of appearance, because variables keep
// their case while sin is matched in any case and stored lowercased.
TEST(MathCompilerLexer, CaseIsKeptForVariablesOnly) {
  const auto tokens = Tokenize("SIN(X) + x");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].Kind, TokenKind::Function);
  EXPECT_EQ(tokens[0].Text, "sin");
  EXPECT_EQ(tokens[0].RawText, "SIN");
  EXPECT_EQ(tokens[2].Text, "X");
  EXPECT_EQ(tokens[5].Text, "x");
  EXPECT_EQ(MathCompiler::GetExpressionVariables(tokens), (std::vector<std::string>{"X", "x"}));
}

// -x*2y normalises to neg, x, *, 2, *, y. The leading minus becomes a Function token with Op Neg,
// and the inserted multiplication gets Op Mul and the raw text * although no * was typed.
TEST(MathCompilerLexer, InsertedAndFoldedTokensHaveTheirOpCodes) {
  const auto tokens = Tokenize("-x*2y");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].Op, OpCode::Neg);
  EXPECT_EQ(tokens[0].Kind, TokenKind::Function);
  EXPECT_EQ(tokens[2].Op, OpCode::Mul);
  EXPECT_EQ(tokens[4].Op, OpCode::Mul);  // inserted before y
  EXPECT_EQ(tokens[4].RawText, "*");
}

// LexExpression does no normalising: it sets no opcodes and attaches every blank to some token.
// The raw texts therefore concatenate back to the exact input, line breaks and multi-byte letters
// included.
TEST(MathCompilerLexer, RawTextsJoinToTheInput) {
  for (const std::string text :
       {" a +  b  ", "x<> y\t", "if a then\r\n b else c", "  \xC3\xA9 >= 2.5e3 ", "2x(y)"}) {
    std::vector<Token> tokens;
    ASSERT_TRUE(MathCompiler::LexExpression(text, tokens).ok) << text;
    std::string joined;
    for (const auto& t : tokens) {
      EXPECT_EQ(t.Op, OpCode::None);
      joined += t.RawText;
    }
    EXPECT_EQ(joined, text);
  }
}

// The blank before the run and the blanks after it all go into the comparison's raw text, so the
// following token b starts at its first character.
TEST(MathCompilerLexer, ComparisonRunTakesTheBlanksAfterIt) {
  std::vector<Token> tokens;
  ASSERT_TRUE(MathCompiler::LexExpression("a = = b", tokens).ok);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].RawText, " = = ");
  EXPECT_EQ(tokens[1].Text, "==");
  EXPECT_EQ(tokens[2].RawText, "b");
}

struct FailureCase {
  const char* expr;
  const char* message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << Printable(c.expr); }
};

class MathCompilerLexFailure : public ::testing::TestWithParam<FailureCase> {};

// The token vector starts with one element, so the last check proves that a failed call clears its
// output rather than leaving stale tokens.
TEST_P(MathCompilerLexFailure, IsWordedExactly) {
  const auto& c = GetParam();
  std::vector<Token> tokens{Token{}};
  const auto r = MathCompiler::TokenizeExpression(c.expr, tokens);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, c.message);
  EXPECT_TRUE(tokens.empty());
}

// An empty or blank-only text has its own message. Otherwise the first invalid character is quoted
// whole, and a byte that does not begin a complete UTF-8 sequence is quoted as U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Texts, MathCompilerLexFailure,
    ::testing::Values(FailureCase{"", "Error. Empty math expression entered."},
                      FailureCase{" \t\r\n", "Error. Empty math expression entered."},
                      FailureCase{"a!b", "invalid character '!'"},
                      FailureCase{"x $ #", "invalid character '$'"},
                      // A no-break space is white space but not one the language allows;
                      // the message quotes the whole two-byte character.
                      FailureCase{"x\xC2\xA0y", "invalid character '\xC2\xA0'"},
                      FailureCase{"x + \xE2\x82\xAC",
                                  "invalid character '\xE2\x82\xAC'"},  // euro sign
                      FailureCase{"x + \xF0\x9F\x98\x80", "invalid character '\xF0\x9F\x98\x80'"},
                      // A stray byte is quoted as the replacement character, never as half
                      // of a sequence.
                      FailureCase{"x\xFFy", "invalid character '\xEF\xBF\xBD'"},
                      FailureCase{"x\xC3", "invalid character '\xEF\xBF\xBD'"}));

// Longer than the lexer's poll interval, so a stop is seen while it lexes.
std::string LongFlatSum() {
  // 1 followed by 4 × TokensBetweenPolls copies of "+1" lexes to 8 × TokensBetweenPolls + 1
  // tokens, so the lexer polls several times before it ends; the stop tests compare against this
  // count once the stop is lifted.
  std::string text = "1";
  for (std::size_t i = 0; i < 4 * MathCompiler::TokensBetweenPolls; ++i) text += "+1";
  return text;
}

void ExpectAborted(const std::string& text) {
  // Starts non-empty for the same reason as in the failure cases, and requires the exact abort
  // message rather than any failure.
  std::vector<Token> tokens{Token{}};
  const auto r = MathCompiler::TokenizeExpression(text, tokens);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Execution Aborted.");
  EXPECT_TRUE(tokens.empty());
}

TEST(MathCompilerLexerStop, TheSolvesStopEndsTheLexingAndTheScopeEndsWithIt) {
  const std::string text = LongFlatSum();
  // The flag is already set when the scope installs it, so the first poll aborts; CheckSyntax
  // lexes too and reports the same message.
  std::atomic<bool> stop{true};
  {
    const CancellationState::ThreadScope scope(&stop);
    ExpectAborted(text);
    int count = -1;
    std::vector<std::string> names;
    std::vector<Token> tokens;
    std::string message;
    EXPECT_FALSE(MathCompiler::CheckSyntax(text, true, count, names, tokens, message));
    EXPECT_EQ(message, "Execution Aborted.");
  }
  // An abort is no answer of the text: nothing of it is remembered.
  EXPECT_EQ(Tokenize(text).size(), 8 * MathCompiler::TokensBetweenPolls + 1);
}

TEST(MathCompilerLexerStop, TheServersStopEndsTheLexingWithoutAScope) {
  const std::string text = LongFlatSum();
  // The server-wide flag needs no scope. It is cleared right after the check, since left set it
  // would abort every later lexing in this process.
  TessamarGeneral::AbortRequested.store(true, std::memory_order_relaxed);
  ExpectAborted(text);
  TessamarGeneral::AbortRequested.store(false, std::memory_order_relaxed);
  EXPECT_EQ(Tokenize(text).size(), 8 * MathCompiler::TokensBetweenPolls + 1);
}

// With both rewrites off, NormalizeTokens keeps the raw token texts and sets no opcode; an empty
// token list stays empty even with both on.
TEST(MathCompilerLexer, NormalizeWithBothFlagsOffReturnsTheInput) {
  std::vector<Token> raw;
  ASSERT_TRUE(MathCompiler::LexExpression("-2x", raw).ok);
  const auto same = MathCompiler::NormalizeTokens(raw, false, false);
  ASSERT_EQ(same.size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(same[i].Text, raw[i].Text);
    EXPECT_EQ(same[i].Op, OpCode::None);
  }
  EXPECT_TRUE(MathCompiler::NormalizeTokens({}, true, true).empty());
}

// The first flag alone inserts the multiplication but leaves the minus as a binary Sub token,
// neither neg nor a folded -2.
TEST(MathCompilerLexer, MultiplicationWithoutSignFoldingKeepsTheMinus) {
  std::vector<Token> raw;
  ASSERT_TRUE(MathCompiler::LexExpression("-2x", raw).ok);
  const auto tokens = MathCompiler::NormalizeTokens(raw, true, false);
  EXPECT_EQ(Texts(tokens), "- 2 * x");
  EXPECT_EQ(tokens[0].Op, OpCode::Sub);
}

// True only when the text, blanks ignored, is exactly the start character followed by the end
// character; a third character, a missing one or an empty text gives false.
TEST(MathCompilerLexer, MatchStartEndChars) {
  EXPECT_TRUE(MathCompiler::IsMatchStartEndChars(" > \t= ", '>', '='));
  EXPECT_TRUE(MathCompiler::IsMatchStartEndChars("=>", '=', '>'));
  EXPECT_FALSE(MathCompiler::IsMatchStartEndChars("=>=", '=', '>'));
  EXPECT_FALSE(MathCompiler::IsMatchStartEndChars(">", '>', '='));
  EXPECT_FALSE(MathCompiler::IsMatchStartEndChars("", '>', '='));
}

// The third argument is the decimal character: when it is a comma, a lone comma is no longer a
// Separator but Unknown.
TEST(MathCompilerLexer, DecimalCommaMakesTheCommaNoSeparator) {
  EXPECT_EQ(MathCompiler::AssignTokenProperties(",", ",", '.').Kind, TokenKind::Separator);
  EXPECT_EQ(MathCompiler::AssignTokenProperties(",", ",", ',').Kind, TokenKind::Unknown);
}

}  // namespace
}  // namespace varkolin
