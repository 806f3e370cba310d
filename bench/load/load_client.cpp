// A load client for the solve route: C keep-alive connections, one thread
// each, share N requests drawn in turn from a mix of programs, and every
// answer is checked against the form its program gives. Prints requests per
// second, latency percentiles and the counts the server's logs must match.
//
//   load_client --port P --connections C --requests N --mix FILE [--label L]
//               [--until-closed] [--rate R]
//
// Without --rate each connection sends its next request as soon as the last
// is answered (closed loop): at saturation the latency then grows with the
// number of connections by queueing alone. With --rate R the requests are
// offered at R per second whatever the answers (request i is due at i / R
// seconds), and each latency is counted from the moment its request was due,
// so that a server that keeps some connections waiting shows it.
//
// Every connection is opened, and has had one GET /ping answered, before
// the clock starts: a pass measures how open connections are served. Were
// the threads started and the connections opened on the clock, the first
// tens of milliseconds of 64 connections would go to the client's own
// start-up, and requests falling due meanwhile would all be counted late
// (the server answers 64 fresh connections' solves within a few ms).
//
// The mix file holds blocks, each opened by a line "=== NAME EXPECT", where
// EXPECT is "report:TYPE" (a report of that ProgType), "failure" (a failure
// page), "error" (a plain error text) or "empty" (the 400 of an empty
// program); the lines up to the next block are the program, sent with CRLF.
// With --until-closed the server is expected to stop during the run: a
// request that finds no server is not an error, and each thread ends at its
// first one.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Program {
  std::string Name;
  std::string Expect;
  std::string Text;
};

struct Options {
  int Port = 0;
  int Connections = 8;
  long long Requests = 1000;
  std::string MixFile;
  std::string Label = "run";
  bool UntilClosed = false;
  double Rate = 0;  // requests per second offered; 0: closed loop
};

std::vector<Program> ReadMix(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::vector<Program> mix;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("=== ", 0) == 0) {
      std::istringstream head(line.substr(4));
      Program p;
      head >> p.Name >> p.Expect;
      mix.push_back(p);
    } else if (!mix.empty()) {
      if (!mix.back().Text.empty()) mix.back().Text += "\r\n";
      mix.back().Text += line;
    }
  }
  for (auto& p : mix) {
    while (!p.Text.empty() && (p.Text.back() == '\n' || p.Text.back() == '\r')) p.Text.pop_back();
  }
  return mix;
}

