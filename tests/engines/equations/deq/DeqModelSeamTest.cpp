#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engines/equations/deq/AutoIntegrator.h"
#include "engines/equations/deq/BulirschStoerIntegrator.h"
#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/RkfIntegrator.h"
#include "engines/equations/deq/RosenbrockIntegrator.h"
#include "engines/equations/deq/SemiImplicitExtrapolationIntegrator.h"
#include "engines/kernels/NumericalError.h"
#include "language/report/MessageItem.h"

namespace varkolin {
namespace {

// A model over a plain function, with no engine and no parser behind it: the
// integrators need nothing more.
class FunctionModel final : public DeqModel {
 public:
  using Rhs =
      std::function<void(double x, const std::vector<double>& y, std::vector<double>& dydx)>;

  FunctionModel(int n, Rhs rhs)
      : n_(n), rhs_(std::move(rhs)), values_(static_cast<std::size_t>(n) + 1, 0.0) {}

  void Derivative_deq(const std::vector<double>& y, std::vector<double>& dydx, int length,
                      double x) override {
    ++Evaluations;
    values_[0] = x;
    for (int i = 1; i <= n_; ++i)
      values_[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)];
    rhs_(x, y, dydx);
    for (int i = 1; i < length && i <= n_; ++i) {
      if (!std::isfinite(dydx[static_cast<std::size_t>(i)])) throw DeqEvaluationError("not finite");
    }
  }
  void CheckCancellation() const override {
    if (Stop) throw NumericalError("Calculation aborted.");
  }
  bool AbortRequested() const override { return Stop; }
  ErrorState EvaluationError() const override { return {}; }
  void SetEvaluationError(const ErrorState&) override {}
  SolutionSnapshots NewSnapshots(double x1, double x2) override {
    return SolutionSnapshots(0, n_, &values_, 198, x1, x2);
  }
  void FinishSnapshots(SolutionSnapshots& snapshots) override {
    snapshots.StoreCalculatedPoint(true);
    snapshots.CopyToOutputArrays(Points, Xs, Dependent, Explicit);
  }
  void ClearPoints() override { Points = 0; }
  void StopForTooManySteps(double) override { TooManySteps = true; }

  int Points = -1;
  int Evaluations = 0;
  bool Stop = false;
  bool TooManySteps = false;
  std::vector<double> Xs;
  Matrix Dependent;
  Matrix Explicit;

