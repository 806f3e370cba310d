#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/equations/deq/AutoIntegrator.h"
#include "language/program/TessamarGeneral.h"
#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/deq/DeqTestSupport.h"

namespace varkolin {
namespace {

using deqtest::FinalReported;
using deqtest::LoadAndRun;

const std::string kAuto = "Auto ODE \xE2\x80\x94 ";
const std::string kStarted =
    kAuto + "Started; automatic selection between monitored RKF45 and Stiff.";

std::vector<std::string> AutoMessages(const EngDeq& engine) {
  std::vector<std::string> texts;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Message.starts_with("Auto ODE")) {
      EXPECT_EQ(m.Severity, MessageSeverity::Info) << m.Message;
      EXPECT_EQ(m.LineNumber, -1) << m.Message;
      texts.push_back(m.Message);
    }
  }
  return texts;
}

std::string Count(int n) {
  return InvariantNumber::FormatInt(n);
}

// A smooth problem never leaves the explicit method; the counts in the
// message are the ones the run reports.
TEST(AutoIntegrator, NonStiffProblemStaysExplicit) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, "d(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), 10 / std::exp(1.0), 1e-7);
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::RKF_45);
  // The step never exceeds a thirtieth of the interval.
  EXPECT_GE(engine.GoodSteps, 30);
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], kStarted);
  const std::string completed =
      kAuto + "Completed with Explicit (RKF45); accepted=" + Count(engine.GoodSteps) +
      ", rejected=" + Count(engine.BadSteps) + ", evaluations=";
  EXPECT_TRUE(messages[1].starts_with(completed)) << messages[1];
  // Settings echoed for the report: the first step 0.001 of the range and
  // the tolerance clamped to 1e-6.
  EXPECT_EQ(engine.Rkf45Step, 0.002);
  EXPECT_EQ(engine.Rkf45Tolerance, 1e-6);
}

// Decay a million times faster than the interval: the first probe finds it
// (one trial evaluation for the one component) and the stiff method runs
// from the start.
TEST(AutoIntegrator, StiffProblemSelectsTheStiffMethodAtOnce) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, "d(y)/d(t) = -1000000*y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), 0.0, 1e-12);
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::stiff);
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], kStarted);
  // Evaluations: the start, the probe's trial, the probe's return to the
  // start, the stiff phase's start.
  EXPECT_EQ(messages[1],
            kAuto +
                "Stiff selected initially; reason=suspected stiffness: initial decay-rate evidence "
                "predicts excessive explicit stability work; decision at 0; discarding explicit "
                "trajectory and starting Stiff from original initial conditions at 0; discarded "
                "accepted=0, rejected=0; evaluations=4, probes=1.");
  EXPECT_EQ(messages[2],
            kAuto + "Completed with Stiff; endpoint=1; accepted=" + Count(engine.GoodSteps) +
                ", rejected=" + Count(engine.BadSteps) + ".");
}

// u' = D u, D the second difference on n interior points of [0, 1] with
// zero ends, started on the lowest mode sin(pi x): the solution stays on it,
// decaying with D's own eigenvalue -4 (n + 1)^2 sin^2(pi / (2 (n + 1))).
// Each component decays alone at 2 (n + 1)^2, but the coupled system at up
// to twice that: a stability limit taken from the diagonal alone predicts
// half the explicit steps there are.
struct Heat {
  int n;
  double end;
  std::string Program() const {
    std::string text = "k = " + std::to_string((n + 1) * (n + 1)) + "\n";
    for (int i = 1; i <= n; ++i) {
      const std::string left = i == 1 ? "0" : "u" + std::to_string(i - 1);
      const std::string right = i == n ? "0" : "u" + std::to_string(i + 1);
      text += "d(u" + std::to_string(i) + ")/d(t) = k*(" + left + " - 2*u" + std::to_string(i) +
              " + " + right + ")\n";
    }
    for (int i = 1; i <= n; ++i) {
      text += "u" + std::to_string(i) + "(0) = " + InvariantNumber::ToShortest(Mode(i)) + "\n";
    }
    return text + "t(0) = 0\nt(f) = " + InvariantNumber::ToShortest(end) + "\n";
  }
  double Mode(int i) const { return std::sin(std::acos(-1.0) * i / (n + 1)); }
  double Exact(int i) const {
    const double s = std::sin(std::acos(-1.0) / (2.0 * (n + 1)));
    return std::exp(-4.0 * (n + 1) * (n + 1) * s * s * end) * Mode(i);
  }
};

