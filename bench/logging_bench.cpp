// The logger under a burst: 8 threads log 1,000,000 INF lines to a real file
// in a temporary folder. Two figures matter: lines per second until every
// accepted line is on disk, and what one log call costs its caller (p50, p99,
// p99.9, max), timed around each call while the drain thread is writing.
// The caller must never wait for the disk, so p99 has to stay in the
// microseconds. The argument is the queue capacity: 50000 is the shipped
// setting (a burst this size overflows it and the rest is dropped and
// counted); 1000000 holds the whole burst, so every line reaches the file.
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
const std::string kMarker = "[INF] bench ";

std::string MakeTempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "varkolin-logbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Lines of the burst in the file (the start-up retention line is not one).
long long CountBurstLines(const std::string& folder) {
  long long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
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

void BM_LogBurstEightThreads(benchmark::State& state) {
  const auto capacity = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    const std::string folder = MakeTempFolder();
    if (folder.empty()) {
      state.SkipWithError("cannot make a temporary folder");
      break;
    }
    auto config = std::make_shared<LoggerConfig>();
    LoggerConfig::LogTargetConfig target;
    target.PathTemplate = folder + "/bench-YYYYMMDD.log";
    target.MinLevel = LogLevel::INF;
    target.TimestampFormat = "yyyy-MM-dd HH:mm:ss.fff ";
    target.LevelFormat = "[{0}] ";
    config->Log->Targets = std::vector<LoggerConfig::LogTargetConfig>{target};
    config->Log->Queue->Capacity = capacity;
    config->Metric->Target = std::nullopt;  // it would land beside the program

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
          std::vector<std::string> messages(kPerThread);
          for (int i = 0; i < kPerThread; ++i) {
            messages[i] =
                "bench t" + std::to_string(t) + " line " + std::to_string(i) + " value=0.125";
          }
          std::vector<std::int64_t>& mine = latencies[t];
          ready.fetch_add(1);
          while (!go.load()) std::this_thread::yield();
          for (int i = 0; i < kPerThread; ++i) {
            const auto before = Clock::now();
            logger.Log(LogLevel::INF, messages[i]);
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
      logger.Dispose();  // returns once every accepted line is in the file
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
    state.counters["dropped"] = static_cast<double>(kLines - written);
    state.counters["written_per_s"] = static_cast<double>(written) / seconds;
    state.counters["calls_per_s"] = kLines / callSeconds;
    state.counters["p50_ns"] = p50;
    state.counters["p99_ns"] = p99;
    state.counters["p99.9_ns"] = p999;
    state.counters["max_us"] = max / 1000.0;
    std::printf(
        "queue %d: %lld of %d lines written, %lld dropped; %.0f lines/s to disk (%.3f s), %.0f "
        "calls/s;"
        " one call p50 %.0f ns, p99 %.0f ns, p99.9 %.0f ns, max %.0f us\n",
        capacity, written, kLines, kLines - written, static_cast<double>(written) / seconds,
        seconds, kLines / callSeconds, p50, p99, p999, max / 1000.0);
  }
}

BENCHMARK(BM_LogBurstEightThreads)
    ->Arg(50000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
