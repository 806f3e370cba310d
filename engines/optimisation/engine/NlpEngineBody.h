#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/LsqStats.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/engine/OptimisationReportParts.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// What the three optimisation engines do alike around their solvers: the
// program -> problem step, the statistics and the analysis after a solve,
// and the report blocks they share. Each engine keeps its solver call and
// what is its own.
class NlpEngineBody {
 public:
  using CountFormat = OptimisationReportParts::CountFormat;

  // A validated program, taken apart.
  struct Program {
    NlpParser::ValidationOutputs Validated;
    NlpProgramParts Parts;
  };

  // Validates the program; its errors and infos go to `result`. Nothing for
  // an invalid program.
  static std::optional<Program> Validate(const ProgramMetaData& program, bool requireFiniteBounds,
                                         NlpParseResult& result);

  // The augmented-Lagrangian and GRG engines' model: one evaluator with the
  // program's "expr > 0" as the solver's "-(expr) <= 0", and the problem
  // record bound to it. False (with the error in `result`) when the model
  // cannot be built.
  static bool BuildSharedModel(const Program& program, const ProgramMetaData& source,
                               NlpParseResult& result, std::unique_ptr<NlpParser>& model,
                               std::optional<NlpOptInputs>& problem);

  // The Info that says how the objective is read.
  static std::string ObjectiveModeInfo(bool isFit);

  // "12.345 ms", whatever the length.
  static std::string ElapsedText(double milliseconds);

  // A fit's statistics from `compute`; when it throws, the empty record and
  // a Warning that names the failure: a fit without statistics is still a
  // fit.
  static LsqStats Statistics(const std::function<LsqStats()>& compute, int nObs,
                             std::vector<MessageItem>& messages);

  struct Analysis {
    std::optional<ConfidenceIntervals::FitAnalysis> Fit;
    std::optional<LocalSensitivityResults> Sensitivity;
  };

  // Sensitivity, then the active-set geometry, and where constraints are
  // active the constrained sensitivity and a fit's projected covariance,
  // then the grading, of a `solved` point only (any other is no solution to
  // grade). `inequalityCount` leading inequalities are the program's own. A
  // failure on the way keeps what was done and adds the "Fit analysis
  // failed" Info; an unfinished spectrum adds its Warning.
  static Analysis Analyse(const NlpOptInputs& problem, const std::vector<double>& x,
                          LsqStats* statistics, int inequalityCount, bool solved,
                          std::vector<MessageItem>& messages);

  // Whether anyone reads an attempt's report: a chain drops the report of an
  // attempt that failed when another engine follows it, so that report is
  // not worth its analysis (the curvature alone costs on the order of n²
  // model evaluations).
  static bool ReportIsShown(bool isFallback, bool isLast, bool converged) {
    return !isFallback || isLast || converged;
  }

  // ---- Report blocks -------------------------------------------------------

  // "VKVer" to "Source".
  static void WriteHeader(HelperJsonWriter& w, const ProgramMetaData* program,
                          std::string_view subType, const NlpOptInputs& problem,
                          std::string_view version, std::string_view source);
  // The "Constraints" counts.
  static HelperJsonWriter ConstraintsObject(const NlpOptInputs& problem, CountFormat counts);
  // "Inputs": the decision variables, start and box; what `own` adds; the
  // expressions and the hints.
  static HelperJsonWriter InputsObject(const NlpOptInputs& problem, const ProgramMetaData* program,
                                       CountFormat counts,
                                       const std::function<void(HelperJsonWriter&)>& own);
  // The first entries of "Outputs", from "Converged" to "Fopt".
  static void WriteVerdict(HelperJsonWriter& out, bool converged, std::string_view reason,
                           int iterations, const std::vector<double>& x, double f,
                           CountFormat counts);
  // The first entries of "Settings": the solver's letters and the time.
  static void WriteSettingsHead(HelperJsonWriter& s, std::string_view letters,
                                const std::string& elapsed);
  // Closes a report: its settings, then the overall state and the messages.
  static std::string FinishWithSettings(HelperJsonWriter& w, HelperJsonWriter& settings,
                                        const std::vector<MessageItem>& messages,
                                        const ProgramMetaData* program);
};

}  // namespace varkolin
