#pragma once

#include "language/program/ProgramMetaData.h"

namespace varkolin {

// The hints of a nonlinear fit, read once. Each name and default is written
// here only; the report prints the values the fit used.
struct NlrSettings {
  // Iteration limit without the NLR_maxiter hint. Sums of exponentials and
  // other badly conditioned models (the NIST Lanczos and Nelson problems)
  // need 150 to 300 Marquardt iterations from ordinary starts, and a start
  // far out on a plateau (two decays whose terms have died out, NIST MGH17
  // from its first start) about 1250; a limit of 128 turned those into
  // failures. A fit that is going nowhere still stops early on its own.
  static constexpr int kDefaultIterations = 2000;

  int MaxIter = kDefaultIterations;
  int MinIter = 1;
  double Tol = 1e-4;
  // The Gauss-Newton fitter (method 2).
  double GnInitialDamping = 1e-6;
  double GnDampingGrowthFactor = 10.0;
  double GnFiniteDiffRelStep = 1e-7;
  // Levenberg-Marquardt steps instead of damped Gauss-Newton ones.
  bool GnLevenbergMarquardt = false;

  static NlrSettings Read(const ProgramMetaData& program);
};

}  // namespace varkolin
