#pragma once

// One solve by each of the three optimisation engines, for the tests that
// hold all three to the same answer.

#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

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

// What one solve's report says of its answer, with the engine's messages.
struct Outcome {
  bool Converged = false;
  double F = NAN;
  std::vector<double> X;
  std::vector<MessageItem> Messages;
};

inline Outcome SolveForOutcome(Engine engine, const std::string& text) {
  // GR's default time limit is wall time: lifted to its largest allowed
  // value, so a slow (sanitizer, busy) machine cannot turn an optimum into a
  // timeout.
  const EngineRun run =
      SolveOnce(engine, engine == Engine::GR ? "#@MaxElapseMs = 60000\n" + text : text);
  Outcome o;
  o.Converged = run.Converged;
  o.Messages = run.Solver->MessageList;
  if (!run.Report) return o;
  const std::string& report = *run.Report;
  rapidjson::Document d;
  d.Parse(report.c_str());
  EXPECT_FALSE(d.HasParseError()) << report;
  const rapidjson::Value& out = d["Outputs"];
  EXPECT_EQ(out["Converged"].GetBool(), run.Converged) << "the report and the flag disagree";
  if (out["Fopt"].IsNumber()) o.F = out["Fopt"].GetDouble();
  for (const auto& v : out["Xopt"].GetArray()) o.X.push_back(v.GetDouble());
  return o;
}

}  // namespace varkolin::opttest
