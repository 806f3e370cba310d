// How much of a solve is spent reading text and writing the report, beside
// a peer that does only the numerics on the same input: a plain from_chars
// reader, Eigen's LU and least squares. Each row prints ours, the peer's and
// the ratio. The memory row runs the fit in a fresh process of this program
// so that its peak resident size is the fit's own.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/equations/leq/EngLeq.h"
#include "engines/regression/EngReg.h"
#include "language/program/ProgramMetaData.h"

#ifdef VARKOLIN_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Best of `repeats` runs, in milliseconds: the least disturbed by the other
// work on a shared machine.
double BestMs(int repeats, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// n dense equations in x1..xn with 15-digit coefficients, diagonally
// dominant so every size is solvable.
std::string DenseProgram(int n) {
  std::mt19937_64 random(20208);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::string program;
  char buffer[64];
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k <= n; ++k) {
      const double a = k == i ? 2.0 * n : uniform(random);
      std::snprintf(buffer, sizeof buffer, "%s%.15g*x%d", k == 1 ? "" : " + ", a, k);
      program += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " = %.15g\n", 100.0 * uniform(random));
    program += buffer;
  }
  return program;
}

// The peer: "a*name + b*name ... = c" lines into a row-major matrix, names
// numbered as first seen.
struct PlainSystem {
  std::vector<double> a;
  std::vector<double> b;
  int n = 0;
};

const char* SkipSpaces(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

PlainSystem PlainRead(std::string_view text, int n) {
  PlainSystem s;
  s.n = n;
  s.a.assign(static_cast<std::size_t>(n) * n, 0.0);
  s.b.assign(n, 0.0);
  std::unordered_map<std::string_view, int> index;
  const char* p = text.data();
  const char* end = p + text.size();
  int row = 0;
  while (p < end && row < n) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (eol == nullptr) eol = end;
    double sign = 1.0;
    while (p < eol) {
      p = SkipSpaces(p, eol);
      if (*p == '=') {
        ++p;
        p = SkipSpaces(p, eol);
        double c = 0;
        std::from_chars(p, eol, c);
        s.b[row] = c;
        break;
      }
      if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1.0 : 1.0;
        ++p;
        continue;
      }
      double c = 0;
      p = std::from_chars(p, eol, c).ptr;
      ++p;  // '*'
      const char* nameStart = p;
      while (p < eol && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
      const auto [it, added] =
          index.emplace(std::string_view(nameStart, p - nameStart), static_cast<int>(index.size()));
      s.a[static_cast<std::size_t>(row) * n + it->second] += sign * c;
      sign = 1.0;
    }
    ++row;
    p = eol + 1;
  }
  return s;
}

bool OursRead(const std::string& program, varkolin::EngLeq& engine) {
  engine.Program.LoadProgram(program);
  return engine.Program.Type == varkolin::ProgramType::LEQ && engine.IsLinearEquaionsSet();
}

void Row(const char* label, double ours, double peer, const char* target) {
  std::printf("%-58s %11.3f %11.3f %8.2fx  %s\n", label, ours, peer, ours / peer, target);
}

// A table of `rows` rows with columns x1..x5 and y; fixed seed.
std::string TableProgram(int rows) {
  std::mt19937_64 random(20208);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::string program = "[\nx1 x2 x3 x4 x5 y\n";
  char buffer[64];
  for (int i = 0; i < rows; ++i) {
    double x[5];
    for (double& v : x) v = 10.0 * uniform(random);
    const double y = 3 - x[0] + 2 * x[1] + 0.5 * x[2] - x[3] + 0.25 * x[4] + 0.1 * uniform(random);
    for (double v : x) {
      std::snprintf(buffer, sizeof buffer, "%.10g ", v);
      program += buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.10g\n", y);
    program += buffer;
  }
  return program + "]\nmlinfit x1, x2, x3, x4, x5, y\n";
}

std::string OursFit(const std::string& program) {
  varkolin::ProgramMetaData meta;
  meta.LoadProgram(program);
  varkolin::EngReg engine;
  engine.PopulateData(std::move(meta));
  auto [report, ok] = engine.SolveRegressionToJson();
  if (!ok) std::fprintf(stderr, "the fit failed: %s\n", report.c_str());
  return report;
}

constexpr int kFitRows = 100000;

// The child of the memory row: one fit, then its sizes on stdout.
// The children measure memory as the server holds it, so they take the
// allocator settings the server's main sets: with glibc's own, blocks a
// solve freed stay resident below a moving mmap threshold and count in the
// peak although the server would have given them back.
void AllocateAsTheServerDoes() {
  mallopt(M_ARENA_MAX, 4);
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 6 * 1024 * 1024);
}

int FitChild() {
  AllocateAsTheServerDoes();
  const std::string program = TableProgram(kFitRows);
  const std::string report = OursFit(program);
  std::printf("%zu %zu\n", program.size(), report.size());
  return 0;
}

constexpr int kMemoryLeqSize = 2000;

// The child of the linear system's memory row: one solve of a dense
// program, then the program's and the matrix's sizes on stdout.
int LeqChild() {
  AllocateAsTheServerDoes();
  varkolin::EngLeq engine;
  // The text is handed over, as a caller done with it would.
  engine.Program.LoadProgram(DenseProgram(kMemoryLeqSize));
  if (engine.Program.Type != varkolin::ProgramType::LEQ || !engine.IsLinearEquaionsSet()) return 1;
  const std::size_t program = engine.Program.SourceCode.size();
  const std::string report = engine.GenerateJsonLeqReport(false);
  if (report.find("\"IsSingularMatrix\":\"false\"") == std::string::npos) return 1;
  std::printf("%zu %zu\n", program,
              static_cast<std::size_t>(kMemoryLeqSize) * kMemoryLeqSize * sizeof(double));
  return 0;
}

