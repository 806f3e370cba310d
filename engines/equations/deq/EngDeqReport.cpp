/*
 * Builds the JSON report of a differential-equation solution: header members, then the x,
 * dependent and explicit series rounded to the reporting digits, then solver settings and program
 * hints, then the overall state and messages. RoundToSignificantDigits limits each reported number
 * to the requested significant digits. When a step throws, WriteReportAfterException marks the
 * solve as failed and adds an error block. If the partly written report cannot take that block, it
 * rebuilds a minimal report instead.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>

#include "engines/equations/deq/EngDeq.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/ElapsedTimeText.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

// A writer that yields no finalized JSON gives an empty string.
std::string Finish(HelperJsonWriter& writer) {
  return writer.FinalizeJson().value_or(std::string());
}

}  // namespace

// Non-finite values, zero and non-positive digit counts come back unchanged. With digits 3 and
// 0.00123456: exponent -3, q about 1.23456, units 123, k -5, result 123 / 1e5 = 0.00123. With
// 9.996 the units round up to 1000 and k is -2, giving 10.
double EngDeq::RoundToSignificantDigits(int digits, double value) {
  if (!std::isfinite(value) || value == 0 || digits <= 0) return value;
  // Powers of ten that are exact doubles.
  static constexpr std::array<double, 23> kExact = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int exponent = static_cast<int>(std::floor(std::log10(std::abs(value))));
  const double p = std::pow(10.0, exponent);
  const double q = value / p;
  // The negated comparison also returns a NaN q unchanged. More than 16 digits is beyond what a
  // double carries, so the value is kept.
  if (!(std::abs(q) < 1e16) || digits > 16) return value;
  const double scale = std::pow(10.0, digits - 1);
  const double units = std::round(q * scale);  // halves away from zero
  // units * 10^k is the rounded decimal. With both factors exact, one
  // multiplication or division gives the double nearest to it, so the
  // report shows at most `digits` digits (0.00123, where p * q would give
  // 0.0012300000000000002).
  const int k = exponent - (digits - 1);
  if (k >= 0 && k <= 22) return units * kExact[static_cast<std::size_t>(k)];
  if (k < 0 && k >= -22) return units / kExact[static_cast<std::size_t>(-k)];
  // Beyond the exact powers: the invariant reader places the decimal
  // "units e k" correctly rounded.
  double nearest = 0;
  // For example, units 123 with k 30 is read back from the text 123e30.
  if (InvariantNumber::TryParse(InvariantNumber::FormatInt(static_cast<long long>(units)) + "e" +
                                    InvariantNumber::FormatInt(k),
                                nearest)) {
    return nearest;
  }
  // Reached only when that text fails to parse; this product can be off in its last digit.
  return p * (units / scale);
}

std::string EngDeq::GenerateJsonDeqReport(bool indented) {
  HelperJsonWriter writer(indented);
  try {
    // If AppendOverallStateAndMessages throws, the writer already holds every report member, and
    // the error block is added after them.
    WriteReportMembers(writer, indented);
    TessamarGeneral::AppendOverallStateAndMessages(writer, messageList_, &Program, std::string());
    return Finish(writer);
  } catch (const std::exception& e) {
    return WriteReportAfterException(writer, indented, ExceptionText(e));
  }
}

void EngDeq::WriteReportMembers(HelperJsonWriter& writer, bool indented) {
  const int n = DiffCount;
  const int m = ExplicitCount;
  // Digit settings outside 3..14 fall back to 8 for rounding, while the Settings block still
  // reports the raw ReportDigits.
  const int digits = ReportDigits >= 3 && ReportDigits <= 14 ? ReportDigits : 8;
  const auto round = [digits](double v) { return RoundToSignificantDigits(digits, v); };
  // Skips index 0 of each row and takes points 1..Kount, stopping early if the row is shorter.
  const auto series = [&](const std::vector<double>& row) {
    std::vector<double> values;
    for (int i = 1; i <= Kount && static_cast<std::size_t>(i) < row.size(); ++i) {
      values.push_back(round(row[static_cast<std::size_t>(i)]));
    }
    return values;
  };
  static const std::vector<double> kNoRow;
  // A missing row reads as the shared empty row, so a short matrix yields an empty series instead
  // of an out-of-range access.
  const auto rowOf = [](const Matrix& matrix, int index) -> const std::vector<double>& {
    return static_cast<std::size_t>(index) < matrix.size() ? matrix[static_cast<std::size_t>(index)]
                                                           : kNoRow;
  };

  writer.AddStr("VKVer", kProductVersion);
  writer.AddStr("ProgType", "DEQ");
  writer.AddNumber("ProgSubTypeID", static_cast<int>(Program.SubType));
  writer.AddStr("Source", Program.SourceCode);
  writer.AddNumber("Dep_vars_count", n);
  writer.AddNumber("Explicit_vars_count", m);
  writer.AddStr("indep_var", IndependentVar);
  writer.AddStringArray("dep_vars",
                        std::vector<std::string>(DiffNames.begin() + 1, DiffNames.end()));
  writer.AddStringArray("explicit_vars",
                        std::vector<std::string>(ExplicitNames.begin() + 1, ExplicitNames.end()));
  writer.AddNumber("kount", Kount);
  // Rounded doubles, not single-precision floats: a float would drop every
  // digit past about the seventh whatever the reporting digits say.
  writer.AddDoubleArray("x_vals", series(XValues));

  {
    HelperJsonWriter dep(indented);
    for (int j = 1; j <= n; ++j) {
      dep.AddDoubleArray(DiffNames[static_cast<std::size_t>(j)], series(rowOf(DepValues, j)));
    }
    writer.AddNestedObject("y_dep_vals", dep);
  }

  const std::optional<std::vector<std::string>> curves =
      Program.GetHintValueAsStringsList("Chart_Y_Curves");
  // A variable listed in the Chart_Y_Curves hint gets a series even when it is constant. Without
  // the hint, no name matches.
  const auto named = [&curves](const std::string& name) {
    return curves && std::find(curves->begin(), curves->end(), name) != curves->end();
  };
  HelperJsonWriter explicitSeries(indented);
  HelperJsonWriter constants(indented);
  for (int k = 1; k <= m; ++k) {
    const std::string& name = ExplicitNames[static_cast<std::size_t>(k)];
    const std::vector<double>& row = rowOf(ExplValues, k);
    // Without a recorded point the value is the one the model last
    // evaluated, which is the start.
    const double first = Kount >= 1 && row.size() > 1 ? row[1] : Parser.VariableValue(k);
    // Compares the unrounded values exactly, so values that differ only beyond the reporting
    // digits still count as varying. With no recorded points the loop does not run, and the
    // variable counts as constant.
    bool constant = true;
    for (int i = 2; i <= Kount && static_cast<std::size_t>(i) < row.size(); ++i) {
      if (row[static_cast<std::size_t>(i)] != first) {
        constant = false;
        break;
      }
    }
    // A constant variable that is also named in the hint appears in both objects.
    if (!constant || named(name)) explicitSeries.AddDoubleArray(name, series(row));
    if (constant) constants.AddNumber(name, round(first));
  }
  writer.AddNestedObject("y_expl_vals", explicitSeries);
  writer.AddNestedObject("constant_explicit_vals", constants);

  {
    HelperJsonWriter settings(indented);
    // The equation counts are written as text, unlike the numeric entries below them.
    settings.AddStr("Total number of equations", InvariantNumber::FormatInt(n + m));
    settings.AddStr("Number of differential equations", InvariantNumber::FormatInt(n));
    settings.AddStr("Number of explicit equations", InvariantNumber::FormatInt(m));
    settings.AddNumber("Reporting digits", ReportDigits);
    settings.AddStr("Elapsed time", ElapsedTimeText::MillisecondsOrSeconds(ElapsedMs));
    const auto steps = [&] {
      settings.AddNumber("Good steps", GoodSteps);
      settings.AddNumber("Bad steps", BadSteps);
    };
    const auto rkf = [&](const char* name, double step, double tolerance) {
      settings.AddStr("Solution method", name);
      settings.AddNumber("Step size guess. h", step);
      settings.AddNumber("Truncation error tolerance. eps", tolerance);
      steps();
    };
    const auto extrapolating = [&](const char* name, double eps, double first, double minimum) {
      settings.AddStr("Solution method", name);
      settings.AddNumber("Independent variable accuracy. eps", eps);
      settings.AddNumber("First stepsize guess. h1", first);
      settings.AddNumber("Minimum allowed stepsize. hmin", minimum);
      steps();
    };
    // There is no default: a method outside these five cases writes no method, step or step-count
    // entries.
    switch (SolutionMethod) {
      case DeqSolutionMethod::RKF_45:
        rkf("RKF_45", Rkf45Step, Rkf45Tolerance);
        break;
      case DeqSolutionMethod::RKF_56:
        rkf("RKF_56", Rkf56Step, Rkf56Tolerance);
        break;
      case DeqSolutionMethod::BS:
        extrapolating("BS", BsEps, BsFirstStep, BsMinStep);
        break;
      case DeqSolutionMethod::stiff:
        extrapolating("stiff", StiffEps, StiffFirstStep, StiffMinStep);
        break;
      case DeqSolutionMethod::STIFFBS:
        extrapolating("STIFFBS", StiffBsEps, StiffBsFirstStep, StiffBsMinStep);
        break;
    }
    settings.AddNumber("Calculated Intermediate data points", IntermediatePoints);
    writer.AddNestedObject("Settings", settings);
  }

  writer.AddDictionary("Hints", Program.Hints);
}

std::string EngDeq::WriteReportAfterException(HelperJsonWriter& writer, bool indented,
                                              const std::string& what) {
  // There is no source or stack text to add, so those two parts stay empty.
  const std::string errorText = "Varkolin DEQ Exception Error. " + what + " \r\n \r\n";
  // Replaces whatever summary the solve held with a failed stop carrying the error text.
  summary_ = SolveSummary::Stopped(Termination::Failed, errorText);
  HelperJsonWriter block(indented);
  TessamarGeneral::AppendOverallStateAndMessages(block, messageList_, &Program, errorText);
  // The error block is finished separately so it can be added as raw JSON to either writer below.
  const std::string blockJson = Finish(block);
  try {
    // The writer may already hold members written before the exception; the block is added after
    // them.
    writer.AddRawNestedObject("Error", blockJson);
    return Finish(writer);
  } catch (const std::exception&) {
    // The writer itself failed half-way through a member: start afresh
    // with the opening members and the error block.
    HelperJsonWriter fresh(indented);
    fresh.AddStr("VKVer", kProductVersion);
    fresh.AddStr("ProgType", "DEQ");
    fresh.AddNumber("ProgSubTypeID", static_cast<int>(Program.SubType));
    fresh.AddStr("Source", Program.SourceCode);
    fresh.AddRawNestedObject("Error", blockJson);
    return Finish(fresh);
  }
}

}  // namespace varkolin
