#pragma once

#include "language/program/ProgramMetaData.h"

namespace varkolin {

// The hints of a differential-equation program, read once. Each name and
// default is written here only.
struct DeqSettings {
  // The hint itself, not the loader's method index: an out-of-range index
  // must reach the engine, which refuses it by name.
  int MethodIndex = 0;
  // Without the method hint the automatic method runs.
  bool MethodHinted = false;
  // Reported points; fewer than 2 means the end points alone (1).
  int IntermediatePoints = 50;
  int ReportDigits = 10;
  // The explicit Runge-Kutta-Fehlberg pairs (methods 0 and 1).
  double RkfStep = 1e-6;
  double RkfTolerance = 1e-6;
  // The extrapolation and stiff methods; the steps as fractions of the
  // interval.
  double Eps = 1e-5;
  double FirstStepFraction = 0.001;
  double MinStepFraction = 1e-8;

  static DeqSettings Read(const ProgramMetaData& program);
};

}  // namespace varkolin
