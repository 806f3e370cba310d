#include "language/text/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace varkolin::LargeBuffer {

void AdviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kAdviseBytes) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  // A refusal (no huge pages on this kernel, or memory the call does not
  // take) leaves ordinary pages, which are correct, only slower.
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace varkolin::LargeBuffer
