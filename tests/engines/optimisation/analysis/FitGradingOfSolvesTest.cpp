// The fit grading as the engines' reports carry it: a good fit graded on the
// gradient it really has, a solve that failed not graded at all, and an
// unfinished spectrum announced beside the figures built on it.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engines/optimisation/engine/NlpEngineBody.h"
#include "tests/engines/optimisation/EngineRuns.h"

namespace varkolin {
namespace {

using opttest::Engine;
using Vec = std::vector<double>;

// y = a·exp(b·x) on seven points, a in [0.1, 10], b in [0, 2]: the answer
// lies inside the box, where the sum of squares curves by 5e4 along b.
const char* const kBoundedFit =
    "[\nx    y\n0    2.02\n1    2.97\n2    4.53\n3    6.71\n4    10.03\n5    15.11\n6    22.48\n]\n"
    "fit: y = a*exp(b*x)\na | 1    0.1  10\nb | 0.1  0    2\n";
const Vec kXs = {0, 1, 2, 3, 4, 5, 6};
const Vec kYs = {2.02, 2.97, 4.53, 6.71, 10.03, 15.11, 22.48};

// The gradient of the sum of squares at (a, b), in closed form.
Vec FitGradient(double a, double b) {
  Vec g(2, 0.0);
  for (std::size_t i = 0; i < kXs.size(); ++i) {
    const double e = std::exp(b * kXs[i]);
    const double r = a * e - kYs[i];
    g[0] += 2 * r * e;
    g[1] += 2 * r * a * kXs[i] * e;
  }
  return g;
}

rapidjson::Document Parse(const opttest::EngineRun& run) {
  rapidjson::Document d;
  EXPECT_TRUE(run.Report.has_value());
  d.Parse(run.Report.value_or("{}").c_str());
  EXPECT_FALSE(d.HasParseError());
  return d;
}

// "Grad=1.610E-006; StdErr=…" → 1.61e-6.
double GradientIn(const std::string& details) {
  const std::size_t at = details.find("Grad=");
  EXPECT_NE(at, std::string::npos) << details;
  return std::stod(details.substr(at + 5, details.find(';') - at - 5));
}

std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
  return opttest::Name(info.param);
}

// The engines that solve the fit from its start on their own (the GR
// engine stops next to the answer unconfirmed, and is then not graded).
class GradedFit : public ::testing::TestWithParam<Engine> {};

TEST_P(GradedFit, BoundedExponentialFitIsGradedOnItsTrueGradient) {
  const opttest::EngineRun run = opttest::SolveOnce(GetParam(), kBoundedFit);
  ASSERT_TRUE(run.Converged) << run.Report.value_or("");
  const rapidjson::Document report = Parse(run);
  const auto& out = report["Outputs"];
  const double a = out["Xopt"][0].GetDouble();
  const double b = out["Xopt"][1].GetDouble();
  // scipy's least_squares answer, to the digits the solve settles.
  EXPECT_NEAR(a, 2.0116888, 1e-6);
  EXPECT_NEAR(b, 0.4024502, 1e-6);
  const Vec exact = FitGradient(a, b);

  const auto& fit = out["FitAnalysis"];
  ASSERT_TRUE(fit.HasMember("ParamMessages"));
  for (rapidjson::SizeType i = 0; i < 2; ++i) {
    const std::string details = fit["ParamMessages"][i].GetString();
    EXPECT_NEAR(GradientIn(details), std::fabs(exact[i]), 1e-6) << details;
    EXPECT_EQ(details.find("StdErr=N/A"), std::string::npos) << details;
    EXPECT_EQ(fit["ParamScores"][i].GetInt(), 10) << details;
  }
  // Nothing is active: the KKT residual is the gradient's largest component.
  EXPECT_NEAR(fit["ReducedKktResidual"].GetDouble(),
              std::max(std::fabs(exact[0]), std::fabs(exact[1])), 1e-8);
  // The condition number (about 2.6e3) costs the overall score its point.
  EXPECT_EQ(fit["OverallScore"].GetInt(), 9);
  EXPECT_EQ(std::string(fit["OverallMessage"].GetString())
                .rfind("GOOD: Stable convergence with clear parameter separation.", 0),
            0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, GradedFit, ::testing::Values(Engine::AL, Engine::BA), EngineName);

class UngradedSolve : public ::testing::TestWithParam<Engine> {};

// x + y ≥ 10 cannot hold with both in [0, 2]: the solve fails, and a grade
// of how well its last point is determined would mean nothing.
TEST_P(UngradedSolve, InfeasibleProgramIsNotGraded) {
  const opttest::EngineRun run =
      opttest::SolveOnce(GetParam(), "min: x^2 + y^2\nx + y - 10 > 0\nx | 1 0 2\ny | 1 0 2\n");
  ASSERT_FALSE(run.Converged);
  const rapidjson::Document report = Parse(run);
  const auto& out = report["Outputs"];
  EXPECT_FALSE(out["Converged"].GetBool());
  const auto& fit = out["FitAnalysis"];
  for (const char* score : {"OverallScore", "ParamNames", "ParamScores", "ParamMessages"}) {
    EXPECT_FALSE(fit.HasMember(score)) << score;
  }
  EXPECT_STREQ(fit["OverallText"].GetString(), "Not graded");
  EXPECT_EQ(std::string(fit["OverallMessage"].GetString())
                .rfind("Not graded: the solve did not converge.", 0),
            0u)
      << fit["OverallMessage"].GetString();
}

INSTANTIATE_TEST_SUITE_P(Engines, UngradedSolve,
                         ::testing::Values(Engine::AL, Engine::GR, Engine::BA), EngineName);

NlpOptInputs TwoVariables(std::function<double(const Vec&)> objective) {
  NlpOptInputs p;
  p.VarNames = {"x", "y"};
  p.Lower.assign(2, -std::numeric_limits<double>::infinity());
  p.Upper.assign(2, std::numeric_limits<double>::infinity());
  p.ObjectiveFunc = std::move(objective);
  return p;
}

bool HasWarning(const std::vector<MessageItem>& messages, const std::string& start) {
  for (const MessageItem& m : messages) {
    if (m.Severity == MessageSeverity::Warning && m.CleanMessage().rfind(start, 0) == 0)
      return true;
  }
  return false;
}

TEST(FitGradingAnalysis, UnsolvedPointKeepsItsFiguresButHasNoGrade) {
  const NlpOptInputs p =
      TwoVariables([](const Vec& v) { return (v[0] - 1) * (v[0] - 1) + 4 * v[1] * v[1]; });
  std::vector<MessageItem> messages;
  const NlpEngineBody::Analysis a = NlpEngineBody::Analyse(p, {3, 1}, nullptr, 0, false, messages);
  ASSERT_TRUE(a.Fit && a.Sensitivity);
  EXPECT_FALSE(a.Fit->Graded);
  EXPECT_TRUE(a.Fit->Parameters.empty());
  EXPECT_EQ(a.Fit->OverallMessage,
            "Not graded: the solve did not converge. Mode=Interior raw objective; "
            "KKTResidual=8.000E+000; Active=0 equality, 0 inequalities, 0 bounds.");
  // The curvature is a fact of the point, graded or not: H = diag(2, 8).
  EXPECT_NEAR(a.Sensitivity->ConditionNumber, 4, 1e-6);
  EXPECT_TRUE(messages.empty());

  const NlpEngineBody::Analysis graded =
      NlpEngineBody::Analyse(p, {1, 0}, nullptr, 0, true, messages);
  ASSERT_TRUE(graded.Fit);
  EXPECT_TRUE(graded.Fit->Graded);
  EXPECT_EQ(graded.Fit->Parameters.size(), 2u);
}

// A model that fails on one side of the point leaves a Hessian with values
// that are not finite, on which the eigenvalue method cannot finish.
TEST(FitGradingAnalysis, UnfinishedSpectrumAddsItsWarning) {
  const NlpOptInputs p = TwoVariables([](const Vec& v) {
    return v[0] > 1 ? std::numeric_limits<double>::quiet_NaN() : v[0] * v[0] + v[1] * v[1];
  });
  for (const bool solved : {true, false}) {
    std::vector<MessageItem> messages;
    const NlpEngineBody::Analysis a =
        NlpEngineBody::Analyse(p, {1, 2}, nullptr, 0, solved, messages);
    ASSERT_TRUE(a.Sensitivity);
    EXPECT_EQ(a.Sensitivity->EigenvalueStatus, KernelStatus::kNonFinite);
    EXPECT_TRUE(
        HasWarning(messages, "The Hessian of the fit analysis holds values that are not finite"))
        << solved;
  }
}

}  // namespace
}  // namespace varkolin
