#pragma once

#include <exception>
#include <optional>
#include <string>

#include "engines/kernels/DenseMatrixBudget.h"

namespace varkolin {

// The message of a caught error; none when it is not a std::exception (or
// there is no error), so each caller says what stands in for it.
inline std::optional<std::string> ExceptionMessage(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ExceptionText(e);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varkolin
