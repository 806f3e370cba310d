/*
 * Tests helpers of `REG`. `Td` is checked as the 95% two-sided Student t critical value against
 * closed forms, printed tables and the normal limit. The fit statistics of `Eval_PR_statistics`
 * and `Eval_MR_statistics` are checked on small fits solvable by hand, and ordinal strings are
 * checked too. Finally, `AppendOverallStateAndMessages` must group messages by severity, and
 * `WriteMessageBlock` must serialise the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engines/regression/REG.h"

namespace varkolin {
namespace {

// Closed forms of the 95% two-sided critical value: ν = 1 is the Cauchy
// distribution, t = tan(0.475π); for ν = 2, t/√(2 + t²) = 0.95.
TEST(CriticalValue, MatchesClosedForms) {
  EXPECT_NEAR(REG::Td(1), std::tan(0.475 * std::numbers::pi), 1e-12);
  // Solving t²/(2 + t²) = 0.95² = 0.9025 gives t² = 2·0.9025 / (1 − 0.9025), so t ≈ 4.3027.
  EXPECT_NEAR(REG::Td(2), std::sqrt(2 * 0.9025 / (1 - 0.9025)), 1e-13);
}

// ν = 3 has a closed-form distribution function:
// P(|T| ≤ t) = (2/π)·(u/(1 + u²) + atan u), u = t/√3.
TEST(CriticalValue, ThreeDegreesHitTheClosedFormTail) {
  const double t = REG::Td(3);
  const double u = t / std::sqrt(3.0);
  EXPECT_NEAR(2 / std::numbers::pi * (u / (1 + u * u) + std::atan(u)), 0.95, 1e-14);
}

struct TableValue {
  // Degrees of freedom passed to `Td`.
  int dof;
  double t;  // printed tables, 6 decimals
};

class StudentTable : public ::testing::TestWithParam<TableValue> {};

// Beyond 30 degrees of freedom the printed critical values differ from a
// straight line between 2.042 and 1.96; the exact quantile follows them.
TEST_P(StudentTable, MatchesPrintedCriticalValues) {
  // 5e-7 is half a unit in the sixth printed decimal.
  EXPECT_NEAR(REG::Td(GetParam().dof), GetParam().t, 5e-7) << GetParam().dof;
}

INSTANTIATE_TEST_SUITE_P(Printed, StudentTable,
                         ::testing::Values(TableValue{4, 2.776445}, TableValue{10, 2.228139},
                                           TableValue{30, 2.042272}, TableValue{40, 2.021075},
                                           TableValue{60, 2.000298}, TableValue{120, 1.979930},
                                           TableValue{1000, 1.962339}));

TEST(CriticalValue, ManyDegreesApproachTheNormalQuantile) {
  EXPECT_NEAR(REG::Td(10000000), 1.959963984540054, 1e-6);
  // The strict decrease across 49, 50 and 51 checks that switching to the large-ν form leaves no
  // step up at the joint.
  EXPECT_GT(REG::Td(49), REG::Td(50));  // the large-ν form takes over near 50
  EXPECT_GT(REG::Td(50), REG::Td(51));
}

TEST(CriticalValue, NoDegreesOfFreedomHaveNoInterval) {
  // Zero or negative degrees of freedom give NaN rather than a value.
  EXPECT_TRUE(std::isnan(REG::Td(0)));
  EXPECT_TRUE(std::isnan(REG::Td(-1)));
}

TEST(RegHelpers, OrdinalNumbers) {
  const std::pair<int, const char*> cases[] = {
      {1, "1st"},     {2, "2nd"},       {3, "3rd"},   {4, "4th"},     {11, "11th"},
      {12, "12th"},   {13, "13th"},     {21, "21st"}, {111, "111th"}, {112, "112th"},
      {122, "122nd"}, {1003, "1003rd"}, {-1, "-1th"}};
  // 11, 12 and 13 take "th", as do 111 and 112, while 21 and 122 follow their last digit; −1 gets
  // "th".
  for (const auto& [n, text] : cases) EXPECT_EQ(REG::GetOrdinalNumberString(n), text);
}

// ---- Statistics on hand-checkable fits ------------------------------------

TEST(LinearFitStatistics, ExactLineHasZeroHalfWidths) {
  // Rows are 1-based with row 0 as padding; columns 1 and 2 are x and y on the exact line y = 2x +
  // 1.
  REG::Matrix data = {{0, 0, 0}, {0, 1, 3}, {0, 2, 5}, {0, 3, 7}};
  std::vector<double> c;
  NR_REG::polynomial_regression(data, 3, 1, c);
  double r2, adj, rmsd, var;
  std::vector<double> conf;
  REG::Eval_PR_statistics(data, 1, c, 3, true, r2, adj, rmsd, var, conf);
  EXPECT_NEAR(r2, 1, 1e-15);
  EXPECT_NEAR(adj, 1, 1e-15);
  EXPECT_NEAR(var, 0, 1e-28);
  EXPECT_NEAR(rmsd, 0, 1e-14);
  EXPECT_NEAR(conf[1], 0, 1e-12);
  EXPECT_NEAR(conf[2], 0, 1e-12);
}

TEST(LinearFitStatistics, ConstantResponseHasNoR2) {
  // Every y equals 2, so the total sum of squares is 0 and R² comes out non-finite.
  REG::Matrix data = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}, {0, 3, 2}, {0, 4, 2}};
  std::vector<double> c;
  NR_REG::polynomial_regression(data, 4, 1, c);
  double r2, adj, rmsd, var;
  std::vector<double> conf;
  REG::Eval_PR_statistics(data, 1, c, 4, true, r2, adj, rmsd, var, conf);
  EXPECT_FALSE(std::isfinite(r2));  // SST = 0
}

// Through the origin the model has no mean to compare with, so R² is taken
// about zero: 1 − SSE/Σy² (NIST's NoInt problems certify it so).
TEST(LinearFitStatistics, ThroughOriginUsesTheUncentredTotal) {
  // With x = 1, 2, 3 and y = 1, 3, 2: Σxy = 13, Σx² = 14 and Σy² = 14, so β = 13/14.
  REG::Matrix D = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  std::vector<double> y = {0, 1, 3, 2};
  std::vector<double> beta;
  NR_REG::nc_multiple_regression(D, y, 3, 1, beta);
  EXPECT_NEAR(beta[1], 13.0 / 14.0, 1e-15);
  double r2, adj, rmsd, var;
  std::vector<double> conf;
  REG::Eval_MR_statistics(D, y, 1, beta, 3, false, r2, adj, rmsd, var, conf);
  const double sse = 14.0 - 13.0 * 13.0 / 14.0;
  EXPECT_NEAR(r2, 1 - sse / 14.0, 1e-15);
  // n = 3 and one parameter give adjusted R² = 1 − (1 − R²)·3/2.
  EXPECT_NEAR(adj, 1 - (1 - r2) * 3 / 2, 1e-15);
  // The half-width is √(SSE/(n−1)/Σx²)·Td(n−1), with n − 1 = 2.
  EXPECT_NEAR(conf[1], std::sqrt(sse / 2 / 14.0) * REG::Td(2), 1e-14);
}

// ---- Message block ----------------------------------------------------------

TEST(RegressionMessageBlock, GroupsBySeverityAndTagsLines) {
  // The list mixes line numbers 4, 0 and −1, and an Error whose text already starts with a
  // "-Warning-" tag.
  const std::vector<MessageItem> messages = {
      {MessageSeverity::Info, "Regression command: polyfit x, y, 2", -1},
      {MessageSeverity::Error, "Error in line: 4; duplicate definition of the variable x", 4},
      {MessageSeverity::Warning, "careful", 0},
      {MessageSeverity::Error, "-Warning- second", -1}};
  const REG::MessageBlock b = REG::AppendOverallStateAndMessages(messages);
  // Errors come first in input order, then Warnings, then Infos. Only a positive line number gets
  // a "[Line n]" tag, and a leading severity tag in the text is replaced by the item's own.
  EXPECT_EQ(
      b.MessageTexts,
      (std::vector<std::string>{
          "-Error- [Line 4] Error in line: 4; duplicate definition of the variable x",
          "-Error- second", "-Warning- careful", "-Infor- Regression command: polyfit x, y, 2"}));
  // `ErrorText` is the untagged text of the first Error.
  EXPECT_EQ(b.ErrorText, "Error in line: 4; duplicate definition of the variable x");
  EXPECT_EQ(b.ErrorCount, 2);
  EXPECT_EQ(b.WarningCount, 1);
  EXPECT_EQ(b.InfoCount, 1);
  // `MessageRows` holds the original items in the same sorted order.
  EXPECT_EQ(b.MessageRows[0], messages[1]);
  EXPECT_EQ(b.MessageRows[3], messages[0]);

  // An empty list still writes every key, with zero counts, an empty error text and empty arrays.
  const REG::MessageBlock empty = REG::AppendOverallStateAndMessages({});
  HelperJsonWriter writer;
  REG::WriteMessageBlock(writer, empty);
  EXPECT_EQ(writer.FinalizeJson().value_or(""),
            "{\"ErrorsCount\":0,\"WarningsCount\":0,\"InfosCount\":0,\"ErrorMessage\":\"\","
            "\"Messages\":[],\"MessageRows\":[]}");
}

}  // namespace
}  // namespace varkolin
