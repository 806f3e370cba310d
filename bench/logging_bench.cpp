// The logger under a burst: 8 threads log 1,000,000 lines to real files in a
// temporary folder. Two figures matter: lines per second until every
// accepted line is on disk, and what one log call costs its caller (p50, p99,
// p99.9, max), timed around each call while the drain threads are writing.
// The caller must never wait for the disk, so p99 has to stay in the
// microseconds. The argument is the queue capacity: 50000 is the shipped
// setting (a burst this size overflows it and the rest is dropped and
// counted); 1000000 holds the whole burst, so every line reaches its file.
// Two layouts: one file that takes every line, and the server's four files,
// where most lines go to the daily log, every eighth is a job record of its
// own file and every sixty-fourth a warning that the daily and the error log
// both take.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/FileLogger.h"
#include "logging/LoggerConfig.h"

namespace {

using varkolin::FileLogger;
using varkolin::LoggerConfig;
using varkolin::LogLevel;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kLines = 1'000'000;
constexpr int kPerThread = kLines / kThreads;
const std::string kMarker = "bench t";

std::string MakeTempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "varkolin-logbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Lines of the burst in every file below the folder (the start-up retention
// line is not one).
long long CountBurstLines(const std::string& folder) {
  long long count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.find(kMarker) != std::string::npos) ++count;
    }
  }
  return count;
}

double Percentile(std::vector<std::int64_t>& sorted, double p) {
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return static_cast<double>(sorted[at]);
}

LoggerConfig::LogTargetConfig Target(const std::string& path, LogLevel minLevel,
                                     std::string timestampFormat, std::string levelFormat,
                                     std::optional<std::string> category) {
  LoggerConfig::LogTargetConfig target;
  target.PathTemplate = path;
  target.MinLevel = minLevel;
  target.TimestampFormat = std::move(timestampFormat);
  target.LevelFormat = std::move(levelFormat);
  target.Category = std::move(category);
  return target;
}

enum class Layout { OneFile, ServerFiles };

struct Call {
  LogLevel Level;
  std::string Message;
  std::optional<std::string> Category;
};

// How many lines the files should hold when nothing is dropped.
long long ExpectedLines(Layout layout) {
  if (layout == Layout::OneFile) return kLines;
  long long lines = 0;
  for (int i = 0; i < kPerThread; ++i) lines += i % 64 == 63 ? 2 : 1;
  return lines * kThreads;
}

Call MakeCall(Layout layout, int t, int i) {
  std::string text = "bench t" + std::to_string(t) + " line " + std::to_string(i);
  if (layout == Layout::OneFile) return {LogLevel::INF, text + " value=0.125", std::nullopt};
  if (i % 64 == 63) return {LogLevel::WRN, text + " slow solve", std::nullopt};
  if (i % 8 == 7) {
    return {
        LogLevel::INF,
        R"({"Timestamp":"2024-03-05T07:08:09Z","UserId":"bench","Success":true,"ProgType":"NLE",)"
        R"("ElapseMs":1.25,"SourceLen":40,"Source":")" +
            text + R"( x^2 = 2\nx = 1"})",
        "job-metric"};
  }
  return {LogLevel::INF, "--> POST /api/solve from 127.0.0.1 (52 bytes) " + text, std::nullopt};
}

std::shared_ptr<LoggerConfig> MakeConfig(Layout layout, const std::string& folder,
                                         std::int32_t capacity) {
  auto config = std::make_shared<LoggerConfig>();
  if (layout == Layout::OneFile) {
    config->Log->Targets = std::vector<LoggerConfig::LogTargetConfig>{
        Target(folder + "/bench-YYYYMMDD.log", LogLevel::INF, "yyyy-MM-dd HH:mm:ss.fff ", "[{0}] ",
               std::nullopt)};
  } else {
    config->Log->Targets = std::vector<LoggerConfig::LogTargetConfig>{
        Target(folder + "/varkolin-YYYYMMDD.log", LogLevel::INF, "yyyy-MM-dd HH:mm:ss ", "[{0}] ",
               std::nullopt),
        Target(folder + "/err-varkolin-YYYYMMDD.log", LogLevel::WRN, "yyyy-MM-dd HH:mm:ss.fff ",
               "[{0}] ", std::nullopt),
        Target(folder + "/job/job-YYYYMMDD.json", LogLevel::INF, "", "", "job-metric"),
        Target(folder + "/mtr/mtr-YYYYMM.log", LogLevel::INF, "yyyy-MM-dd HH:mm\t", "",
               "agg-metric"),
    };
  }
  config->Log->Queue->Capacity = capacity;
  config->Metric->Target = std::nullopt;  // it would land beside the program
  return config;
}

