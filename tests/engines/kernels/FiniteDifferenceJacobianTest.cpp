#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/kernels/FiniteDifferenceJacobian.h"

namespace varkolin {
namespace {

using Fd = FiniteDifferenceJacobian;

// f(x, y) = (x² y, x + y³), with J = [[2xy, x²], [1, 3y²]].
void Polynomial(std::span<const double> p, std::span<double> out) {
  out[0] = p[0] * p[0] * p[1];
  out[1] = p[0] + p[1] * p[1] * p[1];
}

struct JacobianCase {
  std::string name;
  Fd::Rules rules;
  double step;
  double tolerance;  // the scheme's truncation error at that step, with room for rounding
};

void PrintTo(const JacobianCase& c, std::ostream* os) {
  *os << c.name;
}

class PolynomialJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(PolynomialJacobian, MatchesTheAnalyticJacobianAndRestoresThePoint) {
  const auto& c = GetParam();
  std::vector<double> x{1.1, -2.3};
  const std::vector<double> start = x;
  std::vector<double> f0(2), up(2), down(2);
  Polynomial(x, f0);
  double jacobian[2][2] = {};
  const bool ok = Fd::Compute(
      std::span<double>(x), f0, up, down, c.rules,
      [&c](double xj) { return c.step * std::max(std::fabs(xj), 1.0); },
      [&x](std::span<double> out) {
        Polynomial(x, out);
        return true;
      },
      [&jacobian](std::size_t i, std::size_t j, double value) {
        jacobian[i][j] = value;
        return true;
      });
  ASSERT_TRUE(ok);
  const double px = start[0];
  const double py = start[1];
  const double expected[2][2] = {{2 * px * py, px * px}, {1.0, 3 * py * py}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(jacobian[i][j], expected[i][j], c.tolerance) << c.name << " " << i << "," << j;
    }
  }
  EXPECT_EQ(x, start) << "the point is put back to the bit";
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, PolynomialJacobian,
    ::testing::Values(
        // Forward: error h|f''|/2, at most 2.3e-7 * 13.8 / 2 = 1.6e-6 (the y³
        // term), plus rounding of f/h, about 1e-16 * 12 / 1e-7.
        JacobianCase{"Forward", {}, 1e-7, 3e-6},
        JacobianCase{"ForwardTakenStep", {.divisor = Fd::Divisor::kTakenStep}, 1e-7, 3e-6},
        // Central: exact for the quadratic terms, h² = 5.3e-10 for y³ at
        // h = 2.3e-5, plus rounding of f/h, about 1e-16 * 12 / 1e-5.
        JacobianCase{"Central", {.scheme = Fd::Scheme::kCentral}, 1e-5, 2e-9},
        JacobianCase{"CentralTakenStep",
                     {.scheme = Fd::Scheme::kCentral, .divisor = Fd::Divisor::kTakenStep},
                     1e-5,
                     2e-9}),
    [](const auto& info) { return info.param.name; });

// At 2^53 only even numbers exist: a step of 1.5 becomes 2. Dividing by the
// step taken gives the identity's derivative 1; dividing by the step asked
// for gives 2/1.5.
TEST(FiniteDifferenceJacobian, TakenStepDividesByTheStepTheCoordinateActuallyMoved) {
  for (const bool taken : {true, false}) {
    double at = 9007199254740992.0;
    const double f0 = at;
    double up = 0.0;
    double derivative = 0.0;
    Fd::Rules rules;
    if (taken) rules.divisor = Fd::Divisor::kTakenStep;
    ASSERT_TRUE(Fd::Compute(
        std::span<double>(&at, 1), std::span<const double>(&f0, 1), std::span<double>(&up, 1), {},
        rules, [](double) { return 1.5; },
        [&at](std::span<double> out) {
          out[0] = at;
          return true;
        },
        [&derivative](std::size_t, std::size_t, double value) {
          derivative = value;
          return true;
        }));
    EXPECT_EQ(derivative, taken ? 1.0 : 2.0 / 1.5);
  }
}

// Every way out of the computation puts the moved coordinate back: a model
// that throws, a model that refuses, a value the caller refuses. With a
// step of 0.3 neither x + h - h nor x - h + h gives these coordinates back,
// so only the saved value restores them.
TEST(FiniteDifferenceJacobian, RestoresThePointOnEveryExit) {
  enum class Exit { kThrow, kModelRefuses, kStoreRefuses };
  for (const Exit exit : {Exit::kThrow, Exit::kModelRefuses, Exit::kStoreRefuses}) {
    for (const Fd::Scheme scheme : {Fd::Scheme::kForward, Fd::Scheme::kCentral}) {
      std::vector<double> x{0.01, 0.02, 0.11};
      const std::vector<double> start = x;
      const std::vector<double> f0{0.0};
      std::vector<double> up(1), down(1);
      int evaluations = 0;
      const auto run = [&] {
        return Fd::Compute(
            std::span<double>(x), f0, up, down, {.scheme = scheme}, [](double) { return 0.3; },
            [&](std::span<double> out) {
              ++evaluations;
              // Fails with the second coordinate moved.
              const bool second = x[1] != start[1];
              if (second && exit == Exit::kThrow) throw std::runtime_error("model failed");
              out[0] = x[0] + x[1] + x[2];
              return !(second && exit == Exit::kModelRefuses);
            },
            [&](std::size_t, std::size_t j, double) {
              return !(j == 1 && exit == Exit::kStoreRefuses);
            });
      };
      if (exit == Exit::kThrow) {
        EXPECT_THROW(run(), std::runtime_error);
      } else {
        EXPECT_FALSE(run());
      }
      EXPECT_EQ(x, start) << static_cast<int>(exit) << " scheme " << static_cast<int>(scheme);
      EXPECT_GT(evaluations, 0);
    }
  }
}

TEST(FiniteDifferenceJacobian, UndoMoveRestoresByTakingTheStepOffAgain) {
  // 0.1 + 0.3 - 0.3 is 0.10000000000000003: the rule keeps that drift, and
  // the next column is taken from the drifted point.
  std::vector<double> x{0.1, 5.0};
  const std::vector<double> f0{0.0};
  std::vector<double> up(1);
  std::vector<double> seen;
  ASSERT_TRUE(Fd::Compute(
      std::span<double>(x), f0, up, {}, {.restore = Fd::Restore::kUndoMove},
      [](double) { return 0.3; },
      [&](std::span<double> out) {
        seen.push_back(x[0]);
        out[0] = 0.0;
        return true;
      },
      [](std::size_t, std::size_t, double) { return true; }));
  const double drifted = (0.1 + 0.3) - 0.3;
  ASSERT_NE(drifted, 0.1);
  EXPECT_EQ(x[0], drifted);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], drifted);
}

