/*
 * Checks the JSON report EngDeq writes after a run: the order and values of its top-level members,
 * the Settings of the method that ran, how series and constant explicits are split and rounded to
 * the reporting digits, and RoundToSignificantDigits on its own. Each test loads and runs a
 * program through LoadAndRun, then parses GenerateJsonDeqReport(false) at full precision so
 * rounded doubles compare exactly. Keys gives member names in document order, so tests check
 * ordering as well as content.
 */
#include "language/report/RapidJsonConfig.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/report/ReportKeys.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::LoadAndRun;

// Full-precision parsing returns exactly the double the report wrote, which the exact comparisons
// below rely on; a parse error is recorded without stopping the test.
rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  EXPECT_FALSE(doc.HasParseError()) << json;
  return doc;
}

using support::Keys;

// Reads a JSON array of numbers as doubles; integer entries are read as doubles too.
std::vector<double> Numbers(const rapidjson::Value& array) {
  std::vector<double> values;
  for (const auto& v : array.GetArray()) values.push_back(v.GetDouble());
  return values;
}

// Solves and writes the report; the run must succeed.
rapidjson::Document Report(EngDeq& engine, const std::string& program) {
  // A failed run is recorded but the report is still generated and parsed, so later checks see
  // whatever was written.
  const auto outcome = LoadAndRun(engine, program);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  return Parse(engine.GenerateJsonDeqReport(false));
}

// Method index 0 with twelve reporting digits; the report echoes this source text verbatim.
constexpr const char* kDecay =
    "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@Report_fix_digits = 12\nd(y)/d(t) = -0.5*y\n"
    "y(0) = 10\nt(0) = 0\nt(f) = 2\n";

// Settings come before Hints; hints are keyed in program order with values kept as strings, and
// the last x equals t(f) = 2 exactly.
TEST(EngDeqReport, MembersInOrderSettingsBeforeHints) {
  EngDeq engine;
  const auto doc = Report(engine, kDecay);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"VKVer",          "ProgType",
                                                 "ProgSubTypeID",  "Source",
                                                 "Dep_vars_count", "Explicit_vars_count",
                                                 "indep_var",      "dep_vars",
                                                 "explicit_vars",  "kount",
                                                 "x_vals",         "y_dep_vals",
                                                 "y_expl_vals",    "constant_explicit_vals",
                                                 "Settings",       "Hints",
                                                 "ErrorsCount",    "WarningsCount",
                                                 "InfosCount",     "ErrorMessage",
                                                 "Messages",       "MessageRows"}));
  EXPECT_STREQ(doc["VKVer"].GetString(), "7.0.82");
  EXPECT_STREQ(doc["ProgType"].GetString(), "DEQ");
  EXPECT_EQ(doc["ProgSubTypeID"].GetInt(), 8);
  EXPECT_STREQ(doc["Source"].GetString(), kDecay);
  EXPECT_EQ(doc["Dep_vars_count"].GetInt(), 1);
  EXPECT_EQ(doc["Explicit_vars_count"].GetInt(), 0);
  EXPECT_STREQ(doc["indep_var"].GetString(), "t");
  EXPECT_EQ(doc["kount"].GetInt(), engine.Kount);
  EXPECT_EQ(static_cast<int>(doc["x_vals"].Size()), engine.Kount);
  EXPECT_LE(engine.Kount, 199);
  EXPECT_EQ(Numbers(doc["x_vals"]).back(), 2.0);
  const double last = Numbers(doc["y_dep_vals"]["y"]).back();
  EXPECT_NEAR(last, 10 / std::numbers::e, 1e-6 * 10 / std::numbers::e);
  EXPECT_EQ(Keys(doc["Hints"]),
            (std::vector<std::string>{"DEQ_SOLUTION_METHOD_INDEX", "Report_fix_digits"}));
  EXPECT_STREQ(doc["Hints"]["Report_fix_digits"].GetString(), "12");
  EXPECT_EQ(doc["ErrorsCount"].GetInt(), 0);
  EXPECT_EQ(doc["InfosCount"].GetInt(), 2);
  EXPECT_STREQ(doc["ErrorMessage"].GetString(), "");
}

