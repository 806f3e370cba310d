// Programs written to hurt the server, sent to the real program: each must
// be answered in one of the forms a solve has, within the time a client
// waits, without the process taking gigabytes, and the server must go on
// serving afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// What a client will wait for one answer.
constexpr auto kAnswerWithin = std::chrono::seconds(30);
// Peak resident memory allowed to the whole process, sanitizer shadow
// memory included.
constexpr long long kPeakResidentLimitKb = 2LL * 1024 * 1024;

std::string Repeat(const std::string& part, int count) {
  std::string text;
  text.reserve(part.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

std::string NestedParentheses(int depth) {
  return "x = " + Repeat("(", depth) + "1" + Repeat(")", depth);
}

std::string NestedCalls(int depth) {
  return "x = " + Repeat("sin(", depth) + "1" + Repeat(")", depth);
}

std::string UnaryMinus(int count) {
  return "x = " + Repeat("-", count) + "1";
}

std::string WideTable(int columns) {
  std::string header, first, second, third;
  for (int c = 1; c <= columns; ++c) {
    header += " c" + std::to_string(c);
    first += " " + std::to_string(c);
    second += " " + std::to_string(2 * c);
    third += " " + std::to_string(3 * c + 1);
  }
  return "[\n" + header + "\n" + first + "\n" + second + "\n" + third + "\n]\npolyfit c2 c1 1";
}

// n equations of one unknown each: a tiny program whose dense matrix would
// take n * n doubles.
std::string OneVariableEquations(int n) {
  std::string program;
  for (int i = 1; i <= n; ++i)
    program += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return program;
}

// The process's peak resident set so far (VmHWM), in kB.
std::optional<long long> PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return std::nullopt;
}

// The forms an answer of the solve route may have: an engine report, a
// failure page, a plain error text (all with 200), or a refused request.
bool HasKnownForm(int status, const std::string& body) {
  if (status == 400) return true;
  if (status != 200) return false;
  // The optimisation reports are written indented.
  const std::size_t first = body.find_first_not_of(" \r\n\t", 1);
  const bool report = body.rfind("{", 0) == 0 && first != std::string::npos &&
                      body.compare(first, 7, "\"VKVer\"") == 0;
  return report || body.rfind("<div", 0) == 0 || body.rfind("Error: ", 0) == 0;
}

struct HostileCase {
  const char* name;
  std::string (*program)();
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileProgram : public ServingTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileProgram, IsAnsweredInAKnownFormAndLeavesTheServerServing) {
  const std::string program = GetParam().program();
  httplib::Client client = server_->Client();
  client.set_read_timeout(kAnswerWithin);

  const auto answer = client.Post("/api/solve", program, "text/plain");
  ASSERT_TRUE(answer) << "no answer within " << kAnswerWithin.count()
                      << " s: " << httplib::to_string(answer.error());
  EXPECT_TRUE(HasKnownForm(answer->status, answer->body))
      << answer->status << " " << answer->body.substr(0, 300);

  const auto peak = PeakResidentKb(server_->Pid());
  ASSERT_TRUE(peak.has_value());
  EXPECT_LT(*peak, kPeakResidentLimitKb);

  const auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Server, HostileProgram,
    ::testing::Values(
        HostileCase{"NestedParentheses", [] { return NestedParentheses(100000); }},
        HostileCase{"NestedFunctionCalls", [] { return NestedCalls(20000); }},
        HostileCase{"UnaryMinusSigns", [] { return UnaryMinus(200000); }},
        HostileCase{"NulByteAndInvalidUtf8",
                    [] {
                      static const char text[] =
                          "x = 1\0 + 2\ny = \xff\xfe\xc3 + x\nz = \xed\xa0\x80";
                      return std::string(text, sizeof text - 1);
                    }},
        HostileCase{"NumberBeyondDouble", [] { return std::string("x = 1e999999"); }},
        HostileCase{"CycleOfDefinitions",
                    [] { return std::string("a = b^2 + 1\nb = c^2 + 1\nc = a^2 + 1\nd = a"); }},
        HostileCase{"IterationHintBeyond64Bits",
                    [] {
                      return std::string(
                          "#@ NLE_max_iter = 123456789012345678901234567890\n"
                          "f(x) = x^2 - 2\nx(min) = 0\nx(max) = 2");
                    }},
        HostileCase{
            "FinalTimeAtTheTopOfDouble",
            [] { return std::string("d(y)/d(t) = -0.5*y\ny(0) = 1\nt(0) = 0\nt(f) = 1e308"); }},
        HostileCase{"TableOf20000Columns", [] { return WideTable(20000); }},
        HostileCase{"LinearSystemOf12000Unknowns", [] { return OneVariableEquations(12000); }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkolin::testing
