#pragma once

#include <cstddef>

namespace varkolin::testing {

// While it lives, the next allocation through operator new of at least
// `bytes` made by this thread fails with std::bad_alloc, as it would with the
// memory of the machine used up; the ones after it and those of other
// threads are made as usual, so that what handles the failure can still
// build its message. This test program
// replaces the global operator new for it, so it needs no memory limit, and
// the sanitizers keep watching every allocation (they all go to malloc).
class FailedAllocations {
 public:
  explicit FailedAllocations(std::size_t bytes);
  ~FailedAllocations();
  FailedAllocations(const FailedAllocations&) = delete;
  FailedAllocations& operator=(const FailedAllocations&) = delete;

  // Whether the allocation has been refused yet.
  bool Refused() const;

 private:
  int before_;
};

}  // namespace varkolin::testing