// Method index 1 is reported as RKF_56 with its step guess, tolerance and step counts; equation
// counts are strings while Reporting digits is a number, 10 without a Report_fix_digits hint.
TEST(EngDeqReport, SettingsOfTheMethodThatRan) {
  EngDeq engine;
  const auto doc = Report(engine,
                          "#@DEQ_SOLUTION_METHOD_INDEX = 1\n#@DEQ_RKF_TETOL = 1e-8\n"
                          "#@DEQ_Intermediate_data_points = 20\nk = 3\nd(y)/d(t) = -y/k\n"
                          "y(0) = 1\nt(0) = 0\nt(f) = 1\n");
  const auto& s = doc["Settings"];
  EXPECT_EQ(Keys(s), (std::vector<std::string>{
                         "Total number of equations", "Number of differential equations",
                         "Number of explicit equations", "Reporting digits", "Elapsed time",
                         "Solution method", "Step size guess. h", "Truncation error tolerance. eps",
                         "Good steps", "Bad steps", "Calculated Intermediate data points"}));
  EXPECT_STREQ(s["Total number of equations"].GetString(), "2");
  EXPECT_STREQ(s["Number of differential equations"].GetString(), "1");
  EXPECT_STREQ(s["Number of explicit equations"].GetString(), "1");
  EXPECT_EQ(s["Reporting digits"].GetInt(), 10);
  EXPECT_STREQ(s["Solution method"].GetString(), "RKF_56");
  EXPECT_EQ(s["Step size guess. h"].GetDouble(), engine.Rkf56Step);
  EXPECT_EQ(s["Truncation error tolerance. eps"].GetDouble(), 1e-8);
  EXPECT_EQ(s["Good steps"].GetInt(), engine.GoodSteps);
  EXPECT_EQ(s["Calculated Intermediate data points"].GetInt(), 20);
  // Monotonic-clock milliseconds with three decimals.
  const std::string elapsed = s["Elapsed time"].GetString();
  EXPECT_TRUE(elapsed.ends_with(" ms") || elapsed.ends_with(" sec")) << elapsed;
  EXPECT_NE(elapsed.front(), '-') << elapsed;
  // find('.') + 4 matches the space's position only when exactly three characters lie between
  // them.
  EXPECT_EQ(elapsed.find('.') + 4, elapsed.find(' ')) << elapsed;
}

// Mended: series and constants keep the rounded doubles. A single-precision
// float would turn 0.123456789012 into 0.12345679.
struct DigitsCase {
  const char* hint;  // value of Report_fix_digits, "" for none
  // Value expected in constant_explicit_vals for c = 0.123456789012.
  double reported;
  // Digits expected under Reporting digits in Settings.
  int shown;
};

class EngDeqReportDigits : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(EngDeqReportDigits, RoundConstantsToTheReportingDigits) {
  const DigitsCase& c = GetParam();
  std::string program = "#@DEQ_SOLUTION_METHOD_INDEX = 0\n";
  // An empty hint leaves the Report_fix_digits line out of the program.
  if (*c.hint != '\0') program += std::string("#@Report_fix_digits = ") + c.hint + "\n";
  program += "c = 0.123456789012\nd(y)/d(t) = c\ny(0) = 0\nt(0) = 0\nt(f) = 1\n";
  EngDeq engine;
  const auto doc = Report(engine, program);
  EXPECT_EQ(doc["constant_explicit_vals"]["c"].GetDouble(), c.reported) << c.hint;
  EXPECT_EQ(doc["Settings"]["Reporting digits"].GetInt(), c.shown) << c.hint;
}

// Hints 3, 12 and 14 round c to that many significant digits and no hint means 10; hints 2 and 15
// still appear in Settings, yet c comes out at eight digits, 0.12345679.
INSTANTIATE_TEST_SUITE_P(
    Engines, EngDeqReportDigits,
    ::testing::Values(DigitsCase{"12", 0.123456789012, 12}, DigitsCase{"", 0.123456789, 10},
                      DigitsCase{"14", 0.123456789012, 14}, DigitsCase{"3", 0.123, 3},
                      DigitsCase{"2", 0.12345679, 2}, DigitsCase{"15", 0.12345679, 15}));

TEST(EngDeqReport, SeriesCarryMoreThanSevenDigits) {
  // y = 1 + t / 3 exactly (the pairs integrate a constant slope without
  // error), so the twelve-digit series must equal the twelve-digit values.
  EngDeq engine;
  const auto doc = Report(engine,
                          "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@Report_fix_digits = 12\n"
                          "d(y)/d(t) = 1/3\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  const std::vector<double> ys = Numbers(doc["y_dep_vals"]["y"]);
  const std::vector<double> xs = Numbers(doc["x_vals"]);
  ASSERT_EQ(xs.size(), ys.size());
  // More than 30 points, so the whole series is checked, not only its end.
  ASSERT_GT(xs.size(), 30u);
  // 1 + 1/3 rounded to twelve significant digits.
  EXPECT_EQ(ys.back(), 1.33333333333);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // 2e-11 leaves room above the rounding step of 1e-11 at twelve digits near 1.3.
    EXPECT_NEAR(ys[i], 1 + xs[i] / 3, 2e-11) << xs[i];
  }
}

