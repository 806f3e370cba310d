// The expression store: variables, stored expressions and the parser's
// sticky error state.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "language/expression/MathParser.h"

namespace varkolin {
namespace {

using Names = std::vector<std::string>;

TEST(MathParserStore, NewInstanceHasNothingToReadOrEvaluate) {
  MathParser p;
  EXPECT_FALSE(p.ErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "");
  // Reading a variable past the end is a quiet lookup. It returns NaN as a sentinel and leaves the
  // error state alone, unlike evaluating a missing expression below.
  EXPECT_TRUE(std::isnan(p.VariableValue(0)));
  EXPECT_FALSE(p.ErrorFlag()) << "reading a missing variable records nothing";

  // Evaluating a missing expression is the recorded case. It returns NaN and stores an
  // out-of-bounds message naming the index, but the domain flag stays down because no arithmetic
  // ran.
  EXPECT_TRUE(std::isnan(p.EvaluateExpression(0)));
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_FALSE(p.DomainErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "Index 0 is out of bounds for nparser expressions list.");
  // With nothing stored, Optimize still reports success.
  EXPECT_TRUE(p.Optimize());
}

TEST(MathParserStore, StoresAndEvaluatesAgainstCurrentValues) {
  // The constructor's names become the variables in order, so "x" is index 0 and "y" is index 1.
  MathParser p(Names{"x", "y"});
  // AddExpression returns a result rather than touching the error state; on success ok is true and
  // message is empty.
  const auto r = p.AddExpression(0, "2*x+y");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  // Passing true to Source gives back the text exactly as given, spacing untouched.
  EXPECT_EQ(p.Source(0, true), "2*x+y");
  ASSERT_TRUE(p.SetVariable(0, 3));
  ASSERT_TRUE(p.SetVariable(1, 1));
  // Trace: x = 3 and y = 1 give 2*3+1 = 7.
  EXPECT_EQ(p.EvaluateExpression(0), 7.0);
  // Evaluation reads the table afresh each time and never writes it.
  ASSERT_TRUE(p.SetVariable(1, -6));
  // With y now -6 the result is 2*3-6 = 0, and x still reads 3.
  EXPECT_EQ(p.EvaluateExpression(0), 0.0);
  EXPECT_EQ(p.VariableValue(0), 3.0);
  EXPECT_FALSE(p.ErrorFlag());
}

TEST(MathParserStore, ImplicitMultiplicationEvaluates) {
  MathParser p;
  // Initialize after default construction is the other way to declare the names.
  p.Initialize(Names{"x"});
  // "2x" is read as 2*x, so with x = 3 the result is 2*9+1 = 19.
  ASSERT_TRUE(p.AddExpression(0, "2x^2+1").ok);
  p.SetVariable(0, 3);
  EXPECT_EQ(p.EvaluateExpression(0), 19.0);
}

TEST(MathParserStore, SourceShowsStoredTextOrOptimisedCode) {
  MathParser p(Names{"x"});
  // AddExpression optimises by default; passing false as the third argument stores the code
  // unfolded.
  ASSERT_TRUE(p.AddExpression(0, "2*x^2+1").ok);
  ASSERT_TRUE(p.AddExpression(1, "x*(3*2)").ok);
  ASSERT_TRUE(p.AddExpression(2, "x*(3*2)", false).ok);
  // Passing false to Source prints the compiled code with single spaces around each operator, not
  // the stored text.
  EXPECT_EQ(p.Source(0, false), "2 * x ^ 2 + 1");
  EXPECT_EQ(p.Source(1, true), "x*(3*2)");
  // In the optimised copy the constant product 3*2 has been folded to 6.
  EXPECT_EQ(p.Source(1, false), "x * 6");
  // x, 3, 2, Mul, Mul folds to x, 6, Mul: two instructions fewer.
  EXPECT_EQ(p.Expressions()[1].InstructionsSaved, 2);
  EXPECT_EQ(p.Expressions()[1].Code.size(), 3u);
  // Here Stack holds as many entries as the three-instruction Code.
  EXPECT_EQ(p.Expressions()[1].Stack.size(), 3u);
  // With optimisation off nothing is folded, so InstructionsSaved stays 0 and all five
  // instructions remain.
  EXPECT_EQ(p.Expressions()[2].InstructionsSaved, 0);
  EXPECT_EQ(p.Expressions()[2].Code.size(), 5u);
  p.SetVariable(0, 2);
  // Both forms agree: with x = 2 each gives 2*6 = 12, so folding changes the size and not the
  // value.
  EXPECT_EQ(p.EvaluateExpression(1), 12.0);
  EXPECT_EQ(p.EvaluateExpression(2), 12.0);
  // An index outside the list, including a negative one, makes Source return the error text in
  // place of the source, whichever flag is passed.
  EXPECT_EQ(p.Source(3, true), "Index 3 is out of bounds for expressions list.");
  EXPECT_EQ(p.Source(-1, false), "Index -1 is out of bounds for expressions list.");
  EXPECT_FALSE(p.ErrorFlag()) << "Source returns its error, it does not record it";
}

// Describes one refused AddUpdateExpression call: the parser's names, how many "x" expressions go
// in first, then the index and text tried and the exact message expected back.
struct RefusedCase {
  const char* name;
  Names variables;
  int storedBefore;  // expressions stored first ("x" each)
  int index;
  const char* text;
  const char* message;
};

class MathParserRefusedExpressions : public ::testing::TestWithParam<RefusedCase> {};

// A refusal travels only in the returned result, so the expression count and the sticky error flag
// must both be unchanged afterwards.
TEST_P(MathParserRefusedExpressions, ReturnTheMessageAndRecordNothing) {
  const auto& c = GetParam();
  MathParser p(c.variables);
  for (int i = 0; i < c.storedBefore; ++i) ASSERT_TRUE(p.AddExpression(i, "x").ok);
  // AddUpdateExpression appends at an index equal to the count and replaces inside it. Other
  // indexes and uncompilable text are refused here rather than thrown.
  const auto r = p.AddUpdateExpression(c.index, c.text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(p.ExpressionCount(), c.storedBefore);
  EXPECT_FALSE(p.ErrorFlag());
}

// In IndexPastTheEnd one expression is stored, so the next index is 1 and the replace range prints
// as [0-0]. With none stored the range prints as [0--1], the count minus one being -1. Unknown
// names are reported one at a time in reading order, so "b*x+a+b" names b and never a.
INSTANTIATE_TEST_SUITE_P(
    Language, MathParserRefusedExpressions,
    ::testing::Values(
        RefusedCase{"UnknownVariable",
                    {"x"},
                    0,
                    0,
                    "x+z",
                    "Error: Math expression references an unknown variable: 'z'."},
        RefusedCase{"NamesAreCaseSensitive",
                    {"x"},
                    0,
                    0,
                    "X",
                    "Error: Math expression references an unknown variable: 'X'."},
        RefusedCase{"FirstUnknownInOrderOfAppearance",
                    {"x"},
                    0,
                    0,
                    "b*x+a+b",
                    "Error: Math expression references an unknown variable: 'b'."},
        RefusedCase{"NegativeIndex",
                    {"x"},
                    0,
                    -1,
                    "x",
                    "Index -1 for setting an expression is out of bounds. Negative index not "
                    "allowed."},
        RefusedCase{"IndexPastTheEnd",
                    {"x"},
                    1,
                    2,
                    "x",
                    "Index 2 for setting an expression is out of bounds. Exceeds current "
                    "expressions count. Next index for new expression must be 1. To replace an "
                    "existing expression, use an index within the current range [0-0]."},
        RefusedCase{"IndexPastTheEndOfEmptyList",
                    {"x"},
                    0,
                    1,
                    "x",
                    "Index 1 for setting an expression is out of bounds. Exceeds current "
                    "expressions count. Next index for new expression must be 0. To replace an "
                    "existing expression, use an index within the current range [0--1]."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each compiler failure comes back in the result with a stage prefix: "Tokens syntax error. " for
// structure, "Tokenization error: " for a bad character.
TEST(MathParserStore, CompilerFailuresCarryTheirStagePrefix) {
  MathParser p(Names{"x"});
  const auto syntax = p.AddExpression(0, "x+");
  EXPECT_FALSE(syntax.ok);
  // rfind(prefix, 0) == 0 checks only that the message starts with the prefix.
  EXPECT_EQ(syntax.message.rfind("Tokens syntax error. ", 0), 0u) << syntax.message;
  const auto lexed = p.AddExpression(0, "x $ 2");
  EXPECT_FALSE(lexed.ok);
  EXPECT_EQ(lexed.message.rfind("Tokenization error: ", 0), 0u) << lexed.message;
  // Parentheses are a fault of the token syntax, though the lexer finds them.
  EXPECT_EQ(p.AddExpression(0, "(x").message,
            "Tokens syntax error. unequal number of parentheses. Too many '('");
  // 1001 nested parentheses is one level past the 1000 allowed.
  EXPECT_EQ(p.AddExpression(0, std::string(1001, '(') + "x" + std::string(1001, ')')).message,
            "Tokens syntax error. too many nested parentheses. At most 1000 levels are allowed");
  // With both an unbalanced parenthesis and a bad character present, only the character fault is
  // reported.
  EXPECT_EQ(p.AddExpression(0, "(x $").message, "Tokenization error: invalid character '$'");
  // Every call above used index 0 on an empty store and each one failed, so nothing was stored.
  EXPECT_EQ(p.ExpressionCount(), 0);
}

TEST(MathParserStore, FailedReplacementKeepsTheOldExpression) {
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "x*2").ok);
  // "x+" does not compile, so slot 0 keeps "x*2", which still gives 4*2 = 8.
  EXPECT_FALSE(p.AddUpdateExpression(0, "x+").ok);
  EXPECT_EQ(p.Source(0, true), "x*2");
  p.SetVariable(0, 4);
  EXPECT_EQ(p.EvaluateExpression(0), 8.0);

  // Replacing at index 0 keeps the count at 1; x is still 4, so x-1 gives 3.
  ASSERT_TRUE(p.AddUpdateExpression(0, "x-1").ok);
  EXPECT_EQ(p.ExpressionCount(), 1);
  EXPECT_EQ(p.EvaluateExpression(0), 3.0);
  // Index 1 equals the count, so this appends a new expression: 4*4 = 16.
  ASSERT_TRUE(p.AddUpdateExpression(1, "x*x").ok);
  EXPECT_EQ(p.EvaluateExpression(1), 16.0);
}

// Unlike AddUpdateExpression, AddExpression throws std::out_of_range when the index is not the
// current count, and the store stays empty.
TEST(MathParserStore, AddExpressionOutOfOrderIsAProgrammingError) {
  MathParser p(Names{"x"});
  try {
    p.AddExpression(1, "x");
    FAIL() << "expected std::out_of_range";
  } catch (const std::out_of_range& e) {
    // The message names the index tried and the only index allowed, 0, and ends with a space.
    EXPECT_STREQ(e.what(), "invalid index for AddExpression(1,...). index must be 0. ");
  }
  EXPECT_THROW(p.AddExpression(-1, "x"), std::out_of_range);
  EXPECT_EQ(p.ExpressionCount(), 0);
}

// Describes one Initialize call: the names passed and the exact message expected.
struct InitializeCase {
  const char* name;
  Names names;
  const char* message;  // "" when valid
};

class MathParserInitializeNames : public ::testing::TestWithParam<InitializeCase> {};

// Each case starts from a parser holding a variable "old". That shows Initialize replaces the
// table: on success only the given names remain, and on failure the table is left empty.
TEST_P(MathParserInitializeNames, AcceptsOrClearsWithTheReason) {
  const auto& c = GetParam();
  MathParser p;
  // No expressions exist, so Initialize is not blocked by the stored-expressions check.
  p.AddUpdateVariables({{"old", 1.0}});
  p.Initialize(c.names);
  if (std::string(c.message).empty()) {
    EXPECT_FALSE(p.ErrorFlag()) << p.ErrorMessage();
    EXPECT_EQ(p.VariableNames(), c.names);
    // Each accepted name starts at 0.0.
    EXPECT_EQ(p.VariableValues(), std::vector<double>(c.names.size(), 0.0));
  } else {
    EXPECT_TRUE(p.ErrorFlag());
    EXPECT_FALSE(p.DomainErrorFlag());
    EXPECT_EQ(p.ErrorMessage(), c.message);
    EXPECT_TRUE(p.VariableNames().empty());
    EXPECT_TRUE(p.VariableValues().empty());
  }
}

// A valid name starts with a letter and holds only letters, digits and underscores; the empty name
// fails. A non-ASCII name is quoted as "?" in the message. When both a duplicate and an invalid
// name are present, only the duplicate is reported.
INSTANTIATE_TEST_SUITE_P(
    Language, MathParserInitializeNames,
    ::testing::Values(
        InitializeCase{"Valid", {"a", "B_2", "c3_"}, ""}, InitializeCase{"Empty", {}, ""},
        InitializeCase{"StartsWithDigit",
                       {"a", "1b"},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'1b' is not a valid variable name. Variable names must start with a "
                       "letter and can only contain letters, numbers, and underscores. "
                       "Variables have been cleared."},
        InitializeCase{"StartsWithUnderscore",
                       {"_a"},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'_a' is not a valid variable name. Variable names must start with a "
                       "letter and can only contain letters, numbers, and underscores. "
                       "Variables have been cleared."},
        InitializeCase{"EmptyName",
                       {"a", ""},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'' is not a valid variable name. Variable names must start with a "
                       "letter and can only contain letters, numbers, and underscores. "
                       "Variables have been cleared."},
        InitializeCase{"NonAsciiLetter",
                       {"\xCE\xB1"},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'?' is not a valid variable name. Variable names must start with a "
                       "letter and can only contain letters, numbers, and underscores. "
                       "Variables have been cleared."},
        InitializeCase{"Duplicate",
                       {"a", "b", "a"},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'a' is duplicated. All variable names must be unique. Variables have "
                       "been cleared."},
        InitializeCase{"FirstFailureWins",
                       {"a", "a", "2"},
                       "Initialize Error: Provided variable names are invalid. Variable name "
                       "'a' is duplicated. All variable names must be unique. Variables have "
                       "been cleared."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MathParserStore, NonAsciiNameIsRecordedWithOneQuestionMarkPerCharacter) {
  // One "?" per character, however many bytes its UTF-8 form takes.
  MathParser p;
  // ASCII text, the spaces and the final "!" pass through unchanged.
  p.SetError("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!", false);
  EXPECT_EQ(p.ErrorMessage(), "caf? ? ?!");
}

TEST(MathParserStore, InitializeJoinsTheGivenArraysSkippingAbsentOnes) {
  MathParser p;
  // The arrays that are present are joined in argument order, and a nullopt is skipped.
  p.Initialize(Names{"a"}, std::nullopt, Names{"b", "c"});
  EXPECT_EQ(p.VariableNames(), (Names{"a", "b", "c"}));
  // Each Initialize replaces the table rather than adding to it, so only "d" remains.
  p.Initialize(std::nullopt, Names{"d"});
  EXPECT_EQ(p.VariableNames(), (Names{"d"}));
  // A name repeated across the arrays is a duplicate like any other.
  p.Initialize(Names{"a"}, Names{"a"});
  EXPECT_EQ(p.ErrorMessage(),
            "Initialize Error: Provided variable names are invalid. Variable name 'a' is "
            "duplicated. All variable names must be unique. Variables have been cleared.");
}

TEST(MathParserStore, ValidInitializeLeavesAnEarlierErrorInPlace) {
  MathParser p;
  // On an empty table this records an out-of-bounds error.
  p.SetVariable(5, 1);
  // A successful Initialize sets the names but does not clear the earlier error.
  p.Initialize(Names{"x"});
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "SetVariables Error: Variable index 5 is out of bounds.");
  EXPECT_EQ(p.VariableNames(), Names{"x"});
}

TEST(MathParserStore, InitializeIsRefusedWhileExpressionsExist) {
  MathParser p(Names{"x", "y"});
  ASSERT_TRUE(p.AddExpression(0, "x").ok);
  ASSERT_TRUE(p.AddExpression(1, "y").ok);
  p.SetVariable(0, 5);
  // While expressions are stored, Initialize is refused. It records an error naming how many
  // expressions to clear and leaves the names and values as they were.
  p.Initialize(Names{"z"});
  EXPECT_EQ(p.ErrorMessage(),
            "Initialize Error: Cannot initialize variables when expressions are already set. "
            "Please clear 2 expressions first.");
  EXPECT_EQ(p.VariableNames(), (Names{"x", "y"}));
  EXPECT_EQ(p.VariableValue(0), 5.0);

  // Clear drops the expressions, the variables and the error state together, after which
  // Initialize is accepted again.
  p.Clear();
  EXPECT_FALSE(p.ErrorFlag());
  EXPECT_EQ(p.ExpressionCount(), 0);
  EXPECT_TRUE(p.VariableNames().empty());
  p.Initialize(Names{"z"});
  EXPECT_FALSE(p.ErrorFlag());
  ASSERT_TRUE(p.AddExpression(0, "z+1").ok);
  // z starts at 0 after Initialize, so z+1 gives 1.
  EXPECT_EQ(p.EvaluateExpression(0), 1.0);
}

TEST(MathParserStore, AddUpdateVariablesAppendsNewNamesAndWritesValues) {
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "x*10").ok);
  // AddUpdateVariables is allowed while expressions exist; the unknown name "y" is appended at the
  // next index, 1.
  p.AddUpdateVariables({{"y", 2.0}});
  EXPECT_EQ(p.VariableNames(), (Names{"x", "y"}));
  EXPECT_EQ(p.VariableValue(1), 2.0);
  // For a name already present, only the value is overwritten and no entry is added.
  p.AddUpdateVariables({{"x", 5.0}});
  EXPECT_EQ(p.VariableNames(), (Names{"x", "y"}));
  EXPECT_EQ(p.VariableValue(0), 5.0);
  // Existing expressions keep their indexes; new ones may use the new name.
  EXPECT_EQ(p.EvaluateExpression(0), 50.0);
  ASSERT_TRUE(p.AddExpression(1, "x+y").ok);
  // 5+2 = 7.
  EXPECT_EQ(p.EvaluateExpression(1), 7.0);
  EXPECT_FALSE(p.ErrorFlag());
}

TEST(MathParserStore, ErrorStateIsStickyUntilCleared) {
  MathParser p(Names{"x"});
  ASSERT_TRUE(p.AddExpression(0, "x+1").ok);
  // Both indexes are refused with false, and the message read afterwards is the one for index 1,
  // the later call.
  EXPECT_FALSE(p.SetVariable(-1, 0));
  EXPECT_FALSE(p.SetVariable(1, 0));
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "SetVariables Error: Variable index 1 is out of bounds.");

  // Successful calls afterwards do not lower the flag or change the message.
  EXPECT_TRUE(p.SetVariable(0, 2));
  EXPECT_EQ(p.EvaluateExpression(0), 3.0);
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "SetVariables Error: Variable index 1 is out of bounds.");

