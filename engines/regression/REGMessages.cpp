/*
 * Builds the pieces the regression solvers share at the end of a solve. It sorts the caller's
 * messages by severity into a MessageBlock and makes optional warnings for non-finite statistics,
 * coefficient drift and an ill-conditioned design. It also writes the final JSON report. Each
 * warning maker returns nullopt when its test does not fire; callers append the warnings before
 * building the block. Both WriteReport overloads go through WriteReportAround. It writes the
 * version, type, subtype and source, then Inputs, then Outputs, then the message fields, always in
 * that order.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "engines/regression/REG.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

// One pass per severity, so errors come first, then warnings, then infos, each in the caller's
// order. An item of any other severity is left out. Example: [Info A, Error B, Warning C, Error D]
// gives texts B, D, C, A, ErrorCount 2 and ErrorText B.
REG::MessageBlock REG::AppendOverallStateAndMessages(const std::vector<MessageItem>& messages) {
  MessageBlock block;
  struct Pass {
    MessageSeverity Severity;
    const char* Prefix;
    // A pointer to member lets one loop raise whichever of the three counters belongs to the
    // current pass.
    int MessageBlock::*Count;
  };
  static constexpr std::array<Pass, 3> kPasses = {{
      {MessageSeverity::Error, "-Error-", &MessageBlock::ErrorCount},
      {MessageSeverity::Warning, "-Warning-", &MessageBlock::WarningCount},
      {MessageSeverity::Info, "-Infor-", &MessageBlock::InfoCount},
  }};
  for (const Pass& pass : kPasses) {
    for (const MessageItem& item : messages) {
      if (item.Severity != pass.Severity) continue;
      const std::string cleaned = item.CleanMessage();
      std::string line = pass.Prefix;
      // Only a positive line number is shown; the warnings built below pass -1, so they carry no
      // line tag.
      if (item.LineNumber > 0) line += " [Line " + std::to_string(item.LineNumber) + "]";
      line += " ";
      line += cleaned;
      block.MessageTexts.push_back(std::move(line));
      block.MessageRows.push_back(item);
      ++(block.*pass.Count);
      // ErrorText keeps the first error's cleaned text, without prefix or line tag.
      if (pass.Severity == MessageSeverity::Error && block.ErrorText.empty()) {
        block.ErrorText = cleaned;
      }
    }
  }
  return block;
}

// Names the non-finite statistics in a fixed order. Example: RMSD and Variance infinite gives
// "statistics RMSD, Variance are not a finite number".
std::optional<MessageItem> REG::NonFiniteStatisticsWarning(double R2, double adjustedR2,
                                                           double RMSD, double variance) {
  const std::array<std::pair<const char*, double>, 4> statistics = {
      {{"R2", R2}, {"AdjustedR2", adjustedR2}, {"RMSD", RMSD}, {"Variance", variance}}};
  std::string names;
  int count = 0;
  for (const auto& [name, value] : statistics) {
    if (std::isfinite(value)) continue;
    // count++ yields 0 on the first name, so no comma is put before it.
    names += (count++ ? ", " : "") + std::string(name);
  }
  if (count == 0) return std::nullopt;
  std::string text = "Warning: the fit statistic" + std::string(count > 1 ? "s " : " ") + names +
                     (count > 1 ? " are" : " is") +
                     " not a finite number: the data are too large or too small for the fit to be "
                     "computed in double precision; rescaling them may help.";
  // Every half-width is the standard error times the variance's root; the
  // numbers shown in their place are no intervals.
  if (!std::isfinite(variance)) {
    text += " The confidence intervals could not be computed.";
  }
  return MessageItem(MessageSeverity::Warning, text, -1);
}

std::optional<MessageItem> REG::CoefficientDriftWarning(double drift,
                                                        std::span<const double> fitted,
                                                        double residualRms,
                                                        const std::string& coefficients,
                                                        const std::string& advice) {
  // Within a thousandth of the residuals' size the coefficients still give
  // every residual to three digits; an exact fit, whose residuals are
  // rounding, is judged against the fitted values' size instead.
  const double rms = std::isfinite(residualRms) ? residualRms : 0.0;
  // The largest absolute fitted value sets the scale for a fit whose residuals are all rounding.
  double largest = 0.0;
  for (double v : fitted) largest = std::max(largest, std::fabs(v));
  // Example: residualRms 2 and largest fitted value 1e7 give max(0.002, 0.01) = 0.01, so a drift
  // of 0.05 warns. A non-finite residual size counts as 0, leaving only the fitted-value term.
  const double tolerance = std::max(1e-3 * rms, 1e-9 * largest);
  // Written as a negation so that a NaN drift also yields no warning.
  if (!(drift > tolerance)) return std::nullopt;
  return MessageItem(MessageSeverity::Warning,
                     "Warning: the " + coefficients +
                         ", as double-precision numbers, reproduce the fitted values only to "
                         "within " +
                         InvariantNumber::FormatG(drift, 3) +
                         " (their terms are far larger than the values they add up to). The "
                         "fitted values, residuals and statistics shown were computed without "
                         "that loss. " +
                         advice,
                     -1);
}

std::optional<MessageItem> REG::IllConditionedDesignWarning(double condition) {
  // A rounding of the data, or of the factor as it is stored, is left in
  // the covariance grown by up to the condition number: past a hundredth
  // of the unit roundoff's reciprocal the standard errors may be off in
  // their second digit, and near the reciprocal itself the factor would
  // have refused the columns as dependent.
  constexpr double kLimit = 1e-2 / std::numeric_limits<double>::epsilon();
  // A NaN condition number fails the comparison and gives no warning.
  if (!(condition > kLimit)) return std::nullopt;
  return MessageItem(
      MessageSeverity::Warning,
      "Warning: the regressors are so nearly dependent on one another (condition "
      "number " +
          InvariantNumber::FormatG(condition, 3) +
          " once centred and scaled) that double precision cannot carry the "
          "standard errors: the confidence intervals shown may be inaccurate. Leave out "
          "regressors that nearly repeat the others, or fit their differences "
          "instead.",
      -1);
}

// Writes the counts, the first error's text, the formatted lines and the message items, under
// fixed member names.
void REG::WriteMessageBlock(HelperJsonWriter& writer, const MessageBlock& block) {
  writer.AddNumber("ErrorsCount", block.ErrorCount);
  writer.AddNumber("WarningsCount", block.WarningCount);
  writer.AddNumber("InfosCount", block.InfoCount);
  writer.AddStr("ErrorMessage", block.ErrorText);
  writer.AddStringArray("Messages", block.MessageTexts);
  writer.AddMessageRows("MessageRows", block.MessageRows);
}

namespace {

// The report around its "Inputs" and "Outputs" members, which the two
// callbacks write (name included).
std::pair<std::string, bool> WriteReportAround(std::string_view progType,
                                               const ProgramMetaData& meta,
                                               const REG::MessageBlock& block,
                                               std::size_t reserveBytes,
                                               const REG::MemberWriter& inputsMember,
                                               const REG::MemberWriter& outputsMember) {
  HelperJsonWriter report;
  // Only a hint for the buffer; 0 is what the eager overload passes.
  report.ReserveBytes(reserveBytes);
  report.AddStr("VKVer", kProductVersion);
  report.AddStr("ProgType", progType);
  report.AddNumber("ProgSubTypeID", static_cast<int>(meta.SubType));
  report.AddStr("Source", meta.SourceCode);
  inputsMember(report);
  outputsMember(report);
  REG::WriteMessageBlock(report, block);
  // An absent finalized document becomes an empty string; the flag is true either way.
  return {report.FinalizeJson().value_or(""), true};
}

}  // namespace

// The caller has already written both objects in full, and they are copied in as nested members.
std::pair<std::string, bool> REG::WriteReport(std::string_view progType,
                                              const ProgramMetaData& meta, HelperJsonWriter& inputs,
                                              HelperJsonWriter& outputs,
                                              const MessageBlock& block) {
  return WriteReportAround(
      progType, meta, block, 0,
      [&inputs](HelperJsonWriter& report) { report.AddNestedObject("Inputs", inputs); },
      [&outputs](HelperJsonWriter& report) { report.AddNestedObject("Outputs", outputs); });
}

std::pair<std::string, bool> REG::WriteReport(std::string_view progType,
                                              const ProgramMetaData& meta,
                                              const MemberWriter& writeInputs,
                                              const MemberWriter& writeOutputs,
                                              const MessageBlock& block, std::size_t reserveBytes) {
  // Wraps a member writer between StartNestedObject and EndNestedObject so that it writes straight
  // into the report instead of a separate object. The returned lambda holds writeMembers by
  // reference, which lives as long as this call.
  const auto nested = [](const char* name, const MemberWriter& writeMembers) {
    return [name, &writeMembers](HelperJsonWriter& report) {
      report.StartNestedObject(name);
      writeMembers(report);
      report.EndNestedObject();
    };
  };
  return WriteReportAround(progType, meta, block, reserveBytes, nested("Inputs", writeInputs),
                           nested("Outputs", writeOutputs));
}

}  // namespace varkolin
