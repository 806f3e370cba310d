/*
 * Maps preset names to the enumeration and back, with kNames indexed by each enumerator's integer
 * value, and reads the text of a Preset hint into a preset.
 */
#include "engines/optimisation/common/OptimisationPresets.h"

#include <array>
#include <cstddef>
#include <string>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

using Preset = OptimisationPresets::Preset;

// In the order of the enumeration.
constexpr std::array<std::string_view, OptimisationPresets::kCount> kNames = {
    "Default",        "LeastSquares",     "TightConstraints", "FeasibilityFirst",
    "NoisyGradients", "AggressiveSearch", "BoundsOnly",
};

std::optional<Preset> FromName(std::string_view text) {
  // Both sides are trimmed and ASCII-lowered, so " leastsquares " matches LeastSquares.
  const std::string lower = Utf8Text::AsciiLower(Utf8Text::Trim(text));
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (lower == Utf8Text::AsciiLower(kNames[i])) return static_cast<Preset>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view OptimisationPresets::Name(Preset preset) {
  const auto index = static_cast<std::size_t>(preset);
  // An index past the table, from a cast of an outside value, reads as the first name.
  return index < kNames.size() ? kNames[index] : kNames[0];
}

std::optional<Preset> OptimisationPresets::FromHint(std::string_view text, bool listMeansDefault) {
  int number = 0;
  // Any integer, even one outside 0..6, yields Default.
  if (InvariantNumber::TryParseInt32(text, number)) return Preset::Default;
  const std::size_t firstComma = text.find(',');
  if (firstComma == std::string_view::npos) return FromName(text);
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // Each piece must name a preset, so an empty piece as in "Default,,BoundsOnly" rejects the
    // whole list. At the last piece comma is npos and substr takes the rest.
    if (!FromName(text.substr(start, comma - start))) return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return listMeansDefault ? std::optional<Preset>(Preset::Default) : std::nullopt;
}

}  // namespace varkolin