void RunBurst(benchmark::State& state, Layout layout) {
  const auto capacity = static_cast<std::int32_t>(state.range(0));
  const long long expected = ExpectedLines(layout);
  for (auto _ : state) {
    const std::string folder = MakeTempFolder();
    if (folder.empty()) {
      state.SkipWithError("cannot make a temporary folder");
      break;
    }
    const auto config = MakeConfig(layout, folder, capacity);

    std::vector<std::vector<std::int64_t>> latencies(kThreads,
                                                     std::vector<std::int64_t>(kPerThread));
    Clock::time_point start;
    Clock::time_point producersDone;
    Clock::time_point allWritten;
    {
      FileLogger logger(config);
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // Built before the clock starts: the figure is the call, not the
          // caller's own formatting.
          std::vector<Call> calls;
          calls.reserve(kPerThread);
          for (int i = 0; i < kPerThread; ++i) calls.push_back(MakeCall(layout, t, i));
          std::vector<std::int64_t>& mine = latencies[t];
          ready.fetch_add(1);
          while (!go.load()) std::this_thread::yield();
          for (int i = 0; i < kPerThread; ++i) {
            const auto before = Clock::now();
            logger.LogInternal(calls[i].Level, calls[i].Message, nullptr, calls[i].Category);
            mine[i] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
          }
        });
      }
      while (ready.load() < kThreads) std::this_thread::yield();
      start = Clock::now();
      go.store(true);
      for (auto& thread : threads) thread.join();
      producersDone = Clock::now();
      logger.Dispose();  // returns once every accepted line is in its file
      allWritten = Clock::now();
    }

    const long long written = CountBurstLines(folder);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    std::vector<std::int64_t> all;
    all.reserve(kLines);
    for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    const double seconds = std::chrono::duration<double>(allWritten - start).count();
    const double callSeconds = std::chrono::duration<double>(producersDone - start).count();
    const double p50 = Percentile(all, 0.50);
    const double p99 = Percentile(all, 0.99);
    const double p999 = Percentile(all, 0.999);
    const double max = static_cast<double>(all.back());

    state.SetIterationTime(seconds);
    state.counters["lines_written"] = static_cast<double>(written);
    state.counters["dropped"] = static_cast<double>(expected - written);
    state.counters["written_per_s"] = static_cast<double>(written) / seconds;
    state.counters["calls_per_s"] = kLines / callSeconds;
    state.counters["p50_ns"] = p50;
    state.counters["p99_ns"] = p99;
    state.counters["p99.9_ns"] = p999;
    state.counters["max_us"] = max / 1000.0;
    std::printf(
        "%s, queue %d: %lld of %lld lines written, %lld dropped; %.0f lines/s to disk (%.3f s), "
        "%.0f calls/s; one call p50 %.0f ns, p99 %.0f ns, p99.9 %.0f ns, max %.0f us\n",
        layout == Layout::OneFile ? "one file" : "server files", capacity, written, expected,
        expected - written, static_cast<double>(written) / seconds, seconds, kLines / callSeconds,
        p50, p99, p999, max / 1000.0);
  }
}

void BM_LogBurstEightThreads(benchmark::State& state) {
  RunBurst(state, Layout::OneFile);
}

void BM_LogBurstEightThreadsServerFiles(benchmark::State& state) {
  RunBurst(state, Layout::ServerFiles);
}

BENCHMARK(BM_LogBurstEightThreads)
    ->Arg(50000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LogBurstEightThreadsServerFiles)
    ->Arg(50000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
