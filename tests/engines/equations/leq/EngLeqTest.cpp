/*
 * Tests the linear-equation engine from program text to JSON report. Most cases load text with
 * EngineFor, let IsLinearEquaionsSet read and accept the set, then parse GenerateJsonLeqReport and
 * compare variables, values and report members with hand-worked answers. IsLinearEquationLine and
 * FormatElapsedTime are also called directly: the first turns one line into coefficients and a
 * constant, the second writes the time text. A refused set is checked through the single Error
 * message left in MessageList, together with an empty Matrix when the size budget is exceeded. The
 * report can be asked for more than once after one accepted set.
 */
#include "engines/equations/leq/EngLeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "language/report/RapidJsonConfig.h"  // before any rapidjson header

#include <rapidjson/document.h>

#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// An engine holding the program as the loader leaves it, the way the solve
// dispatcher hands it over.
EngLeq EngineFor(std::string_view text) {
  EngLeq engine;
  // The load result is not checked here, so tests that depend on the program type assert
  // Program.Type themselves.
  engine.Program.LoadProgram(text);
  return engine;
}

rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document doc;
  // Full-precision parsing reads numbers exactly as written, so the exact EXPECT_EQ checks on
  // values are not blurred by the parser's last-bit rounding.
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  // EXPECT rather than ASSERT: the document is still returned, and the failing JSON text is
  // printed with the failure.
  EXPECT_FALSE(doc.HasParseError()) << json;
  return doc;
}

std::vector<std::string> Variables(const rapidjson::Document& doc) {
  std::vector<std::string> names;
  // Indexes Variables without a presence check, so use it only on reports that carry that member.
  for (const auto& v : doc["Variables"].GetArray()) names.emplace_back(v.GetString());
  return names;
}

std::map<std::string, double> Values(const rapidjson::Document& doc) {
  std::map<std::string, double> values;
  // Returns an empty map when calculated_vals is absent, as for a singular system; callers then
  // use size() or at(), which throws on a missing name.
  if (!doc.HasMember("calculated_vals")) return values;
  for (const auto& m : doc["calculated_vals"].GetObject()) {
    values[m.name.GetString()] = m.value.GetDouble();
  }
  return values;
}

// Solves a program and returns the parsed report; the set must be accepted.
rapidjson::Document Solve(std::string_view text) {
  EngLeq engine = EngineFor(text);
  // EXPECT rather than ASSERT: a refused set still produces a report to parse, and each engine
  // message is reported as a separate failure.
  EXPECT_TRUE(engine.IsLinearEquaionsSet()) << text;
  for (const auto& m : engine.MessageList()) ADD_FAILURE() << m.Message;
  return Parse(engine.GenerateJsonLeqReport(false));
}

// Uses each case's name field as the test-name suffix; gtest takes only letters, digits and
// underscores there, hence the CamelCase names.
constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// Small integer systems whose answers are worked out by hand; answers of
// order 1 to 100 leave the LU's rounding far below this tolerance.
constexpr double kTolerance = 1e-12;

TEST(EngLeq, SolvesTheThreeEquationSample) {
  // c = -2 from the third line after substituting the first two; then
  // a = 50 - 2c = 54 and b = -2 + c = -4.
  const auto doc = Solve("a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b");
  // Variables come back sorted; order of first appearance would give a, c, b.
  EXPECT_EQ(Variables(doc), (std::vector<std::string>{"a", "b", "c"}));
  // IsSingularMatrix is written as the string "false" or "true", not as a JSON boolean.
  EXPECT_STREQ(doc["IsSingularMatrix"].GetString(), "false");
  const auto values = Values(doc);
  EXPECT_NEAR(values.at("a"), 54.0, kTolerance);
  EXPECT_NEAR(values.at("b"), -4.0, kTolerance);
  EXPECT_NEAR(values.at("c"), -2.0, kTolerance);
  EXPECT_EQ(doc["Equations_count"].GetInt(), 3);
  EXPECT_EQ(doc["ErrorsCount"].GetInt(), 0);
}

TEST(EngLeq, SolvesTwoByTwoWithImplicitMultiplication) {
  // "2x" is read as 2*x; x = 1, y = 2 gives 2 + 6 = 8 and 1 - 2 = -1.
  const auto doc = Solve("2x + 3y = 8\nx - y = -1");
  EXPECT_EQ(Variables(doc), (std::vector<std::string>{"x", "y"}));
  EXPECT_STREQ(doc["IsSingularMatrix"].GetString(), "false");
  const auto values = Values(doc);
  EXPECT_NEAR(values.at("x"), 1.0, kTolerance);
  EXPECT_NEAR(values.at("y"), 2.0, kTolerance);
}

