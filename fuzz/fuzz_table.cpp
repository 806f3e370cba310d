// The data-table reader on an arbitrary block, with and without the leading
// placeholder row.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "language/program/TesEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool placeholder : {true, false}) {
    const auto read = varkolin::TesEnv::ReadTableString(text, placeholder);
    if (read.Table) {
      for (const auto& [name, values] : *read.Table) {
        (void)name;
        (void)values.size();
      }
    }
  }
  return 0;
}
