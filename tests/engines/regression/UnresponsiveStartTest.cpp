#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/nist/NlsData.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

const char* const kUnresponsive =
    "Error: the model does not respond to its parameters at the starting values (its "
    "derivatives with respect to every parameter vanish over the data), so the fit could not "
    "move from them. Try other starting values, for example ones that place the model's "
    "features within the range of the data.";

nls::Dataset Eckerle4() {
  for (const nls::Problem& p : nls::Problems()) {
    if (std::string(p.Name) == "Eckerle4") {
      return nls::Load(p, std::string(VARKOLIN_TESTDATA_DIR) + "/strd/nls");
    }
  }
  throw std::runtime_error("no Eckerle4");
}

// Eckerle4 from twice its first start puts the peak at x = 1000, while the
// data lie between 400 and 500: the model and its derivatives are below
// 1e-100 at every row, every fitter sees a zero gradient and stops where it
// started. That is no solution, whichever fitter ran.
TEST(UnresponsiveStart, IsNotReportedSolved) {
  nls::Dataset d = Eckerle4();
  for (double& b : d.Starts[0]) b *= 2;
  for (const char* hint :
       {"", "#@NLR_SOLUTION_METHOD_INDEX = 0\n", "#@NLR_SOLUTION_METHOD_INDEX = 1\n",
        "#@NLR_SOLUTION_METHOD_INDEX = 2\n"}) {
    const regtest::Solve s(nls::Program(d, 0, hint));
    EXPECT_FALSE(s.Ok) << hint;
    EXPECT_EQ(s.Answer, kUnresponsive) << hint;
  }
}

// Parameters that do not move are not the fault by themselves: started at
// the certified solution, where the model responds to every parameter, the
// fit stays there and is solved.
TEST(UnresponsiveStart, AStartAtTheSolutionIsSolved) {
  nls::Dataset d = Eckerle4();
  d.Starts[0] = d.Certified;
  const regtest::Solve s(nls::Program(d, 0));
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> values = s.Numbers("Outputs", "ModelValues");
  for (std::size_t j = 0; j < values.size(); ++j) {
    EXPECT_GE(nls::Lre(values[j], d.Certified[j]), 6.0) << "b" << j + 1;
  }
}

}  // namespace
}  // namespace varkolin
