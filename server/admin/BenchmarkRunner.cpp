/*
 * Runs each built-in sample program through Api::Solve, times it on a steady clock and turns the
 * answer into a pass or fail result. Cases holds the fixed suite and RunAllBenchmarks walks it in
 * order through RunSingleBenchmark. ExtractErrorSummary shortens a failed answer, cutting with
 * FirstCharacters at a character boundary rather than at a byte.
 */
#include "server/admin/BenchmarkRunner.h"

#include <chrono>
#include <cmath>

#include "language/text/Utf8Text.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ExceptionMessage.h"
#include "server/solve/Api.h"

namespace varkolin {

namespace {

constexpr std::size_t kSummaryLength = 120;

// The first `count` characters (not bytes) of UTF-8 text.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each pass steps over one lead byte and then every continuation byte (10xxxxxx) after it, so
  // the cut never splits a character: for "héllo" and count 2, 'h' ends at 1 and the two-byte 'é'
  // at 3, giving "hé".
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

const std::vector<BenchmarkRunner::Case>& BenchmarkRunner::Cases() {
  // Built on the first call and kept for the life of the program; the language makes that first
  // initialisation happen once, even with concurrent callers.
  static const std::vector<Case> cases = {
      {"LEQ", "Linear Equations System", "a + 2*c = 50\r\nb = -2 + c\r\na + 23*c = 12 + b"},
      {"NLE", "Single Nonlinear Equation",
       "f(x) = x*log(x/2) + 4*x^2 - 1620\r\nx(min) = 0.1\r\nx(max) = 100"},
      {"NLES", "Nonlinear System of Equations",
       "f(x) = 2*x + x*y - y^2 + 290\r\nf(y) = x*log(y/2) + x*y - 105\r\nx(0) = 2.0\r\ny(0) = "
       "10.0"},
      {"DEQ", "Ordinary Differential Equations",
       "d(y)/d(t) = -0.5 * y\r\ny(0) = 10\r\nt(0) = 0\r\nt(f) = 2"},
      {"REG", "Polynomial Data Regression",
       "[\r\nx  y\r\n1  2\r\n2  4\r\n3  6\r\n]\r\npolyfit y x 1"},
      {"IREG", "Data Integration",
       "[\r\nx  t\r\n1  1.7\r\n2  2.9\r\n3  4.9\r\n4  8.4\r\n5  14.2\r\n6  24.1\r\n7  41.0\r\n8  "
       "69.8\r\n9  "
       "118.6\r\n]\r\ny = t+25\r\nintegrate y(x) 1 9"},
      {"NREG", "Nonlinear Data Regression",
       "[\r\nx      y\r\n0.5    1.255\r\n0.387  1.25\r\n0.24   1.189\r\n0.136  1.124\r\n0.04   "
       "0.783\r\n0.011  "
       "0.402\r\n]\r\nnlinfit y = a * x / (b + x)\r\nm(a) = 2\r\nm(b) = 1"},
      {"NLP", "Nonlinear Programming / Optimization",
       "min: (x - 2)^2 + (y - 3)^2\r\nx|1.6  0  10\r\ny|1.3  0  10"},
  };
  return cases;
}

std::vector<BenchmarkResult> BenchmarkRunner::RunAllBenchmarks() {
  std::vector<BenchmarkResult> results;
  for (const Case& c : Cases()) results.push_back(RunSingleBenchmark(c.Type, c.Name, c.Program));
  return results;
}

double BenchmarkRunner::RoundDuration(double ms) {
  // nearbyint rounds in the current rounding mode, which defaults to nearest with halves to even:
  // 1.234 ms becomes 123.4, then 123, then 1.23; 0.125 becomes 12.5, then 12, then 0.12.
  return std::nearbyint(ms * 100.0) / 100.0;
}

BenchmarkResult BenchmarkRunner::RunSingleBenchmark(const std::string& type,
                                                    const std::string& name,
                                                    std::string_view program) noexcept {
  BenchmarkResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [start] {
    return RoundDuration(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  };
  try {
    // The copies sit inside the try because they can throw, and nothing may leave this noexcept
    // function.
    result.Type = type;
    result.Name = name;
    const Api::SolveAnswer solved = Api::Solve(Utf8Text::Trim(program));
    // Taken right after Solve, so the pass check and the detail text are not timed.
    result.DurationMs = elapsed();
    // A pass needs a Success outcome, a non-blank answer and no "Execution Error" text in it.
    result.Passed = solved.Outcome == TessamarGeneral::SolveResult::Success &&
                    !Utf8Text::Trim(solved.Answer).empty() &&
                    solved.Answer.find("Execution Error") == std::string::npos;
    result.Details =
        result.Passed
            ? "Output length: " + std::to_string(BomTextDecoder::CharacterCount(solved.Answer)) +
                  " chars"
            : "Failed: " + ExtractErrorSummary(solved.Answer);
  } catch (...) {
    result.DurationMs = elapsed();
    result.Passed = false;
    // Building this string can throw as well, and an exception leaving a noexcept function ends
    // the process, so a failure here leaves Details as it was.
    try {
      result.Details =
          "Exception: " + ExceptionMessage(std::current_exception()).value_or("Unknown exception.");
    } catch (...) {
    }
  }
  return result;
}

std::string BenchmarkRunner::ExtractErrorSummary(std::string_view answer) {
  if (Utf8Text::Trim(answer).empty()) return "Empty report returned";
  const std::string_view head = FirstCharacters(answer, kSummaryLength);
  // When the cut reaches the end, the whole answer fits and gets no "...": a 120-character answer
  // comes back unchanged, and one of 121 characters becomes its first 120 plus "...".
  if (head.size() == answer.size()) return std::string(answer);
  return std::string(head) + "...";
}

}  // namespace varkolin
