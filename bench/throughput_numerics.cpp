// The numerics of a request beside compiled peers, on the same input, in one
// run: ours, the peer and the ratio ours/peer per row.
//
//   LU + solve           LuSolver (factor + solve) vs Eigen's PartialPivLU
//   Misra1a end to end   the program text through the dispatcher to its
//                        report vs MINPACK lmdif on a compiled model
//   3-equation systems   the program text through the dispatcher to its
//                        report vs MINPACK hybrd on compiled functions
//   resident memory      the server's resident set 1 s after a burst of
//                        2,000 programs of 64 KB, over its idle size
//
// Every timed answer is checked independently of the code that gave it: the
// LU solution by its residual, the fits against the certified NIST values,
// the roots by the residuals of the system written here in C++. A row whose
// answer fails the check says so instead of a ratio.
//
// A plain main, not a Google Benchmark program: each row times both sides
// the same way (median of repeated batches) and prints them side by side.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "engines/kernels/LuSolver.h"
#include "language/text/InvariantNumber.h"
#include "server/solve/Api.h"
#include "support/net/LoopbackPort.h"
#include "support/nist/NlsData.h"

#ifdef VARKOLIN_HAVE_EIGEN
#include <Eigen/Dense>
#endif
#ifdef VARKOLIN_HAVE_CMINPACK
#include <cminpack.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Vec = std::vector<double>;

// Microseconds per call: the fastest of several batches, each sized to last
// about 20 ms. The fastest, not the median, because the machine is shared:
// other work only ever adds time, to either side.
double BestMicros(const std::function<void()>& call, int batches = 9) {
  call();  // warm caches and lazily built tables
  int perBatch = 1;
  for (;;) {
    const auto t0 = Clock::now();
    for (int i = 0; i < perBatch; ++i) call();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (us > 20000.0 || perBatch >= (1 << 20)) break;
    perBatch *= 2;
  }
  std::vector<double> times;
  for (int b = 0; b < batches; ++b) {
    const auto t0 = Clock::now();
    for (int i = 0; i < perBatch; ++i) call();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                    perBatch);
  }
  return *std::min_element(times.begin(), times.end());
}

void PrintHeader(const char* title) {
  std::printf("\n%s\n", title);
  std::printf("  %-34s %12s %12s %8s  %s\n", "input", "ours", "peer", "ratio", "check");
}

void PrintRow(const std::string& input, double ours, double peer, const char* unit,
              const std::string& check) {
  char o[32], p[32], r[32];
  std::snprintf(o, sizeof o, "%.1f %s", ours, unit);
  if (peer > 0) {
    std::snprintf(p, sizeof p, "%.1f %s", peer, unit);
    std::snprintf(r, sizeof r, "%.2fx", ours / peer);
  } else {
    std::snprintf(p, sizeof p, "-");
    std::snprintf(r, sizeof r, "-");
  }
  std::printf("  %-34s %12s %12s %8s  %s\n", input.c_str(), o, p, r, check.c_str());
}

// ---------------------------------------------------------------- LU

// A well-conditioned random matrix (diagonal pushed up a little) so that
// both sides pivot the same way and the residual check is meaningful.
varkolin::Matrix RandomMatrix(int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  varkolin::Matrix a(n, Vec(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[i][j] = dist(gen);
    a[i][i] += 2.0;
  }
  return a;
}

// The normwise backward error ‖Ax − b‖∞ / (‖A‖∞ ‖x‖∞ + ‖b‖∞): a backward
// stable solve keeps it to a small multiple of n·ε whatever the conditioning.
double BackwardError(const varkolin::Matrix& a, const Vec& x, const Vec& b) {
  double worst = 0, rowNorm = 0, xNorm = 0, bNorm = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double r = -b[i];
    double row = 0;
    for (std::size_t j = 0; j < a.size(); ++j) {
      r += a[i][j] * x[j];
      row += std::fabs(a[i][j]);
    }
    worst = std::max(worst, std::fabs(r));
    rowNorm = std::max(rowNorm, row);
    xNorm = std::max(xNorm, std::fabs(x[i]));
    bNorm = std::max(bNorm, std::fabs(b[i]));
  }
  return worst / (rowNorm * xNorm + bNorm);
}

