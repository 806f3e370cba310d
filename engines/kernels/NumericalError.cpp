/*
 * Hands the kernel's fixed text to std::runtime_error, so what() returns it unchanged.
 */
#include "engines/kernels/NumericalError.h"

namespace varkolin {

NumericalError::NumericalError(const std::string& message) : std::runtime_error(message) {}

}  // namespace varkolin
