#include "engines/equations/nle/NleSystemSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engines/equations/nle/NleResidualSystem.h"
#include "engines/kernels/NumericalError.h"

namespace varkolin {
namespace {

using Vec = std::vector<double>;

// A system given by a lambda over 0-based vectors, with the solver's
// reports kept for the test to read.
class LambdaSystem final : public NleResidualSystem {
 public:
  LambdaSystem(int n, std::function<Vec(const Vec&)> f) : n_(n), f_(std::move(f)) {}
  int Size() const override { return n_; }
  bool Evaluate(const Vec& x, Vec& f) override {
    ++Evaluations;
    const Vec values = f_(Vec(x.begin() + 1, x.begin() + 1 + n_));
    if (static_cast<int>(f.size()) < n_ + 1) f.resize(static_cast<std::size_t>(n_) + 1);
    for (int i = 0; i < n_; ++i)
      f[static_cast<std::size_t>(i) + 1] = values[static_cast<std::size_t>(i)];
    for (double v : values) {
      if (!std::isfinite(v)) failed_ = true;
    }
    return !failed_;
  }
  bool AbortRequested() const override { return Abort; }
  void Progress(int iteration, const Vec&) override { Iterations.push_back(iteration); }

  int Evaluations = 0;
  bool Abort = false;
  std::vector<int> Iterations;

