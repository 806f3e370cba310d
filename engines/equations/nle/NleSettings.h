#pragma once

#include "language/program/ProgramMetaData.h"

namespace varkolin {

// The hints of a nonlinear-equation program, read once. Each name and
// default is written here only; the engine's own fields start from the same
// defaults.
struct NleSettings {
  static constexpr int kMaxIterations = 150;
  static constexpr double kTolerance = 1e-7;
  static constexpr int kSafeNewton = 1;

  // NLE_SOLUTION_METHOD_INDEX as written, when the program gives it.
  bool MethodHinted = false;
  int MethodIndex = kSafeNewton;
  int MaxIterations = kMaxIterations;
  double Eps = kTolerance;
  double TolF = kTolerance;
  double TolX = kTolerance;
  double MinTol = kTolerance;

  static NleSettings Read(const ProgramMetaData& program);
};

}  // namespace varkolin
