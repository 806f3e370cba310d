// The GR engine end to end: program text in, options from the preset and
// the hints, the solve, and the report with its messages.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// Holds what one solve leaves behind; doc is parsed only when a report came back, so with no
// report it stays an empty document.
struct Solved {
  std::optional<std::string> report;
  bool converged = false;
  std::vector<MessageItem> messages;
  rapidjson::Document doc;
};

// Loads the text, fills the engine from it and solves, passing isFallback and attempt through; the
// tests show attempt 1 reported as "Attempt 2", so attempt counts from zero. The validity check
// does not stop the solve when it fails.
Solved SolveText(const std::string& text, bool isFallback = false, int attempt = 0) {
  ProgramMetaData program;
  program.LoadProgram(text);
  OptConGrgEngine engine;
  engine.PopulateData(program);
  Solved s;
  EXPECT_TRUE(program.IsValid) << text;
  auto [report, converged] = engine.Solve(isFallback, false, attempt);
  s.report = std::move(report);
  s.converged = converged;
  s.messages = engine.MessageList;
  // Full-precision parsing keeps doubles exact, so values such as 0.9 or 1e-5 can be compared with
  // EXPECT_EQ or as %.17g text.
  if (s.report) s.doc.Parse<rapidjson::kParseFullPrecisionFlag>(s.report->c_str());
  return s;
}

// Indexes the parsed report directly, so callers check s.report first; without a report doc holds
// no Outputs or Settings member.
const rapidjson::Value& Outputs(const Solved& s) {
  return s.doc["Outputs"];
}
const rapidjson::Value& Settings(const Solved& s) {
  return s.doc["Settings"];
}

// Matches severity and the whole text exactly, so every word and full stop of an expected message
// must agree.
bool HasMessage(const Solved& s, MessageSeverity severity, const std::string& text) {
  for (const MessageItem& m : s.messages) {
    if (m.Severity == severity && m.Message == text) return true;
  }
  return false;
}

// Rows read as start, lower bound, upper bound: the start (1.6, 1.3) lies inside the 0..10 box and
// the unconstrained minimum (2, 3) is interior, so no bound becomes active.
const char* const kNlpSample = "min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10";

// The time limit is lifted to its largest allowed value: the default is wall
// time, which a sanitizer build on a busy machine can use up before the optimum.
const char* const kHs071 =
    "#@MaxElapseMs = 60000\n"
    "min: x1*x4*(x1 + x2 + x3) + x3\n"
    "x1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n"
    "x1*x2*x3*x4 - 25 > 0\n"
    "x1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5";

TEST(GrgEngine, SampleWithoutConstraintsAnswersTheDefaultReport) {
  const Solved s = SolveText(kNlpSample);
  ASSERT_TRUE(s.report);
  EXPECT_TRUE(s.converged);
  ASSERT_FALSE(s.doc.HasParseError());
  // The version and type fields are fixed strings of the report, compared as text.
  EXPECT_STREQ(s.doc["VKVer"].GetString(), "7.0.82");
  EXPECT_STREQ(s.doc["ProgType"].GetString(), "NLP");
  EXPECT_STREQ(s.doc["ProgSubType"].GetString(), "opt_grg");
  EXPECT_STREQ(s.doc["LSQ"].GetString(), "N");
  EXPECT_EQ(s.doc["Constraints"]["Equalities"].GetDouble(), 0);
  EXPECT_EQ(s.doc["Constraints"]["Inequalities"].GetDouble(), 0);
  EXPECT_EQ(s.doc["Inputs"]["EqualityExpressions"].Size(), 0u);
  EXPECT_FALSE(s.doc["Inputs"].HasMember("Hints"));
  const auto& out = Outputs(s);
  EXPECT_TRUE(out["Converged"].GetBool());
  // rfind with position 0 tests only whether the reason starts with this text.
  EXPECT_EQ(std::string(out["Reason"].GetString()).rfind("Converged: objective-only BFGS", 0), 0u);
  // The minimum (2, 3) is interior: BFGS on a quadratic lands within the
  // gradient tolerance, 1e-6.
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 2, 1e-6);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), 3, 1e-6);
  EXPECT_TRUE(out["KKT"]["Lambda"].IsNull());
  EXPECT_FALSE(out.HasMember("Trace"));  // the presets turn the trace off
  EXPECT_FALSE(out.HasMember("Statistics"));
  EXPECT_TRUE(out.HasMember("FitAnalysis"));
  const auto& set = Settings(s);
  EXPECT_STREQ(set["#@NlpSolver"].GetString(), "GR");
  EXPECT_STREQ(set["#@Preset"].GetString(), "Default");
  // These are the Default preset's values as they appear in Settings; full-precision parsing lets
  // them compare exactly.
  EXPECT_EQ(set["#@MaxIters"].GetDouble(), 2000);
  EXPECT_EQ(set["#@BacktrackMult"].GetDouble(), 0.9);
  EXPECT_TRUE(std::string(set["Elapsed time"].GetString()).ends_with(" ms"));
  EXPECT_EQ(s.doc["ErrorsCount"].GetInt(), 0);
}

