/*
 * Runs whole programs through Api::Solve and checks what comes back, then checks the helpers that
 * shape its answers. Solve returns a SolveAnswer: an Outcome, a job Type, and Answer text in one
 * of three forms: a JSON report that starts with "VKVer", an HTML page that starts with "<div>",
 * or a line that starts with "Error: ". Two parameterised suites check this. One pins the type
 * chosen for each kind of program, and the other pins each engine's verdict. A concurrency test
 * compares threaded calls with sequential ones, and the last tests pin ReadMessages,
 * GetFailedStateHtml and the type codes.
 */
#include "server/solve/Api.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace varkolin {
namespace {

using Outcome = TessamarGeneral::SolveResult;
using Type = Api::JobProgramType;

// Blank text, whitespace alone and a comment alone all count as an empty program: each ends as
// Failure with type leq. The answer is the "Error: " prefix plus the loader's reason, so its size
// must exceed the prefix's 7 characters.
TEST(ApiSolve, EmptyProgramAnswersTheLoadersMessageAsFailure) {
  for (const char* text : {"", "   \n\t", "# only a comment"}) {
    const Api::SolveAnswer answer = Api::Solve(text);
    EXPECT_EQ(answer.Outcome, Outcome::Failure) << text;
    EXPECT_EQ(answer.Type, Type::leq) << text;
    ASSERT_EQ(answer.Answer.rfind("Error: ", 0), 0u) << answer.Answer;
    EXPECT_GT(answer.Answer.size(), 7u) << "the loader's reason follows the prefix";
  }
}

struct KindCase {
  const char* program;
  Type type;
};
// Lets gtest name a failing parameter by its program text instead of dumping the struct's raw
// bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.program));
}

// Holds no state; each case only supplies a program and the job type its kind must map to.
class ApiKinds : public ::testing::TestWithParam<KindCase> {};

// Whatever the engine answers, the job type follows the program's kind, and
// an answer is always one of the three forms a client tells apart.
TEST_P(ApiKinds, DispatchesByKind) {
  const KindCase& c = GetParam();
  const Api::SolveAnswer answer = Api::Solve(c.program);
  EXPECT_EQ(answer.Type, c.type) << c.program;
  // A report opens with "VKVer" as its first member, compact or indented.
  const std::size_t first = answer.Answer.find_first_not_of(" \t\r\n", 1);
  // The 7 compared characters are "\"VKVer\"" with both quotes, so a member that merely starts
  // with VKVer does not match.
  const bool report = answer.Answer.rfind("{", 0) == 0 && first != std::string::npos &&
                      answer.Answer.compare(first, 7, "\"VKVer\"") == 0;
  const bool page = answer.Answer.rfind("<div>", 0) == 0;
  const bool error = answer.Answer.rfind("Error: ", 0) == 0;
  EXPECT_TRUE(report || page || error) << answer.Answer;
  // Only the bare "Error: " form is tied to an outcome here: it may never be Success, while
  // reports and pages may carry any outcome in this suite.
  if (error) {
    EXPECT_NE(answer.Outcome, Outcome::Success);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, ApiKinds,
    ::testing::Values(KindCase{"a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b", Type::leq},
                      KindCase{"dy/dt = -y\nt(0) = 0\ny(0) = 1", Type::deq},
                      KindCase{"f(x) = x^2 - 4\nx(0) = 1", Type::nle1},
                      KindCase{"f(x) = x^2 - y\nf(y) = y - 1\nx(0) = 1\ny(0) = 1", Type::nles},
                      KindCase{"min: (x-1)^2\nx | 0", Type::opt_nlp}));

// answerStart must be a prefix of the answer; contains must appear somewhere in it. Both are
// printed from the first 400 characters on failure.
struct OutcomeCase {
  const char* program;
  Type type;
  Outcome outcome;
  const char* answerStart;
  const char* contains;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.program));
}

class ApiOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// The verdict of each wired engine: a report for a solved program, the
// validation page for a program the engine refuses, and never a success for
// a report whose own message block records an error.
TEST_P(ApiOutcomes, JudgeTheEnginesAnswer) {
  const OutcomeCase& c = GetParam();
  const Api::SolveAnswer answer = Api::Solve(c.program);
  EXPECT_EQ(answer.Type, c.type);
  EXPECT_EQ(answer.Outcome, c.outcome) << answer.Answer.substr(0, 400);
  EXPECT_EQ(answer.Answer.rfind(c.answerStart, 0), 0u) << answer.Answer.substr(0, 400);
  EXPECT_NE(answer.Answer.find(c.contains), std::string::npos) << answer.Answer.substr(0, 400);
}