 private:
  int n_;
  Rhs rhs_;
  std::vector<double> values_;
};

// One integrator over the model: the state 1-based, x1 to x2 at tolerance
// tol; good and bad receive the step counts.
using Integrator = void (*)(DeqModel& model, std::vector<double>& y, int n, double x1, double x2,
                            double tol, int& good, int& bad);

struct SeamCase {
  const char* name;
  Integrator integrate;
};

template <const RkfIntegrator::Tableau& (*Pair)()>
void Rkf(DeqModel& model, std::vector<double>& y, int n, double x1, double x2, double tol,
         int& good, int& bad) {
  double h = 1e-3;
  RkfIntegrator::Integrate(Pair(), model, n, x1, x2, h, tol, y, good, bad);
}

void BulirschStoer(DeqModel& model, std::vector<double>& y, int n, double x1, double x2, double tol,
                   int& good, int& bad) {
  double hmin = 0;
  BulirschStoerIntegrator::Integrate(model, y, n, x1, x2, tol, 1e-3 * (x2 - x1), hmin, good, bad);
}

void SemiImplicit(DeqModel& model, std::vector<double>& y, int n, double x1, double x2, double tol,
                  int& good, int& bad) {
  double hmin = 0;
  SemiImplicitExtrapolationIntegrator::Integrate(model, y, n, x1, x2, tol, 1e-3 * (x2 - x1), hmin,
                                                 good, bad, false);
}

void Rosenbrock(DeqModel& model, std::vector<double>& y, int n, double x1, double x2, double tol,
                int& good, int& bad) {
  double hmin = 0;
  RosenbrockIntegrator::Integrate(model, y, n, x1, x2, tol, 1e-3 * (x2 - x1), hmin, good, bad,
                                  false);
}

void Auto(DeqModel& model, std::vector<double>& y, int n, double x1, double x2, double tol,
          int& good, int& bad) {
  std::vector<MessageItem> messages;
  AutoIntegrator::Choice choice;
  AutoIntegrator::Integrate(model, messages, choice, y, n, x1, x2, tol, 0.0, 0.0, good, bad, {});
}

class IntegratorOnAFunction : public ::testing::TestWithParam<SeamCase> {};

// y'' = -y from (0, 1) to pi: y = cos x, y' = -sin x, so (-1, 0) at the end.
// A tolerance of 1e-9 per step over some hundred steps leaves the end well
// within 1e-6.
TEST_P(IntegratorOnAFunction, IntegratesTheOscillatorToItsClosedForm) {
  FunctionModel model(2, [](double, const std::vector<double>& y, std::vector<double>& dydx) {
    dydx[1] = y[2];
    dydx[2] = -y[1];
  });
  std::vector<double> y{0.0, 1.0, 0.0};
  const double x2 = std::numbers::pi;
  int good = 0, bad = 0;
  GetParam().integrate(model, y, 2, 0.0, x2, 1e-9, good, bad);
  EXPECT_FALSE(model.TooManySteps);
  EXPECT_NEAR(y[1], -1.0, 1e-6);
  EXPECT_NEAR(y[2], 0.0, 1e-6);
  EXPECT_GT(good, 0);
  // The sink got the start and the end point.
  ASSERT_GE(model.Points, 2);
  EXPECT_EQ(model.Xs[1], 0.0);
  EXPECT_NEAR(model.Xs[static_cast<std::size_t>(model.Points)], x2, 1e-12);
  EXPECT_NEAR(model.Dependent[1][static_cast<std::size_t>(model.Points)], -1.0, 1e-6);
}

// y' = -y from 1 over [0, 2]: exp(-2) at the end. A tolerance of 1e-10 per
// step over a few dozen steps leaves it within 1e-8 relative.
TEST_P(IntegratorOnAFunction, IntegratesTheDecayToItsClosedForm) {
  FunctionModel model(
      1, [](double, const std::vector<double>& y, std::vector<double>& dydx) { dydx[1] = -y[1]; });
  std::vector<double> y{0.0, 1.0};
  int good = 0, bad = 0;
  GetParam().integrate(model, y, 1, 0.0, 2.0, 1e-10, good, bad);
  EXPECT_FALSE(model.TooManySteps);
  EXPECT_NEAR(y[1], std::exp(-2.0), 1e-8 * std::exp(-2.0));
}

INSTANTIATE_TEST_SUITE_P(Equations, IntegratorOnAFunction,
                         ::testing::Values(SeamCase{"rkf45", &Rkf<&RkfIntegrator::Rkf45>},
                                           SeamCase{"rkf56", &Rkf<&RkfIntegrator::Rkf56>},
                                           SeamCase{"bulirsch_stoer", &BulirschStoer},
                                           SeamCase{"semi_implicit", &SemiImplicit},
                                           SeamCase{"rosenbrock", &Rosenbrock},
                                           SeamCase{"auto", &Auto}),
                         [](const auto& info) { return std::string(info.param.name); });

// Robertson's kinetics to t = 1e11 through the semi-implicit extrapolation
// method alone, from its start at 1e-6 per step, with the minimum step 1e-8
// of the range given by the program or not.
void Robertson(double, const std::vector<double>& y, std::vector<double>& dydx) {
  dydx[1] = -0.04 * y[1] + 1e4 * y[2] * y[3];
  dydx[2] = 0.04 * y[1] - 1e4 * y[2] * y[3] - 3e7 * y[2] * y[2];
  dydx[3] = 3e7 * y[2] * y[2];
}

FunctionModel RobertsonTo1e11(std::vector<double>& y, bool minimumStepGiven) {
  FunctionModel model(3, &Robertson);
  y = {0.0, 1.0, 0.0, 0.0};
  double hmin = 1e-8 * 1e11;
  int good = 0, bad = 0;
  SemiImplicitExtrapolationIntegrator::Integrate(model, y, 3, 0.0, 1e11, 1e-6, 1e-3 * 1e11, hmin,
                                                 good, bad, minimumStepGiven);
  return model;
}

// The program's own minimum step still binds: steps of at least 1000 cannot
// take the transient near t = 0.
TEST(SemiImplicitOnAFunction, AMinimumStepGivenStillBinds) {
  std::vector<double> y;
  const FunctionModel model = RobertsonTo1e11(y, true);
  EXPECT_TRUE(model.TooManySteps);
  EXPECT_EQ(y[1], 1.0);
}

// Robertson at t = 1e11 by Radau IIA (scipy's solve_ivp, rtol 1e-12, atol
// 1e-20, exact Jacobian; again at rtol 1e-13, atol 1e-22, the same to 12
// digits).
const double kRobertsonAt1e11[] = {2.08334014970037e-08, 8.33336077033102e-14, 0.999999979166523};

// The method's own answer, before any accuracy check of the engine,
// within ten times the tolerance of its error test (eps (|y| + 1e-6)). y1
// ends near 2e-8 and is judged absolutely: with the Jacobian's increment
// fixed at 1e-10, hundreds of times the value of y2 late on, the answer
// was 1.2e-10 off, more than ten times that.
TEST(SemiImplicitOnAFunction, RobertsonTo1e11WithinTheTolerance) {
  std::vector<double> y;
  const FunctionModel model = RobertsonTo1e11(y, false);
  ASSERT_FALSE(model.TooManySteps);
  for (int i = 1; i <= 3; ++i) {
    const double want = kRobertsonAt1e11[i - 1];
    EXPECT_NEAR(y[static_cast<std::size_t>(i)], want, 10 * 1e-6 * (std::abs(want) + 1e-6))
        << "y" << i;
  }
}

// y' = -1e4 (y - c) from 1.1 c: the stiff decay to c, for c far above and
// far below zero, within ten times the tolerance of the error test. A fixed
// increment of 1e-10 in the Jacobian was lost in the rounding of -1.1e7:
// the Jacobian came out 0, the method explicit, and it ran out of steps.
TEST(SemiImplicitOnAFunction, AStiffComponentFarBelowZeroAsFarAboveIt) {
  for (const double c : {1e7, -1e7}) {
    FunctionModel model(1, [c](double, const std::vector<double>& y, std::vector<double>& dydx) {
      dydx[1] = -1e4 * (y[1] - c);
    });
    std::vector<double> y{0.0, 1.1 * c};
    double hmin = 1e-8 * 10;
    int good = 0, bad = 0;
    SemiImplicitExtrapolationIntegrator::Integrate(model, y, 1, 0.0, 10.0, 1e-6, 1e-3 * 10, hmin,
                                                   good, bad, false);
    EXPECT_FALSE(model.TooManySteps) << c;
    EXPECT_NEAR(y[1], c, 10 * 1e-6 * std::abs(c)) << c;
  }
}

struct StiffCase {
  const char* name;
  double (*rate)(double t);
  const char* decision;  // how the message on the hand-over begins
};

class AutoOnAStiffFunction : public ::testing::TestWithParam<StiffCase> {};

// y' = -k(t) (y - cos t) - sin t from y(0) = 1 has y = cos t whatever k is;
// a large k makes it stiff. The hand-over restarts from the initial state
// with the stiff method, whose end on this smooth, strongly damped
// solution lies well within 1e-6 of cos 1 at a tolerance of 1e-8.
TEST_P(AutoOnAStiffFunction, HandsOverToTheStiffMethodAndReachesTheClosedForm) {
  const StiffCase& c = GetParam();
  FunctionModel model(1, [&c](double t, const std::vector<double>& y, std::vector<double>& dydx) {
    dydx[1] = -c.rate(t) * (y[1] - std::cos(t)) - std::sin(t);
  });
  std::vector<double> y{0.0, 1.0};
  std::vector<MessageItem> messages;
  AutoIntegrator::Choice choice;
  int good = 0, bad = 0;
  AutoIntegrator::Integrate(model, messages, choice, y, 1, 0.0, 1.0, 1e-8, 0.0, 0.0, good, bad, {});
  EXPECT_FALSE(model.TooManySteps);
  EXPECT_TRUE(choice.Made);
  EXPECT_TRUE(choice.Stiff);
  EXPECT_NEAR(y[1], std::cos(1.0), 1e-6);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].Message.starts_with(c.decision)) << messages[1].Message;
  ASSERT_GE(model.Points, 2);
  EXPECT_EQ(model.Xs[static_cast<std::size_t>(model.Points)], 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Equations, AutoOnAStiffFunction,
    ::testing::Values(
        StiffCase{"at_once", [](double) { return 1e5; },
                  "Auto ODE \xE2\x80\x94 Stiff selected initially; reason=suspected stiffness"},
        // k grows from 1 to 1e6: the explicit method starts, a later probe
        // sees the stiffness coming.
        StiffCase{"on_the_way", [](double t) { return std::pow(10.0, 6 * t); },
                  "Auto ODE \xE2\x80\x94 Explicit switched to Stiff; reason=suspected "
                  "stiffness"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RkfOnAFunctionStop, CancellationEndsTheRun) {
  FunctionModel model(
      1, [](double, const std::vector<double>& y, std::vector<double>& dydx) { dydx[1] = -y[1]; });
  model.Stop = true;
  std::vector<double> y{0.0, 1.0};
  double x1 = 0.0, h = 1e-3;
  int good = 0, bad = 0;
  EXPECT_THROW(
      RkfIntegrator::Integrate(RkfIntegrator::Rkf45(), model, 1, x1, 1.0, h, 1e-6, y, good, bad),
      NumericalError);
}

}  // namespace
}  // namespace varkolin