// The heat equation with n = 200 over [0, 0.1] needs some 5400 explicit
// steps for stability alone (the decay rate 161600 times 0.1 over RKF45's
// stability limit of about 3), more than the switching threshold, while
// the diagonal predicts 2700.
TEST(AutoIntegrator, CoupledStiffnessIsFoundBeyondTheDiagonal) {
  const Heat heat{200, 0.1};
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, heat.Program());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::stiff);
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with(kAuto + "Stiff selected initially; reason=suspected "
                                              "stiffness: initial decay-rate evidence"))
      << messages[1];
  // Stiff steps are few; the explicit method took over 5000.
  EXPECT_LT(engine.GoodSteps + engine.BadSteps, 200);
  for (int i : {1, 50, 100, 150, 200}) {
    // The tolerance 1e-6 relative; the largest component ends near 0.37.
    EXPECT_NEAR(FinalReported(engine, i), heat.Exact(i), 1e-6) << "u" << i;
  }
}

// Below the threshold the coupled estimate keeps the explicit method: with
// n = 30 over [0, 1] it predicts some 1300 steps (3844 / 3), enough for the
// estimate to run but not to switch.
TEST(AutoIntegrator, CoupledSystemBelowTheThresholdStaysExplicit) {
  const Heat heat{30, 1};
  EngDeq engine;
  const auto outcome = LoadAndRun(engine, heat.Program());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::RKF_45);
  // exp(-pi^2) ~ 5e-5 is left of the mode; 1e-6 relative to the start.
  for (int i : {1, 15, 30}) EXPECT_NEAR(FinalReported(engine, i), heat.Exact(i), 1e-6) << "u" << i;
}

// The report names the method that produced the solution and carries the
// decisions in its message block.
TEST(AutoIntegrator, ReportNamesTheMethodThatSolved) {
  EngDeq engine;
  ASSERT_TRUE(LoadAndRun(engine, "d(y)/d(t) = -1000000*y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n").ok);
  const std::string report = engine.GenerateJsonDeqReport(false);
  EXPECT_NE(report.find("\"Solution method\":\"stiff\""), std::string::npos) << report;
  EXPECT_NE(report.find("Stiff selected initially"), std::string::npos) << report;
}

// Robertson starts mild (the fast mode appears as y2 builds up), so the
// switch comes from a later probe and the stiff method restarts at t = 0.
TEST(AutoIntegrator, RobertsonSwitchesAfterAnExplicitStart) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine,
                 "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\nd(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
                 "d(y3)/d(t) = 3e7*y2^2\ny1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = 40\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::stiff);
  EXPECT_EQ(engine.XValues[1], 0.0);
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with(
      kAuto +
      "Explicit switched to Stiff; reason=suspected stiffness: updated decay-rate evidence "
      "predicts excessive explicit stability work; decision at "))
      << messages[1];
  EXPECT_NE(messages[1].find("; discarding explicit trajectory and starting Stiff from original "
                             "initial conditions at 0; discarded accepted="),
            std::string::npos)
      << messages[1];
  EXPECT_EQ(messages[2], kAuto + "Completed with Stiff after restart; endpoint=40; accepted=" +
                             Count(engine.GoodSteps) + ", rejected=" + Count(engine.BadSteps) +
                             ".");
  // References: scipy 1.10's Radau at rtol 1e-12 and atol 1e-22 with the
  // exact Jacobian, which agrees with its own solve at 1e-13 to 1e-15 and
  // with LSODA at 1e-12 to 4e-12. Each value is held to the relative
  // tolerance the run works to (1e-6, to which the automatic method brings
  // the default 1e-5); the engine is within 5e-8.
  EXPECT_NEAR(FinalReported(engine, 1), 0.71582706871940, 1e-6 * 0.71582706871940);
  EXPECT_NEAR(FinalReported(engine, 2), 9.1855347645578e-6, 1e-6 * 9.1855347645578e-6);
  EXPECT_NEAR(FinalReported(engine, 3), 0.28416374574583, 1e-6 * 0.28416374574583);
}

