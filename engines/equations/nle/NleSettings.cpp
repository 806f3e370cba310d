/*
 * Reads a program's solver hints into NleSettings, passing each field's own default as the
 * lookup's second argument; MethodHinted copies whether the program gave a method index.
 */
#include "engines/equations/nle/NleSettings.h"

namespace varkolin {

NleSettings NleSettings::Read(const ProgramMetaData& program) {
  NleSettings s;
  s.MethodHinted = program.MethodIndexGiven;
  s.MethodIndex = program.GetHintValueAsInteger("NLE_SOLUTION_METHOD_INDEX", s.MethodIndex);
  s.MaxIterations = program.GetHintValueAsInteger("NLE_max_iter", s.MaxIterations);
  s.Eps = program.GetHintValueAsDouble("NLE_eps", s.Eps);
  s.TolF = program.GetHintValueAsDouble("NLE_tol_f", s.TolF);
  s.TolX = program.GetHintValueAsDouble("NLE_tol_x", s.TolX);
  s.MinTol = program.GetHintValueAsDouble("NLE_min_tol", s.MinTol);
  return s;
}

}  // namespace varkolin