TEST(GrgEngine, Hs071ReachesTheCertifiedOptimumWithThreeMultipliers) {
  const Solved s = SolveText(kHs071);
  ASSERT_TRUE(s.report);
  EXPECT_TRUE(s.converged) << Outputs(s)["Reason"].GetString();
  const auto& out = Outputs(s);
  // The tolerance is relative: 1e-6 * 17.014 is about 1.7e-5 on the objective.
  EXPECT_NEAR(out["Fopt"].GetDouble(), 17.0140173, 1e-6 * 17.0140173);
  // Equality, the product inequality and x1's lower bound are active.
  ASSERT_TRUE(out["KKT"]["Lambda"].IsArray());
  EXPECT_EQ(out["KKT"]["Lambda"].Size(), 3u);
  // The constraint "expr > 0" appears in the report negated, as "-(expr)".
  EXPECT_STREQ(s.doc["Inputs"]["InequalityExpressions"][0].GetString(), "-(x1*x2*x3*x4 - 25)");
}

TEST(GrgEngine, ConstraintInactiveAtTheMinimumEndsAtTheMinimum) {
  // The run starts at x = 1, on the edge of x - 1 > 0, yet must reach x = 3, where the constraint
  // plays no part.
  const Solved s = SolveText("min: (x - 3)^2\nx - 1 > 0\nx | 1 0 10");
  EXPECT_TRUE(s.converged);
  EXPECT_NEAR(Outputs(s)["Xopt"][0].GetDouble(), 3, 1e-3);
}

TEST(GrgEngine, InfeasibleBoxIsNotConverged) {
  // In the box x + y is at most 2, far from 10, so no point is feasible; attempt 1 of a fallback
  // reports as Attempt 2.
  const Solved s = SolveText("min: x^2 + y^2\nx + y - 10 > 0\nx | 0.5 0 1\ny | 0.5 0 1", true, 1);
  ASSERT_TRUE(s.report);
  EXPECT_FALSE(s.converged);
  EXPECT_FALSE(Outputs(s)["Converged"].GetBool());
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Info, "Fallback Attempt 2 failed (AL -> GR -> BA)."));
}

TEST(GrgEngine, InvalidOptionFromAHintIsTheReasonAndTheError) {
  // The hint comes after the variable rows and is still read; 0 fails validation before any
  // iteration runs.
  const Solved s = SolveText(std::string(kNlpSample) + "\n#@MaxIters = 0");
  ASSERT_TRUE(s.report);
  EXPECT_FALSE(s.converged);
  // The same reason reaches three places: Reason, ErrorMessage with its "-Error- " prefix, and the
  // Error message, each followed by the verdict sentence with 0 iterations.
  EXPECT_STREQ(Outputs(s)["Reason"].GetString(), "MaxIters must be positive.");
  EXPECT_STREQ(s.doc["ErrorMessage"].GetString(),
               "-Error- MaxIters must be positive. Solution not converged after 0 iterations.");
  EXPECT_TRUE(HasMessage(s, MessageSeverity::Error,
                         "MaxIters must be positive. Solution not converged after 0 iterations."));
  // Hints keeps the raw text of the hint, "0", as it was written.
  EXPECT_STREQ(s.doc["Inputs"]["Hints"]["MaxIters"].GetString(), "0");
}

TEST(GrgEngine, SucceedingSecondAttemptSaysSo) {
  // MaxInner is one of the AL engine's limits in the summary tests; with it appended the GR run
  // still converges, and the fallback message says so.
  const Solved s = SolveText(std::string(kNlpSample) + "\n#@MaxInner = 1", true, 1);
  EXPECT_TRUE(s.converged);
  EXPECT_TRUE(
      HasMessage(s, MessageSeverity::Info, "Fallback Attempt 2 succeeded (AL -> GR -> BA)."));
}