TEST(AutoIntegrator, ZeroLengthIntervalReportsTheStart) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "a = 2*y\nd(y)/d(t) = -a\ny(0) = 3\nt(0) = 1\nt(f) = 1\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(engine.Kount, 1);
  EXPECT_EQ(engine.DepValues[1][1], 3.0);
  EXPECT_EQ(engine.ExplValues[1][1], 6.0);
  EXPECT_EQ(AutoMessages(engine),
            (std::vector<std::string>{
                kStarted, kAuto + "Completed with Explicit (RKF45); zero-length interval."}));
}

TEST(AutoIntegrator, InvalidToleranceFailsWithItsMessage) {
  for (const char* eps : {"0", "-1e-5"}) {
    EngDeq engine;
    const auto outcome = LoadAndRun(engine, std::string("#@DEQ_EPS = ") + eps +
                                                "\nd(y)/d(t) = -y\ny(0) = 1\nt(0) = 0.5\n"
                                                "t(f) = 2\n");
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.knownError);
    EXPECT_EQ(outcome.error, "Invalid automatic ODE interval, tolerance or step settings.");
    EXPECT_EQ(AutoMessages(engine),
              (std::vector<std::string>{
                  kStarted, kAuto + "Failed during initial model or settings; last accepted "
                                    "location=0.5; solution incomplete. Invalid automatic ODE "
                                    "interval, tolerance or step settings."}))
        << eps;
  }
}

struct SettingsCase {
  const char* hints;
  double tolerance;  // Rkf45Tolerance: the clamped relative tolerance
  double step;       // Rkf45Step: the absolute first step
};

class AutoIntegratorSettings : public ::testing::TestWithParam<SettingsCase> {};

// The RKF hints stand in for the general ones a program leaves out; the
// tolerance is clamped to [100 ulp, 1e-6] either way. Range: 0 to 4.
TEST_P(AutoIntegratorSettings, ComeFromTheHints) {
  const auto& c = GetParam();
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, std::string(c.hints) + "d(y)/d(t) = -y*(1 + t)\ny(0) = 1\nt(0) = 0\nt(f) = 4\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(engine.Rkf45Tolerance, c.tolerance) << c.hints;
  EXPECT_EQ(engine.Rkf45Step, c.step) << c.hints;
  EXPECT_NEAR(FinalReported(engine, 1), std::exp(-12.0), 1e-6 * std::exp(-12.0) * 20) << c.hints;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, AutoIntegratorSettings,
    ::testing::Values(SettingsCase{"", 1e-6, 0.004},
                      SettingsCase{"#@DEQ_RKF_TETOL = 1e-9\n#@DEQ_RKF_H = 0.01\n", 1e-9, 0.01},
                      SettingsCase{"#@DEQ_EPS = 1e-3\n#@DEQ_RKF_TETOL = 1e-9\n", 1e-6, 0.004},
                      SettingsCase{"#@DEQ_H1 = 0.01\n#@DEQ_RKF_H = 0.5\n", 1e-6, 0.04},
                      SettingsCase{"#@DEQ_EPS = 1e-20\n#@DEQ_RKF_H = -0.01\n",
                                   2.220446049250313e-14, 0.01}));

