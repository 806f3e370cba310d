/*
 * Tests the NLE engine's calculator subtype, nle0, by running LoadProgram, PopulateData,
 * EvaluateExplicitValues and SolveNle0AndGetJsonReport in turn and checking the parsed report.
 * Calculate runs that sequence and returns the engine, the report text and the parsed Document
 * together in a Calculation. Named definitions are listed in dependency order whatever their
 * written order, and each anonymous line and non-constant definition gets a value under its source
 * text. A failed evaluation or a non-finite result leaves one error in ErrorMessage and no
 * calculated_vals.
 */
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "support/report/ReportKeys.h"

namespace varkolin {
namespace {

// The dispatcher's calculator path: load, validate, evaluate, report.
struct Calculation {
  std::unique_ptr<EngNle> engine = std::make_unique<EngNle>();
  std::string report;
  rapidjson::Document json;
};

// Passing evaluate = false skips EvaluateExplicitValues, to show what the report gives for values
// never computed.
std::unique_ptr<Calculation> Calculate(const std::string& text, bool evaluate = true) {
  auto c = std::make_unique<Calculation>();
  ProgramMetaData program;
  const ProgramMetaData::LoadResult loaded = program.LoadProgram(text);
  EXPECT_TRUE(loaded.ok) << loaded.message;
  // Each program here must load as the calculator subtype; a root-finding program would take
  // another path.
  EXPECT_EQ(program.SubType, ProgramSubType::nle0);
  c->engine->PopulateData(program);
  EXPECT_TRUE(c->engine->ProgramOk);
  if (evaluate) c->engine->EvaluateExplicitValues(c->engine->ExplicitValues);
  // The report is produced whether or not evaluation ran.
  c->report = c->engine->SolveNle0AndGetJsonReport(false);
  c->json.Parse<rapidjson::kParseFullPrecisionFlag>(c->report.c_str());
  EXPECT_FALSE(c->json.HasParseError()) << c->report;
  return c;
}

using support::Keys;

TEST(EngNleCalculator, CircleArea) {
  const auto c = Calculate("r = 2\na = 3.14159*r*r");
  const auto& vals = c->json["calculated_vals"];
  // Keys returns member names in report order.
  EXPECT_EQ(Keys(vals), (std::vector<std::string>{"r", "a"}));
  EXPECT_EQ(vals["r"].GetDouble(), 2);
  // 3.14159 * 4 = 12.56636; two roundings of the product at most.
  EXPECT_NEAR(vals["a"].GetDouble(), 12.56636, 4e-15 * 12.56636);
  const auto& anon = c->json["calculated_anon_expr_vals"];
  // The constant definition r = 2 has no entry here; only expressions that compute something do.
  EXPECT_EQ(Keys(anon), (std::vector<std::string>{"a = 3.14159*r*r"}));
  EXPECT_NEAR(anon["a = 3.14159*r*r"].GetDouble(), 12.56636, 4e-15 * 12.56636);
  EXPECT_EQ(c->json["ErrorsCount"].GetInt(), 0);
}

TEST(EngNleCalculator, ReportMembersInOrder) {
  // b is defined before a, a blank line separates the anonymous line, and its trailing comment is
  // dropped from its key.
  const auto c = Calculate("#@Report_fix_digits = 4\nb = a * 3\na = 2\n\na + 1 # anonymous");
  EXPECT_EQ(Keys(c->json),
            (std::vector<std::string>{
                "VKVer", "ProgType", "ProgSubTypeID", "Source", "Root_vars_count",
                "Explicit_vars_count", "root_vars", "explicit_vars", "Anon_expressions_count",
                "calculated_vals", "calculated_anon_expr_vals", "Hints", "Settings", "ErrorsCount",
                "WarningsCount", "InfosCount", "ErrorMessage", "Messages", "MessageRows"}));
  const auto& j = c->json;
  EXPECT_STREQ(j["VKVer"].GetString(), "7.0.82");
  EXPECT_STREQ(j["ProgType"].GetString(), "NLE0");
  EXPECT_EQ(j["ProgSubTypeID"].GetInt(), 2);
  EXPECT_STREQ(j["Source"].GetString(),
               "#@Report_fix_digits = 4\nb = a * 3\na = 2\n\na + 1 # anonymous");
  EXPECT_EQ(j["Root_vars_count"].GetInt(), 0);
  EXPECT_EQ(j["Explicit_vars_count"].GetInt(), 2);
  ASSERT_EQ(j["root_vars"].Size(), 1u);
  // With no root variables, root_vars still holds one null while Root_vars_count is 0.
  EXPECT_TRUE(j["root_vars"][0].IsNull());
  ASSERT_EQ(j["explicit_vars"].Size(), 2u);
  EXPECT_STREQ(j["explicit_vars"][0].GetString(), "a");  // dependency order
  EXPECT_STREQ(j["explicit_vars"][1].GetString(), "b");
  EXPECT_EQ(j["Anon_expressions_count"].GetInt(), 1);
  EXPECT_EQ(Keys(j["calculated_vals"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(j["calculated_vals"]["b"].GetDouble(), 6);
  // The constant definition a = 2 appears only among the values.
  EXPECT_EQ(Keys(j["calculated_anon_expr_vals"]), (std::vector<std::string>{"b = a * 3", "a + 1"}));
  EXPECT_EQ(j["calculated_anon_expr_vals"]["a + 1"].GetDouble(), 3);
  EXPECT_STREQ(j["Hints"]["Report_fix_digits"].GetString(), "4");
  EXPECT_STREQ(j["Settings"]["Explicit equations"].GetString(), "2");
  EXPECT_STREQ(j["Settings"]["Anonymous expressions"].GetString(), "1");
  EXPECT_EQ(j["InfosCount"].GetInt(), 2);  // explicit and all variables
  EXPECT_STREQ(j["ErrorMessage"].GetString(), "");
}

TEST(EngNleCalculator, QuadraticRootsWhateverTheLineOrder) {
  // The same quadratic written in two line orders; disc = 144 - 140 = 4, so x1 = (12 + 2)/2 = 7
  // and x2 = (12 - 2)/2 = 5.
  const std::vector<std::string> programs = {
      "b = -12\na = 1\nc = 35\ndisc = b^2 - 4*a*c\nx1 = (-b + sqrt(disc))/(2*a)\nx2 = (-b - "
      "sqrt(disc))/(2*a)\n"
      "x1 * x2",
      "x2 = (-b - sqrt(disc))/(2*a)\nx1 * x2\nx1 = (-b + sqrt(disc))/(2*a)\ndisc = b^2 - 4*a*c\nc "
      "= 35\n"
      "a = 1\nb = -12"};
  for (const std::string& program : programs) {
    const auto c = Calculate(program);
    // x^2 - 12x + 35 = (x - 7)(x - 5): every step is exact in doubles.
    EXPECT_EQ(c->json["calculated_vals"]["x1"].GetDouble(), 7) << program;
    EXPECT_EQ(c->json["calculated_vals"]["x2"].GetDouble(), 5) << program;
    EXPECT_EQ(c->json["calculated_anon_expr_vals"]["x1 * x2"].GetDouble(), 35) << program;
  }
}

TEST(EngNleCalculator, EvaluationErrorAnswersTheCalculatorErrorBlock) {
  const auto c = Calculate("x = 2\n1/(x-2)");
  // On an evaluation error the value blocks, Hints and Settings are all left out of the report.
  EXPECT_EQ(Keys(c->json), (std::vector<std::string>{
                               "VKVer", "ProgType", "ProgSubTypeID", "Source", "Root_vars_count",
                               "Explicit_vars_count", "root_vars", "explicit_vars",
                               "Anon_expressions_count", "ErrorsCount", "WarningsCount",
                               "InfosCount", "ErrorMessage", "Messages", "MessageRows"}));
  // The expression is quoted re-spaced, "1 / (x - 2)", not as written.
  EXPECT_STREQ(c->json["ErrorMessage"].GetString(),
               "Calculator Error. Error: sub expression '1 / (x - 2)' became '1 / 0' which is "
               "invalid. Division by "
               "zero is not allowed.");
  EXPECT_EQ(c->json["ErrorsCount"].GetInt(), 1);
  // The validation's Info lines are still listed.
  EXPECT_EQ(c->json["InfosCount"].GetInt(), 2);
}

TEST(EngNleCalculator, ErrorInADefinition) {
  const auto c = Calculate("a = 1/0\nb = a*a");
  EXPECT_FALSE(c->json.HasMember("calculated_vals"));
  // Only the prefix is checked, via rfind at position 0; b is never reported because a already
  // failed.
  EXPECT_EQ(std::string(c->json["ErrorMessage"].GetString())
                .rfind("Calculator Error. Error: sub expression '1 / 0'", 0),
            0u)
      << c->json["ErrorMessage"].GetString();
}

// Overflow and NaN come out of plain arithmetic without an evaluation
// error; a calculator must not show them as results.
TEST(EngNleCalculator, NonFiniteValuesAreErrors) {
  struct Case {
    const char* program;
    const char* error;
  };
  // Worked: y*y overflows to Infinity, so Infinity minus Infinity is NaN; sinh(1000) and
  // 3.14159*1e400 overflow; an anonymous line is named by its text. Each message ends with a
  // space.
  const Case cases[] = {
      {"y = 1e200\nx = y*y - y*y",
       "Calculator Error. Invalid numeric value calculated for variable x with value NaN. "},
      {"x = sinh(1000)",
       "Calculator Error. Invalid numeric value calculated for variable x with value Infinity. "},
      {"r = 1e200\na = 3.14159*r*r",
       "Calculator Error. Invalid numeric value calculated for variable a with value Infinity. "},
      {"r = 1e200\n-r*r",
       "Calculator Error. Invalid numeric value calculated for expression '-r*r' with value "
       "-Infinity. "},
  };
  for (const Case& c : cases) {
    const auto calc = Calculate(c.program);
    EXPECT_STREQ(calc->json["ErrorMessage"].GetString(), c.error) << c.program;
    EXPECT_EQ(calc->json["ErrorsCount"].GetInt(), 1) << c.program;
    EXPECT_FALSE(calc->json.HasMember("calculated_vals")) << c.program;
  }
}

TEST(EngNleCalculator, RepeatedAnonymousLinesKeepEveryValue) {
  const auto c = Calculate("a = 2\na + 1\nb = a*a\na + 1\na + 1");
  const auto& anon = c->json["calculated_anon_expr_vals"];
  // Later copies of a repeated anonymous line get " (line N)" with their source line, so no value
  // is overwritten.
  EXPECT_EQ(Keys(anon),
            (std::vector<std::string>{"b = a*a", "a + 1", "a + 1 (line 4)", "a + 1 (line 5)"}));
  for (auto it = anon.MemberBegin(); it != anon.MemberEnd(); ++it) {
    if (std::string(it->name.GetString()).starts_with("a + 1")) {
      EXPECT_EQ(it->value.GetDouble(), 3);
    }
  }
  // Counts the three anonymous lines only; "b = a*a" is a definition.
  EXPECT_EQ(c->json["Anon_expressions_count"].GetInt(), 3);
}

TEST(EngNleCalculator, UnevaluatedAnonymousExpressionIsNaN) {
  const auto c = Calculate("a = 2\nb = a*a\na + 1", /*evaluate=*/false);
  // Without evaluation the value is the string "NaN", not a number.
  EXPECT_STREQ(c->json["calculated_anon_expr_vals"]["a + 1"].GetString(), "NaN");
}

TEST(EngNleCalculator, IndentedReportHasTheSameContent) {
  ProgramMetaData program;
  ASSERT_TRUE(program.LoadProgram("r = 2\na = r*r").ok);
  EngNle engine;
  engine.PopulateData(program);
  engine.EvaluateExplicitValues(engine.ExplicitValues);
  const std::string compact = engine.SolveNle0AndGetJsonReport(false);
  const std::string indented = engine.SolveNle0AndGetJsonReport(true);
  EXPECT_NE(indented, compact);
  rapidjson::Document a, b;
  a.Parse(compact.c_str());
  b.Parse(indented.c_str());
  ASSERT_FALSE(a.HasParseError());
  ASSERT_FALSE(b.HasParseError());
  // Document equality compares content, so whitespace is the only allowed difference, and a second
  // report from the same engine carries the same values.
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace varkolin