TEST(FiniteDifferenceJacobian, AStepRuleWithoutAStepEndsBeforeAnyEvaluation) {
  std::vector<double> x{1.0, 2.0};
  const std::vector<double> f0{0.0};
  std::vector<double> up(1);
  int evaluations = 0;
  int stored = 0;
  EXPECT_FALSE(Fd::Compute(
      std::span<double>(x), f0, up, {}, {},
      [](double xj) -> std::optional<double> {
        if (xj == 2.0) return std::nullopt;
        return 0.5;
      },
      [&](std::span<double> out) {
        ++evaluations;
        out[0] = x[0] * x[1];
        return true;
      },
      [&](std::size_t, std::size_t, double) {
        ++stored;
        return true;
      }));
  EXPECT_EQ(evaluations, 1) << "only the first coordinate had a step";
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(x, (std::vector<double>{1.0, 2.0}));
}

// A point held elsewhere (here, behind a setter that counts its calls): the
// kernel moves and restores it only through Set.
TEST(FiniteDifferenceJacobian, MovesAPointHeldBehindASetter) {
  struct Setter {
    std::vector<double> values;
    int sets = 0;
    std::size_t Size() const { return values.size(); }
    double Get(std::size_t j) const { return values[j]; }
    void Set(std::size_t j, double v) {
      values[j] = v;
      ++sets;
    }
  } point{{3.0, -1.0}};
  double up = 0.0;
  double down = 0.0;
  double gradient[2] = {};
  // g(a, b) = a² b: ∇g = (2ab, a²) = (-6, 9); exact for central differences
  // up to rounding, since g is quadratic in each coordinate alone.
  ASSERT_TRUE(Fd::Compute(
      point, {}, std::span<double>(&up, 1), std::span<double>(&down, 1),
      {.scheme = Fd::Scheme::kCentral}, [](double) { return 1e-3; },
      [&point](std::span<double> out) {
        out[0] = point.values[0] * point.values[0] * point.values[1];
        return true;
      },
      [&gradient](std::size_t, std::size_t j, double value) {
        gradient[j] = value;
        return true;
      }));
  EXPECT_NEAR(gradient[0], -6.0, 1e-9);
  EXPECT_NEAR(gradient[1], 9.0, 1e-9);
  EXPECT_EQ(point.values, (std::vector<double>{3.0, -1.0}));
  EXPECT_EQ(point.sets, 6) << "two moves and one restore per coordinate";
}

