/*
 * Writes the NLE0 report of a program without f(x) lines. SolveNle0AndGetJsonReport writes the
 * opening members, then either an error block or the values, hints and settings from
 * WriteCalculatorValues, and it stores the outcome in summary_. Nothing is evaluated here:
 * ExplicitValues and AnonymousExpressions must already hold their values. A non-finite value
 * becomes a load error through RefuseNonFiniteCalculatorValues before the branch that reads
 * HasLoadError. An exception while writing goes to FinishAfterException, which first tries to
 * finish the same writer and then falls back to a report holding only the message block.
 */
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// A constant definition ("a = 1") has nothing to show beside its value.
bool IsPlainFiniteNumber(std::string_view text) {
  double value = 0;
  // The text is trimmed first, so spaces around a number do not make a constant look like an
  // expression.
  return InvariantNumber::TryParse(Utf8Text::Trim(text), value) && std::isfinite(value);
}

// Report keys must be unique within an object: a repeated key gets the
// expression's line number, and a counter should even that be taken.
std::string UniqueKey(std::unordered_set<std::string>& used, const std::string& key,
                      int lineNumber) {
  if (used.insert(key).second) return key;
  const std::string withLine = key + " (line " + std::to_string(lineNumber) + ")";
  std::string candidate = withLine;
  for (int k = 2; !used.insert(candidate).second; ++k)
    candidate = withLine + " #" + std::to_string(k);
  return candidate;
}

}  // namespace

void EngNle::WriteNameArray(HelperJsonWriter& writer, std::string_view key,
                            const std::vector<std::string>& names) const {
  // A 1-based array without names is only its unused element 0, which the
  // report shows as null.
  if (names.size() <= 1) {
    // The placeholder has the size of names: size 0 writes an empty array and size 1 writes
    // [null].
    const std::vector<std::optional<std::string>> placeholder(names.size(), std::nullopt);
    writer.AddStringArray(key, placeholder);
    return;
  }
  writer.AddStringArray(key, SkipOne(names));
}

void EngNle::WriteCalculatorValues(HelperJsonWriter& writer, bool indented) const {
  const int e = ExplicitCount;
  // A missing value is written as 0 when ExplicitValues is shorter than ExplicitCount + 1.
  auto valueOf = [this](int j) {
    return j < static_cast<int>(ExplicitValues.size()) ? ExplicitValues[static_cast<std::size_t>(j)]
                                                       : 0.0;
  };

  {
    HelperJsonWriter values(indented);
    for (int j = 1; j <= e; ++j) values.AddNumber(ExplicitVariables[j], valueOf(j));
    writer.AddNestedObject("calculated_vals", values);
  }

  {
    HelperJsonWriter expressions(indented);
    std::unordered_set<std::string> used;
    for (int j = 1; j <= e; ++j) {
      // Constants are left out of this listing but still appear in calculated_vals.
      if (IsPlainFiniteNumber(ExplicitExpressions[j])) continue;
      // The key is recorded so that an anonymous expression with the same text gets a distinct key
      // from UniqueKey.
      used.insert(ExplicitVariables[j] + " = " + ExplicitExpressions[j]);
      expressions.AddNumber(ExplicitVariables[j] + " = " + ExplicitExpressions[j], valueOf(j));
    }
    for (const AnonymousExpression& a : AnonymousExpressions) {
      // An expression without a value is written as NaN.
      const double value = a.HasValue ? a.Value : std::nan("");
      expressions.AddNumber(UniqueKey(used, a.Expression, a.LineNumber), value);
    }
    writer.AddNestedObject("calculated_anon_expr_vals", expressions);
  }

  if (Program) {
    writer.AddDictionary("Hints", Program->Hints);
  } else {
    writer.AddDictionary("Hints", std::vector<std::pair<std::string, std::string>>{});
  }

  {
    HelperJsonWriter settings(indented);
    settings.AddStr("Explicit equations", std::to_string(e));
    settings.AddStr("Anonymous expressions", std::to_string(AnonymousExpressions.size()));
    writer.AddNestedObject("Settings", settings);
  }
}