// The first case's values check out by hand: c = -2 gives b = -4, a = 50 - 2c = 54, and 54 +
// 23·(-2) = 8 = 12 + b. In 1e-200*x = 1e200, x would be 1e400, beyond a double's range, so that
// case is a known error without a singular matrix. In x = 1/(y-2) with y = 2, the divisor is zero,
// so NLE0 answers a report that still fails.
INSTANTIATE_TEST_SUITE_P(
    Server, ApiOutcomes,
    ::testing::Values(
        OutcomeCase{"a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b", Type::leq, Outcome::Success,
                    "{\"VKVer\":\"7.0.82\",\"ProgType\":\"LEQ\"",
                    "\"calculated_vals\":{\"a\":54,\"b\":-4,\"c\":-2}"},
        OutcomeCase{"x + y = 1\nx + y = 2", Type::leq, Outcome::KnownError, "{\"VKVer\"",
                    "\"IsSingularMatrix\":\"true\""},
        OutcomeCase{"1e-200*x = 1e200", Type::leq, Outcome::KnownError, "{\"VKVer\"",
                    "\"IsSingularMatrix\":\"false\""},
        OutcomeCase{"x = 1\nx + y = 2\nx + y + z = 1\nz = 2", Type::leq, Outcome::KnownError,
                    "<div>", "Syntax validation failed ahead of the solution attempt"},
        OutcomeCase{"r = 2\na = 3.14159*r*r", Type::nle0, Outcome::Success,
                    "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLE0\"", "\"a\":12.56636"},
        OutcomeCase{"y = 2\nx = 1/(y-2)", Type::nle0, Outcome::Failure, "{\"VKVer\"",
                    "Calculator Error. "},
        OutcomeCase{
            "#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -0.5*y\ny(0) = 10\nt(0) = 0\nt(f) = 2",
            Type::deq, Outcome::Success, "{\"VKVer\":\"7.0.82\",\"ProgType\":\"DEQ\"",
            "\"Source\""},
        OutcomeCase{"#@DEQ_SOLUTION_METHOD_INDEX = 0\nd(y)/d(t) = -0.5*y + z\ny(0) = 10\nt(0) = "
                    "0\nt(f) = 2",
                    Type::deq, Outcome::KnownError, "<div>",
                    "Syntax validation failed ahead of the solution attempt"},
        OutcomeCase{"f(x) = x^2 - 4\nx(0) = 1\nx(min) = -5\nx(max) = 5", Type::nle1,
                    Outcome::Success, "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLE1\"", "\"Source\""},
        OutcomeCase{"f(x) = abs(x) + 0.3\nf(y) = y - 1\nx(0) = 1\ny(0) = 1", Type::nles,
                    Outcome::Failure, "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLES\"",
                    "\"ErrorsCount\":1"},
        OutcomeCase{"[\nx y\n1 2\n2 4\n3 6\n4 8\n5 10\n]\npolyfit x, y, 1", Type::reg_lin,
                    Outcome::Success, "{\"VKVer\":\"7.0.82\",\"ProgType\":\"PREG\"", "\"R2\":1"}));

// Solves each program once in order, then launches 16 asynchronous calls (4 rounds of the 4
// programs). Future i was pushed in program order, so it matches sequential[i % 4]. Equal answers
// show concurrent calls do not disturb each other's results.
TEST(ApiSolve, ConcurrentCallsAnswerAsSequentialOnes) {
  const std::vector<std::string> programs = {"a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b", "",
                                             "f(x) = x^2 - 4", "min: (x-1)^2"};
  std::vector<Api::SolveAnswer> sequential;
  for (const std::string& p : programs) sequential.push_back(Api::Solve(p));
  std::vector<std::future<Api::SolveAnswer>> running;
  for (int round = 0; round < 4; ++round) {
    for (const std::string& p : programs)
      running.push_back(std::async(std::launch::async, [p] { return Api::Solve(p); }));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    const Api::SolveAnswer got = running[i].get();
    const Api::SolveAnswer& want = sequential[i % programs.size()];
    EXPECT_EQ(got.Outcome, want.Outcome);
    EXPECT_EQ(got.Type, want.Type);
    // Reports carry elapsed times; compare the form only for them.
    if (want.Answer.rfind("{", 0) == 0) {
      // Only the first 30 characters are compared, which hold the version and program type but
      // none of the elapsed times.
      EXPECT_EQ(got.Answer.substr(0, 30), want.Answer.substr(0, 30));
    } else {
      EXPECT_EQ(got.Answer, want.Answer);
    }
  }
}

