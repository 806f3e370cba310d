// The fit grading: its score tables, the combination, and its texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/analysis/FitAnalyzer.h"

namespace varkolin {
namespace {

using CI = ConfidenceIntervals;
using Vec = std::vector<double>;
// Both serve as condition numbers in the band table, where each scores 0 overall. kNaN also stands
// for a gradient that costs nothing and for a standard error that is missing.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The test at 144 pins these texts to score bands: 0–1 fail, 2–3 get the condition-dependent weak
// text, 4–5 poor, 6–7 marginal, 8–9 good, and 10 perfect.
const std::string kPerfect = "PERFECT: Sharp, independent parameter identification.";
const std::string kGood = "GOOD: Stable convergence with clear parameter separation.";
const std::string kMarginal = "MARGINAL: Usable result, but parameters have significant overlap.";
const std::string kPoor = "POOR: Valid minimum, but highly sensitive and poorly defined.";
const std::string kFailed = "FIT FAILED: Numerical singularity or saddle point.";

// Grades a single parameter "a" with value p, gradient g, standard error se and condition number
// c. The default eigenvalues {1, 2} are both positive, so curvature never fails the fit unless a
// test overrides them.
CI::FitAnalysis One(double p, double g, double se, double c, Vec eigenvalues = {1, 2}) {
  return CI::FitAnalyzer::AnalyzeFitQuality({"a"}, Vec{p}, {g}, eigenvalues, {se}, c);
}

TEST(FitAnalysis, WellDeterminedParameterIsPerfect) {
  // Condition number 500 lies below the 1e3 limit and gradient 1e-6 below 1e-5, so both score 10.
  // The relative error 0.01/2 = 0.5 % costs nothing. Geometry stays empty because no active-set
  // data is passed.
  const CI::FitAnalysis a = One(2, 1e-6, 0.01, 500);
  EXPECT_EQ(a.OverallStatus.Score, 10);
  EXPECT_EQ(a.OverallMessage, kPerfect);
  ASSERT_EQ(a.Parameters.size(), 1u);
  EXPECT_EQ(a.Parameters[0].Name, "a");
  EXPECT_EQ(a.Parameters[0].Status.Score, 10);
  EXPECT_EQ(a.Parameters[0].Details, "Grad=1.000E-006; StdErr=0.01; RelStdErr=0.5 %");
  EXPECT_FALSE(a.Geometry.has_value());
}

TEST(FitAnalysis, WeakParameterPullsTheOverallScoreHalfwayDown) {
  // rel = 3/2 = 1.5: penalty 8, parameter 10 - 8 = 2, overall ⌊(10+2)/2⌋.
  const CI::FitAnalysis a = One(2, 1e-6, 3, 500);
  EXPECT_EQ(a.Parameters[0].Status.Score, 2);
  EXPECT_EQ(a.OverallStatus.Score, 6);
  EXPECT_EQ(a.OverallStatus.ToText(), "Marginal");
  EXPECT_EQ(a.OverallMessage, kMarginal);
  // StdErr is written as given (3), while RelStdErr is written as a percentage with one decimal
  // (150.0 %).
  EXPECT_EQ(a.Parameters[0].Details, "Grad=1.000E-006; StdErr=3; RelStdErr=150.0 %");
}

TEST(FitAnalysis, NegativeCurvatureFailsWhateverTheConditioning) {
  // A condition number of 2 alone would score 10. The eigenvalue -1e-6 lies outside the rounding
  // tolerance that -1e-8 passes, so the score drops to 0 with the failure text.
  const CI::FitAnalysis a = One(2, 1e-6, 0.01, 2, {-1e-6, 3});
  EXPECT_EQ(a.OverallStatus.Score, 0);
  EXPECT_EQ(a.OverallMessage, kFailed);
  // -1e-8 itself is tolerated as rounding.
  EXPECT_EQ(One(2, 1e-6, 0.01, 2, {-1e-8, 3}).OverallStatus.Score, 10);
}

TEST(FitAnalysis, ParameterAtZeroAndMissingStandardError) {
  // With the parameter at 0 no relative error is formed, so the standard error of 0.5 leaves the
  // score at 10.
  const CI::FitAnalysis zero = One(0, 1e-6, 0.5, 500);
  EXPECT_EQ(zero.Parameters[0].Status.Score, 10);  // no relative penalty
  EXPECT_EQ(zero.Parameters[0].Details,
            "Grad=1.000E-006; StdErr=0.5; RelStdErr=N/A (param≈0 — rel. error not meaningful)");
  // A NaN standard error costs the full 10 points. The overall score is then ⌊(10 + 0)/2⌋ = 5.
  const CI::FitAnalysis unknown = One(2, 1e-6, kNaN, 500);
  EXPECT_EQ(unknown.Parameters[0].Status.Score, 0);  // 10 - 10
  EXPECT_EQ(unknown.Parameters[0].Details, "Grad=1.000E-006; StdErr=N/A; RelStdErr=N/A");
  EXPECT_EQ(unknown.OverallStatus.Score, 5);
}

TEST(FitAnalysis, IllConditionedBlurbWritesTheConditionNumber) {
  // A condition number of 2e10 falls between the 1e10 limit (score 4) and the 1e12 limit (score
  // 3), so it scores 3. Score 3 selects the weak text, which prints the condition number.
  const CI::FitAnalysis a = One(2, 1e-6, 0.01, 2e10);
  EXPECT_EQ(a.OverallStatus.Score, 3);
  EXPECT_EQ(a.OverallStatus.ToText(), "Poor");
  EXPECT_EQ(a.OverallMessage,
            "EXTREMELY WEAK: High instability (Cond: 2E+010). Result is likely noise.");
}

TEST(FitAnalysis, ShortArraysAndUnnamedParameters) {
  // Three names for four parameters; gradient and standard errors short.
  const CI::FitAnalysis a = CI::FitAnalyzer::AnalyzeFitQuality(
      {"a", "b", "c"}, Vec{1.5e-7, 2, 3, 4}, {0.1234}, {}, {1.5e-7, 0.2468}, 10);
  ASSERT_EQ(a.Parameters.size(), 4u);
  // A parameter without a name is called P followed by its index.
  EXPECT_EQ(a.Parameters[3].Name, "P3");
  // |p| < 1: the relative error is the absolute one.
  EXPECT_EQ(a.Parameters[0].Details, "Grad=1.234E-001; StdErr=1.5E-07; RelStdErr=0.0 %");
  // Missing gradient entries print as zero and score 10. The relative error 0.2468/2 = 12.3 % lies
  // between the 0.1 and 0.2 bands and costs 3.
  EXPECT_EQ(a.Parameters[1].Details, "Grad=0.000E+000; StdErr=0.2468; RelStdErr=12.3 %");
  EXPECT_EQ(a.Parameters[2].Details, "Grad=0.000E+000; StdErr=N/A; RelStdErr=N/A");
  EXPECT_EQ(a.Parameters[0].Status.Score, 2);
  EXPECT_EQ(a.Parameters[1].Status.Score, 7);  // 10 - 3
  // The combination uses the lowest parameter score, 0 here. A mean of 2, 7, 0 and 0 would give
  // ⌊(10 + 2.25)/2⌋ = 6 instead.
  EXPECT_EQ(a.OverallStatus.Score, 5);         // ⌊(10 + 0)/2⌋
}

TEST(FitAnalysis, NoParameterVector) {
  // A missing parameter vector short-circuits to score 0 with a fixed message and no parameter
  // entries.
  const CI::FitAnalysis none =
      CI::FitAnalyzer::AnalyzeFitQuality({"a"}, std::nullopt, {}, {}, {}, 1);
  EXPECT_EQ(none.OverallStatus.Score, 0);
  EXPECT_EQ(none.OverallMessage, "No parameter vector provided.");
  EXPECT_TRUE(none.Parameters.empty());
  // An empty vector is graded on its conditioning alone.
  const CI::FitAnalysis empty = CI::FitAnalyzer::AnalyzeFitQuality({}, Vec{}, {}, {}, {}, 5e4);
  // 5e4 lies above the 2e4 limit and within the 1e5 limit, both of which score 8, so the good text
  // follows.
  EXPECT_EQ(empty.OverallStatus.Score, 8);
  EXPECT_EQ(empty.OverallMessage, kGood);
}

// Each row checks two tables at once. The condition score is taken with a parameter that scores
// 10, and the parameter score with condition number 1, where conditioning costs nothing.
struct BandCase {
  double conditionNumber;
  double gradient;
  double stdErr;  // parameter 10, so rel = stdErr / 10
  int overall;    // condition score alone (a perfect parameter)
  int parameter;
};

class FitScoreBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(FitScoreBands, StrictLimits) {
  const auto& c = GetParam();
  // A gradient of 0 and a standard error of 0 give a perfect parameter, so the overall score shows
  // the conditioning alone.
  const CI::FitAnalysis conditioning = One(10, 0, 0, c.conditionNumber);
  EXPECT_EQ(conditioning.OverallStatus.Score, c.overall) << c.conditionNumber;
  const CI::FitAnalysis parameter = One(10, c.gradient, c.stdErr, 1);
  EXPECT_EQ(parameter.Parameters[0].Status.Score, c.parameter) << c.gradient << " " << c.stdErr;
}

// Rows come in pairs around each limit, for example 1e14 scores 2 while 1.1e14 scores 1. A value
// equal to a limit keeps the better score.
INSTANTIATE_TEST_SUITE_P(
    Optimisation, FitScoreBands,
    ::testing::Values(
        BandCase{kInf, 0, 0, 0, 10}, BandCase{kNaN, 0, 0, 0, 10}, BandCase{1.1e14, 2, 0, 1, 1},
        BandCase{1e14, 1, 0, 2, 2}, BandCase{1.1e12, 0.5, 0, 2, 2}, BandCase{1e12, 0.1, 0, 3, 3},
        BandCase{1.1e10, 0.02, 0, 3, 3}, BandCase{1e10, 0.01, 0, 4, 4},
        BandCase{1.1e8, 0.006, 0, 4, 4}, BandCase{1e8, 0.005, 0, 5, 5},
        BandCase{2e7, 0.002, 0, 5, 5}, BandCase{1e7, 0.001, 0, 6, 6}, BandCase{2e6, 6e-4, 0, 6, 6},
        BandCase{1e6, 5e-4, 0, 7, 7}, BandCase{2e5, 2e-4, 0, 7, 7}, BandCase{1e5, 1e-4, 0, 8, 8},
        BandCase{2e4, 6e-5, 0, 8, 8}, BandCase{1e4, 5e-5, 0, 9, 9}, BandCase{2e3, 2e-5, 0, 9, 9},
        BandCase{1e3, 1e-5, 0, 10, 10}, BandCase{1, kNaN, 0, 10, 10},
        // Penalties from rel = se/10 for a gradient score of 10.
        BandCase{1, 0, 20.1, 10, 1}, BandCase{1, 0, 20, 10, 2}, BandCase{1, 0, 8.1, 10, 3},
        BandCase{1, 0, 8, 10, 4}, BandCase{1, 0, 6, 10, 5}, BandCase{1, 0, 4, 10, 6},
        BandCase{1, 0, 2, 10, 7}, BandCase{1, 0, 1, 10, 8}, BandCase{1, 0, 0.5, 10, 9},
        BandCase{1, 0, 0.1, 10, 10},
        // Below 1 the parameter scores 0.
        BandCase{1, 2, 0.2, 10, 0}));

// Labels and blurbs split the scores differently. For example, 2 is labelled "Extremely Poor" and
// 3 "Poor", yet both get the weak blurb. The blurb writes the condition 1.2e11 with one digit, as
// 1E+011.
TEST(FitStatusTexts, LabelsAndBlurbsUseTheirOwnBands) {
  const char* labels[] = {"Numerical Failure",
                          "Numerical Failure",
                          "Extremely Poor",
                          "Poor",
                          "Poor",
                          "Marginal",
                          "Marginal",
                          "Good",
                          "Good",
                          "Very Good",
                          "Perfect"};
  const std::string weak =
      "EXTREMELY WEAK: High instability (Cond: 1E+011). Result is likely noise.";
  const std::string blurbs[] = {kFailed,   kFailed,   weak,  weak,  kPoor,   kPoor,
                                kMarginal, kMarginal, kGood, kGood, kPerfect};
  for (int score = 0; score <= 10; ++score) {
    CI::FitStatus status;
    status.Score = score;
    EXPECT_EQ(status.ToText(), labels[score]) << score;
    EXPECT_EQ(CI::FitAnalyzer::GetStatusBlurb(score, 1.2e11), blurbs[score]) << score;
  }
}

// AddGeometryContext does nothing without Geometry. Otherwise it appends the mode, the KKT
// residual in three-digit exponential form and the active counts, separated from the existing
// message by a space.
TEST(GeometryContext, AppendsTheActiveSetSummary) {
  CI::FitAnalysis a;
  a.OverallMessage = kGood;
  CI::AddGeometryContext(a);
  EXPECT_EQ(a.OverallMessage, kGood);  // no geometry, nothing added

  CI::ActiveSetDiagnostics g;
  g.Mode = "Interior raw objective";
  g.KktResidualNorm = 0.000123;
  a.Geometry = g;
  CI::AddGeometryContext(a);
  EXPECT_EQ(a.OverallMessage,
            kGood +
                " Mode=Interior raw objective; KKTResidual=1.230E-004; Active=0 equality, 0 "
                "inequalities, 0 bounds.");

  g.Mode = "Constrained KKT";
  g.KktResidualNorm = 0;
  g.ActiveEqualityCount = 1;
  g.ActiveInequalityCount = 2;
  // Lower and upper counts are summed in the text: 1 + 2 = 3 bounds.
  g.ActiveLowerCount = 1;
  g.ActiveUpperCount = 2;
  CI::FitAnalysis blank;
  blank.OverallMessage = "  ";
  blank.Geometry = g;
  // A message of only spaces is replaced by the summary, with no leading space.
  CI::AddGeometryContext(blank);
  EXPECT_EQ(blank.OverallMessage,
            "Mode=Constrained KKT; KKTResidual=0.000E+000; Active=1 equality, 2 inequalities, 3 "
            "bounds.");
}

// A point that is no solution carries no scores; the geometry's summary
// still follows the reason.
TEST(FitAnalysis, NotGradedHasNoScoresAndSaysWhy) {
  // NotGraded prefixes the reason with "Not graded: " and leaves Graded false and Parameters
  // empty.
  CI::FitAnalysis a = CI::FitAnalyzer::NotGraded("the solve did not converge.");
  EXPECT_FALSE(a.Graded);
  EXPECT_TRUE(a.Parameters.empty());
  EXPECT_EQ(a.OverallMessage, "Not graded: the solve did not converge.");
  CI::ActiveSetDiagnostics g;
  g.Mode = "Constrained KKT";
  g.ActiveUpperCount = 2;
  a.Geometry = g;
  CI::AddGeometryContext(a);
  EXPECT_EQ(a.OverallMessage,
            "Not graded: the solve did not converge. Mode=Constrained KKT; "
            "KKTResidual=0.000E+000; Active=0 equality, 0 inequalities, 2 bounds.");
  // The normal grading path sets Graded, in contrast to NotGraded.
  EXPECT_TRUE(One(2, 1e-6, 0.01, 500).Graded);
}

}  // namespace
}  // namespace varkolin