  // ClearError resets the flag, the domain flag and the message together.
  p.ClearError();
  EXPECT_FALSE(p.ErrorFlag());
  EXPECT_FALSE(p.DomainErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "");
}

TEST(MathParserStore, SetErrorReplacesTheMessageAndSetsTheDomainFlagAsGiven) {
  MathParser p;
  // Each SetError sets the domain flag to the value given, so a later false lowers it again.
  p.SetError("first", true);
  EXPECT_TRUE(p.DomainErrorFlag());
  p.SetError("second", false);
  EXPECT_EQ(p.ErrorMessage(), "second");
  EXPECT_FALSE(p.DomainErrorFlag());
  // An empty message still raises the flag; the text reads back empty.
  p.SetError("", false);
  EXPECT_TRUE(p.ErrorFlag());
  EXPECT_EQ(p.ErrorMessage(), "");
}

TEST(MathParserStore, LongMessagesAreCutTo255Characters) {
  MathParser p;
  const std::string text300 = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
  p.SetError(text300, false);
  // Only the first 255 characters are kept, so the end of the b run and all of the c run are cut.
  EXPECT_EQ(p.ErrorMessage(), text300.substr(0, 255));

  // A non-ASCII character counts as one character of the 255.
  p.SetError(std::string(254, 'x') + "\xC3\xA9" + "tail", false);
  // The 254 x's plus the one "?" make 255 characters, so "tail" is cut.
  EXPECT_EQ(p.ErrorMessage(), std::string(254, 'x') + "?");

  // The usual way to get there: an evaluation error quoting a long
  // sub-expression.
  const std::string a(100, 'a');
  const std::string b(100, 'b');
  // Both variable names are 100 characters long, which makes the quoted sub-expression long.
  MathParser q(Names{a, b});
  ASSERT_TRUE(q.AddExpression(0, a + "/" + b).ok);
  // y stays at 0, so the expression divides by zero.
  q.SetVariable(0, 1);
  // A division by zero returns NaN and raises the domain flag. The message quotes the
  // sub-expression both as written and with its values, and here it runs past 255 characters and
  // is cut.
  EXPECT_TRUE(std::isnan(q.EvaluateExpression(0)));
  const std::string full = "Error: sub expression '" + a + " / " + b +
                           "' became '1 / 0' which is invalid. Division by zero is not allowed.";
  ASSERT_GT(full.size(), 255u);
  EXPECT_EQ(q.ErrorMessage(), full.substr(0, 255));
  EXPECT_TRUE(q.DomainErrorFlag());
}

TEST(MathParserStore, RandIsSeededFromTheClockPerParser) {
  // Each parser takes its seed from the clock at construction; the 5 ms sleep keeps the two seeds
  // apart.
  MathParser first(Names{"x"});
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  MathParser second(Names{"x"});
  EXPECT_NE(first.Seed(), second.Seed());

  ASSERT_TRUE(first.AddExpression(0, "rand(x)").ok);
  ASSERT_TRUE(second.AddExpression(0, "rand(x)").ok);
  std::vector<double> a, b;
  for (int i = 0; i < 100; ++i) {
    first.SetVariable(0, i * 1e6 - 3);  // the argument is ignored
    a.push_back(first.EvaluateExpression(0));
    // The second parser's x stays 0, yet its draws differ from the first parser's.
    b.push_back(second.EvaluateExpression(0));
    // Every draw lies in [0, 1).
    EXPECT_GE(a.back(), 0.0);
    EXPECT_LT(a.back(), 1.0);
  }
  EXPECT_NE(a, b);
  // Not a constant: successive draws differ.
  EXPECT_NE(a[0], a[1]);
  // Drawing random values records no error.
  EXPECT_FALSE(first.ErrorFlag());
}

}  // namespace
}  // namespace varkolin
