#pragma once

#include <optional>
#include <string_view>

namespace varkolin {

// The named sets of settings a program picks with the hint "Preset" (or
// through its kind of objective). The names and their numbers are shared;
// each solver keeps its own settings for every name.
class OptimisationPresets {
 public:
  // Numbered from 0 in this order.
  enum class Preset : int {
    Default,
    LeastSquares,
    TightConstraints,
    FeasibilityFirst,
    NoisyGradients,
    AggressiveSearch,
    BoundsOnly,
  };
  static constexpr int kCount = 7;

  // The name the reports give the preset; "Default" for a value outside the
  // enumeration.
  static std::string_view Name(Preset preset);

  // The preset the text of a "Preset" hint picks, if any. The enumeration
  // accepts an integer or member names (any letter case) separated by
  // commas, yet only a single name picks its member: an integer means
  // Default, a list of names means Default where `listMeansDefault` and
  // picks nothing otherwise, and any other text picks nothing.
  static std::optional<Preset> FromHint(std::string_view text, bool listMeansDefault);
};

}  // namespace varkolin
