#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engines/equations/deq/EngDeq.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin::deqtest {

// Loads the text as the server does and hands it to the engine. The
// loader's own verdict is not consulted: the engine's validation is what
// these tests look at, and some of its cases (a missing initial value) are
// refused by the loader's counts first.
inline void Load(EngDeq& engine, std::string_view text) {
  ProgramMetaData program;
  program.LoadProgram(text);
  engine.PopulateData(program);
}

struct Outcome {
  bool ok = false;
  std::string error;
  bool knownError = false;
};

// The solve as the dispatcher drives it: validate, take the method, the
// echoed point count and the digits from the hints, run.
inline Outcome LoadAndRun(EngDeq& engine, std::string_view text) {
  Load(engine, text);
  if (!engine.IsProgramOkToRun()) return {false, "not ok to run", true};
  const ProgramMetaData& p = engine.Program;
  engine.SolutionMethod = static_cast<EngDeq::DeqSolutionMethod>(
      p.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
  const int points = p.GetHintValueAsInteger("DEQ_Intermediate_data_points", 50);
  engine.IntermediatePoints = points < 2 ? 1 : points;
  engine.ReportDigits = p.GetHintValueAsInteger("Report_fix_digits", 10);
  auto [ok, error] = engine.Run();
  return {ok, std::move(error), !ok && engine.IsKnownErrorFailureSolution()};
}

// The value of the dependent variable j at the last reported point.
inline double FinalReported(const EngDeq& engine, int j) {
  return engine.DepValues[static_cast<std::size_t>(j)][static_cast<std::size_t>(engine.Kount)];
}

}  // namespace varkolin::deqtest