// Severity alone decides the state: an empty list, or Info and Warning items, count as success,
// while a single Error makes the job fail whatever its line number.
TEST(ApiMessages, ReadMessagesFailsOnAnyError) {
  EXPECT_EQ(Api::ReadMessages({}), Api::JobState::succeeded_completetion);
  EXPECT_EQ(
      Api::ReadMessages({{MessageSeverity::Info, "i", 1}, {MessageSeverity::Warning, "w", 2}}),
      Api::JobState::succeeded_completetion);
  EXPECT_EQ(Api::ReadMessages({{MessageSeverity::Info, "i", 1}, {MessageSeverity::Error, "e", -1}}),
            Api::JobState::failed_execution);
}

TEST(ApiFailurePage, ErrorsFirstThenOthersNumberedOnAndTitleAppended) {
  std::vector<MessageItem> messages = {
      {MessageSeverity::Warning, "first warning", 3},
      {MessageSeverity::Error, "engine error", 0},
      {MessageSeverity::Info, "note\r\nsecond line", -1},
  };
  const std::string page = Api::GetFailedStateHtml("The title", messages);
  const std::string cell = "<tr><td style=\"vertical-align: top;\">";
  const std::string badge =
      "<span style=\"background-color: #F44336; color: white; padding: 2px 6px; margin:2px 4px 2px "
      "0px; "
      "border-radius: 4px;\">Error</span>";
  const std::string expected =
      "<div>\n"
      "<p style='font-size:140%; color:#F44336;'>&#9940; Execution Error</p>\n"
      "<table>\n" +
      cell + "1.&nbsp;</td><td>" + badge + "engine error</td></tr>\n" + cell + "2.&nbsp;</td><td>" +
      badge + "The title</td></tr>\n" + cell +
      "3.&nbsp;</td><td>first warning (Line: 3)</td></tr>\n" + cell +
      "4.&nbsp;</td><td>note<br/>second line</td></tr>\n"
      "</table>\n"
      "</div>\n";
  EXPECT_EQ(page, expected);
  // GetFailedStateHtml changes the caller's vector: the title item stays appended to it
  // afterwards.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.back(), MessageItem(MessageSeverity::Error, "The title", -1));
}

// By default the title is escaped like any message text, with <, >, &, ' and " turned into
// entities. TitleForm::TrustedMarkup inserts the title as given while message texts are still
// escaped.
TEST(ApiFailurePage, MessageTextsAreEscapedTrustedTitleIsNot) {
  std::vector<MessageItem> messages = {
      {MessageSeverity::Error, "x <script>alert('&\"')</script>\nnext", 2}};
  const std::string page = Api::GetFailedStateHtml("<b>help</b> & more", messages);
  EXPECT_NE(
      page.find("x &lt;script&gt;alert(&#39;&amp;&quot;&#39;)&lt;/script&gt;<br/>next (Line: 2)"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("&lt;b&gt;help&lt;/b&gt; &amp; more"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  std::vector<MessageItem> others = {{MessageSeverity::Error, "<i>escaped</i>", -1}};
  const std::string trusted =
      Api::GetFailedStateHtml("<b>help</b><br/>text", others, Api::TitleForm::TrustedMarkup);
  EXPECT_NE(trusted.find("<b>help</b><br/>text</td></tr>"), std::string::npos) << trusted;
  EXPECT_NE(trusted.find("&lt;i&gt;escaped&lt;/i&gt;"), std::string::npos) << trusted;
}

// Each known type maps to a four-letter code. Codes do not always echo the enum name: leq is
// "LREQ" and reg_inte is "INLN".
TEST(ApiCodes, JobProgramTypeFormmated) {
  const std::vector<std::pair<Type, const char*>> codes = {
      {Type::leq, "LREQ"},      {Type::nle0, "NLE0"},     {Type::nle1, "NLE1"},
      {Type::nles, "NLES"},     {Type::deq, "DFEQ"},      {Type::reg_pol, "RPOL"},
      {Type::reg_lin, "RLIN"},  {Type::reg_mlin, "RMLN"}, {Type::reg_nlin, "RNLN"},
      {Type::reg_inte, "INLN"}, {Type::opt_grg, "NLPG"},  {Type::opt_al, "NLPA"},
      {Type::opt_nlp, "NLPB"},
  };
  for (const auto& [type, code] : codes) EXPECT_EQ(Api::JobProgramTypeFormmated(type), code);
  // A value outside the enum, such as 99, yields an empty code rather than failing.
  EXPECT_EQ(Api::JobProgramTypeFormmated(static_cast<Type>(99)), "");
  // RespondWithErrorMessage only prepends "Error: ", the form the empty-program test expects.
  EXPECT_EQ(Api::RespondWithErrorMessage("x"), "Error: x");
}

}  // namespace
}  // namespace varkolin