// One equation in the single unknown x, with the value it must solve to.
struct OneUnknownCase {
  const char* name;
  const char* program;
  double expected;
};

// gtest prints a parameter through this overload, so failure output shows the case name instead of
// raw struct bytes.
void PrintTo(const OneUnknownCase& c, std::ostream* os) {
  *os << c.name;
}

class LinearTermShapes : public ::testing::TestWithParam<OneUnknownCase> {};

// Every product of numbers and one variable, in any order, is its
// coefficient times the variable, whichever side it stands on.
TEST_P(LinearTermShapes, SolveToTheHandWorkedValue) {
  const auto& c = GetParam();
  const auto values = Values(Solve(c.program));
  // ASSERT so that at("x") is never reached when the map holds another number of names; "X = 7"
  // must also land under "x".
  ASSERT_EQ(values.size(), 1u) << c.program;
  EXPECT_NEAR(values.at("x"), c.expected, kTolerance) << c.program;
}

// Worked readings: "x/4*2" is (x/4)*2 = x/2, so x = 2; "-2*-x" has coefficient +2; "0.5e1*x = 1E1"
// is 5x = 10; "x = 10 - x" moves to 2x = 10.
INSTANTIATE_TEST_SUITE_P(
    EngLeq, LinearTermShapes,
    ::testing::Values(OneUnknownCase{"NumberAfter", "x*3 = 6", 2.0},
                      OneUnknownCase{"NumberBefore", "3*x = 6", 2.0},
                      OneUnknownCase{"DividedByNumber", "x/4 = 1", 4.0},
                      OneUnknownCase{"ThreeFactors", "2*3*x = 12", 2.0},
                      OneUnknownCase{"VariableBetweenNumbers", "2*x*3 = 12", 2.0},
                      OneUnknownCase{"DivideThenMultiply", "x/4*2 = 1", 2.0},
                      OneUnknownCase{"RightSideQuotient", "6 = 3*x/2", 4.0},
                      OneUnknownCase{"ImplicitProduct", "2x = 5", 2.5},
                      OneUnknownCase{"ImplicitProductWithBlank", "2 x = 5", 2.5},
                      OneUnknownCase{"ConstantProduct", "x = 2*3", 6.0},
                      OneUnknownCase{"ConstantOnLeft", "3 = x", 3.0},
                      OneUnknownCase{"RepeatedVariable", "x + x = 4", 2.0},
                      OneUnknownCase{"VariableOnBothSides", "x = 10 - x", 5.0},
                      OneUnknownCase{"NegatedVariable", "-x = 3", -3.0},
                      OneUnknownCase{"DoubleMinus", "x - -3 = 5", 2.0},
                      OneUnknownCase{"SignedFactor", "x*-2 = 4", -2.0},
                      OneUnknownCase{"TwoSignedFactors", "-2*-x = 4", 2.0},
                      OneUnknownCase{"Exponents", "0.5e1*x = 1E1", 2.0},
                      OneUnknownCase{"UpperCaseName", "X = 7", 7.0}),
    CaseName);

