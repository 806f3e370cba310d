// A strictly convex quadratic program with many linear inequalities, built
// around a known KKT point (bench/hs/qp_family.py, n = 6, m = 18, the first
// four rows active with multipliers 1.27, 1.08, 1.27, 0.88): its rows are
// affine, so the engines take their gradients from the model, and every
// engine must still reach the one minimum, with the multipliers where the
// report gives them.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/engines/optimisation/EngineRuns.h"

namespace varkolin {
namespace {

using opttest::Engine;

const char* const kQp =
    "min: 0.5*(x1 - 3.724672043858)^2 + 0.5*(x2 + 1.307197818623)^2 + 0.5*(x3 - 2.45520927805)^2 + "
    "0.5*(x4 - 3.032574250169)^2 + 0.5*(x5 - 2.263196936693)^2 + 0.5*(x6 + 2.15191769372)^2\n"
    "0.74068012123 - (0.672076*x1 - 2.164544*x2 - 0.157155*x3 - 0.781935*x4 - 0.491656*x5 - "
    "0.819936*x6) > 0\n"
    "1.096675843441 - (1.856751*x1 + 1.129571*x2 + 1.027885*x3 + 0.997345*x4 - 1.359677*x5 + "
    "0.218609*x6) > 0\n"
    "-1.554720814938 - (0.356784*x1 + 0.960611*x2 + 0.637826*x3 - 0.429936*x4 + 0.127154*x5 + "
    "0.094718*x6) > 0\n"
    "5.524664573862 - (-0.955114*x1 + 0.488086*x2 + 0.444214*x3 + 1.048621*x4 + 2.630482*x5 - "
    "1.92379*x6) > 0\n"
    "1.318990724084 - (0.310449*x1 + 0.837859*x2 - 2.565726*x3 - 0.373645*x4 + 1.419505*x5 - "
    "0.309239*x6) > 0\n"
    "10.758015944658 - (0.092088*x1 - 1.355965*x2 + 0.079786*x3 + 0.90678*x4 + 1.976509*x5 - "
    "0.133469*x6) > 0\n"
    "0.959065473756 - (0.058896*x1 + 0.550211*x2 + 0.50163*x3 - 0.022154*x4 + 0.294653*x5 - "
    "0.117085*x6) > 0\n"
    "2.352790914395 - (0.11005*x1 + 1.325836*x2 - 0.821478*x3 - 0.127019*x4 + 1.535763*x5 - "
    "0.132186*x6) > 0\n"
    "1.528228792176 - (1.077859*x1 + 0.195814*x2 - 0.63696*x3 - 0.500111*x4 - 0.352684*x5 + "
    "0.957697*x6) > 0\n"
    "7.189739265483 - (-0.327783*x1 - 1.450158*x2 + 0.926413*x3 + 0.073487*x4 + 1.467859*x5 - "
    "1.891695*x6) > 0\n"
    "-0.654457896238 - (0.901946*x1 - 1.696665*x2 - 0.026823*x3 - 1.085448*x4 - 0.915766*x5 - "
    "1.256635*x6) > 0\n"
    "7.867153637948 - (0.232073*x1 - 1.790521*x2 + 1.379962*x3 + 0.704961*x4 + 0.626385*x5 - "
    "0.071535*x6) > 0\n"
    "8.245473949545 - (-0.365048*x1 - 0.428588*x2 - 0.675605*x3 + 1.442909*x4 + 1.373981*x5 - "
    "1.068146*x6) > 0\n"
    "2.183110837246 - (-0.285508*x1 - 0.054037*x2 - 1.872617*x3 + 1.514005*x4 - 1.204582*x5 + "
    "2.043041*x6) > 0\n"
    "-3.973735989775 - (0.909939*x1 + 2.471738*x2 + 1.085788*x3 - 0.269202*x4 - 1.830804*x5 + "
    "0.46284*x6) > 0\n"
    "-1.990751729301 - (-1.666649*x1 + 0.32865*x2 - 0.559031*x3 + 0.858798*x4 - 1.073556*x5 + "
    "0.042906*x6) > 0\n"
    "-6.019888943129 - (-2.547106*x1 + 1.048382*x2 - 0.114646*x3 - 0.717678*x4 - 0.048502*x5 - "
    "0.471414*x6) > 0\n"
    "1.067278927348 - (0.209535*x1 - 0.151798*x2 - 0.097312*x3 - 0.089916*x4 + 0.06478*x5 - "
    "2.184235*x6) > 0\n"
    "x1 | 0 -10 10\n"
    "x2 | 0 -10 10\n"
    "x3 | 0 -10 10\n"
    "x4 | 0 -10 10\n"
    "x5 | 0 -10 10\n"
    "x6 | 0 -10 10\n";

// x* solves the active rows' equations with stationarity, exactly for the
// rounded coefficients above; f* = 0.5 |x* - c|^2.
const std::vector<double> kXStar = {1.243609, -1.42551, 0.341578, 2.578088, 1.892169, 0.220535};
const double kFStar = 8.304930022375006;
const std::vector<double> kMultipliers = {1.27281656, 1.08147922, 1.27422212, 0.87636251};

class LinearRowsQp : public ::testing::TestWithParam<Engine> {};

TEST_P(LinearRowsQp, ReachesTheKnownKktPoint) {
  const Engine engine = GetParam();
  const std::string text = std::string(engine == Engine::GR ? "#@MaxElapseMs = 60000\n" : "") + kQp;
  const opttest::EngineRun run = opttest::SolveOnce(engine, text);
  ASSERT_TRUE(run.Report);
  rapidjson::Document d;
  d.Parse(run.Report->c_str());
  ASSERT_FALSE(d.HasParseError());
  const rapidjson::Value& out = d["Outputs"];
  ASSERT_TRUE(run.Converged) << *run.Report;
  // The benchmark's verdict: f within 1e-6 relative, the point near x*.
  EXPECT_NEAR(out["Fopt"].GetDouble(), kFStar, 1e-6 * kFStar);
  const auto x = out["Xopt"].GetArray();
  ASSERT_EQ(x.Size(), kXStar.size());
  for (std::size_t i = 0; i < kXStar.size(); ++i) {
    EXPECT_NEAR(x[static_cast<rapidjson::SizeType>(i)].GetDouble(), kXStar[i], 1e-4)
        << "x" << i + 1;
  }
  // GR reports the multipliers of the rows it ends on: the four active ones.
  if (engine == Engine::GR) {
    const rapidjson::Value& lambda = out["KKT"]["Lambda"];
    ASSERT_TRUE(lambda.IsArray()) << *run.Report;
    ASSERT_EQ(lambda.Size(), kMultipliers.size());
    for (std::size_t k = 0; k < kMultipliers.size(); ++k) {
      EXPECT_NEAR(std::fabs(lambda[static_cast<rapidjson::SizeType>(k)].GetDouble()),
                  kMultipliers[k], 1e-4)
          << "row " << k + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllEngines, LinearRowsQp,
                         ::testing::Values(Engine::AL, Engine::GR, Engine::BA),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(opttest::Name(info.param));
                         });

}  // namespace
}  // namespace varkolin