void EngNle::RefuseNonFiniteCalculatorValues() {
  // Overflow and NaN pass through arithmetic without an evaluation error
  // (1e200*1e200, sinh(1000), y*y - y*y); a calculator that showed them as
  // results would report a failure as a success. The first one found is
  // named, as the equation solvers name theirs.
  const auto refuse = [this](const std::string& what, double value) {
    HasLoadError = true;
    LoadErrorText = "Invalid numeric value calculated for " + what + " with value " +
                    InvariantNumber::ToShortest(value) + ". ";
  };
  // The loop is bounded by both ExplicitCount and the size of ExplicitValues. Explicit variables
  // are checked before anonymous expressions, and the loop stops at the first value that is not
  // finite.
  for (int j = 1; j <= ExplicitCount && j < static_cast<int>(ExplicitValues.size()); ++j) {
    const double value = ExplicitValues[static_cast<std::size_t>(j)];
    if (!std::isfinite(value)) return refuse("variable " + ExplicitVariables[j], value);
  }
  for (const AnonymousExpression& a : AnonymousExpressions) {
    if (a.HasValue && !std::isfinite(a.Value)) {
      return refuse("expression '" + a.Expression + "'", a.Value);
    }
  }
}

std::string EngNle::SolveNle0AndGetJsonReport(bool indented) {
  HelperJsonWriter writer(indented);
  try {
    writer.AddStr("VKVer", kProductVersion);
    writer.AddStr("ProgType", "NLE0");
    writer.AddNumber("ProgSubTypeID",
                     static_cast<int>(Program ? Program->SubType : ProgramSubType::nle0));
    if (Program) {
      writer.AddStr("Source", Program->SourceCode);
    } else {
      writer.AddNull("Source");
    }
    writer.AddNumber("Root_vars_count", ImplicitCount);
    writer.AddNumber("Explicit_vars_count", ExplicitCount);
    WriteNameArray(writer, "root_vars", ImplicitVariables);
    WriteNameArray(writer, "explicit_vars", ExplicitVariables);
    // The count is reported only when there are no implicit variables; otherwise it is 0.
    writer.AddNumber("Anon_expressions_count",
                     ImplicitCount == 0 ? static_cast<int>(AnonymousExpressions.size()) : 0);

    // The check runs only after a clean load, so an existing LoadErrorText is not overwritten.
    if (!HasLoadError) RefuseNonFiniteCalculatorValues();
    if (HasLoadError) {
      summary_ = SolveSummary::Stopped(Termination::Failed, "Calculator Error. " + LoadErrorText);
      AppendOverallStateAndMessages(writer, summary_.Message);
    } else {
      summary_ = SolveSummary::Success();
      WriteCalculatorValues(writer, indented);
      AppendOverallStateAndMessages(writer, std::nullopt);
    }
    // The report is an empty string when the writer cannot finalize.
    return writer.FinalizeJson().value_or("");
  } catch (const std::exception& ex) {
    summary_ = SolveSummary::Stopped(Termination::Failed, ExceptionText(ex));
    return FinishAfterException(writer, ExceptionText(ex), indented);
  } catch (...) {
    summary_ = SolveSummary::Stopped(Termination::Failed, "Unknown exception.");
    return FinishAfterException(writer, "Unknown exception.", indented);
  }
}

std::string EngNle::FinishAfterException(HelperJsonWriter& writer, std::string_view what,
                                         bool indented) const {
  // C++ exceptions carry no source or stack text: those parts stay empty.
  const std::string errorText =
      "Varkolin NLE0 Exception Error. " + std::string(what) + " \r\n" + " \r\n";
  try {
    AppendOverallStateAndMessages(writer, errorText);
    // This first tries to close the report that was already partly written.
    if (auto text = writer.FinalizeJson()) return *text;
  } catch (...) {
    // The writer itself failed mid-member; the block alone still tells why.
  }
  try {
    // This fallback uses a fresh writer with the message block alone; if that also throws, the
    // result is an empty string.
    HelperJsonWriter block(indented);
    AppendOverallStateAndMessages(block, errorText);
    return block.FinalizeJson().value_or("");
  } catch (...) {
    return "";
  }
}

}  // namespace varkolin
