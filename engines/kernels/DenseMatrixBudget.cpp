#include "engines/kernels/DenseMatrixBudget.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>

namespace varkolin {

namespace {

// The process's dense matrices, over every solve that holds a share.
struct ProcessBudget {
  std::mutex Lock;
  std::size_t Held = 0;
  // Answers not yet read by their clients.
  std::size_t Answers = 0;
};

ProcessBudget& Process() {
  static ProcessBudget budget;
  return budget;
}

// The share of the solve running on this thread, if any.
thread_local DenseMatrixBudget* current = nullptr;

std::string Mib(long double bytes) {
  // Rounded up: a matrix just over the limit must not read as needing the limit.
  return std::to_string(static_cast<unsigned long long>(std::ceil(bytes / (1024.0L * 1024.0L))));
}

// "The <what> has R x C elements and would need N MiB of memory" and the copies.
std::string NeedText(std::size_t rows, std::size_t cols, std::string_view what,
                     std::size_t copies) {
  const long double bytes = static_cast<long double>(rows) * static_cast<long double>(cols) *
                            static_cast<long double>(copies) *
                            static_cast<long double>(sizeof(double));
  std::string message = "The ";
  message += what;
  message += " has ";
  message += std::to_string(rows);
  message += " x ";
  message += std::to_string(cols);
  message += " elements and would need ";
  message += Mib(bytes);
  message += " MiB of memory";
  if (copies > 1) {
    message += " (";
    message += std::to_string(copies);
    message += " copies of them while it is solved)";
  }
  return message;
}

// What the answers hold, after what the solves hold, when they hold any.
std::string AnswersText(std::size_t answers) {
  if (answers == 0) return "";
  return " MiB and answers not yet read by their clients " + Mib(answers);
}

}  // namespace

std::string ExceptionText(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kOutOfMemoryMessage;
  return error.what();
}

std::optional<std::string> DenseMatrixOverBudget(std::size_t rows, std::size_t cols,
                                                 std::string_view what, std::size_t copies) {
  constexpr std::size_t kMaxElements = kDenseMatrixBudgetBytes / sizeof(double);
  // Compared by division so that rows * cols * copies cannot wrap around.
  if (rows == 0 || cols == 0 || copies == 0 || cols <= kMaxElements / copies / rows) {
    if (current == nullptr || rows == 0 || cols == 0 || copies == 0) return std::nullopt;
    return current->Hold(rows * cols * copies * sizeof(double), NeedText(rows, cols, what, copies));
  }
  return NeedText(rows, cols, what, copies) + ", beyond the limit of " +
         std::to_string(kDenseMatrixBudgetBytes / (1024 * 1024)) + " MiB for one solve.";
}

DenseMatrixBudget::DenseMatrixBudget() : outer_(current) {
  current = this;
}

DenseMatrixBudget::~DenseMatrixBudget() {
  current = outer_;
  if (held_ == 0) return;
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  process.Held -= held_;
}

std::size_t DenseMatrixBudget::ProcessHeldBytes() {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  return process.Held;
}

std::optional<std::string> DenseMatrixBudget::Hold(std::size_t bytes, const std::string& need) {
  // A solve holds its largest request: the attempts of one solve follow
  // each other, each done with its matrices before the next builds them.
  if (bytes <= held_) return std::nullopt;
  const std::size_t more = bytes - held_;
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  if (process.Held + process.Answers + more > kProcessDenseMatrixBudgetBytes) {
    return need + ", but the solves running now hold " + Mib(process.Held - held_) +
           AnswersText(process.Answers) + " MiB of the limit of " +
           std::to_string(kProcessDenseMatrixBudgetBytes / (1024 * 1024)) +
           " MiB for all solves together. Try again when they have finished.";
  }
  process.Held += more;
  held_ = bytes;
  return std::nullopt;
}

std::optional<std::string> DenseMatrixBudget::HoldAnswer(std::size_t bytes, bool always) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  if (!always && process.Held + process.Answers + bytes > kProcessDenseMatrixBudgetBytes) {
    return "The answer would need " + Mib(bytes) + " MiB of memory until its client reads it, " +
           "but the solves running now hold " + Mib(process.Held) + AnswersText(process.Answers) +
           " MiB of the limit of " +
           std::to_string(kProcessDenseMatrixBudgetBytes / (1024 * 1024)) +
           " MiB. Try again later.";
  }
  process.Answers += bytes;
  return std::nullopt;
}

void DenseMatrixBudget::ReleaseAnswer(std::size_t bytes) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  process.Answers -= std::min(bytes, process.Answers);
}

}  // namespace varkolin
