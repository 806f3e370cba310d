/*
 * Checks HintReader, which reads "#@name = value" hints from a loaded ProgramMetaData into fields
 * owned by the caller and appends messages to a warning list. Each call names a hint and takes a
 * field by reference. The field keeps its value unless the hint holds a usable value. The boolean
 * result tells whether the hint was written at all.
 */
#include "language/program/HintReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// Appends a minimal optimisation program so the hint lines sit in a program that loads. Hint text
// passed in must therefore end with a newline.
ProgramMetaData Load(const std::string& hints) {
  ProgramMetaData program;
  program.LoadProgram(hints + "min: x^2\nx | 1 -5 5");
  return program;
}

// Expected field value, expected return of Integer and the exact single warning that should be
// produced.
struct IntegerCase {
  const char* hints;
  int expected;
  bool given;
  const char* warning;  // "" when none
};

class HintReaderInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(HintReaderInteger, ReadsKeepsOrLowersToTheLimit) {
  const IntegerCase& c = GetParam();
  const ProgramMetaData program = Load(c.hints);
  std::vector<std::string> warnings;
  HintReader hints(program, warnings);
  // The field starts at 50, so cases where the hint is absent or unreadable expect 50 back.
  int field = 50;
  // With a limit of 1000, a larger value is lowered to 1000 with one warning. A value that is no
  // number, or an empty one, leaves the field alone and adds no warning, but still returns true
  // because the hint is present.
  EXPECT_EQ(hints.Integer("MaxIters", field, 1000), c.given);
  EXPECT_EQ(field, c.expected);
  if (*c.warning == '\0') {
    EXPECT_TRUE(warnings.empty());
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Language, HintReaderInteger,
    ::testing::Values(IntegerCase{"", 50, false, ""},
                      IntegerCase{"#@MaxIters = 200\n", 200, true, ""},
                      IntegerCase{"#@MaxIters = 1000\n", 1000, true, ""},
                      IntegerCase{
                          "#@MaxIters = 1001\n", 1000, true,
                          "MaxIters (1001) is above the largest allowed value; 1000 is used."},
                      IntegerCase{"#@MaxIters = lots\n", 50, true, ""},
                      IntegerCase{"#@MaxIters =\n", 50, true, ""}));

// Without a limit argument, a large value is taken as written and no warning is added.
TEST(HintReader, IntegerWithoutLimitTakesAnyValue) {
  const ProgramMetaData program = Load("#@TraceDecimation = 123456789\n");
  std::vector<std::string> warnings;
  HintReader hints(program, warnings);
  int field = 1;
  EXPECT_TRUE(hints.Integer("TraceDecimation", field));
  EXPECT_EQ(field, 123456789);
  EXPECT_TRUE(warnings.empty());
}

// Real mirrors Integer: a present but non-numeric value returns true and keeps the field, while an
// absent hint returns false and keeps it.
TEST(HintReader, RealKeepsTheFieldForTextThatIsNoNumber) {
  const ProgramMetaData program = Load("#@GradTol = 1e-9\n#@FeasTol = abc\n");
  std::vector<std::string> warnings;
  HintReader hints(program, warnings);
  double grad = 1e-6, feas = 1e-8, absent = 3;
  EXPECT_TRUE(hints.Real("GradTol", grad));
  EXPECT_TRUE(hints.Real("FeasTol", feas));
  EXPECT_FALSE(hints.Real("StepTol", absent));
  EXPECT_EQ(grad, 1e-9);
  EXPECT_EQ(feas, 1e-8);
  EXPECT_EQ(absent, 3);
}

struct FlagCase {
  const char* value;
  bool start;
  bool expected;
};

class HintReaderFlag : public ::testing::TestWithParam<FlagCase> {};

// Flag returns true for any written hint. The field's starting value is passed in so the
// empty-value cases can show it is kept.
TEST_P(HintReaderFlag, FirstLetterDecides) {
  const ProgramMetaData program = Load(std::string("#@Trace = ") + GetParam().value + "\n");
  std::vector<std::string> warnings;
  HintReader hints(program, warnings);
  bool field = GetParam().start;
  EXPECT_TRUE(hints.Flag("Trace", field));
  EXPECT_EQ(field, GetParam().expected) << GetParam().value;
}

// The cases show that "yes", "True", "1" and "Y" set the field, while "no", "0" and "false" clear
// it. An empty value leaves either starting value unchanged.
INSTANTIATE_TEST_SUITE_P(Language, HintReaderFlag,
                         ::testing::Values(FlagCase{"yes", false, true},
                                           FlagCase{"True", false, true},
                                           FlagCase{"1", false, true}, FlagCase{"Y", false, true},
                                           FlagCase{"no", true, false}, FlagCase{"0", true, false},
                                           FlagCase{"false", true, false}, FlagCase{"", true, true},
                                           FlagCase{"", false, false}));

}  // namespace
}  // namespace varkolin
