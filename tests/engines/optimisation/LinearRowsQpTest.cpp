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

// Forced GR on a program of the same construction with three-decimal rows
// (n = 12, 36 rows, nine active at the built KKT point, f* =
// 36.28979240678301). Its restorations land on the active rows to the last
// bit, on either side of them; a row left violated by a rounding error
// must not promise the line search a fall of the merit it cannot make.
const char* const kThreeDecimalQp12x36 =
    "min: 0.5*(x1 - -0.5695099999999997)^2 + 0.5*(x2 - -0.6152759999999998)^2 + 0.5*(x3 - "
    "2.004059)^2 + 0.5*(x4 - -3.794735)^2 + 0.5*(x5 - -2.2888889999999997)^2 + 0.5*(x6 - "
    "-1.1289100000000005)^2 + 0.5*(x7 - -3.8430979999999995)^2 + 0.5*(x8 - 0.1509969999999995)^2 + "
    "0.5*(x9 - -2.684534)^2 + 0.5*(x10 - 5.479963)^2 + 0.5*(x11 - 1.4634479999999996)^2 + 0.5*(x12 "
    "- 0.6598890000000002)^2\n"
    "-0.4450630000000001 - (2.041*x1 - 2.556*x2 + 0.418*x3 - 0.568*x4 - 0.453*x5 - 0.216*x6 - "
    "2.02*x7 - 0.232*x8 - 0.865*x9 + 3.323*x10 + 0.226*x11 - 0.353*x12) > 0\n"
    "-1.9849150000000004 - (-0.281*x1 - 0.668*x2 - 1.055*x3 - 0.391*x4 + 0.482*x5 - 0.239*x6 + "
    "0.958*x7 - 0.2*x8 + 0.024*x9 + 1.546*x10 + 0.545*x11 - 0.505*x12) > 0\n"
    "2.3097709999999996 - (-0.183*x1 + 0.541*x2 + 1.935*x3 - 0.27*x4 - 0.244*x5 + 1.002*x6 - "
    "0.886*x7 - 0.292*x8 + 0.883*x9 + 0.58*x10 + 0.092*x11 + 0.67*x12) > 0\n"
    "-0.9316819999999997 - (-2.828*x1 + 1.021*x2 - 0.96*x3 - 1.669*x4 + 0.276*x5 + 0.701*x6 - "
    "0.445*x7 - 1.076*x8 + 0.026*x9 - 0.053*x10 + 1.406*x11 + 0.747*x12) > 0\n"
    "-0.048041999999999585 - (0.194*x1 + 1.112*x2 - 0.206*x3 - 0.926*x4 + 0.584*x5 + 0.583*x6 - "
    "0.215*x7 - 0.783*x8 + 0.229*x9 - 2.494*x10 + 0.69*x11 + 0.491*x12) > 0\n"
    "-1.39182 - (-1.639*x1 + 0.061*x2 - 0.964*x3 + 0.757*x4 - 2.034*x5 - 0.914*x6 + 0.71*x7 + "
    "1.156*x8 - 2.158*x9 - 0.498*x10 + 0.328*x11 - 0.609*x12) > 0\n"
    "0.0743330000000001 - (1.591*x1 - 1.191*x2 + 0.355*x3 - 1.048*x4 + 1.406*x5 - 0.022*x6 - "
    "0.372*x7 - 1.718*x8 + 1.682*x9 + 0.753*x10 + 0.754*x11 + 1.138*x12) > 0\n"
    "0.6187509999999998 - (0.349*x1 - 0.639*x2 - 0.8*x3 - 0.8*x4 + 1.37*x5 - 1.46*x6 - 0.596*x7 - "
    "0.321*x8 + 0.225*x9 + 0.575*x10 - 1.249*x11 - 1.73*x12) > 0\n"
    "1.988125 - (-0.004*x1 + 1.214*x2 + 0.757*x3 + 0.216*x4 - 0.317*x5 + 0.293*x6 - 0.243*x7 + "
    "0.817*x8 - 0.794*x9 + 0.134*x10 - 0.111*x11 + 0.543*x12) > 0\n"
    "1.7545470000000005 - (0.225*x1 + 2.55*x2 + 1.499*x3 + 1.497*x4 - 2.04*x5 - 0.34*x6 - 0.609*x7 "
    "+ 0.533*x8 - 2.279*x9 + 1.174*x10 + 1.067*x11 - 1.302*x12) > 0\n"
    "-2.184335 - (-0.979*x1 - 0.801*x2 + 0.043*x3 + 0.641*x4 + 2.048*x5 - 0.197*x6 + 0.768*x7 + "
    "0.155*x8 + 1.76*x9 + 0.742*x10 + 1.369*x11 - 1.078*x12) > 0\n"
    "-2.303229 - (-0.192*x1 - 0.814*x2 + 1.505*x3 + 0.658*x4 - 0.305*x5 - 0.452*x6 + 0.485*x7 - "
    "0.701*x8 - 0.931*x9 + 0.481*x10 + 2.463*x11 - 0.246*x12) > 0\n"
    "-2.2867569999999997 - (-0.556*x1 - 1.171*x2 - 1.335*x3 + 0.525*x4 + 0.851*x5 + 0.009*x6 + "
    "0.333*x7 + 0.116*x8 + 0.139*x9 - 1.526*x10 - 0.458*x11 + 0.111*x12) > 0\n"
    "3.2171269999999996 - (-0.783*x1 - 0.476*x2 - 0.819*x3 - 0.333*x4 + 0.853*x5 - 0.407*x6 - "
    "0.154*x7 + 0.814*x8 + 0.645*x9 + 1.695*x10 - 2.09*x11 + 0.857*x12) > 0\n"
    "1.1212180000000003 - (-0.482*x1 + 0.135*x2 + 0.838*x3 + 1.083*x4 + 1.039*x5 + 0.155*x6 + "
    "1.61*x7 - 0.283*x8 - 0.141*x9 + 0.799*x10 - 0.551*x11 + 2.161*x12) > 0\n"
    "3.573445 - (1.019*x1 + 2.176*x2 - 0.027*x3 - 0.383*x4 + 0.167*x5 + 0.735*x6 - 0.587*x7 + "
    "0.38*x8 - 0.017*x9 + 1.616*x10 - 0.663*x11 + 1.046*x12) > 0\n"
    "-0.6970200000000001 - (-0.644*x1 - 0.961*x2 - 0.71*x3 - 1.19*x4 + 0.146*x5 + 1.031*x6 + "
    "0.164*x7 + 0.624*x8 + 1.632*x9 + 0.27*x10 + 0.195*x11 - 0.275*x12) > 0\n"
    "-2.754335 - (-1.608*x1 + 0.76*x2 - 1.756*x3 + 0.653*x4 - 0.014*x5 + 1.127*x6 - 0.068*x7 - "
    "0.823*x8 + 0.358*x9 - 0.56*x10 - 0.181*x11 + 0.042*x12) > 0\n"
    "1.8191320000000002 - (-0.135*x1 - 0.189*x2 - 0.832*x3 - 0.189*x4 - 2.138*x5 - 0.157*x6 - "
    "1.198*x7 + 1.12*x8 + 1.27*x9 - 1.951*x10 + 0.145*x11 - 0.126*x12) > 0\n"
    "1.8653279999999997 - (-1.047*x1 + 0.532*x2 - 0.462*x3 - 1.768*x4 - 0.267*x5 - 0.148*x6 + "
    "0.106*x7 - 1.231*x8 + 0.616*x9 + 0.735*x10 - 1.146*x11 - 0.659*x12) > 0\n"
    "3.390877 - (-0.08*x1 - 0.566*x2 + 1.744*x3 + 0.208*x4 - 1.011*x5 - 0.788*x6 - 0.057*x7 + "
    "2.296*x8 - 0.178*x9 + 0.127*x10 + 0.514*x11 - 0.04*x12) > 0\n"
    "2.626804 - (2.281*x1 - 0.532*x2 + 0.744*x3 + 0.16*x4 + 0.621*x5 - 1.177*x6 + 1.768*x7 - "
    "0.122*x8 + 0.034*x9 - 0.935*x10 - 0.73*x11 + 0.564*x12) > 0\n"
    "0.9679910000000003 - (0.986*x1 + 0.753*x2 + 1.209*x3 + 0.714*x4 + 0.028*x5 + 0.837*x6 + "
    "0.594*x7 - 0.101*x8 + 0.726*x9 + 1.286*x10 + 0.235*x11 - 0.356*x12) > 0\n"
    "0.8953690000000001 - (0.719*x1 + 1.901*x2 - 0.211*x3 - 0.092*x4 - 0.136*x5 + 1.223*x6 - "
    "1.837*x7 + 0.366*x8 + 1.192*x9 - 0.813*x10 + 1.489*x11 + 0.535*x12) > 0\n"
    "1.6177840000000003 - (-0.549*x1 + 0.204*x2 - 1.534*x3 - 0.566*x4 + 1.827*x5 - 0.894*x6 + "
    "1.845*x7 - 0.082*x8 + 0.995*x9 + 0.044*x10 - 2.241*x11 - 0.573*x12) > 0\n"
    "-1.1061329999999996 - (0.19*x1 - 1.151*x2 - 1.347*x3 + 0.366*x4 - 0.649*x5 - 1.696*x6 - "
    "0.684*x7 + 0.861*x8 - 0.474*x9 + 0.935*x10 + 1.527*x11 + 0.033*x12) > 0\n"
    "-1.8838130000000004 - (-1.13*x1 - 1.302*x2 - 0.026*x3 + 0.881*x4 + 0.269*x5 + 0.547*x6 - "
    "0.443*x7 + 0.3*x8 - 0.471*x9 - 0.326*x10 - 1.292*x11 - 1.572*x12) > 0\n"
    "-3.778636000000001 - (-0.482*x1 - 1.108*x2 - 0.959*x3 + 0.671*x4 - 0.107*x5 + 2.914*x6 + "
    "0.926*x7 - 0.633*x8 + 0.778*x9 + 0.357*x10 - 0.686*x11 + 1.103*x12) > 0\n"
    "-0.43255499999999947 - (-0.775*x1 - 3.058*x2 + 0.794*x3 - 0.617*x4 + 1.486*x5 - 0.65*x6 - "
    "1.181*x7 + 1.548*x8 - 1.075*x9 + 0.203*x10 + 1.45*x11 + 0.114*x12) > 0\n"
    "1.239252 - (-0.081*x1 + 0.102*x2 + 0.839*x3 - 0.807*x4 + 0.611*x5 + 0.577*x6 + 2.333*x7 - "
    "0.337*x8 - 0.915*x9 + 0.736*x10 - 0.397*x11 + 0.289*x12) > 0\n"
    "1.085002 - (0.133*x1 + 1.168*x2 - 0.657*x3 - 0.092*x4 - 2.552*x5 - 0.89*x6 + 1.536*x7 - "
    "0.682*x8 - 0.701*x9 - 1.218*x10 + 0.58*x11 + 0.178*x12) > 0\n"
    "-2.366651 - (-1.187*x1 + 0.667*x2 + 0.26*x3 + 0.754*x4 - 0.641*x5 + 1.738*x6 + 0.41*x7 - "
    "0.117*x8 - 0.519*x9 - 0.245*x10 + 0.859*x11 - 0.269*x12) > 0\n"
    "4.3916949999999995 - (1.078*x1 + 0.581*x2 + 1.346*x3 + 0.814*x4 - 0.063*x5 - 1.909*x6 + "
    "0.299*x7 + 0.789*x8 + 0.163*x9 + 0.556*x10 - 0.472*x11 - 0.38*x12) > 0\n"
    "2.254618 - (-0.942*x1 + 1.362*x2 + 0.158*x3 - 0.492*x4 - 1.332*x5 - 0.153*x6 + 1.443*x7 + "
    "0.462*x8 - 0.725*x9 + 1.429*x10 + 1.429*x11 + 0.981*x12) > 0\n"
    "-0.40874799999999994 - (0.789*x1 + 1.156*x2 + 0.543*x3 + 0.775*x4 - 0.78*x5 + 1.5*x6 + "
    "0.231*x7 + 2.024*x8 - 2.042*x9 + 0.705*x10 + 0.981*x11 - 0.343*x12) > 0\n"
    "-0.37581300000000006 - (0.452*x1 + 0.748*x2 + 0.577*x3 - 0.54*x4 - 0.142*x5 + 1.019*x6 + "
    "1.277*x7 + 0.099*x8 + 0.077*x9 + 0.2*x10 + 1.038*x11 - 1.054*x12) > 0\n"
    "x1 | 0.0 -10.0 10.0\n"
    "x2 | 0.0 -10.0 10.0\n"
    "x3 | 0.0 -10.0 10.0\n"
    "x4 | 0.0 -10.0 10.0\n"
    "x5 | 0.0 -10.0 10.0\n"
    "x6 | 0.0 -10.0 10.0\n"
    "x7 | 0.0 -10.0 10.0\n"
    "x8 | 0.0 -10.0 10.0\n"
    "x9 | 0.0 -10.0 10.0\n"
    "x10 | 0.0 -10.0 10.0\n"
    "x11 | 0.0 -10.0 10.0\n"
    "x12 | 0.0 -10.0 10.0\n";