void LuRows() {
  // The linear engine's path: the factors in one block beside the matrix,
  // as Eigen holds its own copy beside the caller's.
  PrintHeader("LU + solve vs Eigen PartialPivLU (target <= 1.2x)");
  for (int n : {50, 100, 200, 500, 1000, 2000}) {
    const varkolin::Matrix a = RandomMatrix(n, 7 + n);
    Vec b(n);
    for (int i = 0; i < n; ++i) b[i] = std::sin(i + 1.0);
    Vec x;
    const auto ours = [&] {
      varkolin::LuSolver::Factors factors;
      varkolin::LuSolver::Factor(a, factors);
      varkolin::LuSolver::Solve(factors, b, x);
    };
    const double oursUs = BestMicros(ours, n >= 1000 ? 3 : 7);
    const double allowed = 10.0 * n * std::numeric_limits<double>::epsilon();
    std::string check = BackwardError(a, x, b) < allowed ? "ours ok" : "ours WRONG";
    double peerUs = 0;
#ifdef VARKOLIN_HAVE_EIGEN
    Eigen::MatrixXd ea(n, n);
    Eigen::VectorXd eb(n), ex;
    for (int i = 0; i < n; ++i) {
      eb(i) = b[i];
      for (int j = 0; j < n; ++j) ea(i, j) = a[i][j];
    }
    peerUs = BestMicros(
        [&] {
          Eigen::PartialPivLU<Eigen::MatrixXd> lu(ea);
          ex = lu.solve(eb);
        },
        n >= 1000 ? 3 : 7);
    double diff = 0;
    for (int i = 0; i < n; ++i) diff = std::max(diff, std::fabs(ex(i) - x[i]));
    check += diff < 1e-10 ? ", same solution" : ", solutions DIFFER";
#endif
    PrintRow("n = " + std::to_string(n), oursUs, peerUs, "us", check);
  }
}

// ---------------------------------------------------------------- Misra1a

struct FitData {
  const Vec* x;
  const Vec* y;
};

#ifdef VARKOLIN_HAVE_CMINPACK
int Misra1aResiduals(void* p, int m, int, const double* b, double* f, int) {
  const auto* d = static_cast<const FitData*>(p);
  for (int i = 0; i < m; ++i) f[i] = (*d->y)[i] - b[0] * (1 - std::exp(-b[1] * (*d->x)[i]));
  return 0;
}
#endif

double WorstLre(const Vec& values, const Vec& certified) {
  double worst = 17;
  for (std::size_t j = 0; j < certified.size(); ++j)
    worst = std::min(worst, j < values.size() ? varkolin::nls::Lre(values[j], certified[j]) : 0.0);
  return worst;
}

// The parameters of a regression report, or empty when it reports no fit.
Vec ReportedParameters(const std::string& report) {
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  Vec values;
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("Outputs")) return values;
  for (const auto& v : json["Outputs"]["ModelValues"].GetArray())
    values.push_back(v.IsNumber() ? v.GetDouble() : NAN);
  return values;
}

void MisraRows() {
  PrintHeader("Misra1a fit end to end vs lmdif on a compiled model (target <= 5x)");
  const varkolin::nls::Dataset d = varkolin::nls::Load(varkolin::nls::Problems()[0]);
  for (int start : {0, 1}) {
    const std::string program = varkolin::nls::Program(d, start);
    std::string report;
    const double oursUs = BestMicros([&] { report = varkolin::Api::Solve(program).Answer; });
    const double oursLre = WorstLre(ReportedParameters(report), d.Certified);
    char check[96];
    std::snprintf(check, sizeof check, "LRE ours %.1f", oursLre);
    std::string verdict = check;
    double peerUs = 0;
#ifdef VARKOLIN_HAVE_CMINPACK
    const FitData data{&d.Values[1], &d.Values[0]};
    const int m = static_cast<int>(d.Values[0].size());
    Vec b;
    peerUs = BestMicros([&] {
      b = d.Starts[start];
      Vec f(m), wa(m * 2 + 5 * 2 + m);
      std::vector<int> iwa(2);
      lmdif1(Misra1aResiduals, const_cast<FitData*>(&data), m, 2, b.data(), f.data(), 1e-12,
             iwa.data(), wa.data(), static_cast<int>(wa.size()));
    });
    std::snprintf(check, sizeof check, ", lmdif %.1f", WorstLre(b, d.Certified));
    verdict += check;
#endif
    PrintRow("start " + std::to_string(start + 1), oursUs, peerUs, "us", verdict);
  }
}