// k = 2 never changes, so it appears only among the constants while a = k*t gets a series; naming
// k in Chart_Y_Curves adds a flat series for it ahead of a and keeps it among the constants, and
// the unknown name 'nothing' adds no series.
TEST(EngDeqReport, ConstantExplicitsStandApartUnlessCharted) {
  const std::string body = "k = 2\na = k*t\nd(y)/d(t) = a\ny(0) = 0\nt(0) = 0\nt(f) = 1\n";
  {
    EngDeq engine;
    const auto doc = Report(engine, "#@DEQ_SOLUTION_METHOD_INDEX = 0\n" + body);
    EXPECT_EQ(Keys(doc["y_expl_vals"]), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Keys(doc["constant_explicit_vals"]), (std::vector<std::string>{"k"}));
    EXPECT_EQ(doc["constant_explicit_vals"]["k"].GetDouble(), 2.0);
    const auto a = Numbers(doc["y_expl_vals"]["a"]);
    const auto t = Numbers(doc["x_vals"]);
    ASSERT_EQ(a.size(), t.size());
    EXPECT_EQ(a.back(), 2.0);
  }
  {
    EngDeq engine;
    const auto doc =
        Report(engine, "#@DEQ_SOLUTION_METHOD_INDEX = 0\n#@Chart_Y_Curves = k; nothing\n" + body);
    EXPECT_EQ(Keys(doc["y_expl_vals"]), (std::vector<std::string>{"k", "a"}));
    const auto k = Numbers(doc["y_expl_vals"]["k"]);
    EXPECT_EQ(k, std::vector<double>(static_cast<std::size_t>(engine.Kount), 2.0));
    EXPECT_EQ(Keys(doc["constant_explicit_vals"]), (std::vector<std::string>{"k"}));
  }
}

// With t(0) equal to t(f) the report holds the single start point; a = 2*3 + 1 = 7 is then
// constant and listed with the constants.
TEST(EngDeqReport, EqualEndsShowTheStartValues) {
  EngDeq engine;
  const auto doc = Report(engine,
                          "#@DEQ_SOLUTION_METHOD_INDEX = 0\na = 2*y + t\nd(y)/d(t) = a\n"
                          "y(0) = 3\nt(0) = 1\nt(f) = 1\n");
  EXPECT_EQ(doc["kount"].GetInt(), 1);
  EXPECT_EQ(Numbers(doc["x_vals"]), (std::vector<double>{1}));
  EXPECT_EQ(Numbers(doc["y_dep_vals"]["y"]), (std::vector<double>{3}));
  EXPECT_EQ(doc["constant_explicit_vals"]["a"].GetDouble(), 7.0);
}

struct RoundCase {
  int digits;
  double value;
  double expected;
};

class EngDeqRounding : public ::testing::TestWithParam<RoundCase> {};

// Ties round away from zero, 2.5 to 3, -2.5 to -3, 0.125 to 0.13; 0 digits returns the value
// unchanged, and zero, infinity and NaN pass through.
TEST_P(EngDeqRounding, KeepsSignificantDigitsHalvesAwayFromZero) {
  const RoundCase& c = GetParam();
  const double r = EngDeq::RoundToSignificantDigits(c.digits, c.value);
  // NaN never equals itself, so it is checked with isnan.
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(r));
  } else {
    EXPECT_EQ(r, c.expected) << c.digits << " " << c.value;
  }
}

// Magnitudes from 1e-300 to 6e23 show the rounding must hold at both extremes; -98765.4 at four
// digits gives -98770.
INSTANTIATE_TEST_SUITE_P(Engines, EngDeqRounding,
                         ::testing::Values(RoundCase{3, 123.456, 123},
                                           RoundCase{3, 0.0012345, 0.00123}, RoundCase{1, 2.5, 3},
                                           RoundCase{1, -2.5, -3}, RoundCase{2, 0.125, 0.13},
                                           RoundCase{10, 1.0 / 3, 0.3333333333},
                                           RoundCase{4, -98765.4, -98770},
                                           RoundCase{3, 1e-300 * 1.23456, 1.23e-300},
                                           RoundCase{10, 1.234567890123e-15, 1.23456789e-15},
                                           RoundCase{4, 6.02214076e23, 6.022e23},
                                           RoundCase{0, 1.234, 1.234}, RoundCase{5, 0.0, 0.0},
                                           RoundCase{5, std::numeric_limits<double>::infinity(),
                                                     std::numeric_limits<double>::infinity()},
                                           RoundCase{5, std::numeric_limits<double>::quiet_NaN(),
                                                     std::numeric_limits<double>::quiet_NaN()}));

}  // namespace
}  // namespace varkolin