// Empty when the answer has the form the program gives, else why not.
std::string CheckForm(const Program& program, int status, const std::string& body) {
  const auto starts = [&](const std::string& prefix) { return body.rfind(prefix, 0) == 0; };
  bool ok = false;
  if (program.Expect == "empty") {
    ok = status == 400 && body == R"({"status":"Error","output":"Program content is empty."})";
  } else if (status != 200) {
    ok = false;
  } else if (program.Expect.rfind("report:", 0) == 0) {
    // The optimisation reports are written indented: compare without blanks.
    std::string compact;
    for (char c : body.substr(0, 200)) {
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    }
    ok = compact.rfind("{\"VKVer\":\"7.0.82\",\"ProgType\":\"" + program.Expect.substr(7) + "\"", 0) == 0;
  } else if (program.Expect == "failure") {
    ok = starts("<div");
  } else if (program.Expect == "error") {
    ok = starts("Error: ");
  }
  if (ok) return {};
  return program.Name + " (" + program.Expect + "): status " + std::to_string(status) + ", " +
         body.substr(0, 160);
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") o.Port = std::stoi(next());
    else if (a == "--connections") o.Connections = std::stoi(next());
    else if (a == "--requests") o.Requests = std::stoll(next());
    else if (a == "--mix") o.MixFile = next();
    else if (a == "--label") o.Label = next();
    else if (a == "--until-closed") o.UntilClosed = true;
    else if (a == "--rate") o.Rate = std::stod(next());
    else {
      std::cerr << "unknown argument " << a << "\n";
      std::exit(2);
    }
  }
  if (o.Port <= 0 || o.MixFile.empty() || o.Connections <= 0) {
    std::cerr << "usage: load_client --port P --connections C --requests N --mix FILE\n";
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArgs(argc, argv);
  const std::vector<Program> mix = ReadMix(options.MixFile);
  if (mix.empty()) {
    std::cerr << "the mix is empty\n";
    return 2;
  }

  std::atomic<long long> next{0};
  std::atomic<long long> answered200{0}, answered400{0}, socketErrors{0}, wrongForm{0}, refused{0};
  std::mutex lock;
  std::vector<double> latencies;
  std::vector<std::string> examples;

  // Set once the last thread has its connection open, before any goes on.
  std::chrono::steady_clock::time_point started;
  const auto start = [&]() noexcept { started = std::chrono::steady_clock::now(); };
  std::barrier opened(options.Connections, start);
  std::vector<std::thread> threads;
  for (int c = 0; c < options.Connections; ++c) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", options.Port);
      client.set_keep_alive(true);
      // Head and body go out in two writes; with Nagle's algorithm the body
      // waits for the server's delayed acknowledgement (some 40 ms).
      client.set_tcp_nodelay(true);
      client.set_connection_timeout(std::chrono::seconds(10));
      client.set_read_timeout(std::chrono::seconds(120));
      client.set_write_timeout(std::chrono::seconds(30));
      std::vector<double> mine;
      std::vector<std::string> bad;
      // A connection that cannot be opened is reported by the first request.
      client.Get("/ping");
      opened.arrive_and_wait();
      for (;;) {
        const long long i = next.fetch_add(1);
        if (i >= options.Requests) break;
        const Program& program = mix[static_cast<std::size_t>(i) % mix.size()];
        auto t0 = std::chrono::steady_clock::now();
        if (options.Rate > 0) {
          const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(i) / options.Rate));
          std::this_thread::sleep_until(due);
          t0 = due;
        }
        const auto answer = client.Post("/api/solve", program.Text, "text/plain");
        const auto t1 = std::chrono::steady_clock::now();
        if (!answer) {
          if (options.UntilClosed) {
            ++refused;
            break;
          }
          ++socketErrors;
          if (bad.size() < 3) bad.push_back(program.Name + ": " + httplib::to_string(answer.error()));
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (answer->status == 200) ++answered200;
        if (answer->status == 400) ++answered400;
        if (const std::string why = CheckForm(program, answer->status, answer->body); !why.empty()) {
          // A stop may answer a request that was too late with 503.
          if (options.UntilClosed && answer->status == 503) {
            ++refused;
            break;
          }
          ++wrongForm;
          if (bad.size() < 3) bad.push_back(why);
        }
      }
      std::lock_guard<std::mutex> guard(lock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      for (auto& b : bad) {
        if (examples.size() < 10) examples.push_back(std::move(b));
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::sort(latencies.begin(), latencies.end());
  const auto answered = static_cast<double>(latencies.size());
  std::printf("%-10s %3d connections %7zu answers in %6.1f s: %8.0f req/s   p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms\n",
              options.Label.c_str(), options.Connections, latencies.size(), seconds, answered / seconds,
              Percentile(latencies, 0.50), Percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : latencies.back());
  for (const auto& e : examples) std::printf("  ! %s\n", e.c_str());
  // One line for the script that compares the counts with the server's logs.
  std::printf("COUNTS label=%s answered200=%lld answered400=%lld socket_errors=%lld wrong_form=%lld stopped=%lld "
              "p99_ms=%.3f rps=%.0f\n",
              options.Label.c_str(), answered200.load(), answered400.load(), socketErrors.load(), wrongForm.load(),
              refused.load(), Percentile(latencies, 0.99), answered / seconds);
  return socketErrors.load() == 0 && wrongForm.load() == 0 ? 0 : 1;
}