TEST(FiniteDifferenceJacobian, CentralDerivativeOfASmoothFunction) {
  // Truncation h²|f'''|/6 ≤ 1.7e-11 at h = 1e-5, rounding 1e-16 / 1e-5.
  EXPECT_NEAR(Fd::CentralDerivative([](double x) { return std::sin(x); }, 0.5, 1e-5), std::cos(0.5),
              1e-10);
}

// ---- Requests ---------------------------------------------------------------

// A request carries the same settings as the positional form: every
// combination of scheme, divisor and restore gives the same doubles, the
// same point afterwards and the same evaluations. A step of 0.3 on these
// coordinates rounds (so the divisor and the restore show), and the model
// is not symmetric in its coordinates (so a column written to the wrong
// place shows).
struct RequestCase {
  std::string name;
  Fd::Scheme scheme;
  Fd::Divisor divisor;
  Fd::Restore restore;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestForm : public ::testing::TestWithParam<RequestCase> {};

// f(x) = (x0² x1 + x2, sin x1 − x0 x2), a model of two values.
void Uneven(std::span<const double> p, std::span<double> out) {
  out[0] = p[0] * p[0] * p[1] + p[2];
  out[1] = std::sin(p[1]) - p[0] * p[2];
}

TEST_P(RequestForm, ModelGivesTheDoublesOfThePositionalForm) {
  const RequestCase& c = GetParam();
  const std::vector<double> start{0.01, 0.02, 0.11};
  const auto step = [](double) { return 0.3; };
  std::vector<double> f0(2);
  Uneven(start, f0);

  std::vector<double> x = start, up(2), down(2);
  std::vector<std::vector<double>> positional(2, std::vector<double>(3));
  int positionalCalls = 0;
  ASSERT_TRUE(Fd::Compute(
      std::span<double>(x), f0, up, down, {c.scheme, c.divisor, c.restore}, step,
      [&](std::span<double> out) {
        ++positionalCalls;
        Uneven(x, out);
        return true;
      },
      [&](std::size_t i, std::size_t j, double d) {
        positional[i][j] = d;
        return true;
      }));
  const std::vector<double> positionalEnd = x;

  x = start;
  // 1-based, as the older engines keep their matrices.
  std::vector<std::vector<double>> requested(3, std::vector<double>(4, -1.0));
  int requestedCalls = 0;
  ASSERT_TRUE(Fd::Compute(
      std::span<double>(x),
      {.f0 = f0,
       .up = up,
       .down = down,
       .scheme = c.scheme,
       .divisor = c.divisor,
       .restore = c.restore},
      step,
      [&](std::span<double> out) {
        ++requestedCalls;
        Uneven(x, out);
        return true;
      },
      Fd::IntoMatrix(requested, 1)));
  EXPECT_EQ(x, positionalEnd);
  EXPECT_EQ(requestedCalls, positionalCalls);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requested[i + 1][0], -1.0) << "row " << i << ": column 0 stays unused";
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(requested[i + 1][j + 1], positional[i][j]);
  }
}

