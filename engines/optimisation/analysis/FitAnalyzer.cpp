/*
 * Turns a solution's sensitivity figures into grades from 0 to 10 and the text a report shows.
 * AnalyzeFitQuality scores the conditioning with ConditionScore and zeroes it for a saddle. It
 * then scores each parameter as GradientScore minus Penalty and pulls the overall grade halfway
 * towards the worst parameter. GetStatusBlurb and FitStatus::ToText put scores into words over
 * different bands. NotGraded builds the ungraded result for a point that is no solution, and
 * AddGeometryContext appends the active-set summary an engine sets after the analysis.
 */
#include "engines/optimisation/analysis/FitAnalyzer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <span>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

// The number of leading `thresholds` (falling) that v does not exceed: 0
// when v exceeds the first, all of them when it exceeds none (as NaN).
int StepsBelow(double v, std::span<const double> thresholds) {
  int steps = 0;
  for (double threshold : thresholds) {
    if (v > threshold) break;
    ++steps;
  }
  return steps;
}

// The score of the curvature's conditioning: each decade of condition
// number above 1e3 costs a point, beyond 1e8 two decades do.
int ConditionScore(double c) {
  // Worked: c = 1e9 does not exceed 1e14, 1e12 or 1e10 and breaks at 1e8, giving 3 steps and a
  // score of 4; any c ≤ 1e3 passes all nine limits and scores 10.
  static constexpr double kSteps[] = {1e14, 1e12, 1e10, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3};
  // A NaN or infinite condition number (the singular case) scores 0, below the 1 that any finite
  // value gets at worst.
  if (!std::isfinite(c)) return 0;
  return 1 + StepsBelow(c, kSteps);
}

int GradientScore(double magnitude) {
  // Falling limits on |g|: 0.003 breaks at 0.001 after 4 steps and scores 5; a gradient of 0
  // passes all nine and scores 10.
  static constexpr double kSteps[] = {1, 0.1, 0.01, 0.005, 0.001, 5e-4, 1e-4, 5e-5, 1e-5};
  return 1 + StepsBelow(magnitude, kSteps);
}

// The points a parameter loses for its relative standard error, from 0 to 10.
int Penalty(double se, double rel) {
  static constexpr double kSteps[] = {2, 1, 0.8, 0.6, 0.4, 0.2, 0.1, 0.05, 0.01};
  // A NaN standard error, whether missing or from a singular matrix, costs all 10 points.
  if (std::isnan(se)) return 10;
  // rel = 0.3 breaks at 0.2 after 5 steps and costs 4; rel ≤ 0.01 costs 0 and rel > 2 costs 9. A
  // NaN rel from a parameter near zero passes every step and costs nothing.
  return 9 - StepsBelow(rel, kSteps);
}

std::string Percent1(double value) {
  // Formats a fraction as a percentage with one decimal, so 0.123 becomes "12.3 %".
  return InvariantNumber::FormatF(value * 100, 1) + " %";
}

}  // namespace

// Scores 0 and 1 both read as failure, and anything above 9 reads as Perfect.
std::string ConfidenceIntervals::FitStatus::ToText() const {
  if (Score <= 1) return "Numerical Failure";
  if (Score == 2) return "Extremely Poor";
  if (Score <= 4) return "Poor";
  if (Score <= 6) return "Marginal";
  if (Score <= 8) return "Good";
  if (Score == 9) return "Very Good";
  return "Perfect";
}

