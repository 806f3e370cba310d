#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/report/MessageItem.h"
#include "tests/engines/equations/nle/NleTestSupport.h"

namespace varkolin {
namespace {

// Systems whose unknowns lie far below the residual tolerance: every
// residual passes long before the root is reached, and only a step judged
// against each unknown's own size tells the root from a point near it.
struct ScaledSystem {
  const char* name;
  const char* program;
  // Every unknown with its root; each must be met within relTol of its own
  // size, or within absTol of a root at zero.
  std::vector<std::pair<const char*, double>> roots;
  double relTol = 1e-6;
  double absTol = 0;
};

// The roots of the equilibria are the positive roots of the charge
// balance written as one polynomial in h (or oh, or the dissociated
// amount), solved with mpmath at 60 digits and cross-checked by scipy's
// hybr; the propane root by mpmath's findroot from the published one
// (Meintjes & Morgan, ACM TOMS 16, 1990).
std::vector<ScaledSystem> Systems() {
  const std::vector<std::pair<const char*, double>> acetic = {{"h", 0.0013326709768550064},
                                                              {"a", 0.0013326709693512788},
                                                              {"ha", 0.098667329030648721},
                                                              {"oh", 7.5037276069440451e-12}};
  return {
      // 0.1 M acetic acid, Ka = 1.8e-5, from two starts.
      {"acetic acid from h = 1e-5",
       "f(h) = h*a - 0.000018*ha\nf(a) = h*oh - 1e-14\nf(ha) = ha + a - 0.1\nf(oh) = h - a - oh\n"
       "h(0) = 1e-05\na(0) = 1e-05\nha(0) = 0.1\noh(0) = 1e-09\n",
       acetic},
      {"acetic acid from h = 1e-3",
       "f(h) = h*a - 0.000018*ha\nf(a) = h*oh - 1e-14\nf(ha) = ha + a - 0.1\nf(oh) = h - a - oh\n"
       "h(0) = 1e-3\na(0) = 1e-3\nha(0) = 0.1\noh(0) = 1e-09\n",
       acetic},
      // 0.05 M ammonia, Kb = 1.8e-5: the weak base.
      {"ammonia",
       "f(oh) = nh4*oh - 0.000018*nh3\nf(h) = h*oh - 1e-14\nf(nh3) = nh3 + nh4 - 0.05\n"
       "f(nh4) = h + nh4 - oh\noh(0) = 1e-5\nnh4(0) = 1e-5\nnh3(0) = 0.05\nh(0) = 1e-9\n",
       {{"oh", 0.00093972599320960169},
        {"nh4", 0.00093972598256820189},
        {"nh3", 0.049060274017431798},
        {"h", 1.0641399804048567e-11}}},
      // 0.01 M carbonic acid: two coupled equilibria, Ka1 = 4.45e-7 and
      // Ka2 = 4.69e-11.
      {"carbonic acid",
       "f(h2a) = h*ha - 4.45e-7*h2a\nf(ha) = h*a - 4.69e-11*ha\nf(a) = h2a + ha + a - 0.01\n"
       "f(h) = h - ha - 2*a - oh\nf(oh) = h*oh - 1e-14\n"
       "h(0) = 1e-5\nh2a(0) = 0.01\nha(0) = 1e-5\na(0) = 1e-9\noh(0) = 1e-9\n",
       {{"h", 6.6486313738851733e-05},
        {"h2a", 0.0099335138835678709},
        {"ha", 6.6486069532301406e-05},
        {"a", 4.6899827734663478e-11},
        {"oh", 1.5040689485776727e-10}}},
      // Water vapour dissociating, 2 H2O = 2 H2 + O2 with K = 1e-16, from
      // one mole at 1 bar: the start itself passes the residual test.
      {"water dissociation",
       "f(w) = w + x - 1\nf(x) = x^2*y - 1e-16*w^2*(w + x + y)\nf(y) = w + 2*y - 1\n"
       "w(0) = 1\nx(0) = 1e-4\ny(0) = 1e-4\n",
       {{"w", 0.99999415198162333}, {"x", 5.8480183766662656e-06}, {"y", 2.9240091883331328e-06}}},
      // Propane burnt in air, the combustion equilibrium in five unknowns.
      {"propane combustion",
       "f(x1) = x1*x2 + x1 - 3*x5\n"
       "f(x2) = 2*x1*x2 + x1 + x2*x3^2 + 4.4974999999999996e-07*x2 - 10*x5 + 1.923e-06*x2^2 + "
       "0.0005451766686130286*x2*x3 + 3.407354178831429e-05*x2*x4\n"
       "f(x3) = 2*x2*x3^2 + 0.386*x3^2 - 8*x5 + 0.00041062175417286404*x3 + "
       "0.0005451766686130286*x2*x3\n"
       "f(x4) = 3.407354178831429e-05*x2*x4 + 2*x4^2 - 40*x5\n"
       "f(x5) = x1*x2 + x1 + 9.615e-07*x2^2 + x2*x3^2 + 4.4974999999999996e-07*x2 + 0.193*x3^2 + "
       "x4^2 - 1 + 0.00041062175417286404*x3 + 0.0005451766686130286*x2*x3 + "
       "3.407354178831429e-05*x2*x4\n"
       "x1(0) = 10\nx2(0) = 10\nx3(0) = 10\nx4(0) = 10\nx5(0) = 10\n",
       {{"x1", 0.0031141022659849601},
        {"x2", 34.597924530290125},
        {"x3", 0.065041778697437970},
        {"x4", 0.85937805057794058},
        {"x5", 0.036951859148046025}}},
      // Powell's singular function (Moré, Garbow & Hillstrom, problem 13):
      // the root is 0, where the Jacobian is singular and each Newton step
      // only halves the distance.
      {"powell singular",
       "f(x1) = x1 + 10*x2\nf(x2) = 2.23606797749979*(x3 - x4)\nf(x3) = (x2 - 2*x3)^2\n"
       "f(x4) = 3.16227766016838*(x1 - x4)^2\nx1(0) = 3\nx2(0) = -1\nx3(0) = 0\nx4(0) = 1\n",
       {{"x1", 0}, {"x2", 0}, {"x3", 0}, {"x4", 0}},
       0,
       1e-9},
  };
}

struct Method {
  const char* label;
  int hint;  // NLE_SOLUTION_METHOD_INDEX, or -1 for the fallback chain
};

constexpr Method kMethods[] = {
    {"chain", -1}, {"fast newton", 0}, {"safe newton", 1}, {"safe broyden", 2}, {"constrained", 3}};

struct SolvedSystem {
  std::unique_ptr<EngNle> engine;
  rapidjson::Document json;
};

SolvedSystem Solve(const std::string& program, int hint) {
  SolvedSystem s;
  const std::string text =
      hint < 0 ? program : "#@NLE_SOLUTION_METHOD_INDEX = " + std::to_string(hint) + "\n" + program;
  s.engine = nletest::LoadEngine(text);
  const std::string report = s.engine->SolveNlesAndGetJsonReport(false);
  s.json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  EXPECT_FALSE(s.json.HasParseError()) << report;
  return s;
}

std::vector<std::string> Warnings(const EngNle& engine) {
  std::vector<std::string> texts;
  for (const MessageItem& m : engine.MessageList()) {
    if (m.Severity == MessageSeverity::Warning) texts.push_back(m.Message);
  }
  return texts;
}

TEST(EngNleSettledRoot, EveryMethodReachesTheRootOnEachUnknownsOwnScale) {
  for (const ScaledSystem& system : Systems()) {
    for (const Method& method : kMethods) {
      SCOPED_TRACE(std::string(system.name) + ", " + method.label);
      const SolvedSystem s = Solve(system.program, method.hint);
      ASSERT_TRUE(s.json.IsObject() && s.json.HasMember("calc_roots_summary"));
      EXPECT_EQ(s.json["ErrorsCount"].GetInt(), 0);
      EXPECT_TRUE(Warnings(*s.engine).empty());
      for (const auto& [name, root] : system.roots) {
        double value = std::nan("");
        for (const auto& row : s.json["calc_roots_summary"].GetArray()) {
          if (std::string(row["var"].GetString()) == name) value = row["val"].GetDouble();
        }
        EXPECT_NEAR(value, root, system.relTol * std::fabs(root) + system.absTol) << name;
      }
    }
  }
}

// Answers every residual passes but no step settles: the success must say
// which unknown may be far from its root, and only that one. A method that
// reports no success instead must be named as one expected to fail there.
struct Unsettled {
  const char* name;
  const char* program;
  const char* moving;
  const char* settled;
  double settledRoot;
  std::vector<int> methods;        // hints tried
  std::vector<int> expectedFails;  // hints that answer with an error instead
};

void ExpectUnsettled(const Unsettled& c, const SolvedSystem& s) {
  const std::vector<std::string> warnings = Warnings(*s.engine);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(
      warnings[0].find("would still move '" + std::string(c.moving) + "' by more than Tolerance X"),
      std::string::npos)
      << warnings[0];
  EXPECT_EQ(warnings[0].find("'" + std::string(c.settled) + "'"), std::string::npos) << warnings[0];
  for (const auto& row : s.json["calc_roots_summary"].GetArray()) {
    if (std::string(row["var"].GetString()) == c.settled) {
      EXPECT_NEAR(row["val"].GetDouble(), c.settledRoot, 1e-6);
    }
  }
}

TEST(EngNleSettledRoot, AnAnswerNoStepSettlesCarriesAWarningNamingTheUnknown) {
  const std::vector<int> all = {-1, 0, 1, 2, 3};
  const Unsettled cases[] = {
      // 1e-10·arctan(x - 5) passes the residual test everywhere, but
      // Newton's step from x = 0 overshoots to 35.7, from where the next
      // would overshoot further. The constrained method stops at
      // x = 1.3e-20, where differences at x's own size change nothing.
      {"arctan",
       "f(x) = 1e-10*arctan(x - 5)\nf(y) = y - 1\nx(0) = 0\ny(0) = 0\n",
       "x",
       "y",
       1,
       all,
       {}},
      // The same with the root x = 5 outside x's bounds.
      {"arctan bounded",
       "f(x) = 1e-10*arctan(x - 5)\nf(y) = y - 1\nx(0) = 0\ny(0) = 0\nx(min) = -1\n"
       "x(max) = 3\ny(min) = -10\ny(max) = 10\n",
       "x",
       "y",
       1,
       {-1, 3},
       {}},
      // Two unit circles touching at (1, 0): a double root, where the
      // differences of the Jacobian drown in rounding long before y is
      // settled.
      {"touching circles",
       "f(x) = x^2 + y^2 - 1\nf(y) = (x - 2)^2 + y^2 - 1\nx(0) = 0.5\ny(0) = 0.5\n",
       "y",
       "x",
       1,
       all,
       {}},
  };
  for (const Unsettled& c : cases) {
    for (const int hint : c.methods) {
      SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(hint));
      const SolvedSystem s = Solve(c.program, hint);
      ASSERT_TRUE(s.json.IsObject());
      const bool expectedToFail =
          std::find(c.expectedFails.begin(), c.expectedFails.end(), hint) != c.expectedFails.end();
      ASSERT_EQ(s.json["ErrorsCount"].GetInt() != 0, expectedToFail);
      if (!expectedToFail) ExpectUnsettled(c, s);
    }
  }
}

// 1e-10·(tanh(x - 50) + 1) is positive everywhere, but tanh(-50) rounds to
// -1: at x = 0 the residual is exactly 0 and no difference of x, however
// large the floor on its increment, changes it. There is no root; a method
// that answers here must say that its Jacobian cannot tell.
TEST(EngNleSettledRoot, AResidualNoDifferenceMovesIsNoSilentRoot) {
  const std::string program = "f(x) = 1e-10*(tanh(x - 50) + 1)\nf(y) = y - 1\nx(0) = 0\ny(0) = 0\n";
  int answered = 0;
  for (const int hint : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE("method " + std::to_string(hint));
    const SolvedSystem s = Solve(program, hint);
    ASSERT_TRUE(s.json.IsObject());
    if (s.json["ErrorsCount"].GetInt() != 0) continue;
    ++answered;
    const std::vector<std::string> warnings = Warnings(*s.engine);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the Jacobian is singular at this point"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("'x'"), std::string::npos) << warnings[0];
  }
  // The constrained method answers; were none to, the Warning would go
  // untested here.
  EXPECT_GE(answered, 1);
}

}  // namespace
}  // namespace varkolin
