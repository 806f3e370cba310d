/*
 * Builds the nonlinear fit's settings from the program's hints, passing each field's own default
 * as the fallback so that a hint the program does not set keeps that default.
 */
#include "engines/regression/NlrSettings.h"

namespace varkolin {

NlrSettings NlrSettings::Read(const ProgramMetaData& program) {
  NlrSettings s;
  s.MaxIter = program.GetHintValueAsInteger("NLR_maxiter", s.MaxIter);
  s.MinIter = program.GetHintValueAsInteger("NLR_miniter", s.MinIter);
  s.Tol = program.GetHintValueAsDouble("NLR_tol", s.Tol);
  s.GnInitialDamping = program.GetHintValueAsDouble("NLR_GN_InitialDamping", s.GnInitialDamping);
  s.GnDampingGrowthFactor =
      program.GetHintValueAsDouble("NLR_GN_DampingGrowthFactor", s.GnDampingGrowthFactor);
  s.GnFiniteDiffRelStep =
      program.GetHintValueAsDouble("NLR_GN_NumericJacFiniteDiffRelStep", s.GnFiniteDiffRelStep);
  // Any nonzero step mode selects Levenberg–Marquardt steps; zero or a missing hint keeps damped
  // Gauss–Newton.
  s.GnLevenbergMarquardt = program.GetHintValueAsInteger("NLR_GN_StepMode", 0) != 0;
  return s;
}

}  // namespace varkolin