 private:
  int n_;
  std::function<Vec(const Vec&)> f_;
  bool failed_ = false;
};

Vec Rosenbrock(const Vec& x) {
  return {1 - x[0], 10 * (x[1] - x[0] * x[0])};
}

// Powell's singular function: the root 0 has a singular Jacobian, so
// Newton converges only linearly towards it.
Vec PowellSingular(const Vec& x) {
  const double a = x[1] - 2 * x[2];
  const double b = x[0] - x[3];
  return {x[0] + 10 * x[1], std::sqrt(5.0) * (x[2] - x[3]), a * a, std::sqrt(10.0) * b * b};
}

struct SolverCase {
  const char* name;
  int n;
  Vec (*f)(const Vec&);
  Vec start;         // 1-based
  Vec root;          // 1-based
  double tolerance;  // on the roots: what a residual of 1e-7 allows near this root
};

class SolvesLambdaSystem : public ::testing::TestWithParam<SolverCase> {};

TEST_P(SolvesLambdaSystem, EachMethodReachesTheKnownRoot) {
  const SolverCase& c = GetParam();
  const std::vector<std::pair<const char*, std::function<bool(NleSystemSolver&, Vec&)>>> methods{
      {"mnewt", [&](NleSystemSolver& s, Vec& x) { return s.mnewt(x, c.n, 150, 1e-12, 1e-9); }},
      {"newt",
       [&](NleSystemSolver& s, Vec& x) {
         bool check = false;
         s.newt(x, c.n, check, 150, 1e-9, 1e-12, 1e-12);
         return !check;
       }},
      {"broydn", [&](NleSystemSolver& s, Vec& x) {
         bool check = false;
         s.broydn(x, c.n, check, 150, 1e-7, 1e-9, 1e-12, 1e-12);
         return !check;
       }}};
  for (const auto& [method, run] : methods) {
    LambdaSystem system(c.n, c.f);
    NleSystemSolver solver(system);
    Vec x = c.start;
    EXPECT_TRUE(run(solver, x)) << c.name << " " << method;
    for (int i = 1; i <= c.n; ++i)
      EXPECT_NEAR(x[static_cast<std::size_t>(i)], c.root[static_cast<std::size_t>(i)], c.tolerance)
          << c.name << " " << method << " x" << i;
    // The residuals left behind are those of the answer.
    const Vec f = c.f(Vec(x.begin() + 1, x.end()));
    for (int i = 1; i <= c.n; ++i)
      EXPECT_EQ(solver.Residuals[static_cast<std::size_t>(i)], f[static_cast<std::size_t>(i) - 1])
          << c.name << " " << method;
    ASSERT_FALSE(system.Iterations.empty());
    EXPECT_EQ(system.Iterations.front(), 0) << c.name << " " << method;
    EXPECT_GT(solver.AttemptIterations, 0) << c.name << " " << method;
  }
}

INSTANTIATE_TEST_SUITE_P(
    NleSystemSolver, SolvesLambdaSystem,
    ::testing::Values(
        SolverCase{"rosenbrock", 2, Rosenbrock, {0, -1.2, 1}, {0, 1, 1}, 1e-8},
        // |x| ~ sqrt(1e-9) where the quadratic residuals are 1e-9.
        SolverCase{"powell singular", 4, PowellSingular, {0, 3, -1, 0, 1}, {0, 0, 0, 0, 0}, 1e-3}));

// The constrained method keeps an absolutely constrained root positive:
// of the circle's two crossings with y = x it finds the one with x > 0.
TEST(NleSystemSolver, ConstrainedMethodFindsThePositiveRoot) {
  LambdaSystem system(2, [](const Vec& x) {
    return Vec{x[0] * x[0] + x[1] * x[1] - 4, x[0] - x[1]};
  });
  NleSystemSolver solver(system);
  Vec x{0, 0.5, 1};
  Vec f;
  int code = -1;
  int iterations = 0;
  solver.CNLE(2, x, {0, 2, 2}, 150, f, code, iterations, 1e-9);
  EXPECT_EQ(code, 0);
  // sqrt(2) to the continuation's tolerance on the relative step.
  EXPECT_NEAR(x[1], std::sqrt(2.0), 1e-7);
  EXPECT_NEAR(x[2], std::sqrt(2.0), 1e-7);
  EXPECT_EQ(solver.Residuals, f);
  EXPECT_EQ(solver.AttemptIterations, iterations);
  // A start that breaks its constraint is refused before any evaluation.
  LambdaSystem refused(2, Rosenbrock);
  NleSystemSolver second(refused);
  Vec start{0, -1, 1};
  second.CNLE(2, start, {0, 1, 0}, 150, f, code, iterations, 1e-9);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(refused.Evaluations, 0);
}

// A point where the system cannot be evaluated stops Safe-Newton with its
// check flag, and Fast-Newton with false; neither throws.
TEST(NleSystemSolver, EvaluationFailureStopsTheMethods) {
  const auto logAtZero = [](const Vec& x) { return Vec{std::log(x[0]) - 1, x[1]}; };
  {
    LambdaSystem system(2, logAtZero);
    NleSystemSolver solver(system);
    Vec x{0, 0, 1};
    bool check = false;
    solver.newt(x, 2, check, 150, 1e-9, 1e-12, 1e-12);
    EXPECT_TRUE(check);
  }
  {
    LambdaSystem system(2, logAtZero);
    NleSystemSolver solver(system);
    Vec x{0, 0, 1};
    EXPECT_FALSE(solver.mnewt(x, 2, 150, 1e-12, 1e-9));
  }
}

// The caller's stop request ends each method with the abort text; an
// iteration limit of zero is Safe-Newton's and Broyden's own exception.
TEST(NleSystemSolver, AbortAndIterationLimitAreExceptions) {
  const std::vector<std::pair<std::string, std::function<void(NleSystemSolver&, Vec&)>>> runs{
      {"NLE Execution Aborted",
       [](NleSystemSolver& s, Vec& x) {
         bool check = false;
         s.newt(x, 2, check, 150, 1e-9, 1e-12, 1e-12);
       }},
      {"NLE Execution Aborted",
       [](NleSystemSolver& s, Vec& x) {
         bool check = false;
         s.broydn(x, 2, check, 150, 1e-7, 1e-9, 1e-12, 1e-12);
       }},
      {"NLE Execution Aborted", [](NleSystemSolver& s, Vec& x) { s.mnewt(x, 2, 150, 0, 0); }},
  };
  for (const auto& [text, run] : runs) {
    LambdaSystem system(2, Rosenbrock);
    system.Abort = true;
    NleSystemSolver solver(system);
    Vec x{0, -1.2, 1};
    try {
      run(solver, x);
      ADD_FAILURE() << "returned";
    } catch (const NumericalError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  LambdaSystem system(2, Rosenbrock);
  NleSystemSolver solver(system);
  Vec x{0, -1.2, 1};
  bool check = false;
  EXPECT_THROW(solver.newt(x, 2, check, 0, 1e-9, 1e-12, 1e-12), NumericalError);
}

}  // namespace
}  // namespace varkolin
