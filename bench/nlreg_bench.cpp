// The 27 certified NIST StRD nonlinear least-squares problems fitted end to
// end, as the server fits them: the program (table, guesses, nlinfit line) is
// loaded and solved through the default fallback chain, from each of the two
// NIST starts. With --each, every fitter is also run alone through the
// method hint; --hint LINE adds a program line (a hint) to every fit.
//
// The verdict is judged here, never taken from the report alone: the
// reported parameters are compared with the certified ones as the log
// relative error (correct significant digits) of the worst parameter.
// "yes" is reported solved with LRE >= 4; "WRONG" is reported solved with a
// lower LRE (a failure passed off as a success); "no" is reported failed.
//
// Output: Google Benchmark's timings (to stderr with --tsv), then one row
// per dataset, start and method: difficulty, status, the fitter that solved
// it, the worst LRE, the iterations of the attempt shown and the median
// microseconds per fit (load, fit and report). --tsv prints the rows
// tab-separated for bench/nlreg_compare.sh.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/regression/EngReg.h"
#include "language/program/ProgramMetaData.h"
#include "support/bench/CapturingReporter.h"
#include "support/nist/NlsData.h"

namespace {

namespace nls = varkolin::nls;

constexpr double kSolvedLre = 4.0;

std::string DataDirectory() {
  return nls::DefaultDirectory();
}

struct Method {
  const char* label;
  int hint;  // -1: the default chain
};
constexpr Method kMethods[] = {{"chain", -1}, {"MRQMIN", 0}, {"LM", 1}, {"GN", 2}};

// Extra program lines (hints) every fit gets: --hint "#@NLR_maxiter = 1000".
std::string gExtraLines;

std::string ProgramFor(const nls::Dataset& d, int start, int hint) {
  return nls::Program(
      d, start,
      gExtraLines +
          (hint < 0 ? "" : "#@NLR_SOLUTION_METHOD_INDEX = " + std::to_string(hint) + "\n"));
}

struct Outcome {
  bool reportedSolved = false;
  bool warned = false;  // solved, but with a Warning that it did not converge
  double worstLre = 0.0;
  int iterations = 0;  // of the attempt the report shows
  std::string solvedBy = "-";
};

const char* LevelName(nls::Difficulty level) {
  switch (level) {
    case nls::Difficulty::Lower:
      return "lower";
    case nls::Difficulty::Average:
      return "average";
    default:
      return "higher";
  }
}

Outcome RunOnce(const nls::Dataset& d, const std::string& program) {
  Outcome out;
  varkolin::ProgramMetaData meta;
  meta.LoadProgram(program);
  auto engine = std::make_unique<varkolin::EngReg>();
  engine->PopulateData(std::move(meta));
  auto [answer, ok] = engine->SolveRegressionToJson();
  if (!ok) return out;
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(answer.c_str());
  if (json.HasParseError() || !json.IsObject()) return out;
  out.reportedSolved = true;
  out.worstLre = 17.0;
  out.iterations = json["Outputs"]["Iterations"].GetInt();
  std::size_t j = 0;
  for (const auto& v : json["Outputs"]["ModelValues"].GetArray()) {
    const double value = v.IsNumber() ? v.GetDouble() : NAN;
    out.worstLre =
        std::min(out.worstLre, j < d.Certified.size() ? nls::Lre(value, d.Certified[j]) : 0.0);
    ++j;
  }
  for (const varkolin::MessageItem& m : engine->MessageList) {
    const std::string& text = m.Message;
    for (const char* name : {"MRQMIN", "LM", "GaussNewton"}) {
      if (text.rfind("Solved using", 0) == 0 &&
          text.find(std::string(" ") + name + ".") != std::string::npos)
        out.solvedBy = name;
    }
    if (text.find("did not converge") != std::string::npos &&
        m.Severity == varkolin::MessageSeverity::Warning)
      out.warned = true;
  }
  return out;
}

std::string Status(const Outcome& o) {
  if (!o.reportedSolved) return "no";
  if (o.warned) return o.worstLre >= kSolvedLre ? "unconverged" : "no(warned)";
  return o.worstLre >= kSolvedLre ? "yes" : "WRONG";
}

void BM_Fit(benchmark::State& state, const std::string* program) {
  for (auto _ : state) {
    varkolin::ProgramMetaData meta;
    meta.LoadProgram(*program);
    auto engine = std::make_unique<varkolin::EngReg>();
    engine->PopulateData(std::move(meta));
    auto result = engine->SolveRegressionToJson();
    benchmark::DoNotOptimize(result);
  }
}

using varkolin::support::CapturingReporter;

}  // namespace

