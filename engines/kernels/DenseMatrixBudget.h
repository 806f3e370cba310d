#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// The dense matrices of one solve (a linear system's matrix, a nonlinear
// system's Jacobian) grow with the square of the number of unknowns, so a
// program of a few hundred kilobytes can ask for more memory than the machine
// has. Engines check their matrix against this budget before allocating it
// and refuse the program at once instead.
inline constexpr std::size_t kDenseMatrixBudgetBytes = std::size_t{1} << 30;

// nullopt when `copies` rows x cols matrices of doubles fit the budget;
// otherwise the failure message, naming the size, the copies and the limit.
// The budget is what the solve holds at its peak, so copies counts every
// matrix of that size it keeps at once (the matrix and its factors, work
// copies). what names the matrix for the reader, e.g. "linear system" or
// "Jacobian of the nonlinear system".
std::optional<std::string> DenseMatrixOverBudget(std::size_t rows, std::size_t cols,
                                                 std::string_view what, std::size_t copies);

}  // namespace varkolin
