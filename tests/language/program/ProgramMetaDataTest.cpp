/*
 * Checks how ProgramMetaData::LoadProgram classifies a program into a type and subtype, and which
 * error message it returns when it refuses. It also checks the state it keeps after a load: lines,
 * non-executable line indices, the solution method chosen by hints, and the decimal-comma
 * conversion. Further tests check the static recognisers the classifier relies on: the linearity
 * test, the assignment test and the differential, root and initial-value line forms. The last
 * group checks how hints are read, including case-insensitive lookup and the typed getters for
 * booleans, integers, doubles, arrays and lists. Each test builds its own ProgramMetaData, so no
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// Messages are compared verbatim with LoadResult::message, so any change to their wording must be
// made here too.
constexpr const char* kEmpty = "Error: Source code is empty or contains no executable statements.";
// Returned when executable lines exist but none gives a kind. The cases include a program of only
// "//" lines, which are not comments here, and a program of only initial values.
constexpr const char* kUnclassified =
    "Error: Unable to classify program type. Please check your equations and commands for "
    "correctness and "
    "supported formats.";
// Returned when a table is present but no line holds a regression or optimisation command word.
constexpr const char* kTableWithoutCommand =
    "Error: Data table detected, but no regression or optimization commands entered.";
constexpr const char* kTable = "[\nx y\n1 2\n]\n";  // with its command: five executable lines

// The name labels the case in failure output, and an empty message means the load must succeed.
struct ClassifyCase {
  const char* name;
  const char* program;
  ProgramType type;
  ProgramSubType subType;
  const char* message;  // "" when the load succeeds
};

class Classification : public ::testing::TestWithParam<ClassifyCase> {};

// The ok flag must be true exactly when the message is empty. Type and subtype names are printed
// to make failures readable.
TEST_P(Classification, DecidesKindOrRefuses) {
  const auto& c = GetParam();
  ProgramMetaData p;
  const auto r = p.LoadProgram(c.program);
  EXPECT_EQ(r.message, c.message) << c.name;
  EXPECT_EQ(r.ok, std::string(c.message).empty()) << c.name;
  EXPECT_EQ(p.Type, c.type) << c.name << ": " << ProgramTypeName(p.Type);
  EXPECT_EQ(p.SubType, c.subType) << c.name << ": " << ProgramSubTypeName(p.SubType);
}

// The cases show these rules. Two regression commands give "Unknown problem type". A table holding
// only its header gives nle0 rather than a regression. A differential equation outranks a
// regression command. Command words count only as whole words. Initial-value counts must match
// equation counts. Guesses given by "x(0) =" and "x |" count as duplicates of each other, and each
// repeat beyond the first is listed. Names are case-sensitive, so "x" and "X" are different.
INSTANTIATE_TEST_SUITE_P(
    Language, Classification,
    ::testing::Values(
        ClassifyCase{"empty", "", ProgramType::Unknown, ProgramSubType::unknown, kEmpty},
        ClassifyCase{"blank lines", "  \n\t\n", ProgramType::Unknown, ProgramSubType::unknown,
                     kEmpty},
        ClassifyCase{"comments and hints", "# c\n#@NLE_max_iter = 3\n", ProgramType::Unknown,
                     ProgramSubType::unknown, kEmpty},
        ClassifyCase{"only // lines", "// a\n  // b", ProgramType::Unknown, ProgramSubType::unknown,
                     kUnclassified},
        ClassifyCase{"one assignment", "x = 5", ProgramType::LEQ, ProgramSubType::leq, ""},
        ClassifyCase{"linear system", "2x + 3y = 7\nx - y = 1", ProgramType::LEQ,
                     ProgramSubType::leq, ""},
        ClassifyCase{"comment takes no part", "x + y = 10 # total (kg)\nx - y = 2",
                     ProgramType::LEQ, ProgramSubType::leq, ""},
        ClassifyCase{"power makes a calculator", "x = 5\ny = x^2", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"product of names", "r = 2\na = 3.14159*r*r", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        // Linearity mended: no product of two names may slip through, however
        // it is written, and no comparison or condition either.
        ClassifyCase{"name with digits times name", "x1 = 2\ny = 3\nz = x1*y", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"implicit product", "x = 2\ny = 3\nz = 2x y", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"product over unary minus", "x = 2\ny = 3\nz = x*-y", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"conditional", "x = 2\nz = if x > 1 then 3 else 4", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"boolean", "x = 1\ny = 0\nz = x and y", ProgramType::NLE, ProgramSubType::nle0,
                     ""},
        ClassifyCase{"comparison", "x = 2\nz = x == 2", ProgramType::NLE, ProgramSubType::nle0, ""},
        ClassifyCase{"separate terms stay linear", "z = 2*x + 3.5*y - 1e-3*w\nx = y - -w",
                     ProgramType::LEQ, ProgramSubType::leq, ""},
        ClassifyCase{"polyfit degree one", "[\nx y\n1 2\n]\npolyfit x y 1", ProgramType::RGT,
                     ProgramSubType::reg_lin, ""},
        ClassifyCase{"polyfit eleven ends in 1", "[\nx y\n1 2\n]\npolyfit x y 11", ProgramType::RGT,
                     ProgramSubType::reg_lin, ""},
        ClassifyCase{"polyfit degree two", "[\nx y\n1 2\n]\npolyfit x y 2", ProgramType::RGT,
                     ProgramSubType::reg_pol, ""},
        ClassifyCase{"polyfit through origin", "[\nx y\n1 2\n]\nPolyFit x y 1 origin",
                     ProgramType::RGT, ProgramSubType::reg_pol, ""},
        ClassifyCase{"mlinfit", "[\nx y z\n1 2 3\n]\nmlinfit z x y", ProgramType::RGT,
                     ProgramSubType::reg_mlin, ""},
        ClassifyCase{"nlinfit", "[\nx y\n1 2\n]\nnlinfit y = a*exp(b*x)", ProgramType::RGT,
                     ProgramSubType::reg_nlin, ""},
        ClassifyCase{"integrate", "[\nx y\n1 2\n]\nintegrate y(x) 0 1", ProgramType::RGT,
                     ProgramSubType::reg_integ, ""},
        ClassifyCase{"two polyfit lines", "[\nx y\n1 2\n]\npolyfit x y 2\npolyfit x y 2",
                     ProgramType::Unknown, ProgramSubType::unknown, "Error: Unknown problem type."},
        ClassifyCase{"four lines are no regression", "[\nx y\n]\npolyfit x y 1", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"regression beside a differential equation",
                     "[\nx y\n1 2\n]\npolyfit x y 1\ndy/dx = 1\ny(0) = 0\nx(0) = 0",
                     ProgramType::DEQ, ProgramSubType::deq, ""},
        // Command words count only as whole words.
        ClassifyCase{"integrated is a name", "integrated = 2\nz = integrated + 1", ProgramType::LEQ,
                     ProgramSubType::leq, ""},
        ClassifyCase{"integrated beside a table", "[\nx y\n1 2\n]\nintegrated = x^2",
                     ProgramType::Unknown, ProgramSubType::unknown, kTableWithoutCommand},
        ClassifyCase{"bare command word", "[\nx y\n1 2\n]\nintegrate", ProgramType::RGT,
                     ProgramSubType::reg_integ, ""},
        ClassifyCase{"table without command", "[\nx y\n1 2\n]\nz = 1", ProgramType::Unknown,
                     ProgramSubType::unknown, kTableWithoutCommand},
        ClassifyCase{"objective", "min: x^2 + y^2\nx | 1\ny | 2", ProgramType::NLP,
                     ProgramSubType::opt_al, ""},
        ClassifyCase{"fit objective with table", "[\nx y\n1 2\n]\nfit : SSE = (y - a*x)^2\na | 1",
                     ProgramType::NLP, ProgramSubType::opt_al, ""},
        ClassifyCase{"differential equation", "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0",
                     ProgramType::DEQ, ProgramSubType::deq, ""},
        ClassifyCase{"prime and ranges", "y' = -y\ny(0) = 1\nt | 0 : 10", ProgramType::DEQ,
                     ProgramSubType::deq, ""},
        ClassifyCase{"one initial value short", "d(y)/d(t) = -y\ny(0) = 1", ProgramType::DEQ,
                     ProgramSubType::deq,
                     "Error: 1 differential equation(s) found but 1 initial value(s) provided; DEQ "
                     "requires exactly one "
                     "initial value per differential equation."},
        ClassifyCase{"one root function", "f(x) = x^2 - 2", ProgramType::NLE, ProgramSubType::nle1,
                     ""},
        ClassifyCase{"root equality is not a root function", "f(x) == 0", ProgramType::NLE,
                     ProgramSubType::nle0, ""},
        ClassifyCase{"system", "f(x) = x + y^2 - 3\nf(y) = x - y\nx | 1\ny | 1", ProgramType::NLE,
                     ProgramSubType::nles, ""},
        ClassifyCase{"system with guesses by m()",
                     "f(x) = x + y^2 - 3\nf(y) = x - y\nm(x) = 1\nm(y) = 1 # start",
                     ProgramType::NLE, ProgramSubType::nles, ""},
        ClassifyCase{"system short of a guess", "f(x) = x^2 - y\nf(y) = y - 1\nx | 1",
                     ProgramType::NLE, ProgramSubType::nles,
                     "Error: 2 nonlinear equation(s) found but 1 initial guess(es) provided; each "
                     "equation requires "
                     "exactly one initial guess."},
        ClassifyCase{"duplicate guess", "x(0) = 1\nx | 2\nf(x) = x - 1", ProgramType::NLE,
                     ProgramSubType::nle1,
                     "Error: Duplicate initial value/guess for variable(s): 'x'."},
        ClassifyCase{"duplicates listed per repeat", "x | 1\nx | 2\nx | 3\ny | 1\ny | 2\nz = x^2",
                     ProgramType::NLE, ProgramSubType::nle0,
                     "Error: Duplicate initial value/guess for variable(s): 'x', 'x', 'y'."},
        ClassifyCase{"names keep their case", "x(0) = 1\nX(0) = 2\ndx/dt = 1", ProgramType::DEQ,
                     ProgramSubType::deq, ""},
        ClassifyCase{"only initial values", "x(0) = 1", ProgramType::Unknown,
                     ProgramSubType::unknown, kUnclassified}));

// A new ProgramMetaData has empty text, lines, table and hints, an Unknown type and method index
// 0. It counts as an empty program that is not valid.
TEST(ProgramMetaData, ConstructionState) {
  ProgramMetaData p;
  EXPECT_EQ(p.SourceCode, "");
  EXPECT_EQ(p.ProgramLabel, "");
  EXPECT_TRUE(p.Lines.empty());
  EXPECT_FALSE(p.DataTable.has_value());
  EXPECT_TRUE(p.Hints.empty());
  EXPECT_EQ(p.Type, ProgramType::Unknown);
  // The subtype is compared by number, because the default enumerator is expected to have the
  // value 0.
  EXPECT_EQ(static_cast<int>(p.SubType), 0);
  EXPECT_EQ(p.SolutionMethodIndex, 0);
  EXPECT_TRUE(p.IsEmptyProgram);
  EXPECT_FALSE(p.IsValid || p.MethodIndexGiven || p.MethodIndexInvalid);
}

// CR-LF text is cut into six lines. Comment, blank and hint lines (indices 0, 2 and 3) are
// non-executable, while the "//" line at index 4 counts as executable and still leaves a linear
// program.
TEST(ProgramMetaData, LinesAndNonExecutableLines) {
  ProgramMetaData p;
  ASSERT_TRUE(p.LoadProgram("# c\r\nx = 1\r\n\r\n  #@A=1\r\n// not a comment here\r\ny = 2").ok);
  EXPECT_EQ(p.Lines.size(), 6u);
  EXPECT_EQ(p.NonExecutableLines, (std::set<int>{0, 2, 3}));
  EXPECT_FALSE(p.IsEmptyProgram);
  EXPECT_EQ(p.Type, ProgramType::LEQ);

  // Loading nullopt gives the empty-program message and no lines.
  ProgramMetaData none;
  EXPECT_EQ(none.LoadProgram(std::nullopt).message, kEmpty);
  EXPECT_TRUE(none.Lines.empty());
}

// The expected subtype, the method index and whether the hint was given and found invalid.
struct MethodCase {
  const char* program;
  ProgramSubType subType;
  int index;
  bool given;
  bool invalid;
};

class MethodIndex : public ::testing::TestWithParam<MethodCase> {};

// Every case must load successfully, so only the effect of the method hint on the subtype and
// index is checked.
TEST_P(MethodIndex, ReadsTheKindsHint) {
  const auto& c = GetParam();
  ProgramMetaData p;
  const auto r = p.LoadProgram(c.program);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(p.SubType, c.subType) << c.program;
  EXPECT_EQ(p.SolutionMethodIndex, c.index) << c.program;
  EXPECT_EQ(p.MethodIndexGiven, c.given) << c.program;
  EXPECT_EQ(p.MethodIndexInvalid, c.invalid) << c.program;
}

constexpr const char* kNlp = "min: x^2 + y^2\nx | 1\ny | 2\n";
constexpr const char* kDeq = "y' = -y\ny(0) = 1\nt(0) = 0\n";

// The NlpSolver hint takes a two-letter code in any case: "gr" gives opt_grg, "BA" gives opt_nlp
// and "Al" gives opt_al. Any other text, including "GRG" or an empty value, is flagged invalid and
// keeps opt_al. Numeric method hints are range-checked: DEQ accepts 3 but not 7, which falls back
// to 0, and NLR refuses 3, falling back to 1. A root function defaults to index 1. A hint meant
// for another kind, such as a DEQ index on a linear program, is not counted as given.
INSTANTIATE_TEST_SUITE_P(
    Language, MethodIndex,
    ::testing::Values(
        MethodCase{kNlp, ProgramSubType::opt_al, 0, false, false},
        MethodCase{"#@NlpSolver = gr\nmin: x^2 + y^2\nx | 1\ny | 2", ProgramSubType::opt_grg, 0,
                   true, false},
        MethodCase{"#@nlpsolver=BA\nmin: x^2\nx | 1", ProgramSubType::opt_nlp, 0, true, false},
        MethodCase{"#@NlpSolver = Al\nmin: x^2\nx | 1", ProgramSubType::opt_al, 0, true, false},
        MethodCase{"#@NlpSolver = xx\nmin: x^2 + y^2\nx | 1\ny | 2", ProgramSubType::opt_al, 0,
                   true, true},
        MethodCase{"#@NlpSolver = GRG\nmin: x^2\nx | 1", ProgramSubType::opt_al, 0, true, true},
        MethodCase{"#@NlpSolver =\nmin: x^2\nx | 1", ProgramSubType::opt_al, 0, true, true},
        MethodCase{kDeq, ProgramSubType::deq, 0, false, false},
        MethodCase{"#@DEQ_SOLUTION_METHOD_INDEX = 3\ny' = -y\ny(0) = 1\nt(0) = 0",
                   ProgramSubType::deq, 3, true, false},
        MethodCase{"#@DEQ_SOLUTION_METHOD_INDEX = 7\ny' = -y\ny(0) = 1\nt(0) = 0",
                   ProgramSubType::deq, 0, true, true},
        MethodCase{"f(x) = x^2 - 2", ProgramSubType::nle1, 1, false, false},
        MethodCase{"#@NLE_SOLUTION_METHOD_INDEX = 0\nf(x) = x^2 - 2", ProgramSubType::nle1, 0, true,
                   false},
        MethodCase{"#@NLE_SOLUTION_METHOD_INDEX = two\nf(x) = x^2 - 2", ProgramSubType::nle1, 1,
                   true, true},
        MethodCase{"#@NLR_SOLUTION_METHOD_INDEX = 2\n[\nx y\n1 2\n]\nnlinfit y = a*x",
                   ProgramSubType::reg_nlin, 2, true, false},
        MethodCase{"#@NLR_SOLUTION_METHOD_INDEX = 3\n[\nx y\n1 2\n]\nnlinfit y = a*x",
                   ProgramSubType::reg_nlin, 1, true, true},
        MethodCase{"#@DEQ_SOLUTION_METHOD_INDEX = 9\nx = 1", ProgramSubType::leq, 0, false,
                   false}));

// With the comma hint on, "1,5" between digits becomes "1.5" in both SourceCode and Lines. "x1,y"
// inside a call is left alone, and the vector separator turns to ';' so commas no longer split
// vectors.
TEST(ProgramMetaData, DecimalCommaConvertsNumbersOnly) {
  ProgramMetaData p;
  const auto r = p.LoadProgram("#@comma_decimal_symbol = yes\nk = 1,5\nz = max(x1,y)");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(p.SourceCode, "#@comma_decimal_symbol = yes\nk = 1.5\nz = max(x1,y)");
  EXPECT_EQ(p.Lines[1], "k = 1.5");
  EXPECT_EQ(p.Lines[2], "z = max(x1,y)");
  EXPECT_EQ(p.VectorSeperator(), (std::array<char, 2>{';', ' '}));

  ProgramMetaData table;
  ASSERT_TRUE(
      table.LoadProgram("#@comma_decimal_symbol = 1\n[\nx y\n1,5 2,25\n]\npolyfit x y 1").ok);
  // When the table fails to build, its info message is printed to show why.
  ASSERT_TRUE(table.DataTable.has_value()) << table.DataTableInfo().Message;
  EXPECT_EQ(*table.DataTable->Find("y"), (std::vector<double>{0, 2.25}));

  // "on" reads as false under the boolean rule, as the BooleanRule test also shows. No conversion
  // happens, and the separator stays ','.
  ProgramMetaData off;
  ASSERT_TRUE(off.LoadProgram("#@comma_decimal_symbol = on\nk = 1,5").ok);
  EXPECT_EQ(off.Lines[1], "k = 1,5");
  EXPECT_EQ(off.VectorSeperator(), (std::array<char, 2>{',', ' '}));
}

// A second load must clear everything the first one set: the method flags, the data table and the
// hints. With no table, DataTableInfo reports "ERR".
TEST(ProgramMetaData, ReloadStartsAfresh) {
  ProgramMetaData p;
  ASSERT_TRUE(p.LoadProgram("#@NlpSolver = xx\n[\nx y\n1 2\n]\nmin: x\nx | 1").ok);
  EXPECT_TRUE(p.MethodIndexInvalid);
  ASSERT_TRUE(p.LoadProgram("x = 1").ok);
  EXPECT_EQ(p.Type, ProgramType::LEQ);
  EXPECT_FALSE(p.MethodIndexGiven || p.MethodIndexInvalid);
  EXPECT_FALSE(p.DataTable.has_value());
  EXPECT_EQ(p.DataTableInfo().Message, "ERR");
  EXPECT_EQ(p.Hints.size(), 0u);
}

struct LinearCase {
  const char* side;
  bool linear;
};

class Linearity : public ::testing::TestWithParam<LinearCase> {};

// IsExpressionLinear is tested on one side of an equation.
TEST_P(Linearity, NoProductOfTwoNames) {
  EXPECT_EQ(ProgramMetaData::IsExpressionLinear(GetParam().side), GetParam().linear)
      << GetParam().side;
}

// Numbers may multiply names freely, including chained coefficients and exponent literals. A
// product of two names is nonlinear, whether written with "*", by juxtaposition or across a unary
// minus. Division, powers, parentheses, comparisons, boolean words and if-then-else all make an
// expression nonlinear. An empty side counts as linear.
INSTANTIATE_TEST_SUITE_P(
    Language, Linearity,
    ::testing::Values(LinearCase{"2*x", true}, LinearCase{"x*2", true},
                      LinearCase{"3.5*x + y", true}, LinearCase{"2x - 3y + 4", true},
                      LinearCase{"-x - -y", true}, LinearCase{"1e-3*x + 2E+2*y", true},
                      LinearCase{"2*3*x", true}, LinearCase{"\xCE\xB1 + \xCE\xB2", true},
                      LinearCase{"", true}, LinearCase{"x*y", false}, LinearCase{"a * b", false},
                      LinearCase{"r*r", false}, LinearCase{"x1*y", false},
                      LinearCase{"2x y", false}, LinearCase{"x*-y", false},
                      LinearCase{"\xCE\xB1*\xCE\xB2", false}, LinearCase{"x^2", false},
                      LinearCase{"x/2", false}, LinearCase{"2*(x)", false},
                      LinearCase{"x > 1", false}, LinearCase{"x <> y", false},
                      LinearCase{"x AND y", false}, LinearCase{"x or 1", false},
                      LinearCase{"if x then 1 else 2", false}));

// A line qualifies only when it has an "=" with a non-empty linear side on each part. Outer spaces
// are ignored, and a blank line or a line without "=" is refused.
TEST(ProgramMetaData, AssignmentLineNeedsBothSidesLinear) {
  EXPECT_TRUE(ProgramMetaData::ClassifyAssignmentLine(" x + y = 10 "));
  EXPECT_FALSE(ProgramMetaData::ClassifyAssignmentLine("x*y = 10"));
  EXPECT_FALSE(ProgramMetaData::ClassifyAssignmentLine("x = "));
  EXPECT_FALSE(ProgramMetaData::ClassifyAssignmentLine("= x"));
  EXPECT_FALSE(ProgramMetaData::ClassifyAssignmentLine("x + y"));
  EXPECT_FALSE(ProgramMetaData::ClassifyAssignmentLine("  "));
}

// A differential equation is either a primed name with "=" or a "d name / d name" ratio. The
// spaced, parenthesised form matches even without "=", but "dy/dx" alone does not. The denominator
// must start with d, so "dy/x" and "x(1)" are refused.
TEST(ProgramMetaData, ScanLineForms) {
  for (const char* de :
       {"y' = 1", "d(y)/d(x) = 1", "d (y) / D (x)", "dy/dx = 1", "Dy / dx_1 = 2", "dy/d = 1"}) {
    EXPECT_TRUE(ProgramMetaData::IsDifferentialEq(de)) << de;
  }
  for (const char* no :
       {"'y = 1", "d = 4", "d/dx = 1", "dy/dx", "y = d/2", "dy/x = 1", "d(y)/x(1) = 2"}) {
    EXPECT_FALSE(ProgramMetaData::IsDifferentialEq(no)) << no;
  }
  // A root function is f or F applied to one plain name followed by a single "=". An empty right
  // side is allowed, while "==", nested parentheses, two arguments, or a name beginning with "_"
  // are refused.
  for (const char* root : {"f(x) = x^2 - 2", "F ( x1 ) = 1", "f(x) ="}) {
    EXPECT_TRUE(ProgramMetaData::IsRootFunc(root)) << root;
  }
  for (const char* no :
       {"f(x) == 0", "f((x)) = 1", "f(x, y) = 1", "f(_x) = 1", "fx = 1", "f(x = 1"}) {
    EXPECT_FALSE(ProgramMetaData::IsRootFunc(no)) << no;
  }
  // The m(...) guess form accepts only a lower-case m, a single "=" and a numeric literal, and
  // reports the name inside the parentheses.
  std::string name;
  EXPECT_TRUE(ProgramMetaData::IsInitialValueLineMx("m(a) = -1.5e2", name));
  EXPECT_EQ(name, "a");
  EXPECT_FALSE(ProgramMetaData::IsInitialValueLineMx("M(a) = 1", name));
  EXPECT_FALSE(ProgramMetaData::IsInitialValueLineMx("m(a) = b", name));
  EXPECT_FALSE(ProgramMetaData::IsInitialValueLineMx("m(a) == 1", name));
  EXPECT_FALSE(ProgramMetaData::IsInitialValueLineMx("m(a) =", name));
}

// Hints.

TEST(Hints, CaseInsensitiveLastValueFirstSpelling) {
  // Hint names match without regard to case. A later hint overwrites the value of an earlier one
  // but keeps the first spelling and its position in the table.
  ProgramMetaData p;
  ASSERT_TRUE(p.LoadProgram("#@NLE_max_iter = 300\n#@B = 1\n#@nle_MAX_ITER=50\nx = 1").ok);
  ASSERT_EQ(p.Hints.size(), 2u);
  EXPECT_EQ(p.Hints.At(0).first, "NLE_max_iter");
  EXPECT_EQ(p.Hints.At(0).second, "50");
  EXPECT_EQ(p.Hints.At(1).first, "B");
  EXPECT_EQ(p.GetHintValueAsInteger("nle_max_iter", 7), 50);
}

// A null name means the line must yield no hint at all.
struct HintLineCase {
  const char* line;
  const char* name;  // nullptr: the line is no hint
  const char* value;
};

class HintLines : public ::testing::TestWithParam<HintLineCase> {};

TEST_P(HintLines, AreReadOrIgnored) {
  const auto& c = GetParam();
  // ReadHints takes a list of raw lines, so each case is tested in isolation from program loading.
  const auto table = ProgramMetaData::ReadHints({c.line});
  if (c.name == nullptr) {
    EXPECT_TRUE(table.empty()) << c.line;
    return;
  }
  ASSERT_EQ(table.size(), 1u) << c.line;
  EXPECT_EQ(table.At(0).first, c.name);
  EXPECT_EQ(table.At(0).second, c.value);
}

// "#@" must open the trimmed line, and a space or "#" before "@" stops it. The name runs to the
// "=" and may begin with a digit or hold non-ASCII bytes, but no space, "-" or ".". The value is
// everything after the first "=", trimmed, keeping any "#" and further "=" in it. A missing name
// or "=" means no hint.
INSTANTIATE_TEST_SUITE_P(
    Language, HintLines,
    ::testing::Values(
        HintLineCase{"#@ Report_fix_digits = 6", "Report_fix_digits", "6"},
        HintLineCase{"  \t#@Report_fix_digits=6  ", "Report_fix_digits", "6"},
        HintLineCase{"#@X = 1 # one", "X", "1 # one"},
        HintLineCase{"#@Chart_Y_Curves =", "Chart_Y_Curves", ""},
        HintLineCase{"#@A = b = c ; d", "A", "b = c ; d"}, HintLineCase{"#@1st = x", "1st", "x"},
        HintLineCase{"#@\xCE\xB1\xCF\x81 = 2", "\xCE\xB1\xCF\x81", "2"},
        HintLineCase{"# @Report_fix_digits = 6", nullptr, nullptr},
        HintLineCase{"#@ Report fix = 6", nullptr, nullptr},
        HintLineCase{"#@Report-fix = 6", nullptr, nullptr},
        HintLineCase{"#@Report.fix = 6", nullptr, nullptr}, HintLineCase{"#@= 6", nullptr, nullptr},
        HintLineCase{"#@NoValue", nullptr, nullptr}, HintLineCase{"#@", nullptr, nullptr},
        HintLineCase{"x = 1 #@A = 2", nullptr, nullptr}));

// Adds "x = 1" so the program loads. The hint is always named "H", and tests look it up as "h" or
// "H" to use the case-insensitive lookup.
ProgramMetaData WithHint(const std::string& value) {
  ProgramMetaData p;
  p.LoadProgram("#@H = " + value + "\nx = 1");
  return p;
}

// "yes", "True", "1", "t" and "Y" read as true. Everything else written reads as false, including
// "on". An empty value or an absent hint returns the default.
TEST(Hints, BooleanRule) {
  for (const char* on : {"yes", "True", "1", "t", "Y"})
    EXPECT_TRUE(WithHint(on).GetHintValueAsBoolean("h", false)) << on;
  for (const char* off : {"no", "0", "off", "false", "on", "x"}) {
    EXPECT_FALSE(WithHint(off).GetHintValueAsBoolean("h", true)) << off;
  }
  EXPECT_TRUE(WithHint("").GetHintValueAsBoolean("h", true)) << "empty gives the default";
  EXPECT_TRUE(WithHint("no").GetHintValueAsBoolean("absent", true));
}

// Surrounding spaces and a leading sign are accepted. A value beyond the int range, a decimal, an
// exponent, trailing text, an empty value or a grouping comma all fall back to the default.
TEST(Hints, IntegerGetters) {
  EXPECT_EQ(WithHint(" -12 ").GetHintValueAsInteger("H", 1), -12);
  EXPECT_EQ(WithHint("+7").GetHintValueAsInteger("H", 1), 7);
  for (const char* bad : {"3000000000", "10.0", "1e3", "5 # five", "", "1,000"}) {
    EXPECT_EQ(WithHint(bad).GetHintValueAsInteger("H", 42), 42) << bad;
  }
  EXPECT_EQ(WithHint("1").GetHintValueAsInteger("absent", 42), 42);

  using H = ProgramMetaData::HintInteger;
  // The ranged overload takes the default 1 and the bounds 0 to 3, and returns Value, Present and
  // Invalid together.
  auto ranged = [](const ProgramMetaData& p, const char* name) {
    return p.GetHintValueAsInteger(name, 1, 0, 3);
  };
  // HintInteger is compared field by field here.
  auto same = [](H a, H b) {
    return a.Value == b.Value && a.Present == b.Present && a.Invalid == b.Invalid;
  };
  EXPECT_TRUE(same(ranged(WithHint("3"), "H"), H{3, true, false}));
  EXPECT_TRUE(same(ranged(WithHint("0"), "H"), H{0, true, false}));
  // Out of range, unreadable or empty values keep the default 1 and are marked present and
  // invalid.
  EXPECT_TRUE(same(ranged(WithHint("4"), "H"), H{1, true, true}));
  EXPECT_TRUE(same(ranged(WithHint("-1"), "H"), H{1, true, true}));
  EXPECT_TRUE(same(ranged(WithHint("two"), "H"), H{1, true, true}));
  EXPECT_TRUE(same(ranged(WithHint(""), "H"), H{1, true, true}));
  // An absent hint is neither present nor invalid, even though its would-be value lies in range.
  EXPECT_TRUE(same(ranged(WithHint("3"), "absent"), H{1, false, false}));
}

TEST(Hints, DoubleGetter) {
  // Commas are accepted only as thousands separators, so "1,000.5" reads as 1000.5. An overflowing
  // value, NaN or trailing text gives the default.
  EXPECT_DOUBLE_EQ(WithHint("1,000.5").GetHintValueAsDouble("H", -1), 1000.5);
  EXPECT_DOUBLE_EQ(WithHint(" -2.5E-3 ").GetHintValueAsDouble("H", -1), -0.0025);
  // "1,5" is no number in the invariant format: the default, not 15.
  for (const char* bad : {"1,5", "abc", "1e999", "NaN", "2 m", ""}) {
    EXPECT_DOUBLE_EQ(WithHint(bad).GetHintValueAsDouble("H", -1), -1) << bad;
  }
}

TEST(Hints, ArrayAndListGetters) {
  // Entries are split on ";" and trimmed. An entry that is no number becomes 0, empty entries are
  // dropped, so ";;" yields an empty vector, and only an empty value returns the default.
  EXPECT_EQ(WithHint("1; 2 ;x;;4").GetHintValueAsIntegersArray("H", {9}),
            (std::vector<int>{1, 2, 0, 4}));
  EXPECT_TRUE(WithHint(";;").GetHintValueAsIntegersArray("H", {9}).empty());
  EXPECT_EQ(WithHint("").GetHintValueAsIntegersArray("H", {9}), (std::vector<int>{9}));
  // For doubles, spaces also split entries. "1,000" reads as 1000, while "x" and "1,5" each become
  // 0.
  EXPECT_EQ(WithHint("0.5;1,000 x 1,5").GetHintValueAsDoublesArray("H", {}),
            (std::vector<double>{0.5, 1000, 0, 0}));
  // String lists split only on ";", trimming each entry but keeping inner tabs. An empty or absent
  // hint gives nullopt, not an empty list.
  EXPECT_EQ(WithHint("a; b\tc ;d").GetHintValueAsStringsList("H"),
            std::optional<std::vector<std::string>>({"a", "b\tc", "d"}));
  EXPECT_EQ(WithHint("").GetHintValueAsStringsList("H"), std::nullopt);
  EXPECT_EQ(WithHint("a").GetHintValueAsStringsList("absent"), std::nullopt);
}

}  // namespace
}  // namespace varkolin