// Runs this program again with `mode`, and answers its peak resident size
// in MB and the two sizes it printed; false when it failed.
bool RunChild(const char* self, const char* mode, double& peakMb, std::size_t& first,
              std::size_t& second) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    execl(self, self, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[128] = {};
  const ssize_t got = read(pipeFds[0], buffer, sizeof buffer - 1);
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  peakMb = usage.ru_maxrss / 1024.0;
  return got > 0 && std::sscanf(buffer, "%zu %zu", &first, &second) == 2;
}

void LeqMemoryRow(const char* self) {
  double peakMb = 0;
  std::size_t program = 0, matrix = 0;
  if (!RunChild(self, "--leq-child", peakMb, program, matrix)) {
    std::printf("linear memory row: the child failed\n");
    return;
  }
  const double mb = 1024.0 * 1024.0;
  char label[128];
  std::snprintf(label, sizeof label, "peak resident memory of LEQ n = %d", kMemoryLeqSize);
  std::printf("%-58s %8.1f MB  program %.1f MB + matrix %.1f MB  ratio %.2f  (target <= 2)\n",
              label, peakMb, program / mb, matrix / mb, peakMb / ((program + matrix) / mb));
}

void MemoryRow(const char* self) {
  double peakMb = 0;
  std::size_t input = 0, report = 0;
  if (!RunChild(self, "--fit-child", peakMb, input, report)) {
    std::printf("memory row: the child failed\n");
    return;
  }
  const double sizesMb = static_cast<double>(input + report) / (1024.0 * 1024.0);
  std::printf("%-58s %8.1f MB  input %.1f MB + report %.1f MB  ratio %.2f  (target <= 2)\n",
              "peak resident memory of the mlinfit fit", peakMb, input / (1024.0 * 1024.0),
              report / (1024.0 * 1024.0), peakMb / sizesMb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--fit-child") == 0) return FitChild();
  if (argc > 1 && std::strcmp(argv[1], "--leq-child") == 0) return LeqChild();

  std::printf("%-58s %11s %11s %9s\n", "row", "ours ms", "peer ms", "ratio");
  for (int n : {50, 100, 200, 400}) {
    const std::string program = DenseProgram(n);
    const int repeats = n <= 100 ? 20 : 5;
    const double ours = BestMs(repeats, [&] {
      varkolin::EngLeq engine;
      if (!OursRead(program, engine)) std::fprintf(stderr, "not read\n");
    });
    const double peer = BestMs(repeats, [&] {
      PlainSystem s = PlainRead(program, n);
      if (s.b.empty()) std::fprintf(stderr, "not read\n");
    });
    char label[128];
    std::snprintf(label, sizeof label, "read dense LEQ n = %d (%.2f MB) vs from_chars", n,
                  program.size() / (1024.0 * 1024.0));
    Row(label, ours, peer, "(target <= 1.5)");
  }

#ifdef VARKOLIN_HAVE_EIGEN
  for (int n : {200, 500, 1000, 2000}) {
    const std::string program = DenseProgram(n);
    const int repeats = n <= 500 ? 5 : 2;
    const double ours = BestMs(repeats, [&] {
      varkolin::EngLeq engine;
      if (!OursRead(program, engine)) std::fprintf(stderr, "not read\n");
      const std::string report = engine.GenerateJsonLeqReport(false);
      if (report.find("\"IsSingularMatrix\":\"false\"") == std::string::npos)
        std::fprintf(stderr, "not solved\n");
    });
    const double peer = BestMs(repeats, [&] {
      PlainSystem s = PlainRead(program, n);
      Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
          s.a.data(), n, n);
      Eigen::Map<Eigen::VectorXd> b(s.b.data(), n);
      const Eigen::VectorXd x = Eigen::PartialPivLU<Eigen::MatrixXd>(a).solve(b);
      if (!std::isfinite(x(0))) std::fprintf(stderr, "not solved\n");
    });
    char label[128];
    std::snprintf(label, sizeof label, "LEQ n = %d end to end vs reader + Eigen PartialPivLU", n);
    Row(label, ours, peer, "(target <= 2)");
  }
  {
    const std::string program = TableProgram(kFitRows);
    const double ours = BestMs(3, [&] { OursFit(program); });
    const double peer = BestMs(3, [&] {
      // The peer reads the same table with from_chars and solves the least
      // squares problem with an intercept column.
      const char* p = program.data() + program.find('\n', 2) + 1;
      const char* end = program.data() + program.size();
      Eigen::MatrixXd x(kFitRows, 6);
      Eigen::VectorXd y(kFitRows);
      for (int r = 0; r < kFitRows && p < end; ++r) {
        x(r, 0) = 1.0;
        for (int c = 0; c < 6; ++c) {
          p = SkipSpaces(p, end);
          double v = 0;
          p = std::from_chars(p, end, v).ptr;
          if (c < 5)
            x(r, c + 1) = v;
          else
            y(r) = v;
        }
        ++p;
      }
      const Eigen::VectorXd beta = x.colPivHouseholderQr().solve(y);
      if (!std::isfinite(beta(0))) std::fprintf(stderr, "not fitted\n");
    });
    Row("mlinfit 100,000 x 5 end to end vs Eigen least squares", ours, peer, "(target <= 10)");
  }
#endif
  MemoryRow(argv[0]);
  LeqMemoryRow(argv[0]);
  return 0;
}
