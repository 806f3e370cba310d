#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace varkolin {

// The length a container needs for n elements of a method that counts in
// int; none for n <= 0, so a negative count never wraps to a huge one.
constexpr std::size_t CountOf(int n) {
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A view of contiguous storage indexed by int: the methods whose work
// arrays hold blocks at computed offsets (offset + i, i * n - i * (i - 1) / 2)
// count in int, and a negative index must be caught rather than wrap to a
// huge one. Debug builds check every index; release builds read the element
// exactly as a plain array would. Like std::span it does not own its
// storage, which must neither move nor shrink while the view is used.
template <class T>
class IntIndexed {
 public:
  IntIndexed(std::span<T> storage) : data_(storage.data()), size_(storage.size()) {}

  T& operator[](int i) const {
    assert(Holds(i));
    return data_[i];
  }

  // Whether i names an element: the check to make before reading at an
  // index that comes from input. A negative i turns into a length above
  // any array's, so one comparison answers for both ends.
  bool Holds(int i) const { return static_cast<std::size_t>(i) < size_; }

 private:
  T* data_;
  std::size_t size_;
};

// A fixed-length array indexed by int, checked as IntIndexed is: the small
// tables of a method that numbers its entries from 1 and keeps element 0
// unused. Every element starts value-initialised (zero for numbers).
template <class T, std::size_t N>
class IntIndexedArray {
 public:
  T& operator[](int i) {
    assert(i >= 0 && static_cast<std::size_t>(i) < N);
    return values_[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && static_cast<std::size_t>(i) < N);
    return values_[i];
  }

 private:
  std::array<T, N> values_{};
};

}  // namespace varkolin
