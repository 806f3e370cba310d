/*
 * Tests the nonlinear regression path end to end. Each test writes a program as text: hints, a
 * data table, `m(...)` guesses and an `nlinfit` line. It runs the program through `regtest::Solve`
 * and checks the fitted parameters, the JSON report and the message texts. The tests cover each of
 * three fitters picked by `#@NLR_SOLUTION_METHOD_INDEX` and the fallback chain 1 → 0 → 2 used when
 * no fitter is picked. `NR_REG_NL_2::Fit` and the `NR_REG_NL_3` core are also called directly to
 * check NLFIT's converged flag, its standard errors and the Cholesky solve. NIST StRD problems are
 * loaded from `VARKOLIN_TESTDATA_DIR` where certified values are needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/regression/NR_REG_NL_2.h"
#include "engines/regression/NR_REG_NL_3.h"
#include "language/program/TessamarGeneral.h"
#include "support/nist/NlsData.h"
#include "support/report/ReportKeys.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;
using regtest::Table;

// y = 2·exp(0.5x) at x = 0..9, exactly as the model computes it.
// Pure Gauss–Newton takes every step, so it gets guesses close enough not
// to overshoot into overflow.
std::string ExactExponential(const std::string& hints = "",
                             const std::string& guesses = "m(a) = 1\nm(b) = 0.3\n") {
  // Ten exact points; the last one, at i = 9, is 2·exp(4.5) ≈ 180.03.
  std::vector<double> x, y;
  for (int i = 0; i < 10; ++i) {
    x.push_back(i);
    y.push_back(2 * std::exp(0.5 * i));
  }
  // Hints must precede the table, guesses follow it, and the model line comes last, so callers
  // pass hints and guesses as separate strings.
  return hints + Table({"x", "y"}, {x, y}) + guesses + "nlinfit y = a*exp(b*x)\n";
}

using support::Keys;

// Collects every message in list order whatever its severity, unlike `Solve::Texts`, which filters
// by severity.
std::vector<std::string> MessageTexts(const Solve& s) {
  std::vector<std::string> texts;
  for (const MessageItem& m : s.Engine->MessageList) texts.push_back(m.Message);
  return texts;
}

// Needs an exact whole-string match, so tests that know only the start of a message use
// `rfind(prefix, 0) == 0` instead.
bool HasMessage(const Solve& s, const std::string& text) {
  for (const std::string& m : MessageTexts(s)) {
    if (m == text) return true;
  }
  return false;
}

// ---- Each fitter on exact data ---------------------------------------------

struct MethodCase {
  // Value written into the `#@NLR_SOLUTION_METHOD_INDEX` hint.
  int Method;
  // Name expected under `Inputs.General.Algorithm` in the report.
  const char* Algorithm;
  // Name that appears in parentheses in the "Solved using user-specified…" Info, which for Method
  // 1 differs from its report name.
  const char* UserName;
};

class ExactDataByFitter : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ExactDataByFitter, RecoversTheGeneratingParameters) {
  const MethodCase& c = GetParam();
  // Method 2 (Gauss–Newton) gets the closer guesses 1.8 and 0.52, as the note above
  // `ExactExponential` requires. The other fitters start from 1 and 0.3.
  Solve s(ExactExponential("#@NLR_SOLUTION_METHOD_INDEX = " + std::to_string(c.Method) + "\n",
                           c.Method == 2 ? "m(a) = 1.8\nm(b) = 0.52\n" : "m(a) = 1\nm(b) = 0.3\n"));
  ASSERT_TRUE(s.Ok) << s.Answer;
  // `ModelValues` lists the fitted parameters in the order they were declared, here a then b.
  const std::vector<double> p = s.Numbers("Outputs", "ModelValues");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0], 2.0, 1e-8);
  EXPECT_NEAR(p[1], 0.5, 1e-9);
  EXPECT_STREQ(s.Report["Inputs"]["General"]["Algorithm"].GetString(), c.Algorithm);
  EXPECT_TRUE(HasMessage(s, std::string("Solved using user-specified NLR solver Method ") +
                                std::to_string(c.Method) + " (" + c.UserName +
                                ") via #@NLR_SOLUTION_METHOD_INDEX."));
  // Residuals at rounding level are zero: no sign-bias warning.
  EXPECT_EQ(s.Report["WarningsCount"].GetInt(), 0) << s.Answer;
  // On exact data the residuals are at rounding level, so R² must be 1 to twelve digits.
  EXPECT_NEAR(s.Statistic("R2"), 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Nonlinear, ExactDataByFitter,
                         ::testing::Values(MethodCase{0, "MRQMIN", "MRQMIN"},
                                           MethodCase{1, "LM", "L-M / NLFIT"},
                                           MethodCase{2, "GaussNewton", "GaussNewton"}));

// With no method hint, LM is tried first and succeeds on exact data, so no fallback message is
// written.
TEST(NonlinearChain, PrimaryMethodSolvesAndSaysSo) {
  Solve s(ExactExponential());
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_STREQ(s.Report["Inputs"]["General"]["Algorithm"].GetString(), "LM");
  EXPECT_TRUE(HasMessage(s, "Solved using the primary nonlinear solver method LM."));
}

// Exponential decay from guesses 1 and 0: the parameter that starts at 0
// must be free to leave (−1, 1).
TEST(NonlinearChain, DecayFromZeroGuessIsNotTrappedByTheBox) {
  // y = 10·2^(−3x) = 10·exp(−3·ln2·x) for x = 0, 0.1, …, 1.0, so the fit must reach a = 10 and b =
  // 3·ln2.
  std::vector<double> x, y;
  for (int i = 0; i <= 10; ++i) {
    x.push_back(i * 0.1);
    y.push_back(10 * std::pow(2.0, -3 * x.back()));
  }
  Solve s(Table({"x", "y"}, {x, y}) + "m(a) = 1\nm(b) = 0\nnlinfit y = a*exp(-b*x)\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> p = s.Numbers("Outputs", "ModelValues");
  EXPECT_NEAR(p[0], 10.0, 1e-7);
  EXPECT_NEAR(p[1], 3 * std::log(2.0), 1e-8);  // 2.0794...
}

// The optimum (a = 5000) lies beyond the default box of a guess of 1: NLFIT
// ends pressed against the edge, which is no solution, and the chain goes on.
TEST(NonlinearChain, ResultOnDefaultBoxEdgeFallsBack) {
  // Through the origin, Σx² = 55 and Σxy = 275000 + 0.5·5 = 275002.5, so a = 275002.5 / 55 ≈
  // 5000.0455.
  const std::vector<double> x = {1, 2, 3, 4, 5}, y = {5000, 10000, 15000, 20000, 25000.5};
  Solve s(Table({"x", "y"}, {x, y}) + "m(a) = 1\nnlinfit y = a*x\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_TRUE(HasMessage(s, "NLR solver Method 1 did not converge; falling back to Method 0."));
  EXPECT_TRUE(HasMessage(s, "Solved using the nonlinear solver method MRQMIN."));
  EXPECT_STREQ(s.Report["Inputs"]["General"]["Algorithm"].GetString(), "MRQMIN");
  EXPECT_NEAR(s.Numbers("Outputs", "ModelValues")[0], 5000 + 2.5 / 55, 1e-6);  // Σxy / Σx²

  // The fitter itself says why.
  REG::nlreg_strings_struct& model = s.Engine->NonlinearModel;
  // `X` and `Y` are 1-based: row 0 and column 0 are padding, and the x values sit in `X[i][1]` for
  // i = 1..5.
  REG::Matrix X = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
  const std::vector<double> Y = {0, 5000, 10000, 15000, 20000, 25000.5};
  const NR_REG_NL_2::FitResult r =
      NR_REG_NL_2::Fit(model, 1, 5, X, Y, {0, 1}, 128, 1, {}, {}, {}, {}, nullptr, nullptr);
  EXPECT_TRUE(r.OnDefaultBoxEdge);
  EXPECT_FALSE(r.Converged);
  // The iterate stays below 1001, far short of 5000, which is why the fitter reports the box edge
  // rather than convergence.
  EXPECT_LT(r.Parameters[1], 1001.0);
}

// With Lanczos3 and only 10 iterations every fitter fails. The answer is then the failure text of
// Gauss–Newton, the last link in the chain.
TEST(NonlinearChain, AllFittersFailingAnswersTheLastFailure) {
  const nls::Problem* lanczos = nullptr;
  // A linear search by name; the pointer stays null if the problem is absent, and the `ASSERT`
  // below then stops the test.
  for (const nls::Problem& p : nls::Problems()) {
    if (std::string(p.Name) == "Lanczos3") lanczos = &p;
  }
  ASSERT_NE(lanczos, nullptr);
  const nls::Dataset d = nls::Load(*lanczos, std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls");
  Solve s(nls::Program(d, 0, "#@NLR_maxiter = 10\n"));
  EXPECT_FALSE(s.Ok);
  // `rfind(..., 0) == 0` is a prefix test, because the text after "(" varies.
  EXPECT_EQ(s.Answer.rfind("No Solution: Gauss-Newton did not converge within 10 iterations (", 0),
            0u)
      << s.Answer;
  EXPECT_TRUE(HasMessage(s, "NLR solver Method 1 did not converge; falling back to Method 0."));
  EXPECT_TRUE(HasMessage(s, "NLR solver Method 0 did not converge; falling back to Method 2."));
  EXPECT_TRUE(HasMessage(
      s, "All fallback chain solvers failed (1 (L-M) -> 0 (MRQMIN) -> 2 (GaussNewton))."));
}

// ---- NLFIT's converged flag and standard errors ----------------------------

TEST(Nlfit, StoppingAtTheCapWhileChangingIsNotConverged) {
  const nls::Problem* lanczos = nullptr;
  for (const nls::Problem& p : nls::Problems()) {
    if (std::string(p.Name) == "Lanczos3") lanczos = &p;
  }
  const nls::Dataset d = nls::Load(*lanczos, std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls");
  // Method 1 is forced and capped at 5 iterations, too few for Lanczos3, so the fitter stops while
  // its parameters are still changing.
  Solve s(nls::Program(d, 0, "#@NLR_SOLUTION_METHOD_INDEX = 1\n#@NLR_maxiter = 5\n"));
  // The user chose the method, so its last iterate is shown, with a
  // Warning and never the "Solved" Info.
  ASSERT_TRUE(s.Ok) << s.Answer;
  // The count must equal the cap exactly, so it is neither raised by a minimum nor exceeded.
  EXPECT_EQ(s.Report["Outputs"]["Iterations"].GetInt(), 5);  // the user's limit holds
  bool warned = false;
  for (const std::string& m : MessageTexts(s)) {
    // `warned` stays true once any message matches. Every message, Info or otherwise, is also
    // checked to contain no "Solved using".
    warned = warned || m.rfind(
                           "User-specified NLR solver Method 1 (L-M / NLFIT) via "
                           "#@NLR_SOLUTION_METHOD_INDEX did not converge;",
                           0) == 0;
    EXPECT_EQ(m.find("Solved using"), std::string::npos) << m;
  }
  EXPECT_TRUE(warned);
}

TEST(Nlfit, StandardErrorsComeFromTheUndampedMatrix) {
  // Misra1a: certified standard deviations to 6 digits.
  const nls::Problem* misra = nullptr;
  for (const nls::Problem& p : nls::Problems()) {
    if (std::string(p.Name) == "Misra1a") misra = &p;
  }
  const nls::Dataset d = nls::Load(*misra, std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls");
  // With `false` the constructor only loads the program and populates the engine. `Answer` stays
  // empty, `Ok` stays false, and `Report` is left unparsed.
  Solve s(nls::Program(d, 1), false);
  // Loading must produce no errors before the engine's model record can be reused.
  ASSERT_FALSE(s.Engine->MessagesHaveError());
  // Fill the record through a solve, then call the fitter directly.
  s.Engine->SolveRegressionToJson();
  REG::nlreg_strings_struct& model = s.Engine->NonlinearModel;
  // `d.Values[0]` holds the y column and `d.Values[1]` the x column, as the loop below reads them.
  const int N = static_cast<int>(d.Values[0].size());
  // Sized N + 1 so that data occupy rows 1..N, the same 1-based layout as the direct call in
  // `ResultOnDefaultBoxEdgeFallsBack`.
  REG::Matrix X(N + 1, std::vector<double>(2, 0.0));
  std::vector<double> Y(N + 1, 0.0);
  for (int i = 1; i <= N; ++i) {
    Y[i] = d.Values[0][i - 1];
    X[i][1] = d.Values[1][i - 1];
  }
  const NR_REG_NL_2::FitResult r =
      NR_REG_NL_2::Fit(model, 2, N, X, Y, {0, d.Starts[1][0], d.Starts[1][1]}, 128, 1, {}, {}, {},
                       {}, nullptr, nullptr);
  ASSERT_TRUE(r.Converged);
  // `StandardErrors` is 1-based like `Parameters`, so index 1 pairs with `CertifiedSd[0]`.
  EXPECT_GE(nls::Lre(r.StandardErrors[1], d.CertifiedSd[0]), 6.0);
  EXPECT_GE(nls::Lre(r.StandardErrors[2], d.CertifiedSd[1]), 6.0);
}

TEST(Nlfit, InvalidUserBoundsWarnAndUseTheDefaultBox) {
  // b's guess line with lower > upper.
  const std::string program = ExactExponential("#@NLR_SOLUTION_METHOD_INDEX = 1\n");
  std::string withBounds = program;
  // "m(b) = 0.3" is exactly 10 characters, so the whole guess line is replaced by one with lower
  // bound 2 and upper bound 1.
  withBounds.replace(withBounds.find("m(b) = 0.3"), 10, "m(b) = 0.3, 2, 1");
  Solve bounded(withBounds);
  ASSERT_TRUE(bounded.Ok) << bounded.Answer;
  // Parameter index 2 is b, counting from 1.
  EXPECT_TRUE(HasMessage(
      bounded,
      "Warning: NLR bounds invalid for parameter index 2. Falling back to default bounds."));
  // The default box still admits the true b = 0.5, so the fit is unharmed.
  EXPECT_NEAR(bounded.Numbers("Outputs", "ModelValues")[1], 0.5, 1e-9);
}

// ---- Gauss–Newton ----------------------------------------------------------

TEST(GaussNewton, SingularNormalMatrixGivesNaNHalfWidthsWithAWarning) {
  // b has no effect on the model: its Jacobian column is exactly zero.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4, 5}, {2.1, 3.9, 6.2, 7.8, 10.1}}) +
          "#@NLR_SOLUTION_METHOD_INDEX = 2\nm(a) = 1\nm(b) = 1\nnlinfit y = a*x + 0*b\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  // `Conf` holds one confidence half-width per parameter; both are NaN because the normal matrix
  // cannot be inverted.
  const auto& conf = s.Report["Outputs"]["Conf"];
  EXPECT_STREQ(conf[0].GetString(), "NaN");
  EXPECT_STREQ(conf[1].GetString(), "NaN");
  EXPECT_TRUE(HasMessage(
      s, "Warning: J^T J inversion failed; confidence intervals are not available (NaN)."));
}

TEST(GaussNewton, CoreStopsOnTheRelativeStep) {
  // `NR_REG_NL_3` is used here without the driver, so only the step tolerance set on it applies.
  NR_REG_NL_3 options;
  options.StepTolerance = 1e-10;
  // Parameters of very different sizes: a norm test would stop on the
  // large one while the small one still moves.
  std::vector<Sample> samples;
  // x = 100, 200, …, 800, with exact values from p = (250, 5.5e-4).
  for (int i = 1; i <= 8; ++i) {
    const double x = i * 100.0;
    // Each `Sample` is the row's x values followed by its y value.
    samples.push_back({{x}, 250.0 * (1 - std::exp(-5.5e-4 * x))});
  }
  // The model receives the parameters and one row's x values as spans; here p[0]·(1 −
  // exp(−p[1]·x)).
  const ModelFunc model = [](std::span<const double> p, std::span<const double> x) {
    return p[0] * (1 - std::exp(-p[1] * x[0]));
  };
  const FitResult r = options.Fit(samples, model, {200.0, 1e-3}, nullptr, nullptr);
  ASSERT_TRUE(r.Converged) << r.Message;
  EXPECT_EQ(r.Message, "Converged.");
  // Both tolerances are relative to their own parameter, so the small one must be as accurate as
  // the large one.
  EXPECT_NEAR(r.Parameters[0], 250.0, 250.0 * 1e-9);
  EXPECT_NEAR(r.Parameters[1], 5.5e-4, 5.5e-4 * 1e-9);
}

TEST(GaussNewton, CholeskyRefusesIndefiniteAndMismatchedMatrices) {
  std::vector<double> x;
  // [[4,2],[2,3]]·(0.5, 0) = (2, 1), so the Cholesky solve must return exactly that x.
  EXPECT_TRUE(NR_REG_NL_3::TrySolveSymmetricPositiveDefinite({{4, 2}, {2, 3}}, {2, 1}, x));
  EXPECT_NEAR(x[0], 0.5, 1e-15);
  EXPECT_NEAR(x[1], 0.0, 1e-15);
  // [[1,2],[2,1]] has eigenvalues 3 and −1. It is indefinite, so the factorisation fails and the
  // call returns false rather than throwing.
  EXPECT_FALSE(NR_REG_NL_3::TrySolveSymmetricPositiveDefinite({{1, 2}, {2, 1}}, {1, 1}, x));
  // A 2×2 matrix with a right-hand side of length 1 is a size mismatch, which throws instead of
  // returning false.
  EXPECT_THROW(NR_REG_NL_3::TrySolveSymmetricPositiveDefinite({{1, 0}, {0, 1}}, {1}, x),
               std::invalid_argument);
}

// ---- Driver texts ----------------------------------------------------------

TEST(NonlinearDriver, PlainTextAnswers) {
  const std::string table = Table({"x", "y"}, {{1, 2, 3}, {2, 4, 8}});
  {
    // Three parameters need at least four rows, one more than the parameter count; the expected
    // text ends with a space.
    Solve s(table + "m(a) = 1\nm(b) = 1\nm(c) = 1\nnlinfit y = a*exp(b*x) + c\n");
    EXPECT_FALSE(s.Ok);
    EXPECT_EQ(s.Answer,
              "Insufficient data sets for nonlinear regression: 3 data rows for 3 model "
              "parameters. At least 4 data rows are required. ");
  }
  {
    // Index 3 lies outside the valid range 0..2, so the run stops with the usage text.
    Solve s("#@NLR_SOLUTION_METHOD_INDEX = 3\n" + table + "m(a) = 1\nnlinfit y = a*x\n");
    EXPECT_FALSE(s.Ok);
    EXPECT_EQ(s.Answer,
              "Error: Invalid NLR solution method index. Valid values are: 0=MRQMIN, 1=L-M "
              "(Levenberg-Marquardt), 2=GaussNewton. Set via #@NLR_SOLUTION_METHOD_INDEX hint. "
              "\r\n\r\nFor example: \r\n#@NLR_SOLUTION_METHOD_INDEX = 1");
  }
  {
    // `AbortRequested` is a static flag read while the constructor solves. It is cleared right
    // after so that later tests are not aborted.
    TessamarGeneral::AbortRequested = true;
    Solve s(table + "m(a) = 1\nnlinfit y = a*x\n");
    TessamarGeneral::AbortRequested = false;
    EXPECT_FALSE(s.Ok);
    EXPECT_EQ(s.Answer, "NLR Execution Aborted");
  }
}

TEST(NonlinearDriver, IterationLimitIsCapped) {
  // 1000000 is lowered to 100000, and the report records the lowered value, not the one written.
  Solve s(ExactExponential("#@NLR_maxiter = 1000000\n"));
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_TRUE(HasMessage(s,
                         "Warning: NLR_maxiter 1000000 exceeds the limit of 100000; 100000 "
                         "iterations are used."));
  EXPECT_EQ(s.Report["Inputs"]["General"]["#@NLR_maxiter"].GetInt(), 100000);
}

// A minimum of two billion iterations kept a worker busy for an hour; above
// the limit it is lowered to it, for every fitter (MRQMIN ran its minimum
// before looking at the limit).
TEST(NonlinearDriver, IterationMinimumIsCappedAtTheLimit) {
  // The empty string leaves the method unset, so the fallback chain runs; each fitter must lower
  // the minimum alike.
  for (const char* method :
       {"", "#@NLR_SOLUTION_METHOD_INDEX = 0\n", "#@NLR_SOLUTION_METHOD_INDEX = 1\n",
        "#@NLR_SOLUTION_METHOD_INDEX = 2\n"}) {
    Solve s(
        ExactExponential(std::string(method) + "#@NLR_maxiter = 60\n#@NLR_miniter = 2000000000\n"));
    EXPECT_TRUE(HasMessage(
        s, "Warning: NLR_miniter 2000000000 exceeds the iteration limit of 60; 60 is used."))
        << method;
  }
  // Without `#@NLR_maxiter` the limit in force is 2000, as the warning states.
  Solve s(ExactExponential("#@NLR_miniter = 2000000000\n"));
  EXPECT_TRUE(HasMessage(s,
                         "Warning: NLR_miniter 2000000000 exceeds the iteration limit of 2000; "
                         "2000 is used."));
}

TEST(NonlinearDriver, SingularGuessIsPerturbedAndReported) {
  // b = 0 divides by zero at x = 0.
  Solve s(Table({"x", "y"}, {{0, 1, 2, 3, 4}, {4, 2, 4.0 / 3, 1, 0.8}}) +
          "m(a) = 1\nm(b) = 0\nnlinfit y = a/(b + x)\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_TRUE(HasMessage(s,
                         "Initial guess for parameter 'b' (0) caused a numerical singularity "
                         "(0/0 or division by zero) and was surgically perturbed to 0.0001."));
  const auto& initial = s.Report["Inputs"]["ModelParametersInitialValues"];
  // The report keeps the user's guess of 0, not the perturbed 0.0001.
  EXPECT_EQ(initial[1].GetDouble(), 0.0);  // as written, not as repaired
}

TEST(NonlinearDriver, ResidualsOfOneSignAreWarned) {
  // A constant fitted freely sits at the mean: residuals of both signs. Held
  // above every y by its bounds, it leaves them all negative.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4, 5}, {1.5, 4.5, 9.5, 16.5, 25.5}}) +
          "m(a) = 1\nnlinfit y = a + 0*x\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  // y − mean has both signs: no warning.
  EXPECT_EQ(s.Report["WarningsCount"].GetInt(), 0);
  Solve bounded(Table({"x", "y"}, {{1, 2, 3, 4, 5}, {1.5, 4.5, 9.5, 16.5, 25.5}}) +
                "#@NLR_SOLUTION_METHOD_INDEX = 0\nm(a) = 30, 30, 40\nnlinfit y = a + 0*x\n");
  ASSERT_TRUE(bounded.Ok) << bounded.Answer;
  EXPECT_TRUE(HasMessage(bounded,
                         "All nonlinear-regression residuals have the same sign, often indicating "
                         "model prediction bias due to poor initial guess."));
  EXPECT_TRUE(HasMessage(bounded,
                         "Try different initial guess starting values and check whether it yields "
                         "better prediction with mixed residuals above and below zero."));
}

// ---- Report ----------------------------------------------------------------

TEST(NonlinearReport, KeysInOrderAndTheFiftyPointCurve) {
  // The hint shows up under `Inputs.Hints` without its "#@" prefix and as the string "4".
  Solve s(ExactExponential("#@Report_fix_digits = 4\n"));
  ASSERT_TRUE(s.Ok) << s.Answer;
  // `Keys` returns member names in document order, so these checks fix both the set of keys and
  // their order.
  EXPECT_EQ(Keys(s.Report),
            (std::vector<std::string>{"VKVer", "ProgType", "ProgSubTypeID", "Source", "Inputs",
                                      "Outputs", "ErrorsCount", "WarningsCount", "InfosCount",
                                      "ErrorMessage", "Messages", "MessageRows"}));
  EXPECT_STREQ(s.Report["VKVer"].GetString(), "7.0.82");
  EXPECT_STREQ(s.Report["ProgType"].GetString(), "NLREG");
  EXPECT_EQ(s.Report["ProgSubTypeID"].GetInt(), 16);
  const auto& inputs = s.Report["Inputs"];
  EXPECT_EQ(Keys(inputs),
            (std::vector<std::string>{"NLRModel", "ModelParametersCount", "ModelParameters",
                                      "ModelParametersInitialValues", "XParameters", "YParameter",
                                      "Observations", "XValues", "YValues", "Hints", "General"}));
  EXPECT_STREQ(inputs["NLRModel"].GetString(), "y = a*exp(b*x)");
  EXPECT_EQ(inputs["XValues"].Size(), 10u);
  // Each `XValues` row is an array of that row's x values; row 3 holds x = 3.
  EXPECT_EQ(inputs["XValues"][3][0].GetDouble(), 3.0);
  EXPECT_STREQ(inputs["Hints"]["Report_fix_digits"].GetString(), "4");
  // Method 1 writes neither χ², λ, SSE nor the tolerance.
  EXPECT_EQ(Keys(inputs["General"]),
            (std::vector<std::string>{"Algorithm", "Sample size", "Model vars", "Indep vars",
                                      "Iterations", "Elapsed time", "#@NLR_SOLUTION_METHOD_INDEX",
                                      "#@NLR_maxiter", "#@NLR_miniter"}));
  const std::string elapsed = inputs["General"]["Elapsed time"].GetString();
  // Elapsed time is a string in either milliseconds or seconds.
  EXPECT_TRUE(elapsed.ends_with(" ms") || elapsed.ends_with(" sec")) << elapsed;

  const auto& outputs = s.Report["Outputs"];
  EXPECT_EQ(Keys(outputs),
            (std::vector<std::string>{"Iterations", "ModelValues", "Conf", "Statistics",
                                      "CalculatedY", "Residuals", "SingleIndepVarCalcXY"}));
  EXPECT_EQ(Keys(outputs["Statistics"]),
            (std::vector<std::string>{"R2", "AdjustedR2", "RMSD", "Variance"}));
  const auto& xs = outputs["SingleIndepVarCalcXY"]["Xcalc_range"];
  const auto& ys = outputs["SingleIndepVarCalcXY"]["Ycalc_range"];
  // The curve has 50 points spread evenly from the smallest to the largest x, here 0 to 9 in steps
  // of 9/49.
  ASSERT_EQ(xs.Size(), 50u);
  ASSERT_EQ(ys.Size(), 50u);
  EXPECT_EQ(xs[0].GetDouble(), 0.0);
  EXPECT_NEAR(xs[49].GetDouble(), 9.0, 1e-14);
  for (rapidjson::SizeType j = 0; j < 50; ++j) {
    const double x = xs[j].GetDouble();
    // The tolerance is relative to the true curve value, which grows about 90-fold across the
    // range.
    EXPECT_NEAR(ys[j].GetDouble(), 2 * std::exp(0.5 * x), 1e-7 * std::exp(0.5 * x)) << j;
  }
}

TEST(NonlinearReport, GeneralBlockOfMrqminAndGaussNewton) {
  // MRQMIN adds Chi-Sq, Alamda and `#@NLR_tol` to the General block, which Method 1 leaves out.
  Solve mrq(ExactExponential("#@NLR_SOLUTION_METHOD_INDEX = 0\n"));
  ASSERT_TRUE(mrq.Ok) << mrq.Answer;
  EXPECT_EQ(Keys(mrq.Report["Inputs"]["General"]),
            (std::vector<std::string>{"Algorithm", "Sample size", "Model vars", "Indep vars",
                                      "Iterations", "Elapsed time", "Chi-Sq", "Alamda",
                                      "#@NLR_SOLUTION_METHOD_INDEX", "#@NLR_maxiter",
                                      "#@NLR_miniter", "#@NLR_tol"}));
  // Gauss–Newton adds SSE, `#@NLR_tol` and its own `#@NLR_GN_` settings; the step mode is written
  // as its number with a name.
  Solve gn(ExactExponential("#@NLR_SOLUTION_METHOD_INDEX = 2\n#@NLR_GN_StepMode = 1\n",
                            "m(a) = 1.8\nm(b) = 0.52\n"));
  ASSERT_TRUE(gn.Ok) << gn.Answer;
  const auto& general = gn.Report["Inputs"]["General"];
  EXPECT_EQ(Keys(general), (std::vector<std::string>{
                               "Algorithm", "Sample size", "Model vars", "Indep vars", "Iterations",
                               "Elapsed time", "SSE", "#@NLR_SOLUTION_METHOD_INDEX",
                               "#@NLR_maxiter", "#@NLR_miniter", "#@NLR_tol",
                               "#@NLR_GN_InitialDamping", "#@NLR_GN_DampingGrowthFactor",
                               "#@NLR_GN_NumericJacFiniteDiffRelStep", "#@NLR_GN_StepMode"}));
  EXPECT_STREQ(general["#@NLR_GN_StepMode"].GetString(), "1 (LevenbergMarquardt)");
}

// a/x on a curve whose grid passes through x = 0: that point is "NaN" with a
// Warning, and the good fit is still reported.
TEST(NonlinearReport, CurvePointThatCannotBeEvaluatedIsNaN) {
  std::vector<double> x, y;
  // Integers −7..42 without 0 give 49 rows. The curve's 50 points from −7 to 42 then fall on the
  // integers, so index 7 is x = 0 and index 8 is x = 1.
  for (int i = -7; i <= 42; ++i) {
    if (i == 0) continue;
    x.push_back(i);
    y.push_back(3.0 / i);
  }
  Solve s(Table({"x", "y"}, {x, y}) + "m(a) = 1\nnlinfit y = a/x\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_NEAR(s.Numbers("Outputs", "ModelValues")[0], 3.0, 1e-9);
  const auto& ys = s.Report["Outputs"]["SingleIndepVarCalcXY"]["Ycalc_range"];
  EXPECT_EQ(s.Report["Outputs"]["SingleIndepVarCalcXY"]["Xcalc_range"][7].GetDouble(), 0.0);
  EXPECT_STREQ(ys[7].GetString(), "NaN");
  // At x = 1 the curve value is a / 1 = 3.
  EXPECT_NEAR(ys[8].GetDouble(), 3.0, 1e-9);
  bool warned = false;
  for (const std::string& m : MessageTexts(s)) {
    warned = warned || m.rfind(
                           "Warning: the model curve could not be evaluated at 1 of its 50 points "
                           "(first at x = 0: ",
                           0) == 0;
  }
  EXPECT_TRUE(warned);
}

TEST(NonlinearReport, TwoIndependentVariablesGiveOneElementCurves) {
  // y = u + 2v holds exactly in every row, for example 1 + 2·2 = 5, so the fit gives a = 1 and b =
  // 2.
  Solve s(Table({"u", "v", "y"}, {{1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}, {5, 4, 11, 10, 17, 16}}) +
          "m(a) = 1\nm(b) = 1\nnlinfit y = a*u + b*v\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  const auto& curve = s.Report["Outputs"]["SingleIndepVarCalcXY"];
  // With two independent variables no single-variable curve is drawn, leaving a one-element
  // placeholder whose Y is 0.
  ASSERT_EQ(curve["Xcalc_range"].Size(), 1u);
  EXPECT_EQ(curve["Ycalc_range"][0].GetDouble(), 0.0);
  const std::vector<double> p = s.Numbers("Outputs", "ModelValues");
  EXPECT_NEAR(p[0], 1.0, 1e-8);
  EXPECT_NEAR(p[1], 2.0, 1e-8);
}

}  // namespace
}  // namespace varkolin
