#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin::nletest {

// The dispatcher's preparation of a solve: load the program, then store the
// hint settings (the method only where the program names one).
inline std::unique_ptr<EngNle> LoadEngine(const std::string& text) {
  ProgramMetaData program;
  const ProgramMetaData::LoadResult loaded = program.LoadProgram(text);
  EXPECT_TRUE(loaded.ok) << loaded.message;
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  EXPECT_TRUE(engine->ProgramOk) << text;
  if (program.MethodIndexGiven) {
    engine->SolutionMethod = static_cast<EngNle::NleSolutionMethod>(
        program.GetHintValueAsInteger("NLE_SOLUTION_METHOD_INDEX", 1));
  }
  engine->MaxIterations = program.GetHintValueAsInteger("NLE_max_iter", 150);
  engine->Eps = program.GetHintValueAsDouble("NLE_eps", 1e-7);
  engine->TolF = program.GetHintValueAsDouble("NLE_tol_f", 1e-7);
  engine->TolX = program.GetHintValueAsDouble("NLE_tol_x", 1e-7);
  engine->MinTol = program.GetHintValueAsDouble("NLE_min_tol", 1e-7);
  return engine;
}

}  // namespace varkolin::nletest
