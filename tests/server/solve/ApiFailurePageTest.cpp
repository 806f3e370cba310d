#include <gtest/gtest.h>

#include <string>

#include "server/solve/Api.h"

namespace varkolin {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Engine messages are plain text; the failure page escapes them once, so a
// client shows "<guess>" and never "&lt;guess&gt;".
TEST(ApiFailurePageText, EngineTextWithAngleBracketsIsEscapedOnce) {
  const Api::SolveAnswer answer =
      Api::Solve("[\nx y\n1 2\n2 4\n3 7\n]\nm(a) = 1, x\nnlinfit y = a*x\n");
  EXPECT_EQ(answer.Outcome, TessamarGeneral::SolveResult::Failure);
  ASSERT_EQ(answer.Answer.rfind("<div>", 0), 0u) << answer.Answer;
  EXPECT_EQ(Count(answer.Answer,
                  "Use either &#39;m(a) = &lt;guess&gt;, &lt;min&gt;, &lt;max&gt;&#39; or &#39;a | "
                  "&lt;guess&gt;, "
                  "&lt;min&gt;, &lt;max&gt;&#39;"),
            1u)
      << answer.Answer;
  EXPECT_EQ(answer.Answer.find("&amp;"), std::string::npos) << answer.Answer;
  EXPECT_EQ(answer.Answer.find("<guess>"), std::string::npos) << answer.Answer;
}

}  // namespace
}  // namespace varkolin
