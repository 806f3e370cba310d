#include "engines/kernels/DenseMatrixBudget.h"

#include <cmath>
#include <string>

namespace varkolin {

std::optional<std::string> DenseMatrixOverBudget(std::size_t rows, std::size_t cols, std::string_view what) {
  constexpr std::size_t kMaxElements = kDenseMatrixBudgetBytes / sizeof(double);
  // Compared by division so that rows * cols cannot wrap around.
  if (rows == 0 || cols == 0 || cols <= kMaxElements / rows) return std::nullopt;
  const long double mib = static_cast<long double>(rows) * static_cast<long double>(cols) *
                          static_cast<long double>(sizeof(double)) / (1024.0L * 1024.0L);
  std::string message = "The ";
  message += what;
  message += " has ";
  message += std::to_string(rows);
  message += " x ";
  message += std::to_string(cols);
  message += " elements and would need ";
  // Rounded up: a matrix just over the limit must not read as needing the limit.
  message += std::to_string(static_cast<unsigned long long>(std::ceil(mib)));
  message += " MiB of memory, beyond the limit of ";
  message += std::to_string(kDenseMatrixBudgetBytes / (1024 * 1024));
  message += " MiB for one solve.";
  return message;
}

}  // namespace varkolin
