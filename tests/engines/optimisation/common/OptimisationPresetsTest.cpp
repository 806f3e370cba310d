// The hint "Preset" as the augmented-Lagrangian and GRG engines read it:
// one reading of the names, with the one difference the engines keep (a
// list of names means Default to one and nothing to the other).
#include "engines/optimisation/common/OptimisationPresets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

using Preset = OptimisationPresets::Preset;

struct PresetHintCase {
  const char* name;
  const char* text;
  Preset al;   // from a least-squares program, whose own preset is LeastSquares
  Preset grg;  // likewise
};

class PresetHint : public ::testing::TestWithParam<PresetHintCase> {};

TEST_P(PresetHint, PicksTheSameRowForBothEngines) {
  const PresetHintCase& c = GetParam();
  ProgramMetaData program;
  program.LoadProgram(std::string("#@Preset = ") + c.text + "\nmin: x^2\nx | 1 -1 2");
  std::vector<std::string> warnings;
  EXPECT_EQ(OptConAlEngine::OptionsFromHints(program, true, warnings).Preset, c.al) << c.name;
  EXPECT_EQ(OptConGrgEngine::OptionsFromHints(program, true, warnings).Preset, c.grg) << c.name;
  EXPECT_TRUE(warnings.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    OptimisationPresets, PresetHint,
    ::testing::Values(
        PresetHintCase{"name", "TightConstraints", Preset::TightConstraints,
                       Preset::TightConstraints},
        PresetHintCase{"any_case", "bOUNDSoNLY", Preset::BoundsOnly, Preset::BoundsOnly},
        PresetHintCase{"default", "Default", Preset::Default, Preset::Default},
        PresetHintCase{"number", "3", Preset::Default, Preset::Default},
        PresetHintCase{"list", "NoisyGradients, AggressiveSearch", Preset::Default,
                       Preset::LeastSquares},
        PresetHintCase{"list_with_unknown", "NoisyGradients, Fast", Preset::LeastSquares,
                       Preset::LeastSquares},
        PresetHintCase{"trailing_comma", "NoisyGradients,", Preset::LeastSquares,
                       Preset::LeastSquares},
        PresetHintCase{"unknown", "Least Squares", Preset::LeastSquares, Preset::LeastSquares}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptimisationPresets, NamesEveryPresetAndDefaultForAnythingElse) {
  const std::vector<std::string> names = {"Default",          "LeastSquares",   "TightConstraints",
                                          "FeasibilityFirst", "NoisyGradients", "AggressiveSearch",
                                          "BoundsOnly"};
  for (int i = 0; i < OptimisationPresets::kCount; ++i) {
    EXPECT_EQ(OptimisationPresets::Name(static_cast<Preset>(i)),
              names[static_cast<std::size_t>(i)]);
    // The name reads back as its own preset.
    EXPECT_EQ(OptimisationPresets::FromHint(names[static_cast<std::size_t>(i)], false),
              static_cast<Preset>(i));
  }
  EXPECT_EQ(OptimisationPresets::Name(static_cast<Preset>(OptimisationPresets::kCount)), "Default");
  EXPECT_EQ(OptimisationPresets::Name(static_cast<Preset>(-1)), "Default");
}

}  // namespace
}  // namespace varkolin
