#include <cmath>
#include <string>
#include <vector>

#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;
using regtest::Table;

std::vector<std::vector<double>> Rows(const rapidjson::Value& matrix) {
  std::vector<std::vector<double>> rows;
  for (const auto& row : matrix.GetArray()) {
    rows.emplace_back();
    for (const auto& cell : row.GetArray()) rows.back().push_back(cell.GetDouble());
  }
  return rows;
}

struct PlaneCase {
  const char* what;
  bool origin;
};

class MultilinearReport : public ::testing::TestWithParam<PlaneCase> {};

// y = 0.5 + 2a − b + 0.25c exactly (no constant through the origin), with c
// a definition computed from the table: the report's inputs are the rows as
// the fit saw them, row by row, and the fitted values and residuals add up
// to the observations.
TEST_P(MultilinearReport, InputsAreTheRowsAndTheFitIsExact) {
  const bool origin = GetParam().origin;
  const std::vector<double> a = {1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> b = {0.5, -1, 4, 2, 8, -3, 1};
  std::vector<double> y;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double c = a[i] * b[i];
    y.push_back((origin ? 0.0 : 0.5) + 2 * a[i] - b[i] + 0.25 * c);
  }
  Solve s(Table({"a", "b", "y"}, {a, b, y}) + "c = a*b\nmlinfit a, b, c, y" +
          (origin ? ", origin" : "") + "\n");
  ASSERT_TRUE(s.Ok) << s.Answer;

  const std::vector<std::vector<double>> rows = Rows(s.Report["Inputs"]["XValues"]);
  ASSERT_EQ(rows.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(rows[i], (std::vector<double>{a[i], b[i], a[i] * b[i]})) << "row " << i;
  }
  EXPECT_EQ(s.Numbers("Inputs", "YValues"), y);
  EXPECT_EQ(s.Report["Inputs"]["ThroughOrigin"].GetBool(), origin);
  EXPECT_EQ(s.Report["Inputs"]["XCaptions"][2].GetString(), std::string("c"));

  // Exact data: coefficients to the last few bits of the values (~10).
  const std::vector<double> expected =
      origin ? std::vector<double>{2, -1, 0.25} : std::vector<double>{0.5, 2, -1, 0.25};
  const std::vector<double> coefficients = s.Numbers("Outputs", "Coefficients");
  ASSERT_EQ(coefficients.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(coefficients[k], expected[k], 1e-12);
  const std::vector<double> fitted = s.Numbers("Outputs", "CalculatedY");
  const std::vector<double> residuals = s.Numbers("Outputs", "Residuals");
  ASSERT_EQ(fitted.size(), y.size());
  ASSERT_EQ(residuals.size(), y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    EXPECT_NEAR(fitted[i] + residuals[i], y[i], 1e-12);
    EXPECT_NEAR(residuals[i], 0.0, 1e-12);
  }
  EXPECT_NEAR(s.Statistic("R2"), 1.0, 1e-14);
  EXPECT_EQ(s.Report["Outputs"]["General"]["Independent variables"].GetInt(), 3);
  EXPECT_EQ(s.Report["Outputs"]["General"]["Sample data"].GetInt(), 7);
}

INSTANTIATE_TEST_SUITE_P(Regression, MultilinearReport,
                         ::testing::Values(PlaneCase{"with a constant", false},
                                           PlaneCase{"through the origin", true}),
                         [](const auto& info) {
                           return info.param.origin ? "Origin" : "Constant";
                         });

// The report quotes the program as it was given, control characters and
// non-ASCII text included, and a second solve of the same engine (after the
// first let the program's lines go) answers the same report.
TEST(MultilinearReport, QuotesTheSourceAndRepeatsItself) {
  const std::string program = "# caf\xC3\xA9 \"quoted\"\tnote\r\n" +
                              Table({"x", "y"}, {{1, 2, 3, 4}, {3, 5, 7, 9.5}}) + "mlinfit x, y\n";
  Solve s(program);
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_EQ(std::string(s.Report["Source"].GetString(), s.Report["Source"].GetStringLength()),
            program);
  EXPECT_NE(s.Answer.find(R"("Source":"# caf)"
                          "\xC3\xA9"
                          R"( \"quoted\"\tnote\r\n[\n)"),
            std::string::npos);
  const auto [again, ok] = s.Engine->SolveRegressionToJson();
  EXPECT_TRUE(ok);
  EXPECT_EQ(again, s.Answer);
}

}  // namespace
}  // namespace varkolin
