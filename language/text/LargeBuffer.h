#pragma once

#include <cstddef>

namespace varkolin::LargeBuffer {

// Smaller buffers are left alone: they hold at most one whole huge page.
inline constexpr std::size_t kAdviseBytes = std::size_t{4} << 20;

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes)
// with huge pages. Memory touched for the first time costs a page fault per
// 4 KB, and on a virtual machine each fault is dear: a 100 MB program text is
// 25,000 of them, more than reading it. A huge page costs one fault for 2 MB.
// Only advice: where the kernel declines, nothing changes. Call it before the
// buffer is first written.
void AdviseHugePages(const void* data, std::size_t bytes);

// Reserves room for `count` elements; large storage is advised before the
// elements already held are copied into it, so that they too land on huge
// pages.
template <class Container>
void Reserve(Container& buffer, std::size_t count) {
  if (count <= buffer.capacity()) return;
  if (count * sizeof(typename Container::value_type) < kAdviseBytes) {
    buffer.reserve(count);
    return;
  }
  Container fresh;
  fresh.reserve(count);
  AdviseHugePages(fresh.data(), fresh.capacity() * sizeof(typename Container::value_type));
  fresh.insert(fresh.end(), buffer.begin(), buffer.end());
  buffer.swap(fresh);
}

}  // namespace varkolin::LargeBuffer
