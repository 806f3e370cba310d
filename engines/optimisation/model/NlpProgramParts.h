#pragma once

#include <string>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {

// A validated program taken apart the way every optimisation engine hands
// it on: decision variables as parallel arrays in the validator's order,
// constraint texts as written, the bound shape and the data row count.
struct NlpProgramParts {
  std::vector<std::string> Names;
  std::vector<double> X0;
  std::vector<double> Lower;
  std::vector<double> Upper;
  std::vector<std::string> Equalities;
  std::vector<std::string> Inequalities;  // expr of "expr > 0"
  NlpParser::ExplicitPairs ExplicitDefinitions;
  // The first table column's length less its placeholder; 0 without a table.
  int RowCount = 0;
  int FiniteBoundSides = 0;
  bool HasFiniteBounds = false;
  // Finite bounds and no equality or inequality of the program.
  bool IsBoundsOnly = false;

  static NlpProgramParts From(const NlpParser::ValidationOutputs& validated);

  // The problem record without its callbacks; `inequalityExprs` in the form
  // the engine's solver uses.
  NlpOptInputs ToProblem(const NlpParser::ValidationOutputs& validated,
                         const ProgramMetaData& program,
                         std::vector<std::string> inequalityExprs) const;

  // The callbacks over one evaluator of the augmented-Lagrangian and GRG
  // engines. The evaluator must outlive the problem record.
  static void BindEvaluator(NlpOptInputs& problem, NlpParser& model);
};

}  // namespace varkolin
