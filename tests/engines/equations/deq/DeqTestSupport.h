#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Arenstorf's restricted three-body orbit is periodic: after its period
// (published to 30 digits) it is back at its start. It amplifies a step's
// error about a thousandfold over the period.
inline constexpr const char* kArenstorf =
    "mu = 0.012277471\nnu = 1 - mu\n"
    "d1 = ((y1 + mu)^2 + y2^2)^1.5\nd2 = ((y1 - nu)^2 + y2^2)^1.5\n"
    "d(y1)/d(t) = y3\nd(y2)/d(t) = y4\n"
    "d(y3)/d(t) = y1 + 2*y4 - nu*(y1 + mu)/d1 - mu*(y1 - nu)/d2\n"
    "d(y4)/d(t) = y2 - 2*y3 - nu*y2/d1 - mu*y2/d2\n"
    "y1(0) = 0.994\ny2(0) = 0\ny3(0) = 0\ny4(0) = -2.00158510637908252240537862224\n"
    "t(0) = 0\nt(f) = 17.0652165601579625588917206249\n";
inline const std::vector<double> kArenstorfStart{0.994, 0, 0, -2.00158510637908252240537862224};

// The value of the dependent variable j at the last reported point.
inline double FinalReported(const EngDeq& engine, int j) {
  return engine.DepValues[static_cast<std::size_t>(j)][static_cast<std::size_t>(engine.Kount)];
}

}  // namespace varkolin::deqtest
