/*
 * Checks an x/y table, a section count and an integration range, then integrates by one of three
 * interpolating integrators chosen by the method index and writes a JSON report of program type
 * "IREG". CheckInput runs first, and the first refusal text it returns ends the solve with a false
 * flag. A NaN or infinite integral also ends the solve. The report's inputs echo the request, and
 * its outputs hold the sampled interpolant the integrator filled in and the integral. The caller's
 * messages are folded into the report's message block.
 */
#include <array>
#include <cmath>
#include <string_view>

#include "engines/regression/AkimaIntegration.h"
#include "engines/regression/ConstainedCubicSplineIntegration.h"
#include "engines/regression/LinearIntegration.h"
#include "engines/regression/REG.h"
#include "language/text/HelperArrays.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Kept in the order of the switch below: index 0 is Akima, 1 the constrained cubic spline, 2
// linear. An index outside the array is given the last name, which matches the switch's default
// branch.
constexpr std::array<std::string_view, 3> kMethodNames = {
    "AkimaIntegration", "ConstainedCubicSplineIntegration", "LinearIntegration"};

// The first failing check's plain text, or "" when the input can be
// integrated.
std::string CheckInput(const std::vector<double>& xs, const std::string& xName,
                       const std::vector<double>& ys, int n, double x1, double x2) {
  // Tested before the bounds so that the minimum and maximum below are taken only over a non-empty
  // array.
  if (xs.empty()) {
    return "Error. Integration input values error. The independent array " + xName +
           " has no values";
  }
  const double smallest = HelperArrays::MinDbl(xs);
  const double largest = HelperArrays::MaxDbl(xs);
  const std::string lower =
      "Error. Lower bound of integration range (x1=" + InvariantNumber::ToShortest(x1) +
      ") must be within the independent variable values array. ";
  const std::string upper =
      "Error. Upper bound of integration range (x2=" + InvariantNumber::ToShortest(x2) +
      ") must be within the independent variable values array. ";
  // Each bound is first tested against its own end, then against the opposite end. Example: xs
  // span 0..10, x1=12, x2=10: the first two tests pass and the third refuses with "12 > 10".
  if (x1 < smallest)
    return lower + InvariantNumber::ToShortest(x1) + " < " + InvariantNumber::ToShortest(smallest);
  if (x2 > largest)
    return upper + InvariantNumber::ToShortest(x2) + " > " + InvariantNumber::ToShortest(largest);
  // A bound beyond the other end of the data would integrate the
  // interpolant's flat extension, which no table supports.
  if (x1 > largest)
    return lower + InvariantNumber::ToShortest(x1) + " > " + InvariantNumber::ToShortest(largest);
  if (x2 < smallest)
    return upper + InvariantNumber::ToShortest(x2) + " < " + InvariantNumber::ToShortest(smallest);
  // This comes only after the bounds, so a range refusal is reported even when the arrays also
  // differ in length.
  if (xs.size() != ys.size()) {
    return "Error. Integration input values error. Dependent and independent arrays must be of "
           "the same length";
  }
  // Any repeated x refuses the table, and the number of repeats is reported.
  const int duplicates = HelperArrays::CountDuplicates(xs);
  if (duplicates > 0) {
    return "Error. Integration input values error. The independent array " + xName + " has " +
           std::to_string(duplicates) + " duplicate values";
  }
  // The message names the allowed range from REG::kMaxIntegrationSections, so it follows that
  // constant if it changes.
  if (n < 1 || n > REG::kMaxIntegrationSections) {
    return "Error. Number of integration sections (n=" + std::to_string(n) +
           ") must be an integer from 1 to " + std::to_string(REG::kMaxIntegrationSections) + ". ";
  }
  // An empty text means accepted; the caller tests only for emptiness.
  return "";
}

}  // namespace

std::pair<std::string, bool> REG::Solve_Integration_RegressionToJson(
    const ProgramMetaData& meta, int method, const std::vector<double>& xs,
    const std::string& xName, const std::vector<double>& ys, const std::string& yName, int n,
    const std::vector<MessageItem>& messages, double x1, double x2) {
  const std::string refusal = CheckInput(xs, xName, ys, n, x1, x2);
  if (!refusal.empty()) return {refusal, false};

  std::vector<double> sampleX;
  std::vector<double> sampleY;
  double integral = 0.0;
  // Each integrator fills sampleX/sampleY with points of its interpolant, and these are written
  // unchanged as the report's outputs.
  switch (method) {
    case 0:
      integral = AkimaIntegration::Integrate(xs, ys, n, sampleX, sampleY, x1, x2);
      break;
    case 1:
      integral = ConstainedCubicSplineIntegration::Integrate(xs, ys, n, sampleX, sampleY, x1, x2);
      break;
    default:
      integral = LinearIntegration::Integrate(xs, ys, n, sampleX, sampleY, x1, x2);
      break;
  }
  if (!std::isfinite(integral)) {
    // Finite data can still overflow; a NaN or infinite integral is no answer.
    return {"Error. Integration input values error. The integral of " + yName + " over " + xName +
                " is not a finite number (" + InvariantNumber::ToShortest(integral) + ")",
            false};
  }
  const MessageBlock block = AppendOverallStateAndMessages(messages);
  // Example: method 5 or -1 gives index 2, "LinearIntegration", which is also what the switch ran.
  // The raw method is still written as InterpolationModelIndex.
  const std::size_t nameIndex = (method >= 0 && method < static_cast<int>(kMethodNames.size()))
                                    ? method
                                    : kMethodNames.size() - 1;

  HelperJsonWriter inputs;
  inputs.AddStr("XName", xName);
  inputs.AddStr("YName", yName);
  inputs.AddStr("InterpolationModelName", kMethodNames[nameIndex]);
  inputs.AddNumber("InterpolationModelIndex", method);
  // The two bounds are written as one two-element array, lower bound first.
  const std::array<double, 2> range = {x1, x2};
  inputs.AddDoubleArray("XIntegRange", range);
  inputs.AddNumber("IntegrationIntervals", n);
  inputs.AddDoubleArray("XValues", xs);
  inputs.AddDoubleArray("YValues", ys);
  inputs.AddDictionary("Hints", meta.Hints);

  HelperJsonWriter outputs;
  outputs.AddDoubleArray("InterpolatedX", sampleX);
  outputs.AddDoubleArray("InterpolatedY", sampleY);
  outputs.AddNumber("IntegVal", integral);

  return WriteReport("IREG", meta, inputs, outputs, block);
}

}  // namespace varkolin