TEST_P(RequestForm, GradientGivesTheDoublesOfThePositionalForm) {
  const RequestCase& c = GetParam();
  const std::vector<double> start{0.01, 0.02, 0.11};
  const auto step = [](double) { return 0.3; };
  std::vector<double> f0(2);
  Uneven(start, f0);
  std::vector<double> out(2);

  std::vector<double> x = start;
  double up = 0, down = 0;
  std::vector<double> positional(3);
  ASSERT_TRUE(Fd::Compute(std::span<double>(x), {&f0[0], 1}, {&up, 1}, {&down, 1},
                          {c.scheme, c.divisor, c.restore}, step, Fd::ScalarValue([&] {
                            Uneven(x, out);
                            return out[0];
                          }),
                          Fd::IntoGradient(positional)));
  const std::vector<double> positionalEnd = x;

  x = start;
  std::vector<double> requested(3);
  ASSERT_TRUE(Fd::Gradient(
      std::span<double>(x),
      {.f0 = f0[0], .scheme = c.scheme, .divisor = c.divisor, .restore = c.restore}, step,
      [&] {
        Uneven(x, out);
        return out[0];
      },
      requested));
  EXPECT_EQ(x, positionalEnd);
  EXPECT_EQ(requested, positional);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, RequestForm,
    ::testing::Values(RequestCase{"Forward", Fd::Scheme::kForward, Fd::Divisor::kComputedStep,
                                  Fd::Restore::kSavedValue},
                      RequestCase{"ForwardTakenStepUndoMove", Fd::Scheme::kForward,
                                  Fd::Divisor::kTakenStep, Fd::Restore::kUndoMove},
                      RequestCase{"Central", Fd::Scheme::kCentral, Fd::Divisor::kComputedStep,
                                  Fd::Restore::kSavedValue},
                      RequestCase{"CentralTakenStepUndoMove", Fd::Scheme::kCentral,
                                  Fd::Divisor::kTakenStep, Fd::Restore::kUndoMove}),
    [](const auto& info) { return info.param.name; });

// The defaults are the forward scheme over the computed step, from the
// request's f0: f(x) = 3x + 5 at 2 with f0 given as 0 answers (f(x+h) − 0)/h.
TEST(FiniteDifferenceJacobian, GradientDefaultsToForwardFromTheGivenValue) {
  double x = 2.0;
  double g = 0.0;
  ASSERT_TRUE(Fd::Gradient(
      std::span<double>(&x, 1), {}, [](double) { return 0.5; }, [&] { return 3 * x + 5; },
      std::span<double>(&g, 1)));
  EXPECT_EQ(g, (3 * 2.5 + 5) / 0.5);
  EXPECT_EQ(x, 2.0);
}

// Along a single coordinate (an integrator's time) the derivatives of
// every value form one column: f(t) = (2t, t²) at t = 1 with a forward step
// of 0.5 gives (2, 2.5), into the 1-based column's entries 1 and 2.
TEST(FiniteDifferenceJacobian, OneCoordinateFillsAColumn) {
  double t = 1.0;
  const std::vector<double> f0{2.0, 1.0};
  std::vector<double> up(2);
  std::vector<double> column{-1.0, 0.0, 0.0};
  ASSERT_TRUE(Fd::Compute(
      std::span<double>(&t, 1), {.f0 = f0, .up = up}, [](double) { return 0.5; },
      [&](std::span<double> out) {
        out[0] = 2 * t;
        out[1] = t * t;
        return true;
      },
      Fd::IntoColumn(std::span<double>(column).subspan(1))));
  EXPECT_EQ(column, (std::vector<double>{-1.0, 2.0, 2.5}));
}

}  // namespace
}  // namespace varkolin
