// A failed allocation inside a solve: what the user reads says the program
// is too large for the memory left, never the library's "std::bad_alloc".
// (A fit's first large allocations come before its solve or after it, where
// the dispatcher says the same; the real program is tried with one.)
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/equations/nle/NleSettings.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "language/program/ProgramMetaData.h"
#include "tests/allocation/FailedAllocations.h"

namespace varkolin::testing {
namespace {

// `count` lines made by `line` from 1 to count.
template <class Line>
std::string Lines(int count, Line line) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += line(std::to_string(i));
  return text;
}

std::string Said(const std::string& report, const std::vector<MessageItem>& messages) {
  std::string text = report;
  for (const MessageItem& message : messages) text += "\n" + message.Message;
  return text;
}

void ExpectToldInWords(bool refused, const std::string& said) {
  EXPECT_TRUE(refused) << "nothing was refused: the test proves nothing";
  EXPECT_NE(said.find(kOutOfMemoryMessage), std::string::npos) << said;
  EXPECT_EQ(said.find("bad_alloc"), std::string::npos) << said;
}

TEST(AllocationFailure, NonlinearSystem) {
  // 100 unknowns, each tied to the next: the solver's vectors of 100 values
  // are the first that large.
  const std::string text = Lines(99,
                                 [](const std::string& i) {
                                   return "f(x" + i + ") = x" + i + "^2 + x" +
                                          std::to_string(std::stoi(i) + 1) + " - 2\n";
                                 }) +
                           "f(x100) = x100 - 1\n" +
                           Lines(100, [](const std::string& i) { return "x" + i + "(0) = 0.5\n"; });
  ProgramMetaData program;
  program.LoadProgram(text);
  auto engine = std::make_unique<EngNle>();
  engine->PopulateData(program);
  ASSERT_TRUE(engine->ProgramOk);
  engine->UseSettings(NleSettings::Read(program));
  std::string report;
  bool refused = false;
  {
    const FailedAllocations refuse(100 * sizeof(double));
    report = engine->SolveNlesAndGetJsonReport(false);
    refused = refuse.Refused();
  }
  EXPECT_EQ(engine->Summary().Kind, Termination::Failed);
  ExpectToldInWords(refused,
                    Said(report + "\n" + engine->Summary().Message, engine->MessageList()));
  // The member whose value did not fit is left out whole, not half written.
  rapidjson::Document document;
  document.Parse(report.c_str(), report.size());
  EXPECT_FALSE(document.HasParseError()) << report;
}

TEST(AllocationFailure, Minimisation) {
  // 100 unknowns: an 80 KB quasi-Newton matrix.
  std::string objective = "min: 0";
  for (int i = 1; i <= 100; ++i) objective += " + (x" + std::to_string(i) + " - 1)^2";
  ProgramMetaData program;
  program.LoadProgram(objective + "\n" +
                      Lines(100, [](const std::string& i) { return "x" + i + "|0.5 0 10\n"; }));
  OptConNlpEngine engine;
  engine.PopulateData(program);
  ASSERT_TRUE(program.IsValid);
  std::optional<std::string> report;
  bool refused = false;
  {
    const FailedAllocations refuse(100 * 100 * sizeof(double));
    report = engine.Solve(false, false, 0).first;
    refused = refuse.Refused();
  }
  ExpectToldInWords(refused, Said(report.value_or(""), engine.MessageList));
}

}  // namespace
}  // namespace varkolin::testing
