/*
 * Runs the built-in benchmark suite for two callers. The console run prints one coloured PASS or
 * FAIL line per case and a closing verdict, and returns an exit code. The HTTP handler answers
 * every result as one JSON object and logs the request. Both take their results from
 * BenchmarkRunner::RunAllBenchmarks, which finishes every case before any output is written.
 */
#include "server/admin/BenchmarkSuite.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <string>

#include "language/text/InvariantNumber.h"
#include "server/admin/BenchmarkRunner.h"
#include "server/console/ConsoleTerminal.h"

namespace varkolin {

namespace {

using Colour = ConsoleTerminal::Colour;

const std::string kRule(50, '=');

std::string Duration(double ms) {
  return InvariantNumber::FormatF(ms, 2);
}

std::string Coloured(Colour colour, const std::string& line) {
  // The reset code follows each line, so the colour does not carry into later output.
  return ConsoleTerminal::Code(colour) + line + ConsoleTerminal::ResetCode() + "\n";
}

}  // namespace

int BenchmarkSuite::RunOnConsole(const std::string& userName, const std::string& machineName) {
  ConsoleTerminal::Write(kRule + "\n Running Varkolin Benchmark Test Suite\n User: " + userName +
                         " | Host: " + machineName + "\n" + kRule + "\n");
  bool allPassed = true;
  for (const BenchmarkResult& r : BenchmarkRunner::RunAllBenchmarks()) {
    // Every case has already run before this loop, so a failure only changes the verdict and never
    // skips later cases.
    allPassed = allPassed && r.Passed;
    const std::string head = "[" + r.Type + "] " + r.Name + " (" + Duration(r.DurationMs) + " ms)";
    ConsoleTerminal::Write(r.Passed ? Coloured(Colour::Green, "[PASS] " + head)
                                    : Coloured(Colour::Red, "[FAIL] " + head + " - " + r.Details));
  }
  ConsoleTerminal::Write(kRule + "\n");
  ConsoleTerminal::Write(
      allPassed ? Coloured(Colour::Green, " ALL 8 BENCHMARK TESTS PASSED SUCCESSFULLY.")
                : Coloured(Colour::Red, " SOME BENCHMARK TESTS FAILED."));
  // Gives 0 when every case passed and 1 otherwise.
  return allPassed ? 0 : 1;
}

void BenchmarkSuite::HandleTestRequest(HttpContext& context, const RouteLog& log) {
  // Started before the suite runs, so the logged time covers both solving and JSON building.
  const auto start = std::chrono::steady_clock::now();
  log.Info("--> Running Admin Benchmark Test Suite over HTTP POST /api/admin/test");
  const std::vector<BenchmarkResult> results = BenchmarkRunner::RunAllBenchmarks();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  const auto text = [&json](const std::string& value) {
    // The length is passed explicitly, so rapidjson writes the whole string rather than stopping
    // at an embedded NUL.
    json.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  };
  json.StartObject();
  json.Key("results");
  json.StartArray();
  for (const BenchmarkResult& r : results) {
    json.StartObject();
    json.Key("name");
    text(r.Name);
    json.Key("type");
    text(r.Type);
    json.Key("passed");
    json.Bool(r.Passed);
    json.Key("durationMs");
    const std::string duration = InvariantNumber::ToShortest(r.DurationMs);
    // Written as raw number text from InvariantNumber::ToShortest instead of through rapidjson's
    // own double formatting.
    json.RawValue(duration.c_str(), duration.size(), rapidjson::kNumberType);
    json.Key("details");
    text(r.Details);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  const std::string body = buffer.GetString();
  context.Response.Status = 200;
  context.Response.SetContent(body, "application/json; charset=utf-8");
  log.Response(
      "POST", "/api/admin/test", 200, static_cast<std::int64_t>(body.size()), 0,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace varkolin
