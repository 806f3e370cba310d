#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"

namespace varkolin {
namespace {

// 11,586 unknowns: the dense Jacobian alone (11,586² doubles) is just over
// 1 GiB, and the solve would hold four of them. Loading and compiling that many equations must stay
// linear, and the solve must be refused before anything of that size is allocated.
TEST(EngNleLargeSystem, JacobianBeyondTheMemoryBudgetIsRefusedAtOnce) {
  constexpr int kUnknowns = 11586;
  std::string text;
  for (int i = 1; i <= kUnknowns; ++i) {
    const std::string x = "x" + std::to_string(i);
    text += "f(" + x + ") = " + x + "^2 - " + std::to_string(i) + "\n";
  }
  for (int i = 1; i <= kUnknowns; ++i) text += "x" + std::to_string(i) + "(0) = 1\n";

  ProgramMetaData program;
  program.LoadProgram(text);
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  const std::string report = engine->SolveNlesAndGetJsonReport(false);
  EXPECT_EQ(engine->Summary().Kind, Termination::Failed);
  EXPECT_EQ(engine->Summary().Message,
            "The Jacobian of the nonlinear system has 11586 x 11586 elements and would need 4097 "
            "MiB of memory (4 copies of them while it is solved), beyond the limit of 1024 MiB "
            "for one solve.");
  EXPECT_NE(report.find("beyond the limit of 1024 MiB"), std::string::npos);
}

}  // namespace
}  // namespace varkolin
