#pragma once

// One solve by each of the three optimisation engines, for the tests that
// hold all three to the same answer.

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/engine/NlpEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin::opttest {

enum class Engine { AL, GR, BA };

inline const char* Name(Engine engine) {
  return engine == Engine::AL ? "AL" : engine == Engine::GR ? "GR" : "BA";
}

// A program read by a fresh engine and solved once, not as part of a
// chain. The engine stays for its messages and summary; the program lives
// as long as it, as the engine requires.
struct EngineRun {
  std::unique_ptr<ProgramMetaData> Program;
  std::unique_ptr<NlpEngine> Solver;
  std::optional<std::string> Report;
  bool Converged = false;
};

inline EngineRun SolveOnce(Engine engine, const std::string& text) {
  EngineRun run;
  run.Program = std::make_unique<ProgramMetaData>();
  run.Program->LoadProgram(text);
  switch (engine) {
    case Engine::AL:
      run.Solver = std::make_unique<OptConAlEngine>();
      break;
    case Engine::GR:
      run.Solver = std::make_unique<OptConGrgEngine>();
      break;
    default:
      run.Solver = std::make_unique<OptConNlpEngine>();
  }
  run.Solver->PopulateData(*run.Program);
  EXPECT_TRUE(run.Program->IsValid) << text;
  std::tie(run.Report, run.Converged) = run.Solver->Solve(false, false, 0);
  return run;
}

}  // namespace varkolin::opttest