struct HintCase {
  const char* name;
  const char* hints;
  const char* key;
  // Compared as text so that numbers and booleans share one comparison through JsonText.
  const char* expected;  // the Settings value as JSON text
};

// Lets gtest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const HintCase& c) {
  return os << c.name;
}

// Strings come back as they are and booleans as true or false; any other value is printed with
// %.17g, so 1e-5 reads 1.0000000000000001e-05 and 120 reads 120.
std::string JsonText(const rapidjson::Value& v) {
  if (v.IsString()) return v.GetString();
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v.GetDouble());
  return buffer;
}

class GrgEngineHints : public ::testing::TestWithParam<HintCase> {};

// Each case adds its hint line after the sample and reads back one Settings key.
TEST_P(GrgEngineHints, SettingsShowTheOptionUsed) {
  const HintCase& c = GetParam();
  const Solved s = SolveText(std::string(kNlpSample) + "\n" + c.hints);
  ASSERT_TRUE(s.report);
  EXPECT_EQ(JsonText(Settings(s)[c.key]), c.expected);
}

// Each case names its rule: an empty Trace turns it off but an empty AutoScalePenalty keeps the
// preset's true, values above a maximum are lowered (200000 to 100000, 1e9 to 5000), an unparsable
// integer keeps 120, and IneqActiveTol is set only through ActiveTol.
INSTANTIATE_TEST_SUITE_P(
    Grg, GrgEngineHints,
    ::testing::Values(
        HintCase{"preset by name, any case", "#@Preset = BOUNDSONLY", "#@Preset", "BoundsOnly"},
        HintCase{"bounds-only preset values", "#@Preset = boundsonly", "#@BoundPush", "1e-08"},
        HintCase{"a number names no preset", "#@Preset = 3", "#@Preset", "Default"},
        HintCase{"default by name", "#@Preset = default", "#@Preset", "Default"},
        HintCase{"unknown preset keeps the objective's", "#@Preset = fast", "#@Preset", "Default"},
        HintCase{"ActiveTol sets IneqActiveTol", "#@ActiveTol = 1e-5", "#@IneqActiveTol",
                 "1.0000000000000001e-05"},
        HintCase{"IneqActiveTol is no hint", "#@IneqActiveTol = 1e-5", "#@IneqActiveTol",
                 "9.9999999999999995e-08"},
        HintCase{"empty Trace is off", "#@Trace =", "#@Trace", "false"},
        HintCase{"Trace yes", "#@Trace = yes", "#@Trace", "true"},
        HintCase{"empty AutoScalePenalty keeps the preset",
                 "#@AutoScalePenalty =", "#@AutoScalePenalty", "true"},
        HintCase{"AutoScalePenalty no", "#@AutoScalePenalty = no", "#@AutoScalePenalty", "false"},
        HintCase{"integer that does not parse keeps the value", "#@MaxLineSearchIters = many",
                 "#@MaxLineSearchIters", "120"},
        HintCase{"hint names ignore case", "#@meritpenalty = 25", "#@MeritPenalty", "25"},
        HintCase{"MaxIters above its maximum", "#@MaxIters = 200000", "#@MaxIters", "100000"},
        HintCase{"TraceMaxPoints above its maximum", "#@TraceMaxPoints = 1e9", "#@TraceMaxPoints",
                 "5000"}));

// The warning names both the value given and the value used, and Settings shows the lowered value.
TEST(GrgEngine, HintAboveItsMaximumIsLoweredWithAWarning) {
  const Solved s = SolveText(std::string(kNlpSample) + "\n#@MaxElapseMs = 999999");
  EXPECT_TRUE(
      HasMessage(s, MessageSeverity::Warning,
                 "MaxElapseMs (999999) is above the largest allowed value; 60000 is used."));
  EXPECT_EQ(Settings(s)["#@MaxElapseMs"].GetDouble(), 60000);
}

TEST(GrgEngine, TraceHintAddsTheTrace) {
  // Turning the trace on is the only change; the three series must have equal lengths, and at
  // least two entries each.
  const Solved s = SolveText(std::string(kHs071) + "\n#@Trace = 1");
  const auto& trace = Outputs(s)["Trace"];
  ASSERT_TRUE(trace.IsObject());
  EXPECT_GE(trace["F"].Size(), 2u);
  EXPECT_EQ(trace["Feas"].Size(), trace["F"].Size());
  EXPECT_EQ(trace["ActiveIneq"].Size(), trace["F"].Size());
}