TEST(EngLeq, ReadsOneLineMovingConstantsRightAndVariablesLeft) {
  std::unordered_map<std::string, double> coefficients;
  // Constant and error start with stale values so the test shows the call overwrites both instead
  // of adding to them.
  double constant = 99;
  std::string error = "stale";
  // Worked: 2x + 3 = y - 1 moves y left and 3 right, giving 2x - y = -1 - 3 = -4.
  ASSERT_TRUE(EngLeq::IsLinearEquationLine("2x + 3 = y - 1", coefficients, constant, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(coefficients.size(), 2u);
  EXPECT_EQ(coefficients.at("x"), 2.0);
  EXPECT_EQ(coefficients.at("y"), -1.0);
  EXPECT_EQ(constant, -4.0);
}

struct LineCase {
  const char* name;
  const char* line;
  std::map<std::string, double> coefficients;
  double constant;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineReading : public ::testing::TestWithParam<LineCase> {};

// Exact sums: every value is what the arithmetic of the terms gives in
// doubles, so a line read twice, or half read and read again, shows.
TEST_P(LineReading, GivesTheExactCoefficientsAndConstant) {
  const auto& c = GetParam();
  // The map is seeded with a "stale" entry that no expected map contains, so it must be cleared
  // before the line is read.
  std::unordered_map<std::string, double> coefficients = {{"stale", 1.0}};
  double constant = 99;
  std::string error;
  ASSERT_TRUE(EngLeq::IsLinearEquationLine(c.line, coefficients, constant, error)) << error;
  // Copied into a std::map to compare with the case's expected map and to print sorted on failure.
  const std::map<std::string, double> sorted(coefficients.begin(), coefficients.end());
  EXPECT_EQ(sorted, c.coefficients);
  // Exact double comparison: the expected constant is written as the same arithmetic the line
  // performs, e.g. 0.1 * 3.
  EXPECT_EQ(constant, c.constant);
}

// Worked: in "-x/4 - -2*y*0.5" x gets -0.25 and y gets +1 from the double minus; "2e1x" reads the
// number 2e1 and then x, giving 20; ".5" and "5." are numbers; a tab counts as blank; "3x + 1 =
// 2..." moves the right-side name left as -2 and the 1 right as -1.
INSTANTIATE_TEST_SUITE_P(
    EngLeq, LineReading,
    ::testing::Values(
        LineCase{"CaseFolded", "X + x = 0.1*3", {{"x", 2.0}}, 0.1 * 3},
        LineCase{"SignsAndQuotients", "-x/4 - -2*y*0.5 = 1/3", {{"x", -0.25}, {"y", 1.0}}, 1.0 / 3},
        LineCase{"ImplicitAfterExponent", "2e1x + .5y = 5.", {{"x", 20.0}, {"y", 0.5}}, 5.0},
        LineCase{"Underscores", "a_1 + tab\t= 0", {{"a_1", 1.0}, {"tab", 1.0}}, 0.0},
        // A plain left side and a right side only the full lexer reads (a
        // non-ASCII name): the left side must be counted once, not twice.
        LineCase{
            "PlainThenUnicodeName", "3x + 1 = 2\xC3\xA9", {{"x", 3.0}, {"\xC3\xA9", -2.0}}, -1.0},
        LineCase{
            "UnicodeNameThenPlain", "\xC3\xA9 = 3x + 1", {{"x", -3.0}, {"\xC3\xA9", 1.0}}, 1.0}),
    CaseName);

TEST(EngLeq, NamesAreLowerCasedAndSortedByCharacterCode) {
  {
    // X and x fold to one name, as do Y and y; x + y = 3 and x - y = 1 give x = 2, y = 1.
    const auto doc = Solve("X + y = 3\nx - Y = 1");
    EXPECT_EQ(Variables(doc), (std::vector<std::string>{"x", "y"}));
    const auto values = Values(doc);
    EXPECT_NEAR(values.at("x"), 2.0, kTolerance);
    EXPECT_NEAR(values.at("y"), 1.0, kTolerance);
  }
  {
    // Written order is b1, B2, a; the report lists a, b1, b2.
    const auto doc = Solve("b1 = 1\nB2 = 2\na = 3");
    EXPECT_EQ(Variables(doc), (std::vector<std::string>{"a", "b1", "b2"}));
    const auto values = Values(doc);
    EXPECT_EQ(values.at("a"), 3.0);
    EXPECT_EQ(values.at("b1"), 1.0);
    EXPECT_EQ(values.at("b2"), 2.0);
  }
  {
    // Digits sort before "_", "_" before letters.
    const auto doc = Solve("x_a = 1\nxa = 2\nx1 = 3");
    // By character code '1' is below '_', which is below 'a', so x1, x_a, xa.
    EXPECT_EQ(Variables(doc), (std::vector<std::string>{"x1", "x_a", "xa"}));
    EXPECT_EQ(Values(doc).at("x_a"), 1.0);
  }
}

// Forty unknowns x1..x40 whose names sort as x1, x10, x11, ..., so a column
// mix-up between the sorted order and the written order cannot hide. The
// system is diagonally dominant with the known answer x_k = k; its
// right-hand sides are computed here in exact integer arithmetic.
TEST(EngLeq, LargerSystemMapsEveryNameToItsColumn) {
  const int n = 40;
  const auto Name = [](int k) {
    std::string name = "x";
    name += std::to_string(k);
    return name;
  };
  std::string program;
  for (int i = 1; i <= n; ++i) {
    long long rhs = 0;
    for (int k = 1; k <= n; ++k) {
      // Off-diagonal coefficients are (7i + 3k) mod 5 minus 2, in -2..2, e.g. i = 1, k = 2 gives
      // 13 mod 5 - 2 = 1; the diagonal 100 exceeds the largest possible off-diagonal sum, 39 * 2 =
      // 78.
      const int a = (k == i) ? 100 : ((i * 7 + k * 3) % 5) - 2;
      rhs += static_cast<long long>(a) * k;
      // Zero coefficients are left out of the text; they add nothing to rhs, so skipping them
      // after the sum changes nothing.
      if (a == 0) continue;
      // The sign is written as an operator and the factor as its absolute value, e.g. " - 2*x5".
      program += a < 0 ? " - " : " + ";
      program += std::to_string(std::abs(a));
      program += '*';
      program += Name(k);
    }
    program += " = ";
    program += std::to_string(rhs);
    program += '\n';
  }
  EngLeq engine = EngineFor(program);
  // Checked first so a program loaded as another type fails here, not inside the solve.
  ASSERT_EQ(engine.Program.Type, ProgramType::LEQ);
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  const auto values = Values(Parse(engine.GenerateJsonLeqReport(false)));
  ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    // Tolerance scales with the unknown count: 1e-11 * 40 = 4e-10.
    EXPECT_NEAR(values.at(Name(k)), k, 1e-11 * n) << k;
  }
}

TEST(EngLeq, SingularSystemIsReportedWithoutValuesOrMessages) {
  // The second row is exactly twice the first, so the matrix has no inverse.
  EngLeq engine = EngineFor("x + y = 1\n2x + 2y = 2");
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  const auto doc = Parse(engine.GenerateJsonLeqReport(false));
  EXPECT_STREQ(doc["IsSingularMatrix"].GetString(), "true");
  EXPECT_FALSE(doc.HasMember("calculated_vals"));
  EXPECT_EQ(doc["ErrorsCount"].GetInt(), 0);
  // A singular matrix is reported through IsSingularMatrix alone, not as an error message.
  EXPECT_TRUE(engine.MessageList().empty());
}

struct RefusedCase {
  const char* name;
  const char* program;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedSets : public ::testing::TestWithParam<RefusedCase> {};

// A refused set leaves exactly one Error message, at no line, and nothing to
// solve.
TEST_P(RefusedSets, GiveOneErrorMessage) {
  const auto& c = GetParam();
  EngLeq engine = EngineFor(c.program);
  EXPECT_FALSE(engine.IsLinearEquaionsSet()) << c.program;
  ASSERT_EQ(engine.MessageList().size(), 1u) << c.program;
  // The whole message text must match, and its line is -1 even when the text itself names a line.
  EXPECT_EQ(engine.MessageList()[0], MessageItem(MessageSeverity::Error, c.message, -1))
      << c.program;
}

// Adjacent string literals join, so this tail is appended to each term message below.
#define NOT_LINEAR \
  ". A linear term is a product of numbers and at most one variable, such as 3*x, x/4 or 2."

INSTANTIATE_TEST_SUITE_P(
    EngLeq, RefusedSets,
    ::testing::Values(
        RefusedCase{"CountMismatch", "x + y = 3\nx - y = 1\n2x + y = 5",
                    "Equations count must match variable count."},
        RefusedCase{"TwoEquals", "x = 1\ny = 2*x = 4", "Expression must contain exactly one '='"},
        RefusedCase{"NoEquals", "x + 1", "Expression must contain exactly one '='"},
        RefusedCase{"LexerRejects", "x = 2 $ 3", "invalid character '$'"},
        RefusedCase{"EmptySide", "x = ", "Error. Empty math expression entered."},
        // A term is never split into a sum: read as x + y, each of these would
        // solve to a plausible but wrong answer.
        RefusedCase{"DigitBeforeProduct", "a = 1\nx1*y = 2\ny = 3",
                    "Line 2: the term 'x1*y' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR},
        RefusedCase{"NumberBetweenNames", "x*2*y = 2\nx = 1",
                    "Line 1: the term 'x*2*y' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR},
        RefusedCase{"ImplicitProductOfNames", "a + x y = 2",
                    "Line 1: the term 'x y' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR},
        RefusedCase{"ProductOfNames", "x*y = 2",
                    "Line 1: the term 'x*y' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR},
        RefusedCase{"Square", "x*x = 4",
                    "Line 1: the term 'x*x' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR},
        RefusedCase{
            "DivisionByVariable", "x = 1\ny = 3/x",
            "Line 2: the term '3/x' cannot be read as linear: it divides by a variable" NOT_LINEAR},
        RefusedCase{
            "DivisionByZero", "x/0 = 1",
            "Line 1: the term 'x/0' cannot be read as linear: it divides by zero" NOT_LINEAR},
        RefusedCase{"Overflow", "1e200*1e200*x = 1",
                    "Line 1: the term '1e200*1e200*x' cannot be read as linear: its value "
                    "overflows" NOT_LINEAR},
        RefusedCase{"Parentheses", "2*(x+1) = 4",
                    "Line 1: the term '2*(x+1)' cannot be read as linear: '(' has no place in "
                    "it" NOT_LINEAR},
        RefusedCase{
            "Power", "x^2 - 1 = 3",
            "Line 1: the term 'x^2' cannot be read as linear: '^' has no place in it" NOT_LINEAR},
        RefusedCase{"Function", "sqrt(x) = 2",
                    "Line 1: the term 'sqrt(x)' cannot be read as linear: 'sqrt' has no place in "
                    "it" NOT_LINEAR},
        RefusedCase{"NumbersWithoutOperator", "x = 2 3",
                    "Line 1: the term '2 3' cannot be read as linear: a '*' or '/' is missing "
                    "before '3'" NOT_LINEAR},
        RefusedCase{
            "SignWithoutTerm", "x + = 2",
            "Line 1: the term '+' cannot be read as linear: it ends without a factor" NOT_LINEAR},
        RefusedCase{
            "OperatorWithoutFactor", "x = 2*",
            "Line 1: the term '2*' cannot be read as linear: it ends without a factor" NOT_LINEAR},
        RefusedCase{"LaterLineNamed", "# x*y = 1 is a comment\n\n  y = 1\nz + 3*x*y = 2 # product",
                    "Line 4: the term '3*x*y' cannot be read as linear: it multiplies two "
                    "variables" NOT_LINEAR}),
    CaseName);

// A few hundred kilobytes of one-variable lines would ask for a matrix of
// gigabytes; the set is refused before anything of that size is allocated.
TEST(EngLeq, RefusesASystemBeyondTheMatrixBudget) {
  std::string program;
  // 12000 lines, each introducing a new variable, so the system is 12000 by 12000.
  for (int i = 1; i <= 12000; ++i)
    program += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  EngLeq engine = EngineFor(program);
  ASSERT_EQ(engine.Program.Type, ProgramType::LEQ);
  EXPECT_FALSE(engine.IsLinearEquaionsSet());
  ASSERT_EQ(engine.MessageList().size(), 1u);
  // Worked: 12000 * 12000 * 8 bytes = 1,152,000,000; two copies make 2,304,000,000 bytes, 2197.27
  // MiB, shown as 2198.
  EXPECT_EQ(engine.MessageList()[0],
            MessageItem(MessageSeverity::Error,
                        "The linear system has 12000 x 12000 elements and would need 2198 MiB of "
                        "memory (2 copies of them while it is solved), beyond the limit of 1024 "
                        "MiB for one solve.",
                        -1));
  // The refusal leaves no matrix and no variable count behind.
  EXPECT_TRUE(engine.Matrix.empty());
  EXPECT_EQ(engine.VariableCount, 0);
}

TEST(EngLeq, CommentsAndHintsAreNotEquations) {
  // Covers a full-line comment, a "#@" hint, a blank line, a trailing comment and an indented
  // comment; only the two equations are read.
  const auto doc =
      Solve("# two unknowns\n#@Report_fix_digits = 4\n\nx + y = 3 # sum\n   # note\nx - y = 1");
  const auto values = Values(doc);
  EXPECT_NEAR(values.at("x"), 2.0, kTolerance);
  EXPECT_NEAR(values.at("y"), 1.0, kTolerance);
  // The hint value reaches both Settings and Hints, as strings.
  EXPECT_STREQ(doc["Settings"]["Reporting digits"].GetString(), "4");
  EXPECT_STREQ(doc["Hints"]["Report_fix_digits"].GetString(), "4");
}

TEST(EngLeq, ReportingDigitsFallBackToTen) {
  // An absent hint, a non-number, an empty value and a non-integer each fall back to "10".
  for (const char* hint : {"", "#@Report_fix_digits = abc\n", "#@Report_fix_digits =\n",
                           "#@Report_fix_digits = 4.5\n"}) {
    const auto doc = Solve(std::string(hint) + "x = 1");
    EXPECT_STREQ(doc["Settings"]["Reporting digits"].GetString(), "10") << hint;
  }
  // The hint name matches regardless of case, and the value is trimmed; a negative integer is kept
  // as given.
  const auto doc = Solve("#@report_FIX_digits =  -3 \nx = 1");
  EXPECT_STREQ(doc["Settings"]["Reporting digits"].GetString(), "-3");
}

// The whole report of a small program, worked out member by member; only
// the measured time is masked.
TEST(EngLeq, ReportMembersAreWrittenInOrder) {
  EngLeq engine = EngineFor("#@Report_fix_digits = 4\n2x = 5 # half");
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  const std::string report = engine.GenerateJsonLeqReport(false);
  // Matches the elapsed-time member: digits, a point, exactly three decimals, then ms or sec.
  const std::regex elapsed(R"re("Elapsed time":"[0-9]+\.[0-9]{3} (ms|sec)")re");
  ASSERT_TRUE(std::regex_search(report, elapsed)) << report;
  // The compact report compared whole: the Source newline is escaped, and Messages and MessageRows
  // are empty arrays.
  EXPECT_EQ(std::regex_replace(report, elapsed, R"("Elapsed time":"T")"),
            R"({"VKVer":"7.0.82","ProgType":"LEQ","ProgSubTypeID":0,)"
            R"("Source":"#@Report_fix_digits = 4\n2x = 5 # half","Equations_count":1,)"
            R"("Variables":["x"],"IsSingularMatrix":"false","calculated_vals":{"x":2.5},)"
            R"("Hints":{"Report_fix_digits":"4"},)"
            R"("Settings":{"Number of equations":"1","Reporting digits":"4","Elapsed time":"T"},)"
            R"("ErrorsCount":0,"WarningsCount":0,"InfosCount":0,"ErrorMessage":"",)"
            R"("Messages":[],"MessageRows":[]})");
}

TEST(EngLeq, IndentedReportCarriesTheSameMembers) {
  EngLeq engine = EngineFor("x + y = 3\nx - y = 1");
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  const std::string report = engine.GenerateJsonLeqReport(true);
  // An indented report contains line breaks; the compact one is compared above without them.
  EXPECT_NE(report.find('\n'), std::string::npos);
  const auto doc = Parse(report);
  std::vector<std::string> keys;
  // rapidjson keeps members in document order, so this list is the order the report writes them.
  for (const auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "VKVer", "ProgType", "ProgSubTypeID", "Source", "Equations_count", "Variables",
                "IsSingularMatrix", "calculated_vals", "Hints", "Settings", "ErrorsCount",
                "WarningsCount", "InfosCount", "ErrorMessage", "Messages", "MessageRows"}));
}

TEST(EngLeq, ReportsTheSystemAfterEachCall) {
  EngLeq engine = EngineFor("x + y = 3\nx - y = 1");
  ASSERT_TRUE(engine.IsLinearEquaionsSet());
  const auto first = Values(Parse(engine.GenerateJsonLeqReport(false)));
  const auto second = Values(Parse(engine.GenerateJsonLeqReport(false)));
  EXPECT_EQ(first, second);
  // After reporting, Matrix holds one row per equation with columns in sorted name order (x, y),
  // and Constants holds the right sides.
  EXPECT_EQ(engine.Matrix, (LuSolver::Matrix{{1, 1}, {1, -1}}));
  EXPECT_EQ(engine.Constants, (std::vector<double>{3, 1}));
}

struct ElapsedCase {
  const char* name;
  double milliseconds;
  const char* text;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
  *os << c.name;
}

class ElapsedTimeText : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTimeText, HasThreeDecimalsAndItsUnit) {
  // Below 1000 ms the text is in ms, from 1000 it is in seconds, always with three decimals:
  // 999.25 gives "999.250 ms", 1200 gives "1.200 sec".
  EXPECT_EQ(EngLeq::FormatElapsedTime(GetParam().milliseconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(EngLeq, ElapsedTimeText,
                         ::testing::Values(ElapsedCase{"Half", 0.5, "0.500 ms"},
                                           ElapsedCase{"Zero", 0.0, "0.000 ms"},
                                           ElapsedCase{"Milliseconds", 12.345, "12.345 ms"},
                                           ElapsedCase{"JustBelowOneSecond", 999.25, "999.250 ms"},
                                           ElapsedCase{"OneSecond", 1000.0, "1.000 sec"},
                                           ElapsedCase{"OneAndAFifthSeconds", 1200.0, "1.200 sec"},
                                           ElapsedCase{"OverAMinute", 61500.0, "61.500 sec"}),
                         CaseName);

}  // namespace
}  // namespace varkolin
