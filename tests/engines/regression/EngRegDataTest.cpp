/*
 * Checks the data step of the regression engine, which reads the table, the definitions, the guess
 * lines and the regression command, without fitting. Each program is the fixed five-row x/y table
 * followed by a few lines, given to Solve with false. The tests then read the engine's message
 * list, recorded values and evaluation order. A parameterised table pins every Error a program
 * must raise, with its exact text and line. Separate tests cover unreadable tables, the Info
 * summary, the forms of guess lines, dependency order and a failing row evaluation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;

// Five rows; the table takes lines 1 to 8, so the first program line after
// it is line 9.
const std::string kTable = regtest::Table({"x", "y"}, {{1, 2, 3, 4, 5}, {2, 4, 7, 8, 11}});

// One program and its full outcome: errors lists every Error-severity message in the order the
// engine writes them, so an empty list means the program must pass the data step with no Error at
// all.
struct DataCase {
  const char* lines;                // after the table
  std::vector<MessageItem> errors;  // every Error, in order
};

// Builds an expected Error; line -1 is used for errors tied to the whole program rather than to
// one line, such as the single-command rule or a circular dependency.
MessageItem E(const char* text, int line) {
  return {MessageSeverity::Error, text, line};
}

class DataStepErrors : public ::testing::TestWithParam<DataCase> {};

// Only Error messages are compared; Warnings and Infos produced along the way are ignored.
TEST_P(DataStepErrors, ReportsExactlyTheseErrors) {
  const DataCase& c = GetParam();
  Solve s(kTable + c.lines, false);
  std::vector<MessageItem> errors;
  for (const MessageItem& m : s.Engine->MessageList) {
    if (m.Severity == MessageSeverity::Error) errors.push_back(m);
  }
  // The count is asserted first so that a missing or extra error stops the test before c.errors[i]
  // is read past its end.
  ASSERT_EQ(errors.size(), c.errors.size()) << c.lines;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].Message, c.errors[i].Message) << c.lines;
    EXPECT_EQ(errors[i].LineNumber, c.errors[i].LineNumber) << c.lines;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Validation, DataStepErrors,
    ::testing::Values(
        DataCase{"polyfit x y 2\n", {}}, DataCase{"Polyfit x, y, 4\n", {}},
        DataCase{"x = 2\ny = 3\npolyfit x, y, 1\n",
                 {E("Error in line: 9; duplicate definition of the variable x", 9),
                  E("Error in line: 10; duplicate definition of the variable y", 10)}},
        DataCase{"z = x\nz = y\npolyfit z, y, 1\n",
                 {E("Error in line: 10; duplicate definition of the variable z", 10)}},
        DataCase{"polyfit x, y\n",
                 {E("Syntax error in polynomial regression model expression \r\npolyfit x, y\r\n"
                    "Correct syntax is: 'polyfit indepvar, depvar, order [, origin]'",
                    9)}},
        DataCase{"polyfit x, y, 2, origin, 1\n",
                 {E("Syntax error in polynomial regression model expression \r\npolyfit x, y, 2, "
                    "origin, 1\r\nCorrect syntax is: 'polyfit indepvar, depvar, order [, origin]'",
                    9)}},
        DataCase{"polyfit x, y, 2.5\n",
                 {E("Error in polynomial regression order request. Polynomial order 2.5 must be "
                    "a valid integer greater than 0 and smaller than 5",
                    9)}},
        DataCase{"polyfit x, y, 5\n",
                 {E("Error in polynomial regression order request. Polynomial order 5 must be "
                    "greater than 0 and smaller than 5",
                    9)}},
        DataCase{"polyfit x, y, 0\n",
                 {E("Error in polynomial regression order request. Polynomial order 0 must be "
                    "greater than 0 and smaller than 5",
                    9)}},
        DataCase{"polyfit x, y, 2, Origin\n",
                 {E("Error in polynomial model. The 4th optional argument to 'polyfit' can only "
                    "be 'origin' indicating that the regression model goes through the origin. ",
                    9)}},
        // The name checks stop at the first; the 4th argument is checked anyway.
        DataCase{"polyfit q, w, 2, o\n",
                 {E("Error in polynomial regression model. Polynomial independent variable q is "
                    "not a known vector",
                    9),
                  E("Error in polynomial model. The 4th optional argument to 'polyfit' can only "
                    "be 'origin' indicating that the regression model goes through the origin. ",
                    9)}},
        DataCase{"polyfit x, w, 2\n",
                 {E("Error in polynomial regression model. Polynomial dependent variable w is "
                    "not a known vector",
                    9)}},
        DataCase{"mlinfit y\n",
                 {E("Syntax error in multilinear model expression \r\nmlinfit y\r\nCorrect syntax "
                    "is: 'mlinfit indepvar, depvar, [, depvar]... [, origin]'",
                    9)}},
        DataCase{"mlinfit x, origin\n", {}},
        DataCase{"mlinfit origin, q, y\n",
                 {E("Error in multilinear regression model.  model variable origin is not a "
                    "known vector or explicitly defined variable. ",
                    9),
                  E("Error in multilinear regression model.  model variable q is not a known "
                    "vector or explicitly defined variable. ",
                    9)}},
        DataCase{"integrate y x 0 1\n", {E("Invalid integration model entered. Syntax error.", 9)}},
        DataCase{"integrate y(q) 0 1\n",
                 {E("Error in integration command. Independent variable q is not a known vector "
                    "or explicitly defined variable",
                    9)}},
        DataCase{"integrate q(x) 0 1\n",
                 {E("Error in integration command. Dependent variable q is not a known vector or "
                    "explicitly defined variable",
                    9)}},
        DataCase{"integrate y(x) 1 2 Lin\n",
                 {E("Invalid integration method name 'Lin'. Must be one of: ccs, akm, lin. ", 9)}},
        DataCase{"hello world\npolyfit x, y, 1\n", {E("Syntax error in line #9", 9)}},
        DataCase{"m(a) = 1, x\nnlinfit y = a*x\n",
                 {E("Error in line: 9; nonlinear regression model variable 'a' should be given "
                    "valid numeric values for initial guess, minimal value and maximal value. "
                    "\r\nUse either 'm(a) = <guess>, <min>, <max>' or 'a | "
                    "<guess>, <min>, <max>'",
                    9),
                  E("Error in nonlinear regression program: total number of variables in the "
                    "regression model (2) must be equal to the number of model variables (0) and "
                    "the independent known variables (1). You may have missed setting up an "
                    "initial guess or setup too many initial guess variables. ",
                    10),
                  E("The nonlinear regression expression 'a*x' lacks defined independent model "
                    "variables. Please add model variables and provide an initial guess value. "
                    "For example, 'm(w) = 1' sets an initial guess of 1 for the model variable w.",
                    -1)}},
        DataCase{"m(a) = 1\nm(a) = 2\nnlinfit y = a*x\n",
                 {E("Error in line: 10; duplicate definition of the variable a", 10)}},
        DataCase{"m(a) = 1\nm(b) = 1\nnlinfit y = a*x + c\n",
                 {E("Error: the nonlinear model variable c does not have an initial guess value "
                    "set. Use the syntax \r\n<br/>\r\n m(c) = guess, min, max",
                    11)}},
        DataCase{"m(a) = 1\nm(b) = 1\nnlinfit y = a*x\n",
                 {E("Error in nonlinear regression program: total number of variables in the "
                    "regression model (2) must be equal to the number of model variables (2) and "
                    "the independent known variables (1). You may have missed setting up an "
                    "initial guess or setup too many initial guess variables. ",
                    11)}},
        DataCase{"m(a) = 1\nnlinfit q = a*x\n",
                 {E("Error in nonlinear regression model expression \r\nnlinfit q = a*x\r\n"
                    "Dependednt variable 'q' must be a known vector. ",
                    10)}},
        DataCase{"polyfit x, y, 1\nmlinfit x, y\n",
                 {E("Error: only one regression command is allowed. Use once either polyfit or "
                    "mlinfit or nlinfit. ",
                    -1)}},
        DataCase{"a = b\nb = a\npolyfit a, y, 1\n",
                 {E("An explicit variable definition cannot depend on its own value, either "
                    "directly or indirectly. Please check your variable definitions to resolve "
                    "the issue. Circular dependency detected involving: a, b",
                    -1)}},
        // An unknown name is refused on the definition's own line, and the
        // data step stops there: no later definition is evaluated through
        // the wrong expression.
        DataCase{"z = x + q\nw = 2*x\npolyfit w, y, 1\n",
                 {E("Error when defining z Variable 'q' is used in the expression but not "
                    "provided in the variables dictionary.",
                    9)}}));

// The checker's own wording is not pinned: the test requires only the fixed prefix and some text
// after it.
TEST(DataStep, SyntaxErrorOfAnExplicitDefinitionCarriesTheCheckersMessage) {
  Solve s(kTable + "z = (x\npolyfit x, y, 1\n", false);
  ASSERT_EQ(s.Errors().size(), 1u);
  // rfind with start position 0 can match only at index 0, so this is a starts-with test.
  EXPECT_EQ(s.Errors()[0].rfind("Syntax error for explicit expression z\r\n", 0), 0u);
  EXPECT_GT(s.Errors()[0].size(), std::string("Syntax error for explicit expression z\r\n").size());
}

// With no table, the parse error comes first with line -1 and the text "ERR", then only x is named
// as unknown; y is never reached because the name checks stop at the first.
TEST(DataStep, ProgramWithoutTableReportsItAndTheUnknownNames) {
  Solve s("polyfit x, y, 1\n", false);
  const std::vector<MessageItem>& m = s.Engine->MessageList;
  // Exactly two messages of any severity: no Info summary follows these errors.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Message, "Error parsing the data table starting at line 0. ERR");
  EXPECT_EQ(m[0].LineNumber, -1);
  EXPECT_EQ(m[1].Message,
            "Error in polynomial regression model. Polynomial independent variable x is not a "
            "known vector");
}

// The columns of a table that could not be read are not unknown names: the
// table's own error is the only one.
TEST(DataStep, UnreadableTableIsTheOnlyError) {
  // An empty error string means only the common prefix and the line are checked.
  struct TableCase {
    std::string program;
    std::string error;
    int line;
  };
  const std::vector<TableCase> cases = {
      {kTable + "[\nx y\n1 2\n]\npolyfit x, y, 1\nz = 2*x\n",
       "Error parsing the data table starting at line 1. Duplicate data table: Only one table "
       "region is allowed per program. Found 2 blocks enclosed in [ ]. Data table conflict at "
       "line 9: A data table is already defined at line 1. ",
       9},
      {"[\nx y\n1 2\n3 q\n]\nmlinfit x, y\n", "", 4},
  };
  for (const TableCase& c : cases) {
    Solve s(c.program, false);
    // The single Error must also be the first message of any severity, which the next line relies
    // on.
    ASSERT_EQ(s.Errors().size(), 1u) << c.program << s.Errors().back();
    const MessageItem& only = s.Engine->MessageList.front();
    EXPECT_EQ(only.Severity, MessageSeverity::Error);
    if (!c.error.empty()) {
      EXPECT_EQ(only.Message, c.error);
    }
    // The prefix check runs even when the full text was compared above, so it covers the case with
    // no pinned text too.
    EXPECT_EQ(only.Message.rfind("Error parsing the data table starting at line 1. ", 0), 0u);
    EXPECT_EQ(only.LineNumber, c.line) << only.Message;
  }
}

// The summary is written as Info lines in a fixed order: known vectors, explicit expressions and
// the regression command.
TEST(DataStep, ValidProgramEndsWithTheSummary) {
  Solve s(kTable + "z = 2*x\npolyfit x, y, 2\n", false);
  std::vector<std::string> infos = s.Texts(MessageSeverity::Info);
  EXPECT_EQ(infos, (std::vector<std::string>{"2 Known vectors variables  (x, y)",
                                             "1 Explicit expressions  (z)",
                                             "Regression command: polyfit x, y, 2"}));
  Solve plain(kTable + "polyfit x, y, 2\n", false);
  // With no definitions the line keeps a trailing space and has no name list.
  EXPECT_EQ(plain.Texts(MessageSeverity::Info)[1], "0 Explicit expressions ");
  Solve nonlinear(kTable + "m(a) = 1\nnlinfit y = a*x\n", false);
  // For nlinfit a model-variable line comes third, at index 2.
  EXPECT_EQ(nonlinear.Texts(MessageSeverity::Info)[2], "1 Model Variables  (a)");
}

// The comma form, the space form and the bar form must record the same numbers. A fourth number
// (99) is accepted, and only the first three are compared as guess, minimum and maximum.
TEST(DataStep, GuessLinesOfEveryFormRecordTheSameNumbers) {
  for (const char* line :
       {"m(a) = 1, 0, 10\n", "m(a) = 1 0 10\n", "a | 1, 0, 10\n", "a | 1, 0, 10, 99\n"}) {
    Solve s(kTable + line + "nlinfit y = a*x\n", false);
    // The streamed s.Errors()[0] is evaluated only when the assertion fails, so the list is known
    // to be non-empty then.
    ASSERT_TRUE(s.Errors().empty()) << line << s.Errors()[0];
    const std::vector<double>* numbers = s.Engine->ModelVariables.Find("a");
    ASSERT_NE(numbers, nullptr);
    ASSERT_GE(numbers->size(), 3u);
    EXPECT_EQ((std::vector<double>(numbers->begin(), numbers->begin() + 3)),
              (std::vector<double>{1, 0, 10}))
        << line;
  }
}

// b is written before a, on which it depends, so a must be evaluated first.
TEST(DataStep, DefinitionsAreEvaluatedPerRowInDependencyOrder) {
  Solve s(kTable + "b = a + 1\na = 2*x\npolyfit b, y, 1\n", false);
  ASSERT_TRUE(s.Errors().empty());
  // The vectors have six entries for five rows, with entry 0 left at 0: a = 2x gives 2 to 10, and
  // b = a + 1 gives 3 to 11.
  EXPECT_EQ(*s.Engine->ExplicitValues.Find("a"), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(*s.Engine->ExplicitValues.Find("b"), (std::vector<double>{0, 3, 5, 7, 9, 11}));
  // The map swaps the two definitions: a, written second, is evaluated first. Read in either
  // direction the map is {1→2, 2→1}.
  EXPECT_EQ(s.Engine->EvaluationOrder, (std::map<int, int>{{1, 2}, {2, 1}}));
}

// x runs 1 to 5, so 1/(x−3) divides by zero at the third row, which the message names as data
// point #3.
TEST(DataStep, EvaluationErrorNamesTheRowAndStops) {
  Solve s(kTable + "r = 1/(x-3)\npolyfit x, y, 1\n", false);
  const std::vector<std::string> errors = s.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Error: Error solving expression '1/(x-3)' for data point #3; ", 0), 0u)
      << errors[0];
  // No Info summary is written, which shows the data step stops at the failed evaluation.
  EXPECT_TRUE(s.Texts(MessageSeverity::Info).empty());
}

}  // namespace
}  // namespace varkolin