ConfidenceIntervals::FitAnalysis ConfidenceIntervals::FitAnalyzer::AnalyzeFitQuality(
    const std::vector<std::string>& names, const std::optional<std::vector<double>>& parameters,
    const std::vector<double>& gradient, const std::vector<double>& eigenvalues,
    const std::vector<double>& stdErr, double conditionNumber) {
  FitAnalysis analysis;
  if (!parameters) {
    // The result is a failed score of 0, yet Graded keeps its default of true.
    analysis.OverallStatus.Score = 0;
    analysis.OverallMessage = "No parameter vector provided.";
    return analysis;
  }

  int overall = ConditionScore(conditionNumber);
  // A clearly negative curvature means a saddle, not a minimum.
  if (std::any_of(eigenvalues.begin(), eigenvalues.end(), [](double e) { return e < -1e-8; })) {
    overall = 0;
  }

  int lowest = INT_MAX;
  for (std::size_t i = 0; i < parameters->size(); ++i) {
    // A missing standard error becomes NaN and costs the full penalty, so that parameter ends at 0
    // whatever its gradient.
    const double se = i < stdErr.size() ? stdErr[i] : std::nan("");
    const double g = i < gradient.size() ? gradient[i] : 0.0;
    const double p = (*parameters)[i];
    const bool nearZero = std::fabs(p) <= 1e-12;
    // Relative to max(|p|, 1): below 1 this is the absolute error, so small
    // parameters are not punished for their size.
    const double rel =
        nearZero || std::isnan(se) ? std::nan("") : std::fabs(se / std::max(std::fabs(p), 1.0));
    int score = GradientScore(std::fabs(g)) - Penalty(se, rel);
    // GradientScore − Penalty can go negative, for example 5 − 9; such a score is floored at 0,
    // while a result of exactly 1 stays 1.
    if (score < 1) score = 0;

    ParameterQuality quality;
    quality.Name = i < names.size() ? names[i] : "P" + std::to_string(i);
    quality.Status.Score = score;
    quality.Details = "Grad=" + InvariantNumber::FormatE(std::fabs(g), 3) +
                      "; StdErr=" + (std::isnan(se) ? "N/A" : InvariantNumber::FormatG(se, 6)) +
                      "; RelStdErr=" + (std::isnan(rel) ? "N/A" : Percent1(rel)) +
                      (nearZero ? " (param≈0 — rel. error not meaningful)" : "");
    analysis.Parameters.push_back(std::move(quality));
    lowest = std::min(lowest, score);
  }
  // Pulls the overall grade halfway towards the weakest parameter with integer division: overall 9
  // and lowest 4 give 6. With no parameters, lowest stays INT_MAX and overall is left as it is.
  if (lowest < overall) overall = (overall + lowest) / 2;
  analysis.OverallStatus.Score = overall;
  analysis.OverallMessage = GetStatusBlurb(overall, conditionNumber);
  return analysis;
}

// Uses its own bands, not ToText's: 2 and 3 both read EXTREMELY WEAK here, while ToText calls 3
// Poor. The condition number is shown in E notation with no decimals.
std::string ConfidenceIntervals::FitAnalyzer::GetStatusBlurb(int score, double conditionNumber) {
  if (score <= 1) return "FIT FAILED: Numerical singularity or saddle point.";
  if (score <= 3) {
    return "EXTREMELY WEAK: High instability (Cond: " +
           InvariantNumber::FormatE(conditionNumber, 0) + "). Result is likely noise.";
  }
  if (score <= 5) return "POOR: Valid minimum, but highly sensitive and poorly defined.";
  if (score <= 7) return "MARGINAL: Usable result, but parameters have significant overlap.";
  if (score <= 9) return "GOOD: Stable convergence with clear parameter separation.";
  return "PERFECT: Sharp, independent parameter identification.";
}

ConfidenceIntervals::FitAnalysis ConfidenceIntervals::FitAnalyzer::NotGraded(
    const std::string& reason) {
  // OverallStatus keeps its default score of 0 and Parameters stays empty.
  FitAnalysis analysis;
  analysis.Graded = false;
  analysis.OverallMessage = "Not graded: " + reason;
  return analysis;
}

void ConfidenceIntervals::AddGeometryContext(FitAnalysis& analysis) {
  if (!analysis.Geometry) return;
  const ActiveSetDiagnostics& g = *analysis.Geometry;
  // Lower and upper bounds are reported together as one count.
  const std::string text = "Mode=" + g.Mode +
                           "; KKTResidual=" + InvariantNumber::FormatE(g.KktResidualNorm, 3) +
                           "; Active=" + std::to_string(g.ActiveEqualityCount) + " equality, " +
                           std::to_string(g.ActiveInequalityCount) + " inequalities, " +
                           std::to_string(g.ActiveLowerCount + g.ActiveUpperCount) + " bounds.";
  // A message that is empty or only whitespace is replaced, not padded with a leading space.
  if (Utf8Text::Trim(analysis.OverallMessage).empty()) {
    analysis.OverallMessage = text;
  } else {
    analysis.OverallMessage += " " + text;
  }
}

}  // namespace varkolin
