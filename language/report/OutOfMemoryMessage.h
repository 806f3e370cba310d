#pragma once

namespace varkolin {

// What a solve says when a program needs more memory than it may have,
// whether an allocation failed or a bound refused it first: the library's
// own text ("std::bad_alloc") names a type, not the cause.
inline constexpr const char* kOutOfMemoryMessage =
    "Out of memory: the program is too large for the memory left.";

}  // namespace varkolin
