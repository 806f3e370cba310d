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
//
// Beside the C connections, for as long as they run:
//   --slow S      S keep-alive connections that send each request in six
//                 pieces 30 ms apart and read each answer 1 KiB at a time;
//                 their answers are checked and counted with the others
//   --idle I      I connections that ask /ping once and then send nothing,
//                 opened again each time the server closes them
//   --abandon A   A clients that post the linear chain of --abandon-size
//                 unknowns (default 3000: seconds of solving), hang up with a
//                 reset after --abandon-after-ms (default 200) and wait as
//                 long again; each request starts with a comment
//                 "# abandoned <label>-<n>" and its hang-up time goes to
//                 --abandon-log FILE as "<label>-<n> <Unix time in ns>", so that the
//                 job records tell how long it was solved for nobody
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/programs/ChainedLinearSystem.h"

namespace {

using varkolin::support::ChainedLinearSystem;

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
  int Slow = 0;
  int Idle = 0;
  int Abandon = 0;
  int AbandonSize = 3000;
  int AbandonAfterMs = 200;
  std::string AbandonLog;
};

// A plain socket to the server, for the clients that misbehave on purpose.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool Open() const { return fd_ >= 0; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }
  static constexpr ssize_t kTimedOut = -2;
  // Up to `size` bytes within `waitMs`; 0 at the end, -1 on error,
  // kTimedOut when nothing came.
  ssize_t Receive(char* buffer, std::size_t size, int waitMs) {
    pollfd in{fd_, POLLIN, 0};
    const int ready = ::poll(&in, 1, waitMs);
    if (ready == 0) return kTimedOut;
    if (ready < 0) return -1;
    return ::recv(fd_, buffer, size, 0);
  }
  // Closes with a reset, as a client that gives up does.
  void Reset() {
    if (fd_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string PostRequest(int port, const std::string& program) {
  return "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
         "\r\n\r\n" + program;
}

struct RawAnswer {
  int Status = 0;  // 0: the connection failed or was closed
  std::string Body;
  bool Close = false;  // the server closes the connection after it
};

// One answer, read slowly.
RawAnswer ReadAnswerSlowly(Socket& socket) {
  std::string bytes;
  char buffer[1024];
  std::size_t headEnd = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = bytes.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = bytes.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = head.find("\r\ncontent-length:");
        if (at == std::string::npos) return {};
        length = std::stoull(head.substr(at + 17));
        headEnd += 4;
      }
    }
    if (headEnd != std::string::npos && bytes.size() >= headEnd + length) break;
    const ssize_t n = socket.Receive(buffer, sizeof buffer, 120000);
    if (n <= 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (bytes.rfind("HTTP/1.1 ", 0) != 0) return {};
  std::string head = bytes.substr(0, headEnd);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {std::stoi(bytes.substr(9, 3)), bytes.substr(headEnd, length),
          head.find("\r\nconnection: close\r\n") != std::string::npos};
}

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
    ok = compact.rfind("{\"VKVer\":\"7.0.82\",\"ProgType\":\"" + program.Expect.substr(7) + "\"",
                       0) == 0;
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
    if (a == "--port")
      o.Port = std::stoi(next());
    else if (a == "--connections")
      o.Connections = std::stoi(next());
    else if (a == "--requests")
      o.Requests = std::stoll(next());
    else if (a == "--mix")
      o.MixFile = next();
    else if (a == "--label")
      o.Label = next();
    else if (a == "--until-closed")
      o.UntilClosed = true;
    else if (a == "--rate")
      o.Rate = std::stod(next());
    else if (a == "--slow")
      o.Slow = std::stoi(next());
    else if (a == "--idle")
      o.Idle = std::stoi(next());
    else if (a == "--abandon")
      o.Abandon = std::stoi(next());
    else if (a == "--abandon-size")
      o.AbandonSize = std::stoi(next());
    else if (a == "--abandon-after-ms")
      o.AbandonAfterMs = std::stoi(next());
    else if (a == "--abandon-log")
      o.AbandonLog = next();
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
          const auto due =
              started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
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
          if (bad.size() < 3)
            bad.push_back(program.Name + ": " + httplib::to_string(answer.error()));
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (answer->status == 200) ++answered200;
        if (answer->status == 400) ++answered400;
        if (const std::string why = CheckForm(program, answer->status, answer->body);
            !why.empty()) {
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

  // The clients beside the load, until its last request is answered.
  std::atomic<bool> loadDone{false};
  std::atomic<long long> slowAnswered{0}, idleClosed{0}, abandoned{0};
  std::vector<std::thread> side;
  for (int c = 0; c < options.Slow; ++c) {
    side.emplace_back([&, c] {
      std::vector<std::string> bad;
      std::unique_ptr<Socket> socket;
      for (std::size_t k = static_cast<std::size_t>(c); !loadDone; ++k) {
        if (!socket || !socket->Open()) socket = std::make_unique<Socket>(options.Port);
        const Program& program = mix[k % mix.size()];
        const std::string request = PostRequest(options.Port, program.Text);
        const std::size_t piece = request.size() / 6 + 1;
        bool sent = true;
        for (std::size_t at = 0; at < request.size() && sent; at += piece) {
          if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
          sent = socket->Send(std::string_view(request).substr(at, piece));
        }
        const RawAnswer answer = sent ? ReadAnswerSlowly(*socket) : RawAnswer{};
        if (answer.Status == 0) {
          if (options.UntilClosed) break;
          ++socketErrors;
          if (bad.size() < 3) bad.push_back("slow " + program.Name + ": no answer");
          socket.reset();
          continue;
        }
        ++slowAnswered;
        if (answer.Status == 200) ++answered200;
        if (answer.Status == 400) ++answered400;
        if (const std::string why = CheckForm(program, answer.Status, answer.Body); !why.empty()) {
          if (options.UntilClosed && answer.Status == 503) break;
          ++wrongForm;
          if (bad.size() < 3) bad.push_back("slow " + why);
        }
        if (answer.Close) socket.reset();
      }
      std::lock_guard<std::mutex> guard(lock);
      for (auto& b : bad) {
        if (examples.size() < 10) examples.push_back(std::move(b));
      }
    });
  }
  for (int c = 0; c < options.Idle; ++c) {
    side.emplace_back([&] {
      const std::string ping =
          "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options.Port) + "\r\n\r\n";
      while (!loadDone) {
        Socket socket(options.Port);
        if (!socket.Send(ping) || ReadAnswerSlowly(socket).Status != 200) {
          if (options.UntilClosed) break;
          ++socketErrors;
          continue;
        }
        char byte;
        ssize_t n = Socket::kTimedOut;
        while (!loadDone && n == Socket::kTimedOut) n = socket.Receive(&byte, 1, 100);
        if (n == 0) ++idleClosed;
      }
    });
  }
  std::FILE* abandonLog = nullptr;
  if (options.Abandon > 0) {
    abandonLog =
        std::fopen(options.AbandonLog.empty() ? "/dev/null" : options.AbandonLog.c_str(), "a");
    if (abandonLog == nullptr) {
      std::cerr << "cannot write " << options.AbandonLog << "\n";
      return 2;
    }
  }
  const std::string chain = ChainedLinearSystem(options.AbandonSize);
  std::atomic<long long> abandonNumber{0};
  for (int c = 0; c < options.Abandon; ++c) {
    side.emplace_back([&] {
      const auto after = std::chrono::milliseconds(options.AbandonAfterMs);
      while (!loadDone) {
        const long long n = abandonNumber.fetch_add(1);
        Socket socket(options.Port);
        if (!socket.Send(PostRequest(options.Port, "# abandoned " + options.Label + "-" +
                                                       std::to_string(n) + "\n" + chain))) {
          if (options.UntilClosed) break;
          ++socketErrors;
          continue;
        }
        std::this_thread::sleep_for(after);
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        socket.Reset();
        ++abandoned;
        {
          std::lock_guard<std::mutex> guard(lock);
          std::fprintf(abandonLog, "%s-%lld %lld\n", options.Label.c_str(), n,
                       static_cast<long long>(left));
        }
        std::this_thread::sleep_for(after);
      }
    });
  }

  for (auto& t : threads) t.join();
  loadDone = true;
  for (auto& t : side) t.join();
  if (abandonLog != nullptr) std::fclose(abandonLog);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::sort(latencies.begin(), latencies.end());
  const auto answered = static_cast<double>(latencies.size());
  std::printf(
      "%-10s %3d connections %7zu answers in %6.1f s: %8.0f req/s   p50 %7.2f ms   p99 %7.2f ms   "
      "max %8.2f ms\n",
      options.Label.c_str(), options.Connections, latencies.size(), seconds, answered / seconds,
      Percentile(latencies, 0.50), Percentile(latencies, 0.99),
      latencies.empty() ? 0.0 : latencies.back());
  for (const auto& e : examples) std::printf("  ! %s\n", e.c_str());
  // One line for the script that compares the counts with the server's logs.
  if (options.Slow + options.Idle + options.Abandon > 0) {
    std::printf(
        "%-10s beside it: %lld answers to %d slow clients, %lld closes of %d idle ones, %lld "
        "requests "
        "abandoned by %d clients\n",
        options.Label.c_str(), slowAnswered.load(), options.Slow, idleClosed.load(), options.Idle,
        abandoned.load(), options.Abandon);
  }
  std::printf(
      "COUNTS label=%s answered200=%lld answered400=%lld socket_errors=%lld wrong_form=%lld "
      "stopped=%lld "
      "p99_ms=%.3f rps=%.0f slow_answered=%lld idle_closed=%lld abandoned=%lld\n",
      options.Label.c_str(), answered200.load(), answered400.load(), socketErrors.load(),
      wrongForm.load(), refused.load(), Percentile(latencies, 0.99), answered / seconds,
      slowAnswered.load(), idleClosed.load(), abandoned.load());
  return socketErrors.load() == 0 && wrongForm.load() == 0 ? 0 : 1;
}
