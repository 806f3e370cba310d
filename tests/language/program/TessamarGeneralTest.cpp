/*
 * Checks the report helpers of TessamarGeneral: the JSON block of counts and messages, the fixed
 * solver fallback chains and their descriptions, the SolveResult numbering, and the plain-text
 * inner-expression report. Block wraps AppendOverallStateAndMessages in a fresh HelperJsonWriter
 * and returns the finalized text, so each expectation is the whole JSON object. The MessageBlock
 * table pins down counting, ordering, marker normalising and how a caller's error text is used.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

// Passes nullptr as the third argument, so only the messages and the error text shape the output.
std::string Block(const std::vector<MessageItem>& messages,
                  const std::optional<std::string>& errorText) {
  HelperJsonWriter w;
  TessamarGeneral::AppendOverallStateAndMessages(w, messages, nullptr, errorText);
  return *w.FinalizeJson();
}

TEST(TessamarGeneral, MessageBlockWorkedExample) {
  const std::vector<MessageItem> messages{
      {MessageSeverity::Warning, "Step size reduced", 0},
      {MessageSeverity::Error, "-Error- Unknown variable 'k'", 3},
      {MessageSeverity::Info, "Solved", -1},
  };
  // Messages are listed errors first, then warnings, then infos; a line number above zero adds a
  // [Line n] tag, while 0 and -1 add none. The leading -Error- marker is stripped from the row
  // message, the info prefix is spelled -Infor-, and ErrorMessage is the first error's listed
  // text.
  EXPECT_EQ(
      Block(messages, std::nullopt),
      R"({"ErrorsCount":1,"WarningsCount":1,"InfosCount":1,)"
      R"("ErrorMessage":"-Error- [Line 3] Unknown variable 'k'",)"
      R"("Messages":["-Error- [Line 3] Unknown variable 'k'","-Warning- Step size reduced",)"
      R"("-Infor- Solved"],)"
      R"("MessageRows":[{"Severity":"Error","Message":"Unknown variable 'k'","LineNumber":3},)"
      R"({"Severity":"Warning","Message":"Step size reduced","LineNumber":0},)"
      R"({"Severity":"Info","Message":"Solved","LineNumber":-1}]})");
}

struct BlockCase {
  const char* what;
  std::vector<MessageItem> messages;
  std::optional<std::string> errorText;
  const char* expected;
};

// Lets gtest name a failing case by its description instead of printing the struct's bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.what;
}

class MessageBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(MessageBlock, WritesTheSixMembers) {
  const auto& c = GetParam();
  EXPECT_EQ(Block(c.messages, c.errorText), c.expected) << c.what;
}

// A non-empty caller error text becomes ErrorMessage and adds one to ErrorsCount without joining
// Messages; an empty one is ignored. A severity value outside the enum is left out of the counts
// and both lists.
INSTANTIATE_TEST_SUITE_P(
    TessamarGeneral, MessageBlock,
    ::testing::Values(
        BlockCase{"nothing to report",
                  {},
                  std::nullopt,
                  R"({"ErrorsCount":0,"WarningsCount":0,"InfosCount":0,"ErrorMessage":"",)"
                  R"("Messages":[],"MessageRows":[]})"},
        BlockCase{"caller's error text counts but is not listed",
                  {{MessageSeverity::Error, "Bad pivot", 2}},
                  "Singular matrix",
                  R"({"ErrorsCount":2,"WarningsCount":0,"InfosCount":0,)"
                  R"("ErrorMessage":"Singular matrix","Messages":["-Error- [Line 2] Bad pivot"],)"
                  R"("MessageRows":[{"Severity":"Error","Message":"Bad pivot","LineNumber":2}]})"},
        BlockCase{"empty error text stays empty and counts nothing",
                  {{MessageSeverity::Error, "Bad pivot", 2}},
                  "",
                  R"({"ErrorsCount":1,"WarningsCount":0,"InfosCount":0,"ErrorMessage":"",)"
                  R"("Messages":["-Error- [Line 2] Bad pivot"],)"
                  R"("MessageRows":[{"Severity":"Error","Message":"Bad pivot","LineNumber":2}]})"},
        BlockCase{
            "marker in any case is replaced by the canonical one",
            {{MessageSeverity::Warning, "-WARNING-   check bounds", 5}},
            std::nullopt,
            R"({"ErrorsCount":0,"WarningsCount":1,"InfosCount":0,"ErrorMessage":"",)"
            R"("Messages":["-Warning- [Line 5] check bounds"],)"
            R"("MessageRows":[{"Severity":"Warning","Message":"check bounds","LineNumber":5}]})"},
        BlockCase{
            "first error wins, list order kept within a severity, unknown severity skipped",
            {{MessageSeverity::Info, "i1", 1},
             {MessageSeverity::Error, "e1", -1},
             {static_cast<MessageSeverity>(7), "odd", 1},
             {MessageSeverity::Error, "e2", 0},
             {MessageSeverity::Info, "i2", 9}},
            std::nullopt,
            R"({"ErrorsCount":2,"WarningsCount":0,"InfosCount":2,"ErrorMessage":"-Error- e1",)"
            R"("Messages":["-Error- e1","-Error- e2","-Infor- [Line 1] i1","-Infor- [Line 9] i2"],)"
            R"("MessageRows":[{"Severity":"Error","Message":"e1","LineNumber":-1},)"
            R"({"Severity":"Error","Message":"e2","LineNumber":0},)"
            R"({"Severity":"Info","Message":"i1","LineNumber":1},)"
            R"({"Severity":"Info","Message":"i2","LineNumber":9}]})"}));

TEST(TessamarGeneral, FallbackChainsAndDescriptions) {
  // The NLP chain is checked against enum values, the other two against plain indexes 1, 0, 2.
  EXPECT_EQ(TessamarGeneral::NlpFallbackChain[0], static_cast<int>(ProgramSubType::opt_al));
  EXPECT_EQ(TessamarGeneral::NlpFallbackChain[1], static_cast<int>(ProgramSubType::opt_grg));
  EXPECT_EQ(TessamarGeneral::NlpFallbackChain[2], static_cast<int>(ProgramSubType::opt_nlp));
  EXPECT_EQ(TessamarGeneral::NleFallbackChain, (std::array<int, 3>{1, 0, 2}));
  EXPECT_EQ(TessamarGeneral::RegFallbackChain, (std::array<int, 3>{1, 0, 2}));

  // Only NLP, NLE and RGT have chains; each other type gives an empty description.
  const std::pair<ProgramType, const char*> cases[] = {
      {ProgramType::NLP, "AL -> GR -> BA"},
      {ProgramType::NLE, "1 (Safe-Newton) -> 0 (Fast-Newton) -> 2 (Safe-Broyden)"},
      {ProgramType::RGT, "1 (L-M) -> 0 (MRQMIN) -> 2 (GaussNewton)"},
      {ProgramType::DEQ, ""},
      {ProgramType::LEQ, ""},
      {ProgramType::Unknown, ""},
  };
  for (const auto& [type, text] : cases) {
    EXPECT_EQ(TessamarGeneral::GetFallbackChainDescription(type), text) << static_cast<int>(type);
  }
  EXPECT_EQ(TessamarGeneral::NlpFallbackChainDescription, "AL -> GR -> BA");
}

TEST(TessamarGeneral, SolveResultNumbers) {
  // The numeric values are pinned, so code that stores them as ints keeps its meaning.
  EXPECT_EQ(static_cast<int>(TessamarGeneral::SolveResult::Success), 0);
  EXPECT_EQ(static_cast<int>(TessamarGeneral::SolveResult::Failure), 1);
  EXPECT_EQ(static_cast<int>(TessamarGeneral::SolveResult::KnownError), 2);
}

TEST(TessamarGeneral, InnerExpressionReportListsValuesThenMessages) {
  const std::vector<std::pair<std::string, double>> values{{"b", 0.1}, {"a", 1e-5}, {"c", -3}};
  const std::vector<MessageItem> messages{{MessageSeverity::Error, "-Error- raw text", 4},
                                          {MessageSeverity::Warning, "careful", 0}};
  // Values keep the given order and print with an uppercase exponent, as 1E-05; messages are
  // numbered, tagged [Line n] only above zero, a marker already in the text is kept, and here the
  // warning is labelled -Info-.
  EXPECT_EQ(TessamarGeneral::ReportInnerExpressionVariablesAndMessages(values, messages),
            "\nThe inner expression has 3 variables:\n"
            "  b = 0.1\n"
            "  a = 1E-05\n"
            "  c = -3\n"
            "\nInner messages (2):"
            "\n1. -Error- [Line 4] -Error- raw text"
            "\n2. -Info- careful");

  const std::map<std::string, double> one{{"x", 2.5}};
  // A map works as well; with no messages the report ends after the variables with a newline and
  // no message section.
  EXPECT_EQ(TessamarGeneral::ReportInnerExpressionVariablesAndMessages(one, {}),
            "\nThe inner expression has 1 variables:\n  x = 2.5\n");
}

TEST(TessamarGeneral, InnerExpressionReportWithoutVariablesOmitsMessages) {
  const std::vector<std::pair<std::string, double>> none;
  // When there are no variables the whole report is one line and the messages are not shown.
  const std::vector<MessageItem> messages{{true, "ignored", 1}};
  EXPECT_EQ(TessamarGeneral::ReportInnerExpressionVariablesAndMessages(none, messages),
            "\nNo inner expression variables.");
}

}  // namespace
}  // namespace varkolin