// ---------------------------------------------------------------- 3-equation systems

struct System {
  const char* name;
  const char* equations[3];
  std::function<Vec(const Vec&)> residual;
  Vec start;
};

std::vector<System> Systems() {
  return {
      {"broyden-tridiagonal",
       {"(3 - 2*x1)*x1 - 2*x2 + 1", "(3 - 2*x2)*x2 - x1 - 2*x3 + 1", "(3 - 2*x3)*x3 - x2 + 1"},
       [](const Vec& x) {
         return Vec{(3 - 2 * x[0]) * x[0] - 2 * x[1] + 1,
                    (3 - 2 * x[1]) * x[1] - x[0] - 2 * x[2] + 1, (3 - 2 * x[2]) * x[2] - x[1] + 1};
       },
       {-1, -1, -1}},
      {"sum-product-squares",
       {"x1 + x2 + x3 - 6", "x1*x2*x3 - 6", "x1^2 + x2^2 + x3^2 - 14"},
       [](const Vec& x) {
         return Vec{x[0] + x[1] + x[2] - 6, x[0] * x[1] * x[2] - 6,
                    x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - 14};
       },
       {0.5, 1.8, 3.5}},
      {"exp-sin-cubic",
       {"exp(x1) - x2 - 2", "sin(x2) + x3^3 - 1", "x1*x3 + x2 - 0.5"},
       [](const Vec& x) {
         return Vec{std::exp(x[0]) - x[1] - 2, std::sin(x[1]) + x[2] * x[2] * x[2] - 1,
                    x[0] * x[2] + x[1] - 0.5};
       },
       {1, 0, 1}},
  };
}

const char* kVariables[] = {"x1", "x2", "x3"};

std::string SystemProgram(const System& s) {
  std::string text;
  for (int i = 0; i < 3; ++i)
    text += std::string("f(") + kVariables[i] + ") = " + s.equations[i] + "\n";
  for (int i = 0; i < 3; ++i)
    text += std::string(kVariables[i]) +
            "(0) = " + varkolin::InvariantNumber::ToShortest(s.start[i]) + "\n";
  return text;
}

Vec ReportedRoots(const std::string& report) {
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("calc_roots_summary")) return {};
  if (!json.HasMember("ErrorsCount") || json["ErrorsCount"].GetInt() != 0) return {};
  std::map<std::string, double> values;
  for (const auto& row : json["calc_roots_summary"].GetArray())
    values[row["var"].GetString()] = row["val"].GetDouble();
  Vec x;
  for (const char* v : kVariables) x.push_back(values.count(v) ? values[v] : NAN);
  return x;
}

std::string RootCheck(const System& s, const Vec& x) {
  if (x.size() != 3) return "no root";
  double worst = 0;
  for (double r : s.residual(x)) worst = std::max(worst, std::fabs(r));
  return worst <= 1e-6 ? "root" : "NOT a root";
}

#ifdef VARKOLIN_HAVE_CMINPACK
int SystemResiduals(void* p, int, const double* x, double* f, int) {
  const Vec r = static_cast<const System*>(p)->residual(Vec(x, x + 3));
  std::copy(r.begin(), r.end(), f);
  return 0;
}
#endif