const double kThreeDecimalQp12x36FStar = 36.28979240678301;

// Forced GR far from 0: min (x - 1e155)^2 + (y - 1)^2 subject to
// x + y >= 1e150 from x = 1.0000001e155 has its minimum at (1e155, 1),
// where the row is slack. A difference over a step of the variable's own
// size leaves the doubles there, and a row whose constant is 1e150 must
// still keep its slope.
const char* const kFarFromZero =
    "min: (x - 1e155)^2 + (y - 1)^2\n"
    "x + y - 1e150 > 0\n"
    "x | 1.0000001e155 0 1e300\n"
    "y | 0 -10 10\n";

// Forced GR with two affine rows of far different constants: min (x - 1)^2 +
// (y - 2)^2 with x - y + 0.5 >= 0 binding (the first row, 1e300 - x - y, is
// slack everywhere in the box). The minimum is the projection of (1, 2) onto
// y = x + 0.5, (1.25, 1.75), f* = 0.125. Each row's slope is read over a
// step of its own constant's size; the second row read over the first's
// step leaves the doubles and loses its exact gradient.
const char* const kHugeConstantBesideAScaledRow =
    "min: (x-1)^2 + (y-2)^2\n"
    "1e300 - x - y > 0\n"
    "1e10*x - 1e10*y + 5e9 > 0\n"
    "x | 0 -10 10\n"
    "y | 0 -10 10\n";