// Mended: y = (1 - t/2)^2 reaches 0 at t = 2; on the way to t = 1.99999
// (y = 2.5e-11) trial stages overshoot into y < 0, where sqrt fails. Such a
// trial only shrinks the step; the domain error it left in the parser used
// to end the run at the next evaluation of the accepted point.
TEST(AutoIntegrator, DomainErrorInARejectedTrialOnlyShrinksTheStep) {
  EngDeq engine;
  const auto outcome =
      LoadAndRun(engine, "d(y)/d(t) = -sqrt(y)\ny(0) = 1\nt(0) = 0\nt(f) = 1.99999\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // (1 - 1.99999 / 2)^2 = 2.5e-11. Below 1e-6 a value is judged absolutely,
  // against the tolerance 1e-6 times 1e-6; the check accepts ten of those.
  EXPECT_NEAR(FinalReported(engine, 1), 2.5e-11, 1e-11);
  EXPECT_EQ(engine.SolutionMethod, EngDeq::DeqSolutionMethod::RKF_45);
  EXPECT_FALSE(engine.Parser.ErrorFlag());
  // Along the way the state follows the closed form.
  for (int k = 1; k <= engine.Kount; ++k) {
    const double t = engine.XValues[static_cast<std::size_t>(k)];
    EXPECT_NEAR(engine.DepValues[1][static_cast<std::size_t>(k)], (1 - t / 2) * (1 - t / 2), 1e-6)
        << t;
  }
}

// Without DEQ_HMIN the explicit phase has no minimum step; with it, a step
// pushed below it while more than it remains hands over to the stiff method.
TEST(AutoIntegrator, MinimumStepHandsOverToTheStiffMethod) {
  EngDeq engine;
  const auto outcome = LoadAndRun(engine,
                                  "#@DEQ_HMIN = 0.01\nd(y)/d(t) = -1000*(y - cos(t)) - sin(t)\n"
                                  "y(0) = 1\nt(0) = 0\nt(f) = 1\n");
  const auto messages = AutoMessages(engine);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_TRUE(messages[1].starts_with(
      kAuto +
      "Explicit switched to Stiff; reason=explicit step cannot satisfy progress or minimum-step "
      "requirement; decision at 0; "))
      << messages[1];
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_NEAR(FinalReported(engine, 1), std::cos(1.0), 1e-6);

  EngDeq free;
  ASSERT_TRUE(LoadAndRun(free,
                         "d(y)/d(t) = -1000*(y - cos(t)) - sin(t)\ny(0) = 1\nt(0) = 0\n"
                         "t(f) = 1\n")
                  .ok);
  EXPECT_EQ(free.SolutionMethod, EngDeq::DeqSolutionMethod::RKF_45);
}

// A derivative that overflows for any t > 0 (with no parser error) makes
// every trial from the start invalid; 40 in a row hand over to the stiff
// method, whose own evaluation beyond the start then ends the run.
TEST(AutoIntegrator, PersistentRejectionsHandOverAndAFailureIsReported) {
  EngDeq engine;
  const auto outcome = LoadAndRun(
      engine, "d(y)/d(t) = if t > 0 then y*1e300*1e10 else 1\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Error solving the derivative of y. y' = Infinity");
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with(
      kAuto +
      "Explicit switched to Stiff; reason=persistent rejected explicit trials; decision at "))
      << messages[1];
  EXPECT_EQ(messages[2], kAuto +
                             "Failed during Stiff after restart; last stored accepted location=0; "
                             "solution incomplete. Error solving the derivative of y. y' = "
                             "Infinity");
}

// A second run on the same engine replaces the earlier run's messages.
TEST(AutoIntegrator, EarlierMessagesAreReplaced) {
  EngDeq engine;
  ASSERT_TRUE(LoadAndRun(engine, "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n").ok);
  engine.InitialValues[1] = 1;
  ASSERT_TRUE(engine.Run().first);
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], kStarted);
}

struct ProcessAbortGuard {
  ProcessAbortGuard() { TessamarGeneral::AbortRequested = true; }
  ~ProcessAbortGuard() { TessamarGeneral::AbortRequested = false; }
};

TEST(AutoIntegrator, CancellationIsReportedAndPropagates) {
  EngDeq engine;
  ProcessAbortGuard guard;
  const auto outcome = LoadAndRun(engine, "d(y)/d(t) = -y\ny(0) = 1\nt(0) = 0\nt(f) = 1\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Calculation aborted.");
  const auto messages = AutoMessages(engine);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], kAuto +
                             "Cancelled during initial model or settings; last accepted "
                             "location=0; solution incomplete. Calculation aborted.");
}

}  // namespace
}  // namespace varkolin
