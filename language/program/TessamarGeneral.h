#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "language/program/ProgramType.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

class ProgramMetaData;

// Engine-wide constants and the message block that closes the reports.
class TessamarGeneral {
 public:
  TessamarGeneral() = delete;

  // Outcome of one solve; the statistics count the three apart.
  enum class SolveResult : int {
    Success = 0,
    Failure = 1,
    KnownError = 2,  // the user's program is at fault, not the solver
  };

  // Optimisation engines by sub-type: opt_al, opt_grg, opt_nlp. The first
  // entry is also the sub-type a nonlinear program gets before any hint.
  static constexpr std::array<int, 3> NlpFallbackChain{40, 37, 42};
  // Nonlinear-system methods: Safe-Newton, Fast-Newton, Safe-Broyden.
  static constexpr std::array<int, 3> NleFallbackChain{1, 0, 2};
  // Nonlinear-regression fitters: L-M, MRQMIN, GaussNewton.
  static constexpr std::array<int, 3> RegFallbackChain{1, 0, 2};

  static constexpr std::string_view NlpFallbackChainDescription = "AL -> GR -> BA";
  static constexpr std::string_view RegFallbackChainDescription =
      "1 (L-M) -> 0 (MRQMIN) -> 2 (GaussNewton)";

  // Process-wide stop for every running solve; nothing sets it today. Runs
  // must not clear it: each solve resets and polls its own CancellationState,
  // which also honours this flag, so one request can never stop or un-stop
  // another. Relaxed ordering: nothing else is published through it.
  static inline std::atomic<bool> AbortRequested{false};

  // The fallback order of NLP, NLE or RGT programs; "" for any other kind.
  static std::string GetFallbackChainDescription(ProgramType type);

  // Writes "ErrorsCount", "WarningsCount", "InfosCount", "ErrorMessage",
  // "Messages" and "MessageRows": errors first, then warnings, then infos,
  // each in list order. A non-empty errorText counts as one more error and
  // is the "ErrorMessage"; nullopt means "use the first error item's text",
  // while "" means "no error text" and counts nothing. The program is not
  // used; it is taken so every report calls the block the same way.
  static void AppendOverallStateAndMessages(HelperJsonWriter& writer,
                                            std::span<const MessageItem> messages,
                                            const ProgramMetaData* program,
                                            const std::optional<std::string>& errorText);

  // Plain-text dump of an expression's variables and messages, appended to a
  // fitter's error text so the user sees the values that broke the model.
  // Values may be any range of (name, double) pairs, listed in its order.
  template <std::ranges::input_range Map>
  static std::string ReportInnerExpressionVariablesAndMessages(
      const Map& values, std::span<const MessageItem> messages) {
    std::vector<std::pair<std::string_view, double>> entries;
    for (const auto& [name, value] : values) {
      entries.emplace_back(std::string_view(name), static_cast<double>(value));
    }
    return FormatInnerExpressionReport(entries, messages);
  }

 private:
  static std::string FormatInnerExpressionReport(
      std::span<const std::pair<std::string_view, double>> values,
      std::span<const MessageItem> messages);

  static constexpr std::string_view NleFallbackChainDescription =
      "1 (Safe-Newton) -> 0 (Fast-Newton) -> 2 (Safe-Broyden)";
};

}  // namespace varkolin
