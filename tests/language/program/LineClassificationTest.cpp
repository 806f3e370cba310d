#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "language/program/ProgramMetaData.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

enum class Form { Skip, Differential, Root, Initial, Linear, Other };

// The line forms in the order the loader tries them, from the public
// recognisers; the generated lines below hold no command word and no
// "min"/"fit", so those two checks never apply.
Form FormOf(std::string_view line) {
  std::string_view s = Utf8Text::Trim(line);
  if (const std::size_t hash = s.find('#'); hash != std::string_view::npos)
    s = Utf8Text::TrimEnd(s.substr(0, hash));
  if (s.empty() || s.front() == '#' || s.starts_with("//") || s == "[" || s == "]")
    return Form::Skip;
  std::string name;
  if (ProgramMetaData::IsDifferentialEq(s)) return Form::Differential;
  if (ProgramMetaData::IsRootFunc(s)) return Form::Root;
  if (ProgramMetaData::IsInitialValueLineNlesF0(s, name) ||
      ProgramMetaData::IsInitialValueLineMx(s, name))
    return Form::Initial;
  if (s.find('|') != std::string_view::npos) return Form::Initial;
  const std::size_t eq = s.find('=');
  if (eq == std::string_view::npos || eq == 0) return Form::Other;
  return ProgramMetaData::ClassifyAssignmentLine(s) ? Form::Linear : Form::Other;
}

// What a program of that one line is classified as.
std::pair<ProgramType, ProgramSubType> KindOf(Form form) {
  switch (form) {
    case Form::Differential:
      return {ProgramType::DEQ, ProgramSubType::deq};
    case Form::Root:
      return {ProgramType::NLE, ProgramSubType::nle1};
    case Form::Linear:
      return {ProgramType::LEQ, ProgramSubType::leq};
    case Form::Other:
      return {ProgramType::NLE, ProgramSubType::nle0};
    case Form::Skip:
    case Form::Initial:
      break;
  }
  return {ProgramType::Unknown, ProgramSubType::unknown};
}

std::string Describe(const std::string& line) {
  return testing::PrintToString(line);
}

// Lines that sit on the edges of the forms: every program of one such line
// gets the kind its recognisers give it, whether the loader decides the line
// from its bytes or runs the recognisers.
class OneLinePrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(OneLinePrograms, GetTheKindOfTheirLineForm) {
  const std::string line = GetParam();
  ProgramMetaData p;
  p.LoadProgram(line);
  const auto [type, subType] = KindOf(FormOf(line));
  EXPECT_EQ(p.Type, type) << Describe(line);
  EXPECT_EQ(p.SubType, subType) << Describe(line);
}

INSTANTIATE_TEST_SUITE_P(
    Language, OneLinePrograms,
    ::testing::Values("x + y = 3", "2x + 3 = y - 1", "x y = 1", "2 x y = 1", "x*2*y = 2",
                      "x - y*z = 1", "x = 1 = 2", "x == 1", "x + 1 =", "= x", "x =", "x", "1 2 3",
                      "-1.5e-3 2e+4 .5", "x and y = 1", "xand = 1", "x = If", "x = thenx",
                      "1e-3x = 2", "1e = 2", "x.5 = 1", "x = 2 # y*z", "x\t=\t1", "x\v= 1",
                      "x\f= 1", "\xC3\xA9 = 1", "x = \xC3\xA9 y", "x\xC2\xA0= 1",
                      "x = 1\xE2\x80\x83", "x / 2 = 1", "x | 1", "x(0) = 1", "m(x) = 1",
                      "f(x) = x + 1", "F (x)= 2", "y' = x", "dy/dx = x", "d(y)/d(x)", "x: 1",
                      "a:b = 2", "x ^ 2 = 1", "(x) = 1", "x < 1 = 2", "// x = 1", "x = 1 // note",
                      "_ = 1", "_1 + x_ = 2"));

// Random lines from the pieces of every form, checked the same way.
TEST(OneLinePrograms, RandomLinesGetTheKindOfTheirLineForm) {
  static const std::vector<std::string> pieces = {
      "x",   "y",    "Z1",       "_a",   "e",    "E",    "d",        "f",           "m",
      "and", "Or",   "If",       "then", "ELSE", "xand", "\xC3\xA9", "2",           "1.5",
      ".5",  "3e-2", "1e",       "+",    "-",    "*",    "/",        "=",           "==",
      "(",   ")",    "(0)",      "|",    ":",    "'",    " ",        " ",           "\t",
      "#",   "\v",   "\xC2\xA0", "^",    "<",    ">",    ",",        "\xE2\x80\x83"};
  std::mt19937 random(2024);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int count = static_cast<int>(random() % 9);
    for (int i = 0; i < count; ++i) line += pieces[random() % pieces.size()];
    ProgramMetaData p;
    p.LoadProgram(line);
    const auto [type, subType] = KindOf(FormOf(line));
    ASSERT_EQ(p.Type, type) << Describe(line);
    ASSERT_EQ(p.SubType, subType) << Describe(line);
  }
}

// Rows of a table are counted as lines of their own form too: a row that
// reads as a root function makes a regression program a nonlinear one, and
// a "#" inside the table does not cut a row.
TEST(TableRows, AreClassifiedAsLines) {
  struct Case {
    const char* program;
    ProgramType type;
  };
  for (const Case& c : {
           Case{"[\nx y\n1 2\n3 4\n]\nmlinfit x, y\n", ProgramType::RGT},
           Case{"[\r\nx y\r\n1 2\r\n3 4\r\n]\r\nmlinfit x, y\r\n", ProgramType::RGT},
           Case{"[\nx y\n1 2 # a = b\n3 4\n]\nmlinfit x, y\n", ProgramType::RGT},
           Case{"[\nx y\nf(x) = 2\n3 4\n]\nmlinfit x, y\n", ProgramType::NLE},
           Case{"[\nx y\ny' = 2\n3 4\n]\nmlinfit x, y\n", ProgramType::DEQ},
       }) {
    ProgramMetaData p;
    p.LoadProgram(c.program);
    EXPECT_EQ(p.Type, c.type) << Describe(c.program);
  }
}

}  // namespace
}  // namespace varkolin
