#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engines/regression/NlrSettings.h"
#include "language/text/InvariantNumber.h"
#include "support/nist/NlsData.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

std::string ExponentialProgram(const std::string& hints) {
  std::string program = hints + "[\nx y\n";
  for (int i = 0; i < 10; ++i) {
    program += std::to_string(i) + " " + InvariantNumber::ToShortest(2 * std::exp(0.5 * i)) + "\n";
  }
  return program + "]\nm(a) = 1\nm(b) = 0.3\nnlinfit y = a*exp(b*x)\n";
}

// The chain's accepted fit is converged with its own iteration count, the
// one the report shows.
TEST(FitSummary, ChainFitConverges) {
  regtest::Solve s(ExponentialProgram(""));
  ASSERT_TRUE(s.Ok) << s.Answer;
  const SolveSummary& summary = s.Engine->Summary();
  EXPECT_TRUE(summary.Converged());
  EXPECT_TRUE(summary.HasUsableValues);
  EXPECT_EQ(summary.Iterations, s.Report["Outputs"]["Iterations"].GetInt());
}

// The user's own method stopped at its limit: its last iterate is shown as
// it stands, so the values are usable although the fit did not converge.
TEST(FitSummary, UsersMethodAtItsLimitIsUsableButNotConverged) {
  const nls::Problem* lanczos = nullptr;
  for (const nls::Problem& p : nls::Problems()) {
    if (std::string(p.Name) == "Lanczos3") lanczos = &p;
  }
  ASSERT_NE(lanczos, nullptr);
  const nls::Dataset d = nls::Load(*lanczos, std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls");
  regtest::Solve s(nls::Program(d, 0, "#@NLR_SOLUTION_METHOD_INDEX = 1\n#@NLR_maxiter = 5\n"));
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_EQ(s.Engine->Summary().Kind, Termination::NotConverged);
  EXPECT_TRUE(s.Engine->Summary().HasUsableValues);
  EXPECT_EQ(s.Engine->Summary().Iterations, 5);
}

// A plain-text refusal is the summary's message.
TEST(FitSummary, RefusalIsTheMessage) {
  regtest::Solve s(
      "[\nx y\n1 2\n2 4\n3 5\n]\nm(a) = 1\nm(b) = 1\nm(c) = 1\nnlinfit y = a*x + b*x^2 + c\n");
  ASSERT_FALSE(s.Ok);
  ASSERT_NE(s.Answer.find("Insufficient data sets"), std::string::npos) << s.Answer;
  EXPECT_FALSE(s.Engine->Summary().HasUsableValues);
  EXPECT_EQ(s.Engine->Summary().Message, s.Answer);
}

// The Gauss-Newton hints are read once, by their names, case-insensitively.
TEST(NlrSettingsRead, GaussNewtonHints) {
  ProgramMetaData meta;
  meta.LoadProgram(
      "#@NLR_GN_initialdamping = 0.001\n#@NLR_GN_StepMode = 1\n#@nlr_tol = 1e-6\n[\nx y\n1 2\n2 "
      "4\n3 6\n]\n"
      "m(a) = 1\nnlinfit y = a*x\n");
  const NlrSettings s = NlrSettings::Read(meta);
  EXPECT_EQ(s.GnInitialDamping, 0.001);
  EXPECT_TRUE(s.GnLevenbergMarquardt);
  EXPECT_EQ(s.Tol, 1e-6);
  EXPECT_EQ(s.GnDampingGrowthFactor, 10.0);
  EXPECT_EQ(s.MaxIter, NlrSettings::kDefaultIterations);
}

}  // namespace
}  // namespace varkolin
