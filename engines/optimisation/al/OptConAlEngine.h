#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The augmented-Lagrangian engine for one attempt at a nonlinear program:
// construct, PopulateData (validate with finite bounds required, build the
// model and the problem record), then Solve once.
class OptConAlEngine {
 public:
  struct ParseResult {
    std::vector<NlpParser::LineError> Errors;
    std::vector<std::string> Infos;
    bool Valid = false;
  };

  std::vector<MessageItem> MessageList;
  std::string Strategy = "legacy";
  // Absent until a program was read into a model.
  std::optional<NlpOptInputs> Problem;
  bool HasFiniteBounds = false;
  bool IsBoundsOnly = false;
  int FiniteBoundSides = 0;

  OptConAlEngine() = default;
  // The problem record's callbacks point at this engine's model.
  OptConAlEngine(const OptConAlEngine&) = delete;
  OptConAlEngine& operator=(const OptConAlEngine&) = delete;

  // Keeps the program (which must outlive the engine), sets its IsValid and
  // replaces the messages: errors with their lines, then the infos.
  void PopulateData(ProgramMetaData& program);
  ParseResult ParseOptimizerUserProgram(const ProgramMetaData& program);

  // (report or none, converged); nothing runs for an invalid program.
  std::pair<std::optional<std::string>, bool> Solve(bool isFallback, bool isLast, int attemptIndex);

 private:
  ProgramMetaData* program_ = nullptr;
  std::unique_ptr<NlpParser> model_;
};

}  // namespace varkolin
