// Deeply nested and unbalanced expressions sent to the real program, in
// every kind of program: each is refused with the words of the syntax check,
// and the server goes on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// Bounds the wait for an answer; it measures nothing.
constexpr auto kPatience = std::chrono::seconds(300);

const std::string kTooDeep = "too many nested parentheses. At most 1000 levels are allowed";
// The failure page writes a quote as a character reference.
const std::string kTooManyOpen = "unequal number of parentheses. Too many &#39;(&#39;";

std::string Repeat(char c, int count) {
  return std::string(static_cast<std::size_t>(count), c);
}

// About a megabyte of parentheses around `inner`.
std::string Deep(const std::string& inner) {
  constexpr int kDepth = 500000;
  return Repeat('(', kDepth) + inner + Repeat(')', kDepth);
}

struct NestingCase {
  const char* name;
  std::string program;
  std::string message;
};

void PrintTo(const NestingCase& c, std::ostream* os) {
  *os << c.name;
}

class DeepNesting : public ServingTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(DeepNesting, IsRefusedWithTheSyntaxMessageAndTheServerServesOn) {
  httplib::Client client = server_->Client();
  client.set_read_timeout(kPatience);

  const auto answer = client.Post("/api/solve", GetParam().program, "text/plain");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find(GetParam().message), std::string::npos)
      << answer->body.substr(0, 600);

  const auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  const auto solved = client.Post("/api/solve", "x = 2 * 3", "text/plain");
  ASSERT_TRUE(solved);
  EXPECT_NE(solved->body.find("\"VKVer\""), std::string::npos) << solved->body.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Server, DeepNesting,
    ::testing::Values(
        NestingCase{"Calculator", "x = " + Deep("1"), kTooDeep},
        NestingCase{"OneEquation", "f(x) = " + Deep("x") + " - 2\nx(min) = 0\nx(max) = 3",
                    kTooDeep},
        NestingCase{"LinearEquations", "x + y = " + Deep("1") + "\nx - y = 0", kTooDeep},
        NestingCase{"DifferentialEquation",
                    "d(y)/d(t) = " + Deep("-y") + "\ny(0) = 1\nt(0) = 0\nt(f) = 1", kTooDeep},
        NestingCase{"Regression",
                    "[\nx y\n1 2\n2 4\n3 6\n4 8\n]\nnlinfit y = " + Deep("a*x") + "\nm(a) = 1",
                    kTooDeep},
        NestingCase{"Optimisation", "min: " + Deep("x^2") + "\nx | 1", kTooDeep},
        // Two megabytes of "(" alone, and a text that stays within the bound
        // but never closes.
        NestingCase{"OnlyOpening", Repeat('(', 2000000), kTooDeep},
        NestingCase{"NeverClosed", "x = " + std::string(1000, '(') + "1" + std::string(999, ')'),
                    kTooManyOpen}),
    [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkolin::testing
