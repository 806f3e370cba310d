#include "engines/kernels/DenseMatrixBudget.h"

#include <cmath>
#include <string>

namespace varkolin {

std::optional<std::string> DenseMatrixOverBudget(std::size_t rows, std::size_t cols,
                                                 std::string_view what, std::size_t copies) {
  constexpr std::size_t kMaxElements = kDenseMatrixBudgetBytes / sizeof(double);
  // Compared by division so that rows * cols * copies cannot wrap around.
  if (rows == 0 || cols == 0 || copies == 0 || cols <= kMaxElements / copies / rows)
    return std::nullopt;
  const long double mib = static_cast<long double>(rows) * static_cast<long double>(cols) *
                          static_cast<long double>(copies) *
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
  message += " MiB of memory";
  if (copies > 1) {
    message += " (";
    message += std::to_string(copies);
    message += " copies of them while it is solved)";
  }
  message += ", beyond the limit of ";
  message += std::to_string(kDenseMatrixBudgetBytes / (1024 * 1024));
  message += " MiB for one solve.";
  return message;
}

}  // namespace varkolin
