#include "engines/kernels/DenseMatrixBudget.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace varkolin {

namespace {

// The process's dense matrices, over every solve that holds a share, and
// what the other holders hold beside them.
struct ProcessBudget {
  std::mutex Lock;
  std::size_t Held = 0;
  std::vector<const DenseMatrixBudget::Holder*> Holders;
  std::size_t HeldByHolders = 0;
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

constexpr std::size_t kProcessMib = kProcessDenseMatrixBudgetBytes / (1024 * 1024);

}  // namespace

// What holds the budget now, under its lock: the solves' bytes (`solves`,
// without the asking solve's own) and each other holder that holds any,
// ending before the " MiB" of the last figure.
std::string DenseMatrixBudget::HeldText(std::size_t solves) {
  std::string text = "the solves running now hold " + Mib(solves);
  for (const Holder* holder : Process().Holders) {
    if (holder->held_ > 0) text += " MiB and " + holder->name_ + " " + Mib(holder->held_);
  }
  return text;
}

namespace {}  // namespace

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
  if (held_ + beside_ == 0) return;
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  process.Held -= held_ + beside_;
}

std::optional<std::string> HoldBesideMatrices(std::size_t bytes, const std::string& need) {
  if (current == nullptr || bytes == 0) return std::nullopt;
  return current->HoldBeside(bytes, need);
}

std::optional<std::string> DenseMatrixBudget::HoldBeside(std::size_t bytes,
                                                         const std::string& need) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  if (held_ + beside_ + bytes > kAlwaysHeldSolveBytes &&
      process.Held + process.HeldByHolders + bytes > kProcessDenseMatrixBudgetBytes) {
    return need + ", but " + HeldText(process.Held - held_ - beside_) + " MiB of the limit of " +
           std::to_string(kProcessMib) +
           " MiB for all solves together. Try again when they have finished.";
  }
  process.Held += bytes;
  beside_ += bytes;
  return std::nullopt;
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
  if (bytes > kAlwaysHeldSolveBytes &&
      process.Held + process.HeldByHolders + more > kProcessDenseMatrixBudgetBytes) {
    return need + ", but " + HeldText(process.Held - held_ - beside_) + " MiB of the limit of " +
           std::to_string(kProcessMib) +
           " MiB for all solves together. Try again when they have finished.";
  }
  process.Held += more;
  held_ = bytes;
  return std::nullopt;
}

void DenseMatrixBudget::TakeOver(Holder& holder, std::size_t bytes) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  bytes = std::min(bytes, holder.held_);
  holder.held_ -= bytes;
  process.HeldByHolders -= bytes;
  if (bytes <= held_) return;
  process.Held += bytes - held_;
  held_ = bytes;
}

std::string DenseMatrixBudget::MibText(std::size_t bytes) {
  return Mib(static_cast<long double>(bytes));
}

DenseMatrixBudget::Holder::Holder(std::string name) : name_(std::move(name)) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  process.Holders.push_back(this);
}

DenseMatrixBudget::Holder::~Holder() {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  process.HeldByHolders -= held_;
  std::erase(process.Holders, this);
}

std::optional<std::string> DenseMatrixBudget::Holder::Hold(std::size_t bytes, std::string_view need,
                                                           bool always) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  if (!always && process.Held + process.HeldByHolders + bytes > kProcessDenseMatrixBudgetBytes) {
    std::string refusal(need);
    refusal += ", but " + HeldText(process.Held) + " MiB of the limit of " +
               std::to_string(kProcessMib) + " MiB. Try again later.";
    return refusal;
  }
  held_ += bytes;
  process.HeldByHolders += bytes;
  return std::nullopt;
}

void DenseMatrixBudget::Holder::Release(std::size_t bytes) {
  ProcessBudget& process = Process();
  std::lock_guard<std::mutex> lock(process.Lock);
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  process.HeldByHolders -= bytes;
}

}  // namespace varkolin