TEST(LinearRowsQpGr, ReachesTheBuiltKktPointOfAThreeDecimalFamily) {
  const opttest::EngineRun run = opttest::SolveOnce(Engine::GR, kThreeDecimalQp12x36);
  ASSERT_TRUE(run.Report);
  rapidjson::Document d;
  d.Parse(run.Report->c_str());
  ASSERT_FALSE(d.HasParseError());
  const rapidjson::Value& out = d["Outputs"];
  ASSERT_TRUE(run.Converged) << out["Reason"].GetString();
  EXPECT_NEAR(out["Fopt"].GetDouble(), kThreeDecimalQp12x36FStar, 1e-9 * kThreeDecimalQp12x36FStar);
  EXPECT_LE(out["FeasibilityNorm"].GetDouble(), 1e-8);
}

TEST(LinearRowsQpGr, ReachesTheClosedFormFarFromZero) {
  const opttest::EngineRun run = opttest::SolveOnce(Engine::GR, kFarFromZero);
  ASSERT_TRUE(run.Report);
  rapidjson::Document d;
  d.Parse(run.Report->c_str());
  ASSERT_FALSE(d.HasParseError());
  const rapidjson::Value& out = d["Outputs"];
  ASSERT_TRUE(run.Converged) << out["Reason"].GetString();
  const auto x = out["Xopt"].GetArray();
  ASSERT_EQ(x.Size(), 2u);
  EXPECT_NEAR(x[0].GetDouble(), 1e155, 1e-12 * 1e155);
  EXPECT_NEAR(x[1].GetDouble(), 1, 1e-6);
}

TEST(LinearRowsQpGr, ReachesTheProjectionBesideAHugeConstant) {
  const opttest::EngineRun run = opttest::SolveOnce(Engine::GR, kHugeConstantBesideAScaledRow);
  ASSERT_TRUE(run.Report);
  rapidjson::Document d;
  d.Parse(run.Report->c_str());
  ASSERT_FALSE(d.HasParseError());
  const rapidjson::Value& out = d["Outputs"];
  ASSERT_TRUE(run.Converged) << out["Reason"].GetString();
  const auto x = out["Xopt"].GetArray();
  ASSERT_EQ(x.Size(), 2u);
  // With both rows read exactly the one active row's restoration lands on
  // it to rounding; a row that lost its gradient reached the same point but
  // no step from it passed the line search.
  EXPECT_NEAR(x[0].GetDouble(), 1.25, 1e-9);
  EXPECT_NEAR(x[1].GetDouble(), 1.75, 1e-9);
  EXPECT_NEAR(out["Fopt"].GetDouble(), 0.125, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AllEngines, LinearRowsQp,
                         ::testing::Values(Engine::AL, Engine::GR, Engine::BA),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return std::string(opttest::Name(info.param));
                         });

}  // namespace
}  // namespace varkolin
