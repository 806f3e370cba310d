/*
 * Builds a DeqSettings from the program's hints, where each absent hint keeps the struct's own
 * default.
 */
#include "engines/equations/deq/DeqSettings.h"

namespace varkolin {

DeqSettings DeqSettings::Read(const ProgramMetaData& program) {
  DeqSettings s;
  s.MethodIndex = program.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", s.MethodIndex);
  // Only the hint's presence decides MethodHinted, so a hint that explicitly gives index 0 still
  // counts as a chosen method.
  s.MethodHinted = program.Hints.Contains("DEQ_SOLUTION_METHOD_INDEX");
  const int points =
      program.GetHintValueAsInteger("DEQ_Intermediate_data_points", s.IntermediatePoints);
  // Any points hint below 2 becomes 1. For example, 0, 1 or -5 all give 1, while 2 stays 2.
  s.IntermediatePoints = points < 2 ? 1 : points;
  s.ReportDigits = program.GetHintValueAsInteger("Report_fix_digits", s.ReportDigits);
  s.RkfStep = program.GetHintValueAsDouble("DEQ_RKF_H", s.RkfStep);
  s.RkfTolerance = program.GetHintValueAsDouble("DEQ_RKF_TETOL", s.RkfTolerance);
  s.Eps = program.GetHintValueAsDouble("DEQ_EPS", s.Eps);
  s.FirstStepFraction = program.GetHintValueAsDouble("DEQ_H1", s.FirstStepFraction);
  s.MinStepFraction = program.GetHintValueAsDouble("DEQ_HMIN", s.MinStepFraction);
  return s;
}

}  // namespace varkolin
