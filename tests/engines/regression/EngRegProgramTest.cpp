/*
 * Runs whole programs through Solve and checks the JSON report and the plain-text answers. NIST
 * certified linear problems are rebuilt as polyfit or mlinfit programs and judged by correct
 * significant digits. Closed-form polynomial and multilinear fits are checked against
 * hand-computed coefficients, half-widths and statistics. Tabulated data are integrated, and the
 * integrate command's plain-text refusals are pinned. The last tests cover dispatch, the nonlinear
 * model record, and direct calls to the polynomial solver that skip the data step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/nist/NistData.h"
#include "tests/engines/regression/RegressionTestSupport.h"

namespace varkolin {
namespace {

using regtest::Solve;
using regtest::Table;

// ---- Certified NIST problems written as programs --------------------------

std::string ProgramOf(const nist::Dataset& d) {
  // The mlinfit branch names x1 to x6 and y, so every non-polynomial dataset must have columns
  // named exactly that way.
  std::string program = Table(d.Columns, d.Values);
  if (d.Polynomial) {
    // For example, Degree 2 with Constant false gives "polyfit x, y, 2, origin".
    program += "polyfit x, y, " + std::to_string(d.Degree) + (d.Constant ? "" : ", origin") + "\n";
  } else {
    program += "mlinfit x1, x2, x3, x4, x5, x6, y\n";
  }
  return program;
}

// The parameter is a dataset name from nist::Names(), loaded again in each test.
class NistProgram : public ::testing::TestWithParam<std::string> {};

// The report's coefficients to 7 significant digits; the standard errors
// (half-width / t), the residual SD (√Variance) and R² to 6.
TEST_P(NistProgram, ReportMeetsTheCertifiedValues) {
  const nist::Dataset d = nist::Load(GetParam());
  Solve s(ProgramOf(d));
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_STREQ(s.Report["ProgType"].GetString(), d.Polynomial ? "PREG" : "MLREG");
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  const std::vector<double> conf = s.Numbers("Outputs", "Conf");
  ASSERT_EQ(c.size(), d.Coefficients.size());
  // N is the row count taken from the first column. Dividing each Conf half-width by t with N − p
  // degrees of freedom turns it back into a standard error.
  const int N = static_cast<int>(d.Values[0].size());
  const double t = REG::Td(N - static_cast<int>(c.size()));
  // The largest absolute certified coefficient is passed as the extra argument to CorrectDigits
  // for the standard errors and the residual SD, but not for the coefficients or R².
  double largest = 0;
  for (double v : d.Coefficients) largest = std::max(largest, std::fabs(v));
  for (std::size_t j = 0; j < c.size(); ++j) {
    EXPECT_GE(nist::CorrectDigits(c[j], d.Coefficients[j]), 7.0) << d.Name << " b" << j;
    EXPECT_GE(nist::CorrectDigits(conf[j] / t, d.StandardErrors[j], largest), 6.0)
        << d.Name << " se" << j;
  }
  // Variance is the residual variance, so its square root is compared with the certified residual
  // SD.
  EXPECT_GE(nist::CorrectDigits(std::sqrt(s.Statistic("Variance")), d.ResidualSd, largest), 6.0)
      << d.Name;
  EXPECT_GE(nist::CorrectDigits(s.Statistic("R2"), d.RSquared), 6.0) << d.Name;
}

INSTANTIATE_TEST_SUITE_P(Certified, NistProgram, ::testing::ValuesIn(nist::Names()));

// ---- Closed-form fits ------------------------------------------------------

TEST(PolynomialProgram, ExactQuadraticGivesItsCoefficients) {
  // Eight points x = −1, −0.5, …, 2.5 lie exactly on 1 + 2x + 3x², and the coefficients come back
  // in ascending powers.
  std::vector<double> x, y;
  for (int i = 0; i < 8; ++i) {
    x.push_back(i * 0.5 - 1);
    y.push_back(1 + 2 * x.back() + 3 * x.back() * x.back());
  }
  Solve s(Table({"x", "y"}, {x, y}) + "polyfit x, y, 2\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 1, 1e-12);
  EXPECT_NEAR(c[1], 2, 1e-12);
  EXPECT_NEAR(c[2], 3, 1e-12);
  EXPECT_NEAR(s.Statistic("R2"), 1, 1e-14);
  EXPECT_EQ(s.Report["ProgSubTypeID"].GetInt(), 10);
  for (double r : s.Numbers("Outputs", "Residuals")) EXPECT_NEAR(r, 0, 1e-12);
}

// y = ±1e300: the coefficients and residuals are finite, but the sum of
// squared residuals (and with it the variance) is beyond double precision.
// The report must say which statistics are not numbers.
TEST(LinearFitReports, NonFiniteStatisticsAreNamedInAWarning) {
  // Each squared residual is near 1e600, which overflows, so the Variance statistic is written as
  // a JSON string instead of a number.
  const std::vector<double> x{1, 2, 3, 4}, y{1e300, -1e300, 1e300, -1e300};
  const struct {
    std::string program;
  } cases[] = {
      {Table({"x", "y"}, {x, y}) + "polyfit x, y, 1\n"},
      {Table({"x", "y"}, {x, y}) + "mlinfit x, y\n"},
  };
  for (const auto& c : cases) {
    Solve s(c.program);
    ASSERT_TRUE(s.Ok) << s.Answer;
    EXPECT_TRUE(s.Report["Outputs"]["Statistics"]["Variance"].IsString()) << c.program;
    bool named = false;
    // named is overwritten by each matching Warning, so the last Warning about fit statistics is
    // the one that must mention Variance.
    for (const auto& row : s.Report["MessageRows"].GetArray()) {
      const std::string text = row["Message"].GetString();
      if (std::string(row["Severity"].GetString()) == "Warning" &&
          text.rfind("Warning: the fit statistic", 0) == 0) {
        named = text.find("Variance") != std::string::npos;
      }
    }
    EXPECT_TRUE(named) << c.program;
  }
  // An ordinary fit carries no such Warning.
  Solve plain(Table({"x", "y"}, {x, {1, 2.1, 2.9, 4.2}}) + "polyfit x, y, 1\n");
  ASSERT_TRUE(plain.Ok);
  // The ordinary data give a finite variance and a WarningsCount of 0.
  EXPECT_EQ(plain.Report["WarningsCount"].GetInt(), 0);
}

// A cubic in calendar years: the normal equations in raw powers of x lose
// every digit here; the fit must still return the generating polynomial.
TEST(PolynomialProgram, CubicOverCalendarYearsIsRecovered) {
  std::vector<double> x, y;
  // Twenty-one years, with u = year − 2000 running from −10 to 10.
  for (int year = 1990; year <= 2010; ++year) {
    const double u = year - 2000;
    x.push_back(year);
    y.push_back(5 + 0.5 * u - 0.25 * u * u + 0.01 * u * u * u);
  }
  Solve s(Table({"year", "v"}, {x, y}) + "polyfit year, v, 3\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  // The x³ term alone is near 8e7 here, so coefficients rounded to doubles
  // reproduce y only to a few ulps of that: about 4e-8.
  for (double r : s.Numbers("Outputs", "Residuals")) EXPECT_NEAR(r, 0, 1e-7);
  // Coefficients of x^k from expanding the polynomial in u = x − 2000.
  const double a = 2000;
  // Expanding in powers of x with a = 2000 gives about −81000995, 121000.5, −60.25 and 0.01. The
  // constant term is the one most exposed to cancellation, hence the relative tolerance below.
  const std::vector<double> expected = {5 - 0.5 * a - 0.25 * a * a - 0.01 * a * a * a,
                                        0.5 + 0.5 * a + 0.03 * a * a, -0.25 - 0.03 * a, 0.01};
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  for (std::size_t k = 0; k < 4; ++k) {
    // A relative tolerance of 1e-9 per coefficient, so each power is judged on its own scale.
    EXPECT_NEAR(c[k], expected[k], 1e-9 * std::fabs(expected[k])) << "x^" << k;
  }
}

TEST(PolynomialProgram, LineAndLineThroughOrigin) {
  // y = 2x exactly, so the full line has intercept 0 and slope 2, and the origin fit has a single
  // coefficient of 2.
  const std::string table = Table({"x", "y"}, {{1, 2, 3}, {2, 4, 6}});
  Solve line(table + "polyfit x, y, 1\n");
  ASSERT_TRUE(line.Ok) << line.Answer;
  // A degree-1 fit is reported with sub-type 12, where the quadratic above gave 10.
  EXPECT_EQ(line.Report["ProgSubTypeID"].GetInt(), 12);
  const std::vector<double> c = line.Numbers("Outputs", "Coefficients");
  EXPECT_NEAR(c[0], 0, 1e-13);
  EXPECT_NEAR(c[1], 2, 1e-13);
  Solve origin(table + "polyfit x, y, 1, origin\n");
  ASSERT_TRUE(origin.Ok) << origin.Answer;
  ASSERT_EQ(origin.Numbers("Outputs", "Coefficients").size(), 1u);
  EXPECT_NEAR(origin.Numbers("Outputs", "Coefficients")[0], 2, 1e-14);
  EXPECT_TRUE(origin.Report["Inputs"]["ThroughOrigin"].GetBool());
}

// As many coefficients as points: no degrees of freedom, so the interval
// half-widths are undefined and written "NaN" (not 0).
TEST(PolynomialProgram, ExactFitWithoutDegreesOfFreedomHasNaNHalfWidths) {
  // Three points and three coefficients leave N − p = 0 degrees of freedom.
  Solve s(Table({"x", "y"}, {{0, 1, 2}, {1, 2, 5}}) + "polyfit x, y, 2\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  for (const auto& v : s.Report["Outputs"]["Conf"].GetArray()) {
    ASSERT_TRUE(v.IsString());
    EXPECT_STREQ(v.GetString(), "NaN");
  }
  // With no degrees of freedom, AdjustedR2 is reported as 0 and Variance as 1e99 rather than as
  // non-numbers.
  EXPECT_EQ(s.Statistic("AdjustedR2"), 0);
  EXPECT_EQ(s.Statistic("Variance"), 1e99);
}

TEST(PolynomialProgram, SameXInEveryRowIsASingularFit) {
  // Equal x values make the constant and x columns proportional. Solve is given false so the fit
  // runs only in the explicit call below, where its exception can be caught.
  Solve s(Table({"x", "y"}, {{0.1, 0.1, 0.1, 0.1}, {1, 2, 3, 4}}) + "polyfit x, y, 1\n", false);
  // The data step finds nothing wrong, so the failure comes from the solve alone.
  ASSERT_FALSE(s.Engine->MessagesHaveError());
  try {
    s.Engine->SolveRegressionToJson();
    FAIL() << "expected the singular-matrix error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Singular matrix when evaluating inverse matrix");
  }
}

TEST(PolynomialProgram, ReportKeysComeInTheirOrder) {
  // The hint line "#@ some_hint = 3" must appear under Inputs.Hints as the string "3", and
  // "polyfit x y 2" uses the space-separated form.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4}, {1, 4, 9, 15}}) + "#@ some_hint = 3\npolyfit x y 2\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  std::vector<std::string> keys;
  // Members are read in the object's own order, so the test pins the order the keys are written
  // in, not only that they are present.
  for (const auto& m : s.Report.GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"VKVer", "ProgType", "ProgSubTypeID", "Source", "Inputs",
                                      "Outputs", "ErrorsCount", "WarningsCount", "InfosCount",
                                      "ErrorMessage", "Messages", "MessageRows"}));
  keys.clear();
  for (const auto& m : s.Report["Inputs"].GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"XCaption", "YCaption", "ThroughOrigin", "PolynomialDegree",
                                      "XValues", "YValues", "Derivative", "Integral", "Hints"}));
  keys.clear();
  for (const auto& m : s.Report["Outputs"].GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"Coefficients", "Conf", "Statistics", "CalculatedY",
                                            "Residuals"}));
  EXPECT_STREQ(s.Report["Inputs"]["Hints"]["some_hint"].GetString(), "3");
  // The three Infos are the usual summary, and the Messages array carries each one as a string
  // prefixed "-Infor- ".
  EXPECT_EQ(s.Report["InfosCount"].GetInt(), 3);
  EXPECT_STREQ(s.Report["Messages"][2].GetString(), "-Infor- Regression command: polyfit x y 2");
}

TEST(MultilinearProgram, ExactPlaneGivesItsCoefficients) {
  // Six rows lying exactly on y = 1 + 2·x1 + 3·x2.
  const std::vector<double> x1 = {0, 1, 2, 3, 1, 4};
  const std::vector<double> x2 = {1, 0, 5, 2, 2, 7};
  std::vector<double> y;
  for (std::size_t i = 0; i < x1.size(); ++i) y.push_back(1 + 2 * x1[i] + 3 * x2[i]);
  Solve s(Table({"x1", "x2", "y"}, {x1, x2, y}) + "mlinfit x1, x2, y\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 1, 1e-12);
  EXPECT_NEAR(c[1], 2, 1e-12);
  EXPECT_NEAR(c[2], 3, 1e-12);
  EXPECT_NEAR(s.Statistic("R2"), 1, 1e-14);
  EXPECT_EQ(s.Report["Outputs"]["General"]["Independent variables"].GetInt(), 2);
  EXPECT_EQ(s.Report["Outputs"]["General"]["Sample data"].GetInt(), 6);
  // Each XValues row holds only the two regressors, and row 1 is (x1, x2) = (1, 0), so the next
  // check reads 0.
  EXPECT_EQ(s.Report["Inputs"]["XValues"][1].Size(), 2u);  // no constant column
  EXPECT_EQ(s.Report["Inputs"]["XValues"][1][1].GetDouble(), 0);
  EXPECT_EQ(s.Report["ProgSubTypeID"].GetInt(), 14);
}

// y = 1 + 2x with the textbook line fit: slope se = √(σ²/Sxx) and the
// interval uses t(0.975, N − 2).
TEST(MultilinearProgram, HalfWidthsUseTheExactStudentQuantile) {
  // For these data the hand results are x̄ = 3, ȳ = 35.1/5 = 7.02 and residuals 0.06, −0.13, 0.18,
  // −0.21, 0.1, whose squares sum to SSE = 0.107.
  const std::vector<double> x = {1, 2, 3, 4, 5};
  const std::vector<double> y = {3.1, 4.9, 7.2, 8.8, 11.1};
  Solve s(Table({"x", "y"}, {x, y}) + "mlinfit x, y\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  // Hand computation: Sxx = 10, Sxy = 19.9, slope 1.99, intercept
  // 7.02 − 3·1.99 = 1.05, SSE = 0.107.
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  EXPECT_NEAR(c[0], 1.05, 1e-12);
  EXPECT_NEAR(c[1], 1.99, 1e-12);
  const double sse = 0.107;
  const double t3 = 3.182446305284263;  // t(0.975, 3), tables to all digits
  // σ² = SSE/(N − 2) = SSE/3. The slope's se is √(σ²/Sxx), and the intercept's is √(σ²(1/N +
  // x̄²/Sxx)) = √(σ²(1/5 + 9/10)).
  EXPECT_NEAR(s.Numbers("Outputs", "Conf")[1], std::sqrt(sse / 3 / 10) * t3, 1e-12);
  EXPECT_NEAR(s.Numbers("Outputs", "Conf")[0], std::sqrt(sse / 3 * (1.0 / 5 + 9.0 / 10)) * t3,
              1e-12);
  // RMSD is pinned as √SSE / N, about 0.0654 here.
  EXPECT_NEAR(s.Statistic("RMSD"), std::sqrt(sse) / 5, 1e-13);
}

TEST(MultilinearProgram, RepeatedVariableIsSingular) {
  // Listing x twice gives two identical regressor columns. Any std::exception is accepted, unlike
  // the polynomial test, which pins the text.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4}, {2, 3, 5, 4}}) + "mlinfit x, x, y\n", false);
  ASSERT_FALSE(s.Engine->MessagesHaveError());
  EXPECT_THROW(s.Engine->SolveRegressionToJson(), std::exception);
}

// The same plain text, with its lone "\r", is answered in two cases: two rows for three
// coefficients, and three rows for two coefficients through the origin.
TEST(MultilinearProgram, TooFewRowsAnswersThePlainText) {
  const std::string text =
      "Insufficient data sets for regression. Either reduce the number of independent variables "
      "or add data sets.\rCalculation aborted.";
  Solve withConstant(Table({"a", "b", "y"}, {{1, 2}, {3, 1}, {5, 6}}) + "mlinfit a, b, y\n");
  EXPECT_FALSE(withConstant.Ok);
  EXPECT_EQ(withConstant.Answer, text);
  Solve origin(Table({"a", "b", "y"}, {{1, 2, 4}, {3, 1, 2}, {5, 6, 1}}) +
               "mlinfit a, b, y, origin\n");
  EXPECT_FALSE(origin.Ok);
  EXPECT_EQ(origin.Answer, text);
}

// ---- Integration -----------------------------------------------------------

class IntegrateSquare : public ::testing::TestWithParam<const char*> {};

// x² tabulated at 51 points on [0, 1]: every method gives 1/3 to 1e-4.
// Piecewise-linear interpolation overestimates by h²/12 · ∫f'' = h²/6 =
// 6.7e-5 at h = 0.02; the cubic interpolants are far closer.
TEST_P(IntegrateSquare, GivesOneThird) {
  // h = 1/50 = 0.02, so the linear rule's error h²/6 is about 6.7e-5, inside the 1e-4 tolerance.
  std::vector<double> x, y;
  for (int i = 0; i <= 50; ++i) {
    x.push_back(i / 50.0);
    y.push_back(x.back() * x.back());
  }
  // The empty parameter leaves a trailing space and no method name, so the default method is used.
  Solve s(Table({"x", "y"}, {x, y}) + "integrate y(x) 0 1 " + GetParam() + "\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_NEAR(s.Report["Outputs"]["IntegVal"].GetDouble(), 1.0 / 3.0, 1e-4) << GetParam();
  EXPECT_STREQ(s.Report["ProgType"].GetString(), "IREG");
  // The sub-type is the same 32 for every method tried.
  EXPECT_EQ(s.Report["ProgSubTypeID"].GetInt(), 32);
}

INSTANTIATE_TEST_SUITE_P(Methods, IntegrateSquare, ::testing::Values("ccs", "akm", "lin", ""));

TEST(IntegrateProgram, DescendingRowsAreSortedAndDefaultsApply) {
  // The rows are given in descending x. The report lists them ascending, so XValues[0] is 0 and
  // YValues[4] is 8, the y of x = 4.
  Solve s(Table({"x", "y"}, {{4, 3, 2, 1, 0}, {8, 6, 4, 2, 0}}) + "integrate y(x) 0 4\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_NEAR(s.Report["Outputs"]["IntegVal"].GetDouble(), 16, 1e-12);  // Akima on a line
  // With no count given, 100 sections are used, giving 101 interpolated x values, and the method
  // defaults to Akima.
  EXPECT_EQ(s.Report["Inputs"]["IntegrationIntervals"].GetInt(), 100);
  EXPECT_EQ(s.Report["Outputs"]["InterpolatedX"].Size(), 101u);
  EXPECT_STREQ(s.Report["Inputs"]["InterpolationModelName"].GetString(), "AkimaIntegration");
  EXPECT_EQ(s.Report["Inputs"]["XValues"][0].GetDouble(), 0);
  EXPECT_EQ(s.Report["Inputs"]["YValues"][4].GetDouble(), 8);
}

// An integrate command and the exact plain text it must answer, trailing spaces included.
struct PlainAnswer {
  const char* command;
  const char* answer;
};

class IntegratePlainAnswers : public ::testing::TestWithParam<PlainAnswer> {};

// Refusals answered as plain text, without a report.
TEST_P(IntegratePlainAnswers, AnswerTheirText) {
  const auto& c = GetParam();
  // Data x = 0 to 5 with y = x², so the valid bounds are 0 and 5.
  Solve s(Table({"x", "y"}, {{0, 1, 2, 3, 4, 5}, {0, 1, 4, 9, 16, 25}}) + c.command + "\n");
  EXPECT_FALSE(s.Ok);
  EXPECT_EQ(s.Answer, c.answer) << c.command;
}

// The bounds must be numbers and must lie within [0, 5] whatever their order. Each one is compared
// with the data range on its own side, for example 7 > 5 is reported against x1. The section count
// must lie from 1 to 1000000; 2000000000 still fits in an int, yet it is refused.
INSTANTIATE_TEST_SUITE_P(
    Integration, IntegratePlainAnswers,
    ::testing::Values(
        PlainAnswer{"integrate y(x) a 4",
                    "Invalid x1 value for the integration model. Must be numeric. "},
        PlainAnswer{"integrate y(x) 0 b",
                    "Invalid x2 value for the integration model. Must be numeric. "},
        PlainAnswer{"integrate y(x) -0.5 4",
                    "Error. Lower bound of integration range (x1=-0.5) must be within the "
                    "independent variable values array. -0.5 < 0"},
        PlainAnswer{"integrate y(x) 0 5.25",
                    "Error. Upper bound of integration range (x2=5.25) must be within the "
                    "independent variable values array. 5.25 > 5"},
        // Both bounds inside the data, also when they are swapped.
        PlainAnswer{"integrate y(x) 7 1",
                    "Error. Lower bound of integration range (x1=7) must be within the "
                    "independent variable values array. 7 > 5"},
        PlainAnswer{"integrate y(x) 0 -2",
                    "Error. Upper bound of integration range (x2=-2) must be within the "
                    "independent variable values array. -2 < 0"},
        // The section count: at least one, at most a million.
        PlainAnswer{"integrate y(x) 0 4 0 lin",
                    "Error. Number of integration sections (n=0) must be an integer from 1 to "
                    "1000000. "},
        PlainAnswer{"integrate y(x) 0 4 -20 lin",
                    "Error. Number of integration sections (n=-20) must be an integer from 1 to "
                    "1000000. "},
        PlainAnswer{"integrate y(x) 0 4 2000000000",
                    "Error. Number of integration sections (n=2000000000) must be an integer "
                    "from 1 to 1000000. "}));

TEST(IntegrateProgram, SwappedBoundsInsideTheDataGiveANegativeIntegral) {
  // With y = 1, integrating from 4 down to 1 gives −(4 − 1) = −3 instead of a refusal.
  Solve s(Table({"x", "y"}, {{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}}) +
          "integrate y(x) 4 1 10 lin\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_NEAR(s.Report["Outputs"]["IntegVal"].GetDouble(), -3, 1e-12);
}

TEST(IntegrateProgram, DuplicateXValuesAreRefused) {
  // x = 2 appears twice, which is counted as 1 duplicate.
  Solve s(Table({"x", "y"}, {{1, 2, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}}) +
          "integrate y(x) 1 3 10 lin\n");
  EXPECT_FALSE(s.Ok);
  EXPECT_EQ(s.Answer,
            "Error. Integration input values error. The independent array x has 1 duplicate "
            "values");
}

// Values beyond the double range overflow the integral; that is no answer.
TEST(IntegrateProgram, NonFiniteIntegralIsRefused) {
  // 1e308 over a width of 5 is about 5e308, past the largest double of about 1.8e308, so the
  // integral is infinite. Only the start of the text is pinned.
  Solve s(Table({"x", "y"}, {{0, 1, 2, 3, 4, 5}, {1e308, 1e308, 1e308, 1e308, 1e308, 1e308}}) +
          "integrate y(x) 0 5 10 lin\n");
  EXPECT_FALSE(s.Ok);
  EXPECT_EQ(s.Answer.rfind("Error. Integration input values error. The integral of y over x is "
                           "not a finite number",
                           0),
            0u)
      << s.Answer;
}

TEST(IntegrateProgram, AkimaNeedsFivePoints) {
  // Only four points with the default Akima method. Solve is given false so that the
  // invalid_argument thrown by the solve can be caught here.
  Solve s(Table({"x", "y"}, {{0, 1, 2, 3}, {0, 1, 4, 9}}) + "integrate y(x) 0 3\n", false);
  try {
    s.Engine->SolveRegressionToJson();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "At least 5 data points are required for Akima interpolation.");
  }
}

// ---- Dispatch --------------------------------------------------------------

TEST(Dispatch, NoCommandAndDataStepErrors) {
  EngReg empty;
  // An engine given no program answers "No model found" with false.
  EXPECT_EQ(empty.SolveRegressionToJson(), (std::pair<std::string, bool>{"No model found", false}));
  Solve failed(Table({"x", "y"}, {{1, 2, 3}, {1, 2, 3}}) + "polyfit x, q, 1\n");
  EXPECT_FALSE(failed.Ok);
  // A data-step error, here the unknown q, leads to Ok false with an empty answer text.
  EXPECT_EQ(failed.Answer, "");
}

TEST(Dispatch, NonlinearCommandFillsTheModelRecord) {
  // b carries a guess with bounds, 0.5 in [0, 3], while a has a guess only.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4}, {2, 4, 8, 16}}) +
          "m(a) = 1\nm(b) = 0.5, 0, 3\nnlinfit y = a*exp(b*x)\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_STREQ(s.Report["ProgType"].GetString(), "NLREG");
  const REG::nlreg_strings_struct& m = s.Engine->NonlinearModel;
  EXPECT_EQ(m.ParameterCount, 2);
  EXPECT_EQ(m.IndependentCount, 1);
  EXPECT_EQ(m.DependentName, "y");
  EXPECT_EQ(m.ModelText, "a*exp(b*x)");
  EXPECT_EQ(m.ModelParser.VariableNames(), (std::vector<std::string>{"a", "b", "x"}));
  // Entry 0 is 0 and the guesses for a and b follow, in order.
  EXPECT_EQ(m.InitialGuesses, (std::vector<double>{0, 1, 0.5}));
}

// Explicit definitions become columns, in dependency order.
TEST(Dispatch, ExplicitDefinitionsAreFittedLikeColumns) {
  // b = a + 1 = 2x + 1 gives 3, 5, 7, 9, which equals y, so the fit of y on b has intercept 0 and
  // slope 1.
  Solve s(Table({"x", "y"}, {{1, 2, 3, 4}, {3, 5, 7, 9}}) +
          "b = a + 1\na = 2*x\npolyfit b, y, 1\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  // b = 2x + 1, y = 2x + 1 = b.
  const std::vector<double> c = s.Numbers("Outputs", "Coefficients");
  EXPECT_NEAR(c[0], 0, 1e-13);
  EXPECT_NEAR(c[1], 1, 1e-13);
  // The reported XValues are b's computed values, not the table's x.
  EXPECT_EQ(s.Numbers("Inputs", "XValues"), (std::vector<double>{3, 5, 7, 9}));
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

TEST(MultilinearProgram, OriginWithoutRegressorsLeavesTheDataAsResiduals) {
  // With a single column and origin, x is the dependent variable and no regressors remain. There
  // are no coefficients, every fitted value is 0 and the residuals equal the data.
  regtest::Solve s(regtest::Table({"x"}, {{1, 2, 3}}) + "mlinfit x, origin\n");
  ASSERT_TRUE(s.Ok) << s.Answer;
  EXPECT_TRUE(s.Numbers("Outputs", "Coefficients").empty());
  EXPECT_EQ(s.Numbers("Outputs", "CalculatedY"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(s.Numbers("Outputs", "Residuals"), (std::vector<double>{1, 2, 3}));
}

// Callers that skip the data step get the too-few-points texts.
TEST(PolynomialSolver, TooFewPointsAnswersThePlainText) {
  ProgramMetaData meta;
  // The points sit in rows 1 to N, columns 1 and 2, behind a zero row 0 and a zero column 0.
  const REG::Matrix one = {{0, 0, 0}, {0, 1, 2}};
  // Degree 2 through the origin has two coefficients, and the text asks for more than 1 point, so
  // a single point is refused.
  EXPECT_EQ(REG::Solve_Polynomial_RegressionToJson(meta, 1, one, "x", "y", true, 2, {}),
            (std::pair<std::string, bool>{
                "Too few data points to perform 2nd order polynomial regression through origin. "
                "Must have more than 1 points. ",
                false}));
  const REG::Matrix three = {{0, 0, 0}, {0, 1, 2}, {0, 2, 3}, {0, 3, 5}};
  // Degree 3 with a constant has four coefficients, and three points are refused, since the text
  // asks for more than 3.
  EXPECT_EQ(REG::Solve_Polynomial_RegressionToJson(meta, 3, three, "x", "y", false, 3, {}),
            (std::pair<std::string, bool>{
                "Too few data points to perform 3rd order polynomial regression. Must have more "
                "than 3 points. ",
                false}));
}

}  // namespace
}  // namespace varkolin