int main(int argc, char** argv) {
  bool tsv = false;
  bool each = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tsv") {
      tsv = true;
    } else if (arg == "--each") {
      each = true;
    } else if (arg == "--hint" && i + 1 < argc) {
      gExtraLines += std::string(argv[++i]) + "\n";
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  struct Row {
    std::string dataset;
    const char* level;
    int start;
    std::string method;
    std::string benchmarkName;
    Outcome outcome;
  };
  std::vector<Row> rows;
  // The programs outlive the benchmarks that read them.
  std::vector<std::unique_ptr<std::string>> programs;
  const std::string directory = DataDirectory();
  for (const nls::Problem& problem : nls::Problems()) {
    const nls::Dataset d = nls::Load(problem, directory);
    if (d.Starts.size() != 2) {
      std::fprintf(stderr, "cannot read %s/%s.dat\n", directory.c_str(), problem.Name);
      return 1;
    }
    for (int start = 0; start < 2; ++start) {
      for (const Method& m : kMethods) {
        if (m.hint >= 0 && !each) continue;
        programs.push_back(std::make_unique<std::string>(ProgramFor(d, start, m.hint)));
        Row row{
            problem.Name,
            LevelName(problem.Level),
            start + 1,
            m.label,
            std::string("fit/") + problem.Name + "/" + std::to_string(start + 1) + "/" + m.label,
            RunOnce(d, *programs.back())};
        benchmark::RegisterBenchmark(row.benchmarkName.c_str(), BM_Fit, programs.back().get())
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        rows.push_back(std::move(row));
      }
    }
  }

  CapturingReporter reporter;
  reporter.RunAll(tsv);

  if (!tsv) {
    std::printf("\n%-10s %-8s %5s %-7s %-12s %-12s %6s %6s %12s\n", "dataset", "level", "start",
                "method", "status", "solved by", "LRE", "iters", "us/fit");
  }
  std::map<std::string, int> solved;
  std::map<std::string, int> wrong;
  int lowerAverageMissed = 0;
  for (const Row& row : rows) {
    const auto t = reporter.micros.find(row.benchmarkName);
    if (t == reporter.micros.end()) continue;  // filtered out
    const Outcome& o = row.outcome;
    const std::string status = Status(o);
    if (status == "yes") ++solved[row.method];
    if (status == "WRONG") ++wrong[row.method];
    if (row.method == "chain" && status != "yes" && std::string(row.level) != "higher")
      ++lowerAverageMissed;
    const char* format = tsv ? "%s\t%s\t%d\t%s\t%s\t%s\t%.1f\t%d\t%.1f\n"
                             : "%-10s %-8s %5d %-7s %-12s %-12s %6.1f %6d %12.1f\n";
    std::printf(format, row.dataset.c_str(), row.level, row.start, row.method.c_str(),
                status.c_str(), o.solvedBy.c_str(), o.worstLre, o.iterations, t->second);
  }
  if (!tsv) {
    std::printf("\nsolved with LRE >= %.0f (of %zu fits):", kSolvedLre, 2 * nls::Problems().size());
    for (const Method& m : kMethods) {
      if (m.hint >= 0 && !each) continue;
      std::printf("  %s %d (WRONG %d)", m.label, solved[m.label], wrong[m.label]);
    }
    std::printf("\nlower/average-difficulty fits the chain misses: %d\n", lowerAverageMissed);
  }
  return 0;
}
