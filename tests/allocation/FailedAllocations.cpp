/*
 * Replaces every global operator new and delete form with malloc and free, so that a thread-local
 * byte threshold can refuse one allocation. The constructor arms the threshold and records the
 * refusal count. The first request at or above the threshold throws std::bad_alloc and disarms it.
 * The destructor disarms it if nothing was refused.
 */
#include "tests/allocation/FailedAllocations.h"

#include <cstdlib>
#include <new>

namespace varkolin::testing {
namespace {

thread_local std::size_t refuseFrom = 0;  // 0: refuse nothing
thread_local int refused = 0;

void* Allocate(std::size_t size) {
  if (refuseFrom != 0 && size >= refuseFrom) {
    ++refused;
    // Disarming at once lets the code that handles the failure allocate its message normally.
    refuseFrom = 0;
    throw std::bad_alloc();
  }
  // A zero-byte request still gets a unique non-null block, as operator new must return.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Refusals made on this thread before this object existed are excluded from Refused.
FailedAllocations::FailedAllocations(std::size_t bytes) : before_(refused) {
  refuseFrom = bytes;
}

FailedAllocations::~FailedAllocations() {
  refuseFrom = 0;
}

bool FailedAllocations::Refused() const {
  return refused > before_;
}

}  // namespace varkolin::testing

void* operator new(std::size_t size) {
  return varkolin::testing::Allocate(size);
}
void* operator new[](std::size_t size) {
  return varkolin::testing::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return varkolin::testing::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return varkolin::testing::AllocateOrNull(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
