// Whole programs through the dispatcher: loading, classification and every
// engine's load step, then the solve itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/solve/Api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)varkolin::Api::Solve(text);
  return 0;
}