// With four exact points the fit must reproduce every y, so the computed column agrees with the
// observed one.
TEST(GrgEngine, FitReportsStatisticsAndTheDataTable) {
  // y = 2x + 1 exactly: the fit reproduces every observation.
  const Solved s =
      SolveText("[\nx y\n1 3\n2 5\n3 7\n4 9\n]\nfit: y = a*x + b\na | 1 0 5\nb | 0 -5 5");
  ASSERT_TRUE(s.report);
  EXPECT_STREQ(s.doc["LSQ"].GetString(), "Y");
  EXPECT_STREQ(Settings(s)["#@Preset"].GetString(), "LeastSquares");
  const auto& out = Outputs(s);
  EXPECT_NEAR(out["Xopt"][0].GetDouble(), 2, 1e-4);
  EXPECT_NEAR(out["Xopt"][1].GetDouble(), 1, 1e-4);
  ASSERT_TRUE(out.HasMember("Statistics"));
  EXPECT_TRUE(out["Statistics"]["IsLeastSquares"].GetBool());
  ASSERT_TRUE(out.HasMember("DataFit"));
  // Five headers are expected; only columns 1 to 4 are checked by name.
  const auto& headers = out["DataFit"]["extendedUserTableHeaders"];
  ASSERT_EQ(headers.Size(), 5u);
  EXPECT_STREQ(headers[1].GetString(), "y calc");
  EXPECT_STREQ(headers[2].GetString(), "% Dev");
  EXPECT_STREQ(headers[3].GetString(), "x");
  EXPECT_STREQ(headers[4].GetString(), "y obs");
  const auto& rows = out["DataFit"]["extendedUserTableValues"];
  ASSERT_EQ(rows.Size(), 4u);
  // Row 3 is the observation x = 4, y = 9: columns 0 and 4 are read back exactly, while the
  // computed column 1 only needs to lie within 1e-4.
  EXPECT_EQ(rows[3][0].GetDouble(), 4);
  EXPECT_NEAR(rows[3][1].GetDouble(), 9, 1e-4);
  EXPECT_EQ(rows[3][4].GetDouble(), 9);
}

// The engine is built by hand because the residual function can only be replaced after
// PopulateData has created Problem and before Solve uses it.
TEST(GrgEngine, FailedStatisticsLeaveTheFitWithAWarning) {
  ProgramMetaData program;
  program.LoadProgram("[\nx y\n1 3\n2 5\n3 7\n]\nfit: y = a*x + b\na | 1 0 5\nb | 0 -5 5");
  OptConGrgEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(engine.Problem);
  engine.Problem->ResidualsAndYObsFunc =
      [](const std::vector<double>&) -> std::pair<std::vector<double>, std::vector<double>> {
    // Every call throws, so the statistics cannot be computed, while the solve itself still runs.
    throw std::runtime_error("yresidualsAndYobs returned NULL yobs.");
  };
  auto [report, converged] = engine.Solve(false, false, 0);
  ASSERT_TRUE(report);
  // The least-squares preset's gradient tolerance stops the first run about
  // 1e-4 short of the exact fit (2, 1); the first-order check refuses that
  // point, and a second, tighter run from there reaches the fit. Its
  // statistics fail all the same, with their warning.
  EXPECT_TRUE(converged);
  bool warned = false;
  for (const MessageItem& m : engine.MessageList) {
    // The expected warning wraps the thrown text unchanged between a fixed prefix and a fixed
    // suffix; |= keeps a match once it is found among the messages.
    warned |= m.Severity == MessageSeverity::Warning &&
              m.Message ==
                  "Warning: Jacobian singular or ill-conditioned: yresidualsAndYobs returned NULL "
                  "yobs.. Statistics omitted from report.";
  }
  EXPECT_TRUE(warned);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(report->c_str());
  // The tolerance is 1e-5, tighter than the 1e-4 of the plain fit, because the second run reaches
  // the fit itself.
  EXPECT_NEAR(doc["Outputs"]["Xopt"][0].GetDouble(), 2, 1e-5);
  EXPECT_NEAR(doc["Outputs"]["Xopt"][1].GetDouble(), 1, 1e-5);
  const auto& stats = doc["Outputs"]["Statistics"];
  // With the statistics gone, SSE is the string "NaN", DOF is 0 and no standard errors are
  // written.
  EXPECT_STREQ(stats["SSE"].GetString(), "NaN");
  EXPECT_EQ(stats["DOF"].GetDouble(), 0);
  EXPECT_FALSE(stats.HasMember("ParamStdErr"));
}

}  // namespace
}  // namespace varkolin