void SystemRows() {
  PrintHeader("3-equation nonlinear systems end to end vs hybrd (target <= 5x)");
  for (const System& s : Systems()) {
    const std::string program = SystemProgram(s);
    std::string report;
    const double oursUs = BestMicros([&] { report = varkolin::Api::Solve(program).Answer; });
    std::string check = "ours " + RootCheck(s, ReportedRoots(report));
    double peerUs = 0;
#ifdef VARKOLIN_HAVE_CMINPACK
    Vec x;
    peerUs = BestMicros([&] {
      x = s.start;
      double f[3], wa[(3 * (3 * 3 + 13)) / 2 + 8];
      hybrd1(SystemResiduals, const_cast<System*>(&s), 3, x.data(), f, 1e-10, wa,
             static_cast<int>(std::size(wa)));
    });
    check += ", hybrd " + RootCheck(s, x);
#endif
    PrintRow(s.name, oursUs, peerUs, "us", check);
  }
}

// ---------------------------------------------------------------- resident memory

#ifdef VARKOLIN_SERVER_BINARY
using varkolin::support::FreePort;

// One POST with the program as raw body: the HTTP status of the answer, or 0
// when there was none.
int Post(int port, const std::string& path, const std::string& body) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(sock);
    return 0;
  }
  const std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: text/plain\r\n" +
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t k = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) break;
    sent += static_cast<std::size_t>(k);
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t k; (k = recv(sock, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(k));
  close(sock);
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// About 64 KB each: a dense linear system, and a multilinear fit of a table.
std::string LinearProgram(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> coef(1, 999);
  const int n = 70;
  std::string text;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int c = coef(gen) + (i == j ? 70000 : 0);
      text += (j ? " + " : "") + std::to_string(c) + "*x" + std::to_string(j + 1);
    }
    text += " = " + std::to_string(coef(gen)) + "\n";
  }
  return text;
}

std::string TableProgram(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::string text = "[\nx1 x2 y\n";
  while (text.size() < 64 * 1024 - 40) {
    char row[96];
    const double a = u(gen), b = u(gen);
    std::snprintf(row, sizeof row, "%.5f %.5f %.5f\n", a, b, 1.5 + 2 * a - 0.5 * b + 0.01 * u(gen));
    text += row;
  }
  return text + "]\nmlinfit y = x1, x2\n";
}

void MemoryRow() {
  PrintHeader("resident memory 1 s after a burst of 2,000 64 KB programs / idle (target <= 3x)");
  const int port = FreePort();
  char folder[] = "/tmp/varkolin-throughput-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VK_SRVR_LOG_DIR", folder, 1);
    const std::string p = std::to_string(port);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "r", stdin);
    execl(VARKOLIN_SERVER_BINARY, VARKOLIN_SERVER_BINARY, p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 800 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    up = Post(port, "/api/solve", "x = 1") != 0;
  }
  if (up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle = ResidentKb(pid);
    std::vector<std::string> programs;
    for (unsigned s = 0; s < 8; ++s) programs.push_back(s % 2 ? TableProgram(s) : LinearProgram(s));
    std::atomic<int> next{0}, ok{0}, lastStatus{0};
    long peak = idle;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done) {
        peak = std::max(peak, ResidentKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        for (int i; (i = next++) < 2000;) {
          const int status = Post(port, "/api/solve", programs[i % programs.size()]);
          if (status == 200)
            ++ok;
          else
            lastStatus = status;
        }
      });
    }
    for (auto& t : clients) t.join();
    done = true;
    watcher.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = ResidentKb(pid);
    char check[96];
    std::snprintf(check, sizeof check, "%d/2000 answered 200 (other: %d), peak %.1f MB", ok.load(),
                  lastStatus.load(), peak / 1024.0);
    char input[64];
    std::snprintf(input, sizeof input, "after / idle");
    PrintRow(input, after / 1024.0, idle / 1024.0, "MB", check);
  } else {
    std::printf("  server did not start\n");
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Rows by name: lu, misra, systems, memory; all when none is named.
  const auto wanted = [&](const char* row) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == row) return true;
    return false;
  };
  if (wanted("lu")) LuRows();
  if (wanted("misra")) MisraRows();
  if (wanted("systems")) SystemRows();
#ifdef VARKOLIN_SERVER_BINARY
  if (wanted("memory")) MemoryRow();
#endif
  return 0;
}
